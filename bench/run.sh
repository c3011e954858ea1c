#!/usr/bin/env bash
# Times the Orvek benchmark programs beside the same programs for peer systems, in one run,
# and prints each Orvek time as a ratio to each peer. RUNS rounds (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
source bench/checksums.sh

# The targets: each line is "what, measured figure, goal, PASS or FAIL", printed together at
# the end so that one look shows what the run met.
SUMMARY=()
# target <what> <measured> <goal> <unit>: passes when the measured figure is at most the goal.
target() {
  local mark=FAIL
  if [ "$(echo "$2 <= $3" | bc -l)" = 1 ]; then mark=PASS; fi
  SUMMARY+=("$(printf '%-52s %9.2f %-4s (goal <= %s %s)  %s' "$1" "$2" "$4" "$3" "$4" "$mark")")
}

# target_at_least <what> <measured> <goal> <unit>: passes when the measured figure is at least
# the goal.
target_at_least() {
  local mark=FAIL
  if [ "$(echo "$2 >= $3" | bc -l)" = 1 ]; then mark=PASS; fi
  SUMMARY+=("$(printf '%-52s %9.2f %-4s (goal >= %s %s)  %s' "$1" "$2" "$4" "$3" "$4" "$mark")")
}

# one_figure <program> <line> <what> <goal> <unit> <failure>: runs a bench program that prints
# its figure after two blanks on the line starting with <line>, and checks it against the goal;
# a program that prints no such line failed its own check.
one_figure() {
  local out figure
  [ -x "build/release/$1" ] || return 0
  echo
  out=$("build/release/$1")
  echo "$out"
  figure=$(awk -F'  +' -v line="$2" 'index($0, line) == 1 {print $2}' <<<"$out")
  if [ -n "$figure" ]; then
    target "$3" "$figure" "$4" "$5"
  else
    SUMMARY+=("$6")
  fi
}

# Runs a command once and prints its wall time in seconds, or FAIL(output) when the last word
# it prints is not the checksum.
time_once() {
  local want=$1; shift
  local start end out
  start=$(date +%s.%N)
  out=$("$@" 2>/dev/null | tail -n 1 | awk '{print $NF}')
  end=$(date +%s.%N)
  if [ "$out" != "$want" ]; then
    echo "FAIL(${out})"
    return
  fi
  echo "$end - $start" | bc -l
}

peers() {
  local b=$1
  echo "orvek|$ORVEK -headless < bench/$b.ovk"
  echo "lua5.4|lua5.4 bench/peers/lua/$b.lua"
  command -v luajit >/dev/null && echo "luajit -joff|luajit -joff bench/peers/lua/$b.lua"
  echo "python3|python3 bench/peers/python/$b.py"
  [ -f "bench/peers/forth/$b.fs" ] || return 0
  command -v gforth-fast >/dev/null && echo "gforth-fast|gforth-fast bench/peers/forth/$b.fs -e bye"
  command -v gforth >/dev/null && echo "gforth|gforth bench/peers/forth/$b.fs -e bye"
}

# The n-th smallest of a list of times.
nth() { tr ' ' '\n' <<<"$1" | grep . | sort -n | sed -n "$2p"; }

# The systems take turns within each round, so a slow spell of a shared machine falls on all of
# them alike; each system's best round is compared, with the median beside it.
echo "best and median of $RUNS interleaved rounds"
printf '%-8s %-14s %10s %10s %12s\n' program system best median "orvek/peer"
for b in fib loops sieve bubble strings maps pipes mat2; do
  want=${CHECKSUM[$b]}
  mapfile -t systems < <(peers "$b")
  declare -A times=()
  for _ in $(seq "$RUNS"); do
    for entry in "${systems[@]}"; do
      name=${entry%%|*}
      cmd=${entry#*|}
      times[$name]+="$(time_once "$want" bash -c "$cmd") "
    done
  done
  orvek_best=$(nth "${times[orvek]}" 1)
  for entry in "${systems[@]}"; do
    name=${entry%%|*}
    if [[ ${times[$name]} == *FAIL* ]]; then
      printf '%-8s %-14s %10s\n' "$b" "$name" "$(grep -o 'FAIL([^)]*)' <<<"${times[$name]}" | head -n 1)"
      continue
    fi
    best=$(nth "${times[$name]}" 1)
    median=$(nth "${times[$name]}" $(( (RUNS + 1) / 2 )))
    printf '%-8s %-14s %10.3f %10.3f %12.2f\n' "$b" "$name" "$best" "$median" \
      "$(echo "$orvek_best / $best" | bc -l)"
  done
  if [[ ${times[orvek]} != *FAIL* ]]; then
    lua_best=$(nth "${times[lua5.4]}" 1)
    # A matrix's cells go through a fused step or member dispatch, a table's through the peer's
    # own operator.
    goal=0.8
    [ "$b" = mat2 ] && goal=1.0
    target "$b: time against lua5.4" "$(echo "$orvek_best / $lua_best" | bc -l)" "$goal" x
    # The fastest threaded-code peer is the faster of the two Forth systems.
    if [ "$b" = fib ] || [ "$b" = loops ]; then
      fastest=""
      for name in gforth-fast gforth; do
        [ -n "${times[$name]:-}" ] && [[ ${times[$name]} != *FAIL* ]] || continue
        t=$(nth "${times[$name]}" 1)
        if [ -z "$fastest" ] || [ "$(echo "$t < $fastest" | bc -l)" = 1 ]; then fastest=$t; fi
      done
      [ -n "$fastest" ] && target "$b: time against the fastest threaded-code peer" \
        "$(echo "$orvek_best / $fastest" | bc -l)" 1.5 x
    fi
  else
    SUMMARY+=("$b: FAIL (wrong checksum)")
  fi
  unset times
done

# Native method calls through member dispatch against direct calls (Google Benchmark).
# The target is the processor time of one call by name, which a busy machine disturbs less
# than the wall time; as for the programs above, the best of RUNS repetitions counts.
if [ -x build/release/member_dispatch_bench ]; then
  echo
  json=$(mktemp)
  build/release/member_dispatch_bench --benchmark_min_time=0.2 --benchmark_repetitions="$RUNS" \
    --benchmark_out="$json" --benchmark_out_format=json
  ns=$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(min(b["cpu_time"] for b in d["benchmarks"]
          if b["run_name"] == "BM_DispatchMethodByName" and b["run_type"] == "iteration"))' \
    "$json")
  rm -f "$json"
  target "native method call through member dispatch" "$ns" 20 ns
fi

# The terminal widget layer on a pseudo-terminal (Google Benchmark): its peer is its own
# targets, a full redraw of a 200x60 screen of full panes under 5 ms and one typed character
# under 1 ms and 256 bytes written, each the median of RUNS repetitions.
if [ -x build/release/tui_screen_bench ]; then
  echo
  json=$(mktemp)
  build/release/tui_screen_bench --benchmark_repetitions="$RUNS" \
    --benchmark_out="$json" --benchmark_out_format=json
  read -r redraw typed bytes < <(python3 -c 'import json, statistics, sys
d = json.load(open(sys.argv[1]))
def runs(name):
    return [b for b in d["benchmarks"] if b["run_name"] == name and b["run_type"] == "iteration"]
redraw = statistics.median(b["real_time"] for b in runs("BM_FullRedraw200x60"))
typed = statistics.median(b["real_time"] for b in runs("BM_TypedCharacter")) / 1000
bytes_ = max(b["bytes_per_char"] for b in runs("BM_TypedCharacter"))
print(redraw, typed, bytes_)' "$json")
  rm -f "$json"
  target "terminal: full redraw of a 200x60 screen of panes" "$redraw" 5 ms
  target "terminal: one typed character" "$typed" 1 ms
  target "terminal: bytes written for one typed character" "$bytes" 256 B
fi

# Blits of a 320x240 byte matrix onto 640x480 (Google Benchmark) against a plain C loop over
# the same arrays, at cellPx 1 and 2, stomping and blending; the best of RUNS repetitions.
if [ -x build/release/blit_bench ]; then
  echo
  json=$(mktemp)
  build/release/blit_bench --benchmark_repetitions="$RUNS" \
    --benchmark_out="$json" --benchmark_out_format=json
  blits=$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
best = {}
for b in d["benchmarks"]:
    if b["run_type"] != "iteration":
        continue
    name = b["run_name"]
    best[name] = min(best.get(name, float("inf")), b["real_time"])
for cell in (1, 2):
    for op, opname in ((1, "stomp"), (0, "blend")):
        ours = best["BM_Blit/%d/%d" % (cell, op)]
        plain = best["BM_PlainLoop/%d/%d" % (cell, op)]
        print("cellPx%d-%s %.1f %.1f %.3f" % (cell, opname, ours, plain, ours / plain))' "$json")
  rm -f "$json"
  echo "$blits"
  while read -r name _ _ ratio; do
    target "blit $name of 320x240 against a plain C loop" "$ratio" 2.0 x
  done <<<"$blits"
fi

# Pin events on the simulated board against a bare 2 ms polling thread over the same lines:
# edge to handler (median under 3 ms, 99th percentile under 5 ms) and 26 idle watched pins
# (under 2% of a core).
if [ -x build/release/pi_events_bench ]; then
  echo
  pins=$(build/release/pi_events_bench)
  echo "$pins"
  med=$(awk -F'  +' '/median/ {print $2}' <<<"$pins")
  p99=$(awk -F'  +' '/99th/ {print $2}' <<<"$pins")
  idle=$(awk -F'  +' '/idle watched/ {print $2}' <<<"$pins")
  if [ -n "$med" ]; then
    target "pin edge to handler, median" "$med" 3 ms
    target "pin edge to handler, 99th percentile" "$p99" 5 ms
    target "26 idle watched pins, share of a core" "$idle" 2 %
  else
    SUMMARY+=("pin events: FAIL (an edge was lost)")
  fi
fi

# A serial port's receive path on a pseudo-terminal against a bare reader of the same terminal:
# 1 MiB reaches a reader whole and in order in under 2 s.
one_figure pi_uart_bench "1 MiB" "1 MiB through a serial reader" 2 s \
  "serial reader: FAIL (bytes missing or out of order)"

# The file browser's listing of a 10,000-file folder against a plain readdir loop: under 100 ms.
one_figure tui_list_dir_bench "10,000 files listed" "browser: a folder of 10,000 files listed" \
  100 ms "browser listing: FAIL (files missing)"

# The full-screen shell printing 200,000 lines against the same line run -headless.
echo
lines=$(RUNS=$RUNS bench/shell_lines.sh)
echo "$lines"
ratio=$(sed -n 's/.*shell\/-headless \([0-9.]*\).*/\1/p' <<<"$lines")
target "shell: 200,000 printed lines against -headless" "$ratio" 1.5 x

# Streams over a 100 MB file against cat.
echo
streams=$(RUNS=$RUNS bench/streams.sh)
echo "$streams"
while read -r name _ _ ratio; do
  case $name in write | read | copy) target "stream $name against cat" "$ratio" 2 x ;; esac
done <<<"$streams"

# Self-referencing lists against the same loop without cycles, and against Python 3.
echo
cycles=$(RUNS=$RUNS bench/cycles.sh)
echo "$cycles"
cyc_mb=$(sed -n 's/^peak over the loop without cycles: \(.*\) MB$/\1/p' <<<"$cycles")
pips_ratio=$(sed -n 's/^8 pips, cycles against no cycles: time \([0-9.]*\)x$/\1/p' <<<"$cycles")
if [ -n "$cyc_mb" ]; then
  target "cycles: peak memory over the loop without cycles" "$cyc_mb" 2 MB
  target "cycles: 8 pips against 8 without cycles" "$pips_ratio" 1.5 x
else
  SUMMARY+=("cycles: FAIL (wrong checksum)")
fi

# A list of N held lists: collection in proportion to what the program holds, and Lua 5.4.
echo
held=$(RUNS=$RUNS bench/held.sh)
echo "$held"
growth=$(sed -n 's/^orvek 1000000 against 500000: \([0-9.]*\)x.*$/\1/p' <<<"$held")
ratio=$(sed -n 's/^orvek against lua5.4 at 1000000: \([0-9.]*\)x.*$/\1/p' <<<"$held")
if [ -n "$growth" ] && [ -n "$ratio" ]; then
  target "held lists: 1000000 against 500000" "$growth" 2.5 x
  target "held lists: 1000000 against lua5.4" "$ratio" 3 x
else
  SUMMARY+=("held lists: FAIL (wrong checksum)")
fi

# Garbage cycles that hold large data: peak memory, beside Lua 5.4.
echo
payloads=$(RUNS=$RUNS bench/cycle_payloads.sh)
echo "$payloads"
small=$(sed -n 's/^orvek peak with 100000 items: \([0-9.]*\) MB.*$/\1/p' <<<"$payloads")
large=$(sed -n 's/^orvek peak with 1000000 items: \([0-9.]*\) MB.*$/\1/p' <<<"$payloads")
if [ -n "$small" ] && [ -n "$large" ]; then
  target "cycles holding 400 KB: peak memory" "$small" 100 MB
  target "cycles holding 4 MB: peak memory" "$large" 100 MB
else
  SUMMARY+=("cycles holding large data: FAIL (wrong checksum)")
fi

# Peak memory of the map benchmark and of its Int half against Lua 5.4.
echo
maps=$(RUNS=$RUNS bench/maps.sh)
echo "$maps"
ratio=$(sed -n 's/^maps_int: peak against lua5.4: \(.*\)$/\1/p' <<<"$maps")
if [ -n "$ratio" ]; then
  target "maps, Int keys: peak memory against lua5.4" "$ratio" 1.5 x
else
  SUMMARY+=("maps memory: FAIL (wrong checksum)")
fi

# The HTTP client against Python's http.client, both fetching from a local Node.js server.
echo
http=$(RUNS=$RUNS bench/http.sh)
echo "$http"
ratio=$(awk '$1 == "http-get" && $2 == "python3" {print $5}' <<<"$http")
if [ -n "$ratio" ]; then
  target "HTTP GETs against python3 http.client" "$ratio" 1.0 x
else
  SUMMARY+=("HTTP GETs: FAIL (wrong byte total)")
fi

# HTTP serving by four pips against Node.js's http module, both under the same wrk load.
echo
serve=$(RUNS=$RUNS bench/httpd.sh)
echo "$serve"
ratio=$(awk '$1 == "serve" && $2 == "node" {print $4}' <<<"$serve")
if [ -n "$ratio" ]; then
  target_at_least "HTTP serving, requests per second against Node.js http" "$ratio" 0.5 x
  growth=$(sed -n 's/^resident size growth from run 2 to run 3: \(-*[0-9.]*\) %.*/\1/p' <<<"$serve")
  [ -n "$growth" ] && target "HTTP serving, resident size growth over a 10 s load" "$growth" 5 %
  slow=$(awk '$1 == "slow1000" && $2 == "orvek" {print $3}' <<<"$serve")
  target "HTTP serving, fresh client under 1,000 slow connections" "$slow" 1 s
  excess=$(awk '$1 == "c1200" {e[$2] = $3} END {print e["orvek"] - e["node"]}' <<<"$serve")
  target "HTTP serving, 1,200 connections' socket errors past Node's" "$excess" 0 ""
else
  SUMMARY+=("HTTP serving: FAIL (socket errors or non-2xx replies)")
fi

# SQLite rows walked by foreach against Python's sqlite3 module.
echo
rows=$(RUNS=$RUNS bench/sqlite_rows.sh)
echo "$rows"
while read -r name _ _ ratio; do
  if [ "$name" = rows ]; then target "SQLite rows by foreach against python3" "$ratio" 1.5 x; fi
done <<<"$rows"

# SHA-256 and AES-256-GCM over 1 MiB against openssl speed.
echo
crypto=$(RUNS=$RUNS bench/crypto.sh)
echo "$crypto"
while read -r name _ _ ratio; do
  case $name in
  sha256) target_at_least "SHA-256 over 1 MiB, rate against openssl" "$ratio" 0.85 x ;;
  aes256gcm) target_at_least "AES-256-GCM over 1 MiB, rate against openssl" "$ratio" 0.7 x ;;
  esac
done <<<"$crypto"

# PNG and JPEG of a 4096×4096 picture, decoded and encoded ten times, against ImageMagick's
# convert.
echo
images=$(RUNS=$RUNS bench/images.sh)
echo "$images"
while read -r name _ _ ratio; do
  target "$name of 4096×4096 ten times against ImageMagick convert" "$ratio" 1.0 x
done <<<"$images"

# The vector painter: circles, text lines and wrapped text on 800×600, against pycairo; then
# a 12000×9000 picture as the tile of 100 circles, its time against pycairo and its peak memory.
echo
painter=$(RUNS=$RUNS bench/painter.sh)
echo "$painter"
while read -r name _ _ ratio; do
  case $name in
  tilepeak) ;;
  *) target "painter $name on 800×600 against pycairo" "$ratio" 1.0 x ;;
  esac
done <<<"$painter"
while read -r name model _ _ _ growth; do
  if [ "$name" = tilepeak ]; then
    target "painter tile peak of a $model picture, growth/pixels" "$growth" 1.5 x
  fi
done <<<"$painter"

# Pixel work against pycairo: a translucent 1024×1024 colour matrix blended 100 times, and
# 2048×2048 PNGs with and without alpha decoded into colour matrices.
echo
pixels=$(RUNS=$RUNS bench/pixels.sh)
echo "$pixels"
while read -r name _ _ ratio; do
  case $name in
  blend) target "blend of 1024×1024 100 times against pycairo" "$ratio" 2.0 x ;;
  png-*) target "$name decode of 2048×2048 into a Mat2c against pycairo" "$ratio" 1.2 x ;;
  esac
done <<<"$pixels"

# Start-up time and memory of the whole program.
echo
startup=$(RUNS=20 bench/startup.sh)
echo "$startup"
ms=$(sed -n 's/.*median of [0-9]* runs: \([0-9.]*\) ms.*/\1/p' <<<"$startup")
mb=$(sed -n 's/^peak memory at the prompt: \([0-9.]*\) MB.*/\1/p' <<<"$startup")
target "start-up to the first prompt, whole library" "$ms" 13 ms
target "peak memory at the prompt" "$mb" 8 MB

echo
echo "targets"
printf '%s\n' "${SUMMARY[@]}"
