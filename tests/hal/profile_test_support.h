// A service object serving a device profile, stepped by hand on a clock of the test's own
// (PumpStart::kStepped), and a motion source whose world and steps the test fixes.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/profile/profile_file.h"
#include "hal/internal/profile_mode.h"
#include "hal/qelvo_sensors.h"
#include "hal_test_support.h"

namespace qelvo::testing {

inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSec = 1'000'000'000;
// The pump's start on the test clock: a multiple of every period, so t = 0 lies on each grid.
inline constexpr int64_t kPumpStart = 1000 * kSec;

// The one clock of every stepped device in a test program (a clock is a plain function).
inline std::atomic<int64_t> g_test_clock{kPumpStart};
inline int64_t test_clock() { return g_test_clock.load(); }

inline std::shared_ptr<const profile::DeviceProfile> shipped_profile(const std::string& name) {
    auto loaded = profile::load_profile(name, QELVO_PROFILE_DIR);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().message;
        return nullptr;
    }
    return std::make_shared<const profile::DeviceProfile>(std::move(loaded).value());
}

// The hand-held model's motion; a walk of one step every kStepS from kFirstStepS, significant
// motion at the first step at least kSignificantS into it; near something from kNearFromS to
// kNearToS; the hinge at 180° until kFoldS, then 90°. Moments are exact in binary.
class TestWorld final : public MotionSource {
  public:
    static constexpr double kFirstStepS = 0.25;
    static constexpr double kStepS = 0.5;
    static constexpr double kSignificantS = 3.0;
    static constexpr double kNearFromS = 1.0;
    static constexpr double kNearToS = 2.0;
    static constexpr double kFoldS = 1.5;

    explicit TestWorld(uint32_t seed) : seed_(seed), params_(draw_device_params(seed)) {}

    MotionSample sample(double t) override { return compute_motion_sample(params_, t); }
    uint32_t seed() const override { return seed_; }
    Surroundings surroundings(double t) const override {
        Surroundings s;
        s.proximity_cm = t >= kNearFromS && t < kNearToS ? 1.0 : Surroundings::kFar;
        s.hinge_deg = t < kFoldS ? 180.0 : 90.0;
        return s;
    }
    uint64_t steps_by(double t) const override {
        if (t < kFirstStepS) return 0;
        return static_cast<uint64_t>(std::floor((t - kFirstStepS) / kStepS)) + 1;
    }
    std::optional<double> step_time(uint64_t n) const override {
        if (n == 0) return std::nullopt;
        return kFirstStepS + static_cast<double>(n - 1) * kStepS;
    }
    std::optional<double> significant_motion_after(double t) const override {
        const double from = std::max(t, kFirstStepS + kSignificantS);
        return step_time(steps_by(std::nextafter(from, 0.0)) + 1);
    }

  private:
    uint32_t seed_;
    DeviceParams params_;
};

// An event and the test-clock instant it was written at.
struct Written {
    Event event;
    int64_t at = 0;
};

class ProfileDevice {
  public:
    // Serves `profile`, playing `source` (null: the hand-held model of `seed`), its queue
    // initialized at kPumpStart.
    ProfileDevice(std::shared_ptr<const profile::DeviceProfile> profile,
                  std::unique_ptr<MotionSource> source = nullptr, uint32_t seed = 5489) {
        g_test_clock = kPumpStart;
        DeviceStart start;
        start.seed = seed;
        start.params = draw_device_params(seed);
        start.mode = HalMode::kProfile;
        if (source != nullptr) {
            start.info.name = "test";
            start.info.seed = source->seed();
        }
        start.source = std::move(source);
        start.profile = std::move(profile);
        hal = ::ndk::SharedRefBase::make<QelvoSensors>(
            std::move(start), HalClocks{test_clock, test_clock}, PumpStart::kStepped);
        auto r = EventQueueReader::create(1 << 14);
        EXPECT_TRUE(r);
        if (r) reader.emplace(std::move(*r));
        EXPECT_TRUE(initialize(*hal, *reader).isOk());
    }

    ProfileMode& mode() { return dynamic_cast<ProfileMode&>(hal->running_mode()); }

    // One pass at the clock's instant, without moving it: a source installed since then is
    // taken there, so its t = 0 falls at that instant (at kPumpStart: it plays from the pump's
    // start, as one read at start does).
    void take_source_now() {
        const int64_t now = g_test_clock.load();
        mode().run_due(buffer, now);
    }
    // Moves the clock to kPumpStart + `to_ns` in steps of `step_ns` (the last one shorter),
    // running the pump at each instant; what was written, with when.
    std::vector<Written> run_until(int64_t to_ns, int64_t step_ns) {
        std::vector<Written> out;
        while (g_test_clock.load() < kPumpStart + to_ns) {
            const int64_t now = std::min(g_test_clock.load() + step_ns, kPumpStart + to_ns);
            g_test_clock = now;
            mode().run_due(buffer, now);
            drain(out, now);
        }
        return out;
    }
    // What the queue holds now, marked as written at the clock's instant.
    std::vector<Written> drain() {
        std::vector<Written> out;
        drain(out, g_test_clock.load());
        return out;
    }

    std::shared_ptr<QelvoSensors> hal;
    std::optional<EventQueueReader> reader;

  private:
    void drain(std::vector<Written>& out, int64_t at) {
        std::vector<Event> chunk(1024);
        for (;;) {
            const auto got = reader->read(chunk);
            if (!got || *got == 0) return;
            for (size_t i = 0; i < *got; ++i) out.push_back({chunk[i], at});
        }
    }
    std::array<Event, ProfileMode::kBatchCapacity> buffer{};
};

// A sensor's events and flush markers; its additional-info frames are frames_of's.
inline std::vector<Written> of_handle(const std::vector<Written>& events, int32_t handle) {
    std::vector<Written> out;
    for (const Written& w : events) {
        if (w.event.sensorHandle == handle &&
            w.event.sensorType != ::aidl::android::hardware::sensors::SensorType::ADDITIONAL_INFO)
            out.push_back(w);
    }
    return out;
}
inline std::vector<Written> frames_of(const std::vector<Written>& events, int32_t handle) {
    std::vector<Written> out;
    for (const Written& w : events) {
        if (w.event.sensorHandle == handle &&
            w.event.sensorType == ::aidl::android::hardware::sensors::SensorType::ADDITIONAL_INFO)
            out.push_back(w);
    }
    return out;
}

}  // namespace qelvo::testing
