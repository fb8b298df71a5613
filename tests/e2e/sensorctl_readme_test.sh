#!/usr/bin/env bash
# Runs the README's by-hand block (between its "by-hand: begin/end" markers) RUNS times in a
# row with the programs of BIN_DIR and a short stream, and fails on the first run where the
# block's shell failed (it runs with -e, so any failed command ends it with that command's
# status), the stream did not deliver events from all eight sensors, the sensor list is not a
# header and eight rows within 80 columns, or a program reported an error. The block runs in a session of its own, so what it started is ended with it.
#
#   sensorctl_readme_test.sh README BIN_DIR SOURCE_DIR [RUNS]
set -uo pipefail
readme=$1 bin=$2 src=$3 runs=${4:-20}
block=$(awk '/<!-- by-hand: begin/ { on = 1; next } /<!-- by-hand: end/ { on = 0 } on' "$readme" |
        sed -n 's/^    //p')
[ -n "$block" ] || { echo "no by-hand block in $readme"; exit 1; }
block=${block//build\/release\/bin/$bin}
block=${block//--duration 5/--duration 0.3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$src"
for ((i = 1; i <= runs; i++)); do
    TMPDIR=$work setsid bash -ec "$block" >"$work/out" 2>"$work/err" &
    block_pid=$!
    wait "$block_pid"
    status=$?
    kill -- "-$block_pid" 2>/dev/null  # anything a failed block left running
    handles=$(grep -o '"sensorHandle": [0-9]*' "$work/out" | sort -u | wc -l)
    table=$(grep -v '^{' "$work/out")  # the list's lines; the stream's are JSON
    rows=$(wc -l <<<"$table")
    widest=$(awk '{ if (length > w) w = length } END { print w + 0 }' <<<"$table")
    if ((rows != 9 || widest > 80)); then
        echo "run $i of $runs: the list is not a header and eight rows within 80 columns" \
             "($rows lines, the widest $widest):"
        echo "$table"
        exit 1
    fi
    left=$(ls -A "$work" | grep -v '^out$\|^err$' | tr '\n' ' ')  # the binder folder must go
    if ((status != 0 || handles != 8)) || [ -n "$left" ] ||
        grep -q '^qelvo-sensorctl:\|^qelvo-service:\|^qelvo-servicemanager:' "$work/err"; then
        echo "run $i of $runs failed: exit status $status; events from $handles sensors;" \
             "left in TMPDIR: ${left:-nothing}"
        cat "$work/err"
        exit 1
    fi
done
echo "the README's by-hand block ran $runs times without a failure"
