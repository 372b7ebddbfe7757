#!/usr/bin/env bash
# Builds Google Benchmark for the 32-bit Windows benchmarks, at the version
# pinned in scripts/debian-sources.pins, with the project's mingw toolchain,
# as a static Release library in PREFIX (beside the crypto archives).
#   scripts/build-mingw-benchmark.sh [--cache DIR] PREFIX
# Result: PREFIX/lib/libbenchmark{,_main}.a, PREFIX/include/benchmark/ and
# PREFIX/lib/cmake/benchmark (find_package(benchmark CONFIG) with
# benchmark_DIR), and PREFIX/benchmark.stamp; a second run does nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
pins=$here/debian-sources.pins
toolchain=$(cd "$here/.." && pwd)/cmake/mingw-i686.cmake
host=i686-w64-mingw32
cxx=$host-g++-posix

die() { echo "build-mingw-benchmark: $*" >&2; exit 1; }
say() { echo "build-mingw-benchmark: $*" >&2; }
usage() { echo "usage: $0 [--cache DIR] PREFIX" >&2; exit 2; }

cache_args=()
if [ "${1:-}" = --cache ]; then
    [ $# -ge 2 ] || usage
    cache_args=(--cache "$2")
    shift 2
fi
{ [ $# -eq 1 ] && [ -n "$1" ] && [ "${1#-}" = "$1" ]; } || usage

version=$(awk '$1 == "benchmark" { print $2; exit }' "$pins")
[ -n "$version" ] || die "$pins pins no benchmark"
upstream=${version#*:}; upstream=${upstream%-*}

mkdir -p "$1" || die "cannot create $1"
prefix=$(cd "$1" && pwd)
stamp=$prefix/benchmark.stamp
key="benchmark=$version recipe=1 $(grep -E '^benchmark ' "$pins" | sha256sum | cut -c1-16)"
if [ -f "$prefix/lib/cmake/benchmark/benchmarkConfig.cmake" ] && [ -f "$stamp" ] \
    && grep -qxF "$key" "$stamp"; then
    exit 0
fi
for t in "$cxx" cmake "$host-objdump"; do
    command -v "$t" >/dev/null 2>&1 || die "$t not found (./build.sh windows installs it)"
done

start=$(date +%s)
work=$prefix/benchmark-work
rm -rf "$work" "$stamp" "$prefix/include/benchmark" "$prefix/lib/cmake/benchmark" \
    "$prefix"/lib/libbenchmark*.a "$prefix/lib/pkgconfig/benchmark.pc"
mkdir -p "$work"
log=$work/log.txt
run() {
    if ! "$@" >>"$log" 2>&1; then
        tail -n 25 "$log" >&2
        die "failed: $* (full log: $log)"
    fi
}

"$here/fetch-debian-sources.sh" "${cache_args[@]}" benchmark "$work"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 4 ] && jobs=4
say "building benchmark $version ($host, $cxx, static Release)"
# GIT_VERSION as Debian's rules pass it: their patch stops reading git tags.
run cmake -S "$work/benchmark" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DGIT_VERSION="$upstream" -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
    -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
run cmake --build "$work/build" -j "$jobs"
run cmake --install "$work/build"

# Check: a static program links through benchmark's CMake package, whose
# target carries shlwapi (Windows builds of benchmark link it).
grep -q 'LINK_ONLY:shlwapi' "$prefix/lib/cmake/benchmark/benchmarkTargets.cmake" \
    || die "benchmark's exported target does not carry shlwapi"
t=$work/linkcheck
mkdir -p "$t"
cat > "$t/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(bmcheck CXX)
find_package(benchmark CONFIG REQUIRED)
add_executable(bmcheck bmcheck.cpp)
target_link_libraries(bmcheck PRIVATE benchmark::benchmark_main)
EOF
cat > "$t/bmcheck.cpp" <<'EOF'
#include <benchmark/benchmark.h>
static void BM_Nothing(benchmark::State& s) { for (auto _ : s) benchmark::ClobberMemory(); }
BENCHMARK(BM_Nothing);
BENCHMARK_MAIN();
EOF
run cmake -S "$t" -B "$t/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -Dbenchmark_DIR="$prefix/lib/cmake/benchmark"
run cmake --build "$t/build"
[ -f "$t/build/bmcheck.exe" ] || die "the link check made no $t/build/bmcheck.exe"
if "$host-objdump" -p "$t/build/bmcheck.exe" | grep -iE 'DLL Name: *lib' >>"$log"; then
    die "the link check's program needs non-system DLLs (full log: $log)"
fi

{
    echo "$key"
    echo "cxx=$cxx $("$cxx" -dumpfullversion 2>/dev/null || true)"
} > "$stamp"
rm -rf "$work"
say "built benchmark $version into $prefix in $(( $(date +%s) - start ))s"
