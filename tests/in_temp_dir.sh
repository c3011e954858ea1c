#!/bin/sh
# Runs a test's command in a fresh directory of its own under the temporary folder and removes
# the directory after it, so that whatever the test writes by a relative name leaves no trace
# in the build or the checkout.
# Usage: in_temp_dir.sh <command> [args...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvek-test.XXXXXX") || exit 1
cd "$dir" || exit 1
"$@"
status=$?
cd / && rm -rf "$dir"
exit "$status"
