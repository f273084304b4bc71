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

. "$(dirname "$0")/harness/harness.sh"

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

harness_begin
trap harness_end EXIT
if [ -n "$suite_beside" ]; then
    start_load suite "$suite_beside" "$exclude"
else
    start_load busy
    start_load build "$(realpath "$(dirname "$0")/..")"
fi

status=0
"$@" || status=$?
exit "$status"
