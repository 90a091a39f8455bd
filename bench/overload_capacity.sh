#!/usr/bin/env bash
# The polyphony manager against a piece that offers several times what one render worker plays
# in real time on this machine. Builds nothing: it takes an sntool build.
#
#   bench/overload_capacity.sh SNTOOL [--organ DIR] [--ranks N] [--release S] [--factor F]
#                              [--seconds S] [--runs N] [--workers N] [--temperament ID] [--keep DIR]
#
#   SNTOOL        the sntool to run (a Release build: the figures are its speed)
#   --organ DIR   a demo organ written before by this script (--keep) or by
#                 `sntool make-organ DIR --ranks N --release S`; default: one is written to a
#                 temporary folder (about 75 MB per rank with --release 1)
#   --ranks N     ranks of that organ (default 16)
#   --release S   its short release's length in seconds (default 1: R0 1 s, R2 1.5 s, R1 2 s, dying
#                 away over their length, so that tails pile up as in a reverberant room)
#   --factor F    the offered load in multiples of the machine's capacity (default 3)
#   --seconds S   length of every render (default 10)
#   --runs N      rounds of runs: classic, polymgr=2, classic at the floor, alternating (default 2)
#   --workers N   render workers (default 1)
#   --temperament ID  the organ's temperament (`sntool temperaments` lists them; default
#                 werckmeister-iii): the demo organ's pipes are recorded at equal temperament, so
#                 any other puts most of them off their recorded pitch and every such voice
#                 repitches through the sinc, as on a tuned organ; "original" plays them as recorded
#   --keep DIR    keep the organ, the scripts, every run's standard error and logs in DIR
#
# The piece: staccato chords of every key of every manual whose stops are drawn, struck every
# 100 ms and held 40 ms, so each key leaves a short release every 100 ms that rings about a
# second: the tails are most of the voices, the held pipes few.
#
# Method:
# 1. Capacity. A probe renders the piece with one Great stop (classic limit, nothing cut) and
#    takes the DSP load per sounding stereo voice over its last two seconds; the capacity is the
#    stereo voices one render worker plays at the manager's load threshold (800 per mille). The
#    piece then draws as many stops (in the organ's order) as reach F times that, and plays the
#    share of each manual's keys that makes the offer F times the capacity. Two more probes play
#    as many voices as the probe before found the capacity to be, and the last one's figure is
#    taken (a voice costs more when many sound, so the figure is only sure near the capacity).
# 2. Runs, alternating: the piece with the classic limit at its highest (poly=49152: nothing is
#    cut, its DSP load is the offered load: F x 800 per mille or more), then with polymgr=2
#    polydebug=1 and poly= the probe's capacity: its floor (20 %) lies well below what the
#    machine plays, so the DSP-load-driven dynamic limit can take the load under the threshold.
#    (The probe plays one stop with tails decaying steadily; the piece's voices start, steal and
#    fade at its note rate over several ranks' recordings and cost two to three times as much, so
#    a poly= several times the probe's capacity puts the floor itself above what fits.) A third run
#    plays the piece with the classic limit at the manager's floor (poly= a fifth): whether that
#    many voices fit the threshold when notes start at the piece's rate.
#
# sntool render is offline: the DSP load is each block's wall time against its length, and over
# 1000 per mille means the block took longer than real time (a device would have had an xrun).
# A busy machine inflates wall time: `uptime` is printed beside every run. Per run: DSP load
# (mean of the per-second averages after the first two seconds, and the worst second), the share
# of those seconds at or under 800 per mille, the stereo voices sounding (mean), and for the
# manager the lowest and last dynamic and effective limits (results/polystats.log), the stereo
# voices faded per stage (the manager's totals; the emergency fades of note-on are stage 3), the
# decision log's counts per stage with their median level, and whether the quietest-tail stage
# (2) took its tails in rising level within each tick.
set -euo pipefail
usage() { sed -n '5,6p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
TOOL=$(realpath "$1")
shift
ORGAN="" RANKS=16 RELEASE=1 FACTOR=3 SECONDS_=10 RUNS=2 WORKERS=1 TEMPERAMENT=werckmeister-iii KEEP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --organ) ORGAN=$(realpath "$2"); shift 2 ;;
    --ranks) RANKS=$2; shift 2 ;;
    --release) RELEASE=$2; shift 2 ;;
    --factor) FACTOR=$2; shift 2 ;;
    --seconds) SECONDS_=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --workers) WORKERS=$2; shift 2 ;;
    --temperament) TEMPERAMENT=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [ -n "$KEEP" ]; then
  mkdir -p "$KEEP"
  WORK=$(realpath "$KEEP")
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi
if [ -z "$ORGAN" ]; then
  ORGAN="$WORK/organ"
  if [ ! -f "$ORGAN/organ.json" ]; then
    echo "writing a demo organ of $RANKS ranks (--release $RELEASE) to $ORGAN" >&2
    "$TOOL" make-organ "$ORGAN" --ranks "$RANKS" --release "$RELEASE" >/dev/null 2>"$WORK/make-organ.err" ||
      { cat "$WORK/make-organ.err" >&2; exit 1; }
  fi
fi

# piece_of FIRST LAST SHARE SECONDS OUT: stops FIRST..LAST (from 1, in the organ's order)
# drawn, chords of that share of the keys of their manuals (from the lowest key).
piece_of() {
  python3 - "$ORGAN/organ.json" "$1" "$2" "$3" "$4" "$5" <<'EOF'
import json, sys
organ, first, count, share = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
seconds, out = float(sys.argv[5]), sys.argv[6]
doc = json.load(open(organ))
keys = {m["id"]: (m["lowKey"], m["highKey"]) for m in doc["manuals"]}
stops = doc["stops"][first - 1:count]
events = [(0, f"stop {s['id']} on") for s in stops]
for t in range(0, int(seconds * 1000), 100):
    for manual in sorted({s["manualId"] for s in stops}):
        lo, hi = keys[manual]
        hi = lo + max(1, round((hi - lo + 1) * share)) - 1
        events += [(t, f"on {k} ch {manual}") for k in range(lo, hi + 1)]
        events += [(t + 40, f"off {k} ch {manual}") for k in range(lo, hi + 1)]
events.sort(key=lambda e: e[0])
open(out, "w").write("".join(f"{text} @{t}ms\n" for t, text in events))
EOF
}

# The scripts play manual n on MIDI channel n, as midimap= routes them (the player's own default
# plays only channel 1, on the Great).
MIDIMAP=$(python3 - "$ORGAN/organ.json" <<'EOF'
import json, sys
ids = [m["id"] for m in json.load(open(sys.argv[1]))["manuals"] if 1 <= m["id"] <= 16]
print("midimap=" + ",".join(f"{i}:{i}" for i in ids))
EOF
)

# render NAME SCRIPT SECONDS OPTIONS...: one run, its standard error and logs under $WORK/NAME.
# Every run reads the organ's preferences from the script's own settings folder.
render() {
  local name=$1 script=$2 seconds=$3
  shift 3
  rm -rf "${WORK:?}/$name" && mkdir -p "$WORK/$name/results"
  echo "uptime before: $(uptime)" >"$WORK/$name/uptime"
  HOME="$WORK/home" XDG_CONFIG_HOME="" APPDATA="" SONNARIUS_REFERENCE_ROOT="$WORK/$name" "$TOOL" render "$ORGAN/organ.json" --sample-root "$ORGAN" \
    --script "$script" --seconds "$seconds" --workers "$WORKERS" --out "$WORK/$name/out.wav" "$MIDIMAP" "$@" \
    2>"$WORK/$name/stderr" >/dev/null || { tail -5 "$WORK/$name/stderr" >&2; exit 1; }
  rm -f "$WORK/$name/out.wav"
  echo "uptime after:  $(uptime)" >>"$WORK/$name/uptime"
}

# The temperament goes into the organ's preference document as the tuning window stores it: a
# short render writes the document and names the sample set's identity, which the stored tuning
# must carry; the next render must report the temperament applied.
mkdir -p "$WORK/home"
printf 'on 60 ch 2 @0ms\n' >"$WORK/tuning.txt"
render tuning "$WORK/tuning.txt" 0.1
if [ "$TEMPERAMENT" != original ]; then
  python3 - "$WORK/home/.config/Sonnarius" "$WORK/tuning/stderr" "$TEMPERAMENT" <<'EOF' || exit 1
import glob, json, re, sys
folder, log, temperament = sys.argv[1:4]
identity = re.search(r"tuning applied: .*\[.*?identity=([^,\]]+)", open(log).read())
docs = glob.glob(folder + "/organ-preferences-*.json")
if identity is None or len(docs) != 1:
    sys.exit(f"no tuning identity in {log} or no single preference document in {folder}")
doc = json.load(open(docs[0]))
doc["values"]["tuning"] = json.dumps({"format": "sonnarius-tuning-settings", "schemaVersion": 1,
                                      "sampleSetId": identity.group(1), "temperament": temperament},
                                     separators=(",", ":"))
open(docs[0], "w").write(json.dumps(doc, indent=2, sort_keys=True) + "\n")
EOF
  render tuning "$WORK/tuning.txt" 0.1
fi
TUNING=$(grep -m1 "^tuning applied:" "$WORK/tuning/stderr" | sed 's/ \[.*//')
echo "$TUNING"
case "$TUNING" in
  *"temperament=$TEMPERAMENT,"*) ;;
  *) echo "the organ did not take the temperament $TEMPERAMENT (sntool temperaments lists them)" >&2; exit 1 ;;
esac

# The per-second status lines after the first SKIP seconds: "seconds mean_dsp worst_second_dsp
# mean_voices seconds_at_most_800 seconds_with_a_block_over_1000".
seconds_figures() {
  awk -v skip="$2" '/ dsp_avg=/{for(i=1;i<=NF;i++){split($i,kv,"=");f[kv[1]]=kv[2]}
      if(f["t"]+0<=skip)next; n++; d+=f["dsp_avg"]; v+=f["voices"]; if(f["dsp_avg"]+0>m)m=f["dsp_avg"]+0
      if(f["dsp_avg"]+0<=800)under++; if(f["dsp_max"]+0>1000)late++}
      END{if(n==0){print "0 0 0 0 0 0"; exit} printf "%d %d %d %d %d %d\n", n, d/n, m, v/n, under, late}' "$1"
}

# 1. Capacity: three probes of 4 s with the classic limit and nothing cut, the first with one
#    Great stop, each later one with as many voices as the one before found the capacity to be
#    (a voice costs more when many sound: caches; the figure is only sure near the capacity).
STOPS_ALL=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["stops"]))' "$ORGAN/organ.json")
STOPS=$(python3 -c 'import json,sys; print(next(i for i,s in enumerate(json.load(open(sys.argv[1]))["stops"]) if s["manualId"]==2) + 1)' "$ORGAN/organ.json")
FIRST=$STOPS SHARE=1
# choose TARGET: from the last probe's voices per key and stop, as many stops as reach TARGET
# stereo voices (all of them at most) and the share of every manual's keys (from the lowest)
# that lands on it: "STOPS SHARE OFFER".
choose() {
  python3 - "$ORGAN/organ.json" "$FIRST" "$STOPS" "$SHARE" "$PROBE_VOICES" "$1" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
first, count, share = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
voices, target = float(sys.argv[5]), float(sys.argv[6])
keys = {m["id"]: m["highKey"] - m["lowKey"] + 1 for m in doc["manuals"]}
played = sum(max(1, round(keys[s["manualId"]] * share)) for s in doc["stops"][first - 1:count])
per_key = voices / played
total = 0.0
for n, s in enumerate(doc["stops"], 1):
    total += per_key * keys[s["manualId"]]
    if total >= target:
        break
share = min(1.0, target / total)
print(n, f"{share:.3f}", int(total * share))
EOF
}
for probe in 1 2 3; do
  piece_of "$FIRST" "$STOPS" "$SHARE" 4 "$WORK/probe$probe.txt"
  render "probe$probe" "$WORK/probe$probe.txt" 4 poly=49152
  read -r _ PROBE_DSP _ PROBE_VOICES _ _ < <(seconds_figures "$WORK/probe$probe/stderr" 2)
  [ "$PROBE_VOICES" -gt 0 ] && [ "$PROBE_DSP" -gt 0 ] || { echo "probe $probe sounded nothing" >&2; exit 1; }
  CAPACITY=$((800 * PROBE_VOICES / PROBE_DSP))
  echo "capacity, probe $probe ($(sed -n 1p "$WORK/probe$probe/uptime" | sed 's/.*load/load/')):" \
    "$PROBE_VOICES stereo voices at $PROBE_DSP per mille -> $CAPACITY stereo voices at 800 per mille on $WORKERS worker(s)"
  if [ "$probe" -lt 3 ]; then
    read -r STOPS SHARE _ < <(choose "$CAPACITY")
    FIRST=1
  fi
done
TARGET=$(awk -v c="$CAPACITY" -v f="$FACTOR" 'BEGIN{printf "%d", c * f}')
read -r STOPS SHARE OFFER < <(choose "$TARGET")
# The manager's limit: the probe's capacity, so that its floor (20 %) lies below what the piece's
# voices really cost and the DSP-load-driven dynamic limit can hold the load.
POLY=$CAPACITY
[ "$POLY" -gt 49152 ] && POLY=49152
[ "$POLY" -lt 3 ] && POLY=3
if [ "$STOPS" -eq "$STOPS_ALL" ] && [ "$OFFER" -lt "$TARGET" ]; then
  echo "the organ's $STOPS_ALL stops offer only about $OFFER stereo voices, short of ${FACTOR}x capacity ($TARGET):" \
    "write one with more --ranks or a longer --release"
fi
# The pool holds at most 16384 slots of two stereo voices each in the demo organ.
if [ "$OFFER" -gt 32768 ]; then
  echo "the pool (16384 slots, poolslots= at most) holds about 32768 of the $OFFER stereo voices offered:" \
    "the offered load is capped there"
fi
echo "piece: $STOPS of $STOPS_ALL stops on $SHARE of the keys, about $OFFER stereo voices offered" \
  "(${FACTOR}x capacity = $TARGET); classic poly=49152 (nothing cut), manager poly=$POLY (floor $((POLY / 5)))"
piece_of 1 "$STOPS" "$SHARE" "$SECONDS_" "$WORK/piece.txt"

# 2. Alternating runs.
for r in $(seq "$RUNS"); do
  render "classic-$r" "$WORK/piece.txt" "$SECONDS_" poly=49152
  render "manager-$r" "$WORK/piece.txt" "$SECONDS_" "poly=$POLY" polymgr=2 polydebug=1
  render "floor-$r" "$WORK/piece.txt" "$SECONDS_" "poly=$((POLY / 5))"
done

report() {  # report NAME
  local dir="$WORK/$1"
  read -r n dsp worst voices under late < <(seconds_figures "$dir/stderr" 2)
  printf "%-10s dsp %5d per mille mean (%.1fx the threshold), worst second %5d, %d/%d seconds <= 800, %d with a block\n" \
    "$1" "$dsp" "$(awk -v d="$dsp" 'BEGIN{print d / 800}')" "$worst" "$under" "$n" "$late"
  printf "           slower than real time; voices %5d mean; %s\n" "$voices" \
    "$(sed -n 1p "$dir/uptime" | sed 's/.*load average/load/')"
  echo "$1|$dsp|$worst|$voices" >>"$WORK/summary"
  [ -s "$dir/results/polystats.log" ] || return 0
  # The lines before the first tick carry no limits yet.
  awk '{for(i=1;i<=NF;i++){split($i,kv,"=");f[kv[1]]=kv[2]} if(f["eff"]+0==0)next
        if(n==0||f["dyn"]+0<dmin)dmin=f["dyn"]+0; n++; series=series " " f["dyn"]}
       END{printf "           dynamic limit per second:%s (lowest %d; limit %s, floor %d)\n", series, dmin, f["limit"], f["limit"] * 0.2}' \
    "$dir/results/polystats.log"
  grep -h "^polyphony manager:" "$dir/stderr" | sed 's/^/           /'
  local log="$dir/results/polydecisions.log"
  if [ -s "$log" ]; then
    python3 - "$log" <<'EOF'
import sys, statistics
by_stage, out_of_order, last = {}, 0, {}
for line in open(sys.argv[1]):
    f = dict(kv.split("=", 1) for kv in line.split())
    stage, t, level = int(f["stage"]), int(f["t"]), float(f["level_db"])
    by_stage.setdefault(stage, []).append(level)
    if stage == 2:
        if last.get("t") == t and level < last["level"]:
            out_of_order += 1
        last = {"t": t, "level": level}
names = {0: "silence", 1: "masking", 2: "quietest", 6: "age"}
parts = [f"stage {s} ({names.get(s, s)}) {len(v)}, median {statistics.median(v):.1f} dB" for s, v in sorted(by_stage.items())]
print("           decision log: " + "; ".join(parts))
print(f"           quietest stage out of rising level within a tick: {out_of_order}")
EOF
  fi
}
echo "runs (${SECONDS_} s each, seconds 1-2 skipped as the tails pile up; over 1000 per mille is slower than real time):"
for r in $(seq "$RUNS"); do
  report "classic-$r"
  report "manager-$r"
  report "floor-$r"
done
for mode in classic manager floor; do
  med() { grep "^$mode-" "$WORK/summary" | cut -d'|' -f"$1" | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
  printf "median %-8s dsp %5d per mille, worst second %5d, voices %5d\n" "$mode" "$(med 2)" "$(med 3)" "$(med 4)"
done
echo "uptime: $(uptime)"
