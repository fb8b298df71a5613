#!/usr/bin/env bash
# The live console with the service: build what is missing, start a private service manager and
# the sensors service, then qelvo-console on 127.0.0.1 until Ctrl-C, and stop them all.
#
#   scripts/console.sh [--port N]      the options go to qelvo-console; -h/--help prints help
#                                      and starts nothing
#
# Environment: QELVO_BUILD_DIR (default build/release, configured with the release preset when
# absent).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QELVO_BUILD_DIR:-build/release}"

# Help first: it builds and starts nothing.
for arg in "$@"; do
    case "$arg" in
        -h | --help)
            echo "usage: scripts/console.sh [OPTIONS]"
            echo "Builds what is missing, starts a private service manager, the sensors service"
            echo "and qelvo-console (OPTIONS go to it) until Ctrl-C, then stops all three."
            if [ -x "$build/bin/qelvo-console" ]; then
                echo
                "$build/bin/qelvo-console" --help
            else
                echo "qelvo-console's options: $build/bin/qelvo-console --help, once built."
            fi
            exit 0
            ;;
    esac
done

. scripts/lib/stack.sh
qelvo_build "$build" release qelvo-servicemanager qelvo-sensors-service qelvo-service \
    qelvo-console
bin="$build/bin"
logs="$(mktemp -d "${TMPDIR:-/tmp}/qelvo-console.XXXXXX")"
qelvo_stack_start "$bin" "$logs"
trap 'qelvo_stack_stop; rm -rf "$logs"' EXIT
# Not exec: the trap above stops the service after the console ends (Ctrl-C reaches both).
"$bin/qelvo-console" "$@"
