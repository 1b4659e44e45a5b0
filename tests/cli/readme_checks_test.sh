#!/usr/bin/env bash
# Runs the two exactness checks of README.md as they are written there (the
# first sh block after each introducing line), on fixtures named as the README
# names its files: each must print nothing and succeed.
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$build/tools:$PATH"
fixtures=$build/tests/fixtures

# The first ```sh block after the line that starts with $1.
block_after() {
  awk -v start="$1" '
    index($0, start) == 1 { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$src/README.md"
}

run_check() {  # name, README line start, file name in the command, fixture
  local script out
  script=$(block_after "$2")
  [ -n "$script" ] || { echo "$1: no command found after '$2' in README.md"; exit 1; }
  rm -f "$work/$3"
  ln -s "$4" "$work/$3"
  out=$(cd "$work" && bash -o pipefail -c "$script" 2>&1) || {
    echo "$1 check failed on $4:"; echo "$out" | head -20; exit 1; }
  [ -z "$out" ] || { echo "$1 check printed on $4:"; echo "$out" | head -20; exit 1; }
  echo "$1 check ok on $(basename "$4")"
}

for f in m2v_closed.m2v m1v_ip.m1v; do
  run_check frame "To check frame exactness" a.m2v "$fixtures/$f"
done
for f in dvd_mp2.mpg vcd.mpg mp2_44k_stereo.mp2; do
  run_check audio "and audio, against" a.mpg "$fixtures/$f"
done
