#!/usr/bin/env bash
# A direct report channel's figures at VERY_FAST (800 Hz nominal) on the accelerometer and the
# gyroscope, against a private service manager and sensors service serving the phone profile
# (whose two offer VERY_FAST).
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
. scripts/lib/cpu.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    qelvo-direct-floor qelvo-service
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-direct.XXXXXX")"
echo "persist.qelvo.sensor.profile=phone" >"$logs/properties"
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
"$bin/qelvo-sensorctl" direct --sensors 1,2 --rate very_fast \
    --duration "$(awk -v s="$cpu_seconds" 'BEGIN { print s + 3 }')" --format jsonl >/dev/null &
ctl=$!
sleep 1.5
qelvo_cpu_compare "$service" "$floor" "$cpu_seconds" 44 "service, VERY_FAST on handles 1 and 2" \
    "qelvo-direct-floor, same deadlines and records"
wait "$ctl"
