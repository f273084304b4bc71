#!/usr/bin/env bash
# Runs a command on a machine made as busy as a shared build machine gets: one busy loop per core,
# and beside them a clean build of this tree in a folder of its own, over and over (compilers on
# every core, files written and read). Or, with --suite-beside, beside the rest of the test suite
# instead: the tests of BUILD-DIR whose names EXCLUDE doesn't match, run over and over. The load
# starts before the command and ends with it; the command's status is the script's.
#   tests/under_load.sh [--suite-beside BUILD-DIR EXCLUDE] COMMAND [ARGUMENT...]
# e.g. tests/under_load.sh ctest --test-dir build --parallel "$(nproc)" --repeat until-fail:3
#      tests/under_load.sh --suite-beside build 'Pacing|QueuedPresents' \
#          ctest --test-dir build -R 'Pacing|QueuedPresents' --repeat until-fail:20
set -euo pipefail

suite_beside=
if [ "${1:-}" = --suite-beside ] && [ $# -ge 4 ]; then
    suite_beside=$(realpath "$2")
    exclude=$3
    shift 3
fi
[ $# -gt 0 ] || {
    echo "usage: $0 [--suite-beside BUILD-DIR EXCLUDE] COMMAND [ARGUMENT...]" >&2
    exit 2
}
source_tree=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-load.XXXXXX")
load=()
stop_load() {
    [ ${#load[@]} -eq 0 ] || kill -- "${load[@]/#/-}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap stop_load EXIT

# Each part of the load leads its own process group, so that it ends with everything it started.
set -m
if [ -n "$suite_beside" ]; then
    (while :; do
        ctest --test-dir "$suite_beside" -E "$exclude" --parallel "$(nproc)" >/dev/null 2>&1 || :
    done) &
    load+=($!)
else
    for _ in $(seq "$(nproc)"); do
        bash -c 'while :; do :; done' &
        load+=($!)
    done
    (
        cd "$source_tree"
        while :; do
            rm -rf "$work/build"
            cmake -S . -B "$work/build" -DBUILD_TESTING=ON >/dev/null 2>&1 || sleep 1
            cmake --build "$work/build" --parallel "$(nproc)" >/dev/null 2>&1 || sleep 1
        done
    ) &
    load+=($!)
fi
set +m

status=0
"$@" || status=$?
exit "$status"
