#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test, runs the concurrency suites under ThreadSanitizer, and compiles the Release
# configuration with warnings as errors (its tree, build/release, is the one scripts/demo.sh uses).
# Every tree compiles through ccache (CMakeLists.txt picks it up when installed), and each stage's
# wall time is printed, so a slow stage shows before CI reaches its limit.
set -euo pipefail
cd "$(dirname "$0")/.."

SCRIPT_START=$SECONDS
STAGE_NAME=""
STAGE_START=0
TIMES=()
stage() {
  finish_stage
  STAGE_NAME="$1"
  STAGE_START=$SECONDS
  echo "test.sh: == $STAGE_NAME"
}
finish_stage() {
  if [ -n "$STAGE_NAME" ]; then
    local took=$((SECONDS - STAGE_START))
    TIMES+=("$(printf '%5ds  %s' "$took" "$STAGE_NAME")")
    echo "test.sh: $STAGE_NAME took ${took}s"
    STAGE_NAME=""
  fi
}
report_times() {
  finish_stage
  echo "test.sh: stage wall times"
  for line in "${TIMES[@]}"; do echo "  $line"; done
  echo "$(printf '%5ds  %s' "$((SECONDS - SCRIPT_START))" "total")" | sed 's/^/  /'
  if command -v ccache >/dev/null 2>&1; then ccache --show-stats 2>/dev/null | grep -Ei '^ *(hits|misses)' | sed 's/^/  ccache /' || true; fi
}
trap report_times EXIT

stage "dependencies"
bash scripts/install-deps.sh

# Includes follow the layering order of CMakeLists.txt (the build's include paths enforce it too).
stage "layering check"
python3 scripts/check-layers.py

JOBS="$(nproc)"
BUILD=build/asan
stage "sanitizer build (address, undefined)"
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_SANITIZE=address,undefined
cmake --build "$BUILD" -j "$JOBS"

# The JACK tests start and stop their own dummy servers (jackd2 comes with install-deps.sh). The
# helper script that benchmarks and hand runs use is started and stopped once by its pid: where it
# runs, a test server that then fails to start fails the JACK tests rather than letting them skip;
# where no server can start at all (a container without shared memory), they skip and say why.
stage "JACK dummy server"
if bash scripts/jack-dummy.sh start "sonnarius-ci-$$" 48000 256; then
  bash scripts/jack-dummy.sh stop "sonnarius-ci-$$"
  export SONNARIUS_REQUIRE_JACK=1
else
  echo "test.sh: no JACK dummy server can start on this machine: the JACK tests skip" >&2
fi

stage "tests under the sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 900

# ThreadSanitizer: only the test binaries that hold concurrency tests, and of them only the
# suites whose name ends in "Concurrency" (rings, queues and shared state between threads).
TSAN_TEST_TARGETS=(test_base test_settings test_designer test_samples test_pages test_engine test_procedure test_app test_pack)
TSAN_BUILD=build/tsan
stage "ThreadSanitizer build"
cmake -S . -B "$TSAN_BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_BUILD_BENCH=OFF \
  -DSONNARIUS_SANITIZE=thread
cmake --build "$TSAN_BUILD" -j "$JOBS" --target "${TSAN_TEST_TARGETS[@]}"
stage "concurrency tests under ThreadSanitizer"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for target in "${TSAN_TEST_TARGETS[@]}"; do
  binary="$(find "$TSAN_BUILD/tests" -type f -name "$target" -perm -u+x | head -n 1)"
  if [ -z "$binary" ]; then echo "test.sh: $target was not built under ThreadSanitizer" >&2; exit 1; fi
  echo "test.sh: ThreadSanitizer: $target"
  "$binary" --gtest_filter='*Concurrency.*' --gtest_brief=1
done

# Release: the optimiser finds warnings the other trees do not (string and overlap checks after
# inlining). Every program and benchmark is compiled (the `programs` target), so the benchmarks
# quoted in the README come from this tree and scripts/demo.sh uses it; the test binaries are
# compiled and run in the trees above, which keeps a 2-core CI machine well inside its time.
stage "Release build (warnings as errors)"
cmake -S . -B build/release -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_BUILD_TESTS=ON \
  -DSONNARIUS_BUILD_BENCH=ON
cmake --build build/release -j "$JOBS" --target programs
finish_stage

# Every libFuzzer harness (fuzz/) built with clang and run briefly from its seeds, so that CI keeps
# them building and clean; scripts/fuzz.sh SECONDS runs them for longer.
stage "Fuzz smoke"
FUZZ_SMOKE_SECONDS="${FUZZ_SMOKE_SECONDS:-10}"
FUZZ_JOBS="$JOBS" bash scripts/fuzz.sh "$FUZZ_SMOKE_SECONDS"
finish_stage
