#!/usr/bin/env bash
# Decoding and encoding a 4096×4096 picture ten times, as PNG and as JPEG at quality 90, beside
# ImageMagick's convert doing the same work (convert to null: for decoding, from raw RGBA bytes
# for encoding); the two take turns for RUNS rounds (default 3) and the best round of each
# counts. Prints one line per task: "<name> <orvek ms> <convert ms> <orvek/convert>". The goal
# is a ratio of at most 1.0 for each.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

convert -size 4096x4096 gradient:red-blue -attenuate 0.2 +noise Gaussian "$dir/f.png"
convert "$dir/f.png" -quality 90 "$dir/f.jpg"
convert "$dir/f.png" -depth 8 "rgba:$dir/f.rgba"

# Each program prints the milliseconds of ten operations, after a set-up that is not timed.
timed() {
  printf ': main %s Benchmark.new^ >ys y:.start^ 1 10 range foreach %s /foreach\n' "$1" "$2"
  printf '  y:.end^ .duration nip .microseconds nip 1000 / $ ;\nmain\n'
}
timed "" "\"$dir/f.png\" Image.newFromFile^ drop" >"$dir/png_decode.ovk"
timed "" "\"$dir/f.jpg\" Image.newFromFile^ drop" >"$dir/jpeg_decode.ovk"
timed "\"$dir/f.png\" Image.newFromFile^ >xs" "\"$dir/o.png\" x:.savePngToFile^" >"$dir/png_encode.ovk"
timed "\"$dir/f.png\" Image.newFromFile^ >xs" "\"$dir/o.jpg\" 90 x:.saveJpegToFile^" >"$dir/jpeg_encode.ovk"

orvek_ms() { "$ORVEK" -headless <"$dir/$1.ovk" 2>&1 | tail -n 1 | awk '{print $NF}'; }
peer_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 10); do
    case $1 in
    png_decode) convert "$dir/f.png" null: ;;
    jpeg_decode) convert "$dir/f.jpg" null: ;;
    png_encode) convert -size 4096x4096 -depth 8 "rgba:$dir/f.rgba" "$dir/p.png" ;;
    jpeg_encode) convert -size 4096x4096 -depth 8 "rgba:$dir/f.rgba" -quality 90 "$dir/p.jpg" ;;
    esac
  done
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
source bench/best_rounds.sh
best_rounds png_decode png_encode jpeg_decode jpeg_encode
