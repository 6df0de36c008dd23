#!/bin/sh
# The Z80's instructions per emulated T-state for each cpu_bench benchmark, as
# valgrind's callgrind counts them: a figure that other work on the machine
# does not disturb, unlike the benchmark's own times. One run of a benchmark
# is 250 frames of 70938 T-states.
#   bench/cpu_counts.sh [build-dir] [benchmark-regex]
set -e
build=${1:-build}
filter=${2:-.}
out=$(mktemp -d)
tstates=$((250 * 70938))
for name in $("$build/bench/cpu_bench" --benchmark_list_tests=true --benchmark_filter="$filter"); do
  file="$out/$(echo "$name" | tr '/:' '__')"
  valgrind --tool=callgrind --callgrind-out-file="$file" "$build/bench/cpu_bench" \
    --benchmark_filter="^$name\$" --benchmark_min_time=0 >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$file" 2>/dev/null | awk -v n="$name" -v t="$tstates" '
    /cpu_run_track/ { gsub(",", "", $1); printf "%-28s %12d instructions  %.3f per T-state\n", n, $1, $1 / t; exit }'
done
rm -rf "$out"
