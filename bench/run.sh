#!/usr/bin/env bash
# Times the Orvek benchmark programs beside the same programs for peer systems, in one run,
# and prints each Orvek time as a ratio to each peer. Medians of RUNS runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
declare -A CHECKSUM=([fib]=58242800 [loops]=925405640)

# Prints the median wall time in seconds of running a command RUNS times, checking its output.
time_cmd() {
  local want=$1; shift
  local times=()
  for _ in $(seq "$RUNS"); do
    local start end out
    start=$(date +%s.%N)
    out=$("$@" 2>/dev/null | tail -n 1 | awk '{print $NF}')
    end=$(date +%s.%N)
    if [ "$out" != "$want" ]; then
      echo "FAIL(${out})"
      return
    fi
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"
}

peers() {
  local b=$1
  echo "lua5.4|lua5.4 bench/peers/lua/$b.lua"
  command -v luajit >/dev/null && echo "luajit -joff|luajit -joff bench/peers/lua/$b.lua"
  echo "python3|python3 bench/peers/python/$b.py"
  command -v gforth-fast >/dev/null && echo "gforth-fast|gforth-fast bench/peers/forth/$b.fs -e bye"
  command -v gforth >/dev/null && echo "gforth|gforth bench/peers/forth/$b.fs -e bye"
}

printf '%-8s %-14s %10s %12s\n' program system seconds "orvek/peer"
for b in fib loops; do
  want=${CHECKSUM[$b]}
  orvek_t=$(time_cmd "$want" bash -c "$ORVEK -headless < bench/$b.ovk")
  printf '%-8s %-14s %10.3f %12s\n' "$b" orvek "$orvek_t" "1.00"
  while IFS='|' read -r name cmd; do
    t=$(time_cmd "$want" $cmd)
    if [[ $t == FAIL* ]]; then
      printf '%-8s %-14s %10s\n' "$b" "$name" "$t"
      continue
    fi
    printf '%-8s %-14s %10.3f %12.2f\n' "$b" "$name" "$t" "$(echo "$orvek_t / $t" | bc -l)"
  done < <(peers "$b")
done

# Native method calls through member dispatch against direct calls (Google Benchmark).
if [ -x build/release/member_dispatch_bench ]; then
  echo
  build/release/member_dispatch_bench --benchmark_min_time=0.2
fi
