#!/usr/bin/env bash
# A direct report channel's figures at VERY_FAST (800 Hz nominal) on the accelerometer and the
# gyroscope, against a private service manager and sensors service serving the phone profile
# with those two sensors offering VERY_FAST (the shipped phone stops at FAST: the script serves
# a copy with "max_rate": "very_fast").
#  - accuracy: `qelvo-sensorctl direct --rate very_fast` for SECONDS (default 30): per sensor the
#    delivered rate on the reader's clock, the timestamp jitter, torn and missed records; the
#    platform's band is 55 % to 220 % of 800 Hz, the aim within 1 %;
#  - CPU: the service writing that channel for CPU_SECONDS (default 10) against
#    qelvo-direct-floor (the same 1.25 ms deadlines and the same two records per deadline written
#    into a sealed memfd ring, nothing else) measured the same way at the same time: utime+stime
#    and the schedstat run time of every thread, and their ratios (target: at most 1.5x).
#
#   scripts/measure-direct.sh [SECONDS] [CPU_SECONDS]
#
# Environment: QELVO_BUILD_DIR (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
cpu_seconds="${2:-10}"
build="${QELVO_BUILD_DIR:-build/release}"
. scripts/lib/stack.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    qelvo-direct-floor qelvo-service
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-direct.XXXXXX")"
sed 's/"max_rate": "fast"/"max_rate": "very_fast"/' etc/profiles/phone.json >"$logs/phone-very-fast.json"
echo "persist.qelvo.sensor.profile=$logs/phone-very-fast.json" >"$logs/properties"
export QELVO_PROPERTIES="$logs/properties"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT
service=$service_pid
"$bin/qelvo-sensorctl" list --wait 10 >"$logs/list.txt"

echo "== accuracy: direct --sensors 1,2 --rate very_fast for $seconds s =="
"$bin/qelvo-sensorctl" direct --sensors 1,2 --rate very_fast --duration "$seconds" \
    --format jsonl | tee "$logs/direct.jsonl" | awk -F'[{:,}]+' '
{
    for (i = 2; i < NF; i += 2) v[$i] = $(i + 1)
    rate = v["\"rate_hz\""]
    printf "  handle %s: %.3f Hz (%+.3f%% of 800, band 440-1760), jitter %s%%, torn %s, missed %s\n",
        v["\"handle\""], rate, 100 * (rate - 800) / 800, v["\"jitter_pct\""], v["\"torn\""],
        v["\"missed\""]
}'

echo "== CPU: the same channel for $cpu_seconds s, beside qelvo-direct-floor =="
"$bin/qelvo-direct-floor" &
floor=$!
qelvo_track "$floor"
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
run_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d\n", s }'; }
"$bin/qelvo-sensorctl" direct --sensors 1,2 --rate very_fast \
    --duration "$(awk -v s="$cpu_seconds" 'BEGIN { print s + 3 }')" --format jsonl >/dev/null &
ctl=$!
sleep 1.5
s_t0=$(ticks "$service"); s_r0=$(run_ns "$service"); f_t0=$(ticks "$floor"); f_r0=$(run_ns "$floor")
sleep "$cpu_seconds"
s_t1=$(ticks "$service"); s_r1=$(run_ns "$service"); f_t1=$(ticks "$floor"); f_r1=$(run_ns "$floor")
wait "$ctl"
hz=$(getconf CLK_TCK)
awk -v hz="$hz" -v secs="$cpu_seconds" -v st="$((s_t1 - s_t0))" -v sr="$((s_r1 - s_r0))" \
    -v ft="$((f_t1 - f_t0))" -v fr="$((f_r1 - f_r0))" 'BEGIN {
    printf "  %-44s %10s %12s\n", "", "utime+stime", "schedstat"
    printf "  %-44s %9.3f%% %11.3f%%\n", "service, VERY_FAST on handles 1 and 2", 100 * st / hz / secs, 100 * sr / 1e9 / secs
    printf "  %-44s %9.3f%% %11.3f%%\n", "qelvo-direct-floor, same deadlines and records", 100 * ft / hz / secs, 100 * fr / 1e9 / secs
    printf "  %-44s %10s %11.2fx\n", "ratio", (ft > 0 ? sprintf("%.2fx", st / ft) : "n/a"), (fr > 0 ? sr / fr : 0)
}'
