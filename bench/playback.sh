#!/bin/sh
# Times zirpa -s rendering a whole tune to a null sink and reports the multiple
# of real time and the peak resident memory, as GNU time measures them. The tune
# is given several times in one run (20 by default) so that the time is long
# enough to measure and loading files is part of it.
#   bench/playback.sh [build-dir] [tune.ay] [times]
# The length in seconds follows from the stream: 44100 Hz x 4 bytes.
set -e
build=${1:-build}
tune=${2:-$build/examples/demo.ay}
times=${3:-20}
zirpa=$build/tty/zirpa
set --
i=0
while [ $i -lt "$times" ]; do set -- "$@" "$tune"; i=$((i + 1)); done
bytes=$($zirpa -s "$@" 2>/dev/null | wc -c)
log=$(mktemp)
/usr/bin/time -v "$zirpa" -s "$@" >/dev/null 2>"$log"
elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
user=$(sed -n 's/.*User time (seconds): //p' "$log")
sys=$(sed -n 's/.*System time (seconds): //p' "$log")
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
rm -f "$log"
awk -v bytes="$bytes" -v wall="$elapsed" -v user="$user" -v sys="$sys" -v rss="$rss" 'BEGIN {
  n = split(wall, p, ":"); secs = 0; for (i = 1; i <= n; i++) secs = secs * 60 + p[i];
  audio = bytes / (44100 * 4); cpu = user + sys;
  printf "tune length      %.2f s of sound (%d bytes)\n", audio, bytes;
  printf "wall time        %.3f s (user %.2f s, system %.2f s)\n", secs, user, sys;
  if (cpu > 0) printf "speed            %.0f x real time (by CPU time)\n", audio / cpu;
  if (secs > 0) printf "                 %.0f x real time (by wall time)\n", audio / secs;
  printf "peak resident    %.2f MiB\n", rss / 1024;
}'
