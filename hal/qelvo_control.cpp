#include "hal/qelvo_control.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>

#include <nlohmann/json.hpp>

#include "engine/motion_source.h"
#include "engine/result.h"
#include "engine/scenario/gestures.h"
#include "engine/scenario/play_length.h"
#include "engine/scenario/pose_scenario.h"
#include "engine/scenario/recipe.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/internal/control_status.h"

namespace qelvo {
namespace {

using ::ndk::ScopedAStatus;
using scenario::Scenario;

ScopedAStatus illegal(const std::string& message) {
    return status_of(Error{message, EX_ILLEGAL_ARGUMENT});
}

ScopedAStatus refused_caller() {
    return ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY,
                                                       "caller is not the service's user");
}

bool same_user() { return AIBinder_getCallingUid() == ::getuid(); }

std::string format_float(float v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return std::string(buf, static_cast<size_t>(n));
}

// Every DeviceParams field by its name, each float printed as qelvo-sim prints it.
nlohmann::json params_json(const DeviceParams& p) {
    nlohmann::json out = nlohmann::json::object();
    const auto scalar = [&](const char* name, float v) {
        out[name] = nlohmann::json::parse(format_float(v));
    };
    const auto list = [&](const char* name, std::span<const float> values) {
        nlohmann::json a = nlohmann::json::array();
        for (float v : values) a.push_back(nlohmann::json::parse(format_float(v)));
        out[name] = std::move(a);
    };
    scalar("yaw_base_deg", p.yaw_base_deg);
    scalar("pitch_base_deg", p.pitch_base_deg);
    scalar("roll_base_deg", p.roll_base_deg);
    scalar("yaw_drift_dps", p.yaw_drift_dps);
    scalar("pitch_drift_dps", p.pitch_drift_dps);
    scalar("roll_drift_dps", p.roll_drift_dps);
    scalar("wobble_amp_deg", p.wobble_amp_deg);
    scalar("accel_amp", p.accel_amp);
    list("phase", p.phase);
    list("sway_freq", p.sway_freq);
    list("wobble_freq", p.wobble_freq);
    list("mag_base", p.mag_base);
    return out;
}

// The trace `name` from the caller's descriptor for it, read a block at a time: its text is
// never held whole beside its samples.
scenario::TraceResult read_trace(int fd, std::string_view name,
                                 const scenario::TraceFileKind& kind, size_t budget_bytes) {
    scenario::TraceResult trace = scenario::read_trace_fd(fd, kind, budget_bytes);
    if (!trace) return trace.error().prefixed("trace \"" + std::string(name) + "\"");
    return trace;
}

// The heap pages that replaced sources left free go back to the system: the C library keeps
// freed memory for reuse otherwise, and a replay's samples are tens of MiB.
void give_back_freed_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

bool pose_in_range(double azimuth, double pitch, double roll, double over) {
    return std::isfinite(azimuth) && std::isfinite(pitch) && std::isfinite(roll) &&
           std::isfinite(over) && pitch >= -90.0 && pitch <= 90.0 && roll >= -180.0 &&
           roll <= 180.0 && over >= 0.0 && over <= 3600.0;
}

// describe's "timeline": the playing source's t, the length of one play of its scenario (of one
// pass for a loop; null when it never ends) and whether that play has finished (false until the
// pump takes the source; null for the hand-held model).
nlohmann::json timeline_json(const QelvoSensors::SourceInfo& info,
                             const std::optional<double>& source_t) {
    nlohmann::json out = nlohmann::json::object();
    out["t"] = source_t ? nlohmann::json(*source_t) : nlohmann::json(nullptr);
    if (info.scenario == nullptr) {
        out["duration_s"] = nullptr;
        out["done"] = nullptr;
        return out;
    }
    const std::optional<double> length = scenario::play_length_s(*info.scenario);
    out["duration_s"] = length ? nlohmann::json(*length) : nlohmann::json(nullptr);
    out["done"] = source_t.has_value() && scenario::play_done(*info.scenario, *source_t);
    return out;
}

scenario::Quat quat_from(const MotionSample& s) {
    return scenario::normalised(scenario::Quat{s.quat[0], s.quat[1], s.quat[2], s.quat[3]});
}

}  // namespace

QelvoControl::QelvoControl(std::shared_ptr<QelvoSensors> sensors) : sensors_(std::move(sensors)) {}

double QelvoControl::t_now() const {
    const int64_t start = sensors_->pump_start();
    if (start == 0) return 0.0;
    return std::max(0.0, cycle_time(sensors_->pump_clock_now(), start));
}

std::optional<double> QelvoControl::source_t_now(const QelvoSensors::SourceInfo& info) const {
    if (!info.offset_ns) return std::nullopt;
    const int64_t start = sensors_->pump_start();
    if (start == 0) return 0.0;
    return source_time(sensors_->pump_clock_now(), start, *info.offset_ns);
}

scenario::Quat QelvoControl::orientation_now() const {
    const QelvoSensors::SourceInfo current = sensors_->source_info();
    const double at = source_t_now(current).value_or(0.0);
    const MotionSample here =
        current.scenario != nullptr
            ? scenario::ScenarioSource(current.scenario, current.seed).sample(at)
            : compute_motion_sample(sensors_->device_params(), at);
    return quat_from(here);
}

void QelvoControl::play_built(std::shared_ptr<const Scenario> timeline, std::string name,
                              std::string recipe) {
    QelvoSensors::SourceInfo info;
    info.name = std::move(name);
    info.recipe = std::move(recipe);
    info.seed = sensors_->seed();
    info.scenario = timeline;
    auto source = std::make_unique<scenario::ScenarioSource>(std::move(timeline), info.seed);
    (void)source->sample(0.0);
    sensors_->install_source(std::move(source), std::move(info));
    give_back_freed_memory();
}

ScopedAStatus QelvoControl::describe(std::string* _aidl_return) {
    if (!same_user()) return refused_caller();
    try {
        const QelvoSensors::SourceInfo info = sensors_->source_info();
        nlohmann::json out = nlohmann::json::object();
        out["seed"] = info.seed;
        out["source"] = info.name;
        out["mode"] = sensors_->running_mode().name();
        out["pump_start_ns"] = sensors_->pump_start();
        out["t"] = t_now();
        // Where the source played has its t = 0, and its t now (both null until the pump has
        // taken a source just loaded).
        out["source_offset_ns"] =
            info.offset_ns ? nlohmann::json(*info.offset_ns) : nlohmann::json(nullptr);
        const std::optional<double> source_t = source_t_now(info);
        out["source_t"] = source_t ? nlohmann::json(*source_t) : nlohmann::json(nullptr);
        out["timeline"] = timeline_json(info, source_t);
        // A parsed document's compact form is at most kMaxScenarioBytes, so the reply fits one
        // transaction whatever was accepted.
        out["scenario"] = info.scenario == nullptr || info.scenario->document.empty()
                              ? nlohmann::json(nullptr)
                              : nlohmann::json::parse(info.scenario->document);
        // What rebuilds a pose or gesture, which has no document (null for any other source).
        out["recipe"] = info.recipe.empty() ? nlohmann::json(nullptr)
                                            : nlohmann::json::parse(info.recipe);
        out["params"] = params_json(sensors_->device_params());
        out["profile"] = sensors_->profile() != nullptr ? nlohmann::json(sensors_->profile()->name)
                                                        : nlohmann::json(nullptr);
        sensors_->running_mode().describe_state(out);
        *_aidl_return = out.dump();
    } catch (...) {
        return status_of_caught(EX_SERVICE_SPECIFIC);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoControl::loadScenario(const std::string& in_text,
                                         const std::vector<std::string>& in_traceNames,
                                         const NativeHandle& in_traces) {
    if (!same_user()) return refused_caller();
    if (in_traceNames.size() != in_traces.fds.size()) {
        return illegal("traceNames and the traces' descriptors differ in number");
    }
    try {
        // Each file of a multi-file export is one of traceNames, as a single trace is.
        const scenario::TraceFileReader reader =
            [&](std::string_view name, const scenario::TraceFileKind& kind,
                size_t budget) -> scenario::TraceResult {
            const auto it = std::find(in_traceNames.begin(), in_traceNames.end(), name);
            if (it == in_traceNames.end())
                return Error{"trace \"" + std::string(name) + "\" was not passed"};
            return read_trace(in_traces.fds[static_cast<size_t>(it - in_traceNames.begin())].get(),
                              name, kind, budget);
        };
        auto parsed = scenario::parse_scenario_files(in_text, reader);
        if (!parsed) {
            give_back_freed_memory();  // what a refused trace had read so far
            return illegal(parsed.error().message);
        }
        const SensorsMode& running = sensors_->running_mode();
        if (parsed.value()->mode && *parsed.value()->mode != running.scenario_mode()) {
            return illegal(std::string("mode: the service runs in ") + running.name() +
                           " mode, chosen at its start; a loaded scenario cannot change it");
        }
        // A fault schedule is applied to a profile's sensors only: elsewhere refused rather
        // than played without it.
        if (!parsed.value()->faults.empty() && sensors_->profile() == nullptr) {
            return illegal("faults: the service applies fault schedules in profile mode only");
        }
        const auto& served = sensors_->profile();
        if (const std::string& wanted = parsed.value()->profile; !wanted.empty() && served) {
            // Which profile is served is chosen at start. A scenario names one by a shipped
            // name or a path: it fits when that name, or the path's file name without
            // ".json", is the served profile's name. No file it names is opened here. The
            // described device plays any scenario: its world keys have no sensor there.
            const std::string stem = std::filesystem::path(wanted).stem().string();
            if (wanted != served->name && stem != served->name) {
                return illegal("profile: the service serves the profile \"" + served->name +
                               "\", chosen at its start; a loaded scenario cannot change it");
            }
        }
        MutexLock lock(command_mutex_);
        QelvoSensors::SourceInfo info =
            scenario_info(std::move(parsed).value(), sensors_->seed(), "inline");
        auto source = std::make_unique<scenario::ScenarioSource>(info.scenario, info.seed);
        // Its start is sampled here, off the pump thread: the pump plays it from its t = 0.
        (void)source->sample(0.0);
        sensors_->install_source(std::move(source), std::move(info));
        give_back_freed_memory();
    } catch (...) {
        return status_of_caught(EX_ILLEGAL_ARGUMENT);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoControl::setPose(double in_azimuthDeg, double in_pitchDeg, double in_rollDeg,
                                    double in_overSeconds) {
    if (!same_user()) return refused_caller();
    if (!pose_in_range(in_azimuthDeg, in_pitchDeg, in_rollDeg, in_overSeconds)) {
        return illegal(
            "pose: azimuth finite, pitch in [-90, 90], roll in [-180, 180], over in [0, 3600]");
    }
    try {
        MutexLock lock(command_mutex_);
        constexpr double kDeg = M_PI / 180.0;
        const scenario::Quat target =
            scenario::quat_of({in_azimuthDeg * kDeg, in_pitchDeg * kDeg, in_rollDeg * kDeg});
        // Turned from where the device is now (the playing source at its own t); the pose
        // plays from its t = 0 once the pump takes it.
        const scenario::Quat from =
            in_overSeconds == 0.0 ? scenario::Quat{} : orientation_now();
        auto timeline = std::make_shared<const Scenario>(
            scenario::pose_scenario(from, target, in_overSeconds, sensors_->seed()));
        play_built(std::move(timeline), "pose",
                   scenario::pose_recipe(from, target, in_overSeconds));
    } catch (...) {
        return status_of_caught(EX_ILLEGAL_ARGUMENT);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoControl::playGesture(const std::string& in_kind, double in_durationS,
                                        double in_intensity) {
    if (!same_user()) return refused_caller();
    try {
        MutexLock lock(command_mutex_);
        const scenario::Quat from = orientation_now();
        Result<Scenario> built = scenario::gesture_scenario(in_kind, in_durationS, in_intensity,
                                                            from, sensors_->seed());
        if (!built) return illegal(built.error().message);
        play_built(std::make_shared<const Scenario>(std::move(built).value()),
                   "gesture:" + in_kind,
                   scenario::gesture_recipe(in_kind, in_durationS, in_intensity, from));
    } catch (...) {
        return status_of_caught(EX_ILLEGAL_ARGUMENT);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoControl::useHandheld() {
    if (!same_user()) return refused_caller();
    try {
        MutexLock lock(command_mutex_);
        sensors_->install_handheld();
        give_back_freed_memory();
    } catch (...) {
        return status_of_caught(EX_ILLEGAL_ARGUMENT);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoControl::setDynamicSensorConnected(const std::string& in_name,
                                                     bool in_connected) {
    if (!same_user()) return refused_caller();
    try {
        return sensors_->running_mode().set_dynamic_connected(in_name, in_connected);
    } catch (...) {
        return status_of_caught(EX_ILLEGAL_ARGUMENT);
    }
}

}  // namespace qelvo
