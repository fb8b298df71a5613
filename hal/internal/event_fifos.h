// EventFifos: one hardware-style FIFO per sensor, the events a batching sensor holds until they
// are due for delivery.
//
// Each FIFO is a ring of its sensor's declared fifoMaxEventCount, all rings carved out of one
// buffer made at construction; nothing allocates after. A FIFO of capacity 0 never holds: its
// sensor streams whatever its latency.
//
// Delivery: a FIFO is due at its oldest held event's timestamp + its latency, at once when it is
// nearly full (kHeadroom(capacity) slots or fewer left), when a flush marker waits behind it, or
// when its latency is 0 (what is left from a batching spell goes out first). Overflow: a full
// non-wake-up FIFO drops its oldest event and counts it; a full wake-up FIFO refuses the new
// event (hold() returns false) and the caller keeps it waiting.
//
// Pure state: no clock, no lock, no queue. The owner guards it (ProfileMode: control_mutex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "android/hardware/sensors/Event.h"

namespace qelvo {

class EventFifos {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;

    struct Spec {
        size_t capacity = 0;  // fifoMaxEventCount
        bool wake_up = false;
        int32_t handle = 0;  // named in describe()
    };

    // Slots left free before a FIFO counts as nearly full: an eighth of it, at least one.
    static constexpr size_t headroom(size_t capacity) { return capacity / 8 > 0 ? capacity / 8 : 1; }

    explicit EventFifos(std::span<const Spec> specs);

    size_t size() const { return fifos_.size(); }
    size_t capacity(size_t i) const { return fifos_[i].capacity; }
    bool wake_up(size_t i) const { return fifos_[i].wake_up; }
    int64_t latency(size_t i) const { return fifos_[i].latency_ns; }
    size_t held(size_t i) const { return fifos_[i].count; }
    uint64_t dropped(size_t i) const { return fifos_[i].dropped; }
    // Flush markers waiting behind sensor `i`'s held events.
    uint32_t markers(size_t i) const { return fifos_[i].markers; }
    bool full(size_t i) const { return fifos_[i].count == fifos_[i].capacity; }

    // Sets sensor `i`'s latency (not negative). Held events stay held; a FIFO of capacity 0
    // keeps latency 0.
    void set_latency(size_t i, int64_t latency_ns);
    // Sensor `i`'s events go through its FIFO: it batches, a wake-up sensor's events are kept
    // from loss, or something is still held or waits behind it.
    bool holding(size_t i) const {
        const Fifo& f = fifos_[i];
        return f.capacity != 0 && (f.latency_ns > 0 || f.wake_up || f.count != 0 || f.markers != 0);
    }

    // Some sensor's events go through its FIFO (holding() of any).
    bool any_holding() const {
        for (size_t i = 0; i < fifos_.size(); ++i) {
            if (holding(i)) return true;
        }
        return false;
    }

    // Appends `event` to sensor `i`'s FIFO. Full: a non-wake-up FIFO drops its oldest (counted)
    // and takes it; a wake-up FIFO takes nothing and returns false.
    bool hold(size_t i, const Event& event);

    // When sensor `i`'s FIFO is due for delivery (see above), or nullopt when it holds nothing
    // and no marker waits.
    std::optional<int64_t> due_at(size_t i) const;
    // The earliest due_at over every FIFO.
    std::optional<int64_t> next_due() const;
    // When the pump should wake for the FIFOs after a pass at `now_ns`: next_due(), or, when that
    // has passed (the queue had no room for a due FIFO), kRetryNs from now, so a reader that
    // frees no room is not polled in a busy loop.
    std::optional<int64_t> next_wake(int64_t now_ns) const {
        const auto due = next_due();
        if (due && *due <= now_ns) return now_ns + kRetryNs;
        return due;
    }
    static constexpr int64_t kRetryNs = 5'000'000;

    // Sensor `i`'s held events oldest first, in at most two runs (the ring's wrap). Valid until
    // the next change of that FIFO.
    std::array<std::span<const Event>, 2> peek(size_t i) const;
    // Removes sensor `i`'s `n` oldest held events (n <= held(i)): they were delivered.
    void release(size_t i, size_t n);
    // Removes every held event of sensor `i`, counting them as dropped, and any waiting marker.
    void discard(size_t i);

    // One more flush marker waits behind sensor `i`'s held events until they are delivered;
    // take_marker() when one was written.
    void add_marker(size_t i) { ++fifos_[i].markers; }
    void take_marker(size_t i) {
        if (fifos_[i].markers != 0) --fifos_[i].markers;
    }

    // Sets out["fifos"]: [{"handle", "latency_ns", "held", "dropped"}, ...], one per FIFO of
    // capacity above 0, in spec order. Allocates (throws std::bad_alloc).
    void describe(nlohmann::json& out) const;

    // A new framework: every FIFO empty, no latency, no marker, no drop counted.
    void reset();

  private:
    struct Fifo {
        size_t offset = 0;  // into storage_
        size_t capacity = 0;
        bool wake_up = false;
        int32_t handle = 0;
        size_t head = 0;  // the oldest held event's index in the ring
        size_t count = 0;
        int64_t latency_ns = 0;
        uint64_t dropped = 0;
        uint32_t markers = 0;
    };

    const Event& at(const Fifo& f, size_t k) const {
        return storage_[f.offset + (f.head + k) % f.capacity];
    }

    std::vector<Fifo> fifos_;
    std::vector<Event> storage_;
};

}  // namespace qelvo
