/*
 * Checks a served profile's wake-up flags and how the wake lock is released, using the "wake_lock"
 * counters from the control interface's describe. check_wake_up first compares the listed wake-up
 * handles with those the loaded profile marks. It then takes the first on-change wake-up sensor
 * and activates it twice. The first time, the session acknowledges wake-up events and waits for
 * released_by_ack to grow. The second time, nothing is acknowledged and it waits for
 * released_by_timeout, judging the reported hold. Each verdict uses counter differences between a
 * state read just before activation and the state after the wait.
 */
#include "tools/sensorctl/conformance_wake_up.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/profile/profile_file.h"
#include "tools/client/wake_lock_queue.h"

namespace qelvo::sensorctl::conformance {

namespace {

constexpr const char* kNotes = "docs/profiles.md";
// The service's wake-lock timeout, in milliseconds.
constexpr double kTimeoutMs =
    ::aidl::android::hardware::sensors::ISensors::WAKE_LOCK_TIMEOUT_SECONDS * 1000.0;
// The longest each wait polls; after it, the last state is judged even if nothing was released.
constexpr auto kWait = std::chrono::seconds(5);

std::string handles_text(const std::vector<int32_t>& handles) {
    std::string out;
    // Example: {3, 7} gives "3,7"; an empty list gives "none".
    for (const int32_t h : handles) out += (out.empty() ? "" : ",") + std::to_string(h);
    return out.empty() ? "none" : out;
}

// The describe answer's "wake_lock" object, or null.
nlohmann::json lock_state(const ProfileRun& run) {
    // Null covers three cases: no control interface, a failed describe, or an answer that is not
    // an object holding a "wake_lock" object. Callers take null as no wake lock shown.
    if (!run.describe) return nullptr;
    const auto text = run.describe();
    if (!text) return nullptr;
    const auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || !doc.contains("wake_lock") || !doc["wake_lock"].is_object()) {
        return nullptr;
    }
    return doc["wake_lock"];
}

uint64_t count(const nlohmann::json& state, const char* key) {
    // A null state or an absent key reads as 0.
    return state.is_object() ? state.value(key, uint64_t{0}) : 0;
}

// Polls the lock's state until `released` (from `before`) grows, reading events meanwhile so
// the session acknowledges them; the last state seen.
nlohmann::json wait_for_release(const ProfileRun& run, const nlohmann::json& before,
                                const char* released) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    nlohmann::json state = before;
    while (std::chrono::steady_clock::now() < end) {
        // Each 20 ms read lets the session acknowledge the wake-up events it reads, if
        // acknowledging is on, and spaces the describe polls.
        run.session->drain_for(std::chrono::milliseconds(20));
        state = lock_state(run);
        if (count(state, released) > count(before, released)) break;
    }
    return state;
}

}  // namespace

ProfileVerdict judge_wake_up_flags(const std::vector<SensorInfo>& sensors,
                                   const std::vector<int32_t>& marked) {
    // Both lists are sorted so that listing order does not matter; a handle marked twice makes
    // them unequal.
    std::vector<int32_t> listed = client::wake_up_handles(sensors);
    std::vector<int32_t> want = marked;
    std::sort(listed.begin(), listed.end());
    std::sort(want.begin(), want.end());
    bool motion_ok = true;
    // Any significant motion sensor without the wake-up flag fails the check; with no such sensor,
    // this part holds.
    for (const SensorInfo& s : sensors) {
        if (s.type == SensorType::SIGNIFICANT_MOTION &&
            (s.flags & SensorInfo::SENSOR_FLAG_BITS_WAKE_UP) == 0) {
            motion_ok = false;
        }
    }
    return {listed == want && motion_ok,
            "listed wake-up " + handles_text(listed) + ", the profile marks " + handles_text(want) +
                (motion_ok ? "" : "; significant motion is not wake-up")};
}

ProfileVerdict judge_timeout_hold(std::optional<double> hold_ms, double margin_ms) {
    if (!hold_ms) return {false, "not released by timeout"};
    char text[96];
    std::snprintf(text, sizeof(text), "held %.1f ms unacknowledged (limit %.0f + %.0f ms)",
                  *hold_ms, kTimeoutMs, margin_ms);
    // Example: with a 500 ms margin, 1000-1500 ms passes; 990 ms fails as released too early.
    return {*hold_ms >= kTimeoutMs && *hold_ms <= kTimeoutMs + margin_ms, text};
}

void check_wake_up(const ProfileRun& run) {
    const auto report = [&run](const char* name, const ProfileVerdict& v) {
        run.report(name, v.ok ? CheckResult::kPass : CheckResult::kFail, v.figure, kNotes);
    };
    const auto skipped = [&run](const char* name, std::string why) {
        run.report(name, CheckResult::kDocumentedDifference, "skipped: " + std::move(why), kNotes);
    };
    const std::vector<SensorInfo>& sensors = *run.sensors;

    // A profile that cannot be named or loaded gives a documented skip rather than a failure.
    if (const auto described = described_profile(run.describe_json)) {
        const auto doc = profile::load_profile(*described, profile::shipped_profile_folder());
        if (doc) {
            std::vector<int32_t> marked;
            for (const auto& s : doc->sensors) {
                if (s.wake_up) marked.push_back(s.handle);
            }
            report("wake_up_flags", judge_wake_up_flags(sensors, marked));
        } else {
            skipped("wake_up_flags", "the profile " + *described + " is not readable here");
        }
    } else {
        skipped("wake_up_flags", "describe names no profile");
    }

    // An on-change wake-up sensor reports on activation: one event to hold the lock.
    const SensorInfo* sensor = nullptr;
    // The first matching sensor in listed order is the one used.
    for (const SensorInfo& s : sensors) {
        if ((s.flags & SensorInfo::SENSOR_FLAG_BITS_WAKE_UP) != 0 &&
            (s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) ==
                SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE) {
            sensor = &s;
            break;
        }
    }
    // Both lock checks are skipped together, and the session's acknowledging is left unchanged.
    if (sensor == nullptr || lock_state(run).is_null()) {
        const char* why = sensor == nullptr ? "no on-change wake-up sensor is listed"
                                            : "describe shows no wake lock";
        skipped("wake_lock_by_ack", why);
        skipped("wake_lock_by_timeout", why);
        return;
    }
    const int32_t h = sensor->sensorHandle;
    const std::vector<int32_t> wake_up = client::wake_up_handles(sensors);

    // Acknowledged: released by the count, not by the timeout.
    run.session->drain_for(std::chrono::milliseconds(1200));  // what earlier checks held
    // Acknowledging must be on before activation, so the event sent on activation is acknowledged
    // as soon as it is read.
    run.session->acknowledge(wake_up);
    nlohmann::json before = lock_state(run);
    (void)run.hal->activate(h, true);
    nlohmann::json after = wait_for_release(run, before, "released_by_ack");
    (void)run.hal->activate(h, false);
    // Differences from `before` leave out releases that happened before this check. A pass needs
    // at least one release by acknowledgement and none by timeout.
    const uint64_t acks = count(after, "released_by_ack") - count(before, "released_by_ack");
    const uint64_t timeouts =
        count(after, "released_by_timeout") - count(before, "released_by_timeout");
    report("wake_lock_by_ack",
           {acks > 0 && timeouts == 0,
            std::to_string(acks) + " released by acknowledgement, " + std::to_string(timeouts) +
                " by timeout; " + std::to_string(count(after, "outstanding")) + " outstanding"});

    // Unacknowledged: released by the timeout, after the 1 s and not long after.
    run.session->acknowledge({});
    // With acknowledging off, events are still read but not acknowledged, so only the timeout can
    // release the lock.
    before = lock_state(run);
    (void)run.hal->activate(h, true);
    after = wait_for_release(run, before, "released_by_timeout");
    (void)run.hal->activate(h, false);
    std::optional<double> hold;
    // A hold counts only if a timeout release happened in this window and describe reported
    // last_hold_ms; otherwise nullopt fails the check.
    if (count(after, "released_by_timeout") > count(before, "released_by_timeout") &&
        after.contains("last_hold_ms")) {
        hold = after["last_hold_ms"].get<double>();
    }
    // The margin scales with the run's windows; a scale of 2 allows 1000-2000 ms.
    report("wake_lock_by_timeout", judge_timeout_hold(hold, 500 * run.window_scale));
    // Turns acknowledging back on for every listed wake-up handle.
    run.session->acknowledge(wake_up);
}

}  // namespace qelvo::sensorctl::conformance
