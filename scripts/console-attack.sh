#!/usr/bin/env bash
# Each attack on qelvo-console for a minute (or SECONDS_EACH) while a real client probes it:
# the console_attack_test's table, run long, with its figures (probes answered, the share
# within 1 s, resident memory above idle) printed one line per attack.
#
#   scripts/console-attack.sh [SECONDS_EACH]        default 60
#
# Environment: QELVO_BUILD_DIR (default build/dev, configured with the dev preset when absent);
# QELVO_CONSOLE_UNDER_TEST: another qelvo-console program to attack (an older build, for
# before/after figures; the test's checks then say where it fails).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QELVO_BUILD_DIR:-build/dev}"
. scripts/lib/stack.sh
qelvo_build "$build" dev console_attack_test
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
QELVO_ATTACK_SECONDS="${1:-60}" "$build/bin/console_attack_test" \
  --gtest_filter='*UnderEachAttack*' >"$log" 2>&1 || status=$?
grep -E '^figure:' "$log" || true
if ((status != 0)); then
  grep -E -A6 'Failure' "$log" >&2 || cat "$log" >&2
fi
exit "$status"
