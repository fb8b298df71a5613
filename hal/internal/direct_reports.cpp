/*
 * Bookkeeping for direct report channels kept in a fixed array of slots, where a slot whose handle
 * is 0 is free. add() and remove() open and close channels, and start() and stop() set each
 * sensor's level and its first grid deadline. The pump then pairs next_deadline() or
 * earliest_due() with due_sensors() and the header's serve(), which picks reports by exact
 * deadline match and moves each one on by its period. Reports are indexed by profile sensor index,
 * and every open channel has a table of sensors_ entries.
 */
#include "hal/internal/direct_reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace qelvo {

namespace {

// Rounds `ns` up to the next multiple of `period`, which must be non-zero. For example, ns
// 45'000'000 with period 20'000'000 gives r 5'000'000 and a result of 60'000'000, while ns
// 40'000'000 stays as it is.
int64_t align_up(int64_t ns, int64_t period) {
    const int64_t r = ns % period;
    return r == 0 ? ns : ns + (period - r);
}

}  // namespace

int64_t DirectReports::period_of(int32_t level) {
    switch (level) {
        case 1: return 20'000'000;
        case 2: return 5'000'000;
        case 3: return 1'250'000;
        default: return 0;
    }
}

// The first free slot wins, and the handle is assigned only after the report table and the ring
// are in place.
std::optional<int32_t> DirectReports::add(DirectRing ring) {
    for (Channel& c : channels_) {
        if (c.handle != 0) continue;
        c.reports.assign(sensors_, Report{});  // may throw: the slot stays free
        c.ring.emplace(std::move(ring));
        c.handle = next_handle_++;
        return c.handle;
    }
    return std::nullopt;
}

bool DirectReports::remove(int32_t handle) {
    Channel* c = find(handle);
    if (c == nullptr) return false;
    c->handle = 0;
    c->ring.reset();
    c->reports.clear();
    return true;
}

// A restart at a new level overwrites the level, period, deadline and token but leaves `records`
// counting.
int32_t DirectReports::start(int32_t channel, size_t i, int32_t level, int64_t now_ns) {
    Report& r = find(channel)->reports[i];
    r.level = level;
    r.period_ns = period_of(level);
    r.next_ns = align_up(now_ns, r.period_ns);
    r.token = next_token_++;
    return r.token;
}

void DirectReports::stop(int32_t channel, std::optional<size_t> i) {
    Channel* c = find(channel);
    for (size_t k = 0; k < c->reports.size(); ++k) {
        if (!i || *i == k) c->reports[k] = Report{};
    }
}

// Reads index `i` of every open channel, each of which holds sensors_ reports; free slots are
// skipped because remove() clears their tables.
int32_t DirectReports::level_of(size_t i) const {
    int32_t level = 0;
    for (const Channel& c : channels_) {
        if (c.handle != 0) level = std::max(level, c.reports[i].level);
    }
    return level;
}

std::optional<int64_t> DirectReports::next_deadline() const {
    std::optional<int64_t> earliest;
    for (const Channel& c : channels_) {
        if (c.handle == 0) continue;
        for (const Report& r : c.reports) {
            if (r.level != 0 && (!earliest || r.next_ns < *earliest)) earliest = r.next_ns;
        }
    }
    return earliest;
}

std::optional<int64_t> DirectReports::earliest_due(int64_t now_ns) {
    std::optional<int64_t> earliest;
    for (Channel& c : channels_) {
        if (c.handle == 0) continue;
        for (Report& r : c.reports) {
            if (r.level == 0 || r.next_ns > now_ns) continue;
            // For example, with period 5'000'000, next_ns 100'000'000 and now_ns 1'200'000'000,
            // the report is 1.1 s behind, which exceeds kMaxCatchUpNs. next_ns becomes
            // 1'200'000'000 and the missed grid points are never served.
            if (now_ns - r.next_ns > kMaxCatchUpNs) r.next_ns = align_up(now_ns, r.period_ns);
            if (!earliest || r.next_ns < *earliest) earliest = r.next_ns;
        }
    }
    return earliest;
}

profile::SensorSet DirectReports::due_sensors(int64_t deadline_ns) const {
    profile::SensorSet due = 0;
    for (const Channel& c : channels_) {
        if (c.handle == 0) continue;
        for (size_t i = 0; i < c.reports.size(); ++i) {
            const Report& r = c.reports[i];
            // Exact equality works because deadlines only ever sit on each report's grid, set
            // either by align_up() or by serve() adding the period.
            if (r.level != 0 && r.next_ns == deadline_ns) due |= profile::sensor_bit(i);
        }
    }
    return due;
}

void DirectReports::describe(nlohmann::json& out,
                             std::span<const profile::ProfileSensor> sensors) const {
    nlohmann::json list = nlohmann::json::array();
    for (const Channel& c : channels_) {
        if (c.handle == 0) continue;
        nlohmann::json started = nlohmann::json::array();
        for (size_t i = 0; i < c.reports.size() && i < sensors.size(); ++i) {
            const Report& r = c.reports[i];
            if (r.level == 0) continue;
            started.push_back(
                {{"handle", sensors[i].handle}, {"level", r.level}, {"records", r.records}});
        }
        list.push_back({{"handle", c.handle}, {"sensors", std::move(started)}});
    }
    out["direct"] = std::move(list);
}

DirectReports::Channel* DirectReports::find(int32_t handle) {
    // Handles start at 1, so 0 (a free slot) and negative values never match.
    if (handle <= 0) return nullptr;
    for (Channel& c : channels_) {
        if (c.handle == handle) return &c;
    }
    return nullptr;
}

const DirectReports::Channel* DirectReports::find(int32_t handle) const {
    return const_cast<DirectReports*>(this)->find(handle);
}

}  // namespace qelvo
