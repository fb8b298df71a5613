/*
 * Judges what one batched run captured and reads a FIFO's dropped count from describe's JSON. Each
 * judge takes a BatchedRun, whose events come in read order with a matching read_at entry per
 * event, plus the clock at the activate call, its return and the flush. Each returns a
 * ProfileVerdict: a pass flag and a figure string. None of them changes the run, so the three run
 * judges can be called in any order. described_dropped is called once before and once after a FIFO
 * is left to overflow, and judge_overflow_counted compares the two counts.
 */
#include "tools/sensorctl/conformance_batching.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "tools/client/counted.h"

namespace qelvo::sensorctl {

namespace {

// Nanoseconds per millisecond; every time in this file is in nanoseconds.
constexpr int64_t kMs = 1'000'000;
// The two periods are not in this constant; judge_batch_latency adds them from the run's own
// period.
constexpr int64_t kDeliveryLimitNs = 100 * kMs;  // the platform's, plus two periods

// Only META_DATA events (the flush markers) are not data; every other type counts, so a caller
// must filter out frames it does not want judged.
bool is_data(const Event& e) { return e.sensorType != SensorType::META_DATA; }

// Formats to one decimal place, e.g. 1'234'567 ns gives "1.2 ms".
std::string ms_text(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / 1e6);
    return text;
}

}  // namespace

ProfileVerdict judge_batch_latency(const BatchedRun& run) {
    // Each burst's lateness: read time minus its oldest event's stamp.
    std::vector<int64_t> bursts;
    int64_t last_read = 0;
    // Stops at the shorter of the two vectors, so a run whose read_at is short is judged on its
    // leading events only.
    for (size_t i = 0; i < run.events.size() && i < run.read_at.size(); ++i) {
        if (!is_data(run.events[i])) continue;
        const int64_t held = run.read_at[i] - run.events[i].timestamp;
        // A gap in read time above half the latency starts a new burst; e.g. with a 1 s latency,
        // reads 600 ms apart are two bursts and reads 2 ms apart are one. last_read moves only on
        // data events, so a marker never splits a burst.
        if (bursts.empty() || run.read_at[i] - last_read > run.latency_ns / 2) {
            bursts.push_back(held);
        } else {
            // Within a burst the largest hold is kept, which is that of the oldest event read.
            bursts.back() = std::max(bursts.back(), held);
        }
        last_read = run.read_at[i];
    }
    if (bursts.empty()) return {false, "no events"};
    // For example, a latency of 1000 ms and a period of 10 ms give a limit of 1000 + 100 + 20 =
    // 1120 ms.
    const int64_t limit = run.latency_ns + kDeliveryLimitNs + 2 * run.period_ns;
    std::vector<int64_t> sorted = bursts;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this takes the upper of the two middle values, e.g. index 2 of 4 bursts.
    const int64_t median = sorted[sorted.size() / 2];
    return {median <= limit, std::to_string(bursts.size()) + " bursts, oldest event held " +
                                 ms_text(median) + " (median; limit " + ms_text(limit) +
                                 "), latest burst " + ms_text(sorted.back())};
}

ProfileVerdict judge_batch_count(const BatchedRun& run) {
    // Stamps stay in read order, not sorted, so an event read out of order or repeated shows up as
    // an interval off the period.
    std::vector<int64_t> stamps;
    for (const Event& e : run.events) {
        if (is_data(e) && e.timestamp >= run.called_ns && e.timestamp <= run.flushed_ns) {
            stamps.push_back(e.timestamp);
        }
    }
    // Checked before the divisions below, which would otherwise divide by zero.
    if (run.period_ns <= 0) return {false, "no period"};
    size_t off_grid = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        // Any jitter at all counts, since the interval must equal the period exactly.
        if (stamps[i] - stamps[i - 1] != run.period_ns) ++off_grid;
    }
    // The first sample lies between the call and the return; the flush cuts the last.
    const int64_t least = (run.flushed_ns - run.returned_ns) / run.period_ns - 1;
    const int64_t most = (run.flushed_ns - run.called_ns) / run.period_ns + 2;
    const auto n = static_cast<int64_t>(stamps.size());
    const double seconds = static_cast<double>(run.flushed_ns - run.called_ns) / 1e9;
    char figure[160];
    std::snprintf(figure, sizeof figure, " in %.3f s at %.1f Hz (expected %lld to %lld), ",
                  seconds, 1e9 / static_cast<double>(run.period_ns),
                  static_cast<long long>(least), static_cast<long long>(most));
    return {n >= least && n <= most && off_grid == 0,
            client::counted(static_cast<uint64_t>(n), "event") + figure +
                client::counted(off_grid, "interval") + " off the period"};
}

// Counts data events stamped before the flush on either side of the markers. It passes only with
// exactly one marker, no such event after it, and at least one before it.
ProfileVerdict judge_batch_flush_order(const BatchedRun& run) {
    size_t markers = 0;
    size_t after = 0;  // events stamped before the flush but read after its marker
    size_t before = 0;
    for (const Event& e : run.events) {
        if (!is_data(e)) {
            ++markers;
            continue;
        }
        // Events stamped at or after the flush call are not held by it, so they may come on either
        // side of the marker.
        if (e.timestamp >= run.flushed_ns) continue;
        (markers == 0 ? before : after) += 1;
    }
    return {markers == 1 && after == 0 && before > 0,
            std::to_string(markers) + " marker(s); " + std::to_string(before) +
                " held events before it, " + std::to_string(after) + " after it"};
}

std::optional<uint64_t> described_dropped(const std::string& describe_json, int32_t handle) {
    // With exceptions off, malformed input yields a discarded value, which is not an object and so
    // gives nullopt.
    const auto doc = nlohmann::json::parse(describe_json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto fifos = doc.find("fifos");
    if (fifos == doc.end() || !fifos->is_array()) return std::nullopt;
    for (const auto& f : *fifos) {
        if (!f.is_object()) continue;
        const auto h = f.find("handle");
        const auto d = f.find("dropped");
        // Malformed entries are skipped rather than ending the search; a negative dropped count is
        // not unsigned and is skipped as well.
        if (h == f.end() || d == f.end() || !h->is_number_integer() || !d->is_number_unsigned()) {
            continue;
        }
        // The first entry whose handle matches wins.
        if (h->get<int64_t>() == handle) return d->get<uint64_t>();
    }
    return std::nullopt;
}

ProfileVerdict judge_overflow_counted(std::optional<uint64_t> before,
                                      std::optional<uint64_t> after) {
    // Equal counts fail too: the drop count has to rise strictly.
    if (!before || !after) return {false, "describe gives no dropped count for it"};
    return {*after > *before, "dropped " + std::to_string(*before) + " before, " +
                                  std::to_string(*after) + " after the reader stopped"};
}

}  // namespace qelvo::sensorctl
