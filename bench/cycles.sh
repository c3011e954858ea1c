#!/usr/bin/env bash
# Cycles: the loop of 300000 self-referencing lists beside the same loop without cycles and the
# same loop in Python 3, the loop of 300000 pairs of records holding each other beside it
# without cycles, and eight pips running the first loop at once beside eight running it without
# cycles: wall time and peak resident size, from time(1). The single loops are each the best of
# RUNS runs (default 3). The eight pips stop one another for every collection, so a core taken
# away for a moment shows in one run and not the next: the two pips programs run in PIP_RUNS
# interleaved rounds (default 11), timed to the microsecond, and each is told by its median.
# Goals: the cycles keep the peak within 2 MB of the loop without them, for lists and for pairs,
# and the eight pips with cycles take at most 1.5 times the time of the eight without.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
PIP_RUNS=${PIP_RUNS:-11}
ORVEK=build/release/orvek-pi

source bench/best_run.sh
source bench/stats.sh

# One run of a program on standard input: "seconds kilobytes", or FAIL(word) when the last word
# it prints is not <want>.
run_once() {
  local want=$1 prog=$2 report start end out kb
  report=$(mktemp)
  start=$(date +%s.%N)
  out=$(/usr/bin/time -o "$report" -f '%M' "$ORVEK" -headless <"$prog" 2>/dev/null |
    tail -n 1 | awk '{print $NF}')
  end=$(date +%s.%N)
  kb=$(tail -n 1 "$report")
  rm -f "$report"
  if [ "$out" != "$want" ]; then
    echo "FAIL($out)"
    return
  fi
  echo "$(echo "$end - $start" | bc -l) $kb"
}

# The eight pips with cycles and without, in interleaved rounds.
pips_times="" pips_kbs="" flatpips_times="" flatpips_kbs=""
for _ in $(seq "$PIP_RUNS"); do
  read -r s kb < <(run_once 2400000 bench/cycles_pips.ovk)
  if [[ $s == FAIL* ]]; then pips_times=FAIL; break; fi
  pips_times+=" $s" pips_kbs+=" $kb"
  read -r s kb < <(run_once 2400000 bench/acyclic_pips.ovk)
  if [[ $s == FAIL* ]]; then flatpips_times=FAIL; break; fi
  flatpips_times+=" $s" flatpips_kbs+=" $kb"
done

read -r cyc_s cyc_kb < <(best_run 300000 bash -c "$ORVEK -headless < bench/cycles.ovk")
read -r flat_s flat_kb < <(best_run 300000 bash -c "$ORVEK -headless < bench/acyclic.ovk")
read -r py_s py_kb < <(best_run 300000 python3 bench/peers/python/cycles.py)
read -r pairs_s pairs_kb < <(best_run 300000 bash -c "$ORVEK -headless < bench/pairs.ovk")
read -r flatpairs_s flatpairs_kb < <(
  best_run 300000 bash -c "$ORVEK -headless < bench/pairs_acyclic.ovk")
if [[ $pips_times == FAIL* || $flatpips_times == FAIL* ]]; then
  pips_s=FAIL flatpips_s=FAIL
else
  pips_s=$(median "$pips_times") pips_kb=$(lowest "$pips_kbs")
  flatpips_s=$(median "$flatpips_times") flatpips_kb=$(lowest "$flatpips_kbs")
fi
if [[ $cyc_s == FAIL* || $flat_s == FAIL* || $py_s == FAIL* || $pairs_s == FAIL* ||
  $flatpairs_s == FAIL* || $pips_s == FAIL* || $flatpips_s == FAIL* ]]; then
  echo "wrong checksum: $cyc_s $flat_s $py_s $pairs_s $flatpairs_s $pips_s $flatpips_s"
  exit 0
fi
printf '%-28s %8s %10s\n' loop seconds "peak MB"
printf '%-28s %8.2f %10.1f\n' "orvek, self-referencing" "$cyc_s" "$(echo "$cyc_kb / 1024" | bc -l)"
printf '%-28s %8.2f %10.1f\n' "orvek, without cycles" "$flat_s" "$(echo "$flat_kb / 1024" | bc -l)"
printf '%-28s %8.2f %10.1f\n' "python3, self-referencing" "$py_s" "$(echo "$py_kb / 1024" | bc -l)"
printf '%-28s %8.2f %10.1f\n' "orvek, pairs holding each" "$pairs_s" \
  "$(echo "$pairs_kb / 1024" | bc -l)"
printf '%-28s %8.2f %10.1f\n' "orvek, pairs without cycles" "$flatpairs_s" \
  "$(echo "$flatpairs_kb / 1024" | bc -l)"
printf '%-28s %8.2f %10.1f\n' "orvek, 8 pips, self-ref." "$pips_s" "$(echo "$pips_kb / 1024" | bc -l)"
printf '%-28s %8.2f %10.1f\n' "orvek, 8 pips, no cycles" "$flatpips_s" \
  "$(echo "$flatpips_kb / 1024" | bc -l)"
echo "cycles against no cycles: time $(printf '%.2f' "$(echo "$cyc_s / $flat_s" | bc -l)")x," \
  "peak +$(printf '%.2f' "$(echo "($cyc_kb - $flat_kb) / 1024" | bc -l)") MB"
echo "pairs against no cycles: time $(printf '%.2f' "$(echo "$pairs_s / $flatpairs_s" | bc -l)")x," \
  "peak +$(printf '%.2f' "$(echo "($pairs_kb - $flatpairs_kb) / 1024" | bc -l)") MB"
echo "8 pips, median of $PIP_RUNS interleaved rounds: $(printf '%.3f' "$pips_s") s with cycles," \
  "$(printf '%.3f' "$flatpips_s") s without"
echo "8 pips, cycles against no cycles: time" \
  "$(printf '%.2f' "$(echo "$pips_s / $flatpips_s" | bc -l)")x"
echo "cycles against python3: time $(printf '%.2f' "$(echo "$cyc_s / $py_s" | bc -l)")x"
echo "peak over the loop without cycles: $(echo "($cyc_kb - $flat_kb) / 1024" | bc -l) MB"
