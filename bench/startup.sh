#!/usr/bin/env bash
# Start-up: the whole program from its start to where it would read its first line (here the
# empty script of an empty standard input, which ends at once), the median of RUNS runs
# (default 20), and its peak memory.
# Every start compiles both bootstrap texts and the whole core library. Goals on the
# development machine: a median of at most 13 ms and a peak resident size of at most 8 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-20}
ORVEK=build/release/orvek-pi

python3 - "$ORVEK" "$RUNS" <<'PY'
import statistics, subprocess, sys, time

program, runs = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(runs):
    start = time.perf_counter()
    done = subprocess.run([program, "-headless"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    times.append((time.perf_counter() - start) * 1000)
    if done.returncode != 0 or done.stderr:
        sys.exit("start-up failed: status %d, %r" % (done.returncode, done.stderr[:200]))
# The peak resident size comes from time(1), which starts the program from a small process of
# its own: a child started from this one would count this interpreter's memory as its own.
report = subprocess.run(["/usr/bin/time", "-f", "%M", program, "-headless"],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE, text=True)
peak_mb = int(report.stderr.strip().splitlines()[-1]) / 1024
median = statistics.median(times)
print("start-up to the first prompt, median of %d runs: %.2f ms (goal <= 13 ms)" % (runs, median))
print("peak memory at the prompt: %.2f MB (goal <= 8 MB)" % peak_mb)
PY
