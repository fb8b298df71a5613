// Scenario documents and traces on any bytes. The input is a scenario, then optionally a NUL and
// a trace that every replay segment reads (every file of an export, in the segment's format). A refusal must carry a message; an accepted scenario
// must sample to finite values at any t, with a unit quaternion, and a finite world; its fault
// schedule must answer every query at any t, keeping finite values finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/scenario/faults.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scenario fuzzer: %s\n", what);
    std::abort();
}

void check_finite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) fail("a value is not finite");
}

// Every fault query for each sensor the schedule names, and one it does not, at `t`.
void check_faults(const qelvo::scenario::Scenario& sc, double t) {
    using namespace qelvo::scenario;
    const std::span<const Fault> faults(sc.faults);
    if (faults.size() > kMaxFaults) fail("more faults than allowed");
    (void)active_faults(faults, t);
    for (size_t i = 0; i <= faults.size(); ++i) {
        const int32_t handle = i < faults.size() ? faults[i].sensor : 0;
        (void)active_faults(faults, handle, t);
        (void)dropped(faults, handle, t);
        (void)disconnected(faults, handle, t);
        const std::optional<bool> connection = scenario_connection(faults, handle, t);
        if (connection == true && disconnected(faults, handle, t)) fail("connected while unplugged");
        if (const auto edge = next_connection_edge(faults, handle, t); edge && !(*edge > t)) {
            fail("the next connection edge is not after t");
        }
        if (timestamp_offset_ns(faults, handle, t) < 0) fail("a timestamp jumped back");
        const double held = hold_instant(faults, handle, t);
        if (std::isfinite(t) && (!std::isfinite(held) || held > t)) fail("held a later value");
        for (const FaultRange range : {FaultRange{-39.2, 39.2}, FaultRange{0.0, 5.0}}) {
            float values[3] = {1.5f, -2.0f, 1e6f};
            apply_faults(faults, 5489u, handle, range, 0.0025, held, values);
            check_finite(values, 3);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view doc = input.substr(0, nul);
    const std::string_view trace =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    // The trace parsers on their own, then as a replay would read them.
    const qelvo::scenario::TraceResult parsed = qelvo::scenario::parse_trace(trace);
    if (!parsed && parsed.error().message.empty()) fail("a trace refusal without a message");

    // Every file a replay names, of any format, is that trace.
    const qelvo::scenario::TraceFileReader reader =
        [trace](std::string_view, const qelvo::scenario::TraceFileKind& kind, size_t budget) {
            return qelvo::scenario::parse_trace(trace, kind, budget);
        };
    qelvo::scenario::ScenarioResult r = qelvo::scenario::parse_scenario_files(doc, reader);
    if (!r) {
        if (r.error().message.empty()) fail("a refusal without a message");
        return 0;
    }
    for (const double t : {0.0, 0.5, 1.0, 3.75, 100.0, 1e9, -1.0,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()})
        check_faults(**r, t);
    qelvo::scenario::ScenarioSource source(*r, 5489u);
    for (const double t :
         {0.0, 0.02, 1.5, 7.25, 100.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const qelvo::MotionSample s = source.sample(t);
        check_finite(s.accel.data(), 3);
        check_finite(s.gravity.data(), 3);
        check_finite(s.linear_accel.data(), 3);
        check_finite(s.gyro.data(), 3);
        check_finite(s.mag.data(), 3);
        check_finite(s.quat.data(), 4);
        if (!std::isfinite(s.light_lux)) fail("light is not finite");
        const double n = std::sqrt(double{s.quat[0]} * s.quat[0] + double{s.quat[1]} * s.quat[1] +
                                   double{s.quat[2]} * s.quat[2] + double{s.quat[3]} * s.quat[3]);
        if (std::fabs(n - 1.0) > 1e-3) fail("the quaternion is not a unit");
        // The world and the steps: finite where they must be, steps at their own moments.
        const qelvo::Surroundings w = source.surroundings(t);
        if (!std::isfinite(w.altitude_m) || !std::isfinite(w.hinge_deg) ||
            std::isnan(w.proximity_cm) || !w.pressure_hpa || !std::isfinite(*w.pressure_hpa))
            fail("a world value is not finite");
        if (w.field) {
            check_finite(w.field->gravity.data(), 3);
            check_finite(w.field->mag.data(), 3);
        }
        const uint64_t steps = source.steps_by(t);
        if (steps > 0 && steps < (uint64_t{1} << 40)) {
            const auto at = source.step_time(steps);
            if (!at || !std::isfinite(*at)) fail("a counted step has no moment");
        }
        if (const auto fired = source.significant_motion_after(t)) {
            if (!std::isfinite(*fired) || (std::isfinite(t) && *fired < t))
                fail("significant motion before the moment asked");
        }
    }
    return 0;
}
