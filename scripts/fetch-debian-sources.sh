#!/usr/bin/env bash
# Fetches Debian source packages at the versions pinned in
# scripts/debian-sources.pins, checks the SHA-256 of every file against the
# pins, and unpacks them (with Debian's patches applied).
#   scripts/fetch-debian-sources.sh [--cache DIR] PACKAGE... DEST
#       unpacks each PACKAGE into DEST/PACKAGE; the fetched files are kept in
#       DIR (default: build/sources of this checkout, or $KXPROFILE_SOURCES_CACHE)
#       and taken from there when present, without network
#   scripts/fetch-debian-sources.sh [--cache DIR] --update-pins [PACKAGE...]
#       rewrites the pins of PACKAGE (default: every pinned one) to the newest
#       version the archive serves, with the sums of its files
# The archive is the one the system's apt sources name: their deb entries are
# copied as deb-src into a private list and state folder under DIR, so the
# system's apt configuration is never changed and no root is needed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
pins=$here/debian-sources.pins

die() { echo "fetch-debian-sources: $*" >&2; exit 1; }
say() { echo "fetch-debian-sources: $*" >&2; }
usage() {
    echo "usage: $0 [--cache DIR] PACKAGE... DEST | [--cache DIR] --update-pins [PACKAGE...]" >&2
    exit 2
}

cache=${KXPROFILE_SOURCES_CACHE:-$here/../build/sources}
update=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cache) [ $# -ge 2 ] || usage; cache=$2; shift 2 ;;
        --update-pins) update=1; shift ;;
        -h|--help) usage ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ -f "$pins" ] || die "no pins file $pins"
mkdir -p "$cache" || die "cannot create the cache folder $cache"
cache=$(cd "$cache" && pwd)

# Pinned lines of PACKAGE: "VERSION FILE SHA256" each.
pinned() { awk -v p="$1" '$1 == p { print $2, $3, $4 }' "$pins"; }

# The private apt: deb-src entries copied from the system's deb entries.
apt_dir=$cache/apt
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
          -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
          -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::State::status=/var/lib/dpkg/status" -o "Debug::NoLocking=1")
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")
apt_ready=0
private_apt() {
    [ "$apt_ready" -eq 1 ] && return 0
    command -v apt-get >/dev/null 2>&1 || die "apt-get not found: fetch the pinned files into $cache by hand"
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    local parts
    parts=$(apt-config dump --format '%v' Dir::Etc::sourceparts 2>/dev/null || true)
    case "$parts" in /*) ;; *) parts=/etc/apt/${parts:-sources.list.d} ;; esac
    local f list=$apt_dir/sources.list.d/kxprofile.sources
    : > "$list"
    # deb822 files: each stanza whose Types has "deb" copied as Types: deb-src.
    for f in "$parts"/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (n && isdeb && enabled) { for (i = 1; i <= n; i++) print buf[i]; print "" }
                n = 0; isdeb = 0; enabled = 1
            }
            BEGIN { enabled = 1 }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ {
                for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
                buf[++n] = "Types: deb-src"; next
            }
            /^Enabled:[[:space:]]*no/ { enabled = 0 }
            { buf[++n] = $0 }
            END { flush() }
        ' "$f" >> "$list"
    done
    # One-line files: "deb [OPTIONS] URI SUITE COMPONENT..." as deb-src.
    for f in /etc/apt/sources.list "$parts"/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >> "$apt_dir/sources.list"
    done
    touch "$apt_dir/sources.list"
    [ -s "$list" ] || [ -s "$apt_dir/sources.list" ] \
        || die "the system's apt sources have no deb entry to take the archive from"
    say "reading the archive's source index (private apt state in $apt_dir)"
    apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 \
        || { tail -n 5 "$apt_dir/update.log" >&2; die "apt-get update failed (log: $apt_dir/update.log)"; }
    apt_ready=1
}

# Downloads PACKAGE=VERSION's files into the folder DIR.
download() {
    local pkg=$1 version=$2 dir=$3
    private_apt
    mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" -q source --download-only "$pkg=$version") \
        >"$dir/download.log" 2>&1 \
        || die "$pkg $version cannot be downloaded from the archive (log: $dir/download.log); if it is gone, run $0 --update-pins $pkg"
    rm -f "$dir/download.log"
}

sha256() { sha256sum "$1" | cut -d' ' -f1; }

if [ "$update" -eq 1 ]; then
    packages=("$@")
    [ ${#packages[@]} -gt 0 ] || mapfile -t packages < <(awk '!/^#/ && NF { print $1 }' "$pins" | uniq)
    private_apt
    new=$(mktemp)
    grep -E '^#' "$pins" > "$new" || true
    for pkg in $(awk '!/^#/ && NF { print $1 }' "$pins" | uniq) "${packages[@]}"; do
        grep -q "^$pkg " "$new" && continue
        if printf '%s\n' "${packages[@]}" | grep -qxF "$pkg"; then
            version=$(apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null \
                      | awk '/^Version:/ { print $2 }' | sort -Vru | head -n 1)
            [ -n "$version" ] || die "the archive has no source package $pkg"
            tmp=$cache/update-$pkg
            rm -rf "$tmp"
            download "$pkg" "$version" "$tmp"
            for f in "$tmp"/*; do
                echo "$pkg $version ${f##*/} $(sha256 "$f")" >> "$new"
                mv "$f" "$cache/"
            done
            rmdir "$tmp"
            say "$pkg pinned at $version"
        else
            grep "^$pkg " "$pins" >> "$new"
        fi
    done
    mv "$new" "$pins"
    chmod 644 "$pins"
    exit 0
fi

[ $# -ge 2 ] || usage
dest=${*: -1}
set -- "${@:1:$#-1}"
command -v dpkg-source >/dev/null 2>&1 || die "dpkg-source not found: install dpkg-dev"
mkdir -p "$dest" || die "cannot create $dest"
dest=$(cd "$dest" && pwd)

for pkg in "$@"; do
    lines=$(pinned "$pkg")
    [ -n "$lines" ] || die "$pkg is not pinned in $pins"
    version=$(head -n 1 <<<"$lines" | cut -d' ' -f1)
    [ "$(cut -d' ' -f1 <<<"$lines" | sort -u | wc -l)" -eq 1 ] \
        || die "$pins pins more than one version of $pkg"
    # A file already in the cache must be the pinned one; only missing ones are fetched.
    missing=0
    while read -r _ file sum; do
        if [ -f "$cache/$file" ]; then
            got=$(sha256 "$cache/$file")
            [ "$got" = "$sum" ] || die "$cache/$file has SHA-256 $got, not the pinned $sum: refusing it (delete it to fetch it again)"
        else
            missing=1
        fi
    done <<<"$lines"
    if [ "$missing" -eq 1 ]; then
        say "fetching $pkg $version"
        tmp=$cache/fetch-$pkg
        rm -rf "$tmp"
        download "$pkg" "$version" "$tmp"
        for f in "$tmp"/*; do
            grep -q " ${f##*/} " <<<" $lines " \
                || die "the archive's $pkg $version has the file ${f##*/}, which is not pinned: run $0 --update-pins $pkg"
        done
        while read -r _ file sum; do
            [ -f "$tmp/$file" ] || die "the archive's $pkg $version has no $file, which is pinned: run $0 --update-pins $pkg"
            got=$(sha256 "$tmp/$file")
            [ "$got" = "$sum" ] || die "$file from the archive has SHA-256 $got, not the pinned $sum: refusing it"
        done <<<"$lines"
        mv "$tmp"/* "$cache/"
        rmdir "$tmp"
    fi
    dsc=$(awk '$2 ~ /\.dsc$/ { print $2 }' <<<"$lines")
    [ -n "$dsc" ] || die "$pins pins no .dsc for $pkg"
    rm -rf "${dest:?}/$pkg"
    # The sums are checked above; dpkg-source checks the .dsc's own and applies the patches.
    dpkg-source --no-copy --no-check -x "$cache/$dsc" "$dest/$pkg" >"$dest/$pkg.unpack.log" 2>&1 \
        || { tail -n 5 "$dest/$pkg.unpack.log" >&2; die "dpkg-source could not unpack $dsc"; }
    rm -f "$dest/$pkg.unpack.log"
    say "$pkg $version unpacked into $dest/$pkg"
done
