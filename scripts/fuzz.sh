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
# One target per core at a time: each libFuzzer run is single-threaded, so on N cores N targets
# fuzz side by side, each for its full time. QELVO_FUZZ_JOBS overrides the count.
jobs=${QELVO_FUZZ_JOBS:-$(nproc)}
((jobs >= 1)) || jobs=1

# Runs one target; its lines are printed whole when it ends, so parallel runs never interleave.
fuzz_one() {
  local name=$1 work seeds log execs
  work=$(mktemp -d)
  seeds=fuzz/corpus/$name
  mkdir -p "$seeds"
  log=$artifacts/$name.log
  if "$bin/fuzz_$name" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    if [[ "${execs:-0}" =~ ^[0-9]+$ ]] && ((execs > 0)); then
      echo "fuzz: $name ok, $execs executions in ${secs}s"
    else
      echo "fuzz: $name FAILED: no input ran (log: $log)"; tail -n 40 "$log"; rm -rf "$work"; return 1
    fi
  else
    echo "fuzz: $name FAILED (log: $log)"; tail -n 40 "$log"; rm -rf "$work"; return 1
  fi
  rm -rf "$work"
}

echo "fuzz: ${#targets[@]} targets, ${secs}s each, $jobs at a time"
status=0
running=0
for name in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  (if out=$(fuzz_one "$name" 2>&1); then rc=0; else rc=$?; fi; printf '%s\n' "$out"; exit $rc) &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
