// MotionSlot: the motion the pump plays, and the hand-over of a new one to the pump.
//
// Threads: the pump thread alone calls adopt(), sample() and timing(). Any other thread may
// install a source and read what is described. A new source waits in a slot that the pump only
// try_locks at the start of a cycle (adopt), and the source it replaces waits there until the
// installing thread frees it, so the pump never blocks, allocates or frees for a switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/scenario/scenario.h"
#include "qelvo/mutex.h"
#include "qelvo/thread_annotations.h"

namespace qelvo {

// How a default-mode cycle takes its t; a property of the source installed.
enum class SourceTiming {
    // Its own clock reading, before the events are stamped: the device's hand-held model.
    kOwnReading,
    // The reading the cycle's first event carries, so a recording gives every cycle's t
    // exactly: t = cycle_time(first event timestamp, the pump's start). Every other source.
    kFirstEvent,
};

// What the pump plays, as described to a controller.
struct SourceInfo {
    std::string name;   // "handheld", "scenario:<name>", "pose" or "gesture:<kind>"
    uint32_t seed = 0;  // the seed its values come from
    // Null for the hand-held model; its document is empty for a pose built in code.
    std::shared_ptr<const scenario::Scenario> scenario;
    // Where its t = 0 falls, in nanoseconds since the pump began (its t at an instant is
    // source_time(instant, pump start, offset)): a scenario's t when it begins to play is its
    // `start_s` (0 by default), at the pump's start for the source played from the start, at the
    // moment the pump took it for a source installed later (nullopt until it has). The hand-held
    // model is timed from the pump's start always: 0.
    std::optional<int64_t> offset_ns = 0;
    // For a source built in code (a pose, a gesture): its recipe (engine/scenario/recipe.h),
    // compact JSON that rebuilds it exactly with `seed`. Empty for any other source.
    std::string recipe{};
};

// The one description of a parsed scenario: named "scenario:" and its name, or `unnamed` when
// it has none; seeded by its own seed, else by `device_seed`.
SourceInfo scenario_info(std::shared_ptr<const scenario::Scenario> scenario, uint32_t device_seed,
                         std::string_view unnamed);

class MotionSlot {
  public:
    // Plays `first` (timed by its first event) from the start, or the device's hand-held model
    // (`device_seed`, `params`) when `first` is null.
    MotionSlot(uint32_t device_seed, const DeviceParams& params,
               std::unique_ptr<MotionSource> first = nullptr, SourceInfo first_info = {});
    MotionSlot(const MotionSlot&) = delete;
    MotionSlot& operator=(const MotionSlot&) = delete;

    uint32_t device_seed() const { return device_seed_; }
    const DeviceParams& device_params() const { return params_; }

    // Hands `source` to the pump, which plays it from its own t = its scenario's start_s (0
    // without one) at its next cycle (or from the pump's start, when the pump has not started:
    // without `pump_cycles`), timed by its first event. Not the pump thread; never blocks the pump. With `pump_cycles` (the pump calls
    // adopt() every cycle), waits for the pump to take it and frees the source it replaces
    // before returning; when the pump does not take it within 100 ms of its last adopt() (or
    // without `pump_cycles`), the replaced source is freed by the next install.
    void install(std::unique_ptr<MotionSource> source, SourceInfo info, bool pump_cycles = false)
        EXCLUDES(slot_mutex_);
    // The device's hand-held model, timed by its own reading as it always was.
    void install_handheld(bool pump_cycles = false) EXCLUDES(slot_mutex_);
    SourceInfo info() const EXCLUDES(slot_mutex_);

    // Pump thread: takes a source waiting in the slot, if the slot is free now. True when it
    // took one: the source played from now on is another. `now_ns`: the pump's time since it
    // began; an installed source's t = 0 falls there (offset_ns()).
    bool adopt(int64_t now_ns) EXCLUDES(slot_mutex_);
    // Pump thread: the motion at the source's own `t` (source_time()), and how t is taken.
    MotionSample sample(double t) { return current_.source->sample(t); }
    SourceTiming timing() const { return current_.timing; }
    // Where the source played now has its t = 0, in nanoseconds since the pump began. Asked as
    // the queries below.
    int64_t offset_ns() const { return current_.offset_ns; }

    // The source played now, asked as MotionSource asks it. The pump thread, or a thread that
    // excludes it: the profile mode's pump adopts and samples only under the outlet's
    // control_mutex, so its operations ask these under that lock.
    uint32_t source_seed() const { return current_.source->seed(); }
    Surroundings surroundings(double t) const { return current_.source->surroundings(t); }
    uint64_t steps_by(double t) const { return current_.source->steps_by(t); }
    std::optional<double> step_time(uint64_t n) const { return current_.source->step_time(n); }
    std::optional<double> significant_motion_after(double t) const {
        return current_.source->significant_motion_after(t);
    }
    // The fault schedule of the scenario played now (empty for none), asked as above. It lives
    // as long as the source it came with: until an install after the pump replaced it.
    std::span<const scenario::Fault> faults() const {
        return current_.scenario != nullptr
                   ? std::span<const scenario::Fault>(current_.scenario->faults)
                   : std::span<const scenario::Fault>();
    }

  private:
    struct Installed {
        std::unique_ptr<MotionSource> source;
        SourceTiming timing = SourceTiming::kOwnReading;
        // The document the source was described with (its faults); null for none.
        std::shared_ptr<const scenario::Scenario> scenario;
        // Begins at its own t = start_ns when the pump takes it; else (the first source, one
        // installed before the pump started) at the pump's start.
        bool restarts = false;
        int64_t start_ns = 0;
        int64_t offset_ns = 0;
    };
    // Puts `next` in the slot, freeing (on this thread) what the pump left there.
    void put(Installed next, SourceInfo described) EXCLUDES(slot_mutex_);
    // Waits for the pump to take what put() left, then frees what that replaced.
    void reclaim() EXCLUDES(slot_mutex_);

    const uint32_t device_seed_;
    const DeviceParams params_;
    Installed current_;  // the pump thread's only
    mutable Mutex slot_mutex_;
    Installed incoming_ GUARDED_BY(slot_mutex_);
    Installed outgoing_ GUARDED_BY(slot_mutex_);  // freed off the pump, by the next install
    SourceInfo info_ GUARDED_BY(slot_mutex_);
    // adopt() calls so far: only a sign that the pump is alive, read by reclaim() to stop
    // waiting for a pump that no longer cycles. What is handed over is read under slot_mutex_,
    // so relaxed order suffices.
    std::atomic<uint64_t> adoptions_{0};
};

}  // namespace qelvo
