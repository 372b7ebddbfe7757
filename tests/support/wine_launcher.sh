#!/usr/bin/env bash
# Runs one Windows test program under Wine:
#   wine_launcher.sh WINE-COMMAND... PROGRAM [ARGUMENT...]
#
# Under load Wine now and then fails to start a program at all: the client
# loses its connection to the Wine server, or cannot reach one, and says so
# on stderr before the program has run; or, for a GoogleTest program (one
# given a --gtest_ option), it ends with nothing on stdout at all, where
# every run of such a program prints its banner before the first test.
# Only such a start is made again, up to KX_WINE_STARTS (3) starts in all.
# A program that ran is never run again, whatever its status: anything on
# its stdout, or any line on stderr that is not one of Wine's own start
# failures, means it ran, and its failure is the test's. Output is passed
# on once the run is over, stdout then stderr.
set -u

if [ $# -lt 2 ]; then
    echo "usage: wine_launcher.sh WINE-COMMAND... PROGRAM [ARGUMENT...]" >&2
    exit 2
fi

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# Whether the run in $out/$err is a start that Wine itself failed: nothing
# on stdout, and stderr holds Wine's words for a lost or unreachable server
# and nothing else (continuation lines of its messages are indented).
failed_to_start() {
    [ -s "$out" ] && return 1
    [ -s "$err" ] || { [ "$gtest" = 1 ]; return; }
    ! grep -v -E -e '^wine client error:' \
        -e '^wine: a wine server seems to be running, but I cannot connect' \
        -e '^wine: (could not|cannot|can'\''t) (connect to|start|exec|find) (the )?wineserver' \
        -e '^wineserver: ' -e '^[[:space:]]' "$err" | grep -q .
}

gtest=0
for a in "$@"; do
    case "$a" in --gtest_*) gtest=1 ;; esac
done

starts=${KX_WINE_STARTS:-3}
for ((start = 1; ; ++start)); do
    "$@" >"$out" 2>"$err"
    status=$?
    [ "$status" -ne 0 ] && [ "$start" -lt "$starts" ] && failed_to_start || break
    echo "wine_launcher: Wine failed to start the program (start $start of $starts, status $status): $(head -n 1 "$err")" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
