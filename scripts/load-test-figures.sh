#!/usr/bin/env bash
# The load test's closing figures, a "before" and an "after" build measured side by side in one run
# on one JACK server in real-time mode (dummy back end, 48 kHz):
#   - `sntool perftest-engine --quick` tests 4 to 9 at 256 and at 1,024 frames, each build with its
#     own sntool and player (the after build also prints its idle baseline);
#   - the player idle (no stop drawn) on the demo organ for IDLE_SECONDS: its DSP maximum, DSP mean
#     and xruns;
#   - bench_render's sinc voices per core (median of 5), times each test's workers: the share of the
#     engine's capacity that tests 4 to 6 report.
# With RUNS above 1 the after build repeats the 256-frame test that many times in a row, to show how
# well consecutive runs agree. Run it on an idle machine; the server gets core SERVER_CORE, the
# player and sntool PLAYER_CORES (taskset lists). Writes everything under OUT and prints a table.
#
#   scripts/load-test-figures.sh BEFORE_BUILD AFTER_BUILD [OUT]
#     BEFORE_BUILD, AFTER_BUILD: Release build trees (player/program/SonnariusPerfHost,
#       tools/sntool, bench/bench_render in each; the after build's bench_render is used)
#   environment: RUNS (3), IDLE_SECONDS (60), IDLE_WORKERS (4), SERVER_CORE (4),
#     PLAYER_CORES (5-7), JACK_NAME (load-test-figures-$$)
set -euo pipefail

usage() {
    sed -n '2,18p' "$0" >&2
    exit 2
}
[[ $# -ge 2 && $# -le 3 ]] || usage
before="$(cd "$1" && pwd)"
after="$(cd "$2" && pwd)"
out="${3:-/tmp/load-test-figures-$$}"
runs="${RUNS:-3}"
idle_seconds="${IDLE_SECONDS:-60}"
idle_workers="${IDLE_WORKERS:-4}"
server_core="${SERVER_CORE:-4}"
player_cores="${PLAYER_CORES:-5-7}"
jack_name="${JACK_NAME:-load-test-figures-$$}"
for build in "$before" "$after"; do
    for program in player/program/SonnariusPerfHost tools/sntool; do
        [[ -x "$build/$program" ]] || { echo "load-test-figures: $build/$program is missing" >&2; exit 1; }
    done
done
[[ -x "$after/bench/bench_render" ]] || { echo "load-test-figures: $after/bench/bench_render is missing" >&2; exit 1; }
command -v jackd >/dev/null || { echo "load-test-figures: jackd is not installed" >&2; exit 1; }
mkdir -p "$out"
export JACK_DEFAULT_SERVER="$jack_name"
server_pid=""

stop_server() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
trap stop_server EXIT

start_server() {  # period
    stop_server
    JACK_NO_AUDIO_RESERVATION=1 taskset -c "$server_core" jackd -n "$jack_name" -R -P 80 -d dummy -r 48000 \
        -p "$1" >"$out/jackd-$1.log" 2>&1 &
    server_pid=$!
    if ! jack_wait -s "$jack_name" -w -t 10 >/dev/null 2>&1; then
        echo "load-test-figures: the JACK server did not start; see $out/jackd-$1.log" >&2
        exit 1
    fi
}

# Tests 4 to 9 of one quick procedure: "t4 t5 t6 t7 t8 t9" ("-" where a test has no figure), and
# the baseline's dropouts per minute ("-" without a baseline).
perftest() {  # build label
    local log="$out/perftest-$2.txt" folder="$out/work-$2"
    mkdir -p "$folder"
    taskset -c "$player_cores" "$1/tools/sntool" perftest-engine --quick --host "$1/player/program/SonnariusPerfHost" \
        --work-folder "$folder" >"$log" 2>"$out/perftest-$2.err" || true
    local values=""
    for t in 4 5 6 7 8 9; do
        local v
        v="$(awk -v t="Test $t" 'index($0, t " ") == 1 { for (i = 2; i <= NF; ++i) if ($i == "voices") { print $(i - 1); exit } }' \
            "$log" | tr -d ',')"
        values+="${v:--} "
    done
    local idle
    idle="$(sed -n 's/.*dropouts_per_minute=\([0-9.]*\).*/\1/p' "$log")"
    echo "$values${idle:--}"
}

# The idle player: "dsp_max_percent dsp_mean_percent xruns".
idle_player() {  # build label
    local folder="$out/idle-$2"
    mkdir -p "$folder/settings"
    APPDATA="$folder/settings" taskset -c "$player_cores" "$1/player/program/SonnariusPerfHost" "$out/demo-organ" -1 \
        asio 0 play "$idle_workers" mainstream organjson="$out/demo-organ/organ.json" \
        logicjson="$out/demo-organ/logic.json" asiodriver=JACK window=0 >"$folder/summary.txt" 2>"$folder/stderr.txt" &
    local pid=$!
    sleep "$idle_seconds"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local max mean xruns
    max="$(sed -n 's/^dsp load max: \([0-9.]*\) %/\1/p' "$folder/summary.txt")"
    mean="$(sed -n 's/^dsp load average: \([0-9.]*\) %/\1/p' "$folder/summary.txt")"
    xruns="$(sed -n 's/^xruns: //p' "$folder/summary.txt")"
    echo "${max:--} ${mean:--} ${xruns:--}"
}

echo "load-test-figures: $(date -u +%FT%TZ), $(nproc) processors, uptime: $(uptime)" | tee "$out/figures.txt"
"$after/tools/sntool" make-organ "$out/demo-organ" >"$out/make-organ.txt" 2>&1

declare -A result
for period in 256 1024; do
    start_server "$period"
    for label in before after; do
        build="$before"
        [[ $label == after ]] && build="$after"
        echo "load-test-figures: perftest-engine --quick, $label build, $period frames" >&2
        result["$label-$period"]="$(perftest "$build" "$label-$period")"
    done
done
start_server 256
repeats=()
for ((i = 2; i <= runs; ++i)); do
    echo "load-test-figures: perftest-engine --quick, after build, 256 frames, run $i of $runs" >&2
    repeats+=("$(perftest "$after" "after-256-run$i")")
done
echo "load-test-figures: idle players for ${idle_seconds} s each" >&2
idle_before="$(idle_player "$before" before)"
idle_after="$(idle_player "$after" after)"
stop_server

echo "load-test-figures: bench_render" >&2
taskset -c "${player_cores%%-*}" "$after/bench/bench_render" --benchmark_filter='^BM_HeldSinc/1952/' \
    --benchmark_repetitions=5 --benchmark_color=false >"$out/bench_render.txt" 2>/dev/null
ns="$(awk '$1 == "BM_HeldSinc/1952" { print $2 }' "$out/bench_render.txt")"
[[ -n "$ns" ]] || { echo "load-test-figures: no median in $out/bench_render.txt" >&2; exit 1; }
per_core="$(python3 -c "print(round(1e9 / ($ns * 48000)))")"
workers="$(sed -n 's/^plan: workers=\([0-9 ]*\) data_gb.*/\1/p' "$out/perftest-after-256.txt")"

{
    echo "uptime at the end: $(uptime)"
    echo
    echo "sntool perftest-engine --quick (stereo voices; idle: the baseline's dropouts per minute)"
    printf '  %-20s %8s %8s %8s %8s %8s %8s %8s\n' build test4 test5 test6 test7 test8 test9 idle/min
    for key in before-256 after-256 before-1024 after-1024; do
        # shellcheck disable=SC2086
        printf '  %-20s %8s %8s %8s %8s %8s %8s %8s\n' "$key" ${result[$key]}
    done
    i=2
    for r in "${repeats[@]}"; do
        # shellcheck disable=SC2086
        printf '  %-20s %8s %8s %8s %8s %8s %8s %8s\n' "after-256 run $i" $r
        i=$((i + 1))
    done
    echo
    echo "idle player, ${idle_seconds} s, ${idle_workers} workers: dsp max %, dsp mean %, xruns"
    echo "  before: $idle_before"
    echo "  after:  $idle_after"
    echo
    echo "bench_render BM_HeldSinc/1952: ${ns} ns per voice frame = ${per_core} voices per core"
    echo "tests 4-6 workers: ${workers:-?}; share of workers x voices per core reported at 256 frames:"
    read -r -a after256 <<<"${result[after-256]}"
    read -r -a before256 <<<"${result[before-256]}"
    read -r -a counts <<<"${workers:-}"
    for idx in 0 1 2; do
        w="${counts[$idx]:-}"
        [[ -z "$w" ]] && continue
        share() { [[ "$1" == "-" ]] && echo "-" || python3 -c "print('%.1f %%' % (100 * $1 / ($per_core * $w)))"; }
        echo "  test $((idx + 4)) (${w} workers, room $((per_core * w))): before $(share "${before256[$idx]}"), after $(share "${after256[$idx]}")"
    done
} | tee -a "$out/figures.txt"
echo "load-test-figures: everything is in $out" >&2
