#!/bin/sh
# What debian/rules tells dh_gencontrol for each way of giving the key: a
# demo build (no key, or the demo key's bytes under any name) has "~demo"
# after its version and the DEMO lines in its description; a vendor build
# (a key by KXPROFILE_PUBLIC_KEY or DEB_BUILD_OPTIONS) has the changelog's
# version unchanged and no DEMO line. And what it configures: the tests
# unless nocheck is asked for, and a kxprofile.pc naming its prefix. Read
# from make's dry run of the real rules file, in a copy of debian/ with
# stand-ins for the crypto sources.
#   debian_rules_check.sh SOURCE_DIR WORK_DIR VENDOR_KEY
# Skipped (77) without make or dpkg-dev.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR VENDOR_KEY" >&2; exit 2; }
source=$1 work=$2 vendor_key=$3
command -v make >/dev/null && command -v dpkg-parsechangelog >/dev/null \
    && [ -f /usr/share/dpkg/pkg-info.mk ] || { echo "no make or dpkg-dev" >&2; exit 77; }
fail() { echo "debian_rules_check: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/tree/keys" "$work/keys"
cp -R "$source/debian" "$work/tree/"
cp "$source/keys/demo-public.der" "$work/tree/keys/"
cp "$source/keys/demo-public.der" "$work/keys/renamed-demo.der"
cp "$vendor_key" "$work/keys/vendor.der"
for c in libtommath libtomcrypt; do
    mkdir -p "$work/tree/$c/debian"
    printf '%s (1.0-1) unstable; urgency=medium\n\n  * Stand-in.\n\n -- A <a@example.org>  Thu, 01 Jan 2026 00:00:00 +0000\n' \
        "$c" > "$work/tree/$c/debian/changelog"
done
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
case $version in *demo*) fail "the changelog's version $version already names the demo key" ;; esac

dry_run() {  # dry_run TARGET [VAR=VALUE...]: the commands of TARGET, on one line
    target=$1
    shift
    (cd "$work/tree" && env -u KXPROFILE_PUBLIC_KEY -u DEB_BUILD_OPTIONS -u DEB_BUILD_PROFILES \
        "$@" make -s -n -f debian/rules "$target") | tr '\n' ' '
}
gencontrol() { dry_run override_dh_gencontrol "$@"; }
check() {  # check demo|vendor DESCRIPTION [VAR=VALUE...]
    kind=$1 what=$2
    shift 2
    line=$(gencontrol "$@")
    case $line in *dh_gencontrol*) ;; *) fail "$what: no dh_gencontrol in: $line" ;; esac
    case $kind in
    demo)
        case $line in *" -v$version~demo "*) ;; *) fail "$what: version not $version~demo: $line" ;; esac
        case $line in *"DEMO public key"*) ;; *) fail "$what: no DEMO note: $line" ;; esac ;;
    vendor)
        case $line in *" -v"*) fail "$what: the version is changed: $line" ;; esac
        case $line in *DEMO*|*demo*) fail "$what: says demo: $line" ;; esac
        case $line in *"vendor's public key"*) ;; *) fail "$what: no vendor note: $line" ;; esac ;;
    esac
    echo "ok: $what"
}

check demo "no key"
check demo "the demo key under another name" KXPROFILE_PUBLIC_KEY="$work/keys/renamed-demo.der"
check demo "the demo key by DEB_BUILD_OPTIONS" \
    DEB_BUILD_OPTIONS="nocheck kxprofile-key=$work/keys/renamed-demo.der"
check vendor "a key in KXPROFILE_PUBLIC_KEY" KXPROFILE_PUBLIC_KEY="$work/keys/vendor.der"
check vendor "a key by DEB_BUILD_OPTIONS" DEB_BUILD_OPTIONS="kxprofile-key=$work/keys/vendor.der nocheck"

configure() {  # configure TESTS DESCRIPTION [VAR=VALUE...]
    tests=$1 what=$2
    shift 2
    line=$(dry_run override_dh_auto_configure "$@")
    case $line in *"dh_auto_configure "*) ;; *) fail "$what: no dh_auto_configure in: $line" ;; esac
    case $line in *" -DKXPROFILE_BUILD_TESTS=$tests "*) ;; *) fail "$what: tests not $tests: $line" ;; esac
    case $line in *" -DKXPROFILE_RELOCATABLE_PC=OFF "*) ;; *) fail "$what: kxprofile.pc is relocatable: $line" ;; esac
    echo "ok: $what"
}
configure ON "tests by default"
configure ON "tests with other build options" DEB_BUILD_OPTIONS="parallel=4 terse"
configure OFF "no tests with DEB_BUILD_OPTIONS=nocheck" DEB_BUILD_OPTIONS="parallel=4 nocheck"
configure OFF "no tests in the nocheck profile" DEB_BUILD_PROFILES=nocheck
