/*
 * Answers questions about a scenario's faults for one sensor handle at one sample time t, and is
 * pure over the span it is given. The mask queries report which faults are in their window, and
 * dropped, disconnected and scenario_connection decide whether a sample exists or a sensor is
 * connected. hold_instant and timestamp_offset_ns give the instant a stuck sample repeats and how
 * far timestamps are shifted. apply_faults changes values in place for the value-changing kinds.
 * Whether a spike fires is keyed only on the seed, handle, fault index and the bits of t, with no
 * stored state.
 */
#include "engine/scenario/faults.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/scenario/noise.h"

namespace qelvo::scenario {
namespace {

constexpr uint64_t kSpikeTag = 0x5350494b45000000ull;  // "SPIKE" in the top bytes

bool active(const Fault& f, int32_t handle, FaultKind kind, double t) {
    return f.sensor == handle && f.kind == kind && f.active_at(t);
}

bool any_active(std::span<const Fault> faults, int32_t handle, FaultKind kind, double t) {
    return std::any_of(faults.begin(), faults.end(),
                       [&](const Fault& f) { return active(f, handle, kind, t); });
}

uint64_t spike_stream(uint32_t seed, int32_t handle, size_t index) {
    // The seed goes in the high 32 bits and the handle's bits in the low 32. The fault index is
    // XORed in so two spike faults on one sensor draw differently.
    const uint64_t base = uint64_t{seed} << 32 | static_cast<uint32_t>(handle);
    return mix64(base ^ kSpikeTag ^ index);
}

}  // namespace

// Bit i stands for faults[i]. Faults beyond the 64th are ignored, matching the cap fault_parse
// applies.
uint64_t active_faults(std::span<const Fault> faults, double t) {
    uint64_t mask = 0;
    for (size_t i = 0; i < faults.size() && i < kMaxFaults; ++i)
        if (faults[i].active_at(t)) mask |= uint64_t{1} << i;
    return mask;
}

uint64_t active_faults(std::span<const Fault> faults, int32_t handle, double t) {
    uint64_t mask = 0;
    for (size_t i = 0; i < faults.size() && i < kMaxFaults; ++i)
        if (faults[i].sensor == handle && faults[i].active_at(t)) mask |= uint64_t{1} << i;
    return mask;
}

bool dropped(std::span<const Fault> faults, int32_t handle, double t) {
    return any_active(faults, handle, FaultKind::dropout, t);
}

bool disconnected(std::span<const Fault> faults, int32_t handle, double t) {
    return any_active(faults, handle, FaultKind::disconnect, t);
}

// Disconnect wins when both kinds are active. nullopt means no connect or disconnect fault is
// active, so the scenario leaves the connection alone.
std::optional<bool> scenario_connection(std::span<const Fault> faults, int32_t handle, double t) {
    if (disconnected(faults, handle, t)) return false;
    if (any_active(faults, handle, FaultKind::connect, t)) return true;
    return std::nullopt;
}

// The edges are the starts and ends of this sensor's connect and disconnect windows that lie
// strictly after t. An infinite end is skipped. For example, a window from 2 s lasting 3 s gives 2
// at t = 1 and 5 at t = 2.
std::optional<double> next_connection_edge(std::span<const Fault> faults, int32_t handle,
                                           double t) {
    std::optional<double> next;
    const auto consider = [&](double edge) {
        if (edge > t && std::isfinite(edge) && (!next || edge < *next)) next = edge;
    };
    for (const Fault& f : faults) {
        if (f.sensor != handle) continue;
        if (f.kind != FaultKind::connect && f.kind != FaultKind::disconnect) continue;
        consider(f.from_s);
        consider(f.from_s + f.duration_s);
    }
    return next;
}

// With several active stuck faults the earliest start wins. For example, faults from 4 s and from
// 6 s give 4 at t = 7. With none active, t itself is returned.
double hold_instant(std::span<const Fault> faults, int32_t handle, double t) {
    double held = t;
    for (const Fault& f : faults)
        if (active(f, handle, FaultKind::stuck, t)) held = std::min(held, f.from_s);
    return held;
}

// Uses t >= from_s rather than active_at, so every reached jump keeps counting after its window
// ends. For example, 2.5 ms adds 2500000 ns.
int64_t timestamp_offset_ns(std::span<const Fault> faults, int32_t handle, double t) {
    int64_t offset = 0;
    for (const Fault& f : faults) {
        if (f.sensor == handle && f.kind == FaultKind::timestamp_jump && t >= f.from_s)
            offset += std::llround(f.jump_ms * 1e6);
    }
    return offset;
}

void apply_faults(std::span<const Fault> faults, uint32_t seed, int32_t handle, FaultRange range,
                  double period_s, double t, std::span<float> values) {
    // Only the first three values are changed by the per-axis kinds.
    const size_t axes = std::min<size_t>(values.size(), 3);
    // Faults are applied in list order, so a bias step listed before a saturation is clipped by
    // it.
    for (size_t i = 0; i < faults.size(); ++i) {
        const Fault& f = faults[i];
        if (f.sensor != handle || !f.active_at(t)) continue;
        switch (f.kind) {
            case FaultKind::bias_step:
                for (size_t a = 0; a < axes; ++a)
                    values[a] = static_cast<float>(double{values[a]} + f.bias[a]);
                break;
            case FaultKind::spike: {
                // The period turns the rate into a per-sample chance. For example, 2 Hz at 0.01 s
                // gives p = 1 − e^−0.02 ≈ 0.0198.
                if (!(period_s > 0.0) || !std::isfinite(period_s)) break;
                const uint64_t key =
                    mix64(spike_stream(seed, handle, i) ^ std::bit_cast<uint64_t>(t));
                const double p = 1.0 - std::exp(-f.rate_hz * period_s);
                if (!(uniform_open(key, 0) < p)) break;
                for (size_t a = 0; a < axes; ++a) {
                    // Each axis draws its own sign.
                    const double sign =
                        uniform_open(key, 1 + static_cast<unsigned>(a)) < 0.5 ? -1.0 : 1.0;
                    values[a] = static_cast<float>(double{values[a]} + sign * f.magnitude);
                }
                break;
            }
            case FaultKind::binary_proximity: {
                if (values.empty()) break;
                // phase counts whole flicker periods since the window's start. Even counts read
                // near (0) and odd counts read far. For example, 2 Hz at 0.7 s in gives phase 1,
                // far.
                const double phase = std::floor((t - f.from_s) * f.flicker_hz);
                values[0] = std::fmod(phase, 2.0) == 0.0 ? 0.0f : static_cast<float>(range.hi);
                break;
            }
            case FaultKind::saturate: {
                // Both limits are scaled by level. For example, a range of [-20, 20] at level 0.5
                // clamps to [-10, 10].
                const double hi = range.hi * f.level;
                const double lo = range.lo * f.level;
                for (size_t a = 0; a < axes; ++a) {
                    const double v = values[a];
                    const double out =
                        f.pinned ? (v < 0.0 && lo < 0.0 ? lo : hi) : std::clamp(v, lo, hi);
                    values[a] = static_cast<float>(out);
                }
                break;
            }
            case FaultKind::dropout:
            case FaultKind::stuck:
            case FaultKind::timestamp_jump:
            case FaultKind::disconnect:
            case FaultKind::connect:
                break;  // the caller's: see the header
        }
    }
}

}  // namespace qelvo::scenario
