# Sourced by the benchmark scripts that time Orvek against a peer in milliseconds. The caller
# defines orvek_ms <name> and peer_ms <name>; best_rounds <name...> takes RUNS interleaved rounds
# of each and prints "name orvek-best peer-best orvek/peer" per name.
source bench/stats.sh

best_rounds() {
  local name ours theirs o p
  for name in "$@"; do
    ours=""
    theirs=""
    for _ in $(seq "$RUNS"); do
      ours+="$(orvek_ms "$name") "
      theirs+="$(peer_ms "$name") "
    done
    o=$(lowest "$ours")
    p=$(lowest "$theirs")
    printf '%s %s %s %.3f\n' "$name" "$o" "$p" "$(echo "$o / $p" | bc -l)"
  done
}
