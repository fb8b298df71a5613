# Sourced by the scripts that run the service: a private binder folder with
# qelvo-servicemanager (the shipped VINTF fragment) and qelvo-sensors-service in it.
#
#   qelvo_build BUILD_DIR PRESET TARGET...   configure when needed, then build the targets;
#                                            a failed configure or build ends the script
#   qelvo_stack_start BIN LOG_DIR            start both and wait until the service is
#                                            registered (asked of the manager); sets
#                                            QELVO_BINDER_DIR, manager_pid, service_pid;
#                                            stderr of each goes to LOG_DIR
#   qelvo_track PID                          stop PID with the stack too
#   qelvo_stack_stop [SIGNAL]                stop everything started here, newest first
#
# qelvo_stack_start installs qelvo_stack_stop as the EXIT trap. The stack needs qelvo-service
# beside the other programs.

qelvo_pids=()
qelvo_instance=android.hardware.sensors.ISensors/default

qelvo_build() {
    local build=$1 preset=$2 status=0
    shift 2
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake --preset "$preset" -B "$build" >/dev/null ||
            { echo "qelvo: configuring $build failed" >&2; exit 1; }
    fi
    cmake --build "$build" -j2 --target "$@" >"$build/last-build.log" 2>&1 || status=$?
    if ((status != 0)); then
        cat "$build/last-build.log" >&2
        echo "qelvo: building $* in $build failed; nothing was run" >&2
        exit 1
    fi
}

qelvo_track() { qelvo_pids+=("$1"); }

qelvo_stack_stop() {
    local signal=${1:-TERM} i
    for ((i = ${#qelvo_pids[@]} - 1; i >= 0; i--)); do
        kill "-$signal" "${qelvo_pids[i]}" 2>/dev/null || true
        wait "${qelvo_pids[i]}" 2>/dev/null || true
    done
    qelvo_pids=()
    [ -n "${qelvo_stack_dir:-}" ] && rm -rf "$qelvo_stack_dir"
    return 0
}

qelvo_stack_start() {
    local bin=$1 logs=$2
    qelvo_stack_dir=$(mktemp -d "${TMPDIR:-/tmp}/qelvo-stack.XXXXXX")
    export QELVO_BINDER_DIR=$qelvo_stack_dir/binder
    trap qelvo_stack_stop EXIT
    "$bin/qelvo-servicemanager" --vintf etc/vintf 2>"$logs/manager.log" &
    manager_pid=$!
    qelvo_track "$manager_pid"
    # The service registers once, at start: the manager must answer first.
    if ! "$bin/qelvo-service" wait --timeout 10; then
        cat "$logs/manager.log" >&2
        exit 1
    fi
    "$bin/qelvo-sensors-service" 2>"$logs/service.log" &
    service_pid=$!
    qelvo_track "$service_pid"
    if ! "$bin/qelvo-service" wait "$qelvo_instance" --timeout 10; then
        cat "$logs/service.log" >&2
        exit 1
    fi
}
