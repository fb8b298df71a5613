// DirectReports: the direct report channels a profile mode serves, and each channel's sensors
// with their rate level, report token and next deadline.
//
// Deadlines lie on a grid of the level's period counted from 0 of the clock, like
// ProfileSchedule's: a late pump never pushes them (no drift), and a deadline more than
// kMaxCatchUpNs behind is skipped to the grid. Levels: NORMAL 50 Hz, FAST 200 Hz, VERY_FAST
// 800 Hz nominal (periods 20 ms, 5 ms, 1.25 ms).
//
// Pure state: no clock, no lock, no motion. Channels (at most kMaxChannels) and their report
// tables are made by the operations (add() allocates); the pump only reads and advances. The
// owner guards it (ProfileMode: under control_mutex).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/profile/device_profile.h"
#include "engine/profile/profile_sampler.h"
#include "hal/internal/direct_ring.h"

namespace qelvo {

class DirectReports {
  public:
    static constexpr size_t kMaxChannels = 8;
    static constexpr int64_t kMaxCatchUpNs = 1'000'000'000;

    // The period of a rate level (1 NORMAL, 2 FAST, 3 VERY_FAST); 0 for STOP or another value.
    static int64_t period_of(int32_t level);

    struct Report {
        int32_t level = 0;  // 0: stopped
        int32_t token = 0;
        int64_t period_ns = 0;
        int64_t next_ns = 0;
        uint64_t records = 0;  // written since this sensor's start on the channel
    };

    // `sensors`: the profile's sensor count (each channel's table has one report per sensor).
    explicit DirectReports(size_t sensors) : sensors_(sensors) {}

    // Adds `ring` as a new channel; its handle (> 0, never reused), or nullopt when kMaxChannels
    // are open. Throws std::bad_alloc.
    std::optional<int32_t> add(DirectRing ring);
    // Removes channel `handle` (its reports stop, its memory is unmapped); false if unknown.
    bool remove(int32_t handle);
    bool has(int32_t handle) const { return find(handle) != nullptr; }

    // Starts (or restarts at a new level) sensor `i` on `channel` at `level` from the first grid
    // point at or after `now_ns`, with a fresh token (> 0); the token. `channel` must exist.
    int32_t start(int32_t channel, size_t i, int32_t level, int64_t now_ns);
    // Stops sensor `i` on `channel` (every sensor when `i` is nullopt). `channel` must exist.
    void stop(int32_t channel, std::optional<size_t> i);

    // The fastest level sensor `i` runs at on any channel (0 when none).
    int32_t level_of(size_t i) const;
    // The earliest deadline of a running report, or nullopt.
    std::optional<int64_t> next_deadline() const;
    // The earliest deadline due at `now_ns`, after skipping those too far behind it.
    std::optional<int64_t> earliest_due(int64_t now_ns);
    // The sensors with a report due at `deadline_ns`.
    profile::SensorSet due_sensors(int64_t deadline_ns) const;

    // describe's "direct": per channel its handle and its started sensors (handle, level,
    // records written), `sensors` naming each index's handle. Allocates.
    void describe(nlohmann::json& out, std::span<const profile::ProfileSensor> sensors) const;

    // Calls `write(ring, sensor index, report)` for every report due at `deadline_ns` and moves
    // each to its next grid point.
    template <typename Write>
    void serve(int64_t deadline_ns, Write&& write) {
        for (Channel& c : channels_) {
            if (c.handle == 0) continue;
            for (size_t i = 0; i < c.reports.size(); ++i) {
                Report& r = c.reports[i];
                if (r.level == 0 || r.next_ns != deadline_ns) continue;
                write(*c.ring, i, r);
                ++r.records;
                r.next_ns = deadline_ns + r.period_ns;
            }
        }
    }

  private:
    struct Channel {
        int32_t handle = 0;  // 0: free
        std::optional<DirectRing> ring;
        std::vector<Report> reports;
    };
    Channel* find(int32_t handle);
    const Channel* find(int32_t handle) const;

    size_t sensors_;
    std::array<Channel, kMaxChannels> channels_;
    int32_t next_handle_ = 1;
    int32_t next_token_ = 1;
};

}  // namespace qelvo
