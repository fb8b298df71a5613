// Draining the event queue in a test, with a deadline instead of a fixed wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "transport/event_queue_reader.h"

namespace qelvo::testing {

// Reads until `done(events so far)` holds or `timeout` passes; returns what arrived. Stops
// early on inconsistent counters: the caller's checks will show it.
template <typename Done>
std::vector<EventQueueReader::Event> read_until(
    EventQueueReader& reader, Done&& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<EventQueueReader::Event> events;
    std::vector<EventQueueReader::Event> chunk(256);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(events) && std::chrono::steady_clock::now() < deadline) {
        reader.wait_for_events(std::chrono::milliseconds(50));
        const auto got = reader.read(chunk);
        if (!got) break;
        events.insert(events.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
    }
    return events;
}

// Reads until at least `n` events have arrived or `timeout` passes.
inline std::vector<EventQueueReader::Event> read_at_least(
    EventQueueReader& reader, size_t n,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_until(
        reader, [n](const std::vector<EventQueueReader::Event>& e) { return e.size() >= n; },
        timeout);
}

}  // namespace qelvo::testing
