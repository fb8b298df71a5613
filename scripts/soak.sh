#!/usr/bin/env bash
# Runs the soak: a private binder folder, qelvo-servicemanager, qelvo-sensors-service and
# qelvo-soak (tests/soak) against them for N seconds, with one preset's binaries, the service in
# the default mode or (--mode platform) in platform mode.
# Usage: scripts/soak.sh [--preset dev|tsan] [--seconds N] [--seed S] [--mode M] [--no-build]
# Afterwards the service is ended with SIGTERM and must exit 0 within a minute: a sanitizer's
# report at exit (LeakSanitizer under dev) fails the soak.
# Exit status: the soak program's (0 pass, 1 a violation or growth), or 1 when the service or
# the manager died during the run or the service did not end cleanly. The service's own log is
# printed on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=dev
seconds=30
seed=1
mode=default
build=1
while (($#)); do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    *) echo "usage: $0 [--preset P] [--seconds N] [--seed S] [--mode default|platform] [--no-build]" >&2; exit 2 ;;
  esac
done
case $mode in
  default | platform) ;;
  *) echo "$0: --mode: '$mode' (default or platform)" >&2; exit 2 ;;
esac
bdir=${QELVO_SOAK_BUILD_DIR:-build/$preset}
. scripts/lib/stack.sh
((build)) && qelvo_build "$bdir" "$preset" qelvo-soak qelvo-sensors-service qelvo-servicemanager qelvo-service
bin=$bdir/bin

work=$(mktemp -d)
# The sanitizers' reports fail the run; leaks are reported when a process exits on its own.
# A small quarantine: ASan's default (256 MiB of freed blocks held back) would show as growth.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=4}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

if [ "$mode" = platform ]; then
  echo persist.qelvo.sensor.mode=platform >"$work/properties"
  export QELVO_PROPERTIES=$work/properties
fi
qelvo_stack_start "$bin" "$work"
trap 'qelvo_stack_stop KILL; rm -rf "$work"' EXIT
manager=$manager_pid
service=$service_pid

status=0
"$bin/qelvo-soak" --seconds "$seconds" --service-pid "$service" --seed "$seed" --mode "$mode" ||
  status=$?
for p in "$manager" "$service"; do
  if ! kill -0 "$p" 2>/dev/null; then echo "soak: process $p died during the run"; status=1; fi
done

# The service's clean end: SIGTERM, and its exit status within a minute; a watchdog kills it
# (and so fails the soak) when it hangs.
kill -TERM "$service" 2>/dev/null || true
(
  sleep 60 &
  trap 'kill $! 2>/dev/null; exit 0' TERM
  wait $! && kill -KILL "$service" 2>/dev/null
) &
watchdog=$!
service_status=0
wait "$service" || service_status=$?
if kill -0 "$watchdog" 2>/dev/null; then
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  if ((service_status != 0)); then
    echo "soak: the service ended with status $service_status after SIGTERM (0 expected)"
    status=1
  fi
else
  echo "soak: the service did not end within 60 s of SIGTERM; killed"
  status=1
fi
if ((status != 0)); then
  echo "--- service log"; tail -n 200 "$work/service.log"
  echo "--- manager log"; tail -n 20 "$work/manager.log"
fi
exit $status
