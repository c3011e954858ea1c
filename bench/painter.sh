#!/usr/bin/env bash
# The vector painter on an 800×600 pixmap: 10,000 circles filled and stroked, 1,000 lines of
# centred text, and one line of 5,000 and of 20,000 words wrapped to the width, beside the same
# drawing through cairo's Python binding (pycairo), both timed after their set-up. The two take
# turns for RUNS rounds (default 3) and the best round of each counts. Prints one line per task: "<name> <orvek ms> <pycairo ms> <orvek/pycairo>". The
# goal is a ratio of at most 1.0 for each. A last line gives the ratio of the two wraps' times.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=${ORVEK:-build/release/orvek-pi}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

timed() {
  printf ': main 800 600 Painter.new^ >xs FillStyle.solid x:.fill.style! Color.red x:.fill.color!\n'
  printf '  2 x:.stroke.lineWidth! Benchmark.new^ >ys y:.start^ 1 %s range foreach %s /foreach\n' "$1" "$2"
  printf '  y:.end^ .duration nip .microseconds nip 1000 / $ ;\nmain\n'
}
timed 10000 "400 300 100 x:.circle^" >"$dir/circles.ovk"
timed 1000 "\"The quick brown fox jumps over the lazy dog\" 400 300 x:.text^" >"$dir/text.ovk"
# One wrapped text of one wide line, at two sizes: the time should grow with the words, not
# with their square.
words() { for ((i = 0; i < $1; i += 4)); do printf 'quick brown fox jumps '; done; }
wrapped() {
  printf ': main 800 600 Painter.new^ >xs Benchmark.new^ >ys y:.start^\n'
  printf '  "%s" 5 5 790 x:.textWrap^\n' "$(words "$1")"
  printf '  y:.end^ .duration nip .microseconds nip 1000 / $ ;\nmain\n'
}
wrapped 5000 >"$dir/wrap5000.ovk"
wrapped 20000 >"$dir/wrap20000.ovk"

cat >"$dir/peer.py" <<'PY'
import sys, time, cairo
s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 800, 600)
cr = cairo.Context(s)
cr.set_line_width(2)
cr.select_font_face("serif")
cr.set_font_size(12)
line = "The quick brown fox jumps over the lazy dog"
start = time.perf_counter()
if sys.argv[1] == "circles":
    for _ in range(10000):
        cr.new_path()
        cr.arc(400, 300, 100, 0, 6.283185307179586)
        cr.close_path()
        cr.set_source_rgba(1, 0, 0, 1)
        cr.fill_preserve()
        cr.set_source_rgba(0, 0, 0, 1)
        cr.stroke()
elif sys.argv[1].startswith("wrap"):
    # The same greedy wrap, each word measured once.
    text = "quick brown fox jumps " * (int(sys.argv[1][4:]) // 4)
    asc, desc, height = cr.font_extents()[0:3]
    space = cr.text_extents(" ").x_advance
    lines, line, width = [], [], 0.0
    for word in text.split():
        w = cr.text_extents(word).x_advance
        if line and width + space + w <= 790:
            line.append(word)
            width += space + w
        else:
            if line:
                lines.append(" ".join(line))
            line, width = [word], w
    lines.append(" ".join(line))
    cr.set_source_rgba(0, 0, 0, 1)
    for i, l in enumerate(lines):
        cr.move_to(5, 5 + asc + i * height)
        cr.show_text(l)
else:
    asc, desc = cr.font_extents()[0:2]
    for _ in range(1000):
        w = cr.text_extents(line).x_advance
        cr.set_source_rgba(0, 0, 0, 1)
        cr.move_to(400 - w / 2, 300 - (desc - asc) / 2)
        cr.show_text(line)
print(int((time.perf_counter() - start) * 1000))
PY

orvek_ms() { "$ORVEK" -headless <"$dir/$1.ovk" 2>&1 | tail -n 1 | awk '{print $NF}'; }
peer_ms() { /usr/bin/python3 "$dir/peer.py" "$1"; }
source bench/best_rounds.sh
rows=$(best_rounds circles text wrap5000 wrap20000)
echo "$rows"
# The wrap's growth: four times the words should take about four times as long.
awk '$1 == "wrap5000" {small = $2} $1 == "wrap20000" {large = $2}
  END {if (small < 1) small = 1; printf "wrap 20000/5000 words %.2f (linear: 4)\n", large / small}' <<<"$rows"
