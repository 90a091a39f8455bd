#!/usr/bin/env bash
# Start-up of SonnariusPerfHost on the demo organ, cold (no startup cache: the load analyses the
# releases and saves a fresh cache) against warm (the cache of the previous start), side by side:
# the runs alternate, so both see the same machine load, and the medians and their ratio are
# printed with the load average. The sample files are in the OS file cache in both kinds of run
# (the first run reads them); what differs is what the player does with them.
#
#   bench/startup_player.sh BUILD_DIR [RUNS] [make-organ options...]
set -euo pipefail
BUILD=$(realpath "${1:?usage: bench/startup_player.sh BUILD_DIR [RUNS] [make-organ options...]}")
RUNS=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/tools/sntool" make-organ "$WORK/organ" "$@" 2>/dev/null
export SONNARIUS_REFERENCE_ROOT="$WORK/results" APPDATA="$WORK/settings"
CACHE="$WORK/results/cache/SonnariusStartup-wav.cache"
cd "$WORK"
run() {  # prints "<wall ms> <cpu ms> <load ms>"
  local start end out
  start=$(date +%s%N)
  out=$( { /usr/bin/time -f "cpu %U %S" "$BUILD/player/program/SonnariusPerfHost" "$WORK/organ" -1 mme 0 play 1 \
           mainstream "organjson=$WORK/organ/organ.json" "logicjson=$WORK/organ/logic.json"; } 2>&1 )
  end=$(date +%s%N)
  local cpu load
  cpu=$(awk '/^cpu /{printf "%d", ($2+$3)*1000}' <<<"$out")
  load=$(awk -F': ' '/^load ms/{print $2}' <<<"$out")
  echo "$(( (end - start) / 1000000 )) $cpu $load"
}
median() { sort -n | awk '{v[NR]=$1} END{print (NR%2)? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
run >/dev/null  # warm-up: the sample files into the OS file cache
: >"$WORK/cold" ; : >"$WORK/warm"
for _ in $(seq "$RUNS"); do
  rm -f "$CACHE"
  run >>"$WORK/cold"
  run >>"$WORK/warm"
done
echo "uptime: $(uptime)"
declare -A med
for kind in cold warm; do
  for col in 1 2 3; do med[$kind$col]=$(cut -d' ' -f$col "$WORK/$kind" | median); done
  printf '%s: wall_ms=%s cpu_ms=%s load_ms=%s (median of %s)\n' "$kind" "${med[${kind}1]}" "${med[${kind}2]}" \
    "${med[${kind}3]}" "$RUNS"
done
awk -v cw="${med[cold1]}" -v ww="${med[warm1]}" -v cl="${med[cold3]}" -v wl="${med[warm3]}" \
  'BEGIN { printf "cold/warm: wall %.2fx, load %.2fx\n", cw / ww, cl / wl }'
echo "cache file: $(stat -c %s "$CACHE" 2>/dev/null || echo none) bytes"
