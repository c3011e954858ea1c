#!/usr/bin/env bash
# The vector painter on an 800×600 pixmap: 10,000 circles filled and stroked, 1,000 lines of
# centred text, and one line of 5,000 and of 20,000 words wrapped to the width, beside the same
# drawing through cairo's Python binding (pycairo), both timed after their set-up. The two take
# turns for RUNS rounds (default 3) and the best round of each counts. Prints one line per task: "<name> <orvek ms> <pycairo ms> <orvek/pycairo>". The
# goal is a ratio of at most 1.0 for each. A line gives the ratio of the two wraps' times.
# Then one text of 10^6 and one of 3·10^7 characters of words, each wrapped to the width once:
# a line each gives "longwrap <characters> <ms> <bytes a character>", the bytes being the peak
# memory past that of the same program without the wrap (the text read, the painter made), and
# a last line the ratio of the two times, linear at 30. LONGWRAP=0 leaves them out.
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

# A picture as the fill's tile: a 12000×9000 photograph-like JPEG (quality 90) tiles 100 circles
# of radius 50, beside pycairo filling them from the same picture, decoded by djpeg into an
# image surface, as a repeated surface pattern: a line "tile <orvek ms> <pycairo ms> <ratio>".
# Then a 3×3 tile at zoom 5000 (15000×15000 pixels scaled, of which only those drawn should cost)
# fills the same circles, beside pycairo scaling the same tile by its pattern's matrix: a line
# "tilezoom <orvek ms> <pycairo ms> <ratio>". Then the peak memory of loading the picture, in
# colour and in grey, making it the tile and drawing the circles, beside pycairo doing the same:
# one line each, "tilepeak <model> <orvek MiB> <pycairo MiB> <orvek/pycairo> <growth/pixels>",
# the last the growth of Orvek's peak past its start-up over the picture's pixel bytes (3 a
# pixel in colour, 1 in grey), whose goal is at most 1.5. TILE=0 leaves them out.
if [ "${TILE:-1}" != 0 ]; then
  /usr/bin/python3 - "$dir/tile.ppm" <<'PY'
import random, sys
w, h = 12000, 9000
rng = random.Random(11)
# One noisy gradient row, shifted by a different amount on each row.
row = bytes(min(255, max(0, (x * 255 // w + rng.randrange(-10, 11)) >> k)) for x in range(w + 1000) for k in (0, 1, 2))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    for y in range(h):
        s = y * 389 % 1000 * 3
        f.write(row[s:s + w * 3])
PY
  cjpeg -quality 90 "$dir/tile.ppm" >"$dir/tile.jpg"
  cjpeg -quality 90 -grayscale "$dir/tile.ppm" >"$dir/tilegray.jpg"
  rm "$dir/tile.ppm"
  # tiled <words that leave the tile> <words before the circles> <words after them>
  tiled() {
    printf ': main %s >zs 800 600 Painter.new^ >xs FillStyle.tile x:.fill.style!\n' "$1"
    printf '  zs> x:.fill.tileImage! %s 1 100 range foreach 400 300 50 x:.circle^ /foreach %s ;\nmain\n' "$2" "$3"
  }
  timing=("Benchmark.new^ >ys y:.start^" 'y:.end^ .duration nip .microseconds nip 1000 / $')
  tiled "\"$dir/tile.jpg\" Image.newFromFile^" "${timing[@]}" >"$dir/tile.ovk"
  # The tile's pixels differ from their neighbours, so a wrong scale shows in what is drawn.
  tiled "3 3 Pixmap.new^ >ys Color.red 0 0 y:![] Color.green 0 1 y:![] Color.blue 1 1 y:![] ys>" \
    "5000 x:.fill.tileZoom! ${timing[0]}" "${timing[1]}" >"$dir/tilezoom.ovk"
  cat >"$dir/tile.py" <<'PY'
import sys, time, cairo
zoom = sys.argv[1:] == ["zoom"]
if zoom:
    # The 3×3 tile of three coloured pixels, which the pattern's matrix scales 5000 times.
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 3, 3)
    data, stride = s.get_data(), s.get_stride()
    for x, y, bgra in ((0, 0, b"\0\0\xff\xff"), (1, 0, b"\0\xff\0\xff"), (1, 1, b"\xff\0\0\xff")):
        data[y * stride + x * 4:y * stride + x * 4 + 4] = bgra
else:
    # The picture djpeg decodes (PPM or PGM) into an image surface, row by row.
    src = sys.stdin.buffer
    head = b""
    while len(head.split()) < 4:
        head += src.read(1)
    w, h, grey = int(head.split()[1]), int(head.split()[2]), head.startswith(b"P5")
    src.read(1)
    s = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    data, stride, out = s.get_data(), s.get_stride(), bytearray(w * 4)
    for y in range(h):
        if grey:
            g = src.read(w)
            out[0::4] = out[1::4] = out[2::4] = g
        else:
            rgb = src.read(w * 3)
            out[0::4], out[1::4], out[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
        data[y * stride:y * stride + w * 4] = out
s.mark_dirty()
cr = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 800, 600))
pattern = cairo.SurfacePattern(s)
pattern.set_extend(cairo.EXTEND_REPEAT)
pattern.set_filter(cairo.FILTER_NEAREST)
if zoom:
    pattern.set_matrix(cairo.Matrix(xx=1 / 5000, yy=1 / 5000))
start = time.perf_counter()
for _ in range(100):
    cr.new_path()
    cr.arc(400, 300, 50, 0, 6.283185307179586)
    cr.close_path()
    cr.set_source(pattern)
    cr.fill_preserve()
    cr.set_source_rgba(0, 0, 0, 1)
    cr.stroke()
print(int((time.perf_counter() - start) * 1000))
PY
  peer_ms() {
    if [ "$1" = tilezoom ]; then /usr/bin/python3 "$dir/tile.py" zoom; else
      djpeg "$dir/tile.jpg" | /usr/bin/python3 "$dir/tile.py"; fi
  }
  best_rounds tile tilezoom
  printf ': main ;\nmain\n' >"$dir/empty.ovk"
  /usr/bin/time -o "$dir/report" -f '%M' "$ORVEK" -headless <"$dir/empty.ovk" >/dev/null 2>&1
  start=$(cat "$dir/report")
  for model in colour grey; do
    file="$dir/tile.jpg" bytes=3
    [ $model = grey ] && file="$dir/tilegray.jpg" bytes=1
    # The program says "ok" once it has drawn, so a refused load is not taken for a small peak.
    tiled "\"$file\" Image.newFromFile^" "" '"ok" $ nl' >"$dir/tilepeak.ovk"
    /usr/bin/time -o "$dir/report" -f '%M' "$ORVEK" -headless <"$dir/tilepeak.ovk" >"$dir/out" 2>&1
    grep -qx ok "$dir/out" || { echo "failed: $(head -c 300 "$dir/out")" >&2; exit 1; }
    kib=$(cat "$dir/report")
    djpeg "$file" | /usr/bin/time -o "$dir/report" -f '%M' /usr/bin/python3 "$dir/tile.py" >/dev/null 2>&1
    peer=$(cat "$dir/report")
    awk -v m=$model -v o="$kib" -v c="$peer" -v s="$start" -v b="$bytes" 'BEGIN {
      printf "tilepeak %s %.0f %.0f %.2f %.2f\n", m, o / 1024, c / 1024, o / c, (o - s) * 1024 / (108000000 * b)}'
  done
fi

[ "${LONGWRAP:-1}" = 0 ] && exit 0
long() {
  /usr/bin/python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write(("quick brown fox jumps " * (n // 22 + 1))[:n])' "$1" >"$dir/long.txt"
  printf ': main "%s" File.readText^ 800 600 Painter.new^ >xs Benchmark.new^ >ys y:.start^\n' "$dir/long.txt"
  printf '  %s y:.end^ .duration nip .microseconds nip 1000 / $ ;\nmain\n' "$2"
}
longwrap() {
  local ms kib base
  long "$1" "5 5 790 x:.textWrap^" >"$dir/longwrap.ovk"
  long "$1" "drop" >"$dir/longbase.ovk"
  ms=$(/usr/bin/time -o "$dir/report" -f '%M' "$ORVEK" -headless <"$dir/longwrap.ovk" 2>&1 | tail -n 1)
  kib=$(cat "$dir/report")
  /usr/bin/time -o "$dir/report" -f '%M' "$ORVEK" -headless <"$dir/longbase.ovk" >/dev/null 2>&1
  base=$(cat "$dir/report")
  awk -v n="$1" -v ms="$ms" -v k="$kib" -v b="$base" \
    'BEGIN {d = k - b; if (d < 0) d = 0; printf "longwrap %d %d %.2f\n", n, ms, d * 1024 / n}'
}
small=$(longwrap 1000000)
large=$(longwrap 30000000)
printf '%s\n%s\n' "$small" "$large"
awk '{ms[NR] = $3} END {if (ms[1] < 1) ms[1] = 1; printf "longwrap 3e7/1e6 characters %.1f (linear: 30)\n", ms[2] / ms[1]}' <<<"$small
$large"
