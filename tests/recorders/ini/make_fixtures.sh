#!/usr/bin/env bash
# Refills the answer columns of tests/data/ini/cases.tsv and sweep.tsv (the
# sweep's rows come from tests/recorders/ini/make_sweep.py) from the Windows profile
# reader itself, run under Wine. A developer tool: CI only reads the tables.
# Needs Debian's mingw-w64, wine and wine32:i386.
#
#   tests/recorders/ini/make_fixtures.sh [TABLE...]     (default: cases.tsv sweep.tsv)
#
# WINEPREFIX defaults to a private prefix under /tmp, made on first use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
data="$root/tests/data/ini"
tables=("$@")
[ ${#tables[@]} -gt 0 ] || tables=(cases.tsv sweep.tsv)

for tool in i686-w64-mingw32-gcc wine winepath wineboot; do
  command -v "$tool" >/dev/null || { echo "make_fixtures: $tool not found" >&2; exit 1; }
done

export WINEPREFIX="${WINEPREFIX:-/tmp/kxwine}"
export WINEDEBUG=-all
# The library is a 32-bit DLL, so ask the 32-bit kernel32.
export WINEARCH=win32
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

i686-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -o "$work/iniprobe.exe" \
  "$root/tests/recorders/iniprobe/iniprobe.c"
windir=$(winepath -w "$data")

# Wine takes its ANSI code page from the locale's name; the locale need not
# be installed. Rows marked "-" are answered under 1252 (the C locale).
declare -A locale_of=([1252]=C [932]=ja_JP.UTF-8 [936]=zh_CN.GBK [1251]=ru_RU.UTF-8)

for table in "${tables[@]}"; do
  cases="$data/$table"
  cp "$cases" "$work/in.tsv"
  for page in 1252 932 936 1251; do
    LC_ALL=${locale_of[$page]} wine "$work/iniprobe.exe" "$work/in.tsv" "$work/out.tsv" "$windir"
    mv "$work/out.tsv" "$work/in.tsv"
  done

  unanswered=$(awk -F'\t' '!/^#/ && NF && $7 == "" { n++ } END { print n + 0 }' "$work/in.tsv")
  if [ "$unanswered" != 0 ]; then
    echo "make_fixtures: $unanswered rows name a code page this script does not run" >&2
    exit 1
  fi

  # A row marked "-" claims its answer holds under any code page: check it
  # under a double-byte one too.
  awk -F'\t' -v OFS='\t' '!/^#/ && NF && $6 == "-" { $6 = "932"; $7 = ""; $8 = ""; print }' \
    "$work/in.tsv" > "$work/check.tsv"
  LC_ALL=${locale_of[932]} wine "$work/iniprobe.exe" "$work/check.tsv" "$work/checked.tsv" "$windir"
  awk -F'\t' '!/^#/ && NF && $6 == "-"' "$work/in.tsv" | cut -f1-5,7,8 > "$work/a"
  cut -f1-5,7,8 "$work/checked.tsv" > "$work/b"
  if ! diff "$work/a" "$work/b" > "$work/diff"; then
    echo "make_fixtures: rows marked \"-\" answer differently under 932:" >&2
    cat "$work/diff" >&2
    exit 1
  fi

  if cmp -s "$work/in.tsv" "$cases"; then
    echo "make_fixtures: $table unchanged"
  else
    cp "$work/in.tsv" "$cases"
    echo "make_fixtures: $table updated"
  fi
done
