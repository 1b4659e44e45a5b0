#!/usr/bin/env bash
# scripts/demo end to end, into the build tree: its three outputs are there
# and are what it says they are.
set -euo pipefail
build=$1
src=$2
out=$build/demo-test
rm -rf "$out"
mkdir -p "$out"
DEMO_NO_BUILD=1 BUILD_DIR=$build DEMO_DIR=$out bash "$src/scripts/demo" > "$out.log" 2>&1 || {
  cat "$out.log"
  exit 1
}
fail=0
check() {  # what expected got
  if [ "$2" != "$3" ]; then
    echo "demo: $1: expected $2, got $3"
    fail=1
  fi
}
probe() { ffprobe -v error -of default=nw=1:nk=1 "$@"; }
grep -q '^total_frames  *200$' "$out.log" || { echo "demo: info shows no 200 frames"; fail=1; }
# frame 100 is a PNG of a 720x576 picture
check "PNG size" "720x576" "$(probe -show_entries stream=width,height -of csv=p=0:s=x "$out/frame100.png")"
check "PNG codec" "png" "$(probe -show_entries stream=codec_name "$out/frame100.png")"
ffmpeg -nostdin -v error -xerror -i "$out/frame100.png" -f null - || { echo "demo: the PNG does not decode"; fail=1; }
# two seconds of 48 kHz 16-bit audio
check "WAV duration" "2.000000" "$(probe -show_entries stream=duration "$out/two-seconds.wav")"
check "WAV format" "pcm_s16le" "$(probe -show_entries stream=codec_name "$out/two-seconds.wav")"
# 25 frames in the Y4M
check "Y4M frames" "25" "$(probe -count_frames -show_entries stream=nb_read_frames "$out/frames50-74.y4m")"
[ $fail -eq 0 ] && echo "demo ok"
exit $fail
