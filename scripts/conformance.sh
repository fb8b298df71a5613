#!/usr/bin/env bash
# The conformance report against a private service manager and sensors service, once per mode:
# the default mode (the report shows its documented differences) and platform mode
# (persist.qelvo.sensor.mode=platform); on request, a device profile (profile:NAME, a shipped
# name or a path: persist.qelvo.sensor.profile=NAME), whose every sensor the report then checks. Each report ends with "N passed, N failed, N documented";
# timing checks are judged by the platform's thresholds, so a busy machine alone fails none.
# Fails when any check fails in either mode.
#
#   scripts/conformance.sh [default|platform|profile:NAME]...   default: default and platform
#   scripts/conformance.sh profile:phone                        the phone profile
#
# Environment: QELVO_BUILD_DIR (default build/release, configured with the release preset when
# absent); QELVO_CONFORMANCE_FORMAT table (default) or jsonl.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QELVO_BUILD_DIR:-build/release}"
format="${QELVO_CONFORMANCE_FORMAT:-table}"
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(default platform)

. scripts/lib/stack.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-sensorctl qelvo-service
bin="$build/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-conformance.XXXXXX")"
trap 'qelvo_stack_stop; rm -rf "$work"' EXIT

status=0
for mode in "${modes[@]}"; do
    case "$mode" in
        default) : >"$work/properties" ;;
        platform) echo "persist.qelvo.sensor.mode=platform" >"$work/properties" ;;
        profile:?*) echo "persist.qelvo.sensor.profile=${mode#profile:}" >"$work/properties" ;;
        *) echo "unknown mode '$mode' (default, platform or profile:NAME)" >&2; exit 2 ;;
    esac
    export QELVO_PROPERTIES="$work/properties"
    echo "== conformance report, $mode mode =="
    qelvo_stack_start "$bin" "$work"
    "$bin/qelvo-sensorctl" conformance --wait 10 --format "$format" || status=1
    qelvo_stack_stop
    unset QELVO_PROPERTIES
done
exit $status
