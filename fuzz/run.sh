#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan into
# build/fuzz and runs each for SECONDS seconds, all at once, on a copy of its
# seed corpus (the repository is not written). Exits non-zero when any of
# them finds a crash, a leak, a timeout or runs out of memory, and says
# where the input that did it is.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: fuzz/run.sh SECONDS" >&2
    exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
targets="fuzz_table_loader fuzz_ini_reader fuzz_hex_signature fuzz_codepage fuzz_embed"

# The whole project is instrumented for coverage and sanitizers; only the
# fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt).
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKXPROFILE_BUILD_FUZZERS=ON -DKXPROFILE_BUILD_TESTS=OFF \
    -DKXPROFILE_DEPS_PREFIX="$root/build/native-deps" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
# Only the fuzz targets: the shared library links with -z defs, which the
# sanitizer runtimes do not satisfy under clang.
# shellcheck disable=SC2086
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target $targets

# The test locales, made once; targets skip any that cannot be made.
export LOCPATH="$build/locales"
if [ ! -f "$LOCPATH/.stamp" ]; then
    sh "$root/tests/make_locales.sh" "$LOCPATH" || echo "run.sh: some test locales are missing" >&2
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

work="$build/work"
pids=""
for target in $targets; do
    dir="$work/$target"
    rm -rf "$dir/corpus"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    if [ -d "$root/fuzz/corpus/$target" ]; then
        cp "$root/fuzz/corpus/$target/"* "$dir/corpus/"
    else
        # Made by the build (fuzz/CMakeLists.txt); a small real DLL of the
        # Windows build joins it when it is there.
        cp "$build/fuzz/corpus/$target/"* "$dir/corpus/"
        dll="$root/build/windows/tests/kxpe_fixture.dll"
        if [ -f "$dll" ]; then cp "$dll" "$dir/corpus/real-kxpe_fixture.dll"; fi
    fi
    dict=""
    [ -f "$root/fuzz/$target.dict" ] && dict="-dict=$root/fuzz/$target.dict"
    # shellcheck disable=SC2086
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" $dict \
        "$dir/corpus" "$root/fuzz/regressions/$target" >"$dir/log" 2>&1 &
    pids="$pids $!"
    echo "run.sh: $target running, log in $dir/log"
done

status=0
set -- $pids
for target in $targets; do
    pid=$1
    shift
    dir="$work/$target"
    if wait "$pid"; then
        stat() { grep -o "stat::$1: *[0-9]*" "$dir/log" | tail -1 | grep -o '[0-9]*$' || echo '?'; }
        echo "run.sh: $target: no crash in $(stat number_of_executed_units) runs" \
             "($(stat average_exec_per_sec) exec/s, $(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/log" | tail -1))"
    else
        status=1
        echo "run.sh: $target FAILED; see $dir/log" >&2
        for found in "$dir/artifacts/"*; do
            [ -e "$found" ] && echo "run.sh:   input: $found" >&2
        done
        grep -m1 -E 'ERROR: |INVARIANT FAILED|runtime error' "$dir/log" >&2 || true
    fi
done
exit $status
