#!/usr/bin/env bash
# The console in a real browser: a private service manager, the service and qelvo-console,
# then headless chromium drives the page (tools/console/web/test/browser_test.mjs). Also
# reports qelvo-sensorctl stream's CPU for comparison with the console's. Then the service is
# started again serving the phone profile and the same console's state panels are driven
# (tools/console/web/test/profile_test.mjs).
# Usage: console_browser_test.sh BIN_DIR WEB_DIR SHOTS_DIR
set -euo pipefail
bin=$1 web=$2 shots=$3
export QELVO_BINDER_DIR
QELVO_BINDER_DIR=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$QELVO_BINDER_DIR"
}
trap cleanup EXIT
"$bin/qelvo-servicemanager" --vintf "$(dirname "$0")/../../etc/vintf" & pids+=($!)
"$bin/qelvo-service" wait --timeout 10
"$bin/qelvo-sensors-service" 2>/dev/null & pids+=($!)
service_pid=$!
"$bin/qelvo-service" wait android.hardware.sensors.ISensors/default --timeout 10

# The same reader without a page, for its CPU beside the console's.
TIMEFORMAT='%U %S'
cpu=$({ time "$bin/qelvo-sensorctl" stream --duration 5 --format jsonl >/dev/null 2>&1; } 2>&1)
awk -v u="${cpu% *}" -v s="${cpu#* }" \
  'BEGIN { printf "figure: qelvo-sensorctl stream CPU %.1f%% of one core over 5 s\n", 100 * (u + s) / 5 }'

out=$(mktemp)
"$bin/qelvo-console" --port 0 >"$out" & pids+=($!)
console_pid=$!
for _ in $(seq 50); do grep -q 'http://' "$out" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*' "$out")
rm -f "$out"
QELVO_CONSOLE_URL=$url QELVO_CONSOLE_PID=$console_pid QELVO_SHOTS=$shots \
  QELVO_SIM=$bin/qelvo-sim QELVO_SCENARIO_DIR="$(dirname "$0")/../../etc/scenarios" \
  node "$web/test/browser_test.mjs"

# The phone profile: the console finds the new service by itself.
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
props=$QELVO_BINDER_DIR/profile.prop
echo 'persist.qelvo.sensor.profile=phone' >"$props"
QELVO_PROPERTIES=$props "$bin/qelvo-sensors-service" 2>/dev/null & pids+=($!)
"$bin/qelvo-service" wait android.hardware.sensors.ISensors/default --timeout 10
QELVO_CONSOLE_URL=$url QELVO_SHOTS=$shots QELVO_SENSORCTL=$bin/qelvo-sensorctl \
  node "$web/test/profile_test.mjs"
