#!/bin/sh
# Soak: an hour of emulated playback in one process (zirpa -s over the demo tune
# given again and again, so files are loaded and tracks started all the time),
# streamed to a null sink, while the process's resident memory and its open
# descriptors are sampled. Both must stay flat: the last samples may not exceed
# the first ones taken after start-up.
#   bench/soak.sh [build-dir] [minutes of sound]
set -e
build=${1:-build}
minutes=${2:-60}
zirpa=$build/tty/zirpa
tune=$build/examples/demo.ay
bytes=$((minutes * 60 * 44100 * 4))
set --
i=0
while [ $i -lt 400 ]; do set -- "$@" "$tune"; i=$((i + 1)); done
samples=$(mktemp)
start=$(date +%s.%N)
"$zirpa" -s "$@" 2>/dev/null | head -c $bytes >/dev/null &
sleep 0.2
pid=$(pgrep -n -f "^$zirpa -s") || { echo "soak: zirpa did not start"; exit 1; }
while kill -0 "$pid" 2>/dev/null; do
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/$pid/status 2>/dev/null)
  fds=$(ls /proc/$pid/fd 2>/dev/null | wc -l)
  [ -n "$rss" ] && echo "$rss $fds" >>"$samples"
  sleep 0.1
done
wait
end=$(date +%s.%N)
awk -v minutes="$minutes" -v start="$start" -v end="$end" '
  { rss[NR] = $1; fds[NR] = $2 }
  END {
    if (NR < 4) { print "soak: too few samples"; exit 1 }
    first = int(NR / 4); if (first < 1) first = 1
    lo = rss[first]; hi = rss[first]; flo = fds[first]; fhi = fds[first]
    for (i = first; i <= NR; i++) {
      if (rss[i] < lo) lo = rss[i]; if (rss[i] > hi) hi = rss[i]
      if (fds[i] < flo) flo = fds[i]; if (fds[i] > fhi) fhi = fds[i]
    }
    printf "emulated         %d minutes of sound in %.1f s (%.0f x real time)\n", minutes, end - start, minutes * 60 / (end - start)
    printf "samples          %d (the first quarter is start-up and not judged)\n", NR
    printf "resident memory  %d to %d KiB after start-up (first sample %d KiB)\n", lo, hi, rss[1]
    printf "open descriptors %d to %d\n", flo, fhi
    if (hi - lo > 256 || fhi != flo) { print "soak: NOT FLAT"; exit 1 }
    print "soak: flat"
  }' "$samples"
rm -f "$samples"
