#include "hal/motion_slot.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace qelvo {

SourceInfo scenario_info(std::shared_ptr<const scenario::Scenario> scenario, uint32_t device_seed,
                         std::string_view unnamed) {
    SourceInfo info;
    info.name = "scenario:" + (scenario->name.empty() ? std::string(unnamed) : scenario->name);
    info.seed = scenario->seed.value_or(device_seed);
    info.scenario = std::move(scenario);
    return info;
}

namespace {

// Where a scenario begins on its own timeline, in whole nanoseconds.
int64_t start_ns_of(const std::shared_ptr<const scenario::Scenario>& scenario) {
    return scenario != nullptr ? std::llround(scenario->start_s * 1e9) : 0;
}

}  // namespace

MotionSlot::MotionSlot(uint32_t device_seed, const DeviceParams& params,
                       std::unique_ptr<MotionSource> first, SourceInfo first_info)
    : device_seed_(device_seed), params_(params) {
    if (first != nullptr) {
        const int64_t start = start_ns_of(first_info.scenario);
        current_ = {std::move(first), SourceTiming::kFirstEvent, first_info.scenario,
                    /*restarts=*/false, start, -start};
        first_info.offset_ns = -start;
        info_ = std::move(first_info);
    } else {
        current_ = {std::make_unique<HandheldSource>(device_seed, params),
                    SourceTiming::kOwnReading, nullptr};
        info_.name = "handheld";
        info_.seed = device_seed;
    }
}

void MotionSlot::install(std::unique_ptr<MotionSource> source, SourceInfo described,
                         bool pump_cycles) {
    // Before the pump has started, it plays from the pump's start as the first source does.
    const int64_t start = start_ns_of(described.scenario);
    Installed next{std::move(source), SourceTiming::kFirstEvent, described.scenario,
                   /*restarts=*/pump_cycles, start, -start};
    if (pump_cycles) {
        described.offset_ns.reset();  // known once the pump takes it
    } else {
        described.offset_ns = -start;
    }
    put(std::move(next), std::move(described));
    if (pump_cycles) reclaim();
}

void MotionSlot::install_handheld(bool pump_cycles) {
    SourceInfo described;
    described.name = "handheld";
    described.seed = device_seed_;
    described.offset_ns = 0;
    put({std::make_unique<HandheldSource>(device_seed_, params_), SourceTiming::kOwnReading,
         nullptr},
        std::move(described));
    if (pump_cycles) reclaim();
}

void MotionSlot::reclaim() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPumpSilence = std::chrono::milliseconds(100);
    uint64_t seen = adoptions_.load(std::memory_order_relaxed);
    Clock::time_point heard = Clock::now();
    while (Clock::now() - heard < kPumpSilence) {
        Installed replaced;
        {
            MutexLock lock(slot_mutex_);
            if (incoming_.source == nullptr) {
                replaced = std::move(outgoing_);
                return;  // freed here, after the lock
            }
        }
        // A polled wait: the pump takes no lock it could be woken by, and must not notify.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t now = adoptions_.load(std::memory_order_relaxed);
        if (now != seen) {
            seen = now;
            heard = Clock::now();
        }
    }
}

void MotionSlot::put(Installed next, SourceInfo described) {
    // Freed after the lock is released, on this thread: a source the pump replaced, and one it
    // never took.
    Installed replaced;
    Installed untaken;
    SourceInfo old_info;
    {
        MutexLock lock(slot_mutex_);
        replaced = std::move(outgoing_);
        untaken = std::move(incoming_);
        incoming_ = std::move(next);
        old_info = std::exchange(info_, std::move(described));
    }
}

SourceInfo MotionSlot::info() const {
    MutexLock lock(slot_mutex_);
    return info_;
}

bool MotionSlot::adopt(int64_t now_ns) {
    adoptions_.fetch_add(1, std::memory_order_relaxed);
    if (!slot_mutex_.try_lock()) return false;
    MutexLock lock(slot_mutex_, std::adopt_lock);
    if (incoming_.source == nullptr || outgoing_.source != nullptr) return false;
    // Moves only: the replaced source is freed by the next install, not here.
    outgoing_ = std::move(current_);
    current_ = std::move(incoming_);
    if (current_.restarts) current_.offset_ns = now_ns - current_.start_ns;
    // info_ describes the latest put, which is what was just taken.
    info_.offset_ns = current_.offset_ns;
    return true;
}

}  // namespace qelvo
