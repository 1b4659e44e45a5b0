#!/usr/bin/env bash
# The Windows build's tests, run under wine:
#   wine_tests.sh WIN32-BUILD LINUX-BUILD SOURCE-DIR
# 1. objdump: tarvok.dll exports ordinals 1-26 under their names (and the later
#    exports after them, as tarvok.def and tarvok.h number them), qorvatek.dll
#    ordinals 1 and 2; tarvok.dll imports qorvatek.dll by ordinal; neither
#    imports a DLL outside Windows' own and each other.
# 2. The record's layout, checked for the MSVC target as well.
# 3. dll_host (LoadLibraryA, every export by ordinal) on every fixture of the
#    Linux build and every file of the real media: its output must equal the
#    same host's on the Linux build, and its frame and audio MD5 lines the
#    Linux CLI's framemd5 and audiomd5 lines.
# 3a. The GoogleTest programs that build for Windows, on the same fixtures.
# 3b. A sparse 5 GiB file: fast and full opens, the last frames past 4 GiB.
# 4. The fuzz corpora, the regression inputs and a damage sweep of the
#    fixtures replayed through tarvok.dll: no crash, no hang.
# TARVOK_MEDIA_DIR names the real files (default ../shared/media beside the
# source tree); without them that part is skipped with one line.
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
src=$(realpath "$3")
media=$(realpath -m "${TARVOK_MEDIA_DIR:-$src/../shared/media}")
fixtures=$linux/tests/fixtures
bin=$win/bin
objdump=i686-w64-mingw32-objdump
jobs=$(nproc)
start=$(date +%s)
fail=0
work=$win/wine-tests
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=${WINEPREFIX:-$win/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One wine prefix and one wine server for the whole run, ended at the end.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
wine wineboot --init >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# --- 1. Exports and imports -------------------------------------------------
exports_of() {  # ordinal name, one a line (objdump counts from 0 above the base 1)
  $objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\t\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' | awk '{print $1 + 1, $2}' | sort -n
}
want=$(sed -n 's/^  \([A-Za-z]*\) @\([0-9]*\)$/\2 \1/p' "$src/src/tarvok.def")
got=$(exports_of "$bin/tarvok.dll")
# The names of the interface, in ordinal order, as the public header declares them.
header=$(grep -oE '^TARVOK_API [^(]*\(' "$src/include/tarvok.h" | grep -oE '[A-Za-z_0-9]+\($' |
  tr -d '(' | awk '{print NR, $1}')
if [ "$got" != "$want" ] || [ "$got" != "$header" ]; then
  echo "FAIL tarvok.dll exports:"; diff <(echo "$want") <(echo "$got") || true; fail=1
fi
qexports=$($objdump -p "$bin/qorvatek.dll" | awk '/^Export Address Table -- Ordinal Base/ {on=1; next}
  on && /\+base\[/ {gsub(/[\[\]]/, " "); print $3} on && /^$/ {on=0}' | tr '\n' ' ')
[ "$qexports" = "1 2 " ] || { echo "FAIL qorvatek.dll exports ordinals: $qexports"; fail=1; }
imports_of() { $objdump -p "$1" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u; }
# Windows' own DLLs that the products may import.
system_dlls="kernel32.dll msvcrt.dll bcrypt.dll user32.dll advapi32.dll ws2_32.dll"
for dll in tarvok.dll qorvatek.dll tarvok.exe; do
  for import in $(imports_of "$bin/$dll"); do
    case " $system_dlls tarvok.dll qorvatek.dll " in
      *" $import "*) ;;
      *) echo "FAIL $dll imports $import"; fail=1 ;;
    esac
  done
done
by_name=$($objdump -p "$bin/tarvok.dll" | awk '/DLL Name: qorvatek.dll/ {on=1; next}
  on && /^\t[0-9a-f]+\t/ {print $3} on && /^$/ {on=0}' | tr '\n' ' ')
[ "$by_name" = "<none> <none> " ] ||
  { echo "FAIL tarvok.dll imports from qorvatek.dll: $by_name (not by ordinal)"; fail=1; }
[ $fail -eq 0 ] && echo "exports and imports ok"

# --- 2. The record's layout for the MSVC target -------------------------------
bash "$src/tests/win32/record_layout.sh" --msvc-check "$src" || fail=1

# --- 3. The host program, Windows against Linux -----------------------------
# The same host for Linux, loading libtarvok.so.
g++ -std=c++20 -O2 -Wall -Wextra -I"$src/include" "$src/tests/win32/dll_host.cpp" \
  -o "$work/dll_host_linux" -ldl $(pkg-config --libs libavutil)
files=("$fixtures"/*)
if [ -d "$media" ]; then
  while IFS= read -r f; do files+=("$f"); done < <(find "$media" -maxdepth 1 -type f \
    \( -name '*.mpg' -o -name '*.m2v' -o -name '*.m1v' -o -name '*.m1p' -o -name '*.ps' \
       -o -name '*.ts' -o -name '*.mp2' -o -name '*.mpeg' -o -name '*.vob' \) | sort)
else
  echo "real files: skipped ($media not found)"
fi
compare_one() {
  local file=$1 name
  name=$(echo "$file" | sed 's|/|_|g')
  local out=$work/host/$name
  mkdir -p "$out/linux" "$out/win"
  "$work/dll_host_linux" "$linux" "$file" "$out/linux" >"$out/linux/out.txt" 2>"$out/linux/err.txt" ||
    echo "exit $?" >>"$out/linux/out.txt"
  timeout 600 wine "$bin/dll_host.exe" "$bin" "$file" "$out/win" >"$out/win/out.txt" \
    2>"$out/win/err.txt" || echo "exit $?" >>"$out/win/out.txt"
  "$linux/tools/tarvok" framemd5 "$file" --full --quiet >"$out/cli_frames" 2>/dev/null || true
  "$linux/tools/tarvok" audiomd5 "$file" --full >"$out/cli_audio" 2>/dev/null || true
  local verdict
  if verdict=$(python3 "$src/tests/win32/compare_host.py" "$out/linux" "$out/win" \
                 "$out/cli_frames" "$out/cli_audio"); then
    echo "ok $file: $verdict"
    rm -rf "$out"
  else
    echo "FAIL $file: $verdict"
    return 1
  fi
}
export -f compare_one
export work linux bin src
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'compare_one "$0"' >"$work/host.log" 2>&1 || true
if grep -q '^FAIL' "$work/host.log"; then
  cat "$work/host.log"; fail=1
else
  rounded=$(grep -c 'floating-point rounding' "$work/host.log" || true)
  echo "host program: ${#files[@]} files, Windows output equals Linux output" \
    "(audio within one unit of rounding in $rounded of them; $work/host.log)"
fi

# --- 2b. Bad input: the CLI's message and exit code as on Linux ----------------
bad=$work/bad
mkdir -p "$bad"
: >"$bad/empty.mpg"
head -c 4096 /dev/urandom >"$bad/noise.mpg"
printf 'not an MPEG file\n' >"$bad/text.mpg"
head -c 3000 "$fixtures/dvd_mp2.mpg" >"$bad/cut.mpg"
bad_fail=0
for input in "$bad/missing.mpg" "$bad/empty.mpg" "$bad/noise.mpg" "$bad/text.mpg" "$bad/cut.mpg"; do
  for command in info framemd5 audiomd5; do
    linux_code=0; win_code=0
    "$linux/tools/tarvok" $command "$input" >/dev/null 2>"$work/bad_linux.txt" || linux_code=$?
    wine "$bin/tarvok.exe" $command "$input" >/dev/null 2>"$work/bad_win.raw" || win_code=$?
    tr -d '\r' <"$work/bad_win.raw" >"$work/bad_win.txt"
    if [ "$linux_code" != "$win_code" ] || ! cmp -s "$work/bad_linux.txt" "$work/bad_win.txt"; then
      echo "FAIL tarvok $command $(basename "$input"): Linux $linux_code, Windows $win_code"
      diff "$work/bad_linux.txt" "$work/bad_win.txt" | head -n 4; bad_fail=1
    fi
  done
done
[ $bad_fail -eq 0 ] && echo "bad input: the CLI's messages and exit codes equal Linux's (5 inputs, 3 commands)"
[ $bad_fail -eq 0 ] || fail=1

# --- 3a. The GoogleTest programs ------------------------------------------------
# Those that build for Windows (tests/win32/CMakeLists.txt says which are left
# out and why), on the Linux build's fixtures.
gtests=$(tr ';' ' ' <"$win/tests/win32/gtests.txt")
run_gtest() {
  TARVOK_FIXTURE_DIR=$linux/tests/fixtures timeout 900 wine "$bin/$1.exe" >"$work/$1.log" 2>&1
}
export -f run_gtest
export linux
if printf '%s\n' $gtests | xargs -P "$jobs" -I{} bash -c 'run_gtest {} || { echo "FAIL {}"; exit 1; }' \
     >"$work/gtests.log" 2>&1; then
  passed=$(cat "$work"/*_test.log | tr -d '\r' | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' |
    awk '{s += $1} END {print s + 0}')
  echo "GoogleTest programs under wine: $(echo $gtests | wc -w) programs, $passed tests passed"
else
  cat "$work/gtests.log"
  for t in $(sed -n 's/^FAIL //p' "$work/gtests.log"); do
    tr -d '\r' <"$work/$t.log" | grep -E '^\[  FAILED  \]|Failure|fault' | head -n 10
  done
  fail=1
fi

# --- 3b. A file over 4 GiB ----------------------------------------------------
# Sparse, 5 GiB: the pictures of one elementary stream at the start, a hole,
# and the same stream again in its last bytes. Fast and full opens must give
# the Linux build's frames, the last ones past 4 GiB.
big=$work/sparse-5g.m2v
python3 - "$fixtures/m2v_ip.m2v" "$big" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    out.write(data)
    out.seek(5 * 1024 ** 3 - len(data))
    out.write(data)
PY
for mode in "" --full; do
  "$linux/tools/tarvok" framemd5 "$big" $mode >"$work/big_linux.txt" 2>&1 || true
  timeout 600 wine "$bin/tarvok.exe" framemd5 "$big" $mode 2>&1 | tr -d '\r' >"$work/big_win.txt" || true
  frames=$(grep -c '^0, ' "$work/big_win.txt" || true)
  if ! cmp -s "$work/big_linux.txt" "$work/big_win.txt" || [ "$frames" -lt 2 ]; then
    echo "FAIL 5 GiB file ${mode:-fast}: differs from the Linux build"
    diff "$work/big_linux.txt" "$work/big_win.txt" | head -n 5; fail=1
  else
    echo "5 GiB sparse file (${mode:-fast} open): $frames frames as on Linux"
  fi
done
rm -f "$big"

# --- 4. Fuzz corpora, regressions and a damage sweep through the DLL ---------
damaged=$work/damaged
python3 - "$fixtures" "$damaged" <<'PY'
import os, random, sys
source, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
rng = random.Random(20)
for name in sorted(os.listdir(source)):
    data = open(os.path.join(source, name), 'rb').read()[:96 * 1024]
    if len(data) < 64:
        continue
    for i in range(4):  # cut short
        open(os.path.join(out, '%s.cut%d' % (name, i)), 'wb').write(data[:rng.randrange(1, len(data))])
    for i in range(4):  # bytes flipped in the first kilobytes and anywhere
        b = bytearray(data)
        for _ in range(8):
            at = rng.randrange(min(len(b), 4096)) if rng.random() < 0.5 else rng.randrange(len(b))
            b[at] ^= 1 << rng.randrange(8)
        open(os.path.join(out, '%s.flip%d' % (name, i)), 'wb').write(bytes(b))
PY
for target in split open_file index_file decoder; do
  inputs=("$src/fuzz/corpus/$target" "$src/tests/regress/$target")
  case $target in split | open_file) inputs+=("$damaged") ;; esac
  existing=()
  for i in "${inputs[@]}"; do [ -e "$i" ] && existing+=("$i"); done
  if timeout 900 wine "$bin/fuzz_${target}_replay.exe" "${existing[@]}" >"$work/fuzz_$target.log" 2>&1; then
    echo "fuzz replay $target: $(tr -d '\r' <"$work/fuzz_$target.log" | tail -n 1)"
  else
    echo "FAIL fuzz replay $target (exit $?)"; tail -n 5 "$work/fuzz_$target.log"; fail=1
  fi
done

echo "wine tests: $(( $(date +%s) - start )) s"
exit $fail
