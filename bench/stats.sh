# Sourced by the benchmark scripts: the median and the least of a list of numbers given as one
# space-separated word.
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
lowest() { tr ' ' '\n' <<<"$1" | grep . | sort -g | head -n 1; }
