// The record file's event line, shared by its writer (the tools' event format) and its reader
// (a record replayed as a trace): one JSON object per event with these keys, in this order;
// "bias" only for an uncalibrated sensor, "status" and "what" only where the payload has them.
// The file's first line is the header, the only line with "pump_start_ns" (docs/scenarios.md).
#pragma once

#include <array>
#include <string_view>

namespace qelvo::scenario::record {

inline constexpr std::string_view kTimestamp = "timestamp";  // nanoseconds, the event's own
inline constexpr std::string_view kSensorHandle = "sensorHandle";
inline constexpr std::string_view kSensorType = "sensorType";
inline constexpr std::string_view kPayload = "payload";  // the payload member's name
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kBias = "bias";  // an uncalibrated sensor's biases
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kWhat = "what";
inline constexpr std::string_view kReadNs = "read_ns";  // when the tool read it
inline constexpr std::string_view kPumpStartNs = "pump_start_ns";  // the header's mark
// The header's: where the recorded source's t = 0 falls, in ns after the pump's start (null
// when unknown), so a value's t is source_time(its cycle's first timestamp, pump_start_ns, it).
inline constexpr std::string_view kSourceOffsetNs = "source_offset_ns";
// The header's too: the service's mode ("default", "platform", "profile"), its profile's name
// (null when none) and, when the service reported it, the enabled sensors:
// [{"handle": H, "period_ns": NS, "latency_ns": NS}, ...].
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kProfile = "profile";
inline constexpr std::string_view kActive = "active";
// The header's last: what rebuilds a source built in code, a pose or a gesture
// (engine/scenario/recipe.h); null for any other source.
inline constexpr std::string_view kRecipe = "recipe";

inline constexpr std::array<std::string_view, 9> kEventKeys = {
    kTimestamp, kSensorHandle, kSensorType, kPayload, kValues, kBias, kStatus, kWhat, kReadNs};

}  // namespace qelvo::scenario::record
