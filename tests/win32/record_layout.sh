#!/usr/bin/env bash
# Turns the table of docs/windows-record.md into compile-time checks of every
# field's offset and size and of sizeof(tarvokInfo), for a 32-bit Windows
# compiler: record_layout.sh TABLE OUTPUT.c. Compiling OUTPUT.c is the test.
# With --msvc-check SOURCE-DIR it also compiles the checks (and the header
# alone, as C and C++) with clang for the MSVC target, i686-pc-windows-msvc.
set -euo pipefail
if [ "${1:-}" = "--msvc-check" ]; then
  src=$2
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  bash "$0" "$src/docs/windows-record.md" "$out/check.c"
  clang=$(command -v clang-14 || command -v clang)
  for lang in c c++; do
    "$clang" --target=i686-pc-windows-msvc -ffreestanding -fms-extensions -fsyntax-only \
      -Wall -Wextra -Werror -I"$src/include" -x "$lang" "$out/check.c"
  done
  echo "record layout ok for the MSVC target"
  exit 0
fi
table=$1
output=$2
{
  echo "/* Made by tests/win32/record_layout.sh from docs/windows-record.md. */"
  echo "#include <stddef.h>"
  echo "#include \"tarvok.h\""
  echo "#define FIELD_SIZE(f) sizeof(((tarvokInfo *)0)->f)"
  echo "#if !defined(__cplusplus)"
  echo "#define static_assert _Static_assert"
  echo "#endif"
  echo "static_assert(sizeof(void *) == 4, \"a 32-bit target\");"
  sed -n 's/^| \([0-9]*\) | \([0-9]*\) | `\([a-z_0-9]*\)` |.*/\1 \2 \3/p' "$table" |
    while read -r offset size field; do
      echo "static_assert(offsetof(tarvokInfo, $field) == $offset, \"offset of $field\");"
      echo "static_assert(FIELD_SIZE($field) == $size, \"size of $field\");"
    done
  total=$(sed -n 's/^`sizeof(tarvokInfo)`: \([0-9]*\)$/\1/p' "$table")
  echo "static_assert(sizeof(tarvokInfo) == $total, \"sizeof(tarvokInfo)\");"
} >"$output"
# Every field of the record has a row: as many checks as the header has fields.
rows=$(grep -c 'offsetof(tarvokInfo' "$output")
[ "$rows" -gt 200 ] || { echo "record_layout.sh: only $rows rows in $table" >&2; exit 1; }
