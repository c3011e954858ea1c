#!/usr/bin/env bash
# Starts or stops the recording server of the HTTP client's tests (recorder.py) in a folder:
# "start DIR" makes a test CA and a certificate for 127.0.0.1 with openssl, starts the recorder
# in the background and waits until it has written DIR/ports.json; "stop DIR" ends it.
set -euo pipefail
cmd=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)

stop() {
  if [ -f "$dir/recorder.pid" ]; then
    kill "$(cat "$dir/recorder.pid")" 2>/dev/null || true
    rm -f "$dir/recorder.pid"
  fi
}

case $cmd in
start)
  stop
  rm -rf "$dir"
  mkdir -p "$dir"
  cd "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=orvek-pi test CA" -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
  # The distribution's interpreter where there is one, whatever PATH puts first.
  python=python3
  [ -x /usr/bin/python3 ] && python=/usr/bin/python3
  setsid "$python" "$here/recorder.py" "$dir" >recorder.log 2>&1 </dev/null &
  echo $! >recorder.pid
  for _ in $(seq 300); do
    [ -f ports.json ] && exit 0
    sleep 0.1
  done
  echo "the recorder did not start:" >&2
  cat recorder.log >&2
  stop
  exit 1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
