#!/usr/bin/env bash
# The fuzz build's check that libFuzzer sees into every library: each object of the given
# archives that defines a function must carry the fuzzer's coverage counters (its section
# __sancov_cntrs), or an input reaching new code there would look like nothing new. Touches the
# stamp file when every object does; otherwise names the objects without and fails.
# Usage: check_fuzz_coverage.sh STAMP ARCHIVE...
set -euo pipefail
stamp=$1
shift
missing=()
for archive in "$@"; do
  # readelf names a member "File: lib.a(member.o)", nm -A "lib.a:member.o:".
  counted=$(readelf -S -W "$archive" |
    awk '/^File: /{ m = $2; sub(/^[^(]*\(/, "", m); sub(/\)$/, "", m) } / __sancov_cntrs /{ print m }' |
    sort -u)
  # The sanitizers' own module constructors are no code of ours.
  with_code=$(nm -A --defined-only "$archive" |
    awk '$(NF-1) ~ /^[TtW]$/ && $NF !~ /^(asan|sancov|tsan|ubsan)\./ { n = split($1, p, ":"); print p[n-1] }' |
    sort -u)
  while read -r member; do
    [ -n "$member" ] && missing+=("$archive($member)")
  done < <(comm -23 <(printf '%s\n' "$with_code") <(printf '%s\n' "$counted"))
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "objects built without the fuzzer's coverage (-fsanitize=fuzzer-no-link):" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
touch "$stamp"
