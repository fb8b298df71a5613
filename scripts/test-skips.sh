#!/usr/bin/env bash
# Prints every test case that the last CTest run of a build folder skipped, with its reason, so
# a skip is seen in a log where CTest counts it as passed (GoogleTest's GTEST_SKIP exits 0).
# Reads the full output CTest keeps in Testing/Temporary/LastTest.log.
#
#   scripts/test-skips.sh BUILD_DIR
set -euo pipefail
log=${1:?usage: scripts/test-skips.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "test-skips: no CTest log at $log" >&2; exit 1; }
# GoogleTest prints "FILE:LINE: Skipped", the reason's lines, then "[  SKIPPED ] Suite.Case".
awk '
  / Skipped$/ { reason = ""; collecting = 1; next }
  /^\[  SKIPPED \] [^ ]+ \(/ {
    if (collecting) {
      printf "skipped: %s: %s\n", $4, (reason == "" ? "(no reason given)" : reason); n++
    }
    collecting = 0; next
  }
  /^\[/ { collecting = 0 }
  collecting { reason = (reason == "" ? $0 : reason " " $0) }
  END { printf "test-skips: %d test case(s) skipped\n", n }
' "$log"
