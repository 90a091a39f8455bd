#!/usr/bin/env bash
# CI's checks, stage by stage, each timed (a slow stage shows before CI reaches its limit), with the
# total and this run's ccache hits at the end:
#
#   deps      installs what is needed (scripts/install-deps.sh)
#   layering  configures the sanitizer tree (build/asan, no build; the headers the build's own
#             commands make are built) and checks that the includes the compiler follows with its
#             flags keep the layering order of CMakeLists.txt (scripts/check-layers.py, a pass of
#             the preprocessor per compile command); no source opens a file for writing or
#             replaces one outside the output layer unless its list of exceptions names the place
#             with a reason (scripts/check-writes.py); no source opens a file for reading outside
#             the platform's bounded regular-file readers unless its list of exceptions names the
#             place (scripts/check-reads.py); every command example of README.md and docs/*.md
#             names a program the set-up builds (scripts/check-doc-commands.py; the asan and
#             release stages check again after their builds that the paths the docs name exist);
#             every link of README.md and docs/*.md lands on a file and heading that exist
#             (scripts/check-doc-links.py); window tests give input and run events only through
#             tests/support/gui and judge nothing right after one pass of events
#             (scripts/check-window-tests.py); tests wait through tests/support/polling, never in
#             a deadline loop of their own, assert no time a clock measured and skip a JACK test
#             only through its one rule (scripts/check-test-waits.py); no source starts a shell
#             through system() or popen(), reaps a child with a wait that can last without end
#             outside platform/child_process.cpp (the programs may look with WNOHANG) and
#             fixtures::ChildProcess (the tests), opens or closes a JACK client outside
#             platform/jack_client.cpp or starts JACK's client tools, counts processors outside
#             platform/cpu_topology.cpp, or calls strspn or strcspn, which the sanitizer tests
#             leave unchecked (scripts/check-calls.py). These read the sources as they are spelt
#   asan      builds every library, program and test with AddressSanitizer and
#             UndefinedBehaviorSanitizer and the real-time guard (build/asan), checks the calls of
#             every object the compiler made against the layers that may make them, each named by
#             its source line (scripts/check-symbols.py: files opened, replaced, linked or cut,
#             system calls, processes started, waits, JACK clients, the toolkit's windows and
#             file classes, removals, input in window tests, the tests' sleeps, waits on
#             descriptors and readings of the real clock, the launcher's standard streams and
#             documents read once the samples load), and runs every test,
#             each pinned to one processor with what it starts (scripts/one-processor.sh: the
#             tests running at once share the run's processors evenly, as ctest hands out their
#             slots), the JACK tests on dummy servers of their own; each test program runs as 4 ctest
#             tests, each a share of its tests in one process (a tree of one's own without
#             SONNARIUS_TEST_SHARDS keeps one ctest test per test, and a window program's whole),
#             the costliest started first and a minutes-long test named ALONE in its CMakeLists as
#             a ctest test of its own; each ctest test under the tree's limit, a backstop for a
#             hang scaled to the tests it runs (cmake/Sonnarius.cmake)
#   tsan      builds the test programs that hold "*Concurrency" suites with ThreadSanitizer
#             (build/tsan) and runs those suites, each program pinned to one processor
#   release   compiles every program and benchmark in Release with warnings as errors
#             (build/release, the tree scripts/demo.sh uses)
#   fuzz      builds the libFuzzer harnesses with clang (build/fuzz) and runs each a few seconds
#             from its seeds (scripts/fuzz.sh)
#
#   scripts/test.sh              every stage, in this order (what CI runs)
#   scripts/test.sh asan tsan    only the stages named, in the order above
#
# Every tree compiles through ccache (CMakeLists.txt picks it up when installed) in unity batches;
# the sanitizer and fuzz trees keep line tables only as debug information (enough for every report)
# and are checking trees (SONNARIUS_CHECK_TREE: -O1, test code -Og, AddressSanitizer programs
# position-dependent). No compile holds the clone's folder, so a clone anywhere hits the cache.
# TEST_JOBS sets the parallelism of builds (default: the number of processors); the sanitizer
# tests run twice as many at once, since most of their time is spent waiting on the programs they
# start and on the dummy servers' real-time periods (a test program keeps about half a processor
# busy);
# FUZZ_SMOKE_SECONDS the fuzzing time of each harness (default 5: the smoke keeps the harnesses
# building, replays their regressions and runs each from its seeds; longer runs are scripts/fuzz.sh's).
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_STAGES=(deps layering asan tsan release fuzz)
usage() {
  echo "usage: scripts/test.sh [STAGE...]   (stages: ${ALL_STAGES[*]}; none: all of them)"
}
if [ "$#" -eq 1 ] && { [ "$1" = "--help" ] || [ "$1" = "-h" ]; }; then
  usage
  exit 0
fi
declare -A WANTED=()
for arg in "$@"; do
  if [[ ! " ${ALL_STAGES[*]} " =~ " $arg " ]]; then
    echo "test.sh: unknown stage '$arg'" >&2
    usage >&2
    exit 2
  fi
  WANTED[$arg]=1
done
wants() { [ "${#WANTED[@]}" -eq 0 ] || [ -n "${WANTED[$1]:-}" ]; }

# The processor time (user + system) of every process this script has waited for, compilers and
# tests included, in whole seconds: beside the wall time it shows what a stage costs on a machine
# shared with other work, where wall time overstates it.
CLOCK_TICKS=$(getconf CLK_TCK)
cpu_seconds() {
  # Fields 16 and 17 of the script's own stat line: its waited-for children's user and system time.
  awk -v hz="$CLOCK_TICKS" '{ sub(/^.*\) /, ""); printf "%d\n", ($14 + $15) / hz }' "/proc/$$/stat"
}
SCRIPT_START=$SECONDS
STAGE_NAME=""
STAGE_START=0
STAGE_CPU=0
TIMES=()
stage() {
  finish_stage
  STAGE_NAME="$1"
  STAGE_START=$SECONDS
  STAGE_CPU=$(cpu_seconds)
  echo "test.sh: == $STAGE_NAME"
}
finish_stage() {
  if [ -n "$STAGE_NAME" ]; then
    local took=$((SECONDS - STAGE_START)) cpu=$(($(cpu_seconds) - STAGE_CPU))
    TIMES+=("$(printf '%5ds %6ds  %s' "$took" "$cpu" "$STAGE_NAME")")
    echo "test.sh: $STAGE_NAME took ${took}s (processor ${cpu}s)"
    STAGE_NAME=""
  fi
}
# ccache's counters before the run, so that the summary shows this run's hits and misses (on a
# cache shared with other builds, theirs too).
ccache_counts() {
  ccache --print-stats 2>/dev/null |
    awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 } $1 == "cache_miss" { misses += $2 }
         END { print hits + 0, misses + 0 }'
}
CCACHE_BEFORE=""
DIGESTS=()
if command -v ccache >/dev/null 2>&1; then CCACHE_BEFORE="$(ccache_counts)"; fi
# ccache rewrites the clone's absolute paths in command lines (include folders, sources, the
# compiler's prefix maps) relative to this folder, so a clone in another folder hits the cache the
# last run filled; the build keeps every path out of the compiled text itself (CMakeLists.txt).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
report_times() {
  local status=$1 failed="$STAGE_NAME"
  finish_stage
  echo "test.sh: stage times (wall, processor)"
  for line in "${TIMES[@]}"; do echo "  $line"; done
  printf '  %5ds %6ds  total\n' "$((SECONDS - SCRIPT_START))" "$(cpu_seconds)"
  if [ -n "$CCACHE_BEFORE" ]; then
    read -r hits0 misses0 <<<"$CCACHE_BEFORE"
    read -r hits1 misses1 <<<"$(ccache_counts)"
    echo "  ccache: $((hits1 - hits0)) hits, $((misses1 - misses0)) misses"
  fi
  if [ "$status" -ne 0 ]; then
    # Last, where a log cut in its middle still shows it: which tests failed and their first words why.
    for digest in "${DIGESTS[@]}"; do
      echo "test.sh: the failures of $digest"
      cat "$digest"
    done
    echo "test.sh: failed in stage: ${failed:-?}" >&2
  fi
}
trap 'report_times $?' EXIT

JOBS="${TEST_JOBS:-$(nproc)}"
CTEST_JOBS=$((JOBS * 2))
# ctest's limit of each ctest test is the tree's own (SONNARIUS_TEST_LIMIT in cmake/Sonnarius.cmake: a
# backstop for a hang, scaled to the tests a ctest test runs), the same however ctest is started.

# Runs a tree's ctest tests (ARGS: ctest's options) and then says where the stage's time went: each
# test program's wall seconds, the sum of its ctest tests' (its shards and its tests run alone), the
# costliest first, from ctest's own lines ("12/96 Test #40: test_tools.shard0 ...   Passed  98.21 sec").
# A failing run says it too, keeps ctest's status and leaves a digest of its failures, printed last.
run_tests() {
  local tree=$1 status=0
  shift
  ctest --test-dir "$tree" --output-on-failure "$@" 2>&1 | tee "$tree/ctest-output.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    python3 scripts/failure-digest.py "$tree/ctest-output.txt" >"$tree/failure-digest.txt" &&
      DIGESTS+=("$tree/failure-digest.txt")
  fi
  echo "test.sh: test programs by time (wall seconds of their ctest tests, summed)"
  awk '$2 == "Test" && $3 ~ /^#/ && $(NF) == "sec" {
         name = $4; sub(/\..*$/, "", name); seconds[name] += $(NF - 1); tests[name]++
       }
       END { for (n in seconds) printf "  %8.1fs %3d  %s\n", seconds[n], tests[n], n }' "$tree/ctest-output.txt" |
    sort -rn
  return "$status"
}
# The sanitizer trees: the real-time guard is on wherever a sanitizer is. Their tests each run
# pinned to one processor (scripts/one-processor.sh).
SANITIZER_TREE=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONNARIUS_WERROR=ON -DSONNARIUS_LINE_TABLES_ONLY=ON
  -DSONNARIUS_CHECK_TREE=ON -DSONNARIUS_TEST_ONE_PROCESSOR=ON)
# ctest's resource file for a tree's tests (FILE, TESTS AT ONCE): each processor this run may use,
# with an even share of the tests that run at once as its slots; each test takes one slot and runs
# on that processor alone.
processor_slots() {
  python3 - "$1" "$2" <<'PY'
import json, os, sys
processors = sorted(os.sched_getaffinity(0))
slots = -(-int(sys.argv[2]) // len(processors))
with open(sys.argv[1], 'w') as out:
    json.dump({'version': {'major': 1, 'minor': 0},
               'local': [{'processors': [{'id': str(p), 'slots': slots} for p in processors]}]}, out)
PY
}

if wants deps; then
  stage "dependencies"
  bash scripts/install-deps.sh
fi

# The sanitizer tree's configuration. The benchmarks are compiled in the Release tree, where their
# figures come from; here they would only be compiled again with the sanitizers and never run.
BUILD=build/asan
configure_asan() {
  cmake -S . -B "$BUILD" "${SANITIZER_TREE[@]}" -DSONNARIUS_BUILD_BENCH=OFF -DSONNARIUS_SANITIZE=address,undefined \
    -DSONNARIUS_TEST_SHARDS=4
}

if wants layering; then
  # The layering check reads the includes the compiler follows with the flags of the sanitizer
  # tree's compile commands: the tree is configured here (the asan stage's configure then finds
  # it done), and only the preprocessor runs.
  stage "layering check"
  configure_asan
  python3 scripts/check-layers.py --build "$BUILD" --jobs "$JOBS" --make-generated
  python3 scripts/check-writes.py
  python3 scripts/check-reads.py
  python3 scripts/check-output-failures.py
  python3 scripts/check-window-tests.py
  python3 scripts/check-test-waits.py
  python3 scripts/check-doc-commands.py
  python3 scripts/check-doc-links.py
  # Calls only one place may make, as they are spelt: a shell, a wait that can last without end, a
  # JACK client's open or end and JACK's client tools, a count of processors that ignores the
  # affinity, strspn and strcspn (which the sanitizer tests leave unchecked: see their stage below).
  # The asan stage checks the same in what the compiler made.
  python3 scripts/check-calls.py
fi

if wants asan; then
  stage "sanitizer build (address, undefined)"
  configure_asan
  cmake --build "$BUILD" -j "$JOBS"
  python3 scripts/check-doc-commands.py --built asan
  # What the compiler made: the calls of every object against the layers that may make them, each
  # named by its source line whatever its spelling (scripts/check-symbols.py).
  python3 scripts/check-symbols.py --build "$BUILD" --jobs "$JOBS"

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
  # intercept_strspn=0: with strict string checks, the sanitizer's strspn measures the whole rest of
  # the string at every call, and the toolkit parses its theme's style sheet with strspn at every
  # window program's start: 30 % of a launcher run's processor time. None of our sources calls
  # strspn or strcspn (the layering stage refuses them), so no check of ours is lost.
  # print_suppressions=0: a program whose library leaked what the list allows would otherwise end
  # its standard error with the list of suppressions used, which tests reading it take for its own.
  processor_slots "$BUILD/processor-slots.json" "$CTEST_JOBS"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_strspn=0" \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_tests "$BUILD" -j "$CTEST_JOBS" --resource-spec-file "$PWD/$BUILD/processor-slots.json"
fi

if wants tsan; then
  # ThreadSanitizer: only the "*Concurrency" suites (rings, queues and state shared between
  # threads). The tree's test programs are made of the files that hold such suites, and each
  # program runs them as one test labelled "concurrency" (cmake/Sonnarius.cmake).
  TSAN_BUILD=build/tsan
  stage "ThreadSanitizer build"
  cmake -S . -B "$TSAN_BUILD" "${SANITIZER_TREE[@]}" -DSONNARIUS_BUILD_BENCH=OFF -DSONNARIUS_SANITIZE=thread
  cmake --build "$TSAN_BUILD" -j "$JOBS" --target concurrency_tests
  stage "concurrency tests under ThreadSanitizer"
  processor_slots "$TSAN_BUILD/processor-slots.json" "$JOBS"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    run_tests "$TSAN_BUILD" -L concurrency -j "$JOBS" --resource-spec-file "$PWD/$TSAN_BUILD/processor-slots.json"
fi

if wants release; then
  # Release: the optimiser finds warnings the other trees do not (string and overlap checks after
  # inlining). Every program and benchmark is compiled (the `programs` target), so the benchmarks
  # quoted in docs/ come from this tree and scripts/demo.sh uses it; the test binaries are
  # compiled and run in the sanitizer tree.
  stage "Release build (warnings as errors)"
  cmake -S . -B build/release -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DSONNARIUS_WERROR=ON \
    -DSONNARIUS_BUILD_TESTS=ON \
    -DSONNARIUS_BUILD_BENCH=ON
  cmake --build build/release -j "$JOBS" --target programs
  python3 scripts/check-doc-commands.py --built release
fi

if wants fuzz; then
  # Every libFuzzer harness (fuzz/) built with clang and run briefly from its seeds, so that CI
  # keeps them building and clean; scripts/fuzz.sh SECONDS runs them for longer.
  stage "Fuzz smoke"
  FUZZ_JOBS="$JOBS" bash scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-5}"
fi
finish_stage
