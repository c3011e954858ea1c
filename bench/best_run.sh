# Sourced by the benchmark scripts that report peak memory.
# peak_run <want> <command...> runs the command once and prints "seconds kilobytes" (wall time
# and peak resident size, from time(1)), or FAIL(word) when the last word it prints is not
# <want>.
peak_run() {
  local want=$1 out report s kb
  shift
  report=$(mktemp)
  out=$(/usr/bin/time -o "$report" -f '%e %M' "$@" 2>/dev/null | tail -n 1 | awk '{print $NF}')
  read -r s kb <"$report"
  rm -f "$report"
  if [ "$out" != "$want" ]; then
    echo "FAIL($out)"
    return
  fi
  echo "$s $kb"
}

# best_run <want> <command...> runs the command RUNS times and prints "seconds kilobytes" of its
# best runs (least wall time; least peak resident size), or FAIL(word) as peak_run does.
best_run() {
  local want=$1 best_s="" best_kb=""
  shift
  for _ in $(seq "$RUNS"); do
    local s kb
    read -r s kb < <(peak_run "$want" "$@")
    if [[ $s == FAIL* ]]; then
      echo "$s"
      return
    fi
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then best_s=$s; fi
    if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}
