#include "tools/sensorctl/direct_ring_reader.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace qelvo::sensorctl {

DirectRingReader::DirectRingReader(const void* base, size_t bytes, int64_t period_ns)
    : base_(static_cast<const char*>(base)),
      capacity_(bytes / kDirectRecordSize),
      period_ns_(period_ns) {}

void DirectRingReader::follow(int32_t token, int32_t handle) {
    by_token_[token].handle = handle;
    order_.push_back(token);
}

void DirectRingReader::poll(int64_t now_ns) {
    if (capacity_ == 0) return;
    for (;;) {
        const char* slot = base_ + (static_cast<size_t>(expected_ - 1) % capacity_) * kDirectRecordSize;
        // SYNC POINT: acquire pairs with the writer's release store of the counter: a counter
        // equal to `expected_` means the body before it is written.
        const uint32_t before = direct_counter(slot)->load(std::memory_order_acquire);
        if (before == expected_) {
            DirectRecord copy;
            std::memcpy(&copy, slot, sizeof copy);
            // The copy's loads may not move after the second counter load.
            std::atomic_thread_fence(std::memory_order_acquire);
            const uint32_t after = direct_counter(slot)->load(std::memory_order_relaxed);
            if (after != before) {
                const auto it = by_token_.find(copy.report_token);
                if (it != by_token_.end()) {
                    ++it->second.torn;
                } else {
                    ++torn_unowned_;
                }
            } else {
                take(copy, now_ns);
            }
            ++expected_;
            continue;
        }
        // Ahead by a whole number of laps: the writer overwrote records not yet read.
        if (before > expected_ && (before - expected_) % capacity_ == 0) {
            // Each sensor's timestamps show the gap: its missed records count there.
            expected_ = before;
            continue;
        }
        return;  // not written yet (or being written)
    }
}

void DirectRingReader::take(const DirectRecord& r, int64_t now_ns) {
    const auto it = by_token_.find(r.report_token);
    if (it == by_token_.end()) return;
    PerSensor& s = it->second;
    if (s.records == 0) {
        s.first_arrival = now_ns;
    } else {
        const double delta = static_cast<double>(r.timestamp - s.last_stamp);
        ++s.deltas;
        const double d = delta - s.mean;
        s.mean += d / static_cast<double>(s.deltas);
        s.m2 += d * (delta - s.mean);
        const double steps = std::round(delta / static_cast<double>(period_ns_));
        if (steps > 1.0) s.missed += static_cast<uint64_t>(steps) - 1;
    }
    s.last_arrival = now_ns;
    s.last_stamp = r.timestamp;
    ++s.records;
}

std::vector<DirectFigures> DirectRingReader::figures() const {
    std::vector<DirectFigures> out;
    for (const int32_t token : order_) {
        const PerSensor& s = by_token_.at(token);
        DirectFigures f;
        f.handle = s.handle;
        f.records = s.records;
        const int64_t span = s.last_arrival - s.first_arrival;
        if (s.records > 1 && span > 0) {
            f.rate_hz = static_cast<double>(s.records - 1) * 1e9 / static_cast<double>(span);
        }
        if (s.deltas > 1) {
            f.jitter_pct = std::sqrt(s.m2 / static_cast<double>(s.deltas)) /
                           static_cast<double>(period_ns_) * 100.0;
        }
        f.torn = s.torn + torn_unowned_;
        f.missed = s.missed;
        out.push_back(f);
    }
    return out;
}

}  // namespace qelvo::sensorctl
