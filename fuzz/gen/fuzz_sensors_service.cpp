#include "fuzz_sensors_service.h"

#include <array>
#include <optional>
#include <utility>

#include "engine/event_batch.h"
#include "hal/boottime_clock.h"
#include "hal/internal/platform_mode.h"
#include "transport/monotonic_clock.h"
#include "transport/queue_file.h"

namespace qelvo::fuzz {

namespace {

using Event = QelvoSensors::Event;

constexpr uint32_t kSeed = 7;
constexpr uint64_t kQueueSlots = 16;  // fewer than one platform pass: the ring fills and wraps

const DeviceParams& fixed_params() {
    static const DeviceParams params = draw_device_params(kSeed);
    return params;
}

// A valid event queue on a fresh memfd, as the framework makes it; nullopt if the memfd fails.
std::optional<QelvoSensors::Descriptor<Event>> own_queue() {
    const auto file = fmq::QueueFile::create("fuzz-queue", kQueueSlots, sizeof(Event));
    if (!file) return std::nullopt;
    return file->descriptor<Event>();
}

}  // namespace

FuzzService::FuzzService(ServiceSetup setup) {
    service_ = ndk::SharedRefBase::make<QelvoSensors>(
        fixed_params(), setup.platform ? HalMode::kPlatform : HalMode::kDefault, kSeed, HalClocks{},
        PumpStart::kStepped);
    binder_ = service_->asBinder();
    cycle_.start_ns = monotonic_now_ns();
    if (setup.prepared) {
        if (auto queue = own_queue()) {
            // The queue keeps duplicates; `queue` closes its own fd at the end of this scope.
            (void)service_->initialize(*queue, {}, nullptr);
        }
        for (const int32_t handle : kPumpOrder) (void)service_->activate(handle, true);
    }
    if (setup.platform && setup.injecting) {
        (void)service_->setOperationMode(QelvoSensors::ISensors::OperationMode::DATA_INJECTION);
    }
}

FuzzService::~FuzzService() {
    binder_ = ndk::SpAIBinder();
    service_.reset();
}

void FuzzService::step_pump() {
    for (const int32_t handle : kPumpOrder) (void)service_->activate(handle, true);
    SensorsMode& mode = service_->running_mode();
    if (auto* platform = dynamic_cast<PlatformMode*>(&mode)) {
        std::array<Event, PlatformMode::kBatchCapacity> buffer{};
        platform->run_all_due(buffer, boottime_now_ns());
    } else if (auto* described = dynamic_cast<DefaultMode*>(&mode)) {
        described->run_cycle(cycle_);
    }
    (void)service_->flush(kPumpOrder.front());
}

}  // namespace qelvo::fuzz
