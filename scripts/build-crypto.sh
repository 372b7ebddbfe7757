#!/usr/bin/env bash
# Builds kxprofile's private LibTomMath and LibTomCrypt, at the versions
# pinned in scripts/debian-sources.pins, as static archives in PREFIX.
#   scripts/build-crypto.sh [--target TARGET] [--cache DIR] PREFIX
#       TARGET: native (default: Linux, -fPIC, every symbol hidden, the
#       library's hardening flags), i686-w64-mingw32 or x86_64-w64-mingw32;
#       the sources come from scripts/fetch-debian-sources.sh (cache DIR)
#   scripts/build-crypto.sh [--target TARGET] --sources LTM_DIR LTC_DIR PREFIX
#       the same from unpacked (and patched) trees of the pinned versions,
#       without network, as the Debian package build does
#   --no-patches leaves out kxprofile's own patches (scripts/patches): the
#       benchmarks' baseline of the crypto as Debian's sources build it
# Result: PREFIX/lib/libtommath.a, PREFIX/lib/libtomcrypt.a, PREFIX/include/*.h
# and PREFIX/kxdeps.stamp, which says what was built and how; a second run
# with the same recipe does nothing. Consumers compile with -DLTM_DESC
# (declares ltm_desc) and set ltc_mp = ltm_desc.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
pins=$here/debian-sources.pins

die() { echo "build-crypto: $*" >&2; exit 1; }
say() { echo "build-crypto: $*" >&2; }
usage() {
    echo "usage: $0 [--target native|i686-w64-mingw32|x86_64-w64-mingw32] [--no-patches] [--cache DIR | --sources LTM_DIR LTC_DIR] PREFIX" >&2
    exit 2
}

target=native given_ltm='' given_ltc='' cache_args=() own_patches=1
while [ $# -gt 1 ]; do
    case "$1" in
        --target) target=$2; shift 2 ;;
        --cache) cache_args=(--cache "$2"); shift 2 ;;
        --no-patches) own_patches=0; shift ;;
        --sources)
            [ $# -ge 4 ] || usage
            given_ltm=$(cd "$2" && pwd) || die "no source tree $2"
            given_ltc=$(cd "$3" && pwd) || die "no source tree $3"
            shift 3 ;;
        *) usage ;;
    esac
done
{ [ $# -eq 1 ] && [ -n "$1" ] && [ "${1#-}" = "$1" ]; } || usage

# Bumped whenever the build recipe changes, so old archives are rebuilt.
recipe=3

# The sources' own makefiles build for speed with -O3 -funroll-loops unless
# told otherwise; IGNORE_SPEED below keeps every flag ours, so those two are
# given here. Every function starts a 64-byte line, so that its loops lie
# alike towards the processor's fetch blocks in every binary the archives
# go into: unaligned, the same verification ran up to 9 % slower in the
# library than in a host linking the same archives, by where each copy
# happened to land. The set-up is almost all verifications.
speed_cflags="-O3 -funroll-loops -falign-functions=64"
# A failed argument check returns CRYPT_INVALID_ARG (ARGTYPE 4 in this
# version; the default, 0, prints to stderr and aborts the host).
ltc_defines="-DLTM_DESC -DUSE_LTM -DARGTYPE=4"
case "$target" in
    native)
        cc=gcc ar=ar ranlib=ranlib nm=nm
        # Hidden visibility keeps the crypto private to any shared object it lands
        # in; the hardening flags are those of cmake/Hardening.cmake.
        ltm_cflags="$speed_cflags -fPIC -fvisibility=hidden -fstack-protector-strong"
        ltm_cflags="$ltm_cflags -fstack-clash-protection -fcf-protection"
        ltm_cflags="$ltm_cflags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2" ;;
    i686-w64-mingw32|x86_64-w64-mingw32)
        cc=$target-gcc ar=$target-ar ranlib=$target-ranlib nm=$target-nm
        # The DLLs are built with the stack protector; so is the crypto in them.
        ltm_cflags="$speed_cflags -fstack-protector-strong" ;;
    *) die "unknown target $target (native, i686-w64-mingw32 or x86_64-w64-mingw32)" ;;
esac
ltc_cflags="$ltm_cflags $ltc_defines"

pin_of() { # PACKAGE -> pinned version
    awk -v p="$1" '$1 == p { print $2; exit }' "$pins"
}
[ -f "$pins" ] || die "no pins file $pins"
ltm_ver=$(pin_of libtommath)
ltc_ver=$(pin_of libtomcrypt)
{ [ -n "$ltm_ver" ] && [ -n "$ltc_ver" ]; } || die "$pins pins no libtommath or libtomcrypt"
changelog_version() {
    sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1/debian/changelog" 2>/dev/null
}
if [ -n "$given_ltm" ]; then
    v=$(changelog_version "$given_ltm")
    [ "$v" = "$ltm_ver" ] || die "$given_ltm is libtommath ${v:-of no version}, not the pinned $ltm_ver"
    v=$(changelog_version "$given_ltc")
    [ "$v" = "$ltc_ver" ] || die "$given_ltc is libtomcrypt ${v:-of no version}, not the pinned $ltc_ver"
fi

mkdir -p "$1" || die "cannot create $1"
prefix=$(cd "$1" && pwd)
stamp=$prefix/kxdeps.stamp
key="target=$target recipe=$recipe libtommath=$ltm_ver libtomcrypt=$ltc_ver"
key="$key $(grep -E '^libtom(math|crypt) ' "$pins" | sha256sum | cut -c1-16)"
key="$key ltm_cflags='$ltm_cflags' ltc_cflags='$ltc_cflags'"
# Our own patches, applied over Debian's as Debian applies its own: a
# series file a package, the patches in its order.
patches=$here/patches
if [ "$own_patches" = 1 ]; then
    key="$key patches=$(cat "$patches"/*/series "$patches"/*/*.patch 2>/dev/null | sha256sum | cut -c1-16)"
else
    key="$key patches=none"
fi
if [ -f "$prefix/lib/libtommath.a" ] && [ -f "$prefix/lib/libtomcrypt.a" ] \
    && [ -f "$stamp" ] && grep -qxF "$key" "$stamp"; then
    exit 0
fi

for t in "$cc" "$ar" "$ranlib" "$nm" make; do
    command -v "$t" >/dev/null 2>&1 || die "$t not found (./build.sh deps or ./build.sh windows installs it)"
done

start=$(date +%s)
work=$prefix/work
rm -rf "$work" "$stamp" "$prefix/lib/libtommath.a" "$prefix/lib/libtomcrypt.a" \
    "$prefix"/include/tommath*.h "$prefix"/include/tomcrypt*.h
mkdir -p "$work" "$prefix/lib" "$prefix/include"
# Marks the prefix as this script's until the build completes, so that a
# failed build is tried again rather than taken for someone else's archives.
echo "incomplete" > "$stamp"
log=$work/log.txt
: > "$log"

# Runs a command, its output to the log; on failure shows the log's tail.
run() {
    if ! "$@" >>"$log" 2>&1; then
        tail -n 25 "$log" >&2
        die "failed: $* (full log: $log)"
    fi
}

if [ -n "$given_ltm" ]; then
    # Built in a copy, so that the given trees stay as they are.
    cp -a "$given_ltm" "$work/libtommath"
    cp -a "$given_ltc" "$work/libtomcrypt"
else
    "$here/fetch-debian-sources.sh" "${cache_args[@]}" libtommath libtomcrypt "$work"
fi
ltm_src=$work/libtommath
ltc_src=$work/libtomcrypt
for pkg in libtommath libtomcrypt; do
    [ "$own_patches" = 1 ] && [ -f "$patches/$pkg/series" ] || continue
    while read -r p; do
        case "$p" in ''|'#'*) continue ;; esac
        say "applying $pkg/$p"
        run patch -d "$work/$pkg" -p1 --batch --forward -i "$patches/$pkg/$p"
    done < "$patches/$pkg/series"
done

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 4 ] && jobs=4
mk=(make -j"$jobs" CC="$cc" AR="$ar" RANLIB="$ranlib" ARFLAGS=r IGNORE_SPEED=1)

say "building libtommath $ltm_ver ($target, $ltm_cflags)"
run "${mk[@]}" -C "$ltm_src" -f makefile CFLAGS="$ltm_cflags" libtommath.a
install -m 644 "$ltm_src/libtommath.a" "$prefix/lib/libtommath.a"
install -m 644 "$ltm_src/tommath.h" "$prefix/include/"

say "building libtomcrypt $ltc_ver ($target, $ltc_cflags)"
run "${mk[@]}" -C "$ltc_src" -f makefile CFLAGS="$ltc_cflags -I$prefix/include" \
    EXTRALIBS="-L$prefix/lib -ltommath" libtomcrypt.a
install -m 644 "$ltc_src/libtomcrypt.a" "$prefix/lib/libtomcrypt.a"
install -m 644 "$ltc_src"/src/headers/tomcrypt*.h "$prefix/include/"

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
if [ "$target" != native ]; then
    run "$cc" -shared -o "$t/all.dll" -Wl,--whole-archive "$prefix/lib/libtomcrypt.a" \
        "$prefix/lib/libtommath.a" -Wl,--no-whole-archive -fstack-protector-strong -static
else
    run "$cc" -shared -Wl,-z,defs -o "$t/all.so" -Wl,--whole-archive "$prefix/lib/libtomcrypt.a" \
        "$prefix/lib/libtommath.a" -Wl,--no-whole-archive
fi

{
    echo "$key"
    echo "libtommath=$ltm_ver"
    echo "libtomcrypt=$ltc_ver"
    echo "cc=$cc $("$cc" -dumpfullversion 2>/dev/null || true)"
} > "$stamp"
rm -rf "$work"
say "built libtommath $ltm_ver and libtomcrypt $ltc_ver into $prefix in $(( $(date +%s) - start ))s"
