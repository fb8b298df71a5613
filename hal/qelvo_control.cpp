#include "hal/qelvo_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>

#include <nlohmann/json.hpp>

#include "engine/motion_source.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"

namespace qelvo {
namespace {

using ::ndk::ScopedAStatus;
using scenario::Scenario;
using scenario::Segment;
using scenario::SegmentKind;

constexpr size_t kMaxTraceBytes = 16u << 20;

ScopedAStatus illegal(const std::string& message) {
    return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, message.c_str());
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

// The whole of a caller's descriptor, when it is a regular file of at most kMaxTraceBytes.
scenario::TraceResult read_trace_descriptor(int fd, std::string_view name) {
    const std::string where = "trace \"" + std::string(name) + "\": ";
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return scenario::TraceError{where + "unreadable"};
    if (!S_ISREG(st.st_mode)) return scenario::TraceError{where + "not a regular file"};
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxTraceBytes) {
        return scenario::TraceError{where + "larger than 16 MiB"};
    }
    // Sized by the bound, not by the file: it may grow while it is read.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() >= kMaxTraceBytes + 1) break;
            text.resize(std::min(kMaxTraceBytes + 1, text.size() + 4096));
        }
        const ssize_t n =
            ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return scenario::TraceError{where + "unreadable"};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxTraceBytes) return scenario::TraceError{where + "larger than 16 MiB"};
    text.resize(got);
    return scenario::parse_trace(text);
}

bool pose_in_range(double azimuth, double pitch, double roll, double over) {
    return std::isfinite(azimuth) && std::isfinite(pitch) && std::isfinite(roll) &&
           std::isfinite(over) && pitch >= -90.0 && pitch <= 90.0 && roll >= -180.0 &&
           roll <= 180.0 && over >= 0.0 && over <= 3600.0;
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
        out["scenario"] =
            info.document.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(info.document);
        out["params"] = params_json(sensors_->device_params());
        *_aidl_return = out.dump();
    } catch (const std::exception&) {
        return ScopedAStatus::fromExceptionCode(EX_SERVICE_SPECIFIC);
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
        const scenario::TraceReader read_trace = [&](std::string_view name) {
            const auto it = std::find(in_traceNames.begin(), in_traceNames.end(), name);
            if (it == in_traceNames.end()) {
                return scenario::TraceResult(
                    scenario::TraceError{"trace \"" + std::string(name) + "\" was not passed"});
            }
            const size_t index = static_cast<size_t>(it - in_traceNames.begin());
            return read_trace_descriptor(in_traces.fds[index].get(), name);
        };
        auto parsed = scenario::parse_scenario(in_text, read_trace);
        if (const auto* error = std::get_if<scenario::ScenarioError>(&parsed)) {
            return illegal(error->message);
        }
        auto loaded = std::get<std::shared_ptr<const Scenario>>(std::move(parsed));
        // The parser accepted the text, so it is JSON.
        const nlohmann::json doc = nlohmann::json::parse(in_text);
        const SensorsMode& running = sensors_->running_mode();
        if (doc.contains("mode") && loaded->mode != running.scenario_mode()) {
            return illegal(std::string("mode: the service runs in ") + running.name() +
                           " mode, chosen at its start; a loaded scenario cannot change it");
        }
        MutexLock lock(command_mutex_);
        QelvoSensors::SourceInfo info;
        info.seed = loaded->seed.value_or(sensors_->seed());
        info.name = "scenario:" + (loaded->name.empty() ? std::string("inline") : loaded->name);
        info.document = doc.dump();
        info.scenario = loaded;
        auto source = std::make_unique<scenario::ScenarioSource>(loaded, info.seed);
        // Warmed here: a random walk's memo catches up to now off the pump thread.
        (void)source->sample(t_now());
        sensors_->install_source(std::move(source), std::move(info));
    } catch (const std::exception&) {
        return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "out of memory");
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
        const double now = t_now();
        auto timeline = std::make_shared<Scenario>();
        timeline->seed = sensors_->seed();
        Segment hold;
        hold.kind = SegmentKind::hold;
        if (in_overSeconds == 0.0) {
            hold.pose = target;
            timeline->timeline.push_back(hold);
        } else {
            // Held where the device is now until now, turned over the given time, then held.
            const QelvoSensors::SourceInfo current = sensors_->source_info();
            const MotionSample here =
                current.scenario != nullptr
                    ? scenario::ScenarioSource(current.scenario, current.seed).sample(now)
                    : compute_motion_sample(sensors_->device_params(), now);
            hold.pose = quat_from(here);
            if (now > 0.0) {
                hold.duration_s = now;
                timeline->timeline.push_back(hold);
            }
            Segment turn;
            turn.kind = SegmentKind::rotate;
            turn.pose = target;
            turn.duration_s = in_overSeconds;
            if (timeline->timeline.empty()) {
                // The first segment starts from the current orientation.
                Segment start = hold;
                start.duration_s = 1e-9;
                timeline->timeline.push_back(start);
            }
            timeline->timeline.push_back(turn);
            Segment rest;
            rest.kind = SegmentKind::hold;
            timeline->timeline.push_back(rest);
        }
        QelvoSensors::SourceInfo info;
        info.name = "pose";
        info.seed = sensors_->seed();
        info.scenario = timeline;
        auto source = std::make_unique<scenario::ScenarioSource>(timeline, info.seed);
        (void)source->sample(now);
        sensors_->install_source(std::move(source), std::move(info));
    } catch (const std::exception&) {
        return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "out of memory");
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoControl::useHandheld() {
    if (!same_user()) return refused_caller();
    try {
        MutexLock lock(command_mutex_);
        sensors_->install_handheld();
    } catch (const std::exception&) {
        return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "out of memory");
    }
    return ScopedAStatus::ok();
}

}  // namespace qelvo
