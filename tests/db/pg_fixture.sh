#!/usr/bin/env bash
# Starts and stops the PostgreSQL 15 server that the database tests run against:
#   pg_fixture.sh start STATE_DIR    pg_fixture.sh stop STATE_DIR
#   pg_fixture.sh restart STATE_DIR  (a fast stop, which ends every session, then a start on
#                                     the same port)
# The server runs as an unprivileged user (postgres, through runuser, when run as root), with
# its data and socket in a fresh temporary directory, listening on 127.0.0.1 at a free port,
# with one role that logs in by password. start writes STATE_DIR/.env with the driver name, the
# data source (its password as $ORVEK_DB_PASSWORD) and the password, which the tests read with
# Env.get from STATE_DIR as their working directory. A watcher stops the server when the
# process that ran start (ctest) is gone, so a killed test run leaves no server behind.
set -euo pipefail

cmd=${1:?start or stop}
state=${2:?state directory}

bindir=""
if command -v pg_config >/dev/null; then bindir=$(pg_config --bindir); fi
if [ ! -x "$bindir/initdb" ]; then bindir=/usr/lib/postgresql/15/bin; fi

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# Stops the server whose files are in the directory and removes them; the state files go too
# while they still name that server.
stop_dir() {
  local dir=$1
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server_user "$bindir/pg_ctl" stop -D "$dir/data" -m immediate -w >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  if [ -f "$state/data-dir" ] && [ "$(cat "$state/data-dir")" = "$dir" ]; then
    rm -f "$state/data-dir" "$state/.env"
  fi
}

stop_server() {
  [ -f "$state/data-dir" ] || return 0
  stop_dir "$(cat "$state/data-dir")"
}

restart_server() {
  local dir
  dir=$(cat "$state/data-dir")
  as_server_user "$bindir/pg_ctl" restart -D "$dir/data" -m fast -w -t 120 -l "$dir/server.log" \
    >/dev/null 2>&1 || { cat "$dir/server.log" >&2; exit 1; }
}

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_server() {
  mkdir -p "$state"
  stop_server
  local dir
  dir=$(mktemp -d /tmp/orvek-pg.XXXXXX)
  echo "$dir" >"$state/data-dir"
  mkdir -p "$dir/sock"
  local password
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf '%s\n' "$password" >"$dir/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$dir"; fi
  chmod 700 "$dir"
  as_server_user "$bindir/initdb" -D "$dir/data" -U orvek --pwfile="$dir/pwfile" \
    --auth-local=trust --auth-host=scram-sha-256 --encoding=UTF8 --locale=C >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$dir/pwfile"
  # A port found free may be taken before the server binds it: try others until one starts.
  local port started=""
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_free "$port" || continue
    if as_server_user "$bindir/pg_ctl" start -D "$dir/data" -w -t 120 -l "$dir/server.log" \
         -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/sock -c fsync=off" >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  if [ -z "$started" ]; then
    cat "$dir/server.log" >&2 || true
    echo "pg_fixture: the server did not start" >&2
    exit 1
  fi
  cat >"$state/.env" <<ENV
ORVEK_DB_DRIVER=postgres
ORVEK_DB_DSN="host=127.0.0.1 port=$port user=orvek dbname=postgres password=\$ORVEK_DB_PASSWORD"
ORVEK_DB_PASSWORD=$password
ENV
  local owner=$PPID
  nohup bash -c "while kill -0 $owner 2>/dev/null; do sleep 2; done; \"$0\" stop-dir \"$state\" \"$dir\"" \
    </dev/null >/dev/null 2>&1 &
}

case $cmd in
  start) start_server ;;
  stop) stop_server ;;
  restart) restart_server ;;
  stop-dir) stop_dir "${3:?server directory}" ;;
  *) echo "pg_fixture: unknown command $cmd" >&2; exit 2 ;;
esac
