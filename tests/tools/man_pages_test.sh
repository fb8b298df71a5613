#!/usr/bin/env bash
# The man pages help2man made: for each PROGRAM with subcommands, every command its --help
# lists has a subsection of its own in the page, in the same order, holding that command's
# usage; every page has its NAME and SYNOPSIS.
#
#   man_pages_test.sh MAN_DIR PROGRAM...
set -uo pipefail
man_dir=$1
shift
failed=0
for program in "$@"; do
    name=$(basename "$program")
    page="$man_dir/$name.1"
    [ -s "$page" ] || { echo "FAIL: no page $page"; failed=1; continue; }
    grep -q '^\.SH NAME' "$page" && grep -q '^\.SH SYNOPSIS' "$page" ||
        { echo "FAIL: $page lacks NAME or SYNOPSIS"; failed=1; }
    commands=$(QELVO_BINDER_DIR=/nonexistent "$program" --help |
        awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
    [ -n "$commands" ] || continue
    headings=$(sed -n 's/^\.SS "\([a-z-]*\):"$/\1/p' "$page")
    if [ "$headings" != "$commands" ]; then
        echo "FAIL: $page: subsections"
        diff <(echo "$commands") <(echo "$headings")
        failed=1
    fi
    for command in $commands; do
        # The subsection's text up to the next heading names the command's usage.
        awk -v h=".SS \"$command:\"" '$0 == h { on = 1; next } on && /^\.S[SH] / { exit } on' \
            "$page" | sed 's/\\-/-/g' | grep -q "Usage: $name $command" ||
            { echo "FAIL: $page: no usage under $command"; failed=1; }
    done
done
((failed == 0)) && echo "the man pages list every command under its own heading, in order"
exit "$failed"
