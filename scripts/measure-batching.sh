#!/usr/bin/env bash
# Batching's figure in profile mode (the `phone` profile): the accelerometer (handle 1) at
# 100 Hz with a maximum report latency of 1 s, read by `qelvo-sensorctl stream` for SECONDS
# (default 30); a second client flushes it one second before the end. From the stream:
#  - count: the events stamped from the first to the flush marker, against 100 Hz × that time
#    (every sample delivered: equal ± 1), and intervals other than 10 ms (lost or repeated);
#  - bursts: events read less than half a second apart; per burst, read time minus its oldest
#    event's stamp (the hold), the largest and the median against the 1 s latency;
#  - flush order: events stamped before the marker but read after it (must be 0).
#
#   scripts/measure-batching.sh [SECONDS]
#
# Environment: QELVO_BUILD_DIR (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build="${QELVO_BUILD_DIR:-build/release}"
. scripts/lib/stack.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl qelvo-service
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-batching.XXXXXX")"
echo "persist.qelvo.sensor.profile=phone" >"$logs/properties"
export QELVO_PROPERTIES="$logs/properties"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT

echo "== handle 1 at 100 Hz, --latency 1000, for $seconds s; flushed at $((seconds - 1)) s =="
"$bin/qelvo-sensorctl" stream --wait 10 --sensors 1 --rate 100 --latency 1000 \
    --duration "$seconds" --format jsonl >"$logs/stream.jsonl" &
stream=$!
qelvo_track "$stream"
sleep "$((seconds - 1))"  # pacing the flush, not waiting for a condition
"$bin/qelvo-sensorctl" flush 1 >/dev/null
wait "$stream"

awk -F'[{:,} ]+' '
{
    for (i = 1; i < NF; i++) v[$i] = $(i + 1)
    if (v["\"sensorHandle\""] != 1) next
    t = v["\"timestamp\""]; r = v["\"read_ns\""]
    if (v["\"sensorType\""] == 0) { if (!marked) { marked = 1; marker_t = t }; next }
    if (marked) { if (t < marker_t) late++; next }
    if (n == 0) first = t
    if (n > 0 && t - last != 10000000) off++
    last = t; n++
    if (nb == 0 || r - last_read > 500000000) { nb++; hold[nb] = r - t } else if (r - t > hold[nb]) hold[nb] = r - t
    last_read = r
}
END {
    if (!marked) { print "  no flush marker read"; exit 1 }
    expected = (last - first) / 1e7 + 1
    printf "  count      %d events stamped %.3f s apart (100 Hz: %d), %d intervals not 10 ms\n", n, (last - first) / 1e9, expected, off
    for (i = 1; i <= nb; i++) { s[i] = hold[i]; if (hold[i] > max) max = hold[i] }
    for (i = 1; i <= nb; i++) for (j = i + 1; j <= nb; j++) if (s[j] < s[i]) { x = s[i]; s[i] = s[j]; s[j] = x }
    printf "  bursts     %d; oldest event held: median %.1f ms, largest %.1f ms (latency 1000 ms)\n", nb, s[int((nb + 1) / 2)] / 1e6, max / 1e6
    printf "  flush      marker read after %d events; %d stamped before it read after it\n", n, late + 0
}' "$logs/stream.jsonl"
