#!/usr/bin/env bash
# Runs every fuzz target for the same number of seconds, all at once, and
# fails if any of them finds a crash or a disagreement. Each target's log is
# build-fuzz/logs/TARGET.log; what it finds goes to build-fuzz/artifacts/TARGET/.
#   scripts/fuzz.sh [SECONDS]      (default 10)
set -euo pipefail
seconds=${1:-10}
cd "$(dirname "$0")/.."
targets=(fuzz_byte_pattern fuzz_parse_vector3 fuzz_config_load fuzz_scenario fuzz_trampoline fuzz_trampoline_exec
  fuzz_executable)
[ -f build-fuzz/CMakeCache.txt ] || cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target "${targets[@]}"
mkdir -p build-fuzz/logs
pids=()
for t in "${targets[@]}"; do
  fuzz/run.sh "$t" "$seconds" >"build-fuzz/logs/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=clean; else status=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  echo "$t: $status, $runs runs in ${seconds}s"
  [ "$status" = clean ] || tail -n 30 "build-fuzz/logs/$t.log"
done
exit "$failed"
