#!/usr/bin/env bash
# Builds one fuzz target with the "fuzz" preset (if needed) and runs it for the
# given number of seconds from its seed corpus. New inputs go to
# build-fuzz/corpus/TARGET, crashes to build-fuzz/artifacts/TARGET/; the seeds
# in fuzz/corpus/ are never written.
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer flags...]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer flags...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
cd "$(dirname "$0")/.."
build="$PWD/build-fuzz"  # absolute: a target may change its current directory
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
cmake --build "$build" --target "$target"

work="$build/corpus/$target" artifacts="$build/artifacts/$target"
mkdir -p "$work" "$artifacts"
seeds=()
[ -d "fuzz/corpus/$target" ] && seeds=("$PWD/fuzz/corpus/$target")
exec "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$work" "${seeds[@]}"
