#!/usr/bin/env bash
# Held lists: a list of N empty lists, all kept until the end, for N = 125000, 250000, 500000
# and 1000000, beside the same program in Lua 5.4; the median of RUNS interleaved rounds
# (default 5) of wall time, each round running every size of both. The lists stay candidates
# of the cycle collector while they are made, so the time shows whether collection costs in
# proportion to what the program holds. Goals: 1000000 within 2.5 times the time of 500000,
# and within 3 times Lua 5.4's time for 1000000. Empty lists lie on no cycle and cost the
# collector nothing, so the same is then timed at 1000000 with lists that hold one Int each,
# which the collector examines (no goal; told beside Lua 5.4).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
ORVEK=build/release/orvek-pi
SIZES=(125000 250000 500000 1000000)

source bench/time_once.sh
source bench/stats.sh

held_orvek() {
  printf ': main List.new^ >xs 0 %d range foreach List.new^ x:.append^ /foreach x:.len $ xdrop ;\nmain\n' \
    $(($1 - 1)) | $ORVEK -headless
}

held_one_orvek() {
  printf ': main List.new^ >xs 0 %d range foreach List.new^ >ys i y:.append^ ys> x:.append^ /foreach x:.len $ xdrop ;\nmain\n' \
    $(($1 - 1)) | $ORVEK -headless
}

declare -A times
for _ in $(seq "$RUNS"); do
  for n in "${SIZES[@]}"; do
    for sys in orvek lua5.4; do
      if [ "$sys" = orvek ]; then
        t=$(time_once "$n" held_orvek "$n")
      else
        t=$(time_once "$n" lua5.4 bench/peers/lua/held.lua "$n")
      fi
      if [[ $t == FAIL* ]]; then
        echo "wrong checksum from $sys at $n: $t"
        exit 0
      fi
      times[$sys,$n]+=" $t"
    done
  done
  for sys in orvek lua5.4; do
    if [ "$sys" = orvek ]; then
      t=$(time_once 1000000 held_one_orvek 1000000)
    else
      t=$(time_once 1000000 lua5.4 bench/peers/lua/held.lua 1000000 one)
    fi
    if [[ $t == FAIL* ]]; then
      echo "wrong checksum from $sys (one-item lists): $t"
      exit 0
    fi
    times[$sys,one]+=" $t"
  done
done

printf 'median of %s interleaved rounds, seconds\n' "$RUNS"
printf '%-10s %10s %10s %12s\n' held orvek lua5.4 orvek/lua
declare -A med
for n in "${SIZES[@]}"; do
  med[orvek,$n]=$(median "${times[orvek,$n]}")
  med[lua,$n]=$(median "${times[lua5.4,$n]}")
  printf '%-10s %10.3f %10.3f %11.2fx\n' "$n" "${med[orvek,$n]}" "${med[lua,$n]}" \
    "$(echo "${med[orvek,$n]} / ${med[lua,$n]}" | bc -l)"
done
echo "orvek 1000000 against 500000: $(printf '%.2f' \
  "$(echo "${med[orvek,1000000]} / ${med[orvek,500000]}" | bc -l)")x (goal <= 2.5x)"
echo "lua5.4 1000000 against 500000: $(printf '%.2f' \
  "$(echo "${med[lua,1000000]} / ${med[lua,500000]}" | bc -l)")x"
echo "orvek against lua5.4 at 1000000: $(printf '%.2f' \
  "$(echo "${med[orvek,1000000]} / ${med[lua,1000000]}" | bc -l)")x (goal <= 3x)"
one_orvek=$(median "${times[orvek,one]}")
one_lua=$(median "${times[lua5.4,one]}")
printf 'lists of one Int at 1000000: orvek %.3f lua5.4 %.3f: %.2fx (no goal)\n' "$one_orvek" "$one_lua" \
  "$(echo "$one_orvek / $one_lua" | bc -l)"
