// The pump's work per cycle, without its sleep, beside the motion sample it is built around
// (BM_ComputeMotionSample in engine_bench.cpp): the ratio shows what the snapshot, the eight
// events, the write into the shared ring and the wake add.
#include <benchmark/benchmark.h>

#include <android/binder_interface_utils.h>

#include <array>
#include <memory>

#include "engine/device_params.h"
#include "hal/internal/default_mode.h"
#include "hal/internal/platform_mode.h"
#include "hal/qelvo_sensors.h"
#include "transport/event_queue_reader.h"
#include "transport/monotonic_clock.h"

namespace qelvo {
namespace {

// One cycle for all eight sensors: lock and snapshot, one motion sample, eight events with their
// own clock readings, one 768-byte write into the ring under the lock, one futex wake. The
// reader's counter follows the writer's, so the ring never fills.
void BM_PumpCycle(benchmark::State& state) {
    auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489u));
    auto reader = EventQueueReader::create(64);
    if (!reader) return state.SkipWithError("no shared memory");
    // Stepped without the thread: the queue attached directly, initialize() never called.
    hal->event_outlet().attach(reader->descriptor());
    auto& mode = dynamic_cast<DefaultMode&>(hal->running_mode());
    for (int32_t h = 1; h <= 8; ++h) (void)hal->activate(h, true);
    DefaultMode::Cycle cycle;
    cycle.start_ns = monotonic_now_ns() - 1'000'000'000'000;  // t near 1000 s, as in the engine's
    for (auto _ : state) {
        mode.run_cycle(cycle);
        reader->read_counter()->store(reader->write_counter()->load());
    }
    if (reader->write_counter()->load() == 0) state.SkipWithError("nothing was written");
}
BENCHMARK(BM_PumpCycle);

// The platform-mode pass at the same load (all eight due at one deadline): find what is due,
// one motion sample, eight events stamped with the deadline, one write and one wake, all under
// the lock. Compare with BM_PumpCycle; its floor is BM_ComputeMotionSample.
void BM_PlatformPumpCycle(benchmark::State& state) {
    auto hal =
        ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489u), HalMode::kPlatform);
    auto reader = EventQueueReader::create(64);
    if (!reader) return state.SkipWithError("no shared memory");
    hal->event_outlet().attach(reader->descriptor());
    auto& mode = dynamic_cast<PlatformMode&>(hal->running_mode());
    for (int32_t h = 1; h <= 8; ++h) {
        (void)hal->batch(h, 10'000'000, 0);
        (void)hal->activate(h, true);
    }
    std::array<QelvoSensors::Event, PlatformMode::kBatchCapacity> buffer{};
    int64_t now = 1'000'000'000'000;  // t near 1000 s, on the 10 ms grid
    for (auto _ : state) {
        mode.run_all_due(buffer, now);
        now += 10'000'000;
        reader->read_counter()->store(reader->write_counter()->load());
    }
    if (reader->write_counter()->load() == 0) state.SkipWithError("nothing was written");
}
BENCHMARK(BM_PlatformPumpCycle);

}  // namespace
}  // namespace qelvo
