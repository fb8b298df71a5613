/*
 * Turns what a rate run measured into verdicts, each with a figure line. judge_platform_timing
 * derives four measures from one StreamTiming (rate, jitter, first-event latency, delivery
 * latency). It sorts each measure into "broken", where the platform limit fails and so does the
 * verdict, or "missed", where only the stricter figure fails and the note is for information. It
 * then prints every measure beside both limits. judge_default_cycle applies the fixed-cycle rule
 * to bare timestamps instead. The helpers share no state.
 */
#include "tools/sensorctl/conformance_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/client/counted.h"

namespace qelvo::sensorctl {

namespace {

// Nanoseconds per millisecond, used to turn nanosecond figures and limits into milliseconds for
// printing.
constexpr double kMs = 1e6;

// Nearest rank: the smallest value with at least `fraction` of the values at or below it.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The clamp keeps a fraction of 0 on the smallest value. Example: with 5 values and fraction
    // 0.5, the rank is ceil(2.5) = 3, which picks values[2], the middle one.
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// n stamps give n - 1 successive differences, in read order, so a stamp that goes backwards yields
// a negative interval.
std::vector<double> intervals_of(const std::vector<int64_t>& stamps) {
    std::vector<double> d;
    for (size_t i = 1; i < stamps.size(); ++i)
        d.push_back(static_cast<double>(stamps[i] - stamps[i - 1]));
    return d;
}

// The mean interval without the 5 % shortest and the 5 % longest.
double trimmed_mean(std::vector<double> d) {
    std::sort(d.begin(), d.end());
    // With 40 intervals the cut is 2 and the mean runs over the middle 36; under 20 intervals
    // nothing is cut. Callers pass at least two intervals, so the divisor is never zero.
    const size_t cut = d.size() / 20;
    double sum = 0;
    for (size_t i = cut; i < d.size() - cut; ++i) sum += d[i];
    return sum / static_cast<double>(d.size() - 2 * cut);
}

// Every call passes four doubles and a format that uses fewer ignores the rest; text beyond 199
// characters is cut off.
std::string fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

void add_name(std::string& list, const char* name) {
    if (!list.empty()) list += ", ";
    list += name;
}

}  // namespace

TimingVerdict judge_platform_timing(const StreamTiming& run) {
    const auto& s = run.stamps;
    // Under three stamps there are fewer than two intervals, so no measure is taken and the figure
    // is only the count.
    if (s.size() < 3) return {false, client::counted(s.size(), "event")};
    const double period = static_cast<double>(run.period_ns);
    const double want = 1e9 / period;
    std::string broken;  // the platform's thresholds not met
    std::string missed;  // only our own figures not met
    // A measure that fails the platform limit is listed as broken whatever our figure says; only
    // the broken list decides `ok`.
    const auto judge = [&](const char* name, bool platform_ok, bool ours_ok) {
        if (!platform_ok)
            add_name(broken, name);
        else if (!ours_ok)
            add_name(missed, name);
    };

    const double rate =
        static_cast<double>(s.size() - 1) * 1e9 / static_cast<double>(s.back() - s.front());
    // Example: a 10 ms period wants 100 Hz, so the platform band is 90-220 Hz and ours is 99-101
    // Hz.
    judge("rate", rate >= 0.9 * want && rate <= 2.2 * want, std::fabs(rate - want) <= 0.01 * want);

    const std::vector<double> d = intervals_of(s);
    const double measured = trimmed_mean(d);
    std::vector<double> dev;
    for (const double x : d) dev.push_back(std::fabs(x - measured));
    // Example: with a measured period of 10 ms, a 95th-percentile deviation of 0.2 ms gives 2 %,
    // which is under the platform's 3 %. Ours needs even the largest deviation under 0.1 ms.
    const double jitter = percentile(dev, 0.95) / measured;
    const double worst = *std::max_element(dev.begin(), dev.end()) / measured;
    judge("jitter", jitter < 0.03, worst < 0.01);

    const double after_call = static_cast<double>(s.front() - run.called_ns);
    const double after_return = static_cast<double>(s.front() - run.returned_ns);
    // Example: a 10 ms period gives 420 ms after activate returned. Our figure instead measures
    // from the call and allows only one period.
    const double first_limit = 400 * kMs + 2 * period;
    // Fails on samples dropped from `stamps` for being early, and also on a kept first stamp that
    // is itself earlier than the call.
    const bool stamped_before = run.stamped_before_call > 0 || s.front() < run.called_ns;
    judge("first event", !stamped_before && after_return <= first_limit, after_call <= period);

    std::vector<double> delivery(run.delivery.begin(), run.delivery.end());
    const double median = percentile(delivery, 0.5);
    const double p95 = percentile(delivery, 0.95);
    // Example: a 10 ms period allows a 120 ms median; our figure needs the 95th percentile within
    // 10 ms.
    const double delivery_limit = 100 * kMs + 2 * period;
    judge("delivery", median <= delivery_limit, p95 <= period);

    std::string figure =
        fmt("rate %.3f Hz (platform: %.3f-%.3f Hz; ours: ±1 %%), ", rate, 0.9 * want, 2.2 * want) +
        fmt("jitter %.2f %% (platform: under 3 %%; ours: every interval within 1 %%, worst %.2f "
            "%%), ",
            jitter * 100, worst * 100) +
        fmt("first event %.1f ms after the activate call, which took %.1f ms "
            "(platform: within %.0f ms of its return; ours: within %.0f ms of the call), ",
            after_call / kMs, static_cast<double>(run.returned_ns - run.called_ns) / kMs,
            first_limit / kMs, period / kMs) +
        fmt("delivery median %.1f ms, 95 %% %.1f ms (platform: median within %.0f ms; ours: 95 %% "
            "within %.0f ms)",
            median / kMs, p95 / kMs, delivery_limit / kMs, period / kMs);
    if (stamped_before) {
        // The count adds one (a bool) when the first kept stamp is also early.
        figure += "; " + std::to_string(run.stamped_before_call + (s.front() < run.called_ns)) +
                  " stamped before activate was called";
    }
    if (!broken.empty()) figure += "; over the platform's limit: " + broken;
    if (!missed.empty()) figure += "; beyond our own figure only (information): " + missed;
    // Measures that miss only our figure append information and never turn `ok` false.
    return {broken.empty(), figure};
}

// The mean is the span divided by the interval count. Example with the 20 ms sleep: a shortest
// interval of 21 ms passes, while 19 ms or 61 ms fails; a mean over 60 ms is only noted.
TimingVerdict judge_default_cycle(const std::vector<int64_t>& stamps) {
    if (stamps.size() < 3) return {false, client::counted(stamps.size(), "event")};
    const std::vector<double> d = intervals_of(stamps);
    const double shortest = *std::min_element(d.begin(), d.end());
    const double mean =
        static_cast<double>(stamps.back() - stamps.front()) / static_cast<double>(d.size());
    const double sleep = static_cast<double>(kDefaultCycleSleepNs);
    const bool ok = shortest >= sleep && shortest <= 3 * sleep;
    std::string figure =
        fmt("%.3f Hz, shortest interval %.1f ms, mean %.1f ms ", 1e9 / mean, shortest / kMs,
            mean / kMs) +
        fmt("(documented fixed cycle: shortest %.0f-%.0f ms; ours: mean within %.0f ms)",
            sleep / kMs, 3 * sleep / kMs, 3 * sleep / kMs);
    if (mean > 3 * sleep) figure += "; beyond our own figure only (information): mean";
    return {ok, figure};
}

std::string summary_text(int passed, int failed, int documented) {
    return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
           std::to_string(documented) + " documented";
}

}  // namespace qelvo::sensorctl
