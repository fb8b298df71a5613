#!/usr/bin/env bash
# The service's running costs, each beside its baseline in the same run:
#  - CPU use of qelvo-sensors-service while qelvo-sensorctl streams one sensor, then all eight
#    (a window of SECONDS each), against
#    qelvo-sleep-loop (a program that only sleeps 20 ms in a loop) measured the same way at the
#    same time: utime+stime from /proc/PID/stat, and the scheduler's exact run time from
#    /proc/PID/task/*/schedstat;
#  - the mean cycle period (from the event rate) against the pump's fixed 20 ms sleep;
#  - the latency from event timestamp to read (median, p99), from qelvo-sensorctl stats.
#
#   scripts/measure-cpu.sh [SECONDS]      default 10
#
# Compare the latency with BM_CrossProcessWakeLatency (build/release/bin/qelvo_bench
# --benchmark_filter=CrossProcessWake). Environment: QELVO_BUILD_DIR (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-10}"
build="${QELVO_BUILD_DIR:-build/release}"
. scripts/lib/stack.sh
. scripts/lib/cpu.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    qelvo-service qelvo-sleep-loop
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-measure.XXXXXX")"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT
service=$service_pid
"$bin/qelvo-sleep-loop" &
sleeper=$!
qelvo_track "$sleeper"

now_ns() { date +%s%N; }

# One window: the service streaming SENSORS (a sensorctl list) beside the sleep loop, over the
# same `seconds`; prints a table headed LABEL. The stats of the stream go to $stats.
stats="$logs/stats.jsonl"
measure_window() {
    local sensors=$1 label=$2 ctl w0 w1 s_t0 s_t1 s_r0 s_r1 b_t0 b_t1 b_r0 b_r1
    "$bin/qelvo-sensorctl" stats --sensors "$sensors" --duration "$((seconds + 2))" \
        --format jsonl >"$stats" &
    ctl=$!
    sleep 1  # past initialize and activation: the steady stream only
    w0=$(now_ns); s_t0=$(qelvo_cpu_ticks $service); s_r0=$(qelvo_cpu_run_ns $service)
    b_t0=$(qelvo_cpu_ticks $sleeper); b_r0=$(qelvo_cpu_run_ns $sleeper)
    sleep "$seconds"
    w1=$(now_ns); s_t1=$(qelvo_cpu_ticks $service); s_r1=$(qelvo_cpu_run_ns $service)
    b_t1=$(qelvo_cpu_ticks $sleeper); b_r1=$(qelvo_cpu_run_ns $sleeper)
    wait $ctl

    awk -v wall="$((w1 - w0))" -v hz="$(getconf CLK_TCK)" -v label="$label" \
        -v st="$((s_t1 - s_t0))" -v sr="$((s_r1 - s_r0))" \
        -v bt="$((b_t1 - b_t0))" -v br="$((b_r1 - b_r0))" 'BEGIN {
        secs = wall / 1e9
        printf "CPU over %.1f s (percent of one core)\n", secs
        printf "  %-34s %10s %12s\n", "", "utime+stime", "schedstat"
        printf "  %-34s %9.3f%% %11.3f%%\n", label, 100 * st / hz / secs, 100 * sr / wall
        printf "  %-34s %9.3f%% %11.3f%%\n", "bare 20 ms sleep loop", 100 * bt / hz / secs, 100 * br / wall
        if (bt > 0) r1 = sprintf("%.2fx", st / bt); else r1 = "n/a"
        printf "  %-34s %10s %11.2fx\n", "ratio", r1, (br > 0 ? sr / br : 0)
    }'
}

# One sensor first (the cost of a cycle beyond the sleep), then all eight (period and latency
# below are the eight-sensor window's).
measure_window 1 "qelvo-sensors-service, 1 sensor"
measure_window all "qelvo-sensors-service, 8 sensors"

awk -F'[{:,} ]+' '{
    for (i = 1; i < NF; i++) v[$i] = $(i + 1)
    h = v["\"sensorHandle\""]; rate[h] = v["\"rate_hz\""]; med[h] = v["\"period_median_ns\""]
    lmed[h] = v["\"latency_median_ns\""]; lp99[h] = v["\"latency_p99_ns\""]; n++
} END {
    if (n == 0) { print "no stats: did the stream run?"; exit 1 }
    printf "Cycle period (handle 1): mean %.3f ms (%.1f events/s), median %.3f ms; the sleep is 20.000 ms\n",
        1000 / rate[1], rate[1], med[1] / 1e6
    for (h in lmed) { if (lmed[h] > m) m = lmed[h]; if (lp99[h] > p) p = lp99[h] }
    printf "Latency timestamp->read (handle 1): median %.1f us, p99 %.1f us (worst sensor: median %.1f us, p99 %.1f us)\n",
        lmed[1] / 1e3, lp99[1] / 1e3, m / 1e3, p / 1e3
}' "$stats"
