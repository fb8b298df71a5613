// The profile run's checks of additional-info frames and of dynamic sensors
// (conformance_profile_run.h).
#include <android/binder_status.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "tools/client/counted.h"
#include "tools/sensorctl/conformance_profile.h"
#include "tools/sensorctl/conformance_profile_run.h"

namespace qelvo::sensorctl::conformance {

namespace {

constexpr int64_t kMs = 1'000'000;
// Bounds both the waits for callback notices and the reads of a sensor's first events.
constexpr auto kDeadline = std::chrono::seconds(5);
constexpr const char* kNotes = "docs/profiles.md";

std::string handle_name(const char* check, int32_t handle) {
    return std::string(check) + "_handle_" + std::to_string(handle);
}

// Data means this handle's events other than flush markers and additional-info frames.
bool is_data(const Event& e, int32_t handle) {
    return e.sensorHandle == handle && e.sensorType != SensorType::META_DATA &&
           e.sensorType != SensorType::ADDITIONAL_INFO;
}
size_t data_of(const std::vector<Event>& events, int32_t handle) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [&](const Event& e) { return is_data(e, handle); }));
}

// The sensor's fastest period, but never faster than 20 ms; e.g. minDelayUs 5000 gives 20 ms and
// 50000 gives 50 ms.
int64_t served_period(const SensorInfo& s) {
    return std::max<int64_t>(int64_t{s.minDelayUs} * 1000, 20 * kMs);
}

void report(const ProfileRun& run, std::string name, bool ok, std::string figure) {
    run.report(std::move(name), ok ? CheckResult::kPass : CheckResult::kFail, std::move(figure),
               kNotes);
}

bool listed(ISensors& hal, int32_t handle) {
    std::vector<SensorInfo> list;
    // A failed list call counts as not listed.
    if (!hal.getSensorsList(&list).isOk()) return false;
    return std::any_of(list.begin(), list.end(),
                       [&](const SensorInfo& s) { return s.sensorHandle == handle; });
}

// Waits for the callback's notice of `handle` connecting (or leaving); the events read meanwhile
// are dropped.
bool await_notice(Session& session, int32_t handle, bool connected) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    // Notices taken but not matching are discarded; between looks, events are drained for 20 ms so
    // they do not pile up.
    do {
        for (const client::DynamicNotice& n : session.callback().take()) {
            if (n.handle == handle && n.connected == connected) return true;
        }
        session.drain_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string yes_no(bool v, const char* yes, const char* no) { return v ? yes : no; }

// The dynamic sensor `handle` (`name`), disconnected: connected, listed, streamed; then
// disconnected, silent and refused.
void connect_and_disconnect(const ProfileRun& run, int32_t handle, const std::string& name) {
    ISensors& hal = *run.hal;
    Session& session = *run.session;
    (void)session.callback().take();
    const bool connected = static_cast<bool>(run.set_dynamic_connected(name, true));
    const bool heard = connected && await_notice(session, handle, true);
    bool flagged = false;
    SensorInfo info;
    // When no connected info matches, info keeps its default values, flagged stays false and the
    // batch below uses the 20 ms floor.
    for (const SensorInfo& s : session.callback().connected_infos()) {
        if (s.sensorHandle == handle) info = s, flagged = true;
    }
    flagged = flagged && (info.flags & SensorInfo::SENSOR_FLAG_BITS_DYNAMIC_SENSOR) != 0;
    const bool in_list = listed(hal, handle);
    session.drain();
    (void)hal.batch(handle, served_period(info), 0);
    const bool activated = hal.activate(handle, true).isOk();
    // Reads until three data events of this handle have arrived or the deadline passes; the
    // predicate is given the events read so far.
    const size_t streamed =
        data_of(session.read_for(kDeadline, [&](const auto& e) { return data_of(e, handle) >= 3; }),
                handle);
    report(run, handle_name("dynamic_connect", handle),
           connected && heard && flagged && in_list && activated && streamed > 0,
           yes_no(connected, "connected", "connect refused") +
               yes_no(heard, ", callback heard", ", no callback") +
               yes_no(flagged, ", dynamic flag", ", no dynamic flag") +
               yes_no(in_list, ", listed", ", not listed") + ", " +
               client::counted(streamed, "event") + " once activated");

    const bool disconnected = static_cast<bool>(run.set_dynamic_connected(name, false));
    const bool heard_gone = disconnected && await_notice(session, handle, false);
    session.drain();  // what was written before it left
    // Any data event of this handle in the next 500 ms fails the disconnect check.
    const size_t after = data_of(session.read_for(std::chrono::milliseconds(500)), handle);
    // Both calls must be refused with EX_ILLEGAL_ARGUMENT specifically; any other exception, or
    // none, fails.
    const int32_t activate_ex = AStatus_getExceptionCode(hal.activate(handle, true).get());
    const int32_t flush_ex = AStatus_getExceptionCode(hal.flush(handle).get());
    const bool still_listed = listed(hal, handle);
    report(run, handle_name("dynamic_disconnect", handle),
           disconnected && heard_gone && after == 0 && activate_ex == EX_ILLEGAL_ARGUMENT &&
               flush_ex == EX_ILLEGAL_ARGUMENT && !still_listed,
           yes_no(disconnected, "disconnected", "disconnect refused") +
               yes_no(heard_gone, ", callback heard", ", no callback") + ", " +
               client::counted(after, "event") + " in 500 ms after" +
               yes_no(activate_ex == EX_ILLEGAL_ARGUMENT, ", activate refused",
                      ", activate not refused") +
               yes_no(flush_ex == EX_ILLEGAL_ARGUMENT, ", flush refused", ", flush not refused") +
               yes_no(still_listed, ", still listed", ", unlisted"));
}

}  // namespace

// Each chosen sensor is streamed until three data events arrive or 5 s pass, then judged on all of
// its own events, markers and frames included.
void check_additional_info(const ProfileRun& run) {
    ISensors& hal = *run.hal;
    // Every marked sensor, and the first continuous sensor that is not marked.
    std::vector<const SensorInfo*> chosen;
    bool unmarked = false;
    for (const SensorInfo& s : *run.sensors) {
        const bool marked = (s.flags & SensorInfo::SENSOR_FLAG_BITS_ADDITIONAL_INFO) != 0;
        const bool continuous =
            (s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) ==
            SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE;
        // For example, continuous unmarked A, marked B and continuous unmarked C choose A and B:
        // after A, unmarked is set and C is passed over.
        if (marked || (continuous && !unmarked)) chosen.push_back(&s);
        unmarked = unmarked || (continuous && !marked);
    }
    for (const SensorInfo* s : chosen) {
        const int32_t h = s->sensorHandle;
        run.session->drain();
        (void)hal.batch(h, served_period(*s), 0);
        (void)hal.activate(h, true);
        std::vector<Event> mine;
        for (const Event& e : run.session->read_for(
                 kDeadline, [h](const auto& e) { return data_of(e, h) >= 3; })) {
            // Only this handle's events are kept, additional-info frames among them.
            if (e.sensorHandle == h) mine.push_back(e);
        }
        (void)hal.activate(h, false);
        const ProfileVerdict v = judge_additional_info(
            mine, (s->flags & SensorInfo::SENSOR_FLAG_BITS_ADDITIONAL_INFO) != 0);
        report(run, handle_name("additional_info", h), v.ok, v.figure);
    }
}

// Without describe JSON, or with no "dynamic" array in it, nothing is reported at all.
void check_dynamic_sensors(const ProfileRun& run) {
    if (!run.describe_json) return;
    const auto doc = nlohmann::json::parse(*run.describe_json, nullptr, false);
    if (!doc.is_object() || !doc.contains("dynamic") || !doc["dynamic"].is_array()) return;
    for (const auto& d : doc["dynamic"]) {
        // Entries without an integer handle and a string name are skipped.
        if (!d.is_object() || !d.contains("handle") || !d["handle"].is_number_integer() ||
            !d.contains("name") || !d["name"].is_string())
            continue;
        const auto handle = d["handle"].get<int32_t>();
        const auto name = d["name"].get<std::string>();
        if (!run.set_dynamic_connected) {
            run.report(handle_name("dynamic_connect", handle), CheckResult::kDocumentedDifference,
                       "skipped: no control interface to connect it with", kNotes);
            continue;
        }
        // Only a JSON true counts as connected.
        const bool was_connected = d.contains("connected") && d["connected"] == true;
        // Starts each sensor disconnected so that the connect step can be observed, and puts it
        // back as found afterwards.
        if (was_connected) (void)run.set_dynamic_connected(name, false);
        connect_and_disconnect(run, handle, name);
        if (was_connected) (void)run.set_dynamic_connected(name, true);
    }
}

}  // namespace qelvo::sensorctl::conformance
