/*
 * Implements the per-sensor ring FIFOs over one shared storage vector. Each Fifo is an offset,
 * capacity, head and count into storage_, and its indexes wrap modulo its capacity. hold()
 * appends, while peek() and release() let the owner deliver oldest first. due_at() and next_due()
 * say when to deliver, and discard() and reset() empty rings without changing their layout.
 */
#include "hal/internal/event_fifos.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qelvo {

EventFifos::EventFifos(std::span<const Spec> specs) : fifos_(specs.size()) {
    size_t total = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        // Rings are laid end to end: capacities 4, 0 and 8 give offsets 0, 4 and 4 and a storage
        // of 12 events.
        fifos_[i].offset = total;
        fifos_[i].capacity = specs[i].capacity;
        fifos_[i].wake_up = specs[i].wake_up;
        fifos_[i].handle = specs[i].handle;
        total += specs[i].capacity;
    }
    storage_.resize(total);
}

void EventFifos::set_latency(size_t i, int64_t latency_ns) {
    Fifo& f = fifos_[i];
    f.latency_ns = f.capacity == 0 ? 0 : std::max<int64_t>(latency_ns, 0);
}

bool EventFifos::hold(size_t i, const Event& event) {
    Fifo& f = fifos_[i];
    if (f.capacity == 0) return false;
    if (f.count == f.capacity) {
        if (f.wake_up) return false;
        // The oldest goes: the newest data is what a reader wants when it comes back.
        f.head = (f.head + 1) % f.capacity;
        --f.count;
        ++f.dropped;
    }
    storage_[f.offset + (f.head + f.count) % f.capacity] = event;
    ++f.count;
    return true;
}

std::optional<int64_t> EventFifos::due_at(size_t i) const {
    const Fifo& f = fifos_[i];
    if (f.count == 0) return f.markers != 0 ? std::optional<int64_t>(INT64_MIN) : std::nullopt;
    // For headroom, capacity 16 leaves 2 free slots, so holding 14 events makes the FIFO due at
    // once. INT64_MIN sorts before any time in next_due().
    if (f.markers != 0 || f.latency_ns == 0 || f.capacity - f.count <= headroom(f.capacity)) {
        return INT64_MIN;
    }
    const int64_t oldest = at(f, 0).timestamp;
    // Saturating: a huge latency is "never by time", not an overflow.
    return oldest > INT64_MAX - f.latency_ns ? INT64_MAX : oldest + f.latency_ns;
}

std::optional<int64_t> EventFifos::next_due() const {
    std::optional<int64_t> next;
    for (size_t i = 0; i < fifos_.size(); ++i) {
        if (fifos_[i].count == 0 && fifos_[i].markers == 0) continue;
        const auto d = due_at(i);
        if (d && (!next || *d < *next)) next = d;
    }
    return next;
}

std::array<std::span<const EventFifos::Event>, 2> EventFifos::peek(size_t i) const {
    const Fifo& f = fifos_[i];
    if (f.count == 0) return {};
    const Event* base = storage_.data() + f.offset;
    // For example, with capacity 8, head 6 and count 5, the first run is slots 6 and 7 and the
    // second is slots 0 to 2.
    const size_t first = std::min(f.count, f.capacity - f.head);
    return {std::span<const Event>(base + f.head, first),
            std::span<const Event>(base, f.count - first)};
}

void EventFifos::release(size_t i, size_t n) {
    Fifo& f = fifos_[i];
    n = std::min(n, f.count);
    // Guarded because a capacity-0 FIFO has no ring to wrap in, and its count is already 0.
    if (f.capacity != 0) f.head = (f.head + n) % f.capacity;
    f.count -= n;
}

void EventFifos::discard(size_t i) {
    Fifo& f = fifos_[i];
    f.dropped += f.count;
    f.head = 0;
    f.count = 0;
    f.markers = 0;
}

void EventFifos::describe(nlohmann::json& out) const {
    nlohmann::json list = nlohmann::json::array();
    for (const Fifo& f : fifos_) {
        if (f.capacity == 0) continue;
        list.push_back({{"handle", f.handle},
                        {"latency_ns", f.latency_ns},
                        {"held", f.count},
                        {"dropped", f.dropped}});
    }
    out["fifos"] = std::move(list);
}

void EventFifos::reset() {
    for (Fifo& f : fifos_) {
        f.head = 0;
        f.count = 0;
        f.latency_ns = 0;
        f.dropped = 0;
        f.markers = 0;
    }
}

}  // namespace qelvo
