#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Includes follow the layering order of CMakeLists.txt (the build's include paths enforce it too).
python3 scripts/check-layers.py

JOBS="$(nproc)"
BUILD=build/asan
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_SANITIZE=address,undefined
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 900

# ThreadSanitizer: only the test binaries that hold concurrency tests, and of them only the
# suites whose name ends in "Concurrency" (rings, queues and shared state between threads).
TSAN_TEST_TARGETS=(test_base test_settings test_designer test_samples test_pages)
TSAN_BUILD=build/tsan
cmake -S . -B "$TSAN_BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_BUILD_BENCH=OFF \
  -DSONNARIUS_SANITIZE=thread
cmake --build "$TSAN_BUILD" -j "$JOBS" --target "${TSAN_TEST_TARGETS[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for target in "${TSAN_TEST_TARGETS[@]}"; do
  binary="$(find "$TSAN_BUILD/tests" -type f -name "$target" -perm -u+x | head -n 1)"
  if [ -z "$binary" ]; then echo "test.sh: $target was not built under ThreadSanitizer" >&2; exit 1; fi
  echo "test.sh: ThreadSanitizer: $target"
  "$binary" --gtest_filter='*Concurrency.*' --gtest_brief=1
done

# --- Fuzz smoke ---------------------------------------------------------------------------------
# Every libFuzzer harness (fuzz/) built with clang and run briefly from its seeds, so that CI keeps
# them building and clean (findings already reported and open are passed over); scripts/fuzz.sh
# SECONDS runs them for longer.
FUZZ_SMOKE_SECONDS="${FUZZ_SMOKE_SECONDS:-10}"
FUZZ_JOBS="$JOBS" FUZZ_SKIP_KNOWN=1 bash scripts/fuzz.sh "$FUZZ_SMOKE_SECONDS"
# --- end of fuzz smoke --------------------------------------------------------------------------
