/*
 * Serializes one read's events into the page's batch JSON, each event an array of its handle, its
 * timestamp and its payload values as formatted by client::json_float.
 */
#include "tools/console/event_batch.h"

namespace qelvo::console {

std::string event_batch_json(std::span<const client::Event> events, int64_t read_ns) {
    std::string out = "{\"read_ns\":" + std::to_string(read_ns) + ",\"events\":[";
    bool first = true;
    for (const client::Event& e : events) {
        const client::PayloadValues p = client::payload_values(e);
        // A comma goes before every entry except the first.
        if (!first) out += ',';
        first = false;
        out += '[' + std::to_string(e.sensorHandle) + ',' + std::to_string(e.timestamp);
        for (size_t i = 0; i < p.count; ++i) out += ',' + client::json_float(p.values[i]);
        out += ']';
    }
    return out + "]}";
}

}  // namespace qelvo::console
