#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and the address and
# undefined-behaviour sanitizers and runs every test; builds Release with warnings as
# errors; runs the fuzz harnesses; builds, installs, tries and removes the Debian
# package (as root or with sudo). One line per stage while all goes well, a failure's
# output in full, and last one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-ci}
release=${RELEASE_BUILD_DIR:-build-release}
jobs=${JOBS:-$(nproc)}  # parallel compiles and tests
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
start=$SECONDS

# A stage that counts as one check: its output only when it fails.
check() {
  local name=$1
  shift
  if "$@" >"$logs/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "== $name: ok"
    return 0
  fi
  failed=$((failed + 1))
  echo "== $name: FAILED"
  cat "$logs/$name.log"
  return 1
}

summary() {
  echo "== took $(((SECONDS - start) / 60)) min"
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
}

check setup scripts/setup.sh || summary

debug_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DANS_WERROR=ON -DANS_SANITIZE=ON \
    -DANS_BENCH=OFF && cmake --build "$build" -j "$jobs"
}
release_build() {
  cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DANS_WERROR=ON -DANS_BENCH=ON &&
    cmake --build "$release" -j "$jobs"
}
check "build with sanitizers ($build)" debug_build || summary
check "Release build, warnings as errors ($release)" release_build

# The suite: each test counts; a failing test's output in full.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300) >"$logs/ctest.log" 2>&1
counts=$(sed -n 's/^.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*$/\1 \2/p' \
  "$logs/ctest.log" | tail -1)
if [ -n "$counts" ]; then
  read -r ctest_failed ctest_total <<<"$counts"
  passed=$((passed + ctest_total - ctest_failed))
  failed=$((failed + ctest_failed))
  echo "== tests: $((ctest_total - ctest_failed)) of $ctest_total passed"
  if ((ctest_failed > 0)); then
    awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = ($0 !~ /  Passed  /) }
         /^ *Start +[0-9]+:/ { show = 0; next }
         /^The following tests FAILED:/ { show = 1 }
         show { print }' "$logs/ctest.log"
  fi
else
  failed=$((failed + 1))
  echo "== tests: ctest gave no result"
  cat "$logs/ctest.log"
fi

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh >"$logs/fuzz.log" 2>&1
  counts=$(sed -n 's/^\([0-9]*\) harnesses passed, \([0-9]*\) failed$/\1 \2/p' "$logs/fuzz.log")
  if [ -n "$counts" ]; then
    read -r fuzz_passed fuzz_failed <<<"$counts"
    passed=$((passed + fuzz_passed))
    failed=$((failed + fuzz_failed))
    echo "== fuzz: $fuzz_passed of $((fuzz_passed + fuzz_failed)) harnesses passed," \
      "$(sed -n 's/^fuzzing took \(.*\)$/\1/p' "$logs/fuzz.log")"
    ((fuzz_failed == 0)) || grep -v ' runs in ' "$logs/fuzz.log"
  else
    failed=$((failed + 1))
    echo "== fuzz: FAILED"
    cat "$logs/fuzz.log"
  fi
fi

if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  check "Debian package: built, installed, a session, removed" \
    env RELEASE_BUILD_DIR="$release" scripts/package.sh
else
  echo "== Debian package: not tried (needs root or sudo without a password)"
fi
summary
