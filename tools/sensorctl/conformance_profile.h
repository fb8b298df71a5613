// The conformance checks of a profile's sensors, as pure functions over a sensor-list entry and
// the events captured from it. The report runs them for every listed sensor when the service
// serves a profile (conformance_profile_run.cpp); each gives a verdict and the figure it printed.
//
// Events are the sensor's own, in the order read; flush-complete markers are told apart by
// their META_DATA type. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/client/event_format.h"

namespace qelvo::sensorctl {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;

struct ProfileVerdict {
    bool ok = false;
    std::string figure;
};

// The reporting mode the platform fixes for `type`, as the flag bits carry it (mode << 1), or
// nullopt for a type a profile may not declare (profile::find_kind).
std::optional<int32_t> platform_reporting_mode(SensorType type);
const char* reporting_mode_text(int32_t mode_bits);

// The entry's reporting mode is its type's; a one-shot sensor lists min delay -1 and max 0.
ProfileVerdict judge_reporting_mode(const SensorInfo& sensor);

// An on-change sensor after activate returned at `returned_ns`: its first event is stamped
// within the platform's limit of it (400 ms plus two of its periods, `period_ns`; never before
// `called_ns`), and no event repeats the value before it.
ProfileVerdict judge_on_change(const std::vector<Event>& events, int64_t called_ns,
                               int64_t returned_ns, int64_t period_ns);

// A one-shot sensor over one activation: at most one event (exactly one when `expect_fire`),
// of value 1.0, nothing after it; its flush answered `flush_exception` and wrote
// `flush_markers` markers: refused with EX_ILLEGAL_ARGUMENT and none.
ProfileVerdict judge_one_shot(const std::vector<Event>& events, bool expect_fire,
                              int32_t flush_exception, size_t flush_markers);

// A special (step detector) sensor: every event a scalar 1.0; at least `min_events` of them.
ProfileVerdict judge_step_detector(const std::vector<Event>& events, size_t min_events);

// A calibrated sensor and its uncalibrated twin read together: every pair of events with equal
// timestamps has calibrated == uncalibrated - bias on each axis, exactly in float; at least
// `min_pairs` pairs.
ProfileVerdict judge_uncalibrated_pair(const std::vector<Event>& calibrated,
                                       const std::vector<Event>& uncalibrated, size_t min_pairs);

// A step counter and a step detector active over the same walk (the detector activated first):
// the counter never goes back, and what it gained from its first event to its last equals the
// detector's events stamped after the first and at or before the last, within `tolerance`
// steps; the counter must have gained at least one step.
ProfileVerdict judge_step_counter(const std::vector<Event>& counter,
                                  const std::vector<Event>& detector, int64_t tolerance);

// A sensor's events over one activation, frames included. A sensor marked for additional info
// (`marked`: its entry carries SENSOR_FLAG_BITS_ADDITIONAL_INFO) opens with a whole frame before
// its first data event; every frame runs from AINFO_BEGIN to AINFO_END with no data event
// inside, and no serial is negative; at least one data event follows. An unmarked sensor has
// no additional-info event.
ProfileVerdict judge_additional_info(const std::vector<Event>& events, bool marked);

// The standard atmosphere at `altitude_m`: 1013.25 · (1 − 2.25577e-5 · h)^5.25588 hPa.
double standard_pressure_hpa(double altitude_m);

// Pressure events (scalar hPa): their mean lies within `tolerance_hpa` of `expected_hpa`, and
// so does every event.
ProfileVerdict judge_pressure(const std::vector<Event>& events, double expected_hpa,
                              double tolerance_hpa);

}  // namespace qelvo::sensorctl
