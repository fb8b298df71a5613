#include "tools/sim/sim_verify.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/event_batch.h"
#include "engine/motion_source.h"
#include "engine/profile/profile_file.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/record_format.h"
#include "engine/scenario/recipe.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"
#include "tools/client/counted.h"
#include "tools/client/event_format.h"
#include "tools/sim/sim_faults.h"
#include "tools/sim/sim_output.h"

namespace qelvo::sim {
namespace {

namespace record = ::qelvo::scenario::record;
using nlohmann::json;
using ::aidl::android::hardware::sensors::SensorType;
using profile::ReportingMode;

enum class Mode { default_mode, platform, profile };

// What the header says, checked; a refusal says why the record cannot be verified.
struct Header {
    Mode mode = Mode::default_mode;
    uint32_t seed = 0;
    int64_t pump_start_ns = 0;
    int64_t offset_ns = 0;
    std::shared_ptr<const scenario::Scenario> scenario;  // null: the hand-held model
    std::optional<profile::DeviceProfile> device;        // profile mode
    std::vector<double> rates;                           // per profile sensor, Hz
};

// Each continuous sensor's rate from the enabled list; every other sensor off.
Result<std::vector<double>> active_rates(const profile::DeviceProfile& p, const json& active) {
    std::vector<double> rates(p.sensors.size(), 0.0);
    for (const json& a : active) {
        const auto handle = a.is_object() ? a.find("handle") : json::const_iterator();
        const auto period = a.is_object() ? a.find("period_ns") : json::const_iterator();
        if (!a.is_object() || handle == a.end() || !handle->is_number_integer() ||
            period == a.end() || !period->is_number_integer() || period->get<int64_t>() <= 0)
            return Error{"an \"active\" entry is not {\"handle\", \"period_ns\", \"latency_ns\"}"};
        for (size_t i = 0; i < p.sensors.size(); ++i) {
            if (p.sensors[i].handle == handle->get<int64_t>() &&
                p.sensors[i].reporting_mode == ReportingMode::continuous)
                rates[i] = 1e9 / static_cast<double>(period->get<int64_t>());
        }
    }
    return rates;
}

Result<Header> read_header(const std::string& line, const std::string& path) {
    const json doc = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || !doc.contains(record::kPumpStartNs))
        return Error{"the first line is not a record header"};
    const auto get = [&](std::string_view key) {
        const auto it = doc.find(key);
        return it == doc.end() ? json() : *it;
    };
    const json seed = get("seed"), start = get(record::kPumpStartNs),
               offset = get(record::kSourceOffsetNs), mode = get(record::kMode),
               source = get("source"), document = get("scenario"),
               recipe = get(record::kRecipe);
    if (!seed.is_number_unsigned() || seed.get<uint64_t>() > UINT32_MAX)
        return Error{"the header has no valid \"seed\""};
    if (!start.is_number_integer()) return Error{"the header has no valid \"pump_start_ns\""};
    if (!offset.is_number_integer())
        return Error{"the header has no \"source_offset_ns\" (null: the service had not taken "
                     "the source yet, or an older record): the source's t is not known"};
    if (!mode.is_string())
        return Error{"the header has no \"mode\" (an older record): how t is found is not known"};
    if (!source.is_string()) return Error{"the header has no valid \"source\""};

    Header h;
    h.seed = seed.get<uint32_t>();
    h.pump_start_ns = start.get<int64_t>();
    h.offset_ns = offset.get<int64_t>();
    const std::string m = mode.get<std::string>();
    if (m == "default") {
        h.mode = Mode::default_mode;
    } else if (m == "platform") {
        h.mode = Mode::platform;
    } else if (m == "profile") {
        h.mode = Mode::profile;
    } else {
        return Error{"the header's mode \"" + m + "\" is not default, platform or profile"};
    }

    if (document.is_object()) {
        auto parsed = scenario::parse_scenario_beside(document.dump(), path);
        if (!parsed) return Error{"the header's scenario: " + parsed.error().message};
        h.scenario = std::move(parsed).value();
        if (h.scenario->seed) h.seed = *h.scenario->seed;  // as the service seeds it
    } else if (recipe.is_object()) {
        // A pose or gesture, rebuilt by the function that built it, with the header's seed.
        auto built = scenario::scenario_of_recipe(recipe.dump(), h.seed);
        if (!built) return Error{"the header's " + built.error().message};
        h.scenario = std::make_shared<const scenario::Scenario>(std::move(built).value());
    } else if (source.get<std::string>() != "handheld") {
        return Error{"the source \"" + source.get<std::string>() +
                     "\" has no scenario document or recipe in the header"};
    }

    if (h.mode == Mode::profile) {
        const json name = get(record::kProfile), active = get(record::kActive);
        if (!name.is_string()) return Error{"a profile record without \"profile\" in its header"};
        if (!active.is_array())
            return Error{"a profile record without \"active\" in its header: the rate each "
                         "sensor was sampled at, which its noise depends on, is not known"};
        if (h.scenario && !h.scenario->faults.empty())
            return Error{"a profile record of a scenario with faults is not verified"};
        auto loaded = profile::load_profile(name.get<std::string>(),
                                            profile::shipped_profile_folder());
        if (!loaded) return Error{"the header's profile: " + loaded.error().message};
        h.device = std::move(loaded).value();
        auto rates = active_rates(*h.device, active);
        if (!rates) return rates.error();
        h.rates = std::move(rates).value();
    }
    return h;
}

// One event line's parts that verifying reads.
struct RecordedEvent {
    int64_t timestamp = 0;
    int32_t handle = 0;
    int64_t type = 0;
    bool meta = false;
    std::vector<std::optional<float>> values;  // "values" then "bias"; nullopt: null
};

// The numbers of the array under `key` in `line` as written: nlohmann reads "-0" (a float's
// -0.0 as "%.9g" prints it) as the integer 0, without its sign. Empty when not found.
std::vector<std::string_view> written_numbers(std::string_view line, std::string_view key) {
    std::vector<std::string_view> out;
    const std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = line.find(quoted);
    if (at == std::string_view::npos) return out;
    at = line.find_first_not_of(" \t", at + quoted.size());
    if (at == std::string_view::npos || line[at] != ':') return out;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string_view::npos || line[at] != '[') return out;
    const size_t end = line.find(']', at);
    if (end == std::string_view::npos) return out;
    for (size_t from = at + 1; from < end;) {
        const size_t comma = std::min(line.find(',', from), end);
        const std::string_view token = line.substr(from, comma - from);
        const size_t first = token.find_first_not_of(" \t");
        out.push_back(first == std::string_view::npos ? std::string_view() : token.substr(first));
        from = comma + 1;
    }
    return out;
}

constexpr int64_t kLatestStampNs = std::numeric_limits<int64_t>::max() / 2;

Result<RecordedEvent> read_event(const std::string& line) {
    const json doc = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return Error{"not a JSON object"};
    const auto ts = doc.find(record::kTimestamp), handle = doc.find(record::kSensorHandle),
               type = doc.find(record::kSensorType), payload = doc.find(record::kPayload);
    if (ts == doc.end() || !ts->is_number_integer()) return Error{"no integer \"timestamp\""};
    // A clock's nanoseconds: never negative, and far from int64's end, so the search for a
    // cycle's clock reading (seconds before a stamp, microseconds after) stays in range.
    if (ts->get<int64_t>() < 0 || ts->get<int64_t>() > kLatestStampNs)
        return Error{"\"timestamp\" out of range (0 to " + std::to_string(kLatestStampNs) + ")"};
    if (handle == doc.end() || !handle->is_number_integer() ||
        handle->get<int64_t>() < INT32_MIN || handle->get<int64_t>() > INT32_MAX)
        return Error{"no integer \"sensorHandle\""};
    if (type == doc.end() || !type->is_number_integer()) return Error{"no integer \"sensorType\""};
    RecordedEvent e{ts->get<int64_t>(), static_cast<int32_t>(handle->get<int64_t>()),
                    type->get<int64_t>(), payload != doc.end() && *payload == "meta", {}};
    for (const std::string_view key : {record::kValues, record::kBias}) {
        const auto it = doc.find(key);
        if (it == doc.end()) continue;
        if (!it->is_array()) return Error{"\"" + std::string(key) + "\" is not an array"};
        std::vector<std::string_view> written;
        for (size_t k = 0; k < it->size(); ++k) {
            const json& v = (*it)[k];
            if (!v.is_null() && !v.is_number()) return Error{"a value is not a number"};
            std::optional<float> value;
            if (!v.is_null()) value = static_cast<float>(v.get<double>());
            if (v.is_number_integer() && v.get<int64_t>() == 0) {
                if (written.empty()) written = written_numbers(line, key);
                if (k < written.size() && written[k].starts_with('-')) value = -0.0f;
            }
            e.values.push_back(value);
        }
    }
    return e;
}

// Whether the profile's sensor is one the sampler gives the value of, at its event's timestamp.
bool sampled(const profile::ProfileSensor& s) {
    return s.type != SensorType::STEP_COUNTER && s.type != SensorType::STEP_DETECTOR &&
           (s.reporting_mode == ReportingMode::continuous ||
            s.reporting_mode == ReportingMode::on_change);
}

struct Tally {
    size_t events = 0, values = 0, differing = 0, skipped = 0;
    std::string listed;

    void compare(const RecordedEvent& e, std::span<const float> want) {
        ++events;
        for (size_t k = 0; k < want.size(); ++k) {
            ++values;
            const std::optional<float> got = k < e.values.size() ? e.values[k] : std::nullopt;
            if (got && std::memcmp(&*got, &want[k], sizeof(float)) == 0) continue;
            if (++differing > kListedDifferences) continue;
            listed += "  handle " + std::to_string(e.handle) + " timestamp " +
                      std::to_string(e.timestamp) + " value " + std::to_string(k) + ": got ";
            if (got) {
                append_float(listed, *got);
            } else {
                listed += k < e.values.size() ? "null" : "nothing";
            }
            listed += ", want ";
            append_float(listed, want[k]);
            listed += '\n';
        }
    }
};

// The values the pump writes for a recorded event from `sample`.
client::PayloadValues values_of(const RecordedEvent& e, const MotionSample& sample) {
    SensorEvent event;
    fill_sensor_event(e.handle, sample, e.timestamp, event);
    return client::payload_values(event);
}

// How far `sample` is from a cycle's recorded values: the sum of squared differences, and
// whether every value is the same float bit for bit.
struct Distance {
    double squares = 0.0;
    bool exact = true;
};

Distance distance(std::span<const RecordedEvent> cycle, const MotionSample& sample) {
    Distance d;
    for (const RecordedEvent& e : cycle) {
        const client::PayloadValues p = values_of(e, sample);
        for (size_t k = 0; k < p.count; ++k) {
            const std::optional<float> got = k < e.values.size() ? e.values[k] : std::nullopt;
            if (!got) {
                d.exact = false;
                continue;
            }
            if (std::memcmp(&*got, &p.values[k], sizeof(float)) != 0) d.exact = false;
            const double diff = static_cast<double>(*got) - static_cast<double>(p.values[k]);
            if (std::isfinite(diff)) d.squares += diff * diff;
        }
    }
    return d;
}

// The hand-held model in the default mode reads its t from the clock once per cycle, before it
// stamps the cycle's first event, and after it stamped the cycle before's last one; that reading
// is not recorded. The cycle's sample is the one at an instant in that span (`not_before` to the
// first stamp, at most a second; for a record's first cycle, the second before its first stamp)
// that gives every recorded value bit for bit. On a busy machine the pump can be held off the
// processor between the reading and the stamp for longer than a cycle, so the span is not taken
// to be one cycle long. The instant is found coarse to fine by the least squared difference
// (100 µs, then 1 µs steps), then nanosecond by nanosecond outwards from the best microsecond,
// up to 20 µs either side (the floats round, so the microsecond grid's best is often a few µs from
// the instant). When no instant gives every value, the closest sample is returned, and its
// differences are reported.
MotionSample find_cycle_sample(MotionSource& source, const Header& h,
                               std::span<const RecordedEvent> cycle,
                               std::optional<int64_t> not_before) {
    constexpr int64_t kMaxSpanNs = 1'000'000'000;
    constexpr int64_t kRefineNs = 20'000;  // seen: up to 4.1 µs in 990 cycles
    const int64_t first = cycle.front().timestamp;
    const int64_t earliest =
        std::clamp(not_before.value_or(first - kMaxSpanNs), first - kMaxSpanNs, first);
    const auto at = [&](int64_t ns) {
        return source.sample(source_time(ns, h.pump_start_ns, h.offset_ns));
    };
    const auto best_between = [&](int64_t from, int64_t to, int64_t step) {
        int64_t best = to;
        double least = INFINITY;
        for (int64_t ns = to; ns >= from; ns -= step) {
            const Distance d = distance(cycle, at(ns));
            if (d.exact) return std::pair{ns, true};
            if (d.squares < least) {
                least = d.squares;
                best = ns;
            }
        }
        return std::pair{best, false};
    };
    auto [coarse, exact] = best_between(earliest, first, 100'000);
    if (exact) return at(coarse);
    auto [fine, fine_exact] =
        best_between(std::max(earliest, coarse - 100'000), std::min(first, coarse + 100'000), 1'000);
    if (fine_exact) return at(fine);
    for (int64_t step = 1; step <= kRefineNs; ++step) {
        for (const int64_t ns : {fine - step, fine + step}) {
            if (ns <= first && ns >= earliest && distance(cycle, at(ns)).exact)
                return at(ns);
        }
    }
    return at(fine);
}

}  // namespace

int verify_record(const std::string& path, std::ostream& out, std::ostream& err) {
    const auto refuse = [&](const std::string& why) {
        err << "qelvo-sim: --verify: " << path << ": cannot verify: " << why << '\n';
        return 2;
    };
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return refuse("cannot read it, or it is empty");
    auto header = read_header(line, path);
    if (!header) return refuse(header.error().message);
    const Header& h = *header;

    std::unique_ptr<MotionSource> source;
    if (h.scenario) {
        source = std::make_unique<scenario::ScenarioSource>(h.scenario, h.seed);
    } else {
        source = std::make_unique<HandheldSource>(h.seed);
    }
    std::optional<profile::ProfileSampler> sampler;
    std::vector<profile::SensorReading> readings;
    if (h.device) {
        sampler.emplace(*h.device, h.seed, h.rates);
        readings.resize(h.device->sensors.size());
    }
    const auto t_of = [&](int64_t ns) { return source_time(ns, h.pump_start_ns, h.offset_ns); };

    Tally tally;
    MotionSample cycle_sample{};
    size_t last_rank = kPumpOrder.size();  // a default-mode cycle starts where the order restarts
    std::vector<RecordedEvent> cycle;  // the default mode's hand-held events of one cycle
    std::optional<int64_t> last_stamp;  // the last stamp of the cycle before, once there is one
    const auto check_cycle = [&] {
        if (cycle.empty()) return;
        const MotionSample sample = find_cycle_sample(*source, h, cycle, last_stamp);
        for (const RecordedEvent& e : cycle) {
            const client::PayloadValues p = values_of(e, sample);
            tally.compare(e, std::span(p.values.data(), p.count));
        }
        last_stamp = std::max_element(cycle.begin(), cycle.end(), [](const auto& a, const auto& b) {
                         return a.timestamp < b.timestamp;
                     })->timestamp;
        cycle.clear();
    };
    for (size_t line_no = 2; std::getline(in, line); ++line_no) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto e = read_event(line);
        if (!e) return refuse("line " + std::to_string(line_no) + ": " + e.error().message);
        if (h.device) {
            const profile::ProfileSensor* s = h.device->find(e->handle);
            if (e->meta || s == nullptr || static_cast<int64_t>(s->type) != e->type ||
                !sampled(*s)) {
                ++tally.skipped;
                continue;
            }
            read_profile(*source, *sampler, t_of(e->timestamp), readings);
            const size_t i = static_cast<size_t>(s - h.device->sensors.data());
            tally.compare(*e, std::span(readings[i].values.data(), readings[i].count));
            continue;
        }
        const SensorSpec* spec = find_sensor(e->handle);
        if (e->meta || spec == nullptr || static_cast<int64_t>(spec->type) != e->type) {
            ++tally.skipped;
            continue;
        }
        if (h.mode == Mode::default_mode && !h.scenario) {
            if (spec->pump_rank <= last_rank) check_cycle();
            last_rank = spec->pump_rank;
            cycle.push_back(std::move(e).value());
            continue;
        }
        MotionSample sample;
        if (h.mode == Mode::default_mode) {
            if (spec->pump_rank <= last_rank) cycle_sample = source->sample(t_of(e->timestamp));
            last_rank = spec->pump_rank;
            sample = cycle_sample;
        } else {
            sample = source->sample(t_of(e->timestamp));
        }
        const client::PayloadValues p = values_of(*e, sample);
        tally.compare(*e, std::span(p.values.data(), p.count));
    }
    if (in.bad()) return refuse("cannot read it");
    check_cycle();

    out << "verify: " << client::counted(tally.events, "event") << " checked, "
        << client::counted(tally.values, "value") << " compared, " << tally.differing
        << (tally.differing == 1 ? " differs, " : " differ, ") << tally.skipped << " skipped\n"
        << tally.listed;
    out.flush();
    return tally.differing == 0 ? 0 : 1;
}

}  // namespace qelvo::sim
