/*
 * Runs the conformance checks against one sensors service and writes a report of their outcomes.
 * run_conformance builds a Checker, whose run() first lists the sensors, settles the service mode,
 * the event clock and whether a profile is served, and writes the header. It then opens one
 * Session and runs each wanted group in a fixed order over it. Every check ends in report(), which
 * counts the outcome by result, writes its line and optionally keeps it, and run() closes with the
 * summary built from those counts. The free functions at the end format the header, the lines and
 * the summary as a table or as JSON lines.
 */
#include "tools/sensorctl/conformance.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tools/client/counted.h"
#include "tools/client/event_format.h"
#include "tools/sensorctl/conformance_profile_run.h"
#include "tools/sensorctl/conformance_session.h"
#include "tools/sensorctl/conformance_timing.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

namespace {

using namespace conformance;
using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
using OperationMode = ISensors::OperationMode;
using Payload = Event::EventPayload;
using namespace std::chrono_literals;

// The page named after a documented difference's figure when the check passes no page of its own;
// the profile's checks pass theirs through report's `notes`.
constexpr const char* kNotes = "docs/behaviour-notes.md";
// Nanoseconds per millisecond: batch periods and latencies are in nanoseconds, so 20 * kMs asks a
// 20 ms period, that is 50 Hz.
constexpr int64_t kMs = 1'000'000;
// How long a wait for an event that must come may last: it ends as soon as the event is read,
// so only a service that never sends it pays this, and a busy machine does not fail the check.
constexpr auto kEventDeadline = std::chrono::seconds(5);

// Formats up to three doubles into a 160-byte buffer; snprintf truncates anything longer, and
// arguments the format does not use are ignored. Integers such as sensor handles go through as
// doubles and print with %.0f.
std::string fmt(const char* format, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// The binder exception code of a call's status, so the checks can compare it with the EX_*
// constants and not only with isOk().
int32_t exception_of(const ::ndk::ScopedAStatus& status) {
    return AStatus_getExceptionCode(status.get());
}

// The clock each mode stamps its events with (docs/behaviour-notes.md). Every time the checks
// compare with a timestamp is read on this clock: no offset between two clocks is ever applied.
clockid_t event_clock(ServiceMode mode) {
    return mode == ServiceMode::kPlatform ? CLOCK_BOOTTIME : CLOCK_MONOTONIC;
}

// Names the four codes the checks expect; any other code is shown as "exception " followed by its
// decimal value.
std::string exception_text(int32_t ex) {
    switch (ex) {
        case EX_NONE:
            return "ok";
        case EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        default:
            return "exception " + std::to_string(ex);
    }
}

// One run's state: the target, the options and the output stream are held by reference and must
// outlive it, and counts_ keeps adding up across every report() call.
class Checker {
  public:
    Checker(const ConformanceTarget& target, const ConformanceOptions& options, std::ostream& out,
            std::vector<CheckOutcome>* outcomes)
        : target_(target), hal_(*target.hal), options_(options), out_(out), outcomes_(outcomes) {}

    // Runs the chosen checks, then writes the summary; 0 when nothing failed, 1 otherwise.
    int run();

  private:
    // Appends the notes page in parentheses only to documented differences, so such a figure reads
    // "... (docs/behaviour-notes.md)". counts_ is indexed by the enum's value, so CheckResult's
    // three values must stay in step with the array's size.
    void report(std::string name, CheckResult result, std::string figure,
                const char* notes = kNotes) {
        if (result == CheckResult::kDocumentedDifference)
            figure += std::string(" (") + notes + ")";
        const CheckOutcome o{std::move(name), result, std::move(figure)};
        ++counts_[static_cast<size_t>(o.result)];
        out_ << report_line(o, mode_.mode, options_.format) << std::flush;
        if (outcomes_ != nullptr) outcomes_->push_back(o);
    }
    // A check where the default mode documents a difference: in platform mode it passes when
    // `platform_ok`; in the default mode it is a documented difference when the default's
    // documented behaviour holds, and fails otherwise.
    CheckResult judge(bool platform_ok, bool default_documented) const {
        // Platform mode never yields a documented difference, and the default mode never yields a
        // pass: its best outcome is a documented difference.
        if (mode_.mode == ServiceMode::kPlatform)
            return platform_ok ? CheckResult::kPass : CheckResult::kFail;
        return default_documented ? CheckResult::kDocumentedDifference : CheckResult::kFail;
    }
    // A fixed observation window, scaled for tests.
    std::chrono::milliseconds window(std::chrono::milliseconds span) const {
        // Rounds span × window_scale to the nearest millisecond; for example 300 ms at a scale of
        // 0.1 gives 30 ms, and a scale of 0 gives windows of 0 ms.
        return std::chrono::milliseconds(
            std::llround(static_cast<double>(span.count()) * options_.window_scale));
    }
    // An empty group set selects every group; a name that is not among kCheckGroups matches no
    // check.
    bool wanted(const char* group) const {
        return options_.groups.empty() || options_.groups.count(group) != 0;
    }
    // Deactivates every listed sensor and ignores each status, so it can follow any check whatever
    // that check enabled.
    void disable_all() {
        for (const SensorInfo& s : sensors_) (void)hal_.activate(s.sensorHandle, false);
    }

    void run_checks();
    void check_sensor_list();
    void check_operation_modes_and_injection(Session& session);
    void check_initialize(Session& session);
    void check_flush(Session& session);
    void check_batch_and_activate();
    void check_stale_events(Session& session);
    void check_rates(Session& session);
    void check_light(Session& session);
    void check_profile(Session& session);

    const ConformanceTarget& target_;
    ISensors& hal_;
    const ConformanceOptions& options_;
    std::ostream& out_;
    std::vector<CheckOutcome>* outcomes_;
    // mode_, sensors_, profile_ and clock_ are filled in by run_checks before any check runs; the
    // checks only read them.
    ModeFinding mode_;
    std::vector<SensorInfo> sensors_;
    bool profile_ = false;  // serves_profile(): the profile's checks run
    clockid_t clock_ = CLOCK_MONOTONIC;  // event_clock(mode_.mode)
    // Reported checks by result, indexed by CheckResult.
    std::array<int, 3> counts_{};
};

// Checks the sensors in list order and stops at the first one with a problem. Because of the
// else-if chain, only the first rule that sensor breaks is named.
void Checker::check_sensor_list() {
    std::set<int32_t> handles;
    std::string problem;
    for (const SensorInfo& s : sensors_) {
        // Masks out the reporting-mode bits, so the comparisons below ignore the other flags.
        const int32_t mode = s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE;
        const bool continuous = mode == SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE;
        // The platform lists a one-shot sensor with min delay -1.
        const bool one_shot_delay =
            mode == SensorInfo::SENSOR_FLAG_BITS_ONE_SHOT_MODE && s.minDelayUs == -1;
        // Duplicates are tested first, so a repeated handle is reported as a duplicate even if it
        // has other faults too. The !(x > 0) form used below also rejects NaN, since a comparison
        // with NaN is false.
        if (!handles.insert(s.sensorHandle).second)
            problem = "duplicate handle";
        else if (static_cast<int32_t>(s.type) <= 0)
            problem = "bad type";
        else if (s.name.empty() || s.vendor.empty())
            problem = "empty name or vendor";
        else if (!(s.maxRange > 0) || !(s.resolution > 0) || !(s.power >= 0))
            problem = "range";
        else if ((s.minDelayUs < 0 && !one_shot_delay) || s.maxDelayUs < s.minDelayUs)
            problem = "delays";
        else if (continuous && s.minDelayUs <= 0)
            problem = "continuous without a minimum delay";
        else if (mode > SensorInfo::SENSOR_FLAG_BITS_SPECIAL_REPORTING_MODE)
            problem = "mode";
        // A profile's declared direct report is judged by the profile's checks.
        else if (!profile_ && (s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_DIRECT_CHANNEL) != 0) {
            problem = "advertises direct channels";
        }
        // The first faulty sensor ends the loop, and its handle prefixes the problem, for example
        // "handle 3: delays".
        if (!problem.empty()) {
            problem = "handle " + std::to_string(s.sensorHandle) + ": " + problem;
            break;
        }
    }
    if (sensors_.empty()) problem = "empty list";
    report(
        "sensor_list_valid", problem.empty() ? CheckResult::kPass : CheckResult::kFail,
        problem.empty() ? std::to_string(sensors_.size()) + " sensors, handles unique" : problem);

    // A profile serves direct channels: the profile's checks judge them.
    if (profile_) return;
    // `out` receives a channel handle or a report token, and neither is used: only the exception
    // codes decide.
    int32_t out = 0;
    // && short-circuits, so configDirectReport is called only once registerDirectChannel, given a
    // default-constructed memory description, has been refused with EX_UNSUPPORTED_OPERATION.
    const bool refused =
        exception_of(hal_.registerDirectChannel({}, &out)) == EX_UNSUPPORTED_OPERATION &&
        exception_of(hal_.configDirectReport(1, 1, ISensors::RateLevel::NORMAL, &out)) ==
            EX_UNSUPPORTED_OPERATION;
    report("direct_channel_unsupported", refused ? CheckResult::kPass : CheckResult::kFail,
           refused ? "EX_UNSUPPORTED_OPERATION" : "accepted without advertising it");
}

void Checker::check_operation_modes_and_injection(Session& session) {
    // The modes are set in this order, so when both are accepted the service is left in
    // DATA_INJECTION for the injection below; NORMAL is set again after the events have been read.
    const bool normal = hal_.setOperationMode(OperationMode::NORMAL).isOk();
    const bool injection = hal_.setOperationMode(OperationMode::DATA_INJECTION).isOk();
    report("operation_modes", normal && injection ? CheckResult::kPass : CheckResult::kFail,
           std::string("NORMAL ") + (normal ? "ok" : "refused") + ", DATA_INJECTION " +
               (injection ? "ok" : "refused"));

    // run_checks has already returned on an empty list, so front() always names a listed sensor:
    // here the first one, whatever its type.
    const SensorInfo& accel = sensors_.front();
    const bool advertised = (accel.flags & SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION) != 0;
    Event event;
    // 4242 and, further down, 4343 are marker timestamps; they let the reads below find the
    // injected events among whatever else the queue holds.
    event.timestamp = 4242;
    event.sensorHandle = accel.sensorHandle;
    event.sensorType = accel.type;
    Payload::Vec3 v;
    v.x = 1.25f;
    v.y = 2.5f;
    v.z = -3.75f;
    event.payload.set<Payload::vec3>(v);
    // Draining first keeps events queued earlier out of what is read back.
    session.drain();
    const int32_t injected = exception_of(hal_.injectSensorData(event));
    Event info;
    info.sensorHandle = accel.sensorHandle;
    info.sensorType = SensorType::ADDITIONAL_INFO;
    info.timestamp = 4343;
    (void)hal_.injectSensorData(info);
    // Reads for up to 500 ms and ends early once an event stamped 4242 has arrived.
    const auto events = session.read_for(500ms, [](const std::vector<Event>& e) {
        return std::any_of(e.begin(), e.end(), [](const Event& x) { return x.timestamp == 4242; });
    });
    // A loop-back counts only when handle, payload kind and the x value all match, not just the
    // timestamp.
    const bool looped = std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return e.timestamp == 4242 && e.sensorHandle == event.sensorHandle &&
               e.payload.getTag() == Payload::vec3 && e.payload.get<Payload::vec3>().x == 1.25f;
    });
    // The injected additional-info event must not come back; if it does, the platform judgement
    // fails.
    const bool info_back = std::any_of(events.begin(), events.end(),
                                       [](const Event& e) { return e.timestamp == 4343; });
    (void)hal_.setOperationMode(OperationMode::NORMAL);
    // Platform mode passes only when the injection was accepted and advertised, looped back, and
    // the info event did not return. The default mode is a documented difference only when it
    // refused with EX_UNSUPPORTED_OPERATION and does not advertise injection.
    const bool ok = injected == EX_NONE && advertised && looped && !info_back;
    const bool documented = injected == EX_UNSUPPORTED_OPERATION && !advertised;
    report("data_injection", judge(ok, documented),
           "inject " + exception_text(injected) +
               (advertised ? ", advertised" : ", not advertised") +
               (looped ? ", looped back" : ", not looped back") +
               (info_back ? ", additional info routed back" : ""));
}

// A second and a third initialize, each opening its own queue with Session::open, while the
// existing `session` stays open.
void Checker::check_initialize(Session& session) {
    // A second initialize, on a second queue: accepted, and that queue streams.
    auto second = Session::open(target_, clock_);
    bool streams = false;
    if (second) {
        (void)hal_.batch(1, 20 * kMs, 0);
        (void)hal_.activate(1, true);
        // Sensor 1 is batched at 20 ms and enabled; the read on the second queue ends at its first
        // sample of handle 1 or at kEventDeadline.
        streams = samples_of(second->read_for(kEventDeadline,
                                              [](const auto& e) { return samples_of(e, 1) > 0; }),
                             1) > 0;
    }
    report("initialize_twice", second && streams ? CheckResult::kPass : CheckResult::kFail,
           second ? (streams ? "second queue streams" : "second queue silent")
                  : "second initialize refused");

    // Sensor 1 is on; after another initialize nothing should stream until enabled again.
    auto third = Session::open(target_, clock_);
    // A refusal returns with sensor 1 still enabled and `session` unchanged.
    if (!third) {
        report("initialize_cleans_up", CheckResult::kFail, "initialize refused");
        return;
    }
    // n counts every event the third queue receives in the window, whatever its sensor. With n = 0
    // platform mode passes; with n > 0 the default mode is a documented difference.
    const auto span = window(300ms);
    const size_t n = third->read_for(span).size();
    report("initialize_cleans_up", judge(n == 0, n > 0),
           client::counted(n, "event") + " in " + std::to_string(span.count()) +
               " ms after initialize" + (n > 0 ? ": the enabled set survives" : ""));
    // Disables everything before the swap; from here on `session` is the third queue, and the
    // later checks read from it.
    disable_all();
    session = std::move(*third);
}

void Checker::check_flush(Session& session) {
    (void)hal_.batch(1, 20 * kMs, 0);
    (void)hal_.activate(1, true);
    // Waits for a sample of sensor 1 first, so that the flush goes to a sensor that is already
    // streaming.
    session.read_for(kEventDeadline, [](const auto& e) { return samples_of(e, 1) > 0; });
    const bool ok = hal_.flush(1).isOk();
    // Ends as soon as a flush-complete marker for handle 1 has been read, or at kEventDeadline.
    const auto events =
        session.read_for(kEventDeadline, [](const auto& e) { return has_marker(e, 1); });
    report(
        "flush_active", ok && has_marker(events, 1) ? CheckResult::kPass : CheckResult::kFail,
        std::string(ok ? "ok" : "refused") + (has_marker(events, 1) ? ", marker" : ", no marker"));
    // Disabling and then draining for 100 ms keeps leftover samples and markers of sensor 1 away
    // from the judgement of the flushes below.
    disable_all();
    session.drain_for(100ms);

    // Handle 3 has just been disabled by disable_all; 1000 is used as a handle that is not in the
    // list.
    const struct {
        const char* name;
        int32_t handle;
    } refused[] = {{"flush_inactive", 3}, {"flush_unknown", 1000}};
    for (const auto& c : refused) {
        // Each flush is followed by a read of window(200ms), which stops early once a marker for
        // that same handle arrives.
        const int32_t ex = exception_of(hal_.flush(c.handle));
        const auto after =
            session.read_for(window(200ms), [&](const auto& e) { return has_marker(e, c.handle); });
        const bool marker = has_marker(after, c.handle);
        // The default mode documents success and a marker for any handle.
        report(c.name, judge(ex == EX_ILLEGAL_ARGUMENT && !marker, ex == EX_NONE && marker),
               exception_text(ex) + (marker ? ", marker written" : ", no marker"));
    }
}

// Needs no session: every judgement here rests on the exception codes that are returned.
void Checker::check_batch_and_activate() {
    // && short-circuits, so the second batch (a 10 ms period and 100 ms maximum latency) is sent
    // only if the first one was accepted.
    const bool valid =
        hal_.batch(1, 20 * kMs, 0).isOk() && hal_.batch(1, 10 * kMs, 100 * kMs).isOk();
    report("batch_valid", valid ? CheckResult::kPass : CheckResult::kFail,
           valid ? "ok" : "a valid batch was refused");

    // All three invalid calls must agree: all EX_ILLEGAL_ARGUMENT passes in platform mode, and all
    // EX_NONE is documented in the default mode. A mix, such as a refused negative period with an
    // accepted negative latency, fails in both modes.
    const int32_t negative = exception_of(hal_.batch(1, -1, 0));
    const int32_t latency = exception_of(hal_.batch(1, 20 * kMs, -1));
    const int32_t unknown = exception_of(hal_.batch(1000, 20 * kMs, 0));
    const auto all = [&](int32_t want) {
        return negative == want && latency == want && unknown == want;
    };
    report("batch_invalid", judge(all(EX_ILLEGAL_ARGUMENT), all(EX_NONE)),
           "negative period " + exception_text(negative) + ", negative latency " +
               exception_text(latency) + ", unknown handle " + exception_text(unknown));

    // The activate(1000, false) that follows undoes the activation in case it was accepted.
    const int32_t on = exception_of(hal_.activate(1000, true));
    (void)hal_.activate(1000, false);
    report("activate_unknown", judge(on == EX_ILLEGAL_ARGUMENT, on == EX_NONE),
           "unknown handle " + exception_text(on));
}

// Once activate(false) returns, nothing more of that sensor is written: what the queue holds
// right after the call was written before it (or as it returned); whatever of that sensor comes
// later while it is off was written after the return ("late"). After the reactivation, nothing
// of it may be stamped inside the disabled window ("stale"); neither may anything read right
// after the call. The default mode documents up to one more cycle: at most one such event of
// the sensor per deactivation.
void Checker::check_stale_events(Session& session) {
    // Five deactivation cycles on one sensor; the figures add up across rounds, while worst_round
    // keeps the largest single round.
    constexpr int kRounds = 5;
    const int32_t h = sensors_.front().sensorHandle;
    // The local lambda shadows conformance::is_sample, which is why the call inside it is
    // qualified.
    const auto is_sample = [h](const Event& e) {
        return e.sensorHandle == h && conformance::is_sample(e);
    };
    (void)hal_.batch(h, 10 * kMs, 0);
    (void)hal_.activate(h, true);
    auto events =
        session.read_for(kEventDeadline, [h](const auto& e) { return samples_of(e, h) > 0; });
    // Without a single sample after enabling, nothing can be judged, so the check fails at once.
    if (samples_of(events, h) == 0) {
        report("no_stale_events", CheckResult::kFail, "no events at all");
        return;
    }
    const clockid_t clock = clock_;
    const auto off_window = window(100ms);
    size_t late = 0;
    size_t stale = 0;
    size_t worst_round = 0;
    for (int round = 0; round < kRounds; ++round) {
        (void)hal_.activate(h, false);
        // `off` is read only after activate(false) has returned. A sample in at_return (read with
        // a 0 ms window) that is stamped after it counts as stale, and any sample of h in
        // while_off counts as late.
        const int64_t off = clock_ns(clock);
        const auto at_return = session.read_for(0ms);
        const auto while_off = session.read_for(off_window);
        // `on` is read before the reactivation, so any sample stamped strictly between off and on
        // is stale.
        const int64_t on = clock_ns(clock);
        (void)hal_.activate(h, true);
        // Reads until a sample stamped at or after `on` arrives, so the after-read covers the
        // whole disabled window.
        const auto after = session.read_for(kEventDeadline, [&](const auto& e) {
            return std::any_of(e.begin(), e.end(),
                               [&](const Event& x) { return is_sample(x) && x.timestamp >= on; });
        });
        // Example: if round 2 has one late sample and the other rounds have none, then late = 1
        // and worst_round = 1, so platform mode fails and the default mode is documented.
        size_t bad = 0;
        for (const Event& e : at_return) {
            if (is_sample(e) && e.timestamp > off) ++stale, ++bad;
        }
        for (const Event& e : while_off) {
            if (is_sample(e)) ++late, ++bad;
        }
        for (const Event& e : after) {
            if (is_sample(e) && e.timestamp > off && e.timestamp < on) ++stale, ++bad;
        }
        worst_round = std::max(worst_round, bad);
    }
    disable_all();
    report("no_stale_events", judge(late + stale == 0, worst_round <= 1),
           std::to_string(late) + " written after activate(false) returned, " +
               std::to_string(stale) + " stamped while disabled; " + std::to_string(kRounds) +
               " deactivations of " + std::to_string(off_window.count()) + " ms, at most " +
               std::to_string(worst_round) + " in one" +
               (mode_.mode == ServiceMode::kDefault ? "; the default documents up to one cycle more"
                                                    : ""));
}

// Each continuous sensor at each rate, judged by the platform's thresholds in platform mode and
// by the fixed-cycle rule in the default mode (conformance_timing.h).
void Checker::check_rates(Session& session) {
    // One requested rate and how long it is watched.
    struct Run {
        double hz;
        std::chrono::milliseconds span;
    };
    const Run runs[] = {
        {5, window(4200ms)}, {10, window(3200ms)}, {50, window(2200ms)}, {100, window(2200ms)}};
    for (const Run& run : runs) {
        // The requested period in nanoseconds: 5 Hz gives 200,000,000 and 100 Hz gives 10,000,000.
        const int64_t requested = static_cast<int64_t>(std::llround(1e9 / run.hz));
        std::map<int32_t, StreamTiming> timing;
        // Draining before each rate keeps samples of the previous rate out of the reads that
        // follow.
        session.drain();
        // Only continuous sensors are batched and judged; the sensors of other reporting modes are
        // skipped.
        for (const SensorInfo& s : sensors_) {
            if ((s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) !=
                SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE) {
                continue;
            }
            (void)hal_.batch(s.sensorHandle, requested, 0);
            // The expected period is the request clamped to the sensor's own delays in µs × 1000.
            // For example, a 10 ms request with minDelayUs 20000 expects 20 ms.
            timing[s.sensorHandle].period_ns =
                std::clamp(requested, int64_t{s.minDelayUs} * 1000, int64_t{s.maxDelayUs} * 1000);
        }
        // The activation happens between these two readings, on the clock of the timestamps.
        for (auto& [h, t] : timing) {
            // called_ns and returned_ns bracket each activate on the clock the timestamps use.
            t.called_ns = clock_ns(clock_);
            (void)hal_.activate(h, true);
            t.returned_ns = clock_ns(clock_);
        }
        // read_at holds each event's read time and is aligned by index with `events`, so delivery
        // = read time − timestamp.
        std::vector<int64_t> read_at;
        // The empty predicate means the read never ends early: it lasts the whole span.
        const auto events = session.read_for(run.span, {}, &read_at);
        // Disabling before judging leaves every sensor off for the drain of the next rate.
        disable_all();
        for (size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            const auto t = timing.find(e.sensorHandle);
            // Non-sample events and sensors not batched in this run are ignored.
            if (!is_sample(e) || t == timing.end()) continue;
            // The default mode documents one more cycle after activate(false): a sample of the
            // previous run may still come, stamped before this activation. Left out there;
            // counted against platform mode, which writes nothing once activate(false) returns.
            if (e.timestamp < t->second.called_ns) {
                if (mode_.mode == ServiceMode::kPlatform) ++t->second.stamped_before_call;
                continue;
            }
            t->second.stamps.push_back(e.timestamp);
            t->second.delivery.push_back(read_at[i] - e.timestamp);
        }
        // A check name such as "rate_50hz_handle_3", built by fmt with the handle passed as a
        // double.
        for (const auto& [h, t] : timing) {
            const std::string name = fmt("rate_%.0fhz_handle_%.0f", run.hz, h);
            if (mode_.mode == ServiceMode::kPlatform) {
                const TimingVerdict v = judge_platform_timing(t);
                report(name, v.ok ? CheckResult::kPass : CheckResult::kFail, v.figure);
            } else {
                // The default mode is judged on the timestamps alone, and judge(false, …) means it
                // can at best be documented.
                const TimingVerdict v = judge_default_cycle(t.stamps);
                report(name, judge(false, v.ok),
                       fmt("%.3f Hz asked, ", 1e9 / static_cast<double>(t.period_ns)) + v.figure);
            }
        }
    }
}

// Uses the first on-change sensor in the list; with none listed, the check reports nothing at all.
void Checker::check_light(Session& session) {
    const auto light = std::find_if(sensors_.begin(), sensors_.end(), [](const SensorInfo& s) {
        return (s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) ==
               SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE;
    });
    if (light == sensors_.end()) return;
    session.drain();
    (void)hal_.batch(light->sensorHandle, 10 * kMs, 0);
    (void)hal_.activate(light->sensorHandle, true);
    const auto span = window(2000ms);
    const auto events = session.read_for(span);
    (void)hal_.activate(light->sensorHandle, false);
    // Only scalar payloads of that sensor are kept, in the order they were read.
    std::vector<float> values;
    for (const Event& e : events) {
        if (e.sensorHandle == light->sensorHandle && e.payload.getTag() == Payload::scalar) {
            values.push_back(e.payload.get<Payload::scalar>());
        }
    }
    // Counts consecutive values that differ by less than the sensor's resolution. Values 10, 10,
    // 12 with resolution 1 give one repeat. Receiving no values at all fails in both modes.
    size_t repeats = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        if (std::fabs(values[i] - values[i - 1]) < light->resolution) ++repeats;
    }
    // The default mode documents one event per cycle, whether the value moved or not.
    report("on_change_light", judge(!values.empty() && repeats == 0, repeats > 0),
           client::counted(values.size(), "event") + " in " + std::to_string(span.count()) +
               " ms, " + std::to_string(repeats) + " without a change of its resolution");
}

// Every sensor of a served profile, by its reporting mode (conformance_profile_run.h).
void Checker::check_profile(Session& session) {
    // The run holds pointers to this checker's hal, session and sensors, which stay alive for the
    // duration of run_profile_checks.
    ProfileRun run;
    run.hal = &hal_;
    run.session = &session;
    run.clock = clock_;
    run.sensors = &sensors_;
    run.describe_json = target_.describe_json;
    run.window_scale = options_.window_scale;
    // Forwards to report(), so the profile's outcomes are counted in the same summary and carry
    // their own notes page.
    run.report = [this](std::string name, CheckResult result, std::string figure,
                        const char* notes) {
        report(std::move(name), result, std::move(figure), notes);
    };
    run.load_scenario = target_.load_scenario;
    run.use_handheld = target_.use_handheld;
    run.describe = target_.describe;
    // Acknowledges the wake-up sensors' handles on this session before the profile's checks read
    // from it.
    session.acknowledge(client::wake_up_handles(sensors_));  // as the framework does
    run.set_dynamic_connected = target_.set_dynamic_connected;
    run_profile_checks(run);
}

// Documented differences do not affect the exit code: it is 1 only when at least one check failed.
int Checker::run() {
    run_checks();
    const int passed = counts_[static_cast<size_t>(CheckResult::kPass)];
    const int failed = counts_[static_cast<size_t>(CheckResult::kFail)];
    const int documented = counts_[static_cast<size_t>(CheckResult::kDocumentedDifference)];
    out_ << report_summary(passed, failed, documented, mode_.mode, options_.format) << std::flush;
    return failed == 0 ? 0 : 1;
}

void Checker::run_checks() {
    // The mode is settled even when the list call failed and sensors_ may be empty; a profile
    // counts as served only when the list was obtained.
    const Status listed = call_status(hal_.getSensorsList(&sensors_), "getSensorsList");
    mode_ = find_mode(target_.describe_json, sensors_);
    profile_ = listed && serves_profile(target_.describe_json, sensors_);
    clock_ = event_clock(mode_.mode);
    // The header comes before any check line; in JSON lines it is empty.
    out_ << report_header(mode_, options_.format);
    // A missing or empty list ends the run with one failing line before any sensor has been
    // touched.
    if (!listed || sensors_.empty()) {
        report("sensor_list_valid", CheckResult::kFail,
               listed ? "empty list" : listed.error().message);
        return;
    }
    if (wanted("sensor_list")) check_sensor_list();
    // One session is shared by every check; check_initialize may replace it with a newer queue.
    auto session = Session::open(target_, clock_);
    if (!session) {
        report("initialize", CheckResult::kFail, "initialize refused or no shared memory");
        return;
    }
    // The groups run in this fixed order, whatever order options.groups lists them in.
    if (wanted("data_injection")) check_operation_modes_and_injection(*session);
    if (wanted("initialize")) check_initialize(*session);
    if (wanted("flush")) check_flush(*session);
    if (wanted("batch_activate")) check_batch_and_activate();
    if (wanted("stale_events")) check_stale_events(*session);
    if (wanted("rates")) check_rates(*session);
    if (wanted("light")) check_light(*session);
    if (wanted("profile") && profile_) check_profile(*session);
    // After a full pass, every listed sensor is disabled and the operation mode is set back to
    // NORMAL.
    disable_all();
    (void)hal_.setOperationMode(OperationMode::NORMAL);
}

}  // namespace

// The return after the switch covers values outside the three enumerators.
const char* result_text(CheckResult r) {
    switch (r) {
        case CheckResult::kPass:
            return "pass";
        case CheckResult::kFail:
            return "fail";
        case CheckResult::kDocumentedDifference:
            return "documented difference";
    }
    return "fail";
}

// Table format only: a mode line with its source, then column titles padded to 28 and 22
// characters.
std::string report_header(const ModeFinding& mode, ReportFormat format) {
    if (format == ReportFormat::kJsonl) return "";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-28s %-22s %s\n", "check", "result", "measured");
    return std::string("mode: ") + mode_text(mode.mode) + " (" + mode.source + ")\n" + buf;
}

// Each JSON line is one object whose strings go through json_string. In the table, the name is
// padded to 28 and the result to 22 within a 64-byte buffer, so a name longer than 39 characters
// is truncated.
std::string report_line(const CheckOutcome& o, ServiceMode mode, ReportFormat format) {
    if (format == ReportFormat::kJsonl) {
        return "{\"check\":" + json_string(o.name) +
               ",\"result\":" + json_string(result_text(o.result)) +
               ",\"figure\":" + json_string(o.figure) +
               ",\"mode\":" + json_string(mode_text(mode)) + "}\n";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-28s %-22s ", o.name.c_str(), result_text(o.result));
    return buf + o.figure + "\n";
}

// The table gets the plain summary text; JSON lines repeat that text together with the three
// counts and the mode.
std::string report_summary(int passed, int failed, int documented, ServiceMode mode,
                           ReportFormat format) {
    const std::string text = summary_text(passed, failed, documented);
    if (format == ReportFormat::kTable) return text + "\n";
    return "{\"summary\":" + json_string(text) + ",\"passed\":" + std::to_string(passed) +
           ",\"failed\":" + std::to_string(failed) +
           ",\"documented\":" + std::to_string(documented) +
           ",\"mode\":" + json_string(mode_text(mode)) + "}\n";
}

// A fresh Checker is built for each call, so counts never carry over from one run to the next.
int run_conformance(const ConformanceTarget& target, const ConformanceOptions& options,
                    std::ostream& out, std::vector<CheckOutcome>* outcomes) {
    return Checker(target, options, out, outcomes).run();
}

}  // namespace qelvo::sensorctl
