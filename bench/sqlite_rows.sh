#!/usr/bin/env bash
# SQLite rows walked by foreach against Python 3's sqlite3 module walking the same query:
# 100,000 rows of an integer and a text, each row's id read, interleaved for RUNS rounds
# (default 3). The goal is at most 1.5 times Python's time: a ratio orvek/python3 of 1.5 or less.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=build/release/orvek-pi
ROWS=100000
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir/rows.db" "$ROWS" <<'PY'
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.execute("create table t(id integer, name text)")
con.executemany("insert into t values(?, ?)", ((i, "name %d" % i) for i in range(int(sys.argv[2]))))
con.commit()
PY

cat >"$dir/rows.ovk" <<OVK
: main "sqlite" "file:$dir/rows.db" DbProvider.new^ drop >xs 0
  "select id, name from t" x:.query^ foreach i .id nip drop 1 + /foreach $ ;
main
OVK

cat >"$dir/rows.py" <<PY
import sqlite3
con = sqlite3.connect("$dir/rows.db")
n = 0
for row in con.execute("select id, name from t"):
    row[0]
    n += 1
print(n)
PY

# Runs a command once and prints its wall time in seconds, or FAIL(output) when the last word
# it prints is not the count of rows.
time_once() {
  local start end out
  start=$(date +%s.%N)
  out=$("$@" 2>&1 | tail -n 1 | awk '{print $NF}')
  end=$(date +%s.%N)
  if [ "$out" != "$ROWS" ]; then
    echo "FAIL(${out})"
    return
  fi
  echo "$end - $start" | bc -l
}

best() { tr ' ' '\n' <<<"$1" | grep . | sort -n | head -n 1; }

echo "$ROWS SQLite rows by foreach, best of $RUNS interleaved rounds (goal: orvek/python3 <= 1.5)"
printf '%-8s %10s %10s %14s\n' bench orvek python3 orvek/python3
o="" p=""
for _ in $(seq "$RUNS"); do
  o+="$(time_once bash -c "$ORVEK -headless < $dir/rows.ovk") "
  p+="$(time_once python3 "$dir/rows.py") "
done
if [[ $o == *FAIL* ]]; then
  printf '%-8s %10s\n' rows "$(grep -o 'FAIL([^)]*)' <<<"$o" | head -n 1)"
  exit 0
fi
ob=$(best "$o")
pb=$(best "$p")
printf '%-8s %10.3f %10.3f %14.2f\n' rows "$ob" "$pb" "$(echo "$ob / $pb" | bc -l)"
