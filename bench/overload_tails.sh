#!/usr/bin/env bash
# The staged polyphony manager under overload: 12 s of 61-key chords every 100 ms (keys held
# 60 ms) on the demo organ's three Great ranks, rendered by one worker with the classic limit and
# with polymgr=2, by one or two sntool builds (e.g. before and after a change), the runs
# alternating so that all see the same machine load. Prints per run the average and highest of
# the per-second DSP load averages and the process's CPU time (then their medians per build and
# mode), and for polymgr=2 the decision log's counts per stage, the
# median level of the decisions of each stage, and whether stage 2 took the quietest tails first
# (its levels rise within each tick).
#
#   bench/overload_tails.sh SNTOOL_A [SNTOOL_B] [poly=N] [RUNS]
set -euo pipefail
A=$(realpath "${1:?usage: bench/overload_tails.sh SNTOOL_A [SNTOOL_B] [poly=N] [RUNS]}")
B=${2:-}
[ -n "$B" ] && B=$(realpath "$B")
POLY=${3:-poly=600}
RUNS=${4:-2}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$A" make-organ "$WORK/organ" --ranks 3 >/dev/null 2>&1
python3 - "$WORK/chords.txt" <<'EOF'
import sys
lines = ["stop stop101 on @0ms", "stop stop102 on @0ms", "stop stop103 on @0ms"]
for t in range(0, 12000, 100):
    lines += [f"on {k} ch 1 @{t}ms" for k in range(36, 97)]
    lines += [f"off {k} ch 1 @{t + 60}ms" for k in range(36, 97)]
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOF
run() {  # run NAME SNTOOL OPTIONS...
  local name=$1 tool=$2
  shift 2
  local root="$WORK/ref-$name"
  rm -rf "$root" && mkdir -p "$root/results"
  # CPU seconds beside the DSP load: the load is wall time per block, which a busy machine
  # inflates; the process's CPU time (loading included, the same in every run) is steadier.
  SONNARIUS_REFERENCE_ROOT="$root" /usr/bin/time -f "%U %S" -o "$WORK/time-$name" "$tool" render \
    "$WORK/organ/organ.json" --sample-root "$WORK/organ" \
    --script "$WORK/chords.txt" --seconds 13 --workers 1 --out "$WORK/out.wav" "$@" 2>"$WORK/err-$name" >/dev/null
  local cpu
  cpu=$(awk '{printf "%.2f", $1 + $2}' "$WORK/time-$name")
  awk -v name="$name" -v cpu="$cpu" '/dsp_avg=/{for(i=1;i<=NF;i++){split($i,kv,"=");if(kv[1]=="dsp_avg"){s+=kv[2];n++;if(kv[2]>m)m=kv[2]}
       if(kv[1]=="voices")v=kv[2]}}
       END{printf "%-22s dsp_avg mean %4d permille, max second %4d, voices at end %s, CPU %s s\n", name, s/n, m, v, cpu
           printf "%s|%d|%s\n", substr(name, 1, index(name, "#") - 2), s/n, cpu > "/dev/stderr"}' \
    "$WORK/err-$name" 2>>"$WORK/summary"
  local log="$root/results/polydecisions.log"
  if [ -s "$log" ]; then
    # Each line names its stage and level as key=value pairs.
    awk '{for(i=1;i<=NF;i++){split($i,kv,"=");if(kv[1]=="stage")st=kv[2];if(kv[1]=="level_db")lv=kv[2]}
          c[st]++; print st, lv > "/dev/stderr"} END{for(s in c) printf "    stage %s: %d decisions\n", s, c[s]}' \
      "$log" 2>"$WORK/levels-$name"
    # Stage 2 takes the quietest first: within one tick its levels must not fall.
    awk '{for(i=1;i<=NF;i++){split($i,kv,"=");if(kv[1]=="t")t=kv[2];if(kv[1]=="stage")s=kv[2];if(kv[1]=="level_db")l=kv[2]}
          if(s==2){if(t==pt&&l+0<pl+0)bad++;pt=t;pl=l}}
         END{printf "    stage 2 decisions out of rising level order within a tick: %d\n", bad}' "$log"
    for st in $(cut -d' ' -f1 "$WORK/levels-$name" | sort -u); do
      awk -v s="$st" '$1==s{print $2}' "$WORK/levels-$name" | sort -g |
        awk -v s="$st" '{v[NR]=$1} END{printf "    stage %s median level %s dB\n", s, v[int((NR+1)/2)]}'
    done
  fi
}
for r in $(seq "$RUNS"); do
  run "A classic #$r" "$A" "$POLY"
  run "A polymgr=2 #$r" "$A" "$POLY" polymgr=2 polydebug=1
  if [ -n "$B" ]; then
    run "B classic #$r" "$B" "$POLY"
    run "B polymgr=2 #$r" "$B" "$POLY" polymgr=2 polydebug=1
  fi
done
# Medians over the runs of each build and mode.
cut -d'|' -f1 "$WORK/summary" | sort -u | while read -r config; do
  grep -F "$config|" "$WORK/summary" | cut -d'|' -f2 | sort -g | awk -v c="$config" '{v[NR]=$1} END{printf "median %-16s dsp_avg %4d permille", c, v[int((NR+1)/2)]}'
  grep -F "$config|" "$WORK/summary" | cut -d'|' -f3 | sort -g | awk '{v[NR]=$1} END{printf ", CPU %s s\n", v[int((NR+1)/2)]}'
done
echo "uptime: $(uptime)"
