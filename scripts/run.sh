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

. scripts/lib/stack.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-run.XXXXXX")"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT

# The list doubles as the wait for the registration.
"$bin/qelvo-sensorctl" list --wait 10
echo
sed 's/^/  /' "$logs/service.log"
echo

if [ "$seconds" = 0 ]; then
    echo "streaming all eight sensors; Ctrl-C stops"
    "$bin/qelvo-sensorctl" stream --sensors all
else
    echo "streaming all eight sensors for $seconds s; Ctrl-C stops earlier"
    "$bin/qelvo-sensorctl" stream --sensors all --duration "$seconds"
fi
