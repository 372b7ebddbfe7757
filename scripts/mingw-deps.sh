#!/usr/bin/env bash
# Builds LibTomMath and LibTomCrypt (and, for mingw, Google Benchmark) from
# Debian's source packages as static libraries, cached in PREFIX.
#   scripts/mingw-deps.sh PREFIX               i686-w64-mingw32 (Win32) archives
#   scripts/mingw-deps.sh --x86_64 PREFIX      x86_64-w64-mingw32 (Win64) archives, no benchmark
#   scripts/mingw-deps.sh --native-pic PREFIX  native Linux archives built -fPIC,
#       every symbol hidden, with the hardening flags the library is built with
#   scripts/mingw-deps.sh --native-pic --sources LTM_DIR LTC_DIR PREFIX
#       the same from already unpacked (and patched) source trees, without apt
#       or network, as a Debian package build needs
#   scripts/mingw-deps.sh --fetch-sources DIR  only fetch and unpack Debian's
#       sources of libtommath and libtomcrypt into DIR/libtommath, DIR/libtomcrypt
# Result: PREFIX/lib/libtommath.a, PREFIX/lib/libtomcrypt.a, PREFIX/include/*.h;
# mingw also PREFIX/lib/libbenchmark{,_main}.a, PREFIX/include/benchmark/ and
# PREFIX/lib/cmake/benchmark (find_package(benchmark CONFIG) with benchmark_DIR).
# Consumers compile with -DLTM_DESC (declares ltm_desc) and set ltc_mp = ltm_desc.
# Needs root for apt (uses sudo when not root). Rebuild: delete PREFIX.
set -euo pipefail

die() { echo "mingw-deps: error: $*" >&2; exit 1; }
say() { echo "mingw-deps: $*"; }

usage() {
    echo "usage: $0 [--native-pic [--sources LTM_DIR LTC_DIR] | --x86_64] PREFIX | --fetch-sources DIR" >&2
    exit 2
}

mode=mingw
given_ltm= given_ltc= fetch_only=0
case "${1:-}" in
    --native-pic) mode=native; shift ;;
    --fetch-sources) mode=native; fetch_only=1; shift ;;
    --x86_64) mode=mingw64; shift ;;
    -h|--help) usage ;;
    -*) usage ;;
esac
if [ "$mode" = native ] && [ "$fetch_only" -eq 0 ] && [ "${1:-}" = --sources ]; then
    [ $# -ge 3 ] || usage
    given_ltm=$(cd "$2" && pwd) || die "no source tree $2"
    given_ltc=$(cd "$3" && pwd) || die "no source tree $3"
    shift 3
fi
{ [ $# -eq 1 ] && [ -n "$1" ]; } || usage

# Bumped whenever the build recipe changes, so old caches are rebuilt.
recipe=1

# The sources' own makefiles build for speed with -O3 -funroll-loops unless
# told otherwise; IGNORE_SPEED below keeps every flag ours, so those two are
# given here. Every function starts a 64-byte line, so that its loops lie
# alike towards the processor's fetch blocks in every binary the archives
# go into: unaligned, the same verification ran up to 9 % slower in the
# library than in a host linking the same archives, by where each copy
# happened to land. The set-up is almost all verifications.
speed_cflags="-O3 -funroll-loops -falign-functions=64"
# The DLLs are built with the stack protector; so is the crypto in them.
ltm_cflags="$speed_cflags -fstack-protector-strong"
ltc_cflags="$ltm_cflags -DLTM_DESC -DUSE_LTM"

if [ "$mode" = mingw ]; then
    host=i686-w64-mingw32
    cc=$host-gcc ar=$host-ar ranlib=$host-ranlib nm=$host-nm
    tools_pkgs=(gcc-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-i686-posix cmake)
    # Google Benchmark, the version Debian 12 ships, built with the project's toolchain.
    bm_want=1.7.1
    cxx=$host-g++-posix
    toolchain=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-i686.cmake
    [ -f "$toolchain" ] || die "toolchain file $toolchain not found"
elif [ "$mode" = mingw64 ]; then
    host=x86_64-w64-mingw32
    cc=$host-gcc ar=$host-ar ranlib=$host-ranlib nm=$host-nm
    tools_pkgs=(gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64)
else
    host=native
    cc=gcc ar=ar ranlib=ranlib nm=nm
    tools_pkgs=(gcc binutils)
    # Hidden visibility keeps the crypto private to any shared object it lands
    # in; the hardening flags are those of cmake/Hardening.cmake.
    native_cflags="$speed_cflags -fPIC -fvisibility=hidden -fstack-protector-strong"
    native_cflags="$native_cflags -fstack-clash-protection -fcf-protection"
    native_cflags="$native_cflags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2"
    ltm_cflags=$native_cflags
    ltc_cflags="$native_cflags -DLTM_DESC -DUSE_LTM"
fi

# The Debian version at the top of a source tree's debian/changelog.
changelog_version() {
    sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1/debian/changelog" 2>/dev/null
}

mkdir -p "$1" || die "cannot create $1"
prefix=$(cd "$1" && pwd)
stamp=$prefix/kxdeps.stamp
key="key=$mode recipe=$recipe ltm_cflags='$ltm_cflags' ltc_cflags='$ltc_cflags'"
if [ -n "$given_ltm" ]; then
    ltm_ver=$(changelog_version "$given_ltm")
    ltc_ver=$(changelog_version "$given_ltc")
    [ -n "$ltm_ver" ] || die "$given_ltm has no debian/changelog to take its version from"
    [ -n "$ltc_ver" ] || die "$given_ltc has no debian/changelog to take its version from"
    key="$key sources=$ltm_ver,$ltc_ver"
fi
outputs=("$prefix/lib/libtommath.a" "$prefix/lib/libtomcrypt.a")
if [ "$mode" = mingw ]; then
    key="$key benchmark=$bm_want"
    outputs+=("$prefix/lib/libbenchmark.a" "$prefix/include/benchmark/benchmark.h"
              "$prefix/lib/cmake/benchmark/benchmarkConfig.cmake")
fi

cached=$(( 1 - fetch_only ))
for f in "${outputs[@]}"; do [ -f "$f" ] || cached=0; done
if [ "$cached" -eq 1 ] && [ -f "$stamp" ] && grep -qxF "$key" "$stamp"; then
    say "cached in $prefix ($(grep -E '^(lib|benchmark)' "$stamp" | paste -sd' ')), nothing to do"
    exit 0
fi

start=$(date +%s)
work=$prefix/work
rm -rf "$work" "$stamp"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
log=$work/log.txt
: > "$log"

# Runs a command, its output to the log; on failure shows the log's tail.
run() {
    if ! "$@" >>"$log" 2>&1; then
        tail -n 25 "$log" >&2
        die "failed: $* (full log: $log)"
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root (or sudo) for: $*"
    fi
}

# apt with a wait for the dpkg/apt locks another process may hold.
apt_() {
    local i out
    for i in $(seq 1 60); do
        if out=$(as_root env DEBIAN_FRONTEND=noninteractive \
                 apt-get -o DPkg::Lock::Timeout=300 "$@" 2>&1); then
            echo "$out" >>"$log"
            return 0
        fi
        echo "$out" >>"$log"
        if grep -qiE 'could not get lock|unable to acquire|lock-frontend|is another process using it' <<<"$out"; then
            [ "$i" -eq 1 ] && say "waiting for the apt lock"
            sleep 5
            continue
        fi
        tail -n 15 <<<"$out" >&2
        die "apt-get $* failed"
    done
    die "apt-get $*: lock still held after waiting"
}

updated=0
apt_update() {
    [ "$updated" -eq 1 ] && return 0
    say "apt-get update"
    apt_ update -q
    updated=1
}

# Build tools, and Debian's sources, unless the sources were given.
if [ -z "$given_ltm" ]; then
missing=()
for p in "${tools_pkgs[@]}" make dpkg-dev xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt_update
    say "installing ${missing[*]}"
    apt_ install -y -q --no-install-recommends "${missing[@]}"
fi
for t in "$cc" "$ar" "$ranlib" "$nm" make dpkg-source ${cxx:+"$cxx" cmake}; do
    command -v "$t" >/dev/null 2>&1 || die "$t not found after installing tools"
done

# deb-src entries, derived from the machine's own deb entries.
have_src() { apt-cache showsrc libtommath 2>/dev/null | grep -q '^Version:'; }
if ! have_src; then
    srcd=/etc/apt/sources.list.d
    tmp=$(mktemp)
    found=0
    if [ -f "$srcd/debian.sources" ]; then
        # deb822: each stanza whose Types has "deb" copied as Types: deb-src.
        awk '
            function flush() {
                if (n && isdeb) { for (i = 1; i <= n; i++) print buf[i]; print "" }
                n = 0; isdeb = 0
            }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ {
                for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
                buf[++n] = "Types: deb-src"; next
            }
            { buf[++n] = $0 }
            END { flush() }
        ' "$srcd/debian.sources" > "$tmp"
        if [ -s "$tmp" ]; then
            as_root install -m 644 "$tmp" "$srcd/kxprofile-deb-src.sources"
            found=1
        fi
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list > "$tmp"
        if [ -s "$tmp" ]; then
            as_root install -m 644 "$tmp" "$srcd/kxprofile-deb-src.list"
            found=1
        fi
    fi
    rm -f "$tmp"
    [ "$found" -eq 1 ] || die "no deb entries in $srcd/debian.sources or /etc/apt/sources.list to derive deb-src from"
    updated=0
    apt_update
    have_src || die "apt-cache showsrc libtommath finds nothing even with deb-src entries"
fi
fi
for t in "$cc" "$ar" "$ranlib" "$nm" make ${cxx:+"$cxx" cmake}; do
    command -v "$t" >/dev/null 2>&1 || die "$t not found"
done

# Fetches and unpacks (with Debian's patches) one source package into $work;
# falls back to older versions when the newest one cannot be downloaded.
fetch() {
    local pkg=$1 v
    (cd "$work" && apt-get source -q "$pkg" >>"$log" 2>&1) && return 0
    # The newest was just tried; older ones in turn.
    for v in $(apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -Vru | tail -n +2); do
        rm -rf "$work/$pkg"_* "$work/$pkg"-*/
        say "newest source of $pkg not downloadable, trying $pkg=$v"
        (cd "$work" && apt-get source -q "$pkg=$v" >>"$log" 2>&1) && return 0
    done
    tail -n 15 "$log" >&2
    die "could not fetch the source of $pkg in any version"
}

srcdir() { # PKG -> unpacked directory
    local d
    d=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
    { [ -n "$d" ] && [ -d "$d/debian" ]; } || die "source of $1 not unpacked in $work"
    echo "$d"
}
version_of() { # PKG -> Debian version from the .dsc
    local f
    f=$(find "$work" -maxdepth 1 -name "$1_*.dsc" | head -n 1)
    [ -n "$f" ] || die "no .dsc for $1"
    f=${f##*/}; f=${f#"$1"_}; echo "${f%.dsc}"
}

if [ -n "$given_ltm" ]; then
    # Built in a copy, so that the given trees stay as they are.
    cp -a "$given_ltm" "$work/libtommath-src"
    cp -a "$given_ltc" "$work/libtomcrypt-src"
    ltm_src=$work/libtommath-src
    ltc_src=$work/libtomcrypt-src
else
    say "fetching Debian sources of libtommath and libtomcrypt"
    fetch libtommath
    fetch libtomcrypt
    ltm_ver=$(version_of libtommath)
    ltc_ver=$(version_of libtomcrypt)
    ltm_src=$(srcdir libtommath)
    ltc_src=$(srcdir libtomcrypt)
fi
if [ "$fetch_only" -eq 1 ]; then
    rm -rf "$prefix/libtommath" "$prefix/libtomcrypt"
    mv "$ltm_src" "$prefix/libtommath"
    mv "$ltc_src" "$prefix/libtomcrypt"
    rm -rf "$work"
    rmdir "$prefix/lib" "$prefix/include" 2>/dev/null || true
    say "unpacked libtommath $ltm_ver and libtomcrypt $ltc_ver into $prefix"
    exit 0
fi

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
mk=(make -j"$jobs" CC="$cc" AR="$ar" RANLIB="$ranlib" ARFLAGS=r IGNORE_SPEED=1)

say "building libtommath $ltm_ver ($host, $ltm_cflags)"
run "${mk[@]}" -C "$ltm_src" -f makefile CFLAGS="$ltm_cflags" libtommath.a
install -m 644 "$ltm_src/libtommath.a" "$prefix/lib/libtommath.a"
install -m 644 "$ltm_src/tommath.h" "$prefix/include/"

say "building libtomcrypt $ltc_ver ($host, $ltc_cflags)"
run "${mk[@]}" -C "$ltc_src" -f makefile CFLAGS="$ltc_cflags -I$prefix/include" \
    EXTRALIBS="-L$prefix/lib -ltommath" libtomcrypt.a
install -m 644 "$ltc_src/libtomcrypt.a" "$prefix/lib/libtomcrypt.a"
install -m 644 "$ltc_src"/src/headers/tomcrypt*.h "$prefix/include/"

if [ "$mode" = mingw ]; then
    say "fetching the Debian source of benchmark"
    fetch benchmark
    bm_ver=$(version_of benchmark)
    bm_up=${bm_ver#*:}; bm_up=${bm_up%-*}
    [ "$bm_up" = "$bm_want" ] || die "Debian's benchmark is $bm_ver, this script expects $bm_want (update bm_want)"
    bm_src=$(srcdir benchmark)
    bm_build=$work/benchmark-build
    say "building benchmark $bm_ver ($host, $cxx, static Release)"
    rm -rf "$prefix/include/benchmark" "$prefix/lib/cmake/benchmark" \
        "$prefix"/lib/libbenchmark*.a "$prefix/lib/pkgconfig/benchmark.pc"
    # GIT_VERSION as Debian's rules pass it: their patch stops reading git tags.
    run cmake -S "$bm_src" -B "$bm_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        -DGIT_VERSION="$bm_up" -DBENCHMARK_ENABLE_TESTING=OFF \
        -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
        -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
    run cmake --build "$bm_build" -j "$jobs"
    run cmake --install "$bm_build"
fi

# Checks: the symbols the project uses are defined in the archives.
check_syms() { # ARCHIVE SYMBOL...
    local a=$1 s defined missing=()
    shift
    defined=$("$nm" -g --defined-only "$a" 2>/dev/null | awk 'NF >= 3 {print $3}' | sed 's/^_//' | sort -u)
    for s in "$@"; do
        grep -qxF "$s" <<<"$defined" || missing+=("$s")
    done
    [ ${#missing[@]} -eq 0 ] || die "$a lacks: ${missing[*]}"
}
check_syms "$prefix/lib/libtommath.a" mp_init mp_exptmod mp_prime_rand
check_syms "$prefix/lib/libtomcrypt.a" ltm_desc sprng_desc sha1_desc rsa_import \
    rsa_verify_hash_ex rsa_sign_hash_ex rsa_make_key rsa_export rsa_import_pkcs8 \
    base64_decode

# Check: the whole of both archives links into a shared object / DLL.
t=$work/linkcheck
mkdir -p "$t"
if [ "$mode" != native ]; then
    run "$cc" -shared -o "$t/all.dll" -Wl,--whole-archive "$prefix/lib/libtomcrypt.a" \
        "$prefix/lib/libtommath.a" -Wl,--no-whole-archive -fstack-protector-strong -static
else
    run "$cc" -shared -Wl,-z,defs -o "$t/all.so" -Wl,--whole-archive "$prefix/lib/libtomcrypt.a" \
        "$prefix/lib/libtommath.a" -Wl,--no-whole-archive
fi

# Check: a static program links through benchmark's CMake package, whose
# target carries shlwapi (Windows builds of benchmark link it).
if [ "$mode" = mingw ]; then
    grep -q 'LINK_ONLY:shlwapi' "$prefix/lib/cmake/benchmark/benchmarkTargets.cmake" \
        || die "benchmark's exported target does not carry shlwapi"
    mkdir -p "$t/bm"
    cat > "$t/bm/CMakeLists.txt" <<'EOF2'
cmake_minimum_required(VERSION 3.16)
project(bmcheck CXX)
find_package(benchmark CONFIG REQUIRED)
add_executable(bmcheck bmcheck.cpp)
target_link_libraries(bmcheck PRIVATE benchmark::benchmark_main)
EOF2
    cat > "$t/bm/bmcheck.cpp" <<'EOF2'
#include <benchmark/benchmark.h>
static void BM_Nothing(benchmark::State& s) { for (auto _ : s) benchmark::ClobberMemory(); }
BENCHMARK(BM_Nothing);
BENCHMARK_MAIN();
EOF2
    run cmake -S "$t/bm" -B "$t/bm/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -Dbenchmark_DIR="$prefix/lib/cmake/benchmark"
    run cmake --build "$t/bm/build"
    exe=$t/bm/build/bmcheck.exe
    [ -f "$exe" ] || die "benchmark link check made no $exe"
    if "$host-objdump" -p "$exe" | grep -iE 'DLL Name: *lib' >>"$log"; then
        die "benchmark link check: $exe needs non-system DLLs (full log: $log)"
    fi
fi

{
    echo "$key"
    echo "libtommath=$ltm_ver"
    echo "libtomcrypt=$ltc_ver"
    echo "cc=$cc $("$cc" -dumpfullversion 2>/dev/null || true)"
    if [ "$mode" = mingw ]; then
        echo "benchmark=$bm_ver"
        echo "cxx=$cxx $("$cxx" -dumpfullversion 2>/dev/null || true)"
    fi
} > "$stamp"
rm -rf "$work"
built="libtommath $ltm_ver and libtomcrypt $ltc_ver"
[ "$mode" = mingw ] && built="libtommath $ltm_ver, libtomcrypt $ltc_ver and benchmark $bm_ver"
say "built $built into $prefix in $(( $(date +%s) - start ))s"
