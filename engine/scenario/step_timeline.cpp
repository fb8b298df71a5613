#include "engine/scenario/step_timeline.h"

#include <algorithm>
#include <cmath>

namespace qelvo::scenario {
namespace {

// Steps whose moment (k + 1/4) / hz lies in [0, local]: floor(local · hz − 1/4) + 1, at most
// `cap` (the steps of the whole segment). A step counts from its own moment on.
uint64_t steps_within(double local, double hz, uint64_t cap, bool open) {
    const double n = std::floor(local * hz - 0.25 + 1e-9) + 1.0;  // a step counts at its own moment
    if (!(n > 0.0)) return 0;
    if (open) return n >= 0x1p63 ? UINT64_MAX : static_cast<uint64_t>(n);
    return n >= static_cast<double>(cap) ? cap : static_cast<uint64_t>(n);
}

}  // namespace

StepTimeline::StepTimeline(const Scenario& scenario) {
    const auto& timeline = scenario.timeline;
    uint64_t before = 0;
    double begin = 0.0;
    for (size_t i = 0; i < timeline.size(); begin += timeline[i].duration_s, ++i) {
        const Segment& seg = timeline[i];
        if (seg.kind != SegmentKind::walk || !(seg.step_hz > 0.0)) continue;
        Walk w;
        w.begin_s = begin;
        w.step_hz = seg.step_hz;
        w.open = !std::isfinite(seg.duration_s);
        // Moments strictly inside the segment: (k + 1/4) / hz < duration.
        if (!w.open) w.steps = static_cast<uint64_t>(std::max(0.0, std::ceil(seg.duration_s * seg.step_hz - 0.25)));
        w.steps_before = before;
        before += w.steps;
        const double k = std::ceil(kSignificantWalkS * seg.step_hz - 0.25);
        w.first_significant = static_cast<uint64_t>(k);
        w.significant = w.open || (k + 0.25) / seg.step_hz < seg.duration_s;
        walks_.push_back(w);
    }
    steps_per_pass_ = before;
    if (scenario.loop && std::isfinite(begin) && begin > 0.0) pass_s_ = begin;
}

uint64_t StepTimeline::steps_in_pass(double local) const {
    uint64_t n = 0;
    for (const Walk& w : walks_) {
        if (local < w.begin_s) break;
        n = w.steps_before + steps_within(local - w.begin_s, w.step_hz, w.steps, w.open);
    }
    return n;
}

uint64_t StepTimeline::steps_by(double t) const {
    if (walks_.empty() || !(t >= 0.0)) return 0;
    if (pass_s_ > 0.0) {
        const double passes = std::floor(t / pass_s_);
        return static_cast<uint64_t>(passes) * steps_per_pass_ + steps_in_pass(t - passes * pass_s_);
    }
    return steps_in_pass(t);
}

std::optional<double> StepTimeline::step_time(uint64_t n) const {
    if (n == 0) return std::nullopt;
    double pass_begin = 0.0;
    uint64_t k = n - 1;  // steps before it
    if (pass_s_ > 0.0 && steps_per_pass_ > 0) {
        pass_begin = static_cast<double>(k / steps_per_pass_) * pass_s_;
        k %= steps_per_pass_;
    }
    for (const Walk& w : walks_) {
        if (!w.open && k >= w.steps_before + w.steps) continue;
        return pass_begin + w.begin_s + (static_cast<double>(k - w.steps_before) + 0.25) / w.step_hz;
    }
    return std::nullopt;
}

std::optional<double> StepTimeline::significant_motion_after(double t) const {
    const double t0 = t > 0.0 ? t : 0.0;  // NaN too
    double pass_begin = 0.0;
    if (pass_s_ > 0.0) pass_begin = std::floor(t0 / pass_s_) * pass_s_;
    // Within the pass holding t0, else the next (twice: rounding may put t0 at a pass's end).
    for (int pass = 0; pass < 3; ++pass, pass_begin += pass_s_) {
        for (const Walk& w : walks_) {
            if (!w.significant) continue;
            const double begin = pass_begin + w.begin_s;
            // The first step whose moment is at or after t0, moved by one if rounding misplaced it.
            double k = std::max(0.0, std::ceil((t0 - begin) * w.step_hz - 0.25));
            k = std::max(k, static_cast<double>(w.first_significant));
            if (!std::isfinite(k)) continue;
            if (k > 0.0 && k - 1.0 >= static_cast<double>(w.first_significant) &&
                begin + (k - 1.0 + 0.25) / w.step_hz >= t0)
                k -= 1.0;
            if (begin + (k + 0.25) / w.step_hz < t0) k += 1.0;
            if (!w.open && k >= static_cast<double>(w.steps)) continue;
            return begin + (k + 0.25) / w.step_hz;
        }
        if (!(pass_s_ > 0.0)) break;
    }
    return std::nullopt;
}

}  // namespace qelvo::scenario
