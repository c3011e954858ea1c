#!/usr/bin/env bash
# The full-screen shell under a flood of output: one line that prints 200,000 lines, typed at
# the prompt of the program in a tmux pane of 120x40, timed from Enter until the status line is
# back at "idle". Its peer is the same program running the same line with -headless and its
# output discarded (the time of the line alone: a run with the line less a run without it).
# The best of RUNS rounds (default 3) of each; goal: the shell within 1.5x of the peer.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
ORVEK=${ORVEK:-build/release/orvek-pi}
LINE=': flood 0 199999 range foreach "line of output" $ nl /foreach ; flood'

python3 - "$ORVEK" "$RUNS" "$LINE" <<'PY'
import os, subprocess, sys, time

program, runs, line = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def headless(text):
    start = time.perf_counter()
    done = subprocess.run([program, "-headless"], input=text.encode(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if done.returncode != 0 or done.stderr:
        sys.exit("headless run failed: status %d, %r" % (done.returncode, done.stderr[:200]))
    return took

def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", *args],
                          capture_output=True, text=True).stdout

def wait_for(sock, test, limit=120):
    end = time.perf_counter() + limit
    while time.perf_counter() < end:
        if test(tmux(sock, "capture-pane", "-p", "-t", "b")):
            return time.perf_counter()
        time.sleep(0.005)
    sys.exit("the shell did not get there in time")

def shell():
    sock = "orvek-bench-%d" % os.getpid()
    env = "env -u DISPLAY -u WAYLAND_DISPLAY TERM=tmux-256color " + program
    tmux(sock, "new-session", "-d", "-s", "b", "-x", "120", "-y", "40", env)
    try:
        wait_for(sock, lambda s: " idle " in s)
        tmux(sock, "send-keys", "-t", "b", "-l", line)
        tmux(sock, "send-keys", "-t", "b", "Enter")
        start = time.perf_counter()
        # BUSY may come and go between two looks; the typed line is in the prompt until the
        # shell takes it, but only the output fills the Response pane.
        done = wait_for(sock, lambda s: " idle " in s and s.count("line of output") > 5)
        tmux(sock, "send-keys", "-t", "b", "C-q")
        return done - start
    finally:
        tmux(sock, "kill-server")

peer = min(headless(line + "\n") - headless("") for _ in range(runs))
ours = min(shell() for _ in range(runs))
print("200,000 printed lines: shell %.3f s, -headless %.3f s, shell/-headless %.2f"
      % (ours, peer, ours / peer))
PY
