#!/usr/bin/env bash
# kxprofile's one entry point for people and CI.
#   ./build.sh demo      build, then sign a table into a library and query it
#   ./build.sh test      build and run every test: Linux, and the Windows DLL under Wine
#   ./build.sh windows   build the 32-bit and 64-bit Windows DLLs (build/windows, build/windows-x64)
#                        and their zips with SHA256SUMS (build/zips)
#   ./build.sh bench     run the benchmarks on Linux and, under Wine, on Windows
#   ./build.sh package   build the Debian source and binary packages (build/package), lintian them
#   ./build.sh deps      install what the Linux build needs (Debian packages)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

# The library carries its own LibTomCrypt and LibTomMath (build/native-deps);
# the system's shared LibTomCrypt and GMP serve a test host that uses them.
packages=(build-essential cmake pkg-config libtomcrypt-dev libgmp-dev libgtest-dev locales
          binutils valgrind openssl python3)
# The Windows build: the cross compilers, Wine to run what they make, and
# GoogleTest's sources (libgtest-dev ships them in /usr/src/googletest).
windows_packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
                  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                  mingw-w64-tools wine wine32:i386 wine64 dpkg-dev clang lld zip)

# One Wine prefix per architecture: build/wine is a win32 one (wine64 being
# installed, a new prefix would otherwise be 64-bit), build/wine64 a win64 one
# that the 64-bit tests name themselves.
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}" WINEDEBUG="${WINEDEBUG:--all}" WINEARCH=win32
wine64_prefix=$root/build/wine64
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

install_packages() {  # install_packages PACKAGE...
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

deps() {
    install_packages "${packages[@]}"
    scripts/mingw-deps.sh --native-pic "$root/build/native-deps"
}

windows_deps() {
    deps
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture i386
        "${sudo[@]}" apt-get update -qq
    fi
    install_packages "${windows_packages[@]}"
    scripts/mingw-deps.sh "$root/build/mingw-deps"
    scripts/mingw-deps.sh --x86_64 "$root/build/mingw-deps-x64"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== preparing the Wine prefix $WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    if [ ! -f "$wine64_prefix/system.reg" ]; then
        echo "== preparing the 64-bit Wine prefix $wine64_prefix"
        WINEARCH=win64 WINEPREFIX="$wine64_prefix" /usr/lib/wine/wine64 wineboot -i \
            >/dev/null 2>&1 || true
        WINEPREFIX="$wine64_prefix" wineserver -w || true
    fi
}

windows() {
    windows_deps
    # The tests run in the prefixes prepared above, named at configure time
    # (a later run of the preset keeps them).
    cmake --preset windows -DKXPROFILE_WINE_PREFIX="$WINEPREFIX" >/dev/null
    cmake --preset windows-x64 -DKXPROFILE_WINE64_PREFIX="$wine64_prefix" >/dev/null
    build windows
    build windows-x64
    windows_zips
}

# Both zips in build/zips, with the SHA256SUMS that packing them writes.
windows_zips() {
    local dist="$root/build/zips" preset
    rm -rf "$dist"
    for preset in windows windows-x64; do
        cpack --config "$root/build/$preset/CPackConfig.cmake" -G ZIP -B "$dist" >/dev/null
    done
    rm -rf "$dist/_CPack_Packages"
    (cd "$dist" && sha256sum -c SHA256SUMS)
}

build() {  # build PRESET
    cmake --preset "$1" >/dev/null  # warnings still reach stderr
    cmake --build --preset "$1" -j "$(nproc)"
}

demo() {
    deps
    build release
    local bin="$root/build/release" work="$root/build/demo"
    local kxsign="$bin/tools/kxsign/kxsign" kxquery="$bin/tools/kxquery/kxquery"
    rm -rf "$work" && mkdir -p "$work/signed" "$work/tampered"
    cat > "$work/profile.txt" <<'TABLE'
# key=value lines, UTF-8
greeting=hello
edition=Professional
seats=25
TABLE
    echo
    echo "== 1. sign the table with the demo private key"
    "$kxsign" table keys/demo-private.der "$work/profile.txt" "$work/table.bin"
    echo
    echo "== 2. what a library built with the demo public key will do with it"
    "$kxsign" check keys/demo-public.der "$work/table.bin"
    echo
    echo "== 3. put the table into a copy of the library, and query it"
    "$kxsign" embed "$work/table.bin" "$bin/libkxprofile.so" "$work/signed/libkxprofile.so"
    "$kxquery" --library "$work/signed/libkxprofile.so" profile greeting edition seats missing
    echo
    echo "== 4. tamper with one value (seats=25 becomes seats=99)"
    LC_ALL=C sed 's/s\x00=\x002\x005\x00/s\x00=\x009\x009\x00/' "$work/table.bin" \
        > "$work/tampered.bin"
    "$kxsign" check keys/demo-public.der "$work/tampered.bin" || true
    "$kxsign" embed "$work/tampered.bin" "$bin/libkxprofile.so" "$work/tampered/libkxprofile.so"
    echo "-- the tampered library refuses the value (result 0), the others still verify:"
    "$kxquery" --library "$work/tampered/libkxprofile.so" profile greeting seats
    local got
    got=$("$kxquery" --library "$work/tampered/libkxprofile.so" profile seats | cut -f2)
    [ "$got" = 0 ] || { echo "demo: the tampered value was handed out" >&2; exit 1; }
    echo
    echo "== 5. a library without a table answers from the signed kxprofile_r.data beside its host"
    mkdir -p "$work/host"
    cp "$kxquery" "$bin/libkxprofile.so" "$work/host/"
    "$kxsign" ini keys/demo-private.der "$work/profile.txt" "$work/host/kxprofile_r.data"
    printf '[DemoApp]\r\nver=2.1.0\r\n' > "$work/host/kxver.data"
    "$work/host/kxquery" profile greeting seats
    echo "-- version texts (not signed) come from kxver.data beside the host:"
    "$work/host/kxquery" version DemoApp OtherApp
    echo "-- and the narrow forms, in the code page of the locale:"
    LC_ALL=C.UTF-8 "$work/host/kxquery" --ansi profile edition
    echo
    echo "demo finished: files are in $work"
}

bench() {
    install_packages "${packages[@]}" libbenchmark-dev libssl-dev
    windows_deps
    cmake --preset release -DKXPROFILE_BUILD_BENCH=ON >/dev/null
    cmake --build --preset release -j "$(nproc)" --target kxprofile_bench kxprofile_narrow_bench
    cmake --preset windows -DKXPROFILE_BUILD_BENCH=ON >/dev/null
    cmake --build --preset windows -j "$(nproc)" --target kxprofile_bench kxprofile_narrow_bench
    echo "== Linux"
    build/release/bench/kxprofile_bench --benchmark_color=false | tee build/bench-linux.txt
    # The narrow forms per table size and code page: UTF-8 and a table page.
    sh tests/make_locales.sh build/release/locales
    for entries in 1000 20000; do
        for locale in C.UTF-8 en_US.CP1252; do
            LOCPATH="$root/build/release/locales" LC_ALL=$locale \
                build/release/bench/kxprofile_narrow_bench --entries=$entries \
                --benchmark_color=false | tee -a build/bench-linux.txt
        done
    done
    echo "== Windows, under Wine"
    wine build/windows/bench/kxprofile_bench.exe --benchmark_color=false \
        | tr -d '\r' | tee build/bench-windows.txt
    for entries in 1000 20000; do
        for locale in en_US.CP1252 ja_JP.WINDOWS-31J; do
            LOCPATH="$root/build/release/locales" LC_ALL=$locale wine build/windows/bench/kxprofile_narrow_bench.exe \
                --entries=$entries --benchmark_color=false | tr -d '\r' \
                | tee -a build/bench-windows.txt
        done
    done
}

# The Debian packages, built by dpkg-buildpackage in a copy of the sources
# under build/package, with the LibTomMath and LibTomCrypt sources from
# Debian's source packages as the orig-COMPONENT tarballs beside it.
package() {
    install_packages "${packages[@]}" debhelper lintian dpkg-dev
    local out="$root/build/package" version upstream tree
    version=$(dpkg-parsechangelog -l debian/changelog -S Version)
    upstream=${version%-*}
    tree="$out/kxprofile-$upstream"
    [ -f "$out/sources/libtomcrypt/debian/changelog" ] \
        && [ -f "$out/sources/libtommath/debian/changelog" ] \
        || scripts/mingw-deps.sh --fetch-sources "$out/sources"
    rm -rf "$tree" "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo \
        "$out"/*.dsc "$out"/kxprofile_*.tar.*
    mkdir -p "$tree"
    # The tracked files only, as a clone would have them: an untracked file
    # in the tree (a signing key made beside the sources, say) never goes
    # into a source tarball.
    git ls-files -z --cached \
        | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
        | tar --null -T - -cf - | tar -xf - -C "$tree"
    tar --exclude="kxprofile-$upstream/debian" --sort=name -cJf "$out/kxprofile_$upstream.orig.tar.xz" \
        -C "$out" "kxprofile-$upstream"
    local c
    for c in libtommath libtomcrypt; do
        tar --exclude=.pc --sort=name -cJf "$out/kxprofile_$upstream.orig-$c.tar.xz" \
            -C "$out/sources" "$c"
        tar -xJf "$out/kxprofile_$upstream.orig-$c.tar.xz" -C "$tree"
    done
    # The source package (.dsc with the three orig tarballs) and the binary
    # ones; dh_auto_test runs the Linux tests unless DEB_BUILD_OPTIONS says
    # nocheck.
    echo "== dpkg-buildpackage (log in $out/build.log)"
    if ! (cd "$tree" && dpkg-buildpackage -us -uc -F -j"$(nproc)") >"$out/build.log" 2>&1; then
        tail -n 40 "$out/build.log" >&2
        echo "package: dpkg-buildpackage failed; see $out/build.log" >&2
        exit 1
    fi
    grep -F -e '*** kxprofile is built with the DEMO' "$out/build.log" || true
    # The .changes names the source package and every binary one; a tag
    # that is not overridden (with its reason, debian/*lintian-overrides)
    # fails the build, down to the pedantic ones.
    echo "== lintian"
    lintian --pedantic --display-info --fail-on error,warning,pedantic \
        "$out/kxprofile_${version}_$(dpkg --print-architecture).changes" 2>&1 | tee "$out/lintian.log"
    ls "$out"/*.deb
}

test_all() {
    windows
    echo "== Windows tests, under Wine"
    ctest --preset windows
    echo "== 64-bit Windows tests, under wine64"
    ctest --preset windows-x64
    deps
    echo "== Debian packages, checked by lintian (installed and removed by the tests)"
    package
    # The fuzzers build as replay programs here: their seed corpora and
    # regression inputs run with the other tests.
    cmake --preset debug -DKXPROFILE_WINDOWS_TESTS="$root/build/windows/tests" \
        -DKXPROFILE_WINDOWS64_TESTS="$root/build/windows-x64/tests" \
        -DKXPROFILE_WINE64_PREFIX="$wine64_prefix" -DKXPROFILE_BUILD_FUZZERS=ON \
        -DKXPROFILE_DEBS="$root/build/package" >/dev/null
    cmake --build --preset debug -j "$(nproc)"
    echo "== Linux tests, and every host case against the DLL under Wine"
    ctest --preset debug
    echo "== every Linux test under AddressSanitizer and UndefinedBehaviorSanitizer"
    build sanitizers
    ctest --preset sanitizers
    echo "== first queries from many threads, on each road, under ThreadSanitizer"
    build tsan
    ctest --preset tsan
    echo "== each fuzzer for ${KXPROFILE_FUZZ_SECONDS:-60} s (libFuzzer, ASan, UBSan)"
    install_packages clang libclang-rt-14-dev
    fuzz/run.sh "${KXPROFILE_FUZZ_SECONDS:-60}"
}

case "${1:-}" in
    demo) demo ;;
    test) test_all ;;
    windows) windows ;;
    bench) bench ;;
    package) package ;;
    deps) deps ;;
    *) echo "usage: ./build.sh demo|test|windows|bench|package|deps" >&2; exit 1 ;;
esac
