#!/usr/bin/env bash
# The live console with the service: build what is missing, start a private service manager and
# the sensors service, then qelvo-console on 127.0.0.1 until Ctrl-C, and stop them all.
#
#   scripts/console.sh [--port N]      the options go to qelvo-console
#
# Environment: QELVO_BUILD_DIR (default build/release, configured with the release preset when
# absent).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QELVO_BUILD_DIR:-build/release}"

. scripts/lib/stack.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-service \
    qelvo-console
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-console.XXXXXX")"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT
# Not exec: the trap above stops the service after the console ends (Ctrl-C reaches both).
"$bin/qelvo-console" "$@"
