// A scenario: a timeline of motion segments with optional seed, noise and world settings, as
// parsed from its JSON document (scenario_parse.h), which it keeps. Plain data, immutable once
// parsed; sampling it is ScenarioSource's job.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scenario/fault.h"
#include "engine/scenario/noise.h"
#include "engine/scenario/orientation.h"
#include "engine/scenario/trace.h"

namespace qelvo::scenario {

enum class SegmentKind { hold, rotate, shake, walk, handheld, replay };

// The service mode a scenario names. The service's mode is chosen once, at its start: a
// scenario file read then may select platform mode; a scenario loaded later must match it.
enum class ScenarioMode { default_mode, platform };

inline constexpr double kOpenEnded = std::numeric_limits<double>::infinity();

// A world quantity a segment changes: set from the segment's start, or ramped linearly from its
// value at the start to `value` at the end (`ramp`, only on a segment with a duration).
struct WorldChange {
    double value = 0.0;
    bool ramp = false;
};

// The world before any segment changes it; every pass of a looping timeline starts from it.
inline constexpr double kStartAltitudeM = 0.0;
inline constexpr double kStartHingeDeg = 180.0;

struct Segment {
    SegmentKind kind = SegmentKind::hold;
    double duration_s = kOpenEnded;   // kOpenEnded only for the last segment of a one-shot timeline
    std::optional<double> light_lux;  // else the scenario's

    // hold: the pose to hold (else the orientation it starts from). rotate: the pose to reach.
    std::optional<Quat> pose;
    // rotate by an angle: a unit axis in the device or the world frame.
    Vec3 axis{0, 0, 1};
    bool world_axis = false;
    double angle_rad = 0.0;

    // shake: along/about a device axis (`axis`), sinusoidal.
    double amplitude_mps2 = 0.0;
    double frequency_hz = 0.0;
    double shake_angle_rad = 0.0;

    // walk: steps per second and amplitudes in the world frame.
    double step_hz = 0.0;
    double vertical_mps2 = 0.0;
    double forward_mps2 = 0.0;
    double lateral_mps2 = 0.0;
    double sway_rad = 0.0;

    // replay
    std::shared_ptr<const Trace> trace;
    bool linear = false;

    // The world, any kind: unchanged from the segment before when absent.
    std::optional<WorldChange> altitude_m;     // altitude_m / climb_to_m
    std::optional<WorldChange> hinge_deg;      // hinge_deg / fold_to_deg
    std::optional<double> proximity_cm;        // a number at or past a sensor's range reads far
};

// The world's magnetic field; defaults for a mid-latitude place.
struct WorldField {
    double intensity_ut = 48.0;
    double inclination_deg = 60.0;  // below the horizon, positive down
    double declination_deg = 0.0;   // east of true north
};

struct Scenario {
    std::optional<uint32_t> seed;      // used as is when present
    std::string name;                  // optional; what describe calls the source ("scenario:NAME")
    std::optional<ScenarioMode> mode;  // when the document names one
    std::string document;  // the document as parsed, as compact JSON text; empty when built in code
    std::string profile;   // the device profile it names (a shipped name or a path); empty: none
    bool loop = false;
    // Its own t when it begins to play (a loaded scenario: the moment the pump takes it).
    double start_s = 0.0;
    double light_lux = 320.0;
    WorldField field;
    std::array<NoiseSpec, kNoisySensorCount> noise{};
    std::vector<Segment> timeline;  // never empty
    std::vector<Fault> faults;      // at most kMaxFaults, in document order
};

}  // namespace qelvo::scenario
