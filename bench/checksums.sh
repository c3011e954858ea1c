# The last word each benchmark program prints when it computed the right result; sourced by
# the benchmark runners.
# shellcheck disable=SC2034
declare -A CHECKSUM=([fib]=58242800 [loops]=925405640 [sieve]=2698885 [bubble]=61815811120 [strings]=15750003 [maps]=1000000000 [pipes]=2999998 [mat2]=2094068736)
