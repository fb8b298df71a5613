// Dynamic sensors in profile mode: connecting and disconnecting an accessory's sensor, by the
// control interface or by the playing scenario's connect and disconnect windows (level-based:
// a function of the scenario and t). A change is made under control_mutex without allocating,
// by an operation or by the pump; the framework hears of it through DynamicSensors' notices,
// made under its operation_mutex once control_mutex is released.
#include <cmath>
#include <limits>

#include "engine/scenario/faults.h"
#include "hal/internal/profile_mode.h"

namespace qelvo {

using ::ndk::ScopedAStatus;
using Cause = DynamicSensors::Cause;

bool ProfileMode::set_listed_locked(size_t i, bool connected, Cause by, int64_t now_ns) {
    if (dynamic_.listed(i) == connected) {
        dynamic_.set_cause(i, by);
        return false;
    }
    if (!connected && schedule.slot(i).enabled) {
        // Off as if the framework had deactivated it: what it holds is written now, ahead of
        // the notice, or dropped.
        deliver_locked(i);
        if (fifos.held(i) != 0 || fifos.markers(i) != 0) fifos.discard(i);
        end_spell_locked(i, now_ns);
        schedule.disable(i);
        retune_locked(i);  // the part's rate follows what is on
    }
    return dynamic_.set_connected(i, connected, by);
}

bool ProfileMode::apply_connections_locked(int64_t now_ns) {
    // Before the pump starts there is no t: only the control interface's choice counts.
    const bool playing = pump_start_ns != 0;
    const double t = playing ? t_of(now_ns) : 0.0;
    bool changed = false;
    for (const size_t i : dynamic_.indices()) {
        const std::optional<bool> scenario =
            playing ? scenario::scenario_connection(motion_.faults(), profile_->sensors[i].handle, t)
                    : std::nullopt;
        const bool want = scenario.value_or(dynamic_.chosen(i));
        changed |= set_listed_locked(i, want, scenario ? Cause::scenario : Cause::control, now_ns);
    }
    return changed;
}

std::optional<int64_t> ProfileMode::next_connection_change_locked(int64_t now_ns) const {
    if (pump_start_ns == 0) return std::nullopt;
    const double t = t_of(now_ns);
    std::optional<double> next;
    for (const size_t i : dynamic_.indices()) {
        const auto edge = scenario::next_connection_edge(motion_.faults(),
                                                         profile_->sensors[i].handle, t);
        if (edge && (!next || *edge < *next)) next = edge;
    }
    if (!next) return std::nullopt;
    // One nanosecond past the edge, so t at that instant lies inside the window that begins.
    const double ns = std::ceil(*next * 1e9) + 1.0;
    const double room = static_cast<double>(std::numeric_limits<int64_t>::max() - pump_start_ns);
    if (!(ns < room)) return std::nullopt;
    return pump_start_ns + static_cast<int64_t>(ns);
}

ScopedAStatus ProfileMode::set_dynamic_connected(std::string_view name, bool connected) {
    const std::optional<size_t> i = dynamic_.find(name);
    if (!i) {
        return ScopedAStatus::fromExceptionCodeWithMessage(
            EX_ILLEGAL_ARGUMENT, "no dynamic sensor of the profile has that name or handle");
    }
    MutexLock order(dynamic_.operation_mutex());
    {
        // Nothing here allocates: the change cannot fail halfway.
        MutexLock lock(outlet_.control_mutex);
        dynamic_.choose(*i, connected);
        (void)apply_connections_locked(clocks_.boottime_ns());
    }
    pump_wakeup.notify_all();
    // Answered once the framework has heard of every change so far.
    dynamic_.announce_pending();
    return ScopedAStatus::ok();
}

}  // namespace qelvo
