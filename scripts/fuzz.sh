#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and the sanitizers and runs them side by
# side, as many at a time as the machine has cores (FUZZ_JOBS), each for FUZZ_SECONDS
# (default 30). A crash, a sanitizer report or a harness that overruns its time fails
# the run, with that harness's whole log. Ends with "N harnesses passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-${JOBS:-$(nproc)}}
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DANS_FUZZ=ON \
  -DANS_SANITIZE=ON -DANS_TESTS=ON -DANS_BENCH=OFF >/dev/null
targets=$(cd "$build" && ninja -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no fuzz harnesses"; exit 0; }
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $targets >"$build/fuzz-build.log" 2>&1 ||
  { cat "$build/fuzz-build.log"; exit 1; }
export ASAN_OPTIONS=detect_leaks=0
bin=$(cd "$build/bin" && pwd)
count=$(wc -w <<<"$targets")
batches=$(((count + jobs - 1) / jobs))
# Each harness may overrun its time by its share of 30 s: the stage ends within
# batches x seconds + 30 s even when harnesses hang.
bound=$((seconds + 30 / batches - 2))
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One harness in a scratch directory of its own; its result in $results/<name>.rc.
run_one() {
  local t=$1 work rc=0
  work=$(mktemp -d)
  # max_total_time ends the loop between inputs; the hard bound catches a hung input.
  (cd "$work" && timeout -k 2 "$bound" "$bin/$t" -max_total_time="$seconds" \
    -print_final_stats=1 >"$results/$t.log" 2>&1) || rc=$?
  echo "$rc" >"$results/$t.rc"
  rm -rf "$work"
}

start=$SECONDS
running=0
for t in $targets; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait || true

passed=0
failed=0
for t in $targets; do
  rc=$(cat "$results/$t.rc" 2>/dev/null || echo missing)
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$results/$t.log" | tail -1)
    echo "$t: ${runs:-?} runs in ${seconds}s"
  else
    failed=$((failed + 1))
    echo "== $t FAILED (exit $rc); its log:"
    cat "$results/$t.log"
  fi
done
echo "fuzzing took $((SECONDS - start))s, $jobs at a time"
echo "$passed harnesses passed, $failed failed"
((failed == 0))
