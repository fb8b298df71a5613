/*
 * Runs the profile conformance checks against a live sensor HAL and reports each result under a
 * per-handle name. ProfileChecker holds references to the run's HAL, event session and sensor
 * list, so the ProfileRun and what it points to must outlive it. run_all calls the checks in a
 * fixed order. Each check drains the session, batches and activates its sensors, reads events for
 * a window and deactivates them. It then passes each sensor's events to the judges of
 * conformance_profile.h. The free functions read a profile name from the describe JSON and supply
 * the walk scenario loaded for the step and one-shot checks.
 */
#include "tools/sensorctl/conformance_profile_run.h"
#include "tools/sensorctl/conformance_wake_up.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <map>

#include "engine/profile/profile_file.h"
#include "tools/sensorctl/conformance_profile.h"
#include "tools/sensorctl/conformance_timing.h"

namespace qelvo::sensorctl::conformance {

namespace {

constexpr int64_t kMs = 1'000'000;
// serves_profile treats more than this many listed sensors as a profile even without a described
// name.
constexpr size_t kDescribedSensors = 8;
// Caps each wait for a flush marker.
constexpr auto kEventDeadline = std::chrono::seconds(5);
constexpr const char* kProfileNotes = "docs/profiles.md";
constexpr int32_t kModeMask = SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE;

// Keeps only the reporting-mode bits, in the shifted form that the SENSOR_FLAG_BITS_*_MODE
// constants use.
int32_t mode_of(const SensorInfo& s) { return s.flags & kModeMask; }

// The check "flush" with handle 3 gives flush_handle_3.
std::string handle_name(const char* check, int32_t handle) {
    return std::string(check) + "_handle_" + std::to_string(handle);
}

// A sensor's events and flush markers, without its additional-info frames (check_additional_info
// judges those).
std::vector<Event> of_handle(const std::vector<Event>& events, int32_t handle) {
    std::vector<Event> out;
    for (const Event& e : events) {
        if (e.sensorHandle == handle && e.sensorType != SensorType::ADDITIONAL_INFO)
            out.push_back(e);
    }
    return out;
}

// The calibrated type an uncalibrated type is the twin of.
std::optional<SensorType> calibrated_of(SensorType type) {
    switch (type) {
        case SensorType::ACCELEROMETER_UNCALIBRATED:
            return SensorType::ACCELEROMETER;
        case SensorType::GYROSCOPE_UNCALIBRATED:
            return SensorType::GYROSCOPE;
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED:
            return SensorType::MAGNETIC_FIELD;
        default:
            return std::nullopt;
    }
}

class ProfileChecker {
  public:
    explicit ProfileChecker(const ProfileRun& run)
        : run_(run), hal_(*run.hal), session_(*run.session), sensors_(*run.sensors) {}

    void run_all() {
        // Direct report and every entry's reporting mode are judged first, before any streaming
        // check leaves sensors batched or active.
        check_direct_report();
        for (const SensorInfo& s : sensors_) {
            const ProfileVerdict v = judge_reporting_mode(s);
            pass_or_fail(handle_name("reporting_mode", s.sensorHandle), v);
        }
        check_continuous();
        check_on_change();
        check_walking();
        check_pressure();
        // Every sensor is turned off before run_batching_checks and the checks after it.
        disable_all();
        run_batching_checks(run_);
        check_additional_info(run_);
        check_dynamic_sensors(run_);
    }

  private:
    void pass_or_fail(std::string name, const ProfileVerdict& v) {
        run_.report(std::move(name), v.ok ? CheckResult::kPass : CheckResult::kFail, v.figure,
                    kProfileNotes);
    }
    // Reports a known, documented difference rather than a pass or a fail.
    void documented(std::string name, std::string figure) {
        run_.report(std::move(name), CheckResult::kDocumentedDifference, std::move(figure),
                    kProfileNotes);
    }
    std::chrono::milliseconds window(std::chrono::milliseconds span) const {
        // Scales by run_.window_scale and rounds to whole milliseconds: 1500 ms at scale 2.0 gives
        // 3000 ms.
        return std::chrono::milliseconds(
            std::llround(static_cast<double>(span.count()) * run_.window_scale));
    }
    void disable_all() {
        // Each status is ignored. This is called between phases so the next phase starts with
        // nothing streaming.
        for (const SensorInfo& s : sensors_) (void)hal_.activate(s.sensorHandle, false);
    }
    // Sensors whose masked flags equal the shifted mode, in list order.
    std::vector<const SensorInfo*> with_mode(int32_t mode) const {
        std::vector<const SensorInfo*> out;
        for (const SensorInfo& s : sensors_) {
            if (mode_of(s) == mode) out.push_back(&s);
        }
        return out;
    }
    // Flushes each active sensor and waits for its marker.
    void check_flushes(const std::vector<const SensorInfo*>& active) {
        for (const SensorInfo* s : active) {
            // Called while the sensors are still active. A pass needs both EX_NONE and a marker
            // for this handle, read with has_marker as the condition and kEventDeadline as the
            // cap.
            const int32_t ex = AStatus_getExceptionCode(hal_.flush(s->sensorHandle).get());
            const int32_t h = s->sensorHandle;
            const auto events =
                session_.read_for(kEventDeadline, [h](const auto& e) { return has_marker(e, h); });
            const bool marker = has_marker(events, h);
            pass_or_fail(handle_name("flush", h),
                         {ex == EX_NONE && marker,
                          std::string(ex == EX_NONE ? "ok" : "refused") +
                              (marker ? ", marker" : ", no marker") + " while active"});
        }
    }

    void check_direct_report();
    void check_continuous();
    void check_on_change();
    void check_walking();
    void check_pressure();

    const ProfileRun& run_;
    ISensors& hal_;
    Session& session_;
    const std::vector<SensorInfo>& sensors_;
};

// A profile may declare direct report (docs/profiles.md); the service lists it in the flags.
// Listed and served passes; listed but refused is the documented gap.
void ProfileChecker::check_direct_report() {
    std::string listed;
    for (const SensorInfo& s : sensors_) {
        if ((s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_DIRECT_CHANNEL) == 0) continue;
        listed += (listed.empty() ? "" : ",") + std::to_string(s.sensorHandle);
    }
    // Nothing is reported when no entry lists a direct channel.
    if (listed.empty()) return;
    // A sealed memfd of one page, offered as a direct channel's memory, and given back.
    ISensors::SharedMemInfo mem;
    mem.type = ISensors::SharedMemInfo::SharedMemType::ASHMEM;
    mem.format = ISensors::SharedMemInfo::SharedMemFormat::SENSORS_EVENT;
    mem.size = 4096;
    ::ndk::ScopedFileDescriptor fd(::memfd_create("qelvo-conformance", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The fd is attached only if creating it, sizing it to 4096 bytes and adding the shrink seal
    // all succeed; otherwise registration goes ahead with no fd.
    if (fd.get() >= 0 && ::ftruncate(fd.get(), mem.size) == 0 &&
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK) == 0) {
        mem.memoryHandle.fds.push_back(std::move(fd));
    }
    int32_t channel = 0;
    const int32_t ex = AStatus_getExceptionCode(hal_.registerDirectChannel(mem, &channel).get());
    // A positive channel counts as served; it is unregistered at once, then the direct checks run.
    if (ex == EX_NONE && channel > 0) (void)hal_.unregisterDirectChannel(channel);
    if (ex == EX_NONE && channel > 0) run_direct_checks(run_);
    // EX_UNSUPPORTED_OPERATION is the documented gap. Any other exception, or EX_NONE with a
    // channel of 0 or below, fails.
    if (ex == EX_UNSUPPORTED_OPERATION) {
        documented("direct_report_listed",
                   "handles " + listed +
                       " list direct report as the profile declares; direct channels are not "
                       "served (EX_UNSUPPORTED_OPERATION)");
    } else {
        const bool served = ex == EX_NONE && channel > 0;
        run_.report("direct_report_listed", served ? CheckResult::kPass : CheckResult::kFail,
                    "handles " + listed + " list direct report; registerDirectChannel of a sealed "
                        "memfd answers " + (served ? "channel " + std::to_string(channel)
                                                  : "exception " + std::to_string(ex)),
                    kProfileNotes);
    }
}

// Every continuous sensor at its fastest, slowest and between (the geometric mean of the two
// periods), all at once, judged by the platform's thresholds (conformance_timing.h). The
// fastest run also gives the uncalibrated pairs and each sensor's flush.
void ProfileChecker::check_continuous() {
    const auto continuous = with_mode(SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE);
    if (continuous.empty()) return;
    enum class Speed { fastest, between, slowest };
    const struct {
        Speed speed;
        const char* name;
    } runs[] = {{Speed::fastest, "rate_fastest"},
                {Speed::between, "rate_between"},
                {Speed::slowest, "rate_slowest"}};
    for (const auto& r : runs) {
        // Timing is rebuilt per run and keyed by handle, so the three speeds are judged
        // independently.
        std::map<int32_t, StreamTiming> timing;
        int64_t longest = 0;
        session_.drain();
        for (const SensorInfo* s : continuous) {
            const int64_t fast = int64_t{s->minDelayUs} * 1000;
            // A maxDelayUs below minDelayUs, such as 0, falls back to the fastest period.
            const int64_t slow = int64_t{std::max(s->maxDelayUs, s->minDelayUs)} * 1000;
            // minDelayUs 5000 and maxDelayUs 200000 give 5 ms, 200 ms, and sqrt(5e6 · 2e8) ns ≈
            // 31.62 ms between.
            const int64_t period =
                r.speed == Speed::fastest   ? fast
                : r.speed == Speed::slowest ? slow
                                            : std::llround(std::sqrt(static_cast<double>(fast) *
                                                                     static_cast<double>(slow)));
            (void)hal_.batch(s->sensorHandle, period, 0);
            timing[s->sensorHandle].period_ns = period;
            longest = std::max(longest, period);
        }
        // Every sensor is batched before any is activated, and each activate is bracketed by clock
        // reads for the timing judge.
        for (auto& [h, t] : timing) {
            t.called_ns = clock_ns(run_.clock);
            (void)hal_.activate(h, true);
            t.returned_ns = clock_ns(run_.clock);
        }
        // At least 2 s, and eight of the slowest sensor's periods.
        const auto span = std::max(window(std::chrono::milliseconds(2200)),
                                   std::chrono::milliseconds(8 * longest / kMs + 500));
        // read_at[i] is the clock when events[i] was read, so delivery latency is that minus the
        // event's timestamp.
        std::vector<int64_t> read_at;
        // A slowest period of 200 ms asks for 8 · 200 + 500 = 2100 ms, so at scale 1 the 2200 ms
        // window wins.
        const auto events = session_.read_for(span, {}, &read_at);
        // Flushed only at the fastest speed, and before disable_all, while the sensors are still
        // active.
        if (r.speed == Speed::fastest) check_flushes(continuous);
        disable_all();
        for (size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            const auto t = timing.find(e.sensorHandle);
            if (e.sensorType == SensorType::META_DATA ||
                e.sensorType == SensorType::ADDITIONAL_INFO || t == timing.end())
                continue;
            // Events stamped before their sensor's activate call are tallied apart and kept out of
            // the stamps and delivery times.
            if (e.timestamp < t->second.called_ns) {
                ++t->second.stamped_before_call;
                continue;
            }
            t->second.stamps.push_back(e.timestamp);
            t->second.delivery.push_back(read_at[i] - e.timestamp);
        }
        for (const auto& [h, t] : timing) {
            const TimingVerdict v = judge_platform_timing(t);
            char asked[48];
            // The asked rate comes from the period: 5 ms gives 200.000 Hz.
            std::snprintf(asked, sizeof asked, "%.3f Hz asked, ",
                          1e9 / static_cast<double>(t.period_ns));
            pass_or_fail(handle_name(r.name, h), {v.ok, asked + v.figure});
        }
        if (r.speed != Speed::fastest) continue;
        // The k-th uncalibrated sensor of a kind with the k-th calibrated one.
        std::map<SensorType, size_t> seen;
        // Both sides are counted in list order. An uncalibrated sensor with no partner at its
        // index is not judged.
        for (const SensorInfo* u : continuous) {
            const auto kind = calibrated_of(u->type);
            if (!kind) continue;
            const size_t k = seen[u->type]++;
            size_t j = 0;
            const SensorInfo* cal = nullptr;
            for (const SensorInfo* c : continuous) {
                if (c->type == *kind && j++ == k) cal = c;
            }
            if (cal == nullptr) continue;
            // Judged from the fastest run's events, needing at least 3 pairs.
            pass_or_fail(handle_name("uncalibrated", u->sensorHandle),
                         judge_uncalibrated_pair(of_handle(events, cal->sensorHandle),
                                                 of_handle(events, u->sensorHandle), 3));
        }
    }
}

// On-change sensors one at a time: an event on activation, then only changes; then a flush.
void ProfileChecker::check_on_change() {
    for (const SensorInfo* s : with_mode(SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE)) {
        // At least 20 ms. A minDelayUs of 0 gives 20 ms, so judge_on_change allows 440 ms for the
        // first event.
        const int64_t period = std::max<int64_t>(int64_t{s->minDelayUs} * 1000, 20 * kMs);
        session_.drain();
        (void)hal_.batch(s->sensorHandle, period, 0);
        // The clock reads around activate give the called and returned times that judge_on_change
        // measures from.
        const int64_t called = clock_ns(run_.clock);
        (void)hal_.activate(s->sensorHandle, true);
        const int64_t returned = clock_ns(run_.clock);
        const auto events = session_.read_for(window(std::chrono::milliseconds(1500)));
        pass_or_fail(handle_name("on_change", s->sensorHandle),
                     judge_on_change(of_handle(events, s->sensorHandle), called, returned, period));
        // The flush comes while the sensor is still active; it is then turned off before the next
        // sensor starts.
        check_flushes({s});
        (void)hal_.activate(s->sensorHandle, false);
    }
}

// The step detector (special), the step counter and significant motion (one-shot) over a walk
// when the control interface can load one; otherwise over the running motion.
void ProfileChecker::check_walking() {
    const auto special = with_mode(SensorInfo::SENSOR_FLAG_BITS_SPECIAL_REPORTING_MODE);
    const auto one_shot = with_mode(SensorInfo::SENSOR_FLAG_BITS_ONE_SHOT_MODE);
    std::vector<const SensorInfo*> counters;
    for (const SensorInfo& s : sensors_) {
        if (s.type == SensorType::STEP_COUNTER) counters.push_back(&s);
    }
    // Returns without reporting anything, counters included, when there is neither a special nor a
    // one-shot sensor.
    if (special.empty() && one_shot.empty()) return;

    std::string no_walk;
    // With no load_scenario, or when it refuses the walk, the checks still run, and no_walk
    // records why for the figures.
    if (!run_.load_scenario) {
        no_walk = "no control interface to walk with";
    } else if (const Status loaded = run_.load_scenario(walk_scenario()); !loaded) {
        no_walk = "the walk was refused: " + loaded.error().message;
    }
    const bool walking = no_walk.empty();
    session_.drain();
    // The detector first, so the counter's first event follows the detector's activation.
    for (const SensorInfo* s : special) (void)hal_.batch(s->sensorHandle, 20 * kMs, 0);
    for (const SensorInfo* s : special) (void)hal_.activate(s->sensorHandle, true);
    // Counters are activated only during a walk; without one they are reported as skipped.
    if (walking) {
        for (const SensorInfo* s : counters) {
            (void)hal_.batch(s->sensorHandle, 20 * kMs, 0);
            (void)hal_.activate(s->sensorHandle, true);
        }
    }
    // Each one-shot sensor's flush status, taken right after activation and judged later by
    // judge_one_shot.
    std::map<int32_t, int32_t> one_shot_flush;
    for (const SensorInfo* s : one_shot) {
        (void)hal_.batch(s->sensorHandle, 0, 0);
        (void)hal_.activate(s->sensorHandle, true);
        // Refused while armed: a one-shot sensor has nothing to flush.
        one_shot_flush[s->sensorHandle] =
            AStatus_getExceptionCode(hal_.flush(s->sensorHandle).get());
    }
    // Significant motion fires after a few seconds of walking: 8 s hold at least one.
    const auto events = session_.read_for(std::max(window(std::chrono::milliseconds(8000)),
                                                   walking ? std::chrono::milliseconds(8000)
                                                           : std::chrono::milliseconds(0)));
    // The detectors are flushed while still active; disable_all follows.
    check_flushes(special);
    disable_all();
    // A short drain takes up events still arriving after deactivation. use_handheld is called only
    // after a walk.
    session_.drain_for(std::chrono::milliseconds(100));
    if (walking && run_.use_handheld) (void)run_.use_handheld();

    for (const SensorInfo* s : special) {
        // A walk requires at least 4 detector events. Without one, none are required, but any that
        // arrive must be a scalar 1.0.
        const ProfileVerdict v = judge_step_detector(of_handle(events, s->sensorHandle),
                                                     walking ? 4 : 0);
        pass_or_fail(handle_name("step_detector", s->sensorHandle),
                     {v.ok, v.figure + (walking ? ", walking" : ", " + no_walk)});
    }
    for (const SensorInfo* s : one_shot) {
        const auto mine = of_handle(events, s->sensorHandle);
        size_t markers = 0;
        // Markers in this sensor's own events, so judge_one_shot can require that there are none.
        for (const Event& e : mine) markers += is_marker(e, s->sensorHandle) ? 1 : 0;
        const ProfileVerdict v =
            judge_one_shot(mine, walking, one_shot_flush[s->sensorHandle], markers);
        pass_or_fail(handle_name("one_shot", s->sensorHandle),
                     {v.ok, v.figure + (walking ? "" : ", " + no_walk)});
    }
    for (const SensorInfo* c : counters) {
        // Without a walk, or without a detector to compare with, a counter is documented rather
        // than judged.
        if (!walking || special.empty()) {
            documented(handle_name("step_counter", c->sensorHandle),
                       walking ? "no step detector to compare with" : "skipped: " + no_walk);
            continue;
        }
        // Compared with the first special-mode sensor only, with one step of tolerance.
        pass_or_fail(handle_name("step_counter", c->sensorHandle),
                     judge_step_counter(of_handle(events, c->sensorHandle),
                                        of_handle(events, special.front()->sensorHandle), 1));
    }
}

// Pressure at 0 m (the hand-held model), within six standard deviations of the sensor's whole
// error at its fastest rate (its profile's error model, docs/profiles.md): white noise at the
// rate, turn-on bias and bias instability, which a pressure sensor reports rather than removes,
// its scale factor error on the whole reading (about 1013 hPa: the largest part), plus half its
// resolution.
void ProfileChecker::check_pressure() {
    for (const SensorInfo& s : sensors_) {
        if (s.type != SensorType::PRESSURE) continue;
        const std::string name = handle_name("pressure", s.sensorHandle);
        // Without a described profile name there is no error model to judge by.
        const auto described = described_profile(run_.describe_json);
        if (!described) {
            documented(name, "skipped: describe names no profile whose error model to judge by");
            continue;
        }
        // Loaded from the shipped folder by the described name; the entry at this sensor's handle
        // must exist.
        const auto doc = profile::load_profile(*described, profile::shipped_profile_folder());
        const profile::ProfileSensor* part = doc ? doc->find(s.sensorHandle) : nullptr;
        if (part == nullptr) {
            documented(name, "skipped: the profile " + *described + " is not readable here" +
                                 (doc ? "" : ": " + doc.error().message));
            continue;
        }
        // A profile served from a path is described by its name: a shipped one of the same name
        // may be another device.
        if (part->type != s.type || part->name != s.name) {
            documented(name, "skipped: the profile " + *described +
                                 " found here lists another sensor at this handle");
            continue;
        }
        // minDelayUs 40000 gives 25 Hz, the rate at which the noise is taken.
        const double hz = 1e6 / s.minDelayUs;
        const auto& e = part->error;
        const double expected = standard_pressure_hpa(0);
        // Applied to the whole reading: a scale factor error of 0.001 against 1013.25 hPa is about
        // 1.01 hPa.
        const double scale = e.scale_factor_error * expected;
        // The parts are combined as independent terms: the square root of the sum of their
        // squares.
        const double sd = std::sqrt(std::pow(profile::noise_sd_at_rate(e, hz), 2) +
                                    e.turn_on_bias * e.turn_on_bias +
                                    e.bias_instability * e.bias_instability + scale * scale);
        const double tolerance = 6 * sd + s.resolution / 2;
        session_.drain();
        (void)hal_.batch(s.sensorHandle, int64_t{s.minDelayUs} * 1000, 0);
        (void)hal_.activate(s.sensorHandle, true);
        // Read at the fastest rate for a scaled 2 s; the sensor is then turned off before judging.
        const auto events = session_.read_for(window(std::chrono::milliseconds(2000)));
        (void)hal_.activate(s.sensorHandle, false);
        const ProfileVerdict v =
            judge_pressure(of_handle(events, s.sensorHandle), expected, tolerance);
        pass_or_fail(name, {v.ok, v.figure + " (0 m)"});
    }
}

}  // namespace

std::optional<std::string> described_profile(const std::optional<std::string>& describe_json) {
    // Missing JSON, unparsable JSON and non-objects all yield nullopt, since parsing here does not
    // throw.
    if (!describe_json) return std::nullopt;
    const auto doc = nlohmann::json::parse(*describe_json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find("profile");
    // The profile key must hold a string; any other type yields nullopt.
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool serves_profile(const std::optional<std::string>& describe_json,
                    const std::vector<SensorInfo>& sensors) {
    // A profile counts as served when describe names one or the list has more than
    // kDescribedSensors entries.
    return described_profile(describe_json).has_value() || sensors.size() > kDescribedSensors;
}

const char* walk_scenario() {
    // Adjacent raw literals join into one JSON object: a looping walk at step_hz 2 lasting 600 s.
    return R"({"name": "conformance-walk", "loop": true,)"
           R"( "timeline": [{"type": "walk", "step_hz": 2, "duration_s": 600}]})";
}

void run_profile_checks(const ProfileRun& run) {
    // check_wake_up runs with the same run after the whole ProfileChecker sequence.
    ProfileChecker(run).run_all();
    check_wake_up(run);
}

}  // namespace qelvo::sensorctl::conformance
