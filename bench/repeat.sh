#!/usr/bin/env bash
# str::repeat of a short text 100,000 and 1,000,000 times, each timed after its set-up, the best
# of RUNS rounds (default 3). Prints "repeat <small ms> <large ms> <large/small> (linear: 10)":
# the time should grow with the size of the result, not with its square, so the ratio stays
# near 10. (bench/painter.sh prints the same ratio for Painter.textWrap.)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=${ORVEK:-build/release/orvek-pi}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

repeated() {
  printf ': main Benchmark.new^ >ys y:.start^ "quick " %s str::repeat str::len drop\n' "$1"
  printf '  y:.end^ .duration nip .microseconds nip 1000 / $ ;\nmain\n'
}
repeated 100000 >"$dir/repeat100000.ovk"
repeated 1000000 >"$dir/repeat1000000.ovk"

best_ms() {
  local best="" ms
  for _ in $(seq "$RUNS"); do
    ms=$("$ORVEK" -headless <"$dir/$1.ovk" 2>&1 | tail -n 1 | awk '{print $NF}')
    if [ -z "$best" ] || [ "$(echo "$ms < $best" | bc -l)" = 1 ]; then best=$ms; fi
  done
  echo "$best"
}
pair() {
  local small large
  small=$(best_ms "$1$2")
  large=$(best_ms "$1$3")
  # A time under a millisecond counts as one, so the ratio stays defined.
  printf '%s %s %s %.2f (linear: %d)\n' "$1" "$small" "$large" \
    "$(echo "($large + ($large == 0)) / ($small + ($small == 0))" | bc -l)" "$(($3 / $2))"
}
pair repeat 100000 1000000
