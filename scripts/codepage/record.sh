#!/usr/bin/env bash
# Records, under Wine, what Windows' code-page conversions answer in the code
# pages the Linux conversions reproduce (recordings/cpNNNN.txt beside this script), then
# regenerates the Linux tables from them. A developer tool: CI only reads the
# recordings and the tables.
#
#   scripts/codepage/record.sh [CPPROBE_EXE]
#
# CPPROBE_EXE defaults to the one the Windows preset builds
# (./build.sh windows). WINEPREFIX defaults to build/wine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
data="$root/scripts/codepage/recordings"
probe=${1:-$root/build/windows/tests/cpprobe.exe}
[ -f "$probe" ] || { echo "record: $probe not found; run ./build.sh windows" >&2; exit 1; }

export WINEPREFIX="${WINEPREFIX:-$root/build/wine}" WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# UTF-8 has no pair sweep: a grid of two- to four-byte sequences around the
# edges of each byte's role stands in for it.
{
  cat "$data/sequences.txt"
  for lead in $(seq 128 255); do
    for second in 00 41 7F 80 8F 90 9F A0 BF C0 C2 E0 F0 FF; do
      printf 'mb %02X%s\n' "$lead" "$second"
    done
  done
  for lead in C2 DF E0 E1 EC ED EE EF F0 F1 F3 F4 F5; do
    for second in 80 8F 90 9F A0 BF; do
      for third in 41 80 BF C3; do echo "mb $lead$second$third"; done
    done
  done
  for lead in F0 F1 F4 F5; do
    for second in 80 8F 90 BF; do
      for third in 80 BF 41; do
        for fourth in 41 80 BF C3; do echo "mb $lead$second$third$fourth"; done
      done
    done
  done
} > "$work/utf8.txt"

for page in 1252 1251 932 936 65001; do
  sequences="$data/sequences.txt"
  [ "$page" = 65001 ] && sequences="$work/utf8.txt"
  wine "$probe" "$page" "$(winepath -w "$sequences")" "$(winepath -w "$work/cp$page.txt")"
  cp "$work/cp$page.txt" "$data/cp$page.txt"
done
python3 "$root/scripts/codepage/codepage_tables.py"
echo "record: scripts/codepage/recordings/ and src/platform/posix_codepage_tables.cpp written"
