// One pump cycle's batch of sensor events, built from a motion sample and the enabled set.
//
// The batch order is fixed by the sensors, not by the enabled set: handles 1, 4, 5, 2, 3, 6,
// 7, 8 (accelerometer, gravity, linear acceleration, gyroscope, magnetometer, rotation vector,
// game rotation vector, light). Enabled handles outside that list yield nothing. Each event
// gets its own timestamp, read from the caller's clock just before the event is built, so the
// timestamps of one batch never decrease.
//
// Pure code: no threads, no locks, no allocation. Safe from any thread on separate batches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>

#include "android/hardware/sensors/Event.h"
#include "engine/motion_model.h"
#include "engine/sensor_table.h"

namespace qelvo {

using SensorEvent = ::aidl::android::hardware::sensors::Event;

// The handles the pump knows, in batch order.
inline constexpr std::array<int32_t, kSensors.size()> kPumpOrder = pump_order();

// At most one event per known sensor; storage is reused from cycle to cycle.
class EventBatch {
  public:
    static constexpr size_t kCapacity = kPumpOrder.size();

    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    const SensorEvent* data() const { return events_.data(); }
    std::span<const SensorEvent> events() const { return {events_.data(), size_}; }

    // The next free record; the caller fills it completely. Appending to a full batch is a
    // programming error: aborts.
    SensorEvent& append() {
        if (size_ >= kCapacity) std::abort();
        return events_[size_++];
    }

  private:
    std::array<SensorEvent, kCapacity> events_{};
    size_t size_ = 0;
};

// What one cycle needs of the enabled set: whether it is empty, and which known sensors it
// holds. Taking it copies no nodes and cannot fail, so the pump can take it under its lock on
// every cycle without allocating.
class EnabledSnapshot {
  public:
    EnabledSnapshot() = default;
    explicit EnabledSnapshot(const std::set<int32_t>& enabled) noexcept { assign(enabled); }

    void assign(const std::set<int32_t>& enabled) noexcept {
        bits_ = 0;
        any_ = !enabled.empty();
        for (const int32_t handle : kPumpOrder) {
            if (enabled.contains(handle)) bits_ |= 1u << handle;
        }
    }
    // True when the set held no handle at all, known or not.
    bool empty() const { return !any_; }
    bool contains(int32_t handle) const {
        return handle > 0 && handle < 32 && (bits_ & (1u << handle)) != 0;
    }

  private:
    uint32_t bits_ = 0;
    bool any_ = false;
};

// Fills `out` with the event of sensor `handle` (one of kPumpOrder) for `sample`, stamped
// `timestamp_ns`: handle, type, payload tag and values, vec3 status high accuracy. Values
// saturate at the sensor's maxRange (light also at 0), as a real sensor's do. Returns
// false, leaving `out` untouched, for a handle the pump does not know.
bool fill_sensor_event(int32_t handle, const MotionSample& sample, int64_t timestamp_ns,
                       SensorEvent& out);

// Replaces the content of `batch` with one event per enabled known sensor, in kPumpOrder;
// `clock_ns()` is called once per event, just before that event is built. `enabled` is an
// EnabledSnapshot or a std::set<int32_t>.
template <typename Enabled, typename Clock>
void build_event_batch(const MotionSample& sample, const Enabled& enabled, Clock&& clock_ns,
                       EventBatch& batch) {
    batch.clear();
    for (const int32_t handle : kPumpOrder) {
        if (!enabled.contains(handle)) continue;
        const int64_t timestamp = clock_ns();
        fill_sensor_event(handle, sample, timestamp, batch.append());
    }
}

}  // namespace qelvo
