#!/usr/bin/env bash
# Cycles: the loop of 300000 self-referencing lists beside the same loop without cycles and the
# same loop in Python 3, the loop of 300000 pairs of records holding each other beside it
# without cycles, and eight pips running the first loop at once beside eight running it without
# cycles, each the best of RUNS runs (default 3): wall time and peak resident size, from
# time(1). Goals: the cycles keep the peak within 2 MB of the loop without them, for lists and
# for pairs, and the eight pips with cycles take at most 1.5 times the time of the eight
# without.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi

source bench/best_run.sh

read -r cyc_s cyc_kb < <(best_run 300000 bash -c "$ORVEK -headless < bench/cycles.ovk")
read -r flat_s flat_kb < <(best_run 300000 bash -c "$ORVEK -headless < bench/acyclic.ovk")
read -r py_s py_kb < <(best_run 300000 python3 bench/peers/python/cycles.py)
read -r pairs_s pairs_kb < <(best_run 300000 bash -c "$ORVEK -headless < bench/pairs.ovk")
read -r flatpairs_s flatpairs_kb < <(
  best_run 300000 bash -c "$ORVEK -headless < bench/pairs_acyclic.ovk")
read -r pips_s pips_kb < <(best_run 2400000 bash -c "$ORVEK -headless < bench/cycles_pips.ovk")
read -r flatpips_s flatpips_kb < <(
  best_run 2400000 bash -c "$ORVEK -headless < bench/acyclic_pips.ovk")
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
echo "8 pips, cycles against no cycles: time" \
  "$(printf '%.2f' "$(echo "$pips_s / $flatpips_s" | bc -l)")x"
echo "cycles against python3: time $(printf '%.2f' "$(echo "$cyc_s / $py_s" | bc -l)")x"
echo "peak over the loop without cycles: $(echo "($cyc_kb - $flat_kb) / 1024" | bc -l) MB"
