#!/usr/bin/env bash
# Start-up of SonnariusPerfHost on a demo organ, cold (no startup cache: the load reads every
# sample file, analyses the releases and saves a fresh cache) against warm (the cache of the
# previous start), side by side: the runs alternate, so both see the same machine load, and the
# medians and their ratios are printed with the load average. The sample files are in the OS file
# cache in both kinds of run (a first run reads them); what differs is what the player does with
# them. Each run is one start and nothing more: its output is an ALSA device that does not exist,
# so the player ends (exit 1) right after loading, at the output's open; the start-up table it
# wrote gives the load time and what the cache did, and its start log the time to the output's
# start (ready: from the log's first line, once the command line is read, to "output startup
# started", when a played run would sound; the wall time adds the process's start and its end).
# Every warm run must be a full hit (status
# "loaded", no page the cache lacked, the cache file not written again): a run that is not is
# counted and the script fails.
#
#   bench/startup_player.sh BUILD_DIR [RUNS] [make-organ options...]
#
# RAM_MODE=mainstream|mainram|allram (default mainstream) picks the loading mode; ORGAN=DIR plays
# a demo organ written before instead of making one (with the make-organ options) in a
# temporary folder. The issue's organ: --ranks 4 --seconds 4.
set -euo pipefail
BUILD=$(realpath "${1:?usage: bench/startup_player.sh BUILD_DIR [RUNS] [make-organ options...]}")
RUNS=${2:-7}
shift $(($# >= 2 ? 2 : 1))
MODE=${RAM_MODE:-mainstream}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
if [ -n "${ORGAN:-}" ]; then
  ORGAN_DIR=$(realpath "$ORGAN")
else
  ORGAN_DIR="$WORK/organ"
  "$BUILD/tools/sntool" make-organ "$ORGAN_DIR" "$@" 2>/dev/null
fi
export SONNARIUS_REFERENCE_ROOT="$WORK/results" APPDATA="$WORK/settings"
CACHE="$WORK/results/cache/SonnariusStartup-wav.cache"
cd "$WORK"
# The start-up table's column named $1 of its one row.
column() {
  awk -F, -v name="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) at = i } NR == 2 { print $at }' \
    "$WORK/SonnariusStartup_v132.csv"
}
# Milliseconds from the start log's first line to the output's start.
ready() {
  tr -d '\r' <"$WORK/SonnariusStart_v140.log" |
    awk -F' ms [|] ' 'NR == 1 { first = $1 } /output startup started/ { at = $1 } END { print (at ? at - first : -1) }'
}
run() {  # prints "<wall ms> <cpu ms> <load ms> <ready ms> <cache status> <pages the cache lacked> <cache file stamp>"
  local start end out
  rm -f "$WORK/SonnariusStartup_v132.csv" "$WORK/SonnariusStart_v140.log"
  start=$(date +%s%N)
  out=$( { /usr/bin/time -f "cpu %U %S" "$BUILD/player/program/SonnariusPerfHost" "$ORGAN_DIR" -1 wasapi 0 play 1 \
           "$MODE" "organjson=$ORGAN_DIR/organ.json" "logicjson=$ORGAN_DIR/logic.json" \
           audiodevice=sonnarius-bench-no-such-device window=0; } 2>&1 || true)
  end=$(date +%s%N)
  if [ ! -f "$WORK/SonnariusStartup_v132.csv" ]; then
    echo "startup_player: the player wrote no start-up table:" >&2
    echo "$out" >&2
    exit 1
  fi
  local cpu
  cpu=$(awk '/^cpu /{printf "%d", ($2+$3)*1000}' <<<"$out")
  echo "$(((end - start) / 1000000)) $cpu $(column startup_load_ms) $(ready) $(column startup_cache_status)" \
    "$(column startup_unexpected_page_fallbacks) $(stat -c %i.%Y.%s "$CACHE" 2>/dev/null || echo none)"
}
median() { sort -n | awk '{v[NR]=$1} END{print (NR%2)? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
echo "uptime at start: $(uptime)"
run >/dev/null  # warm-up: the sample files into the OS file cache
: >"$WORK/cold"
: >"$WORK/warm"
notWarm=0
for _ in $(seq "$RUNS"); do
  rm -f "$CACHE"
  run >>"$WORK/cold"
  saved=$(stat -c %i.%Y.%s "$CACHE" 2>/dev/null || echo none)
  warm=$(run)
  echo "$warm" >>"$WORK/warm"
  read -r _ _ _ _ status lacked stamp <<<"$warm"
  if [ "$status" != loaded ] || [ "$lacked" != 0 ] || [ "$stamp" != "$saved" ]; then
    notWarm=$((notWarm + 1))
    echo "startup_player: a warm run was no full hit: status=$status lacked_pages=$lacked" \
      "cache file $saved -> $stamp" >&2
  fi
done
echo "uptime at end: $(uptime)"
echo "organ: $ORGAN_DIR ($(du -sh "$ORGAN_DIR" | cut -f1)), $MODE, cache file $(stat -c %s "$CACHE" 2>/dev/null || echo none) bytes"
declare -A med
for kind in cold warm; do
  for col in 1 2 3 4; do med[$kind$col]=$(cut -d' ' -f$col "$WORK/$kind" | median); done
  printf '%s: wall_ms=%s cpu_ms=%s load_ms=%s ready_ms=%s (median of %s; load: %s)\n' "$kind" "${med[${kind}1]}" \
    "${med[${kind}2]}" "${med[${kind}3]}" "${med[${kind}4]}" "$RUNS" "$(cut -d' ' -f3 "$WORK/$kind" | tr '\n' ' ')"
done
awk -v cw="${med[cold1]}" -v ww="${med[warm1]}" -v cc="${med[cold2]}" -v wc="${med[warm2]}" \
  -v cl="${med[cold3]}" -v wl="${med[warm3]}" -v cr="${med[cold4]}" -v wr="${med[warm4]}" \
  'BEGIN { printf "cold/warm: wall %.2fx, cpu %.2fx, load %.2fx, ready %.2fx\n", cw / ww, cc / wc, cl / wl, cr / wr }'
echo "warm runs that were no full hit: $notWarm of $RUNS"
[ "$notWarm" -eq 0 ]
