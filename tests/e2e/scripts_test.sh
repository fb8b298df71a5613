#!/usr/bin/env bash
# The scripts a newcomer runs first, without building anything: help comes first and starts and
# builds nothing; qelvo_build (scripts/lib/stack.sh) says what it builds and shows ninja's
# progress on a terminal, is quiet elsewhere, and prints its log when the build fails. A stub
# `cmake` on PATH stands in for the build.
#
#   scripts_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The stub: "cmake --build DIR ..." prints ninja's lines and exits with $STUB_STATUS.
mkdir -p "$work/bin" "$work/build"
touch "$work/build/CMakeCache.txt"
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "$*" >>"${0%/bin/cmake}/cmake-calls"
printf '[1/3] Building CXX object a.o\n[2/3] Building CXX object b.o\nwarning: from the compiler\n'
printf '[3/3] Linking CXX executable bin/qelvo-sensorctl-with-a-long-name-that-a-narrow-terminal-cuts\n'
exit "${STUB_STATUS:-0}"
STUB
chmod +x "$work/bin/cmake"
# Help: exit 0, a usage line, no cmake run and no build folder made.
for cmd in "scripts/console.sh --help" "scripts/console.sh --port 0 -h" "scripts/run.sh --help"; do
    out=$(cd "$src" && QELVO_BUILD_DIR="$work/absent" PATH="$work/bin:$PATH" $cmd 2>&1)
    status=$?
    ((status == 0)) || fail "$cmd: exit status $status"
    [[ "$out" == usage:* ]] || fail "$cmd: help does not start with usage: $out"
    [ ! -e "$work/absent" ] || fail "$cmd: made $work/absent"
    [ ! -e "$work/cmake-calls" ] || fail "$cmd: ran cmake $(cat "$work/cmake-calls")"
    rm -f "$work/cmake-calls"
done

build_cmd=". '$src/scripts/lib/stack.sh'; set -euo pipefail; qelvo_build '$work/build' release qelvo-sensorctl; echo built"

# Not on a terminal: nothing on standard error, everything in the log.
err=$(PATH="$work/bin:$PATH" bash -c "$build_cmd" 2>&1 >/dev/null)
[ -z "$err" ] || fail "quiet build printed: $err"
grep -q '^\[3/3\] Linking' "$work/build/last-build.log" || fail "the log lacks ninja's lines"

# On a terminal 40 columns wide (script(1) gives a pty): the line naming the targets and the
# log, then ninja's status lines redrawn in place, each cut to the width.
out=$(PATH="$work/bin:$PATH" script -qec "stty cols 40; bash -c \"$build_cmd\"" /dev/null |
      tr -d '\r')
grep -q "^qelvo: building qelvo-sensorctl in $work/build (log: $work/build/last-build.log)" \
    <<<"$out" || fail "no line naming the build and its log: $out"
grep -q $'\e\\[K\\[2/3\\] Building CXX object b.o' <<<"$out" || fail "no status line: $out"
last=$(grep -o $'\e\\[K\\[3/3\\][^\e]*' <<<"$out" | tail -1)
((${#last} - 3 <= 39)) || fail "status line wider than the terminal: '$last'"
grep -q '^built$' <<<"$out" || fail "the build did not go on: $out"
! grep -q 'warning: from the compiler' <<<"$out" || fail "compiler output on the terminal: $out"

# A failed build prints its log and ends the script with status 1, on a terminal or not.
err=$(STUB_STATUS=2 PATH="$work/bin:$PATH" bash -c "$build_cmd" 2>&1 >/dev/null)
status=$?
((status == 1)) || fail "failed build: exit status $status"
grep -q 'warning: from the compiler' <<<"$err" || fail "failed build without its log: $err"
grep -q 'failed; nothing was run' <<<"$err" || fail "failed build not said: $err"
out=$(STUB_STATUS=2 PATH="$work/bin:$PATH" script -qec "bash -c \"$build_cmd\"" /dev/null)
grep -q 'failed; nothing was run' <<<"$out" || fail "failed build on a terminal not said: $out"
! grep -q '^built' <<<"$(tr -d '\r' <<<"$out")" || fail "failed build on a terminal went on"

((failed == 0)) && echo "the scripts' help and build progress behave"
exit "$failed"
