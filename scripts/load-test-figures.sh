#!/usr/bin/env bash
# The load test's figures for a "before" and an "after" build, measured side by side in one run on
# one JACK server in real-time mode (dummy back end, 48 kHz), the server on a core of its own and
# the player (and sntool) on cores of their own:
#   - the machine's own dropouts: JACK's example client jack_metro (a click track: no Sonnarius
#     code) on the player's cores for IDLE_SECONDS at each of PERIODS, the periods the server found
#     it unfinished and the server's own late wake-ups, from the server's log;
#   - the idle baseline: each build's player with no stop drawn for IDLE_SECONDS at 256 frames,
#     its DSP maximum and mean and the server's xruns;
#   - the first second of a run: a stand-alone series of FIRST_RUNS runs of the demo piece at
#     256 frames (speed 100 %), the worst callback of each run's first second in ‰ of its period
#     (from the per-callback files; a run's first callback recorded is its second 0);
#   - `sntool perftest-engine --quick` tests 4 to 9 at each of PERIODS, RUNS times, the builds
#     taking turns (each with its own sntool and player), with the after build's idle baseline;
#   - bench_render's sinc voices per core (median of 5) times the workers of tests 4 to 6: the
#     share of the engine's capacity that those tests report at 256 frames.
# Both build trees are brought up to date first (cmake --build on BUILD_CORES). Everything goes
# into OUT; the table (with the date and the `uptime` load before and after) is printed and kept
# in OUT/figures.txt.
#
#   scripts/load-test-figures.sh BEFORE_BUILD AFTER_BUILD [OUT]
#     BEFORE_BUILD, AFTER_BUILD: Release build trees (configured as scripts/test.sh does)
#   environment: RUNS (3), PERIODS ("256 1024"), IDLE_SECONDS (60), FIRST_RUNS (5),
#     SERVER_CORE (4), PLAYER_CORES (5-7), BUILD_CORES (0-3), JACK_NAME (load-test-figures-$$)
set -euo pipefail

usage() {
    sed -n '2,24p' "$0" >&2
    exit 2
}
[[ "${1:-}" == "--help" || "${1:-}" == "-h" ]] && { sed -n '2,24p' "$0"; exit 0; }
[[ $# -ge 2 && $# -le 3 ]] || usage
for tree in "$1" "$2"; do
    [[ -f "$tree/CMakeCache.txt" ]] || { echo "load-test-figures: $tree is not a build tree (no CMakeCache.txt)" >&2; exit 1; }
done
before="$(cd "$1" && pwd)"
after="$(cd "$2" && pwd)"
out="${3:-/tmp/load-test-figures-$$}"
runs="${RUNS:-3}"
periods="${PERIODS:-256 1024}"
idle_seconds="${IDLE_SECONDS:-60}"
first_runs="${FIRST_RUNS:-5}"
server_core="${SERVER_CORE:-4}"
player_cores="${PLAYER_CORES:-5-7}"
build_cores="${BUILD_CORES:-0-3}"
jack_name="${JACK_NAME:-load-test-figures-$$}"
for n in "$runs" "$idle_seconds" "$first_runs"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "load-test-figures: RUNS, IDLE_SECONDS and FIRST_RUNS must be whole numbers above 0 (got $n)" >&2; exit 2; }
done
command -v jackd >/dev/null || { echo "load-test-figures: jackd is not installed" >&2; exit 1; }
workers="$(taskset -c "$player_cores" nproc)"

mkdir -p "$out"
for tree in "$before" "$after"; do
    echo "load-test-figures: building $tree" >&2
    taskset -c "$build_cores" cmake --build "$tree" -j 4 --target SonnariusPerfHost sntool bench_render >>"$out/build.log" 2>&1 ||
        { echo "load-test-figures: the build of $tree failed; see $out/build.log" >&2; exit 1; }
done
export JACK_DEFAULT_SERVER="$jack_name"
server_pid=""
player_pid=""

stop_player() {
    if [[ -n "$player_pid" ]]; then
        kill -TERM "$player_pid" 2>/dev/null || true
        wait "$player_pid" 2>/dev/null || true
        player_pid=""
    fi
}
stop_server() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
trap 'stop_player; stop_server' EXIT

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

# Starts a build's player on the demo organ in the background: build, folder, then environment
# assignments for it.
start_player() {
    local build="$1" folder="$2"
    shift 2
    mkdir -p "$folder/settings"
    # In its folder: the player writes its start log and figures where it runs.
    cd "$folder"
    env APPDATA="$folder/settings" "$@" taskset -c "$player_cores" "$build/player/program/SonnariusPerfHost" \
        "$out/demo-organ" -1 asio 0 play "$workers" mainstream organjson="$out/demo-organ/organ.json" \
        logicjson="$out/demo-organ/logic.json" asiodriver=JACK asioframes=256 window=0 \
        >"$folder/stdout.txt" 2>"$folder/stderr.txt" &
    player_pid=$!
    cd - >/dev/null
}

# A stock client on the player's cores: "unfinished server_late" over IDLE_SECONDS, counted in the
# server's log (jack_metro registers as "metro").
stock_client() {  # period
    local log="$out/jackd-$1.log" before_unfinished before_late
    before_unfinished="$(grep -c 'client = metro was not finished' "$log" || true)"
    before_late="$(grep -c 'JackTimedDriver::Process XRun' "$log" || true)"
    taskset -c "$player_cores" jack_metro -b 120 >"$out/metro-$1.log" 2>&1 &
    local metro=$!
    sleep "$idle_seconds"
    kill "$metro" 2>/dev/null || true
    wait "$metro" 2>/dev/null || true
    echo "$(($(grep -c 'client = metro was not finished' "$log" || true) - before_unfinished))" \
        "$(($(grep -c 'JackTimedDriver::Process XRun' "$log" || true) - before_late))"
}

# Lines of the 256-frame server's log that match a pattern.
server_lines() { grep -c "$1" "$out/jackd-256.log" || true; }

# The idle player: "dsp_max_percent dsp_mean_percent xruns triggered running late": the server's
# xruns, then from its log the periods it found the player not yet woken ("Triggered": the
# machine did not run the woken thread in time), still rendering ("Running"), and its own late
# wake-ups.
idle_player() {  # build label
    local folder="$out/idle-$2"
    local triggered running late
    triggered="$(server_lines 'Sonnarius was not finished, state = Triggered')"
    running="$(server_lines 'Sonnarius was not finished, state = Running')"
    late="$(server_lines 'JackTimedDriver::Process XRun')"
    start_player "$1" "$folder"
    # The idle time counts from the output's start, not from the organ's loading.
    local waited=0
    while ! grep -qs '^status: ASIO' "$folder/stderr.txt" && ((waited < 300)); do
        kill -0 "$player_pid" 2>/dev/null || break
        sleep 1
        waited=$((waited + 1))
    done
    sleep "$idle_seconds"
    stop_player
    local max mean xruns
    max="$(sed -n 's/^dsp load max: \([0-9.]*\) %/\1/p' "$folder/stdout.txt")"
    mean="$(sed -n 's/^dsp load average: \([0-9.]*\) %/\1/p' "$folder/stdout.txt")"
    xruns="$(sed -n 's/^xruns: //p' "$folder/stdout.txt")"
    echo "${max:--} ${mean:--} ${xruns:--}" \
        "$(($(server_lines 'Sonnarius was not finished, state = Triggered') - triggered))" \
        "$(($(server_lines 'Sonnarius was not finished, state = Running') - running))" \
        "$(($(server_lines 'JackTimedDriver::Process XRun') - late))"
}

# A stand-alone series of FIRST_RUNS runs at 256 frames: "runs worst_median worst_max over_budget",
# the worst callback of each run's first second in ‰ of the period, and the runs whose first second
# held a callback over its period.
first_second() {  # build label
    local folder="$out/first-$2"
    mkdir -p "$folder"
    local speeds
    speeds="$(printf '100,%.0s' $(seq "$first_runs"))"
    cat >"$folder/series.plan" <<EOF
mode=allram
midi=$out/demo-organ/demo.mid
out=$folder/series
control=0
workers=$workers
buffers=256
manuals=2,3
speeds=${speeds%,}
runs=1
run_seconds=3
settle_seconds=2
pause_seconds=1
no_abort=1
trace_callbacks=1
EOF
    start_player "$1" "$folder" SONNARIUS_REFERENCE_IXTAL="$folder/series.plan" SONNARIUS_REFERENCE_ROOT="$out/demo-organ"
    local waited=0
    while ! grep -qs '"phase":"\(finished\|failed\)"' "$folder/series/state.json" && ((waited < 600)); do
        kill -0 "$player_pid" 2>/dev/null || break
        sleep 1
        waited=$((waited + 1))
    done
    stop_player
    python3 - "$folder/series" <<'EOF'
import csv, glob, statistics, sys
worst = []
for name in sorted(glob.glob(sys.argv[1] + "/cb-*.csv")):
    with open(name, newline="") as f:
        loads = [float(r["load_permille"]) for r in csv.DictReader(f) if float(r["t_seconds"]) < 1.0]
    if loads:
        worst.append(max(loads))
if worst:
    print(len(worst), round(statistics.median(worst)), round(max(worst)), sum(1 for w in worst if w > 1000))
else:
    print("0 - - -")
EOF
}

# One quick procedure: "t4 t5 t6 t7 t8 t9 idle" (a figure; "-" where a test has none; "L" after a
# figure limited by the idle baseline, "+" after a lower bound: the piece passed at its fastest
# speed) and the baseline's dropouts per minute ("-" without one).
perftest() {  # build name
    local log="$out/perftest-$2.txt" folder="$out/work-$2"
    mkdir -p "$folder"
    taskset -c "$player_cores" "$1/tools/sntool" perftest-engine --quick --host "$1/player/program/SonnariusPerfHost" \
        --work-folder "$folder" >"$log" 2>"$out/perftest-$2.err" || true
    local values="" t v
    for t in 4 5 6 7 8 9; do
        v="$(awk -v t="Test $t" 'index($0, t " ") == 1 {
                for (i = 2; i <= NF; ++i) if ($i == "voices") { v = $(i - 1); gsub(",", "", v) }
                if (v != "" && index($0, "limited by audio dropouts at idle")) v = v "L"
                if (v != "" && index($0, "lower bound")) v = v "+"
                print v; exit }' "$log")"
        values+="${v:--} "
    done
    local idle
    idle="$(sed -n 's/.*dropouts_per_minute=\([0-9.]*\).*/\1/p' "$log")"
    echo "$values${idle:--}"
}

uptime_start="$(uptime)"
echo "load-test-figures: $(date -u +%FT%TZ), $(nproc) processors, server on $server_core, player on $player_cores ($workers), uptime: $uptime_start" >&2
"$after/tools/sntool" make-organ "$out/demo-organ" >"$out/make-organ.txt" 2>&1

declare -A stock=()
for period in $periods; do
    start_server "$period"
    echo "load-test-figures: jack_metro alone, ${idle_seconds} s at $period frames" >&2
    stock[$period]="$(stock_client "$period")"
done
stock_lines=""
for period in $periods; do stock_lines+="  $period frames: ${stock[$period]}\n"; done

start_server 256
echo "load-test-figures: idle players, ${idle_seconds} s each" >&2
idle_before="$(idle_player "$before" before)"
idle_after="$(idle_player "$after" after)"
echo "load-test-figures: first seconds of $first_runs runs each" >&2
first_before="$(first_second "$before" before)"
first_after="$(first_second "$after" after)"

: >"$out/perftest.tsv"
for period in $periods; do
    start_server "$period"
    for ((i = 1; i <= runs; ++i)); do
        for label in before after; do
            build="$before"
            [[ $label == after ]] && build="$after"
            echo "load-test-figures: perftest-engine --quick, $label build, $period frames, run $i of $runs" >&2
            printf '%s\t%s\t%s\t%s\n' "$period" "$label" "$i" "$(perftest "$build" "$label-$period-$i")" >>"$out/perftest.tsv"
        done
    done
done
stop_server

echo "load-test-figures: bench_render" >&2
taskset -c "${player_cores%%[-,]*}" "$after/bench/bench_render" --benchmark_filter='^BM_HeldSinc/1952/' \
    --benchmark_repetitions=5 --benchmark_color=false >"$out/bench_render.txt" 2>/dev/null
ns="$(awk '/^Median ns per voice frame:/ { median = 1 } median && $1 == "BM_HeldSinc/1952" { print $2; exit }' "$out/bench_render.txt")"
[[ -n "$ns" ]] || { echo "load-test-figures: no median in $out/bench_render.txt" >&2; exit 1; }
plan_workers="$(sed -n 's/^plan: workers=\([0-9 ]*\) data_gb.*/\1/p' "$out"/perftest-after-*-1.txt | head -1)"

python3 - "$out/perftest.tsv" "$ns" "${plan_workers:-}" <<EOF | tee "$out/figures.txt"
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
ns = float(sys.argv[2])
per_core = 1e9 / (ns * 48000)
plan_workers = [int(w) for w in sys.argv[3].split()]
print("load-test figures, $(date -u +%FT%TZ), $(nproc) processors; JACK dummy -R 48 kHz on core $server_core, player on $player_cores")
print("uptime at the start: $uptime_start")
print("uptime at the end:   $(uptime)")
print()
print("the machine at idle: jack_metro alone on the player's cores, ${idle_seconds} s: periods the server found it")
print("unfinished, the server's own late wake-ups")
print("$stock_lines", end="")
print()
print("idle player, ${idle_seconds} s at 256 frames, no stop drawn, $workers workers: DSP max %, DSP mean %, xruns;")
print("from the server's log: periods it found the player not yet woken, still rendering, its own late wake-ups")
print("  before: $idle_before")
print("  after:  $idle_after")
print()
print("first second of a run, 256 frames ($workers workers, demo piece at 100 %): runs, worst callback in")
print("permille of the period (median of the runs, maximum), runs with a callback over its period")
print("  before: $first_before")
print("  after:  $first_after")
print()
print("sntool perftest-engine --quick, stereo voices per run (L: limited by audio dropouts at idle);")
print("median of the runs; spread = (max - min) / median; idle: the baseline's dropouts per minute")
def number(v):
    v = v.rstrip("L")
    return None if v == "-" else float(v)
medians = {}
for period in dict.fromkeys(r[0] for r in rows):
    for label in ("before", "after"):
        mine = [r[3].split() for r in rows if r[0] == period and r[1] == label]
        if not mine:
            continue
        print(f"  {label} {period} frames")
        for t in range(6):
            values = [m[t] for m in mine]
            known = [n for n in (number(v) for v in values) if n is not None]
            median = statistics.median(known) if known else None
            medians[(label, period, t)] = median
            spread = f"{100 * (max(known) - min(known)) / median:.0f} %" if known and median else "-"
            print(f"    test {t + 4}: {' / '.join(values):32} median {median if median is not None else '-':>8}  spread {spread}")
        print(f"    idle dropouts per minute: {' / '.join(m[6] for m in mine)}")
print()
print(f"bench_render BM_HeldSinc/1952: {ns:g} ns per voice frame = {per_core:.0f} voices per core")
for t, w in enumerate(plan_workers[:3]):
    room = per_core * w
    def share(label):
        m = medians.get((label, "256", t))
        return "-" if m is None else f"{100 * m / room:.1f} %"
    print(f"  test {t + 4} ({w} workers, room {room:.0f} voices) at 256 frames: before {share('before')}, after {share('after')}")
EOF
echo "load-test-figures: everything is in $out" >&2
