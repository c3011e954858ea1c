#!/usr/bin/env bash
# Cycles that hold large data: two lists in a cycle that also holds an IntList of N items, made
# and dropped ROUNDS times (default 2000), for N = 100000 (400 KB) and 1000000 (4 MB), beside
# the same program in Lua 5.4 (a table of N integers). Wall time and peak resident size, from
# time(1), each the median of RUNS interleaved rounds (default 3). At most one such cycle is
# live at a time, so the peak shows whether collection keeps pace with the bytes the garbage
# holds, not only with its count of containers. Goal: orvek peaks under 100 MB at both sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ROUNDS=${ROUNDS:-2000}
ORVEK=${ORVEK:-build/release/orvek-pi}
SIZES=(100000 1000000)

source bench/best_run.sh
source bench/stats.sh

# The Orvek program for each size, written once.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in "${SIZES[@]}"; do
  {
    printf ': payload %d IntList.newWithLen^ ;\n' "$n"
    printf ': one List.new^ >xs payload x:.append^ List.new^ >ys x:peek y:.append^ y:peek '
    printf 'x:.append^ ydrop xdrop ;\n'
    printf ': rounds 0 %d range foreach one /foreach %d $ ;\nrounds\n' $((ROUNDS - 1)) "$ROUNDS"
  } >"$dir/$n.ovk"
done

declare -A times kbs
for _ in $(seq "$RUNS"); do
  for n in "${SIZES[@]}"; do
    for sys in orvek lua5.4; do
      if [ "$sys" = orvek ]; then
        read -r s kb < <(peak_run "$ROUNDS" bash -c "$ORVEK -headless < $dir/$n.ovk")
      else
        read -r s kb < <(peak_run "$ROUNDS" lua5.4 bench/peers/lua/cycle_payloads.lua "$n" "$ROUNDS")
      fi
      if [[ $s == FAIL* ]]; then
        echo "wrong checksum from $sys at $n: $s"
        exit 0
      fi
      times[$sys,$n]+=" $s" kbs[$sys,$n]+=" $kb"
    done
  done
done

printf 'median of %s interleaved rounds, %s rounds each\n' "$RUNS" "$ROUNDS"
printf '%-10s %10s %10s %10s %10s\n' items "orvek s" "orvek MB" "lua5.4 s" "lua5.4 MB"
for n in "${SIZES[@]}"; do
  printf '%-10s %10.2f %10.1f %10.2f %10.1f\n' "$n" "$(median "${times[orvek,$n]}")" \
    "$(echo "$(median "${kbs[orvek,$n]}") / 1024" | bc -l)" "$(median "${times[lua5.4,$n]}")" \
    "$(echo "$(median "${kbs[lua5.4,$n]}") / 1024" | bc -l)"
done
for n in "${SIZES[@]}"; do
  echo "orvek peak with $n items: $(printf '%.1f' \
    "$(echo "$(median "${kbs[orvek,$n]}") / 1024" | bc -l)") MB (goal < 100 MB)"
done
