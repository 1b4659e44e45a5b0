#!/usr/bin/env bash
# The Windows build under wine against the Linux build, in one run: a
# full-scan open of a DVD-style program stream, 64 random frame seeks (SD,
# IBBP, one decoding thread each) and sequential I420 delivery, each the best
# of three, timed inside the host (tests/win32/dll_host.cpp) so that wine's
# start-up does not count. Prints the times and the ratios Windows / Linux.
#   win32_bench.sh WIN32-BUILD LINUX-BUILD SOURCE-DIR
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
src=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
export WINEPREFIX=${WINEPREFIX:-$win/wine-prefix} WINEDEBUG=-all
# 30 s of 720x480 MPEG-2 at 29.97 frames/s, GOPs of 15 with two B pictures
# between anchors, MP2 audio, in a DVD program stream.
ffmpeg -v error -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 30 \
  -c:v mpeg2video -b:v 6M -g 15 -bf 2 -c:a mp2 -b:a 192k -f dvd "$work/dvd.mpg"
g++ -std=c++20 -O2 -I"$src/include" "$src/tests/win32/dll_host.cpp" -o "$work/host" -ldl \
  $(pkg-config --libs libavutil)
"$work/host" "$linux" "$work/dvd.mpg" --bench >"$work/linux.txt"
wine "$win/bin/dll_host.exe" "$win/bin" "$work/dvd.mpg" --bench | tr -d '\r' >"$work/win.txt"
printf '%-12s %10s %10s %8s\n' measure "linux (s)" "wine (s)" ratio
join "$work/linux.txt" "$work/win.txt" |
  awk '{printf "%-12s %10.4f %10.4f %8.2f\n", $1, $2, $3, $3 / $2}'
