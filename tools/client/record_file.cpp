#include "tools/client/record_file.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "engine/scenario/record_format.h"
#include "tools/client/event_format.h"

namespace qelvo::client {

std::string source_change(const std::string& header_line, const std::string& describe_json) {
    // Both texts come from another process: parsed without exceptions, their kinds checked.
    const auto before = nlohmann::json::parse(header_line, nullptr, /*allow_exceptions=*/false);
    const auto after = nlohmann::json::parse(describe_json, nullptr, /*allow_exceptions=*/false);
    if (!before.is_object() || !after.is_object()) return "";
    const auto text = [](const nlohmann::json& doc, const char* key) {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto offset = [](const nlohmann::json& doc) -> std::optional<int64_t> {
        const auto it = doc.find(scenario::record::kSourceOffsetNs);
        if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int64_t>();
    };
    const std::string from = text(before, "source"), to = text(after, "source");
    if (from.empty() || to.empty()) return "";
    if (from != to) return "from " + from + " to " + to;
    const auto started = offset(before), now = offset(after);
    if (started && now && *started != *now) return from + " reloaded";
    return "";
}

Result<std::string> record_header(const std::string& describe_json) {
    // The service is another process: its text is parsed without exceptions and checked.
    const auto doc = nlohmann::json::parse(describe_json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return Error{"describe: the service's answer is not a JSON object"};
    const auto field = [&](const char* name, bool (nlohmann::json::*is)() const noexcept)
        -> const nlohmann::json* {
        const auto it = doc.find(name);
        return it == doc.end() || !((*it).*is)() ? nullptr : &*it;
    };
    const auto lacks = [](const char* name) {
        return Error{std::string("describe: the service's answer lacks a valid \"") + name + "\""};
    };
    const auto* seed = field("seed", &nlohmann::json::is_number_unsigned);
    if (seed == nullptr) return lacks("seed");
    const auto* source = field("source", &nlohmann::json::is_string);
    if (source == nullptr) return lacks("source");
    const auto* start = field("pump_start_ns", &nlohmann::json::is_number_integer);
    if (start == nullptr) return lacks("pump_start_ns");
    const auto scenario = doc.find("scenario");

    nlohmann::ordered_json header;
    header["seed"] = *seed;
    header["source"] = *source;
    header["scenario"] = scenario != doc.end() ? *scenario : nlohmann::json();
    header[std::string(scenario::record::kPumpStartNs)] = *start;
    // A service that has not taken the source yet says null: kept as it is.
    const auto offset = doc.find(scenario::record::kSourceOffsetNs);
    header[std::string(scenario::record::kSourceOffsetNs)] =
        offset != doc.end() && offset->is_number_integer() ? *offset : nlohmann::json();
    // What a verifier needs beyond those: the mode (how t is found), the served profile (null
    // outside profile mode), and the sensors the framework had enabled, when describe has them.
    const auto* mode = field("mode", &nlohmann::json::is_string);
    header[std::string(scenario::record::kMode)] = mode != nullptr ? *mode : nlohmann::json();
    const auto* profile = field("profile", &nlohmann::json::is_string);
    header[std::string(scenario::record::kProfile)] =
        profile != nullptr ? *profile : nlohmann::json();
    if (const auto* active = field("active", &nlohmann::json::is_array))
        header[std::string(scenario::record::kActive)] = *active;
    // What rebuilds a pose or gesture, when describe has the key: null for any other source.
    if (const auto recipe = doc.find(scenario::record::kRecipe); recipe != doc.end())
        header[std::string(scenario::record::kRecipe)] =
            recipe->is_object() ? *recipe : nlohmann::json();
    // Replacement, not an exception, for invalid UTF-8 the service might send.
    return header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool RecordSink::write_header() {
    if (header_written_) return true;
    header_written_ = true;
    const Result<std::string> line = header_();
    if (!line) {
        error_ = line.error().message;
        return false;
    }
    std::fwrite(line->data(), 1, line->size(), out_);
    std::fputc('\n', out_);
    return true;
}

void RecordSink::on_events(std::span<const Event> events, int64_t read_ns) {
    if (!write_header()) return;
    for (const Event& e : events) {
        const std::string text = event_jsonl(e, read_ns);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
    }
}

void RecordSink::on_tick(bool final) {
    if (final) write_header();  // a session without events still says what it recorded
    std::fflush(out_);
}

}  // namespace qelvo::client
