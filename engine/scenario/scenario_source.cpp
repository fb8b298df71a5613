/*
 * Turns a parsed Scenario into sensor samples at any time t. The constructor lays out the timeline
 * once: each segment's begin time, its starting orientation (the previous segment's end), altitude
 * and hinge at its start and end, and the axes its motion uses. sample(t) locates the segment,
 * builds the clean motion in motion_of and clean_at, then adds seeded per-sensor noise; the noise
 * depends only on the seed and the time t. surroundings(t) gives the world quantities and, when
 * gravity or magnetometer noise is set, the clean field. It reuses the field stored by a sample()
 * call at the same time when there is one, and recomputes it otherwise.
 */
#include "engine/scenario/scenario_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace qelvo::scenario {
namespace {

// Standard gravity in m/s²; gravity and accelerometer values are in these units.
constexpr double kG = 9.80665;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

Vec3 scaled(const Vec3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vec3 added(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// MotionSample keeps the quaternion as x, y, z, w, the same order Quat is built in.
Quat quat_from(const MotionSample& m) {
    return normalised({m.quat[0], m.quat[1], m.quat[2], m.quat[3]});
}

std::array<float, 3> to_float(const Vec3& v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Quintic ease: starts and ends with zero rate and zero angular acceleration.
double ease(double u) { return u * u * u * (10.0 + u * (-15.0 + 6.0 * u)); }
double ease_rate(double u) { return 30.0 * u * u * (1.0 - u) * (1.0 - u); }

// The trace's rotation channel at `t`, renormalised because interpolation between samples does not
// keep unit length.
Quat trace_quat(const Trace& trace, double t, bool linear) {
    float v[4];
    trace_value(trace, TraceChannel::rotation, t, linear, v);
    return normalised({v[0], v[1], v[2], v[3]});
}

}  // namespace

// A seed given in the document overrides the caller's. The device parameters and every noise
// stream derive from the seed actually chosen.
ScenarioSource::ScenarioSource(std::shared_ptr<const Scenario> scenario, uint32_t seed)
    : scenario_(std::move(scenario)),
      seed_(scenario_->seed.value_or(seed)),
      params_(draw_device_params(seed_)),
      steps_(*scenario_) {
    const auto& noise = scenario_->noise;
    // Gravity or magnetometer noise makes surroundings() report the clean field alongside, which
    // sample() stores for it below.
    field_noisy_ = noise[static_cast<size_t>(NoisySensor::gravity)].any() ||
                   noise[static_cast<size_t>(NoisySensor::magnetometer)].any();
    for (size_t p = 0; p < kWhitePairs; ++p) white_streams_[p] = white_stream(seed_, p);
    for (size_t s = 0; s < kNoiseSlots; ++s) walk_streams_[s] = walk_stream(seed_, s);
    const WorldField& f = scenario_->field;
    const double inc = f.inclination_deg * std::numbers::pi / 180.0;
    const double dec = f.declination_deg * std::numbers::pi / 180.0;
    // The field in world axes from its intensity, inclination and declination. At declination 0
    // its horizontal part lies along +y, and positive inclination points it down: inclination 90
    // gives {0, 0, -intensity}.
    field_world_ = {f.intensity_ut * std::cos(inc) * std::sin(dec),
                    f.intensity_ut * std::cos(inc) * std::cos(dec),
                    -f.intensity_ut * std::sin(inc)};

    const auto& timeline = scenario_->timeline;
    layout_.resize(timeline.size());
    Quat current{};
    double begin = 0.0;
    double altitude = kStartAltitudeM, hinge = kStartHingeDeg, proximity = Surroundings::kFar;
    for (size_t i = 0; i < timeline.size(); ++i) {
        const Segment& seg = timeline[i];
        Laid& l = layout_[i];
        l.begin_s = begin;
        l.start = current;
        // A set value applies from the segment's start; a ramp keeps the previous value as the
        // start and reaches the target at the end. From 100 m, climb_to_m 300 gives 100 to 300,
        // while altitude_m 300 gives 300 throughout.
        if (seg.altitude_m && !seg.altitude_m->ramp) altitude = seg.altitude_m->value;
        l.altitude0 = altitude;
        if (seg.altitude_m) altitude = seg.altitude_m->value;
        l.altitude1 = altitude;
        if (seg.hinge_deg && !seg.hinge_deg->ramp) hinge = seg.hinge_deg->value;
        l.hinge0 = hinge;
        if (seg.hinge_deg) hinge = seg.hinge_deg->value;
        l.hinge1 = hinge;
        // Proximity has no ramp; it carries forward until a later segment sets it.
        proximity = seg.proximity_cm.value_or(proximity);
        l.proximity_cm = proximity;
        switch (seg.kind) {
            case SegmentKind::hold:
                if (seg.pose) l.start = *seg.pose;
                break;
            case SegmentKind::rotate:
                // The turn from the start to the target pose. Flipping d to w >= 0 takes the
                // shorter way, so the angle 2·atan2(|v|, w) lies in [0, pi]: a 90-degree turn
                // about z has d = (0, 0, sin 45°, cos 45°) and an angle of 90 degrees. When start
                // and target are equal, s = 0, the angle is 0 and the z axis is only a
                // placeholder.
                if (seg.pose) {
                    Quat d = multiply(conjugate(l.start), *seg.pose);
                    if (d.w < 0) d = {-d.x, -d.y, -d.z, -d.w};
                    const double s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                    l.angle = 2.0 * std::atan2(s, d.w);
                    l.body_axis = s > 0.0 ? Vec3{d.x / s, d.y / s, d.z / s} : Vec3{0, 0, 1};
                } else {
                    // A world axis is fixed in device terms at the segment's start, so the turn
                    // stays about one body axis throughout.
                    l.body_axis = seg.world_axis ? world_to_device(l.start, seg.axis) : seg.axis;
                    l.angle = seg.angle_rad;
                }
                break;
            case SegmentKind::shake:
                l.body_axis = seg.axis;
                break;
            case SegmentKind::walk: {
                const auto R = rotation_matrix(l.start);
                double fx = R[1], fy = R[4];  // the device's y axis, seen from above
                if (std::hypot(fx, fy) < 1e-6) fx = -R[2], fy = -R[5];  // else its back
                const double n = std::hypot(fx, fy);
                // The walking direction is horizontal and unit length. It falls back to +y when
                // neither the device's y axis nor its back has a horizontal part. The lateral
                // direction is forward turned a quarter turn clockwise seen from above: forward
                // (0, 1) gives lateral (1, 0). The sway axis is world up, seen in device axes.
                l.forward = n < 1e-6 ? Vec3{0, 1, 0} : Vec3{fx / n, fy / n, 0};
                l.lateral = {l.forward.y, -l.forward.x, 0};
                l.body_axis = world_to_device(l.start, {0, 0, 1});
                break;
            }
            case SegmentKind::handheld:
                // A handheld segment starts wherever the device model is at time 0, not where the
                // previous segment ended.
                l.start = quat_from(compute_motion_sample(params_, 0.0));
                break;
            case SegmentKind::replay:
                if (!seg.trace->at(TraceChannel::rotation).empty())
                    l.start = trace_quat(*seg.trace, 0.0, seg.linear);
                break;
        }
        // end_of(i) reads layout_[i], so each entry must be complete before the next one's start
        // is taken from it. An open-ended last segment makes begin, and so length_s_, infinite.
        current = end_of(i);
        begin += seg.duration_s;
    }
    length_s_ = begin;
}

Quat ScenarioSource::end_of(size_t i) const {
    const Segment& seg = scenario_->timeline[i];
    // An open-ended segment has no end; its start is returned instead.
    if (!std::isfinite(seg.duration_s)) return layout_[i].start;
    if (seg.kind == SegmentKind::handheld)
        return quat_from(compute_motion_sample(params_, seg.duration_s));
    return motion_of(i, seg.duration_s).q;
}

// Orientation, body rate in rad/s on device axes, and linear acceleration on device axes at
// `local` seconds into segment i.
ScenarioSource::Motion ScenarioSource::motion_of(size_t i, double local) const {
    const Segment& seg = scenario_->timeline[i];
    const Laid& l = layout_[i];
    Motion m{l.start, {}, {}};
    switch (seg.kind) {
        case SegmentKind::hold:
        case SegmentKind::handheld:
            break;
        case SegmentKind::rotate: {
            // Clamped so that times past the end hold the final pose with zero rate.
            const double u = std::clamp(local / seg.duration_s, 0.0, 1.0);
            m.q = normalised(multiply(l.start, axis_angle(l.body_axis, l.angle * ease(u))));
            m.omega = scaled(l.body_axis, l.angle * ease_rate(u) / seg.duration_s);
            break;
        }
        case SegmentKind::shake: {
            // The rotation and the linear shake share one phase, so the device tilts and pushes
            // together along the same axis.
            const double w = kTwoPi * seg.frequency_hz;
            const double s = std::sin(w * local), c = std::cos(w * local);
            m.q = normalised(multiply(l.start, axis_angle(l.body_axis, seg.shake_angle_rad * s)));
            m.omega = scaled(l.body_axis, seg.shake_angle_rad * w * c);
            m.linear = scaled(l.body_axis, seg.amplitude_mps2 * s);
            break;
        }
        case SegmentKind::walk: {
            const double w = kTwoPi * seg.step_hz;
            // Sway and lateral push run at half the step rate, one cycle per two steps; vertical
            // and forward push run once per step.
            const double half = 0.5 * w;
            m.q = normalised(
                multiply(l.start, axis_angle(l.body_axis, seg.sway_rad * std::sin(half * local))));
            m.omega = scaled(l.body_axis, seg.sway_rad * half * std::cos(half * local));
            const Vec3 world =
                added(added(Vec3{0, 0, seg.vertical_mps2 * std::sin(w * local)},
                            scaled(l.forward, seg.forward_mps2 * std::cos(w * local))),
                      scaled(l.lateral, seg.lateral_mps2 * std::sin(half * local)));
            // The world-frame push is rotated into device axes by the current, swaying
            // orientation.
            m.linear = world_to_device(m.q, world);
            break;
        }
        case SegmentKind::replay:
            if (!seg.trace->at(TraceChannel::rotation).empty())
                m.q = trace_quat(*seg.trace, local, seg.linear);
            break;
    }
    return m;
}

ScenarioSource::Where ScenarioSource::locate(double t) const {
    const Scenario& sc = *scenario_;
    Where w;
    // A negative or non-finite time counts as 0.
    w.t0 = std::isfinite(t) && t > 0.0 ? t : 0.0;
    double ts = w.t0;
    // A looped timeline wraps: with a 10 s length, t = 25 gives ts = 5. Looping requires every
    // duration, so the length is finite and fmod keeps ts below it.
    if (sc.loop && std::isfinite(length_s_) && length_s_ > 0.0) ts = std::fmod(w.t0, length_s_);
    w.past_end = ts >= length_s_;

    // The segment holding ts: the last one that begins at or before it.
    const auto it = std::upper_bound(layout_.begin(), layout_.end(), ts,
                                     [](double v, const Laid& l) { return v < l.begin_s; });
    // Begins 0, 2 and 5 with ts = 5: upper_bound stops past index 2, so the index is 2. Past the
    // end, the index is the last segment and local is its duration, which makes motion hold its
    // final state.
    w.index = it == layout_.begin() ? 0 : static_cast<size_t>(it - layout_.begin()) - 1;
    w.local = w.past_end ? sc.timeline[w.index].duration_s : ts - layout_[w.index].begin_s;
    return w;
}

// Not const: it records the clean field for surroundings() and advances the noise memos.
MotionSample ScenarioSource::sample(double t) {
    const Where where = locate(t);
    MotionSample out = clean_at(where);
    const double t0 = where.t0;
    if (field_noisy_) {
        // Stored before any noise is added, so the memo holds clean gravity and field values.
        memo_valid_ = true;
        memo_t0_ = t0;
        memo_field_ = {out.gravity, out.mag};
    }
    const Scenario& sc = *scenario_;

    // White noise comes in pairs of slots; each pair is drawn once, when needed.
    const uint64_t counter = std::bit_cast<uint64_t>(t0);
    std::array<double, kNoiseSlots> normals{};
    std::array<bool, kWhitePairs> drawn{};
    const auto noisy = [&](NoisySensor s, float* values) {
        const size_t n = static_cast<size_t>(s);
        const NoiseSpec& spec = sc.noise[n];
        if (!spec.any()) return;
        for (size_t axis = 0; axis < kNoiseLimits[n].axes; ++axis) {
            // Slots are sensor * 3 + axis, and two slots share one normal pair: slot 5 is pair 2,
            // second value. A pair is drawn at most once a call, whichever sensor needs it first.
            const size_t slot = n * 3 + axis;
            double normal = 0.0;
            if (spec.white_sd != 0.0) {
                const size_t pair = slot / 2;
                if (!drawn[pair]) {
                    const auto z = normal_pair(white_streams_[pair], counter);
                    normals[2 * pair] = z[0];
                    normals[2 * pair + 1] = z[1];
                    drawn[pair] = true;
                }
                normal = normals[slot];
            }
            const double walk = spec.bias_walk_sd == 0.0
                                    ? 0.0
                                    : walk_value(spec, walk_streams_[slot], t0, memos_[slot]);
            values[axis] = apply_noise(spec, s, axis, values[axis], normal, walk);
        }
    };
    // Each sensor's noise is added to its clean value independently. The accelerometer was built
    // from clean gravity and linear acceleration, so noise on those does not flow into it.
    noisy(NoisySensor::accelerometer, out.accel.data());
    noisy(NoisySensor::gyroscope, out.gyro.data());
    noisy(NoisySensor::magnetometer, out.mag.data());
    noisy(NoisySensor::gravity, out.gravity.data());
    noisy(NoisySensor::linear_acceleration, out.linear_accel.data());
    noisy(NoisySensor::light, &out.light_lux);
    return out;
}

MotionSample ScenarioSource::clean_at(const Where& where) const {
    const Scenario& sc = *scenario_;
    const size_t i = where.index;
    const bool past_end = where.past_end;
    const double local = where.local;
    const Segment& seg = sc.timeline[i];
    const double light = seg.light_lux.value_or(sc.light_lux);

    MotionSample out;
    // A handheld segment takes its whole sample from the device model.
    if (seg.kind == SegmentKind::handheld && !past_end) {
        out = compute_motion_sample(params_, local);
    } else {
        // Past the end of the timeline, the final orientation is held with no rate and no push.
        const Motion m = past_end ? Motion{end_of(i), {}, {}} : motion_of(i, local);
        const auto R = rotation_matrix(m.q);
        // Gravity along world down, seen in device axes: the third row of R scaled by g.
        out.gravity = to_float({kG * R[6], kG * R[7], kG * R[8]});
        out.linear_accel = to_float(m.linear);
        out.gyro = to_float(m.omega);
        const Vec3& f = field_world_;
        // The world field rotated into device axes through R's transpose.
        out.mag =
            to_float({R[0] * f.x + R[3] * f.y + R[6] * f.z, R[1] * f.x + R[4] * f.y + R[7] * f.z,
                      R[2] * f.x + R[5] * f.y + R[8] * f.z});
        // The reported quaternion is kept with w >= 0, so q and -q, which are the same rotation,
        // come out alike.
        const double sign = m.q.w < 0.0 ? -1.0 : 1.0;
        out.quat = {static_cast<float>(sign * m.q.x), static_cast<float>(sign * m.q.y),
                    static_cast<float>(sign * m.q.z), static_cast<float>(sign * m.q.w)};
        out.light_lux = static_cast<float>(light);
        bool have_accel = false;
        // Each channel the trace carries replaces the synthesised value; missing channels keep the
        // synthesised ones.
        if (seg.kind == SegmentKind::replay && !past_end) {
            const Trace& tr = *seg.trace;
            const auto has = [&](TraceChannel c) { return !tr.at(c).empty(); };
            const auto take = [&](TraceChannel c, float* dst) {
                trace_value(tr, c, local, seg.linear, dst);
            };
            if (has(TraceChannel::gravity)) take(TraceChannel::gravity, out.gravity.data());
            if (has(TraceChannel::gyroscope)) take(TraceChannel::gyroscope, out.gyro.data());
            if (has(TraceChannel::magnetometer)) take(TraceChannel::magnetometer, out.mag.data());
            if (has(TraceChannel::light)) take(TraceChannel::light, &out.light_lux);
            const bool have_linear = has(TraceChannel::linear_acceleration);
            if (have_linear) take(TraceChannel::linear_acceleration, out.linear_accel.data());
            have_accel = has(TraceChannel::accelerometer);
            if (have_accel) {
                take(TraceChannel::accelerometer, out.accel.data());
                // An accelerometer channel with only one of gravity and linear acceleration given
                // derives the other, so that accel = gravity + linear still holds.
                if (!have_linear) {
                    for (size_t k = 0; k < 3; ++k)
                        out.linear_accel[k] = out.accel[k] - out.gravity[k];
                } else if (!has(TraceChannel::gravity)) {
                    for (size_t k = 0; k < 3; ++k)
                        out.gravity[k] = out.accel[k] - out.linear_accel[k];
                }
            }
        }
        if (!have_accel) {
            // Without an accelerometer channel, accel is built as gravity plus linear
            // acceleration.
            for (size_t k = 0; k < 3; ++k) out.accel[k] = out.gravity[k] + out.linear_accel[k];
        }
    }

    return out;
}

float ScenarioSource::world_noise(NoisySensor s, float value, double t0, WalkMemo& memo) const {
    // A one-axis sensor uses slot sensor * 3, its white value taken from that slot's pair at index
    // slot % 2.
    const size_t slot = static_cast<size_t>(s) * 3;  // one axis
    const NoiseSpec& spec = scenario_->noise[static_cast<size_t>(s)];
    if (!spec.any()) return value;
    const double normal =
        spec.white_sd == 0.0
            ? 0.0
            : normal_pair(white_streams_[slot / 2], std::bit_cast<uint64_t>(t0))[slot % 2];
    const double walk =
        spec.bias_walk_sd == 0.0 ? 0.0 : walk_value(spec, walk_streams_[slot], t0, memo);
    return apply_noise(spec, s, 0, value, normal, walk);
}

namespace {

// A world quantity at `local` seconds into a segment of `duration`: from v0 to v1 linearly, v1
// exactly from the end on.
double world_value(double v0, double v1, double local, double duration) {
    // Equal ends return at once; this also covers an infinite duration, since a ramp needs a
    // finite one.
    if (v0 == v1) return v0;
    const double u = local / duration;
    // From the end on, v1 exactly: a 10 s climb from 100 to 300 m gives 200 at 5 s and 300 at 10
    // s.
    return u >= 1.0 ? v1 : v0 + (v1 - v0) * u;
}

}  // namespace

Surroundings ScenarioSource::surroundings(double t) const {
    const Where where = locate(t);
    const Laid& l = layout_[where.index];
    const double duration = scenario_->timeline[where.index].duration_s;
    Surroundings out;
    out.altitude_m = world_value(l.altitude0, l.altitude1, where.local, duration);
    out.hinge_deg = world_value(l.hinge0, l.hinge1, where.local, duration);
    out.proximity_cm = l.proximity_cm;
    // world_noise returns the clean value when pressure has no noise spec.
    out.pressure_hpa = world_noise(NoisySensor::pressure, pressure_at(out.altitude_m), where.t0,
                                   world_memos_[0]);
    // Only a hinge with a noise spec goes through world_noise, since that converts the value to
    // float.
    if (scenario_->noise[static_cast<size_t>(NoisySensor::hinge_angle)].any())
        out.hinge_deg = world_noise(NoisySensor::hinge_angle, static_cast<float>(out.hinge_deg),
                                    where.t0, world_memos_[1]);
    if (field_noisy_) {
        // The stored field is used only when the last sample() was at exactly this time; otherwise
        // the clean sample is computed again.
        if (memo_valid_ && memo_t0_ == where.t0) {
            out.field = memo_field_;
        } else {
            const MotionSample clean = clean_at(where);
            out.field = Surroundings::Field{clean.gravity, clean.mag};
        }
    }
    return out;
}

}  // namespace qelvo::scenario
