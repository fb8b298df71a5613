/*
 * Builds the built-in gesture scenarios. gesture_scenario checks the kind name, duration and
 * intensity, then fills a timeline in three parts: a zero-length hold at the normalised start
 * pose, the gesture's own segments, and an open-ended hold at that same pose. The file-local
 * helpers each build one Segment, and out_and_back chains a rotation, a hold and a return whose
 * durations add up to the requested length. Both the name lookup and gesture_name index the name
 * table by the enum's value, so the table's order has to follow GestureKind.
 */
#include "engine/scenario/gestures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace qelvo::scenario {
namespace {

constexpr double kG = 9.80665;
constexpr double kDeg = std::numbers::pi / 180.0;

// Indexed by GestureKind's underlying value in both directions, so the order must match the
// enum's.
constexpr std::string_view kNames[] = {"shake", "tilt", "turn", "flip", "walk"};

// A hold that also sets a pose, unlike held(), which leaves the pose at its default.
Segment hold_at(const Quat& pose, double duration_s) {
    Segment s;
    s.kind = SegmentKind::hold;
    s.pose = pose;
    s.duration_s = duration_s;
    return s;
}

Segment rotate_to(const Quat& pose, double duration_s) {
    Segment s;
    s.kind = SegmentKind::rotate;
    s.pose = pose;
    s.duration_s = duration_s;
    return s;
}

// No target pose is set: the segment turns by angle_rad about axis, taken in the world frame when
// world is true and otherwise in the device frame.
Segment rotate_by(const Vec3& axis, bool world, double angle_rad, double duration_s) {
    Segment s;
    s.kind = SegmentKind::rotate;
    s.axis = axis;
    s.world_axis = world;
    s.angle_rad = angle_rad;
    s.duration_s = duration_s;
    return s;
}

// A hold with no pose of its own.
Segment held(double duration_s) {
    Segment s;
    s.kind = SegmentKind::hold;
    s.duration_s = duration_s;
    return s;
}

// Out to `there` over `out_share` of `d`, held for `hold_share`, and back to `start` in the
// rest (whose length makes the three add up to `d`).
void out_and_back(std::vector<Segment>& out, Segment there, const Quat& start, double d,
                  double out_share, double hold_share) {
    // The caller passes `there` with duration 0, and it is overwritten here; e.g. tilt at d = 2 s
    // with shares 0.4 and 0.2 gives 0.8 s out, a 0.4 s hold and 2 - 0.8 - 0.4 = 0.8 s back.
    there.duration_s = out_share * d;
    out.push_back(there);
    out.push_back(held(hold_share * d));
    out.push_back(rotate_to(start, d - there.duration_s - hold_share * d));
}

}  // namespace

// Exact, case-sensitive match against the five names; the index found is the enumerator.
std::optional<GestureKind> gesture_kind(std::string_view name) {
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (kNames[i] == name) return static_cast<GestureKind>(i);
    }
    return std::nullopt;
}

// Indexes the table directly, so kind must be one of the five enumerators.
std::string_view gesture_name(GestureKind kind) { return kNames[static_cast<size_t>(kind)]; }

double default_gesture_s(GestureKind kind) {
    switch (kind) {
        case GestureKind::shake:
            return 1.5;
        case GestureKind::tilt:
            return 2.0;
        case GestureKind::turn:
        case GestureKind::flip:
            return 3.0;
        case GestureKind::walk:
            return 5.0;
    }
    // Reached only for a value outside the enumerators.
    return 0.0;
}

Result<Scenario> gesture_scenario(std::string_view kind_name, double duration_s, double intensity,
                                  const Quat& start_q, uint32_t seed) {
    const std::optional<GestureKind> kind = gesture_kind(kind_name);
    if (!kind) {
        // Only the first 32 characters of the unknown name are echoed into the message.
        return Error{"kind: \"" + std::string(kind_name.substr(0, 32)) +
                     "\" is not a gesture (shake, tilt, turn, flip or walk)"};
    }
    // NaN and infinities are refused first, because every comparison with NaN is false and NaN
    // would slip past the range test; zero is allowed through to mean "use the default".
    if (!std::isfinite(duration_s) ||
        (duration_s != 0.0 && (duration_s < kGestureMinS || duration_s > kGestureMaxS))) {
        return Error{"duration_s: must be 0 (the gesture's default) or in [0.5, 60]"};
    }
    if (!std::isfinite(intensity) || intensity < kGestureMinIntensity ||
        intensity > kGestureMaxIntensity) {
        return Error{"intensity: must be in [0.25, 2]"};
    }
    const double d = duration_s == 0.0 ? default_gesture_s(*kind) : duration_s;
    // Normalised so that the holds and the return rotations aim at a unit quaternion, and flip
    // reads its azimuth from one.
    const Quat start = normalised(start_q);

    Scenario sc;
    sc.seed = seed;
    sc.name = std::string(gesture_name(*kind));
    auto& tl = sc.timeline;
    // The zero-length hold pins the pose to `start` before the gesture begins.
    tl.push_back(hold_at(start, 0.0));  // plays from `start`
    switch (*kind) {
        case GestureKind::shake: {
            Segment s;
            s.kind = SegmentKind::shake;
            s.axis = {1, 0, 0};
            // A whole number of periods, so that it ends where it began.
            const double periods = std::max(1.0, std::round(4.0 * d));
            s.frequency_hz = periods / d;
            // 3 g times intensity: about 29.4 m/s² at intensity 1.
            s.amplitude_mps2 = 3.0 * kG * intensity;
            s.shake_angle_rad = 5.0 * kDeg * intensity;
            s.duration_s = d;
            tl.push_back(s);
            break;
        }
        case GestureKind::tilt:
            out_and_back(tl, rotate_by({1, 0, 0}, false, 30.0 * kDeg * intensity, 0.0), start, d,
                         0.4, 0.2);
            break;
        case GestureKind::turn:
            out_and_back(tl, rotate_by({0, 0, 1}, true, 90.0 * kDeg * intensity, 0.0), start, d,
                         0.4, 0.2);
            break;
        case GestureKind::flip: {
            // Keeps the start's azimuth, with pitch 0 and roll pi (face down); intensity is never
            // read on this path.
            const Quat face_down = quat_of({pose_of(start).azimuth, 0.0, std::numbers::pi});
            out_and_back(tl, rotate_to(face_down, 0.0), start, d, 0.3, 0.4);
            break;
        }
        case GestureKind::walk: {
            Segment s;
            s.kind = SegmentKind::walk;
            s.step_hz = kGestureStepHz;
            // Whole gait cycles: the sway is back at zero when it ends.
            const double steps = std::max(1.0, std::round(d * kGestureStepHz));
            s.duration_s = steps / kGestureStepHz;
            s.vertical_mps2 = 2.0 * intensity;
            s.forward_mps2 = 1.0 * intensity;
            s.lateral_mps2 = 0.5 * intensity;
            s.sway_rad = 2.0 * kDeg * intensity;
            tl.push_back(s);
            break;
        }
    }
    // Closes with an open-ended hold at the start pose, so the scenario ends where it began.
    tl.push_back(hold_at(start, kOpenEnded));
    return sc;
}

}  // namespace qelvo::scenario
