// Direct report channels in profile mode against untrusted arguments: a script of operations
// decoded from the input registers shared memory of every kind (sealed and unsealed memfds of
// any size, a regular file, /dev/null, no descriptor, two), with any type, format and size;
// configures any sensor on any channel handle at any rate value (out of the enum included);
// unregisters any handle; and steps the pump so records are written into what was accepted.
// Every call must answer a status without crashing, hanging, or leaking memory or descriptors.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/device_params.h"
#include "engine/profile/profile_file.h"
#include "fuzz/gen/fd_budget.h"
#include "hal/internal/profile_mode.h"
#include "hal/qelvo_sensors.h"
#include "transport/event_queue_reader.h"

namespace {

using ::aidl::android::hardware::sensors::ISensors;
using SharedMemInfo = ISensors::SharedMemInfo;

constexpr int64_t kStart = 1000'000'000'000;
std::atomic<int64_t> g_clock{kStart};
int64_t fuzz_clock() { return g_clock.load(); }

// The bytes of the input, read front to back; 0 once they run out.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        int32_t out;
        std::memcpy(&out, &v, sizeof out);
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The phone, with the accelerometer and gyroscope offering every level, so VERY_FAST is served.
std::shared_ptr<const qelvo::profile::DeviceProfile> profile() {
    static const auto loaded = [] {
        auto p = qelvo::profile::load_profile("phone", QELVO_PROFILE_DIR);
        if (!p) std::abort();
        auto out = std::make_shared<qelvo::profile::DeviceProfile>(std::move(p).value());
        for (auto& s : out->sensors) {
            if (s.handle == 1 || s.handle == 2) s.direct_rate = qelvo::profile::DirectRate::very_fast;
        }
        return std::shared_ptr<const qelvo::profile::DeviceProfile>(std::move(out));
    }();
    return loaded;
}

// A descriptor of one kind; -1 for none. The caller owns it.
int make_fd(uint8_t kind, size_t bytes) {
    switch (kind % 6) {
        case 0:
        case 1: {  // a memfd, sealed against shrinking (0) or not (1)
            const int fd = ::memfd_create("fuzz-direct", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (fd < 0) return -1;
            (void)::ftruncate(fd, static_cast<off_t>(bytes));
            if (kind % 6 == 0) (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
            return fd;
        }
        case 2: {  // a sealed memfd that is then grown past what it was offered as
            const int fd = ::memfd_create("fuzz-direct", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (fd < 0) return -1;
            (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
            (void)::ftruncate(fd, static_cast<off_t>(bytes + 4096));
            return fd;
        }
        case 3: {  // a regular file
            char path[] = "/tmp/fuzz-direct-XXXXXX";
            const int fd = ::mkostemp(path, O_CLOEXEC);
            if (fd < 0) return -1;
            ::unlink(path);
            (void)::ftruncate(fd, static_cast<off_t>(bytes));
            return fd;
        }
        case 4:
            return ::open("/dev/null", O_RDWR | O_CLOEXEC);
        default:
            return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelvo::fuzz::FdBudget budget;
    Reader in(data, size);
    g_clock = kStart;
    qelvo::DeviceStart start;
    start.seed = 7;
    start.params = qelvo::draw_device_params(7);
    start.mode = qelvo::HalMode::kProfile;
    start.profile = profile();
    auto hal = ndk::SharedRefBase::make<qelvo::QelvoSensors>(
        std::move(start), qelvo::HalClocks{fuzz_clock, fuzz_clock}, qelvo::PumpStart::kStepped);
    auto queue = qelvo::EventQueueReader::create(256);
    if (!queue) return 0;
    (void)hal->initialize(queue->descriptor(), qelvo::QelvoSensors::Descriptor<int32_t>{}, nullptr);
    auto& mode = dynamic_cast<qelvo::ProfileMode&>(hal->running_mode());
    std::array<qelvo::SensorsMode::Event, qelvo::ProfileMode::kBatchCapacity> buffer{};
    std::vector<int32_t> channels;
    std::vector<qelvo::SensorsMode::Event> drained(256);

    for (int ops = 0; ops < 64 && !in.done(); ++ops) {
        switch (in.byte() % 4) {
            case 0: {
                SharedMemInfo mem;
                mem.type = SharedMemInfo::SharedMemType(in.byte() % 4);
                mem.format = SharedMemInfo::SharedMemFormat(in.byte() % 3);
                const uint8_t kind = in.byte();
                const size_t bytes = size_t{in.byte()} * 104 + in.byte();
                mem.size = in.byte() % 2 == 0 ? static_cast<int32_t>(bytes) : in.int32();
                const int fd = make_fd(kind, bytes);
                if (fd >= 0) mem.memoryHandle.fds.emplace_back(fd);
                if (in.byte() % 8 == 0 && fd >= 0) {
                    mem.memoryHandle.fds.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                }
                int32_t channel = 0;
                if (hal->registerDirectChannel(mem, &channel).isOk()) channels.push_back(channel);
                break;
            }
            case 1: {
                const uint8_t pick = in.byte();
                const int32_t channel =
                    !channels.empty() && pick < 200 ? channels[pick % channels.size()] : in.int32();
                const uint8_t s = in.byte();
                const int32_t sensor = s < 20 ? s : s < 250 ? (s % 3) - 1 : in.int32();
                const uint8_t r = in.byte();
                const int32_t rate = r < 250 ? r % 5 : in.int32();
                int32_t token = 0;
                (void)hal->configDirectReport(sensor, channel, ISensors::RateLevel(rate), &token);
                break;
            }
            case 2: {
                const uint8_t pick = in.byte();
                const int32_t channel =
                    !channels.empty() && pick < 200 ? channels[pick % channels.size()] : in.int32();
                (void)hal->unregisterDirectChannel(channel);
                break;
            }
            default: {
                g_clock += int64_t{in.byte()} * 250'000;
                mode.run_due(buffer, g_clock.load());
                while (queue->read(drained).value_or(0) != 0) {
                }
                break;
            }
        }
    }
    return 0;
}
