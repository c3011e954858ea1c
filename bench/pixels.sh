#!/usr/bin/env bash
# Pixel work beside cairo's Python binding (pycairo): a 1024×1024 colour matrix of translucent
# noise blended onto an opaque 1024×1024 pixmap 100 times (pycairo: the same picture painted
# over an image surface), and a 2048×2048 PNG decoded ten times into a colour matrix (pycairo:
# into an image surface), once with an alpha channel and once without. Both sides are timed
# after their set-up; they take turns for RUNS rounds (default 3) and the best round of each
# counts. Prints one line per task: "<name> <orvek ms> <pycairo ms> <orvek/pycairo>". The goals
# are at most 2.0 for the blend and 1.2 for the decodes.
#
# Then large pictures, once each: the peak resident memory of loading a 12000×9000 JPEG (quality
# 90, 4:2:0, as cameras write them) and an 8192×8192 RGBA PNG as an Image, as a colour matrix,
# and onto a pixmap through a colour matrix (the language's road to a pixmap, which holds both
# at once), beside the peak of pycairo loading the same file into an image surface (cairo reads
# no JPEG: the rows djpeg decodes are copied into the surface as they come). Prints one line per
# load: "peak <picture> <form> <orvek MiB> <pycairo MiB> <orvek/pycairo> <growth/pixels>", the
# last the growth of Orvek's peak past its start-up over the form's pixel bytes, whose goal is
# at most 1.5. Then the saves of an 8192×8192 pixmap of one colour as PNG and JPEG, which encode
# row by row into their file, run under an address-space limit of the pixels' 256 MiB plus
# 256 MiB (prlimit), so no save asks the machine for more: one line each, "peak save <format>
# 8192x8192 <orvek MiB> <pycairo MiB> <orvek/pycairo> <growth/pixels>", the peer pycairo's PNG
# save of the same surface (cairo writes no JPEG, so that line has "-" for it), the goal of
# the growth at most 1.1. A last line gives the two start-ups. PEAKS=0 leaves the large
# pictures out.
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

[ "${PEAKS:-1}" = 0 ] && exit 0

# A picture that its codecs treat as a photograph: a gradient with a little noise that differs
# from row to row, made from one noisy row turned by a different amount on each row.
/usr/bin/python3 - "$dir" <<'PY'
import random, struct, sys, zlib
def rows(w, h, channels):
    rng = random.Random(7)
    base = bytearray()
    for x in range(w + 997):
        n = rng.randrange(-12, 13)
        g = x * 255 // w
        px = (max(0, min(255, g + n)), 128 + n, max(0, min(255, 255 - g - n)), 255 - x % 256 // 2)
        base += bytes(px[:channels])
    for y in range(h):
        k = y * 7919 % 997 * channels
        yield bytes(base[k:k + w * channels])
with open(sys.argv[1] + "/big.ppm", "wb") as f:
    f.write(b"P6 12000 9000 255\n")
    for row in rows(12000, 9000, 3):
        f.write(row)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
z = zlib.compressobj(1)
data = b"".join(z.compress(b"\0" + row) for row in rows(8192, 8192, 4)) + z.flush()
with open(sys.argv[1] + "/big.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8192, 8192, 8, 6, 0, 0, 0)))
    f.write(chunk(b"IDAT", data) + chunk(b"IEND", b""))
PY
cjpeg -quality 90 "$dir/big.ppm" >"$dir/big.jpg"
rm "$dir/big.ppm"

cat >"$dir/surface.py" <<'PY'
import sys, cairo
if sys.argv[1] == "png":
    cairo.ImageSurface.create_from_png(sys.argv[2]).flush()
elif sys.argv[1] == "jpeg":
    src = sys.stdin.buffer
    head = b""
    while len(head.split()) < 4:
        head += src.read(1)
    w, h = int(head.split()[1]), int(head.split()[2])
    src.read(1)
    s = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    data, stride, out = s.get_data(), s.get_stride(), bytearray(w * 4)
    for y in range(h):
        rgb = src.read(w * 3)
        out[0::4], out[1::4], out[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
        data[y * stride:y * stride + w * 4] = out
    s.mark_dirty()
PY
# Each Orvek program prints "ok" once its picture is held, so a refused load is not taken for a
# small peak.
load() { printf ': main "%s" %s "ok" $ nl ;\nmain\n' "$1" "$2" >"$dir/peak.ovk"; }
# With an argument, under that limit of the address space in bytes.
orvek_kib() {
  local limit=()
  [ -n "${1:-}" ] && limit=(prlimit --as="$1")
  /usr/bin/time -o "$dir/report" -f '%M' "${limit[@]}" "$ORVEK" -headless <"$dir/peak.ovk" >"$dir/out" 2>&1
  grep -qx ok "$dir/out" || { echo "failed: $(head -c 300 "$dir/out")" >&2; exit 1; }
  cat "$dir/report"
}
peer_kib() { /usr/bin/time -o "$dir/report" -f '%M' "$@" >/dev/null 2>&1 && cat "$dir/report"; }
printf ': main ;\nmain\n' >"$dir/peak.ovk"
/usr/bin/time -o "$dir/report" -f '%M' "$ORVEK" -headless <"$dir/peak.ovk" >/dev/null 2>&1
start=$(cat "$dir/report")
peer_start=$(peer_kib /usr/bin/python3 "$dir/surface.py" none)
for picture in jpeg png; do
  file="$dir/big.$([ $picture = jpeg ] && echo jpg || echo png)"
  if [ $picture = jpeg ]; then
    size=12000x9000 pixels=108000000 picture_bytes=3
    peer=$(djpeg "$file" | peer_kib /usr/bin/python3 "$dir/surface.py" jpeg)
  else
    size=8192x8192 pixels=67108864 picture_bytes=4
    peer=$(peer_kib /usr/bin/python3 "$dir/surface.py" png "$file")
  fi
  for form in image matrix pixmap; do
    case $form in
    image) load "$file" 'Image.newFromFile^ >xs' ; bytes=$picture_bytes ;;
    matrix) load "$file" 'Mat2c.newFromFile^ >xs' ; bytes=8 ;;
    pixmap) load "$file" 'Mat2c.newFromFile^ >ys y:.rows y:.cols Pixmap.new^ >xs ys> 0 0 x:.blitC^'
            bytes=12 ;;
    esac
    kib=$(orvek_kib)
    awk -v p="$picture$size" -v f=$form -v o="$kib" -v c="$peer" -v s="$start" -v n="$pixels" \
      -v b="$bytes" 'BEGIN {printf "peak %s %s %.0f %.0f %.2f %.2f\n", p, f, o / 1024, c / 1024,
        o / c, (o - s) * 1024 / (n * b)}'
  done
done
cat >"$dir/save.py" <<'PY'
import sys, cairo
s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 8192, 8192)
cr = cairo.Context(s)
cr.set_source_rgba(20 / 255, 40 / 255, 60 / 255, 1)
cr.paint()
s.write_to_png(sys.argv[1])
PY
peer=$(peer_kib /usr/bin/python3 "$dir/save.py" "$dir/peer.png")
pixels=67108864
for format in png jpeg; do
  case $format in
  png) call="\"$dir/saved.png\" x:.savePngToFile^" ; ref=$peer ;;
  jpeg) call="\"$dir/saved.jpg\" 90 x:.saveJpegToFile^" ; ref=- ;;
  esac
  printf ': main 8192 8192 Pixmap.new^ >xs 20 40 60 255 Color.rgba^ x:.fill^ %s "ok" $ nl ;\nmain\n' \
    "$call" >"$dir/peak.ovk"
  kib=$(orvek_kib $((pixels * 4 + (256 << 20))))
  awk -v f=$format -v o="$kib" -v c="$ref" -v s="$start" -v n="$pixels" 'BEGIN {
    peer = c == "-" ? "-" : sprintf("%.0f", c / 1024); ratio = c == "-" ? "-" : sprintf("%.2f", o / c)
    printf "peak save %s 8192x8192 %.0f %s %s %.2f\n", f, o / 1024, peer, ratio, (o - s) * 1024 / (n * 4)}'
done
awk -v s="$start" -v c="$peer_start" 'BEGIN {printf "start-up orvek %.0f MiB, pycairo %.0f MiB\n", s / 1024, c / 1024}'
