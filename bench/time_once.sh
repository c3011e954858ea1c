# Sourced by the benchmark scripts. time_once <want> <command...> runs the command once and
# prints its wall time in seconds, or FAIL(output) when the last word it prints is not <want>.
time_once() {
  local want=$1 start end out
  shift
  start=$(date +%s.%N)
  out=$("$@" 2>&1 | tail -n 1 | awk '{print $NF}')
  end=$(date +%s.%N)
  if [ "$out" != "$want" ]; then
    echo "FAIL(${out})"
    return
  fi
  echo "$end - $start" | bc -l
}
