#!/usr/bin/env bash
# Maps: the map benchmark and its Int half alone beside the same programs in Lua 5.4, each the
# best of RUNS runs (default 3): wall time and peak resident size, from time(1), and the ratio
# of each to Lua's. Goal: the Int program peaks at most 1.5 times Lua's memory. Each system's
# peak at start-up alone (an empty script) is printed too, and the ratio of what each program
# adds to it: the part of the peak that the maps themselves cost.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=${ORVEK:-build/release/orvek-pi}

source bench/best_run.sh

# The peak resident size in kilobytes of a command that reads an empty standard input.
empty_peak() {
  local report kb
  report=$(mktemp)
  /usr/bin/time -o "$report" -f '%M' "$@" </dev/null >/dev/null 2>&1
  kb=$(tail -n 1 "$report")
  rm -f "$report"
  echo "$kb"
}
o_start=$(empty_peak "$ORVEK" -headless)
l_start=$(empty_peak lua5.4 -)
printf 'peak at start-up: orvek %.1f MB, lua5.4 %.1f MB\n' "$(echo "$o_start / 1024" | bc -l)" \
  "$(echo "$l_start / 1024" | bc -l)"

printf '%-10s %-8s %8s %10s %12s %12s\n' program system seconds "peak MB" "time/lua" "peak/lua"
# Each program: its name, checksum and the argument that makes the Lua peer do the same work.
for b in maps:1000000000: maps_int:500000000:int; do
  IFS=: read -r name want arg <<<"$b"
  read -r o_s o_kb < <(best_run "$want" bash -c "$ORVEK -headless < bench/$name.ovk")
  read -r l_s l_kb < <(best_run "$want" lua5.4 bench/peers/lua/maps.lua ${arg:+"$arg"})
  if [[ $o_s == FAIL* || $l_s == FAIL* ]]; then
    echo "$name: wrong checksum: orvek $o_s, lua5.4 $l_s"
    continue
  fi
  printf '%-10s %-8s %8.2f %10.1f %12.2f %12.2f\n' "$name" orvek "$o_s" \
    "$(echo "$o_kb / 1024" | bc -l)" "$(echo "$o_s / $l_s" | bc -l)" "$(echo "$o_kb / $l_kb" | bc -l)"
  printf '%-10s %-8s %8.2f %10.1f\n' "$name" lua5.4 "$l_s" "$(echo "$l_kb / 1024" | bc -l)"
  echo "$name: peak against lua5.4: $(printf '%.2f' "$(echo "$o_kb / $l_kb" | bc -l)")"
  echo "$name: peak above start-up against lua5.4's:" \
    "$(printf '%.2f' "$(echo "($o_kb - $o_start) / ($l_kb - $l_start)" | bc -l)")"
done
