#!/usr/bin/env bash
# Cycles that hold large data: two lists in a cycle that also holds an IntList of N items, made
# and dropped ROUNDS times (default 2000), for N = 100000 (400 KB) and 1000000 (4 MB), beside
# the same program in Lua 5.4 (a table of N integers). Wall time and peak resident size, from
# time(1), each the median of RUNS interleaved rounds (default 3). At most one such cycle is
# live at a time, so the peak shows whether collection keeps pace with the bytes the garbage
# holds, not only with its count of containers. Goal: orvek peaks under 100 MB at both sizes.
# Then eight pips, each making PIP_ROUNDS (default 300) such cycles of 4000000 items (16 MB),
# beside the same pips whose lists hold no back edge (freed by their counts alone) and Lua 5.4
# making one pip's share of the cycles (PIP_ROUNDS) on its one thread: its peak is that of a
# steady state, and its copy of 4000000 items takes half a second a cycle, so all of them would
# take twenty minutes. Goal: the pips' peak within 2x of theirs without the back edge.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ROUNDS=${ROUNDS:-2000}
PIP_ROUNDS=${PIP_ROUNDS:-300}
ORVEK=${ORVEK:-build/release/orvek-pi}
SIZES=(100000 1000000)
PIP_ITEMS=4000000
PIP_TOTAL=$((8 * PIP_ROUNDS))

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
# The eight pips, with the back edge (cyclic) and without it (acyclic).
for kind in cyclic acyclic; do
  back='y:peek x:.append^ '
  [ "$kind" = acyclic ] && back=''
  {
    printf ': payload %d IntList.newWithLen^ ;\n' "$PIP_ITEMS"
    printf ': one List.new^ >xs payload x:.append^ List.new^ >ys x:peek y:.append^ %s' "$back"
    printf 'ydrop xdrop ;\n'
    printf ': churn >xs 0 0 %d range foreach one 1 + /foreach x:.data >pipe xdrop ;\n' \
      $((PIP_ROUNDS - 1))
    printf ': main 8 pipe::new >zs 0 7 range foreach Pip.newPipParams^ >xs z:peek x:.data! '
    printf 'x:peek spawn: churn xdrop /foreach\n  0 0 7 range foreach z:peek pipe> + /foreach $ '
    printf 'zdrop ;\nmain\n'
  } >"$dir/pips-$kind.ovk"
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
  for sys in cyclic acyclic lua5.4; do
    if [ "$sys" = lua5.4 ]; then
      read -r s kb < <(peak_run "$PIP_ROUNDS" lua5.4 bench/peers/lua/cycle_payloads.lua \
        "$PIP_ITEMS" "$PIP_ROUNDS")
    else
      read -r s kb < <(peak_run "$PIP_TOTAL" bash -c "$ORVEK -headless < $dir/pips-$sys.ovk")
    fi
    if [[ $s == FAIL* ]]; then
      echo "wrong checksum from $sys with eight pips: $s"
      exit 0
    fi
    times[$sys,pips]+=" $s" kbs[$sys,pips]+=" $kb"
  done
done

mb() { printf '%.1f' "$(echo "$(median "${kbs[$1,pips]}") / 1024" | bc -l)"; }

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
printf '\neight pips, %s rounds each of %s items (Lua 5.4: %s rounds on one thread)\n' \
  "$PIP_ROUNDS" "$PIP_ITEMS" "$PIP_ROUNDS"
printf '%-22s %10s %10s\n' program s MB
declare -A label=([cyclic]="orvek" [acyclic]="orvek, no back edge" [lua5.4]="lua5.4")
for sys in cyclic acyclic lua5.4; do
  printf '%-22s %10.2f %10s\n' "${label[$sys]}" "$(median "${times[$sys,pips]}")" "$(mb "$sys")"
done
ratio() { printf '%.2f' "$(echo "$(mb "$1") / $(mb "$2")" | bc -l)"; }
echo "orvek peak with eight pips: $(mb cyclic) MB, $(ratio cyclic acyclic)x that without the" \
  "back edge (goal < 2x), $(ratio cyclic lua5.4)x Lua 5.4's"
