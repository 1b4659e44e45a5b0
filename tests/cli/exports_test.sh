#!/usr/bin/env bash
# The shared libraries export exactly their public functions and nothing else.
set -euo pipefail
build=$1
src=$2
fail=0
exported() { nm -D --defined-only "$1" | awk '$2 ~ /^[TWDBRVi]$/ {print $3}' | sed 's/@.*//' | sort -u; }

allowed=$(grep -oE '^TARVOK_API [^(]*\(' "$src/include/tarvok.h" | grep -oE '[A-Za-z_0-9]+\($' | tr -d '(' | sort -u)
count=$(printf '%s\n' "$allowed" | wc -l)
if [ "$count" -ne 28 ]; then echo "tarvok.h declares $count exports, expected 28"; fail=1; fi

got=$(exported "$build/libtarvok.so")
extra=$(comm -13 <(printf '%s\n' "$allowed") <(printf '%s\n' "$got"))
missing=$(comm -23 <(printf '%s\n' "$allowed") <(printf '%s\n' "$got"))
if [ -n "$extra" ]; then echo "libtarvok.so exports symbols outside the interface:"; echo "$extra"; fail=1; fi
if [ -n "$missing" ]; then echo "libtarvok.so lacks exports:"; echo "$missing"; fail=1; fi

qgot=$(exported "$build/libqorvatek.so")
qwant=$(printf '%s\n' qorvatekCreateAudio qorvatekCreateVideo)
if [ "$qgot" != "$qwant" ]; then echo "libqorvatek.so exports:"; echo "$qgot"; fail=1; fi

# The public headers compile on their own as strict C and C++.
for h in tarvok.h qorvatek.h; do
  echo "#include <$h>" | gcc -std=c99 -Wall -Wextra -Werror -pedantic -I"$src/include" -x c -fsyntax-only - || fail=1
  echo "#include <$h>" | g++ -std=c++17 -Wall -Wextra -Werror -I"$src/include" -x c++ -fsyntax-only - || fail=1
done
[ $fail -eq 0 ] && echo "exports ok"
exit $fail
