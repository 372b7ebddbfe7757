#!/usr/bin/env bash
# kxprofile's one entry point for people and CI.
#   ./build.sh demo      build with the demo key (build/demo-build), sign a table into a
#                        library, query it, and check every answer
#   ./build.sh test      build and run every test: Linux, and the Windows DLL under Wine
#   ./build.sh windows   build the 32-bit and 64-bit Windows DLLs (build/windows, build/windows-x64)
#                        and their zips with SHA256SUMS (build/zips)
#   ./build.sh bench     run the benchmarks on Linux and, under Wine, on Windows
#   ./build.sh package   build the Debian source and binary packages (build/package), lintian them
#   ./build.sh deps      install what the Linux build needs (Debian packages)
# Parallel jobs: -j N or --jobs N, else CMAKE_BUILD_PARALLEL_LEVEL, else nproc.
set -euo pipefail

# Key files named relative to where build.sh was started, before it moves to
# its own folder (the package is built in a copy of the sources elsewhere).
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
if [ -n "${KXPROFILE_PUBLIC_KEY:-}" ]; then
    KXPROFILE_PUBLIC_KEY=$(absolute "$KXPROFILE_PUBLIC_KEY")
    export KXPROFILE_PUBLIC_KEY
fi
if [[ " ${DEB_BUILD_OPTIONS:-} " == *" kxprofile-key="* ]]; then
    read -r -a options <<< "$DEB_BUILD_OPTIONS"
    for i in "${!options[@]}"; do
        o=${options[$i]}
        [[ $o != kxprofile-key=* ]] || options[$i]=kxprofile-key=$(absolute "${o#kxprofile-key=}")
    done
    DEB_BUILD_OPTIONS="${options[*]}"
    export DEB_BUILD_OPTIONS
fi
cd "$(dirname "$0")"
root=$PWD

command="" jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
while [ $# -gt 0 ]; do
    case $1 in
        -j | --jobs)
            [ $# -ge 2 ] || { echo "build.sh: $1 needs the number of parallel jobs: $1 N" >&2; exit 1; }
            jobs=$2
            shift 2 ;;
        -j*) jobs=${1#-j}; shift ;;
        --jobs=*) jobs=${1#--jobs=}; shift ;;
        *) command="${command:+$command }$1"; shift ;;
    esac
done
# ctest keeps its presets' job counts unless a number is given.
ctest_jobs=()
[ -z "$jobs" ] || ctest_jobs=(--parallel "$jobs")
jobs=${jobs:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "build.sh: \"$jobs\" is not a number of parallel jobs: give -j N, --jobs N or CMAKE_BUILD_PARALLEL_LEVEL=N with N at least 1" >&2
    exit 1
fi
# The same number for what build.sh runs: fuzz/run.sh, scripts/build-crypto.sh,
# the builds inside the tests.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# The library carries its own LibTomCrypt and LibTomMath (build/native-deps);
# the system's shared LibTomCrypt and GMP serve a test host that uses them.
packages=(build-essential cmake pkg-config libtomcrypt-dev libgmp-dev libgtest-dev locales
          binutils valgrind openssl python3 groff-base)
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
    scripts/build-crypto.sh "$root/build/native-deps"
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
    scripts/build-crypto.sh --target i686-w64-mingw32 "$root/build/mingw-deps"
    scripts/build-mingw-benchmark.sh "$root/build/mingw-deps"
    scripts/build-crypto.sh --target x86_64-w64-mingw32 "$root/build/mingw-deps-x64"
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
    cmake --build --preset "$1" -j "$jobs"
}

# expect WHAT EXPECTED COMMAND...: runs COMMAND, shows what it printed, and
# ends the demo when that is not EXPECTED.
expect() {
    local what=$1 expected=$2 got status=0
    shift 2
    got=$("$@") || status=$?
    printf '%s\n' "$got"
    if [ "$status" -ne 0 ] || [ "$got" != "$expected" ]; then
        {
            echo "demo: FAILED: $what (exit status $status); expected:"
            printf '%s\n' "$expected"
        } >&2
        exit 1
    fi
}

# The demo builds in a folder of its own with the demo key, whatever key
# build/release was configured with, and stops at the first answer that is
# not the one a library with the demo key gives.
demo() {
    deps
    local bin="$root/build/demo-build" work="$root/build/demo"
    local kxsign="$bin/tools/kxsign/kxsign" kxquery="$bin/tools/kxquery/kxquery"
    echo "== building the library and the tools with the demo key in $bin"
    cmake -S "$root" -B "$bin" -DCMAKE_BUILD_TYPE=Release \
        -DKXPROFILE_DEPS_PREFIX="$root/build/native-deps" \
        -DKXPROFILE_PUBLIC_KEY="$root/keys/demo-public.der" -DKXPROFILE_TABLE= \
        -DKXPROFILE_BUILD_TESTS=OFF -DKXPROFILE_BUILD_TOOLS=ON >/dev/null
    cmake --build "$bin" -j "$jobs" >/dev/null  # warnings still reach stderr
    rm -rf "$work" && mkdir -p "$work/signed" "$work/tampered"
    cat > "$work/profile.txt" <<'TABLE'
# key=value lines, UTF-8
greeting=hello
edition=Professional
city=Zürich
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
    "$kxsign" embed "$work/table.bin" "$bin/libkxprofile.so.0" "$work/signed/libkxprofile.so.0"
    expect "the signed values are served" \
        $'greeting\t10\thello\nedition\t24\tProfessional\ncity\t12\tZürich\nseats\t4\t25\nmissing\t0\t' \
        "$kxquery" --library "$work/signed/libkxprofile.so.0" profile greeting edition city seats missing
    echo
    echo "== 4. tamper with one value (seats=25 becomes seats=99)"
    LC_ALL=C sed 's/s\x00=\x002\x005\x00/s\x00=\x009\x009\x00/' "$work/table.bin" \
        > "$work/tampered.bin"
    if "$kxsign" check keys/demo-public.der "$work/tampered.bin"; then
        echo "demo: FAILED: kxsign check passed the tampered table" >&2
        exit 1
    fi
    "$kxsign" embed "$work/tampered.bin" "$bin/libkxprofile.so.0" "$work/tampered/libkxprofile.so.0"
    echo "-- the tampered library refuses the value (result 0), the others still verify:"
    expect "the tampered value is refused and the others served" \
        $'greeting\t10\thello\nseats\t0\t' \
        "$kxquery" --library "$work/tampered/libkxprofile.so.0" profile greeting seats
    echo
    echo "== 5. a library without a table answers from the signed kxprofile_r.data beside its host"
    mkdir -p "$work/host"
    cp "$kxquery" "$bin/libkxprofile.so" "$work/host/"
    "$kxsign" ini keys/demo-private.der "$work/profile.txt" "$work/host/kxprofile_r.data"
    printf '[DemoApp]\r\nver=2.1.0\r\n' > "$work/host/kxver.data"
    expect "the fallback file's values are served" $'greeting\t10\thello\nseats\t4\t25' \
        "$work/host/kxquery" profile greeting seats
    echo "-- version texts (not signed) come from kxver.data beside the host:"
    expect "the version text is served" $'DemoApp\t10\t2.1.0\nOtherApp\t0\t' \
        "$work/host/kxquery" version DemoApp OtherApp
    echo "-- and the narrow forms, in the code page of the locale (here UTF-8):"
    expect "the narrow forms serve the values" $'edition\t24\tProfessional\ncity\t12\tZürich' \
        env LC_ALL=C.UTF-8 "$work/host/kxquery" --ansi profile edition city
    echo
    echo "demo passed: every value was served as signed and the tampered one refused;"
    echo "the files are in $work"
}

bench() {
    install_packages "${packages[@]}" libbenchmark-dev libssl-dev
    windows_deps
    cmake --preset release -DKXPROFILE_BUILD_BENCH=ON >/dev/null
    cmake --build --preset release -j "$jobs" --target kxprofile_bench kxprofile_narrow_bench
    cmake --preset windows -DKXPROFILE_BUILD_BENCH=ON >/dev/null
    cmake --build --preset windows -j "$jobs" --target kxprofile_bench kxprofile_narrow_bench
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
    scripts/fetch-debian-sources.sh libtommath libtomcrypt "$out/sources"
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
    if ! (cd "$tree" && dpkg-buildpackage -us -uc -F -j"$jobs") >"$out/build.log" 2>&1; then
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
    ctest --preset windows "${ctest_jobs[@]}"
    echo "== 64-bit Windows tests, under wine64"
    ctest --preset windows-x64 "${ctest_jobs[@]}"
    deps
    echo "== Debian packages, checked by lintian (installed and removed by the tests)"
    package
    # The fuzzers build as replay programs here: their seed corpora and
    # regression inputs run with the other tests. The benchmarks are built,
    # not run, so that they keep building.
    install_packages libbenchmark-dev libssl-dev
    cmake --preset debug -DKXPROFILE_WINDOWS_TESTS="$root/build/windows/tests" \
        -DKXPROFILE_WINDOWS64_TESTS="$root/build/windows-x64/tests" \
        -DKXPROFILE_WINE64_PREFIX="$wine64_prefix" -DKXPROFILE_BUILD_FUZZERS=ON \
        -DKXPROFILE_WINE_PREFIX="$WINEPREFIX" -DKXPROFILE_BUILD_BENCH=ON \
        -DKXPROFILE_DEBS="$root/build/package" >/dev/null
    cmake --build --preset debug -j "$jobs"
    echo "== Linux tests, and every host case against the DLL under Wine"
    ctest --preset debug "${ctest_jobs[@]}"
    echo "== every Linux test under AddressSanitizer and UndefinedBehaviorSanitizer"
    build sanitizers
    ctest --preset sanitizers "${ctest_jobs[@]}"
    echo "== first queries from many threads, on each road, under ThreadSanitizer"
    build tsan
    ctest --preset tsan "${ctest_jobs[@]}"
    echo "== each fuzzer for ${KXPROFILE_FUZZ_SECONDS:-60} s (libFuzzer, ASan, UBSan)"
    install_packages clang libclang-rt-14-dev
    fuzz/run.sh "${KXPROFILE_FUZZ_SECONDS:-60}"
}

case "$command" in
    demo) demo ;;
    test) test_all ;;
    windows) windows ;;
    bench) bench ;;
    package) package ;;
    deps) deps ;;
    *) echo "usage: ./build.sh [-j N] demo|test|windows|bench|package|deps" >&2; exit 1 ;;
esac
