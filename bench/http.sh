#!/usr/bin/env bash
# HTTP client against Python 3's http.client: 2,000 sequential GETs of a 1 KiB body from a local
# Node.js server, the peer on one kept-alive connection, interleaved for RUNS rounds (default 3).
# Prints each system's best and median time and the ratio orvek/python3; the goal is 1.0 or less.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
N=2000
WANT=$((N * 1024))
dir=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

cat >"$dir/server.js" <<'JS'
const http = require("http");
const fs = require("fs");
const body = Buffer.alloc(1024, "x");
const server = http.createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "text/plain", "Content-Length": body.length });
  res.end(body);
});
server.keepAliveTimeout = 60000;
server.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[2], String(server.address().port)));
JS
node "$dir/server.js" "$dir/port" &
server=$!
for _ in $(seq 100); do
  [ -s "$dir/port" ] && break
  sleep 0.05
done
port=$(cat "$dir/port")

# Sums the body lengths of N sends of one request on one dialer.
cat >"$dir/get.ovk" <<OVK
: main HttpReq.new^ >xs "http" x:.hostAddress.scheme! "127.0.0.1" x:.hostAddress.host!
  $port x:.hostAddress.port! "data" x:.path! HttpDialer.new^ >ys 0
  1 $N range foreach x:peek y:.send^ drop .getBodyAsBytes^ nip .len nip + /foreach $ ;
main
OVK

cat >"$dir/get.py" <<PY
import http.client
conn = http.client.HTTPConnection("127.0.0.1", $port)
total = 0
for _ in range($N):
    conn.request("GET", "/data")
    total += len(conn.getresponse().read())
print(total)
PY

source bench/time_once.sh

nth() { tr ' ' '\n' <<<"$1" | grep . | sort -n | sed -n "$2p"; }

orvek="" python=""
for _ in $(seq "$RUNS"); do
  orvek+="$(time_once "$WANT" bash -c "env -u http_proxy -u HTTP_PROXY $ORVEK -headless < $dir/get.ovk") "
  python+="$(time_once "$WANT" env -u http_proxy -u HTTP_PROXY python3 "$dir/get.py") "
done
if [[ $orvek == *FAIL* || $python == *FAIL* ]]; then
  echo "http-get FAIL orvek: $orvek python3: $python"
  exit 0
fi
mid=$(((RUNS + 1) / 2))
ob=$(nth "$orvek" 1)
pb=$(nth "$python" 1)
printf '%-9s %-8s %8s %8s %12s\n' program system best median orvek/peer
printf '%-9s %-8s %8.3f %8.3f\n' http-get orvek "$ob" "$(nth "$orvek" "$mid")"
printf '%-9s %-8s %8.3f %8.3f %12.2f\n' http-get python3 "$pb" "$(nth "$python" "$mid")" \
  "$(echo "$ob / $pb" | bc -l)"
