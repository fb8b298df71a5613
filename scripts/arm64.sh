#!/usr/bin/env bash
# Cross-builds the linux-arm64 preset and runs its unit and multi-process tests under
# qemu-aarch64. CTest starts each test program through the emulator; the programs those tests
# start themselves (service manager, sensors service, test servers) are arm64 too and reach the
# emulator through the kernel's binfmt_misc entry, which this script registers when it can.
# Without that entry only the tests that start no arm64 program run, and the script says which
# were left out. Benchmarks and fuzzers are not part of this preset.
#
#   scripts/arm64.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    *) echo "usage: scripts/arm64.sh [--no-build]" >&2; exit 2 ;;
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

# Programs that tests start as child processes, so they need the binfmt entry.
multi_process='binder_transport_test|binder_wire_test|binder_access_test|gen_binder_e2e_test'
multi_process+='|sensors_e2e_test|reliability_test|service_entry_test|event_queue_cross_process_test'

probe=build/linux-arm64/bin/servicemanager_test
if register_binfmt && grep -qx enabled "$entry" && "$probe" --gtest_list_tests >/dev/null 2>&1
then
  ctest --preset linux-arm64
else
  echo "arm64: no binfmt_misc entry for aarch64 (needs root and binfmt_misc); leaving out the" \
       "tests that start arm64 child processes: ${multi_process//|/ }" >&2
  ctest --preset linux-arm64 -E "^(${multi_process})\$"
fi
echo "arm64: build and tests took $(( $(date +%s) - start )) s"
