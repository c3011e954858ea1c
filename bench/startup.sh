#!/usr/bin/env bash
# Start-up: the whole program from its start to where it would read its first line (here the
# empty script of an empty standard input, which ends at once), the median of RUNS runs
# (default 20), and its peak memory; then the start-up to `bye` at the plain prompt
# (`echo bye | orvek-pi -headless`) in instructions (callgrind), peak memory and the shared
# objects the loader maps, beside Lua 5.4 and Python 3 starting and ending at once.
# Every start compiles both bootstrap texts, the whole core library and the language files of
# the linked libraries; the shared objects of the outer libraries are loaded on first use.
# Goals on the development machine: a median of at most 13 ms, at most 40 M instructions and a
# peak resident size of at most 10 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-20}
ORVEK=${ORVEK:-build/release/orvek-pi}

python3 - "$ORVEK" "$RUNS" <<'PY'
import os, re, shutil, statistics, subprocess, sys, tempfile, time

program, runs = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(runs):
    start = time.perf_counter()
    done = subprocess.run([program, "-headless"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    times.append((time.perf_counter() - start) * 1000)
    if done.returncode != 0 or done.stderr:
        sys.exit("start-up failed: status %d, %r" % (done.returncode, done.stderr[:200]))
median = statistics.median(times)
print("start-up to the first prompt, median of %d runs: %.2f ms (goal <= 13 ms)" % (runs, median))

def peak_mb(command, stdin):
    # From time(1), which starts the program from a small process of its own: a child started
    # from this one would count this interpreter's memory as its own.
    report = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, input=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(report.stderr.decode().strip().splitlines()[-1]) / 1024

def instructions(command, stdin):
    if not shutil.which("valgrind"):
        return None
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                       input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1]) / 1e6
    return None

def objects_loaded(command, stdin):
    env = dict(os.environ, LD_DEBUG="files")
    done = subprocess.run(command, input=stdin, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    return len(set(re.findall(rb"file=(\S+) \[0\];  generating link map", done.stderr)))

def row(name, command, stdin):
    count = instructions(command, stdin)
    shown = "%.1f M instructions" % count if count is not None else "no valgrind"
    print("%-8s %s, peak %.2f MB, %d shared objects" %
          (name, shown, peak_mb(command, stdin), objects_loaded(command, stdin)))

print("start-up to bye (goals: <= 40 M instructions, <= 10 MB):")
row("orvek", [program, "-headless"], b"bye\n")
if shutil.which("lua5.4"):
    row("lua5.4", ["lua5.4", "-e", ""], b"")
row("python3", ["/usr/bin/python3", "-c", ""], b"")
PY
