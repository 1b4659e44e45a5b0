#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a C host against it, once
# through pkg-config and once through find_package(tarvok); then runs the
# installed CLI from the prefix, moved elsewhere, with a clean environment.
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
libdir=$(find "$work/prefix" -name tarvok.pc -printf '%h\n' | head -1)/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
export LD_LIBRARY_PATH=$libdir
# A sanitizer build's library brings its runtime along; the plain C host does
# not load it first, which the runtime accepts once told so.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

cat > "$work/host.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tarvok.h>

int main(int argc, char **argv) {
  tarvokInfo info;
  tarvokInfoInit(&info);
  printf("flags=%u fast_open=%d quiet=%d\n", info.flags, info.fast_open, info.quiet);
  info.file_name = argc > 1 ? argv[1] : "/nonexistent/file.mpg";
  if (tarvokOpenMPEG(&info) != 0) {
    printf("open failed: %s\n", tarvokGetLastErrString());
    return 0;
  }
  printf("opened: video=%d frames=%d %dx%d\n", info.has_video, info.total_frames,
         info.horizontal_size, info.vertical_size);
  tarvokCloseMPEG(&info);
  return 0;
}
C
gcc -std=c99 -Wall -Wextra -Werror "$work/host.c" -o "$work/host" $(pkg-config --cflags --libs tarvok)
out=$("$work/host" /nonexistent/file.mpg)
expected=$'flags=7 fast_open=1 quiet=1\nopen failed: Unable to open file /nonexistent/file.mpg'
if [ "$out" != "$expected" ]; then
  echo "host printed:"; echo "$out"; echo "expected:"; echo "$expected"; exit 1
fi

mkdir -p "$work/cm"
cat > "$work/cm/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(tarvok REQUIRED)
add_executable(host ../host.c)
target_link_libraries(host PRIVATE tarvok::tarvok)
CM
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cm/build" > /dev/null
out2=$("$work/cm/build/host" /nonexistent/file.mpg)
[ "$out2" = "$expected" ] || { echo "find_package host printed: $out2"; exit 1; }

# The installed CLI runs from wherever the prefix lands, with a clean
# environment: no LD_LIBRARY_PATH, the libraries found beside it.
cli="$work/prefix/bin/tarvok"
version=$(pkg-config --modversion tarvok)
out3=$(env -i "$cli" --version)
[ "$out3" = "tarvok $version" ] || { echo "installed CLI --version printed: $out3 (tarvok.pc: $version)"; exit 1; }
moved="$work/elsewhere"
mv "$work/prefix" "$moved"
out4=$(env -i ASAN_OPTIONS=detect_leaks=0 "$moved/bin/tarvok" info "$build/tests/fixtures/dvd_mp2.mpg")
grep -q "^format_class  *generic MPEG-2" <<< "$out4" || { echo "installed CLI info printed:"; echo "$out4"; exit 1; }
echo "install ok"
