#!/usr/bin/env bash
# Platform mode's figures, against a private service manager and sensors service started with
# persist.qelvo.sensor.mode=platform:
#  - accuracy: all eight sensors at once at different requested rates for SECONDS (default 60):
#    per sensor, the mean rate against the request, the standard deviation of the timestamp
#    deltas as a share of the period, and gaps longer than one period (lost events);
#  - CPU: the service with all eight at 100 Hz against qelvo-deadline-loop (sleeps to absolute
#    10 ms deadlines and makes one futex wake at each) measured the same way at the same time;
#  - idle: context switches of every service thread over 10 s after the client has left.
#
#   scripts/measure-platform.sh [SECONDS]
#
# Environment: QELVO_BUILD_DIR (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build="${QELVO_BUILD_DIR:-build/release}"
. scripts/lib/stack.sh
. scripts/lib/cpu.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    qelvo-deadline-loop qelvo-service
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-platform.XXXXXX")"
echo "persist.qelvo.sensor.mode=platform" >"$logs/properties"
export QELVO_PROPERTIES="$logs/properties"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT
service=$service_pid
"$bin/qelvo-sensorctl" list --wait 10 >/dev/null

rates="1:100,2:80,3:50,4:40,5:25,6:20,7:10,8:5"
echo "== accuracy: --rate $rates for $seconds s =="
"$bin/qelvo-sensorctl" stream --sensors all --rate "$rates" --duration "$seconds" --format jsonl \
    >"$logs/stream.jsonl"
awk -F'[{:,} ]+' -v rates="$rates" '
BEGIN { n = split(rates, items, ","); for (i = 1; i <= n; i++) { split(items[i], kv, ":"); hz[kv[1]] = kv[2] } }
{
    for (i = 1; i < NF; i++) v[$i] = $(i + 1)
    h = v["\"sensorHandle\""]; t = v["\"timestamp\""]
    if (v["\"sensorType\""] == 0) next
    if (h in last) { d = t - last[h]; sum[h] += d; sq[h] += d * d; cnt[h]++; if (d > 1.5e9 / hz[h]) gaps[h]++ }
    else first[h] = t
    last[h] = t
}
END {
    printf "  %-6s %8s %12s %10s %12s %6s\n", "handle", "asked", "mean rate", "error", "sd/period", "gaps"
    for (h = 1; h <= 8; h++) {
        if (cnt[h] == 0) { printf "  %-6d %8s %12s\n", h, hz[h], "no deltas"; continue }
        mean = sum[h] / cnt[h]; sd = sqrt(sq[h] / cnt[h] - mean * mean); rate = 1e9 / mean
        note = (h == 8) ? "  (on-change: events only on a change)" : ""
        printf "  %-6d %8.3f %12.4f %9.4f%% %11.4f%% %6d%s\n", h, hz[h], rate,
            100 * (rate - hz[h]) / hz[h], 100 * sd * hz[h] / 1e9, gaps[h], note
    }
}' "$logs/stream.jsonl"

echo "== CPU: all eight at 100 Hz for 10 s, beside qelvo-deadline-loop 10000 =="
"$bin/qelvo-deadline-loop" 10000 &
floor=$!
qelvo_track "$floor"
"$bin/qelvo-sensorctl" stats --sensors all --rate 100 --duration 13 --format jsonl >/dev/null &
ctl=$!
sleep 1.5
qelvo_cpu_compare "$service" "$floor" 10 34 "service, 8 sensors at 100 Hz" \
    "deadline loop, 100 Hz + futex wake"
wait $ctl

echo "== idle: context switches of the service over 10 s after the client left =="
switches() {
    cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ { s += $2 } END { print s }'
}
sleep 0.5
c0=$(switches $service)
sleep 10
c1=$(switches $service)
echo "  $((c1 - c0)) wake-ups of any service thread in 10 s"
