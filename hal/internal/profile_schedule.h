// The profile mode's schedule: one slot per sensor of a device profile, indexed in profile
// order, each with its requested period, the period the pump serves it at, its next deadline
// on one clock, and what its reporting mode carries from one deadline to the next.
//
// Deadlines lie on a grid of the serving period counted from 0 of the clock, as
// PlatformSchedule's do: a late wake-up never pushes a deadline (no drift), and sensors at
// related rates share wake-ups. The serving period is the requested one for a continuous or
// on-change sensor (on-change polled no faster than kOnChangeMinPeriodNs), the shorter of
// kEventPollNs and the requested one for a special sensor, and kEventPollNs for a one-shot one.
//
// Pure state: no clock, no lock, no motion. Made (and sized) once; nothing allocates after. The
// owner guards it (ProfileMode: under control_mutex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/profile/device_profile.h"
#include "engine/profile/profile_sampler.h"

namespace qelvo {

class ProfileSchedule {
  public:
    // The period of a sensor that was never batched (clamped into its limits): its slowest.
    static constexpr int64_t kDefaultPeriodNs = 200'000'000;
    // The fastest an on-change or special sensor is polled: a period of 0 is no busy loop.
    static constexpr int64_t kOnChangeMinPeriodNs = 10'000'000;
    // The slowest a sensor without a maximum delay is polled.
    static constexpr int64_t kMaxPollPeriodNs = 1'000'000'000;
    // How often events the motion marks (a step, significant motion) are looked for at most.
    static constexpr int64_t kEventPollNs = 20'000'000;
    // A deadline further behind than this is not caught up: the sensor resumes on the grid.
    static constexpr int64_t kMaxCatchUpNs = 1'000'000'000;

    struct Slot {
        int64_t period_ns = 0;  // requested, clamped
        int64_t serve_ns = 0;   // the grid the pump serves it on
        int64_t next_ns = 0;    // the next deadline, while enabled
        int64_t last_ns = 0;    // the last deadline served, or the enable time before the first
        bool enabled = false;
        // On-change: a first value has gone out since enabling, and the last one.
        bool reported = false;
        std::array<float, profile::kMaxSensorValues> last_value = {};
        // Step counter: steps counted in spells that ended (kept by reset()), the source's
        // steps when this spell began, and the last count reported.
        uint64_t counted = 0;
        uint64_t spell_base = 0;
        uint64_t last_count = 0;
        // Step detector: the next step to report (1 for the first).
        uint64_t next_step = 1;
        // One-shot: the motion time it was armed at, in seconds.
        double armed_t = 0.0;
        // The last timestamp written for it: a sensor's stamps never go back.
        int64_t last_stamp = 0;
        // A wake-up sensor whose FIFO is full while the queue has no room: its deadline waits
        // (not due, not skipped) until its owner clears this.
        bool stalled = false;
    };

    explicit ProfileSchedule(const profile::DeviceProfile& profile);

    size_t size() const { return slots_.size(); }
    // The slot of `handle`, or nullopt for a handle the profile does not declare.
    std::optional<size_t> index_of(int32_t handle) const;
    const profile::ProfileSensor& sensor(size_t i) const { return profile_->sensors[i]; }
    Slot& slot(size_t i) { return slots_[i]; }
    const Slot& slot(size_t i) const { return slots_[i]; }

    // `period_ns` (not negative) clamped into sensor `i`'s limits: [min delay, max delay] for a
    // continuous sensor (max delay 0: no upper limit), at least kOnChangeMinPeriodNs and at most
    // the max delay (else kMaxPollPeriodNs) for another; a one-shot sensor's is kEventPollNs.
    int64_t clamp_period(size_t i, int64_t period_ns) const;
    // The rate sensor `i` is asked for, Hz: 1e9 / its period.
    double rate_hz(size_t i) const { return 1e9 / static_cast<double>(slots_[i].period_ns); }

    // Every sensor off, every period back to its default; what the step counters counted stays.
    void reset();
    // Sets the (clamped) period. An active sensor's next deadline becomes the earlier of the one
    // already due and the new grid's first point after both its last deadline and `now_ns`.
    void set_period(size_t i, int64_t period_ns, int64_t now_ns);
    // Starts a sensor on its first grid point at or after `now_ns`, with its reporting state
    // fresh (the caller sets the step and one-shot fields). No change when it is on already.
    void enable(size_t i, int64_t now_ns);
    void disable(size_t i) {
        slots_[i].enabled = false;
        slots_[i].stalled = false;
    }
    // Every active sensor restarts at its first grid point at or after `now_ns`; on-change
    // sensors report again.
    void restart(int64_t now_ns);

    // The earliest deadline of an active sensor not stalled, or nullopt when there is none.
    std::optional<int64_t> next_deadline() const;
    // The earliest deadline due at `now_ns`, after skipping those too far behind it.
    std::optional<int64_t> earliest_due(int64_t now_ns);
    bool due(size_t i, int64_t deadline_ns) const {
        return slots_[i].enabled && !slots_[i].stalled && slots_[i].next_ns == deadline_ns;
    }
    // Marks sensor `i` served at `deadline_ns`: its next deadline is the next grid point.
    void advance(size_t i, int64_t deadline_ns);

  private:
    const profile::DeviceProfile* profile_;
    std::vector<Slot> slots_;
};

}  // namespace qelvo
