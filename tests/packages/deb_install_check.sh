#!/bin/sh
# Installs the Debian packages into the real system with dpkg -i, builds the
# example consumer against the installed -dev package through find_package
# and through pkg-config, runs it on a table signed and embedded by the
# installed kxsign, reads the installed binaries' hardening back, and purges
# the packages again, also when a step fails.
#   deb_install_check.sh DEBS_DIR SOURCE_DIR WORK_DIR [HARDENING_TEST_PROGRAM]
# Needs root (exit 77, skipped, without).
set -eu
[ $# -ge 3 ] || { echo "usage: $0 DEBS_DIR SOURCE_DIR WORK_DIR [TEST_PROGRAM]" >&2; exit 2; }
debs=$1 source=$2 work=$3 hardening=${4:-}
packages="libkxprofile0 libkxprofile-dev kxprofile-tools"

if [ "$(id -u)" -ne 0 ]; then
    echo "deb_install_check: not root, cannot install packages" >&2
    exit 77
fi
fail() { echo "deb_install_check: $*" >&2; exit 1; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
files=""
for p in $packages; do
    f=$(ls "$debs/${p}_"*"_$arch.deb" 2>/dev/null | head -n 1)
    [ -n "$f" ] || fail "no ${p}_*_$arch.deb in $debs (./build.sh package makes them)"
    files="$files $f"
done

installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed; }
# dpkg as given, waiting up to five minutes while another process (an apt
# run elsewhere on the machine) holds dpkg's lock; output to the file $1.
dpkg_waiting() {
    log=$1
    shift
    tries=0
    until DEBIAN_FRONTEND=noninteractive dpkg "$@" >"$log" 2>&1; do
        grep -q 'lock' "$log" && [ "$tries" -lt 60 ] || return 1
        tries=$((tries + 1))
        sleep 5
    done
}
purge() {
    # shellcheck disable=SC2086
    dpkg_waiting "$work/purge.log" --purge $packages
}
trap 'purge || cat "$work/purge.log" >&2' EXIT

rm -rf "$work"
mkdir -p "$work"
# shellcheck disable=SC2086
dpkg_waiting "$work/install.log" -i $files || { cat "$work/install.log" >&2; fail "dpkg -i failed"; }
for p in $packages; do installed "$p" || fail "$p is not installed after dpkg -i"; done

lib=/usr/lib/$multiarch/libkxprofile.so.0
for f in "$lib" /usr/lib/$multiarch/libkxprofile.so /usr/include/kxprofile.h \
         /usr/lib/$multiarch/pkgconfig/kxprofile.pc \
         /usr/lib/$multiarch/cmake/kxprofile/kxprofileConfig.cmake \
         /usr/bin/kxsign /usr/bin/kxquery /usr/share/man/man1/kxsign.1.gz \
         /usr/share/man/man1/kxquery.1.gz; do
    [ -e "$f" ] || fail "$f is not installed"
done
# The crypto is carried, not shared: nothing depends on the system's copies.
for p in libkxprofile0 kxprofile-tools; do
    if dpkg-query -W -f='${Depends}\n' "$p" | grep -qi 'libtom'; then
        fail "$p depends on the shared LibTomCrypt or LibTomMath: $(dpkg-query -W -f='${Depends}' "$p")"
    fi
done
# On a merged /usr, ldconfig and ldd may name it under /lib.
at_lib="=> \(/usr\)\{0,1\}/lib/$multiarch/libkxprofile.so.0"
ldconfig -p | grep -q "libkxprofile.so.0 .*$at_lib" || fail "ldconfig does not know $lib"

# The installed library accepts values signed with the demo key only when
# its package says it was built with it, in its description and in the
# version of every package: the source's version plus "~demo", where a
# vendor's build keeps the source's version as it is.
# (embed refuses a table the library's key verifies nothing of, unless told.)
source_version=$(dpkg-query -W -f='${source:Version}' libkxprofile0)
case $source_version in *demo*) fail "the source version $source_version names the demo key" ;; esac
if dpkg-query -W -f='${Description}' libkxprofile0 | grep -q 'DEMO public key'; then
    greeting="profile greeting: 10hello"
    version=$source_version~demo
    allow=
else
    greeting="profile greeting: 0"
    version=$source_version
    allow=--allow-unverified
fi
for p in $packages; do
    got=$(dpkg-query -W -f='${Version}' "$p")
    [ "$got" = "$version" ] || fail "$p has version $got, expected $version for its key"
done
printf 'greeting=hello\n' > "$work/profile.txt"
/usr/bin/kxsign table "$source/keys/demo-private.der" "$work/profile.txt" "$work/table.bin"
mkdir -p "$work/signed"
/usr/bin/kxsign embed $allow "$work/table.bin" "$lib" "$work/signed/libkxprofile.so.0"

expect() {  # expect PROGRAM ANSWER [LIBRARY_DIR]
    printf '[App]\r\nver=2.1.0\r\n' > "$(dirname "$1")/kxver.data"
    got=$(env ${3:+LD_LIBRARY_PATH=$3} "$1" greeting App | tr -d '\r')
    want=$(printf '%s\nversion App: 10 2.1.0' "$2")
    [ "$got" = "$want" ] || fail "$1 printed:
$got
expected:
$want"
}

# find_package, with nothing but the system to find it in.
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH kxprofile_DIR 2>/dev/null || true
cmake -S "$source/examples/consumer" -B "$work/cmake-consumer" >"$work/cmake.log" 2>&1 \
    || { cat "$work/cmake.log" >&2; fail "configuring the consumer failed"; }
grep -qx "kxprofile_DIR:PATH=/usr/lib/$multiarch/cmake/kxprofile" "$work/cmake-consumer/CMakeCache.txt" \
    || fail "find_package found kxprofile elsewhere: $(grep kxprofile_DIR "$work/cmake-consumer/CMakeCache.txt")"
cmake --build "$work/cmake-consumer" >>"$work/cmake.log" 2>&1 \
    || { cat "$work/cmake.log" >&2; fail "building the consumer failed"; }

# pkg-config, with kxprofile.pc naming /usr: a system directory, which
# pkg-config leaves out of the flags.
pc=/usr/lib/$multiarch/pkgconfig/kxprofile.pc
[ "$(sed -n 's/^prefix=//p' "$pc")" = /usr ] || fail "$pc does not say prefix=/usr: $(head -n 1 "$pc")"
# shellcheck disable=SC2046
set -- $(pkg-config --cflags --libs kxprofile)
[ "$*" = "-lkxprofile" ] || fail "pkg-config gives $* for kxprofile, not just -lkxprofile"
mkdir -p "$work/pc-consumer"
# shellcheck disable=SC2046
cc "$source/examples/consumer/consumer.c" -o "$work/pc-consumer/consumer" \
    $(pkg-config --cflags --libs kxprofile) || fail "building the consumer with pkg-config failed"

for consumer in "$work/cmake-consumer/consumer" "$work/pc-consumer/consumer"; do
    ldd "$consumer" | grep -q "libkxprofile.so.0 $at_lib" \
        || fail "$consumer does not load the installed library: $(ldd "$consumer")"
    # The installed library carries no table: nothing to hand out.
    expect "$consumer" "profile greeting: 0"
    # The copy with the table the installed kxsign embedded.
    expect "$consumer" "$greeting" "$work/signed"
done

# The installed kxquery finds the installed library by itself: the
# runtime package's SONAME in the multiarch folder, with no -dev link needed.
got=$(/usr/bin/kxquery --hex version NoSuchApp 2>&1) \
    || fail "the installed kxquery does not find the installed library: $got"
[ "$got" = "$(printf 'NoSuchApp\t0\t')" ] || fail "the installed kxquery printed: $got"

if [ -n "$hardening" ]; then
    KX_HARDENED_BINARIES="$lib:/usr/bin/kxsign:/usr/bin/kxquery" KX_HARDENED_OPTIMISED=1 \
        "$hardening" --gtest_filter='BinaryHardeningTest.*' >"$work/hardening.log" 2>&1 \
        || { cat "$work/hardening.log" >&2; fail "the installed binaries are not hardened"; }
fi

trap - EXIT
purge || { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
for p in $packages; do
    ! installed "$p" || fail "$p is still installed after dpkg --purge"
done
for f in "$lib" /usr/bin/kxsign /usr/include/kxprofile.h /usr/lib/$multiarch/cmake/kxprofile; do
    [ ! -e "$f" ] || fail "$f is left after dpkg --purge"
done
echo "deb_install_check: installed, built against, ran and removed $packages"
