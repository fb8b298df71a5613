#!/bin/sh
# Compiler launcher for a target whose objects are never linked (the device source check): the
# compiler is run as given, which includes -fsyntax-only and so writes no object, and on success
# an empty object is left at the -o path so the build knows the source is checked.
# Usage (as CXX_COMPILER_LAUNCHER): syntax-check.sh COMPILER ARGS... -o OBJECT ARGS...
"$@" || exit $?
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
[ -n "$out" ] || { echo "syntax-check.sh: no -o in the command" >&2; exit 1; }
: >"$out"
