#!/usr/bin/env bash
# Streams against cat: writing a 100 MB file through TextWriter, reading it through ByteReader
# and copying it from one to the other, each beside cat doing the same, interleaved for RUNS
# rounds (default 3). The goal is at least half of cat's speed: a ratio orvek/cat of 2 or less.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
SIZE=104857600
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

head -c "$SIZE" <(yes "0123456789 the quick brown fox jumps over the lazy dog 0123456789") \
  >"$dir/in.txt"

# A 64 KiB text made by doubling a 64-byte line ten times, written 1600 times.
cat >"$dir/write.ovk" <<EOF
: chunk "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n"
  1 10 range foreach dup str::cat /foreach ;
: main "$dir/out.txt" TextWriter.newFromFileTruncateOrCreate^ >xs chunk 0
  1 1600 range foreach over x:.writeString^ 65536 + /foreach x:.close^ nip $ ;
main
EOF

# Reads 64 KiB at a time until a read gives nothing, summing the lengths.
cat >"$dir/read.ovk" <<EOF
: main "$dir/in.txt" ByteReader.newFromFile^ >xs 0
  begin 65536 x:.readBytes^ .len nip dup while + repeat drop x:.close^ $ ;
main
EOF

cat >"$dir/copy.ovk" <<EOF
: main "$dir/in.txt" ByteReader.newFromFile^ >xs
  "$dir/out.txt" TextWriter.newFromFileTruncateOrCreate^ >ys 0
  begin 65536 x:.readBytes^ .len dup while rot + swap .asString^ nip y:.writeString^ repeat
  drop drop x:.close^ y:.close^ $ ;
main
EOF

source bench/time_once.sh

best() { tr ' ' '\n' <<<"$1" | grep . | sort -n | head -n 1; }

declare -A CAT=(
  [write]="cat $dir/in.txt >$dir/out.txt && stat -c %s $dir/out.txt"
  [read]="cat $dir/in.txt >/dev/null && stat -c %s $dir/in.txt"
  [copy]="cat $dir/in.txt >$dir/out.txt && stat -c %s $dir/out.txt"
)

echo "100 MB streams, best of $RUNS interleaved rounds (goal: orvek/cat <= 2)"
printf '%-8s %10s %10s %10s\n' stream orvek cat orvek/cat
for b in write read copy; do
  o="" c=""
  for _ in $(seq "$RUNS"); do
    o+="$(time_once "$SIZE" bash -c "$ORVEK -headless < $dir/$b.ovk") "
    c+="$(time_once "$SIZE" bash -c "${CAT[$b]}") "
  done
  if [[ $o == *FAIL* ]]; then
    printf '%-8s %10s\n' "$b" "$(grep -o 'FAIL([^)]*)' <<<"$o" | head -n 1)"
    continue
  fi
  ob=$(best "$o")
  cb=$(best "$c")
  printf '%-8s %10.3f %10.3f %10.2f\n' "$b" "$ob" "$cb" "$(echo "$ob / $cb" | bc -l)"
done
