#!/bin/sh
# Makes the test locales (one per ANSI code page the tests use) in $1, so
# that tests can select them with LOCPATH=$1 whatever the machine has.
set -u
out=$1
mkdir -p "$out"
for locale in "CP1252 en_US en_US.CP1252" "CP1251 ru_RU ru_RU.CP1251" \
            "WINDOWS-31J ja_JP ja_JP.WINDOWS-31J" "GBK zh_CN zh_CN.GBK"; do
    set -- $locale
    [ -d "$out/$3" ] && continue
    # Exit status 1 only reports warnings.
    localedef -c -f "$1" -i "$2" "$out/$3" >/dev/null 2>&1
    [ -d "$out/$3" ] || { echo "make_locales: cannot make $3" >&2; exit 1; }
done
touch "$out/.stamp"
