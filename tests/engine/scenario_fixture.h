// Helpers shared by the scenario tests: a source from JSON text, the shipped examples, and the
// platform's orientation formulas applied to a sample.
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scenario/orientation.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"

namespace qelvo::testing {

using namespace ::qelvo::scenario;

inline std::shared_ptr<const Scenario> ParseOrFail(std::string_view text,
                                                   const TraceReader& reader = {}) {
    ScenarioResult r = parse_scenario(text, reader);
    if (!r) {
        ADD_FAILURE() << r.error().message;
        return nullptr;
    }
    return *r;
}

inline std::vector<std::filesystem::path> ExampleFiles() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(QELVO_SCENARIO_DIR))
        if (e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::shared_ptr<const Scenario> LoadExample(const std::filesystem::path& path) {
    ScenarioResult r = load_scenario_file(path.string());
    if (!r) {
        ADD_FAILURE() << r.error().message;
        return nullptr;
    }
    return *r;
}

inline Quat QuatOf(const MotionSample& s) { return {s.quat[0], s.quat[1], s.quat[2], s.quat[3]}; }

// The angle, in degrees, between two orientations.
inline double AngleBetweenDeg(const Quat& a, const Quat& b) {
    // From the vector part of the difference: acos near 1 would lose the small angles.
    const Quat d = multiply(conjugate(normalised(a)), normalised(b));
    const double s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return 2.0 * std::atan2(s, std::fabs(d.w)) * 180.0 / M_PI;
}

inline double Deg(double rad) { return rad * 180.0 / M_PI; }

}  // namespace qelvo::testing
