#!/usr/bin/env bash
# Runs a command on a machine made as busy as a shared build machine gets: one busy loop per core,
# and beside them a clean build of this tree in a folder of its own, over and over (compilers on
# every core, files written and read). The load starts before the command and ends with it; the
# command's status is the script's.
#   tests/under_load.sh COMMAND [ARGUMENT...]
# e.g. tests/under_load.sh ctest --test-dir build --parallel "$(nproc)" -R Pacing --repeat until-fail:20
set -euo pipefail

[ $# -gt 0 ] || {
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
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
set +m

status=0
"$@" || status=$?
exit "$status"
