/*
 * Reads a replay segment's trace settings into its Segment, loading each trace through the
 * caller's reader at most once per scenario. read_replay picks the interpolation, then a native
 * file or an export format; read_native and read_export consult and fill the shared ReplayTraces
 * cache, whose file count and sample total bound each new read. Every fault is raised through
 * refuse with the offending key's path.
 */
#include "engine/scenario/replay_parse.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/scenario/json_values.h"

namespace qelvo::scenario {
namespace {

using nlohmann::json;

// Counted in files: an export of four files uses four of the eight.
constexpr size_t kMaxTraces = 8;
// Longest file name a replay may give, so that the names the document carries fit its transport.
constexpr size_t kMaxFileName = 4096;

std::string file_name(const json& j, const JsonPath& p, std::string_view key) {
    const std::optional<std::string> file = text(j, p, key);
    // An absent key and an empty string are both reported as missing.
    if (!file || file->empty()) refuse(child(p, key), "missing");
    if (file->size() > kMaxFileName) refuse(child(p, key), "longer than 4096 bytes");
    return *file;
}

struct ExportFile {
    TraceRole role;
    std::string name;
    JsonPath path;
};

void read_native(const std::string& file, const JsonPath& p, const TraceFileReader& read_trace,
                 ReplayTraces& traces, Segment& seg) {
    // Checked before the cache, so even an already read file is refused when no reader is given.
    if (!read_trace) refuse(child(p, "file"), "traces cannot be read here");
    if (const auto known = traces.native.find(file); known != traces.native.end()) {
        seg.trace = known->second;
        return;
    }
    if (traces.files() >= kMaxTraces)
        refuse(child(p, "file"), "more than 8 different traces in one scenario");
    // The budget left for this read; capping used keeps the subtraction from wrapping.
    const size_t used = std::min(traces.sample_bytes(), kMaxTraceSampleBytes);
    TraceResult trace = read_trace(file, TraceFileKind{}, kMaxTraceSampleBytes - used);
    if (!trace) refuse(child(p, "file"), file + ": " + trace.error().message);
    seg.trace = std::make_shared<const Trace>(std::move(trace).value());
    traces.native.emplace(file, seg.trace);
}

void read_export(const json& j, const JsonPath& p, TraceFormat format,
                 const TraceFileReader& read_trace, ReplayTraces& traces, Segment& seg) {
    bool ios = false;
    if (const auto platform = text(j, p, "platform")) {
        if (format != TraceFormat::sensor_logger)
            refuse(child(p, "platform"), "only a sensor-logger export names its platform");
        if (*platform != "android" && *platform != "ios")
            refuse(child(p, "platform"), "must be android or ios");
        ios = *platform == "ios";
    }
    std::vector<ExportFile> files;  // at most one a role
    if (format == TraceFormat::gnss_logger) {
        if (j.contains("files")) refuse(child(p, "files"), "a gnss-logger log is one file");
        // A gnss-logger log is one file named by "file" with role whole; the other formats name
        // one file per role under "files".
        files.push_back({TraceRole::whole, file_name(j, p, "file"), child(p, "file")});
    } else {
        if (j.contains("file"))
            refuse(child(p, "file"), "this format has a file per sensor: name them in files");
        const JsonPath fp = child(p, "files");
        const auto it = j.find("files");
        if (it == j.end()) refuse(fp, "missing");
        object_at(*it, fp);
        if (it->empty()) refuse(fp, "names no file");
        for (const auto& [key, value] : it->items()) {
            const std::optional<TraceRole> role = trace_role_named(key);
            // JSON object keys are unique, so each role appears at most once.
            if (!role || !format_reads(format, *role))
                refuse(child(fp, key),
                       format == TraceFormat::phyphox
                           ? "not a phyphox file (accelerometer, linear_acceleration, "
                             "gyroscope, magnetometer)"
                           : "not a sensor-logger file (accelerometer, total_acceleration, "
                             "gyroscope, magnetometer, gravity, orientation)");
            files.push_back({*role, file_name(*it, fp, key), child(fp, key)});
        }
    }
    // One key for the export: its format, platform, and each role's file (lengths keep names
    // of any content apart).
    std::string key = std::to_string(static_cast<int>(format)) + (ios ? "i" : "a");
    for (const ExportFile& f : files)
        key += std::string(trace_role_name(f.role)) + ":" + std::to_string(f.name.size()) + ":" +
               f.name;
    // files is never empty here, since both branches refuse an empty set, so front() has a path to
    // blame.
    if (!read_trace) refuse(files.front().path, "traces cannot be read here");
    if (const auto known = traces.exports.find(key); known != traces.exports.end()) {
        seg.trace = known->second.trace;
        return;
    }
    // Counts every file of the new export: six files already read plus an export of three is
    // refused.
    if (traces.files() + files.size() > kMaxTraces)
        refuse(files.back().path, "more than 8 different traces in one scenario");
    size_t used = std::min(traces.sample_bytes(), kMaxTraceSampleBytes);
    std::vector<Trace> parts;
    parts.reserve(files.size());
    for (const ExportFile& f : files) {
        TraceResult part =
            read_trace(f.name, TraceFileKind{format, f.role, ios}, kMaxTraceSampleBytes - used);
        if (!part) refuse(f.path, f.name + ": " + part.error().message);
        // Each part's samples are added before the next read, so later files of the export get a
        // smaller budget; the cap again prevents wrap.
        used = std::min(used + part->sample_bytes(), kMaxTraceSampleBytes);
        parts.push_back(std::move(part).value());
    }
    // The cache entry records how many files this merged trace counts.
    seg.trace = std::make_shared<const Trace>(merge_traces(std::move(parts)));
    traces.exports.emplace(std::move(key), ReplayTraces::Export{seg.trace, files.size()});
}

}  // namespace

size_t ReplayTraces::files() const {
    // A native trace is one file; an export counts all of its files.
    size_t n = native.size();
    for (const auto& [key, e] : exports) n += e.files;
    return n;
}

size_t ReplayTraces::sample_bytes() const {
    size_t n = 0;
    for (const auto& [name, t] : native) n += t->sample_bytes();
    for (const auto& [key, e] : exports) n += e.trace->sample_bytes();
    return n;
}

void read_replay(const json& j, const JsonPath& p, const TraceFileReader& read_trace,
                 ReplayTraces& traces, Segment& seg) {
    const std::optional<std::string> format_name = text(j, p, "format");
    // Our own formats: checked in the order they always were.
    std::optional<std::string> file;
    // Without a format, file is required and read first, so its fault comes before
    // interpolation's.
    if (!format_name) file = file_name(j, p, "file");
    const std::string interp = text(j, p, "interpolation").value_or("hold");
    if (interp != "hold" && interp != "linear")
        refuse(child(p, "interpolation"), "must be hold or linear");
    seg.linear = interp == "linear";
    if (file) {
        read_native(*file, p, read_trace, traces, seg);
        return;
    }
    // format_name is set here, because file stays empty only when a format was given.
    const std::optional<TraceFormat> format = trace_format_named(*format_name);
    if (!format) refuse(child(p, "format"), "must be sensor-logger, phyphox or gnss-logger");
    read_export(j, p, *format, read_trace, traces, seg);
}

}  // namespace qelvo::scenario
