// The pump's work per cycle, without its sleep, beside the motion sample it is built around
// (BM_ComputeMotionSample in engine_bench.cpp): the ratio shows what the snapshot, the eight
// events, the write into the shared ring and the wake add.
#include <benchmark/benchmark.h>

#include <android/binder_interface_utils.h>

#include <array>
#include <memory>

#include "engine/device_params.h"
#include "engine/profile/profile_file.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/internal/default_mode.h"
#include "hal/internal/platform_mode.h"
#include "hal/internal/profile_mode.h"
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

// The profile-mode pass for the shipped phone, its twelve continuous sensors at 400 Hz on one
// 2.5 ms grid, playing a walk: arg 0 without faults, arg 1 under one fault of each value kind on
// six of them (a stuck gyroscope samples the profile a second time per deadline). The gap between
// the two is what serving faults costs; arg 0 against the pass before faults were served shows
// the fast path's.
void BM_ProfilePumpPass(benchmark::State& state) {
    auto profile = profile::load_profile("phone", profile::shipped_profile_folder());
    if (!profile) return state.SkipWithError("no phone profile");
    std::string text = R"({"seed": 7, "timeline": [{"type": "walk"}])";
    if (state.range(0) != 0) {
        text += R"(, "faults": [
          {"sensor": 1, "kind": "bias_step", "from_s": 0, "bias": 0.5},
          {"sensor": 2, "kind": "stuck", "from_s": 999},
          {"sensor": 3, "kind": "spike", "from_s": 0, "rate_hz": 20, "magnitude": 9},
          {"sensor": 4, "kind": "saturate", "from_s": 0, "level": 0.1},
          {"sensor": 5, "kind": "dropout", "from_s": 0},
          {"sensor": 10, "kind": "timestamp_jump", "from_s": 0, "jump_ms": 1}])";
    }
    auto parsed = scenario::parse_scenario(text + "}", {});
    if (!parsed) return state.SkipWithError(parsed.error().message.c_str());
    std::shared_ptr<const scenario::Scenario> walk = std::move(parsed).value();
    // t near 1000 s, on the 2.5 ms grid; the clock the operations read starts there too.
    int64_t now = 1'000'000'000'000;
    static std::atomic<int64_t> clock;
    clock = now;
    const auto now_fn = [] { return clock.load(); };
    DeviceStart start;
    start.seed = 7;
    start.params = draw_device_params(7);
    start.mode = HalMode::kProfile;
    start.info = scenario_info(walk, 7, "walk");
    start.source = std::make_unique<scenario::ScenarioSource>(walk, 7);
    start.profile = std::make_shared<const profile::DeviceProfile>(std::move(profile).value());
    auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(std::move(start), HalClocks{now_fn, now_fn},
                                                        PumpStart::kStepped);
    auto reader = EventQueueReader::create(4096);
    if (!reader) return state.SkipWithError("no shared memory");
    hal->event_outlet().attach(reader->descriptor());
    auto& mode = dynamic_cast<ProfileMode&>(hal->running_mode());
    for (const int32_t h : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 17}) {
        (void)hal->batch(h, 2'500'000, 0);
        (void)hal->activate(h, true);
    }
    std::array<QelvoSensors::Event, ProfileMode::kBatchCapacity> buffer{};
    for (auto _ : state) {
        clock = now;
        mode.run_due(buffer, now);
        now += 2'500'000;
        reader->read_counter()->store(reader->write_counter()->load());
    }
    if (reader->write_counter()->load() == 0) state.SkipWithError("nothing was written");
}
BENCHMARK(BM_ProfilePumpPass)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qelvo
