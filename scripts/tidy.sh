#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every source of src/ but the tests, with the compile commands of
# a build that compiles each file alone (the lint preset, configured only). A check listed in
# WarningsAsErrors, a file that does not compile, or a source the compile database lacks fails
# the run; the other findings are printed as warnings.
# Usage: scripts/tidy.sh <build dir> <jobs>
set -euo pipefail
build=$1
jobs=$2
pattern='^src/[a-z]+/[a-z0-9_]+\.cpp$'
log=$build/lint.log

status=0
run-clang-tidy -quiet -j "$jobs" -p "$build" "/${pattern#^}" >"$log" 2>&1 || status=$?
# It asks clang-tidy for colours whatever the output is.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
grep -E 'warning:|error:' "$log" | sort -u | sed -n '1,300p' || true

# run-clang-tidy prints each file's command line, the file last.
expected=$(git ls-files 'src/*.cpp' | grep -cE "$pattern" || true)
checked=$(grep -E '^[^ ]*clang-tidy[^ ]* ' "$log" | awk '{print $NF}' | sort -u | grep -cE "/${pattern#^}" || true)
echo "clang-tidy checked $checked of the $expected sources of src/"
if [ "$checked" -lt "$expected" ]; then
  echo "lint: the compile database of $build lacks sources of src/" >&2
  exit 1
fi
exit "$status"
