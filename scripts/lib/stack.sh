# Sourced by the scripts that run the service: a private binder folder with
# qelvo-servicemanager (the shipped VINTF fragment) and qelvo-sensors-service in it.
#
#   qelvo_build BUILD_DIR PRESET TARGET...   configure when needed, then build the targets;
#                                            a failed configure or build ends the script; on
#                                            a terminal (standard error) it says what it builds
#                                            and where the log is, then shows ninja's progress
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
    local build=$1 preset=$2 status=0 log
    shift 2
    log="$build/last-build.log"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        qelvo_progress "qelvo: configuring $build ($preset preset)"
        cmake --preset "$preset" -B "$build" >/dev/null ||
            { echo "qelvo: configuring $build failed" >&2; exit 1; }
    fi
    if [ -t 2 ]; then
        # On a terminal: what is built and where its log goes, then ninja's own status line,
        # redrawn in place and cut to the terminal's width.
        echo "qelvo: building $* in $build (log: $log)" >&2
        cmake --build "$build" -j2 --target "$@" 2>&1 | tee "$log" | qelvo_status_line >&2 ||
            status=${PIPESTATUS[0]}
    else
        cmake --build "$build" -j2 --target "$@" >"$log" 2>&1 || status=$?
    fi
    if ((status != 0)); then
        cat "$log" >&2
        echo "qelvo: building $* in $build failed; nothing was run" >&2
        exit 1
    fi
}

# A line on standard error when it is a terminal; nothing otherwise.
qelvo_progress() { [ ! -t 2 ] || echo "$*" >&2; }

# Ninja's "[N/M] description" lines from standard input as one line redrawn in place, no wider
# than the terminal; a newline after the last.
qelvo_status_line() {
    local width
    width=$(stty size <&2 2>/dev/null | cut -d' ' -f2)
    [[ "$width" =~ ^[1-9][0-9]*$ ]] || width=80
    awk -v width="$width" '
        /^\[[0-9]+\/[0-9]+\] / { printf "\r\033[K%s", substr($0, 1, width - 1); shown = 1; fflush() }
        END { if (shown) printf "\n" }'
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
