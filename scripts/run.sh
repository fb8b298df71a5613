#!/usr/bin/env bash
# The main job: build what is missing, start a private service manager (with the shipped VINTF
# fragment) and the sensors service in a temporary QELVO_BINDER_DIR, list the sensors, stream all
# eight live for a few seconds (or until Ctrl-C), then stop both.
#
#   scripts/run.sh [SECONDS]      default 5; 0 streams until Ctrl-C
#
# Environment: QELVO_BUILD_DIR (default build/release, configured with the release preset when
# absent).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-5}"
build="${QELVO_BUILD_DIR:-build/release}"

if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    | grep -v '^ninja: no work to do' || true
bin="$build/bin"

QELVO_BINDER_DIR="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-run.XXXXXX")"
export QELVO_BINDER_DIR
pids=()
stop_all() {
    # The service first, then the manager; each is asked to stop, then reaped.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$QELVO_BINDER_DIR"
}
trap stop_all EXIT

"$bin/qelvo-servicemanager" --vintf etc/vintf &
pids+=($!)
# The service registers once, at start: the manager's socket must be there first.
for _ in $(seq 500); do
    [ -S "$QELVO_BINDER_DIR/servicemanager" ] && break
    sleep 0.01
done
"$bin/qelvo-sensors-service" 2>"$QELVO_BINDER_DIR/service.log" &
pids+=($!)

# The list doubles as the wait for the registration.
"$bin/qelvo-sensorctl" list --wait 10
echo
sed 's/^/  /' "$QELVO_BINDER_DIR/service.log"
echo

if [ "$seconds" = 0 ]; then
    echo "streaming all eight sensors; Ctrl-C stops"
    "$bin/qelvo-sensorctl" stream --sensors all
else
    echo "streaming all eight sensors for $seconds s; Ctrl-C stops earlier"
    "$bin/qelvo-sensorctl" stream --sensors all --duration "$seconds"
fi
