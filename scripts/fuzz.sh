#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time from its seed
# corpus in fuzz/corpus/<name>/ (seeds are read, never rewritten; new inputs go to a temp dir).
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# A crash, leak or sanitizer report fails the run; the input is kept in build/fuzz/artifacts/.
# So do finding no target at all and a target that ran no input: a fuzzer that never ran
# proves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
bin=build/fuzz/bin
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$bin"/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets in $bin"; exit 1
fi
status=0
for name in "${targets[@]}"; do
  work=$(mktemp -d)
  seeds=fuzz/corpus/$name
  mkdir -p "$seeds"
  log=$artifacts/$name.log
  echo "fuzz: $name for ${secs}s"
  if "$bin/fuzz_$name" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    if [[ "${execs:-0}" =~ ^[0-9]+$ ]] && ((execs > 0)); then
      echo "fuzz: $name ok, $execs executions"
    else
      echo "fuzz: $name FAILED: no input ran (log: $log)"; tail -n 40 "$log"; status=1
    fi
  else
    echo "fuzz: $name FAILED (log: $log)"; tail -n 40 "$log"; status=1
  fi
  rm -rf "$work"
done
exit $status
