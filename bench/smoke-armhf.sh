#!/usr/bin/env bash
# The benchmark programs of the 32-bit ARM build under qemu's user mode, as a smoke test: each
# must finish and print its checksum. Times under emulation say nothing about the board, so
# none are taken.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/checksums.sh
# The emulator as the armhf toolchain file sets it up for the tests.
EMU=(qemu-arm -L /)
BIN=build/armhf

failed=0
for b in fib loops sieve bubble strings maps pipes; do
  out=$("${EMU[@]}" "$BIN/orvek-pi" -headless <"bench/$b.ovk" 2>&1 | tail -n 1 | awk '{print $NF}')
  if [ "$out" = "${CHECKSUM[$b]}" ]; then
    echo "$b: ok"
  else
    echo "$b: FAIL (last word: ${out})"
    failed=1
  fi
done
if [ -x "$BIN/member_dispatch_bench" ]; then
  if "${EMU[@]}" "$BIN/member_dispatch_bench" --benchmark_min_time=0.01 >/dev/null; then
    echo "member_dispatch_bench: ok"
  else
    echo "member_dispatch_bench: FAIL"
    failed=1
  fi
fi
exit "$failed"
