#!/usr/bin/env bash
# Cross-builds the linux-arm64 preset and runs its unit and multi-process tests under
# qemu-aarch64. CTest starts each test program through the emulator; the programs those tests
# start themselves (service manager, sensors service, test servers) are arm64 too and reach the
# emulator through the kernel's binfmt_misc entry, which this script registers when it can.
# Without that entry the run fails, unless --allow-partial is given: then only the tests that
# start no arm64 program run, and the script says which were left out. Benchmarks and fuzzers
# are not part of this preset.
#
# A failed test program runs once more, and the rerun is printed with the names of the programs
# that failed ("arm64: RERUN ..."), so an intermittent failure shows in the log; a program that
# fails twice fails the run.
#
#   scripts/arm64.sh [--no-build] [--allow-partial]
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
allow_partial=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --allow-partial) allow_partial=1 ;;
    *) echo "usage: scripts/arm64.sh [--no-build] [--allow-partial]" >&2; exit 2 ;;
  esac
done

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-aarch64
conf=/usr/lib/binfmt.d/qemu-aarch64.conf   # from qemu-user-binfmt

# Registers the aarch64 entry once per boot; needs root and a mountable binfmt_misc.
register_binfmt() {
  [ -e "$entry" ] && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  [ -f "$conf" ] || return 1
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || return 1
  fi
  cat "$conf" >"$binfmt/register" 2>/dev/null || return 1
  [ -e "$entry" ]
}

start=$(date +%s)
if ((build)); then
  cmake --preset linux-arm64
  cmake --build --preset linux-arm64 -j2
fi

# Programs that tests start as child processes, so they need the binfmt entry (a sharded program
# is registered as NAME_shardK, which the patterns below also match).
multi_process='binder_transport_test|binder_wire_test|binder_access_test|gen_binder_e2e_test'
multi_process+='|sensors_e2e_test|reliability_test|service_entry_test|event_queue_cross_process_test'

# qemu-user (7.2) receives into a wider control buffer than the program gave recvmsg; descriptors
# past the program's buffer stay open in the process, unseen, and MSG_CTRUNC is not set (the
# kernel closes them and sets the flag). The wire
# test's table of hostile messages sends more descriptors than a message may carry and counts the
# server's descriptors afterwards, so that one test (the whole table) is left out here; the rest
# of binder_wire_test runs.
qemu_fd_leak='*EachBadMessageDropsItsConnectionAndTheServerGoesOn*'

probe=build/linux-arm64/bin/servicemanager_test
skip='binder_wire_test'
if register_binfmt && grep -qx enabled "$entry" && "$probe" --gtest_list_tests >/dev/null 2>&1
then
  with_children=1
else
  if ((!allow_partial)); then
    echo "arm64: no binfmt_misc entry for aarch64 (needs root and binfmt_misc), so the tests" \
         "that start arm64 child processes cannot run: ${multi_process//|/ }" >&2
    exit 1
  fi
  with_children=0
  skip+="|$multi_process"
  echo "arm64: no binfmt_misc entry for aarch64 (needs root and binfmt_misc); leaving out the" \
       "tests that start arm64 child processes (--allow-partial): ${multi_process//|/ }" >&2
fi

# Runs CTest with the preset and ARGS; when a program fails, names the failures and runs them
# once more (--rerun-failed keeps the environment, so GTEST_FILTER still applies).
run_ctest() {
  ctest --preset linux-arm64 "$@" && return 0
  local failed=build/linux-arm64/Testing/Temporary/LastTestsFailed.log
  echo "arm64: RERUN after a failure of: $(cut -d: -f2 "$failed" 2>/dev/null | tr '\n' ' ')" >&2
  ctest --preset linux-arm64 --rerun-failed
}
echo "arm64: under qemu, binder_wire_test runs without $qemu_fd_leak" >&2
# Under qemu-user a thread's /proc/<pid>/task/*/syscall shows the emulator's host call, not the
# guest's, so the test that waits for the service's threads to sit in connect() cannot see them.
qemu_syscall_view='*ReferenceToAnEndpointThatNeverAcceptsHoldsNoSlot*'
echo "arm64: under qemu, reliability_test runs without $qemu_syscall_view" >&2
# Under qemu-user a joined thread lingers in /proc/self/task for a while (the emulator's host
# thread ends some time after the guest's join has returned), so the pump test that counts this process's
# threads right after joining them sees one too many, run after run on a loaded machine. Its
# races still run natively in dev and tsan.
# The same holds for the platform-mode test that counts threads after a service object's pump
# was joined (seen failing once there, passing on its rerun).
qemu_thread_linger='PumpConcurrency.ConcurrentCallersAgainstTheRunningPump'
qemu_thread_linger+=':PlatformMode.InitializeDisablesEverythingAndDropsTheOldQueue'
echo "arm64: under qemu, qelvo_sensors_test and platform_mode_test run without" \
     "$qemu_thread_linger" >&2
GTEST_FILTER="-$qemu_syscall_view:$qemu_thread_linger" run_ctest -E "^(${skip})(_shard[0-9]+)?\$"
scripts/test-skips.sh build/linux-arm64
if ((with_children)); then
  GTEST_FILTER="-$qemu_fd_leak" run_ctest -R '^binder_wire_test$'
  scripts/test-skips.sh build/linux-arm64
fi
echo "arm64: build and tests took $(( $(date +%s) - start )) s"
