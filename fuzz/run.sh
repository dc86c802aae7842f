#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays every seed and every kept regression input,
# then fuzzes each target for a bounded time. Exits non-zero when any target fails.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     SECONDS per target (default 20); TARGET e.g. keys
#
# The build goes to $VORN_FUZZ_BUILD (default build-fuzz). Inputs found while fuzzing are kept
# in $VORN_FUZZ_BUILD/corpus/<target> and reused by the next run; the committed seeds in
# fuzz/corpus/<target> are only read. A failing input is written to
# $VORN_FUZZ_BUILD/artifacts/<target>/; once fixed, copy it to fuzz/regressions/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-20}
[ $# -gt 0 ] && shift
build=${VORN_FUZZ_BUILD:-$root/build-fuzz}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

mkdir -p "$build/logs"
passed=0
failed=0
summary=()
for t in "${targets[@]}"; do
  bin="$build/${t}_fuzz"
  [ -x "$bin" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "fuzz/corpus/$t"
  opts=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$t/")
  [ -f "fuzz/dict/$t.dict" ] && opts+=(-dict="fuzz/dict/$t.dict")

  # Replay: the seeds and the inputs of bugs already fixed, each once.
  inputs=()
  for f in fuzz/corpus/"$t"/* fuzz/regressions/"$t"/*; do
    [ -f "$f" ] && inputs+=("$f")
  done
  if [ ${#inputs[@]} -gt 0 ] &&
     ! "$bin" "${opts[@]}" "${inputs[@]}" >"$build/logs/$t.replay.log" 2>&1; then
    echo "fuzz: $t FAILED on a seed or regression input; see $build/logs/$t.replay.log" >&2
    tail -n 30 "$build/logs/$t.replay.log" >&2
    failed=$((failed + 1))
    summary+=("$t: replay failed")
    continue
  fi

  # Fuzz for the given time; new inputs land in the first (build) directory only.
  dirs=("$build/corpus/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  if "$bin" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 "${dirs[@]}" \
      >"$build/logs/$t.log" 2>&1; then
    passed=$((passed + 1))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/logs/$t.log")
    cov=$(grep -o 'cov: [0-9]*' "$build/logs/$t.log" | tail -n 1 | cut -d' ' -f2)
    summary+=("$t: ${#inputs[@]} inputs replayed, ${seconds}s, ${runs:-?} runs, ${rate:-?} exec/s, cov ${cov:-?}")
  else
    failed=$((failed + 1))
    summary+=("$t: FAILED, input in $build/artifacts/$t/")
    echo "fuzz: $t FAILED; see $build/logs/$t.log" >&2
    grep -E 'ERROR|fuzz check failed|detail:|SUMMARY|Test unit written|runtime error' \
      "$build/logs/$t.log" | head -n 20 >&2 || true
  fi
done

printf '%s\n' "${summary[@]}"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
