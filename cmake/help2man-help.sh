#!/bin/sh
# What help2man reads of a program: its --version, and its --help with each subcommand's own
# --help after it, in the order --help lists them, each under a heading of its own
# ("*Commands*" starts a COMMANDS section; "NAME:" over an indented paragraph is a subsection).
#
#   help2man-help.sh PROGRAM --help|--version
set -eu
program=$1
shift
[ "${1:-}" = --help ] || exec "$program" "$@"
# The program's own help, without its footer (the exit status goes last, in a section of its own).
help=$("$program" --help)
printf '%s\n' "$help" | awk '/^Exit status:|^Run .* COMMAND --help/ { exit } { print }'
commands=$(printf '%s\n' "$help" |
    awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
if [ -n "$commands" ]; then
    printf '\n*Commands*\n'
    for command in $commands; do
        # Under the command's name: its description, its usage, then its arguments and options,
        # without the two every command has; the footer is the program's.
        printf '\n%s:\n' "$command"
        "$program" "$command" --help |
            awk 'NR == 1 { print "  " $0; print ""; next }
                 /^Exit status:|^Run .* COMMAND --help/ { exit }
                 /^Usage:/ { print "  " $0; print ""; next }
                 /^  -h,--help|^  --help-all|^Options:$|^Positionals:$|^$/ { next }
                 { print }'
    done
fi
status=$(printf '%s\n' "$help" | sed -n 's/^Exit status: //p')
[ -z "$status" ] || printf '\n*Exit status*\n%s\n' "$status"
