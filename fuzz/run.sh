#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build (build/fuzz) for the given seconds each, under
# AddressSanitizer and UndefinedBehaviorSanitizer, at low priority. Each target starts from its
# corpus of earlier runs (build/fuzz/corpus/<target>, kept), its seeds and its regression corpus.
# A finding stops its target's run; it is minimised into fuzz/regressions/<target>/, where the
# replay tests of `make test` pick it up. Prints the executions of each target at the end.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
targets=(source_text from_json literals date_time_pattern regex module_json dot_env http_request
         http_framing sql_params decode_png decode_jpeg decode_gif encode_image input_decoder)

summary=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  regressions=$root/fuzz/regressions/$target
  mkdir -p "$corpus" "$findings"
  inputs=("$corpus")
  for dir in "$root/fuzz/seeds/$target" "$regressions"; do
    [ -d "$dir" ] && inputs+=("$dir")
  done
  # One allocation of more than 1 GB is a finding: no reader needs that much for any input
  # these targets are given, and a length field taken on trust asks for just that.
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=1024
           -print_final_stats=1 -artifact_prefix="$findings/")
  case $target in
    source_text|literals) inputs+=("$root/tests/lang"); options+=(-dict="$root/fuzz/dict/orvek.dict") ;;
    from_json|module_json) options+=(-dict="$root/fuzz/dict/json.dict") ;;
  esac
  log=$build/$target.log
  echo "== $target (${seconds}s)"
  status=ok
  nice "$build/fuzz_$target" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 || status=finding
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  if [ "$status" = finding ]; then
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 3 || true
    for artifact in "$findings"/*; do
      [ -f "$artifact" ] || continue
      mkdir -p "$regressions"
      name=$regressions/$(basename "$artifact")
      nice "$build/fuzz_$target" -minimize_crash=1 -max_total_time=60 -timeout=10 \
        -exact_artifact_path="$name" "$artifact" >"$log.min" 2>&1 || true
      [ -f "$name" ] || cp "$artifact" "$name"
      rm -f "$artifact"
      echo "   saved $name"
    done
  fi
  summary+=("$(printf '%-18s %12s executions  %s' "$target" "${runs:-?}" "$status")")
done
printf '%s\n' "${summary[@]}"
