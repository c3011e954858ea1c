#!/usr/bin/env bash
# Pixel work beside cairo's Python binding (pycairo): a 1024×1024 colour matrix of translucent
# noise blended onto an opaque 1024×1024 pixmap 100 times (pycairo: the same picture painted
# over an image surface), and a 2048×2048 PNG decoded ten times into a colour matrix (pycairo:
# into an image surface), once with an alpha channel and once without. Both sides are timed
# after their set-up; they take turns for RUNS rounds (default 3) and the best round of each
# counts. Prints one line per task: "<name> <orvek ms> <pycairo ms> <orvek/pycairo>". The goals
# are at most 2.0 for the blend and 1.2 for the decodes.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=${ORVEK:-build/release/orvek-pi}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Straight RGBA noise (every alpha from 0 to 255, so the blend does its arithmetic nearly
# everywhere) and a noisy gradient, written as 8-bit PNGs.
/usr/bin/python3 - "$dir" <<'PY'
import random, struct, sys, zlib
def png(path, w, h, channels, pixel):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw.extend(pixel(y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ctype = 6 if channels == 4 else 2
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))
rng = random.Random(7)
png(sys.argv[1] + "/noise.png", 1024, 1024, 4, lambda y: rng.randbytes(4096))
def gradient(channels):
    def row(y):
        out = bytearray()
        for x in range(2048):
            n = rng.randrange(-12, 13)
            out += bytes((max(0, min(255, x // 8 + n)), y // 8, max(0, min(255, 255 - x // 8 - n))))
            if channels == 4:
                out.append((x + y) // 16 % 256)
        return out
    return row
png(sys.argv[1] + "/rgba.png", 2048, 2048, 4, gradient(4))
png(sys.argv[1] + "/rgb.png", 2048, 2048, 3, gradient(3))
PY

timed() {
  printf '%s\n: main %s Benchmark.new^ >ys y:.start^ 1 %s range foreach %s /foreach\n' "$1" "$2" "$3" "$4"
  printf '  y:.end^ .duration nip .microseconds nip 1000 / $ ;\nmain\n'
}
timed "\"$dir/noise.png\" Mat2c.newFromFile^ const: m" \
  "1024 1024 Pixmap.new^ >xs 0 x:.params.op! 20 40 60 255 Color.rgba^ x:.fill^" \
  100 "m 0 0 x:.blitC^" >"$dir/blend.ovk"
timed "" "" 10 "\"$dir/rgba.png\" Mat2c.newFromFile^ drop" >"$dir/png-rgba.ovk"
timed "" "" 10 "\"$dir/rgb.png\" Mat2c.newFromFile^ drop" >"$dir/png-rgb.ovk"

cat >"$dir/peer.py" <<'PY'
import sys, time, cairo
d = sys.argv[2]
if sys.argv[1] == "blend":
    src = cairo.ImageSurface.create_from_png(d + "/noise.png")
    dst = cairo.ImageSurface(cairo.FORMAT_ARGB32, 1024, 1024)
    cr = cairo.Context(dst)
    cr.set_source_rgba(20 / 255, 40 / 255, 60 / 255, 1)
    cr.paint()
    start = time.perf_counter()
    for _ in range(100):
        cr.set_source_surface(src, 0, 0)
        cr.paint()
    dst.flush()
else:
    path = d + "/" + sys.argv[1][4:] + ".png"
    start = time.perf_counter()
    for _ in range(10):
        cairo.ImageSurface.create_from_png(path).flush()
print(int((time.perf_counter() - start) * 1000))
PY

orvek_ms() { "$ORVEK" -headless <"$dir/$1.ovk" 2>&1 | tail -n 1 | awk '{print $NF}'; }
peer_ms() { /usr/bin/python3 "$dir/peer.py" "$1" "$dir"; }
source bench/best_rounds.sh
best_rounds blend png-rgba png-rgb
