/*
 * Reads the timeline part of describe's JSON and polls describe until that timeline says done or a
 * deadline passes. On timeout, the error names how far things got: the pump has not started, the
 * play has not begun, or t out of the play's duration.
 */
#include "tools/sensorctl/until_done.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

namespace qelvo::sensorctl {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(50);

std::optional<double> number_at(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::string seconds_text(double s) {
    char buf[32];
    // Three significant digits: 12.345 becomes "12.3".
    std::snprintf(buf, sizeof buf, "%.3g", s);
    return buf;
}

}  // namespace

std::optional<TimelineState> timeline_state(const std::string& describe_json) {
    // Parsing without exceptions turns malformed text into a value that is not an object, and the
    // next check turns that down.
    const auto doc = nlohmann::json::parse(describe_json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto timeline = doc.find("timeline");
    if (timeline == doc.end() || !timeline->is_object()) return std::nullopt;
    TimelineState state;
    state.t = number_at(*timeline, "t");
    state.duration_s = number_at(*timeline, "duration_s");
    const auto done = timeline->find("done");
    // done is true only for a JSON boolean true; a missing value or one of another type counts as
    // not done.
    state.done = done != timeline->end() && done->is_boolean() && done->get<bool>();
    const auto start = doc.find("pump_start_ns");
    if (start != doc.end() && start->is_number_integer())
        state.pump_start_ns = start->get<int64_t>();
    return state;
}

Status wait_until_done(const client::ControlClient& control, double timeout_s) {
    // The deadline is fixed once. describe is always asked at least once, even with a timeout of
    // 0.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_s));
    for (;;) {
        const Result<std::string> described = control.describe();
        if (!described) return described.error();
        const std::optional<TimelineState> state = timeline_state(*described);
        if (!state) return Error{"--until-done: the service's describe has no timeline"};
        // done is checked before the deadline, so a play found finished after the deadline still
        // succeeds.
        if (state->done) return Status();
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string where;
            // A pump_start_ns of 0, whether absent or not an integer, is reported before a missing
            // t.
            if (state->pump_start_ns == 0) {
                where = "the service's pump has not started (no framework has initialized it)";
            } else if (!state->t) {
                where = "the service has not begun to play it";
            } else {
                where = "its t is " + seconds_text(*state->t) + " s of " +
                        (state->duration_s ? seconds_text(*state->duration_s) + " s"
                                           : std::string("an endless play"));
            }
            return Error{"--until-done: not done after " + seconds_text(timeout_s) +
                         " s: " + where};
        }
        std::this_thread::sleep_for(kPollEvery);
    }
}

}  // namespace qelvo::sensorctl
