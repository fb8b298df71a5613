#!/usr/bin/env bash
# Profile mode's figures at the `phone` profile's heaviest load, against a private service
# manager and sensors service started with persist.qelvo.sensor.profile=phone: accelerometer,
# gyroscope and their uncalibrated twins at 400 Hz, the magnetometer at 100 Hz, gravity, linear
# acceleration and the three rotation vectors at 200 Hz (handles of etc/profiles/phone.json).
#  - accuracy: that load streamed for SECONDS (default 60): per sensor, the mean rate against the
#    request, the standard deviation of the timestamp deltas as a share of the period, and gaps
#    longer than one and a half periods (lost events);
#  - CPU: the service at the same load for CPU_SECONDS (default 10) against qelvo-profile-floor
#    (the same 2.5 ms deadlines, the same events written into an event queue with one futex wake
#    per wake-up that wakes its waiting reader, nothing else) measured the same way at the same
#    time: utime+stime and the schedstat run time of every thread, and their ratios;
#  - walk: etc/scenarios/walk-60s.json played at start: the step detector's events, the step
#    counter's last value and significant motion's events against the gait's 108 steps.
#
#   scripts/measure-profile.sh [SECONDS] [CPU_SECONDS]    (the walk takes 64 s more)
#
# Environment: QELVO_BUILD_DIR (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
cpu_seconds="${2:-10}"
build="${QELVO_BUILD_DIR:-build/release}"
. scripts/lib/stack.sh
. scripts/lib/cpu.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    qelvo-profile-floor qelvo-service
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-profile.XXXXXX")"
echo "persist.qelvo.sensor.profile=phone" >"$logs/properties"
export QELVO_PROPERTIES="$logs/properties"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT
service=$service_pid
"$bin/qelvo-sensorctl" list --wait 10 >"$logs/list.txt"

sensors="1,2,9,10,3,4,5,6,7,17"
rates="1:400,2:400,9:400,10:400,3:100,4:200,5:200,6:200,7:200,17:200"
# A service that fell back to the described device lists no handle above 8.
if ! "$bin/qelvo-sensorctl" stream --sensors 17 --duration 0.1 >/dev/null 2>"$logs/probe.err"; then
    echo "qelvo: the service does not serve the phone profile:" >&2
    cat "$logs/probe.err" "$logs/service.log" >&2
    exit 1
fi

echo "== accuracy: --rate $rates for $seconds s =="
"$bin/qelvo-sensorctl" stream --sensors "$sensors" --rate "$rates" --duration "$seconds" \
    --format jsonl >"$logs/stream.jsonl"
awk -F'[{:,} ]+' -v rates="$rates" '
BEGIN {
    n = split(rates, items, ",")
    for (i = 1; i <= n; i++) { split(items[i], kv, ":"); hz[kv[1]] = kv[2]; order[i] = kv[1] }
}
{
    for (i = 1; i < NF; i++) v[$i] = $(i + 1)
    h = v["\"sensorHandle\""]; t = v["\"timestamp\""]
    if (v["\"sensorType\""] == 0 || !(h in hz)) next
    if (h in last) { d = t - last[h]; sum[h] += d; sq[h] += d * d; cnt[h]++; if (d > 1.5e9 / hz[h]) gaps[h]++ }
    last[h] = t
}
END {
    printf "  %-6s %8s %12s %10s %12s %6s\n", "handle", "asked", "mean rate", "error", "sd/period", "gaps"
    for (i = 1; i <= n; i++) {
        h = order[i]
        if (cnt[h] == 0) { printf "  %-6d %8s %12s\n", h, hz[h], "no deltas"; continue }
        mean = sum[h] / cnt[h]; sd = sqrt(sq[h] / cnt[h] - mean * mean); rate = 1e9 / mean
        printf "  %-6d %8.3f %12.4f %9.4f%% %11.4f%% %6d\n", h, hz[h], rate,
            100 * (rate - hz[h]) / hz[h], 100 * sd * hz[h] / 1e9, gaps[h] + 0
    }
}' "$logs/stream.jsonl"

echo "== CPU: the same load for $cpu_seconds s, beside qelvo-profile-floor =="
"$bin/qelvo-profile-floor" &
floor=$!
qelvo_track "$floor"
"$bin/qelvo-sensorctl" stats --sensors "$sensors" --rate "$rates" \
    --duration "$(awk -v s="$cpu_seconds" 'BEGIN { print s + 3 }')" --format jsonl >/dev/null &
ctl=$!
sleep 1.5
qelvo_cpu_compare "$service" "$floor" "$cpu_seconds" 44 "service, phone at 400/200/100 Hz" \
    "qelvo-profile-floor, same wakes and writes"
wait "$ctl"

echo "== walk: etc/scenarios/walk-60s.json (60 s at 1.8 steps/s), step detector, counter, significant motion =="
qelvo_stack_stop
printf 'persist.qelvo.sensor.profile=phone\npersist.qelvo.sensor.scenario=%s\n' \
    "$PWD/etc/scenarios/walk-60s.json" >"$logs/properties"
qelvo_stack_start "$bin" "$logs"
"$bin/qelvo-sensorctl" list --wait 10 >/dev/null
# The walk starts 1 s into the scenario and its steps fall at (k + 1/4) / 1.8 s of it while
# inside its 60 s: 108 steps. The stream's initialize starts the pump, so scenario time 0.
"$bin/qelvo-sensorctl" stream --sensors 14,15,16 --duration 64 --format jsonl >"$logs/walk.jsonl"
awk -F'[{:,} ]+' '
{
    for (i = 1; i < NF; i++) v[$i] = $(i + 1)
    h = v["\"sensorHandle\""]
    if (v["\"sensorType\""] == 0) next
    if (h == 14) detected++
    if (h == 15) { counted = v["\"values\""]; gsub(/[][]/, "", counted); counter_events++ }
    if (h == 16) fired++
}
END {
    printf "  gait steps 108; detector events %d; counter final %s (%d events); significant motion fired %d time(s)\n",
        detected, counted, counter_events, fired
}' "$logs/walk.jsonl"
