#!/usr/bin/env bash
# The main job: build what is missing, start a private service manager (with the shipped VINTF
# fragment) and the sensors service in a temporary QELVO_BINDER_DIR, list the sensors, stream all
# eight live for a few seconds (or until Ctrl-C), then stop both.
#
#   scripts/run.sh [SECONDS]      default 5; 0 streams until Ctrl-C (checked before building)
#
# Environment: QELVO_BUILD_DIR (default build/release, configured with the release preset when
# absent). On a terminal the build shows its progress; otherwise it is quiet (its log is
# BUILD_DIR/last-build.log, printed when it fails).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/run.sh [SECONDS]   stream for SECONDS (default 5, 0 until Ctrl-C," \
         "at most 31622400)"
}
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
esac
if (($# > 1)) || ! [[ "${1:-5}" =~ ^[0-9]+$ ]] || ((10#${1:-5} > 31622400)); then
    echo "scripts/run.sh: bad argument '${*}': SECONDS is a whole number from 0 to 31622400" >&2
    usage >&2
    exit 2
fi
seconds=$((10#${1:-5}))
build="${QELVO_BUILD_DIR:-build/release}"

. scripts/lib/stack.sh
# qelvo-sim too, so the README's qelvo-sim examples work right after this script, and the man
# pages, so `cmake --install build/release` does.
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl \
    qelvo-service qelvo-sim qelvo_man_pages
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-run.XXXXXX")"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT

"$bin/qelvo-sensorctl" list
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
