/*
 * Judges sensor-list entries and captured events against platform rules. Each judge returns a
 * ProfileVerdict: ok is the pass, and figure is the text explaining it. Most judges first drop
 * META_DATA flush markers with samples or is_sample. They then inspect payloads by their tag
 * (scalar, vec3, uncal, stepCount, additional) and count what breaks the rule. The functions share
 * no state and need no call order. The reporting-mode helpers feed judge_reporting_mode, and
 * standard_pressure_hpa gives the value that judge_pressure is handed.
 */
#include "tools/sensorctl/conformance_profile.h"

#include <android/binder_status.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "engine/profile/sensor_kinds.h"
#include "tools/client/counted.h"

namespace qelvo::sensorctl {

namespace {

using Payload = Event::EventPayload;

// Nanoseconds per millisecond, since timestamps and periods here are in nanoseconds.
constexpr int64_t kMs = 1'000'000;
// The modes as they sit in SensorInfo flags, already shifted, so they compare directly with flags
// masked by SENSOR_FLAG_BITS_MASK_REPORTING_MODE.
constexpr int32_t kContinuous = SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE;
constexpr int32_t kOnChange = SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE;
constexpr int32_t kOneShot = SensorInfo::SENSOR_FLAG_BITS_ONE_SHOT_MODE;
constexpr int32_t kSpecial = SensorInfo::SENSOR_FLAG_BITS_SPECIAL_REPORTING_MODE;

// Formats up to three numbers into 200 bytes, truncating longer text. Every argument is a double,
// so counts are printed with %.0f.
std::string fmt(const char* format, double a, double b = 0, double c = 0) {
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// Only META_DATA is excluded, so additional-info events count as samples here.
bool is_sample(const Event& e) { return e.sensorType != SensorType::META_DATA; }

// Holds pointers into events, so the result is valid only while that vector lives unchanged.
std::vector<const Event*> samples(const std::vector<Event>& events) {
    std::vector<const Event*> out;
    for (const Event& e : events) {
        if (is_sample(e)) out.push_back(&e);
    }
    return out;
}

// The value an on-change event carries, comparable whatever its payload.
std::vector<double> value_of(const Event& e) {
    const client::PayloadValues p = client::payload_values(e);
    // A step count takes precedence, so counter events compare by count alone.
    if (p.step_count) return {static_cast<double>(*p.step_count)};
    // Only the first count slots are used, so unused slots never make two events differ.
    return std::vector<double>(p.values.begin(), p.values.begin() + static_cast<long>(p.count));
}

// Non-scalar payloads give nullopt, which the callers' comparisons with 1.0f treat as a mismatch.
std::optional<float> scalar_of(const Event& e) {
    if (e.payload.getTag() != Payload::scalar) return std::nullopt;
    return e.payload.get<Payload::scalar>();
}

}  // namespace

std::optional<int32_t> platform_reporting_mode(SensorType type) {
    const profile::SensorKind* kind = profile::find_kind(type);
    if (kind == nullptr) return std::nullopt;
    // Shifts the kind's mode into flag position and masks it. A mode of 1 with the shift of 1
    // gives 2, the form reporting_mode_text takes.
    return (static_cast<int32_t>(kind->mode) << SensorInfo::SENSOR_FLAG_SHIFT_REPORTING_MODE) &
           SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE;
}

const char* reporting_mode_text(int32_t mode_bits) {
    switch (mode_bits) {
        case kContinuous:
            return "continuous";
        case kOnChange:
            return "on-change";
        case kOneShot:
            return "one-shot";
        case kSpecial:
            return "special";
        default:
            return "?";
    }
}

ProfileVerdict judge_reporting_mode(const SensorInfo& s) {
    // The listed mode, with every other flag bit masked away.
    const int32_t listed = s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE;
    const std::optional<int32_t> want = platform_reporting_mode(s.type);
    std::string figure = std::string("lists ") + reporting_mode_text(listed);
    // A type with no known kind fails outright, since there is nothing to compare the listing
    // with.
    if (!want) return {false, figure + "; type " + std::to_string(static_cast<int32_t>(s.type)) +
                                  " has no reporting mode known here"};
    bool ok = listed == *want;
    figure += std::string(", the type's is ") + reporting_mode_text(*want);
    // A one-shot type adds the delay rule, so a matching mode still fails unless the delays are
    // exactly -1 and 0.
    if (*want == kOneShot) {
        const bool delays = s.minDelayUs == -1 && s.maxDelayUs == 0;
        ok = ok && delays;
        figure += ", delays " + std::to_string(s.minDelayUs) + "/" + std::to_string(s.maxDelayUs) +
                  (delays ? "" : " (must be -1/0)");
    }
    return {ok, figure};
}

ProfileVerdict judge_on_change(const std::vector<Event>& events, int64_t called_ns,
                               int64_t returned_ns, int64_t period_ns) {
    const auto got = samples(events);
    if (got.empty()) return {false, "no event on activation"};
    // A 20 ms period gives 400 + 40 = 440 ms.
    const double limit = static_cast<double>(400 * kMs + 2 * period_ns);
    // Measured from when activate returned, so an event stamped between the call and its return is
    // negative and still passes.
    const double after = static_cast<double>(got.front()->timestamp - returned_ns);
    // A stamp before activate was called fails however small after is.
    const bool before_call = got.front()->timestamp < called_ns;
    size_t repeats = 0;
    // Counts consecutive samples with exactly equal values: values 3, 3, 4, 4 give 2 repeats and
    // fail.
    for (size_t i = 1; i < got.size(); ++i) {
        if (value_of(*got[i]) == value_of(*got[i - 1])) ++repeats;
    }
    const bool ok = !before_call && after <= limit && repeats == 0;
    return {ok, fmt("first event %.1f ms after activate returned (limit %.0f ms)", after / 1e6,
                    limit / 1e6) +
                    (before_call ? ", stamped before activate was called" : "") + ", " +
                    client::counted(got.size(), "event") + ", " + std::to_string(repeats) +
                    " repeating the value before"};
}

ProfileVerdict judge_one_shot(const std::vector<Event>& events, bool expect_fire,
                              int32_t flush_exception, size_t flush_markers) {
    const auto got = samples(events);
    // When the sensor should fire, exactly one event is needed; otherwise zero or one passes.
    const bool count_ok = expect_fire ? got.size() == 1 : got.size() <= 1;
    // This is true on no events, and a non-scalar payload counts as a wrong value.
    const bool value_ok = std::all_of(got.begin(), got.end(), [](const Event* e) {
        return scalar_of(*e) == std::optional<float>(1.0f);
    });
    // Accepting the flush fails even if no marker appears.
    const bool flush_ok = flush_exception == EX_ILLEGAL_ARGUMENT && flush_markers == 0;
    std::string figure = client::counted(got.size(), "event") +
                         (expect_fire ? " while walking (one expected)" : " (at most one)");
    if (!value_ok) figure += ", a value other than 1.0";
    figure += flush_exception == EX_ILLEGAL_ARGUMENT ? ", flush refused"
              : flush_exception == EX_NONE           ? ", flush accepted"
                                                     : ", flush exception " +
                                                           std::to_string(flush_exception);
    figure += ", " + client::counted(flush_markers, "marker");
    return {count_ok && value_ok && flush_ok, figure};
}

ProfileVerdict judge_additional_info(const std::vector<Event>& events, bool marked) {
    using InfoType = ::aidl::android::hardware::sensors::AdditionalInfo::AdditionalInfoType;
    // frames counts completed END events, frame_events every ADDITIONAL_INFO event, and data every
    // other non-marker event.
    size_t frames = 0, frame_events = 0, data = 0;
    bool open = false, well_formed = true, first_data_framed = false;
    for (const Event& e : events) {
        if (e.sensorType == SensorType::META_DATA) continue;
        if (e.sensorType != SensorType::ADDITIONAL_INFO) {
            // Fixed at the first data event: true only if some frame had ended by then. The
            // sequence BEGIN, x, END, data sets it; BEGIN, data, END does not, and also breaks
            // well_formed.
            if (data++ == 0) first_data_framed = frames > 0;
            well_formed = well_formed && !open;
            continue;
        }
        ++frame_events;
        // An ADDITIONAL_INFO event with another payload is malformed but still counted as a frame
        // event.
        if (e.payload.getTag() != Payload::additional) {
            well_formed = false;
            continue;
        }
        const auto& info = e.payload.get<Payload::additional>();
        well_formed = well_formed && info.serial >= 0;
        // A second BEGIN inside an open frame is malformed, as is END without BEGIN or any other
        // info type outside a frame.
        if (info.type == InfoType::AINFO_BEGIN) {
            well_formed = well_formed && !open;
            open = true;
        } else if (info.type == InfoType::AINFO_END) {
            well_formed = well_formed && open;
            open = false;
            ++frames;
        } else {
            well_formed = well_formed && open;
        }
    }
    // A frame still open when the capture ends is malformed.
    well_formed = well_formed && !open;
    const std::string counts = client::counted(frame_events, "frame event") + " in " +
                               client::counted(frames, "frame") + ", " +
                               client::counted(data, "data event");
    // Unmarked sensors pass only with zero frame events; frame shape is not judged for them.
    if (!marked) return {frame_events == 0, counts + " (not marked: none expected)"};
    std::string figure = counts;
    if (!well_formed) figure += ", a frame not from begin to end";
    if (!first_data_framed) figure += ", no frame before the first data event";
    // A marked sensor also needs a data event, so a capture of frames alone fails.
    return {well_formed && first_data_framed && data > 0, figure};
}

ProfileVerdict judge_step_detector(const std::vector<Event>& events, size_t min_events) {
    const auto got = samples(events);
    // Counts samples that are not exactly a scalar 1.0, non-scalar payloads included.
    const size_t other = static_cast<size_t>(std::count_if(got.begin(), got.end(), [](const Event* e) {
        return scalar_of(*e) != std::optional<float>(1.0f);
    }));
    // With min_events 0, an empty capture passes.
    return {other == 0 && got.size() >= min_events,
            client::counted(got.size(), "event") + " (at least " + std::to_string(min_events) +
                "), " + std::to_string(other) + " not a scalar 1.0"};
}

ProfileVerdict judge_uncalibrated_pair(const std::vector<Event>& calibrated,
                                       const std::vector<Event>& uncalibrated, size_t min_pairs) {
    // Uncalibrated events indexed by timestamp. emplace keeps the first of duplicate stamps, and
    // events with other payloads are ignored.
    std::map<int64_t, const Event*> uncal_at;
    for (const Event& e : uncalibrated) {
        if (e.payload.getTag() == Payload::uncal) uncal_at.emplace(e.timestamp, &e);
    }
    size_t pairs = 0;
    size_t unequal = 0;
    float worst = 0;
    for (const Event& c : calibrated) {
        const auto it = uncal_at.find(c.timestamp);
        // A calibrated event with no uncalibrated event at its timestamp, or without vec3, is
        // neither a pair nor judged.
        if (it == uncal_at.end() || c.payload.getTag() != Payload::vec3) continue;
        ++pairs;
        const auto& cal = c.payload.get<Payload::vec3>();
        const auto& u = it->second->payload.get<Payload::uncal>();
        // On each axis: x 1.5 with bias 0.5 against calibrated 1.0 gives 0. Any nonzero result,
        // however tiny, makes the pair unequal.
        const float diff[3] = {cal.x - (u.x - u.xBias), cal.y - (u.y - u.yBias),
                               cal.z - (u.z - u.zBias)};
        bool equal = true;
        for (const float d : diff) {
            if (d != 0.0f) equal = false;
            // worst keeps the largest absolute difference, and the negated comparison lets a NaN
            // difference replace it.
            if (!(std::fabs(d) <= worst)) worst = std::isnan(d) ? NAN : std::fabs(d);
        }
        if (!equal) ++unequal;
    }
    return {pairs >= min_pairs && unequal == 0,
            client::counted(pairs, "pair") + " with equal timestamps (at least " +
                std::to_string(min_pairs) + "), " + std::to_string(unequal) +
                " where calibrated != uncalibrated - bias" +
                (unequal != 0 ? fmt(" (worst %.9g)", static_cast<double>(worst)) : "")};
}

ProfileVerdict judge_step_counter(const std::vector<Event>& counter,
                                  const std::vector<Event>& detector, int64_t tolerance) {
    // One entry per stepCount sample, in read order.
    std::vector<std::pair<int64_t, int64_t>> counts;  // timestamp, count
    bool wrong_payload = false;
    for (const Event& e : counter) {
        if (!is_sample(e)) continue;
        if (e.payload.getTag() != Payload::stepCount) {
            wrong_payload = true;
            continue;
        }
        counts.emplace_back(e.timestamp, e.payload.get<Payload::stepCount>());
    }
    // Any sample with another payload fails the whole check before counting.
    if (wrong_payload) return {false, "an event without a stepCount payload"};
    if (counts.empty()) return {false, "no counter event"};
    bool backwards = false;
    for (size_t i = 1; i < counts.size(); ++i) {
        if (counts[i].second < counts[i - 1].second) backwards = true;
    }
    // Taken between the first and last samples in read order, not between the minimum and maximum.
    const int64_t gained = counts.back().second - counts.front().second;
    // Detector samples in (first counter stamp, last counter stamp], the steps the counter's gain
    // should cover.
    const int64_t detected = std::count_if(detector.begin(), detector.end(), [&](const Event& e) {
        return is_sample(e) && e.timestamp > counts.front().first &&
               e.timestamp <= counts.back().first;
    });
    // Counter 100 to 105 with 6 detector steps and tolerance 1 gives |5 − 6| = 1, a pass; 7 steps
    // fail. A gain of 0 fails regardless.
    const bool ok = !backwards && gained >= 1 && std::llabs(gained - detected) <= tolerance;
    return {ok, "counter " + std::to_string(counts.front().second) + " to " +
                    std::to_string(counts.back().second) + " (+" + std::to_string(gained) +
                    "), detector " + client::counted(static_cast<uint64_t>(detected), "step") +
                    " between (within " +
                    std::to_string(tolerance) + ")" + (backwards ? ", went back" : "")};
}

double standard_pressure_hpa(double altitude_m) {
    // At 0 m this is 1013.25 hPa. At 1000 m, 0.9774423 raised to 5.25588 is about 0.887, so about
    // 898.7 hPa.
    return 1013.25 * std::pow(1.0 - 2.25577e-5 * altitude_m, 5.25588);
}

ProfileVerdict judge_pressure(const std::vector<Event>& events, double expected_hpa,
                              double tolerance_hpa) {
    double sum = 0;
    double worst = 0;
    size_t n = 0;
    bool not_scalar = false;
    for (const Event& e : events) {
        if (!is_sample(e)) continue;
        const std::optional<float> v = scalar_of(e);
        if (!v) {
            not_scalar = true;
            continue;
        }
        sum += *v;
        const double off = std::fabs(*v - expected_hpa);
        if (!(off <= worst)) worst = off;  // NaN sticks
        ++n;
    }
    // One non-scalar sample fails the check even if the rest would pass.
    if (not_scalar) return {false, "an event without a scalar payload"};
    if (n == 0) return {false, "no event"};
    const double mean = sum / static_cast<double>(n);
    // The mean and the farthest single sample must both lie within tolerance, so a good mean
    // cannot hide one outlier.
    const bool ok = std::fabs(mean - expected_hpa) <= tolerance_hpa && worst <= tolerance_hpa;
    return {ok, fmt("mean %.3f hPa of %.0f events, expected %.3f", mean, static_cast<double>(n),
                    expected_hpa) +
                    fmt(" within %.3f; farthest event %.3f off", tolerance_hpa, worst)};
}

}  // namespace qelvo::sensorctl
