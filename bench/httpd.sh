#!/usr/bin/env bash
# HTTP serving against Node.js's http module, each under the same loads in one run: an Orvek
# listener whose four pips answer "hello load", and a Node.js server sending the same body.
# 1. wrk (2 threads, 64 connections, DURATION seconds, default 10), RUNS rounds (default 3):
#    each system's best rate and the ratio orvek/node (goal: at least 1.0), and the
#    99th-percentile latency of that best run against Node's (goal: no worse); then, for the
#    Orvek server, whether any run saw socket errors or non-2xx replies, the connection threads
#    left after the load, and how much its resident size grew from the second run to the third
#    (goal: under 5%).
# 2. wrk posting 150 KB bodies on kept connections, 8 and 64 connections, DURATION seconds, RUNS
#    rounds: each system's best rate and the ratio orvek/node (goal: at least 1.0), and the read
#    errors and non-2xx replies of all rounds (goal: 0 for Orvek).
# 3. wrk posting bodies of 1 MiB and one byte, one byte past what the Orvek listener's event loop
#    reads itself so that each request is served by a connection thread, on 64 kept connections,
#    DURATION seconds, RUNS rounds: each system's best rate and the ratio orvek/node (goal: at
#    least 1.0), the read errors and non-2xx replies of all rounds (goal: 0 for Orvek), and the
#    most connection threads the Orvek server ran at once (goal: no more than the connections
#    and four).
# 4. wrk with 1,200 connections for DURATION seconds: the socket errors (connect, read, write
#    and time-out) of each (goal: Orvek's no more than Node's).
# 5. 1,000 slow clients, each holding a connection whose head never ends and gets one more byte
#    every 10 s: the slowest of five fresh clients' times to their replies (goal: Orvek's
#    within 1 s).
# The descriptor limit is raised to the hard limit for the servers and the clients alike.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
DURATION=${DURATION:-10}
ORVEK=build/release/orvek-pi
ulimit -n "$(ulimit -Hn)"
dir=$(mktemp -d)
orvek_pid="" node_pid=""
cleanup() {
  if [ -n "$orvek_pid" ]; then kill "$orvek_pid" 2>/dev/null || true; fi
  if [ -n "$node_pid" ]; then kill "$node_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

oport=$(free_port)
cat >"$dir/serve.ovk" <<OVK
: serve >xs x:.jobs foreach i >ys "hello " y:.req.pathParams.name str::cat y:.res.setBodyFromString^
  true y:.reply >pipe ydrop /foreach xdrop ;
: upload >xs x:.jobs foreach i >ys y:.req.getBodyAsBytes^ .len nip toString
  y:.res.setBodyFromString^ true y:.reply >pipe ydrop /foreach xdrop ;
: main HttpListener.new^ >zs $oport z:.address.port! 64 pipe::new >ys
  "GET /hello/{name}" "hello" 0 y:peek z:.handle^ Pip.newPipParams^ >xs ys> x:.jobs!
  x:peek spawn: serve x:peek spawn: serve x:peek spawn: serve x:peek spawn: serve xdrop
  64 pipe::new >ys "POST /upload" "upload" 0 y:peek z:.handle^ Pip.newPipParams^ >xs ys> x:.jobs!
  x:peek spawn: upload x:peek spawn: upload x:peek spawn: upload x:peek spawn: upload xdrop
  z:.listen^ nif \$ then ;
main
OVK
"$ORVEK" -headless <"$dir/serve.ovk" >"$dir/orvek.out" 2>&1 &
orvek_pid=$!

nport=$(free_port)
cat >"$dir/server.js" <<'JS'
const http = require("http");
const body = Buffer.from("hello load");
const reply = (res, text) => {
  res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8", "Content-Length": text.length });
  res.end(text);
};
const server = http.createServer((req, res) => {
  if (req.method !== "POST") return reply(res, body);
  // The whole body is read before the reply, as the Orvek listener reads it.
  const parts = [];
  req.on("data", (part) => parts.push(part));
  req.on("end", () => reply(res, Buffer.from(String(Buffer.concat(parts).length))));
});
server.keepAliveTimeout = 60000;
server.listen(Number(process.argv[2]), "127.0.0.1");
JS
node "$dir/server.js" "$nport" &
node_pid=$!
wait_port "$oport" && wait_port "$nport"

# "requests-per-second:p99-in-ms" of one wrk run, or FAIL with the reason.
load() {
  local out
  out=$(wrk -t2 -c64 -d"${DURATION}s" --latency "http://127.0.0.1:$1/hello/load" 2>&1)
  if grep -q -e 'Socket errors' -e 'Non-2xx' <<<"$out"; then
    echo "FAIL:$(grep -e 'Socket errors' -e 'Non-2xx' <<<"$out" | tr -s ' ' | tr '\n' ' ')"
    return
  fi
  awk '/^Requests\/sec:/ {rate = $2}
       $1 == "99%" {v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                    p99 = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v}
       END {print rate ":" p99}' <<<"$out"
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$orvek_pid/status"; }
threads() { ls "/proc/$orvek_pid/task" | wc -l; }

idle_threads=$(threads)
orvek="" node="" rss=() failed=""
for round in $(seq "$RUNS"); do
  r=$(load "$oport")
  [[ $r == FAIL* ]] && failed+="orvek run $round $r; " || orvek+="$r "
  # Each connection's thread ends once wrk has closed it.
  for _ in $(seq 100); do [ "$(threads)" -le "$idle_threads" ] && break; sleep 0.05; done
  rss+=("$(rss_kb)")
  r=$(load "$nport")
  [[ $r == FAIL* ]] && failed+="node run $round $r; " || node+="$r "
done
left=$(($(threads) - idle_threads))

# The run with the best rate, as "rate:p99".
best() { tr ' ' '\n' <<<"$1" | grep . | sort -t: -k1,1g | tail -1; }
if [ -n "$failed" ] || [ -z "$orvek" ] || [ -z "$node" ]; then
  echo "serve FAIL ${failed}"
  exit 0
fi

# Keep-alive POSTs of 150 KB bodies, and of 1 MiB and one byte: "requests-per-second:
# read-errors:non-2xx" of one wrk run with the given connections and body script.
for size in "150 * 1024" "1024 * 1024 + 1"; do
  cat >"$dir/post${size%% *}.lua" <<LUA
wrk.method = "POST"
wrk.body = string.rep("p", $size)
wrk.headers["Content-Type"] = "application/octet-stream"
LUA
done
post_load() {
  wrk -t2 -c"$2" -d"${DURATION}s" -s "$dir/post${3:-150}.lua" "http://127.0.0.1:$1/upload" 2>&1 |
    awk '/^Requests\/sec:/ {rate = $2}
         /Socket errors:/ {gsub(/,/, ""); read = $6}
         /Non-2xx/ {bad = $NF}
         END {print rate ":" read + 0 ":" bad + 0}'
}
# Over RUNS rounds of one system at one connection count: "best-rate:read-errors:non-2xx", the
# errors summed over the rounds.
post_rounds() {
  local best=0 reads=0 bad=0 r rate e b
  for _ in $(seq "$RUNS"); do
    r=$(post_load "$1" "$2" "${3:-}")
    IFS=: read -r rate e b <<<"$r"
    best=$(echo "if ($rate > $best) $rate else $best" | bc -l)
    reads=$((reads + e))
    bad=$((bad + b))
  done
  echo "$best:$reads:$bad"
}
declare -A post
for conns in 8 64; do
  post[orvek$conns]=$(post_rounds "$oport" "$conns")
  post[node$conns]=$(post_rounds "$nport" "$conns")
done

# The Orvek server's connection threads (named "http conn") now, and the most of them seen while
# a file exists.
conn_threads() { cat "/proc/$orvek_pid/task/"*/comm 2>/dev/null | grep -c '^http conn$' || true; }
peak_while() {
  local most=0 n
  while [ -e "$1" ]; do
    n=$(conn_threads)
    [ "$n" -gt "$most" ] && most=$n
    sleep 0.01
  done
  echo "$most"
}
touch "$dir/loading"
peak_while "$dir/loading" >"$dir/peak" &
peak_pid=$!
post[orvek1m64]=$(post_rounds "$oport" 64 1024)
rm "$dir/loading"
wait "$peak_pid"
peak=$(cat "$dir/peak")
post[node1m64]=$(post_rounds "$nport" 64 1024)

# The socket errors of a wrk run with 1,200 connections, summed.
many_errors() {
  wrk -t2 -c1200 -d"${DURATION}s" "http://127.0.0.1:$1/hello/load" 2>&1 |
    awk '/Socket errors:/ {gsub(/,/, ""); print $4 + $6 + $8 + $10; found = 1}
         END {if (!found) print 0}'
}
omany=$(many_errors "$oport")
nmany=$(many_errors "$nport")

# 1,000 connections whose heads never end, each sent one more byte every 10 s for at most a
# minute, then the slowest of five fresh clients' times to their replies, in seconds (10 when
# one got none).
cat >"$dir/slow.py" <<'PY'
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /hello/slow HTTP/1.1\r\nHost: x\r\nX-Slow: ")
    held.append(s)
print("ready", flush=True)
end = time.monotonic() + 60
while time.monotonic() < end:
    time.sleep(10)
    for s in held:
        try:
            s.sendall(b"x")
        except OSError:
            pass
PY
fresh_under_slow() {
  local slow_pid worst=0 t
  python3 "$dir/slow.py" "$1" 1000 >"$dir/slow.out" 2>&1 &
  slow_pid=$!
  for _ in $(seq 600); do grep -q ready "$dir/slow.out" && break; sleep 0.1; done
  for _ in 1 2 3 4 5; do
    t=$(curl -s -o /dev/null --max-time 10 -w '%{time_total}' "http://127.0.0.1:$1/hello/fresh" ||
        echo 10)
    worst=$(echo "if ($t > $worst) $t else $worst" | bc -l)
  done
  kill "$slow_pid" 2>/dev/null || true
  wait "$slow_pid" 2>/dev/null || true
  echo "$worst"
}
oslow=$(fresh_under_slow "$oport")
nslow=$(fresh_under_slow "$nport")

IFS=: read -r ob op <<<"$(best "$orvek")"
IFS=: read -r nb np <<<"$(best "$node")"
printf '%-9s %-8s %12s %10s %12s\n' program system req/s p99-ms orvek/peer
printf '%-9s %-8s %12.0f %10.2f\n' serve orvek "$ob" "$op"
printf '%-9s %-8s %12.0f %10.2f %12.2f\n' serve node "$nb" "$np" "$(echo "$ob / $nb" | bc -l)"
# The POST loads by their row's name, and the most connection threads each made Orvek run.
declare -A what=([8]="keep-alive 150 KB POSTs at 8 connections"
  [64]="keep-alive 150 KB POSTs at 64 connections"
  [1m64]="keep-alive POSTs of 1 MiB + 1 at 64 connections")
declare -A peaks=([1m64]="$peak")
printf '%-9s %-8s %12s %12s %10s %12s %12s\n' program system req/s read-errors non-2xx orvek/peer \
  thread-peak
for key in 8 64 1m64; do
  IFS=: read -r orate oread obad <<<"${post[orvek$key]}"
  IFS=: read -r nrate nread nbad <<<"${post[node$key]}"
  printf '%-9s %-8s %12.0f %12d %10d %12s %12s\n' "post$key" orvek "$orate" "$oread" "$obad" "" \
    "${peaks[$key]:-}"
  printf '%-9s %-8s %12.0f %12d %10d %12.2f\n' "post$key" node "$nrate" "$nread" "$nbad" \
    "$(echo "$orate / $nrate" | bc -l)"
done
printf '%-9s %-8s %12s\n' program system socket-errors
printf '%-9s %-8s %12d\n' c1200 orvek "$omany"
printf '%-9s %-8s %12d\n' c1200 node "$nmany"
printf '%-9s %-8s %12s\n' program system fresh-s
printf '%-9s %-8s %12.3f\n' slow1000 orvek "$oslow"
printf '%-9s %-8s %12.3f\n' slow1000 node "$nslow"
verdict() { [ "$(echo "$1" | bc -l)" = 1 ] && echo PASS || echo FAIL; }
echo "request rate at least Node's: $(verdict "$ob >= $nb")"
echo "p99 latency no worse than Node's: $(verdict "$op <= $np")"
for key in 8 64 1m64; do
  IFS=: read -r orate oread obad <<<"${post[orvek$key]}"
  IFS=: read -r nrate _ _ <<<"${post[node$key]}"
  echo "${what[$key]} without read errors or non-2xx: $(verdict "$oread + $obad == 0")"
  echo "${what[$key]} at least Node's rate: $(verdict "$orate >= $nrate")"
done
echo "connection threads at once under the POSTs of 1 MiB + 1 within 64 + 4:" \
  "$(verdict "$peak <= 68")"
echo "socket errors under 1,200 connections no more than Node's: $(verdict "$omany <= $nmany")"
echo "fresh client under 1,000 slow connections answered within 1 s: $(verdict "$oslow <= 1")"
echo "connection threads left after the load: $left"
if [ "${#rss[@]}" -ge 3 ]; then
  growth=$(echo "(${rss[2]} - ${rss[1]}) * 100 / ${rss[1]}" | bc -l)
  printf 'resident size growth from run 2 to run 3: %.2f %%\n' "$growth"
fi
