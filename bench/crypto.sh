#!/usr/bin/env bash
# SHA-256 and AES-256-GCM over a 1 MiB ByteList, in MB/s, beside `openssl speed -evp` on blocks
# of the same size; the two take turns for RUNS rounds (default 3) and the best round of each
# counts. Prints one line per algorithm: "<name> <orvek MB/s> <openssl MB/s> <orvek/openssl>".
# The goals are a ratio of at least 0.85 for SHA-256 and 0.7 for AES-256-GCM.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
BLOCK=1048576
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Each program times N whole-block operations after as many unmeasured ones (the processor
# reaches its full clock only after a while), and prints the rate in MB/s (10^6 bytes a
# second, as openssl speed counts).
cat >"$dir/sha256.ovk" <<EOF
: main $BLOCK SecureRandom.bytes^ >xs 1 400 range foreach x:peek Hash.sha256 Hash.hash^ drop /foreach
  Benchmark.new^ >ys y:.start^ 1 400 range foreach x:peek Hash.sha256 Hash.hash^ drop /foreach
  y:.end^ .duration nip .microseconds nip 400.0 $BLOCK * swap / \$ ;
main
EOF
# A benchmark may repeat its nonce; a program never may.
cat >"$dir/aes256gcm.ovk" <<EOF
: main Cipher.aes256gcm Key.aes256gcm Key.generate^ Cipher.new^ >xs DynamicObject.new^ >zs
  $BLOCK SecureRandom.bytes^ z:.plaintext! x:.generateNonce^ z:.nonce!
  1 1000 range foreach z:peek x:.encrypt^ drop /foreach
  Benchmark.new^ >ys y:.start^ 1 1000 range foreach z:peek x:.encrypt^ drop /foreach
  y:.end^ .duration nip .microseconds nip 1000.0 $BLOCK * swap / \$ ;
main
EOF

orvek_rate() { "$ORVEK" -headless <"$dir/$1.ovk" 2>&1 | tail -n 1 | awk '{print $NF}'; }
peer_rate() {
  openssl speed -mr -evp "$1" -bytes "$BLOCK" -seconds 1 2>/dev/null |
    awk -F: '/^\+F:/ {printf "%.1f\n", $4 / 1e6}'
}
highest() { tr ' ' '\n' <<<"$1" | grep . | sort -g | tail -n 1; }

for entry in sha256:sha256 aes256gcm:aes-256-gcm; do
  name=${entry%%:*}
  peer=${entry#*:}
  ours=""
  theirs=""
  for _ in $(seq "$RUNS"); do
    ours+="$(orvek_rate "$name") "
    theirs+="$(peer_rate "$peer") "
  done
  o=$(highest "$ours")
  p=$(highest "$theirs")
  printf '%s %.1f %.1f %.3f\n' "$name" "$o" "$p" "$(echo "$o / $p" | bc -l)"
done
