// Gestures: short built-in scenarios that start from a given orientation and end back at it,
// held there. Each is one play of finite length (play_length.h), then an open-ended hold.
//
//   shake  side to side along the device's x axis at 3-5 Hz (a whole number of periods in the
//          duration, nearest 4 Hz): linear acceleration peaks of 3 g x intensity, with a
//          5 deg x intensity twist about the same axis.
//   tilt   30 deg x intensity about the device's x axis, right-handed (the top edge turns
//          toward the screen's side: up, from flat) over 40% of the time, held (20%), and back
//          (40%).
//   turn   90 deg x intensity counter-clockwise about the world's vertical, seen from above
//          (azimuth down by that much), held, and back; same split as tilt.
//   flip   turned face down (the start's azimuth, pitch 0, roll 180) over 30% of the time,
//          held face down for 40%, and back over 30%. Intensity has no effect.
//   walk   round(duration x 1.8) steps (at least one) at 1.8 Hz: a walk segment with the
//          document's walk defaults scaled by intensity; it lasts steps / 1.8 s.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/result.h"
#include "engine/scenario/orientation.h"
#include "engine/scenario/scenario.h"

namespace qelvo::scenario {

enum class GestureKind { shake, tilt, turn, flip, walk };

inline constexpr double kGestureMinS = 0.5;
inline constexpr double kGestureMaxS = 60.0;
inline constexpr double kGestureMinIntensity = 0.25;
inline constexpr double kGestureMaxIntensity = 2.0;
inline constexpr double kGestureStepHz = 1.8;

// "shake", "tilt", "turn", "flip" or "walk"; nullopt for any other name.
std::optional<GestureKind> gesture_kind(std::string_view name);
std::string_view gesture_name(GestureKind kind);
// Shake 1.5 s, tilt 2 s, turn 3 s, flip 3 s, walk 5 s (9 steps).
double default_gesture_s(GestureKind kind);

// The gesture `kind` over `duration_s` (0: its default; else in [kGestureMinS, kGestureMaxS])
// at `intensity` (in [kGestureMinIntensity, kGestureMaxIntensity]) from the orientation `start`,
// seeded `seed`, named after its kind. An Error naming the key ("kind", "duration_s",
// "intensity") for an unknown kind or a value out of range.
Result<Scenario> gesture_scenario(std::string_view kind, double duration_s, double intensity,
                                  const Quat& start, uint32_t seed);

}  // namespace qelvo::scenario
