#!/bin/sh
# Makes the test locales (one per ANSI code page the tests use) in $1, so
# that tests can select them with LOCPATH=$1 whatever the machine has.
set -u
out=$1
mkdir -p "$out"
make_locale() {  # make_locale CHARMAP SOURCE NAME
    [ -d "$out/$3" ] && return 0
    # Exit status 1 only reports warnings.
    localedef -c -f "$1" -i "$2" "$out/$3" >/dev/null 2>&1
    [ -d "$out/$3" ] || { echo "make_locales: cannot make $3" >&2; exit 1; }
}
# Windows code pages, and character sets that go through iconv (GB18030,
# whose four-byte characters hold digits, and EUC-JP).
for locale in "CP1252 en_US en_US.CP1252" "CP1251 ru_RU ru_RU.CP1251" \
            "WINDOWS-31J ja_JP ja_JP.WINDOWS-31J" "GBK zh_CN zh_CN.GBK" \
            "GB18030 zh_CN zh_CN.GB18030" "EUC-JP ja_JP ja_JP.EUC-JP"; do
    set -- $locale
    make_locale "$1" "$2" "$3"
done
# glibc names code pages 1251 and 1252 CP1251 and CP1252; a locale whose
# character set is named WINDOWS-1251 or WINDOWS-1252, as other systems name
# them, is made from glibc's charmap under that name.
for page in 1251:ru_RU 1252:en_US; do
    number=${page%%:*} source=${page#*:}
    charmap="$out/WINDOWS-$number.charmap"
    [ -f "$charmap" ] || zcat "/usr/share/i18n/charmaps/CP$number.gz" \
        | sed "s/^<code_set_name> CP$number\$/<code_set_name> WINDOWS-$number/" > "$charmap" \
        || { echo "make_locales: cannot make the charmap WINDOWS-$number" >&2; exit 1; }
    make_locale "$charmap" "$source" "$source.WINDOWS-$number"
done
touch "$out/.stamp"
