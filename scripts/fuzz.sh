#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ in a clang tree of their own (build/fuzz, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for SECONDS (default 300).
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]     e.g. scripts/fuzz.sh 600 fuzz_container
#
# Seeds are written fresh by make_fuzz_seeds from our own writers; what a run learns stays in
# build/fuzz/corpus/<harness>. Before fuzzing, every reproducer in fuzz/regressions/<harness>/ is
# replayed once (a name ending in ".open" marks a finding not fixed yet: it is left out). A crash
# leaves its input in build/fuzz/artifacts/<harness>/ and the script fails after the other runs; so
# does any artifact a run leaves, even when the fuzzer itself ends well (an artifact always means a
# finding: a child process the code under test starts must not write one).
# FUZZ_JOBS sets the parallelism (default: all processors): of the build, and how many harnesses
# fuzz side by side (each is one process), so that every harness still gets SECONDS of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH="${1:-300}"
shift || true
if ! [[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] || [ "$SECONDS_EACH" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [HARNESS...]" >&2
  exit 2
fi
ALL=(fuzz_json fuzz_organ fuzz_logic fuzz_wav fuzz_wax fuzz_container fuzz_coded_entry fuzz_live_line fuzz_startup_cache
     fuzz_midi fuzz_command_line fuzz_scripts fuzz_settings fuzz_series_plan fuzz_run_request
     fuzz_launcher_json fuzz_data_pack)
if [ "$#" -gt 0 ]; then HARNESSES=("$@"); else HARNESSES=("${ALL[@]}"); fi
for h in "${HARNESSES[@]}"; do
  if [[ ! " ${ALL[*]} " =~ " $h " ]]; then
    echo "fuzz.sh: unknown harness $h (one of: ${ALL[*]})" >&2
    exit 2
  fi
done

BUILD=build/fuzz
CC_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  CC_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${CC_LAUNCHER[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONNARIUS_WERROR=ON \
  -DSONNARIUS_BUILD_TESTS=OFF -DSONNARIUS_BUILD_BENCH=OFF -DSONNARIUS_BUILD_FUZZ=ON \
  -DSONNARIUS_SANITIZE=address,undefined -DSONNARIUS_REALTIME_GUARD=OFF -DSONNARIUS_LINE_TABLES_ONLY=ON -DSONNARIUS_CHECK_TREE=ON >/dev/null
JOBS="${FUZZ_JOBS:-$(nproc)}"
cmake --build "$BUILD" -j "$JOBS" --target fuzz_all

rm -rf "$BUILD/seeds"
"$BUILD/fuzz/make_fuzz_seeds" "$BUILD/seeds"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One harness: its regressions, then SECONDS of fuzzing. Writes its summary line to
# $BUILD/logs/<harness>.summary and fails when either finds a fault.
run_harness() {
  local h="$1"
  local binary="$BUILD/fuzz/$h"
  local corpus="$BUILD/corpus/$h"
  local artifacts="$BUILD/artifacts/$h/"
  local log="$BUILD/logs/$h.log"
  local summary="$BUILD/logs/$h.summary"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -f "$summary"
  local regressions=()
  if [ -d "fuzz/regressions/$h" ]; then
    while IFS= read -r -d '' f; do regressions+=("$f"); done \
      < <(find "fuzz/regressions/$h" -type f ! -name '*.open' ! -name '*.md' -print0 | sort -z)
  fi
  if [ "${#regressions[@]}" -gt 0 ]; then
    echo "fuzz.sh: $h: replaying ${#regressions[@]} regression input(s)"
    if ! "$binary" "${regressions[@]}" >"$log" 2>&1; then
      echo "fuzz.sh: $h: a regression input fails again (see $log)" >&2
      tail -n 40 "$log" >&2
      return 1
    fi
  fi
  local dict=()
  if [ -f "fuzz/dictionaries/$h.dict" ]; then dict=(-dict="fuzz/dictionaries/$h.dict"); fi
  echo "fuzz.sh: $h: fuzzing for ${SECONDS_EACH}s"
  local before
  before="$(find "$artifacts" -type f | sort)"
  local status=0
  "$binary" "${dict[@]}" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$BUILD/seeds/$h" >"$log" 2>&1 || status=$?
  local runs rate inputs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  inputs="$(find "$corpus" -type f | wc -l)"
  printf '%-18s %10s runs %8s exec/s %6s corpus inputs\n' "$h" "${runs:-?}" "${rate:-?}" "$inputs" >"$summary"
  if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: $h failed (exit $status); input in $artifacts, log $log" >&2
    grep -m 1 -A 30 'ERROR:\|runtime error\|deadly signal' "$log" >&2 || tail -n 40 "$log" >&2
    return 1
  fi
  local added
  added="$(comm -13 <(printf '%s\n' "$before") <(find "$artifacts" -type f | sort) | sed '/^$/d')"
  if [ -n "$added" ]; then
    echo "fuzz.sh: $h left $(printf '%s\n' "$added" | wc -l) new artifact(s) although it ended well (log $log):" >&2
    sed 's/^/  /' <<<"$added" >&2
    grep -m 1 -A 30 'ERROR:\|runtime error\|deadly signal' "$log" >&2 || true
    return 1
  fi
}

# Up to JOBS harnesses at a time, each one's status taken by its process id.
failed=()
declare -A running=()
finished() {
  if [ "$2" -ne 0 ]; then failed+=("${running[$1]}"); fi
  unset "running[$1]"
}
for h in "${HARNESSES[@]}"; do
  while [ "${#running[@]}" -ge "$JOBS" ]; do
    status=0
    wait -n -p done_pid "${!running[@]}" || status=$?
    finished "$done_pid" "$status"
  done
  run_harness "$h" &
  running[$!]="$h"
done
for pid in "${!running[@]}"; do
  status=0
  wait "$pid" || status=$?
  finished "$pid" "$status"
done

summary=()
for h in "${HARNESSES[@]}"; do
  if [ -f "$BUILD/logs/$h.summary" ]; then summary+=("$(cat "$BUILD/logs/$h.summary")"); fi
done

echo "fuzz.sh: ${SECONDS_EACH}s each"
for line in "${summary[@]}"; do echo "  $line"; done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
