#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and the sanitizers and runs each for a
# bounded time (FUZZ_SECONDS, default 30). A crash or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DANS_FUZZ=ON \
  -DANS_SANITIZE=ON -DANS_TESTS=ON -DANS_BENCH=OFF >/dev/null
targets=$(cd "$build" && ninja -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no fuzz harnesses"; exit 0; }
cmake --build "$build" -j "$(nproc)" --target $targets
export ASAN_OPTIONS=detect_leaks=0
for t in $targets; do
  work=$(mktemp -d)
  echo "== $t for ${seconds}s"
  (cd "$work" && "$OLDPWD/$build/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
    2>"$work/log") || { tail -50 "$work/log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$work/log" | tail -2
  rm -rf "$work"
done
