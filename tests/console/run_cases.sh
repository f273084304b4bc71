#!/usr/bin/env bash
# Runs every test case of the console's row (Desktops/.../Console) in the console's test machine,
# one boot for them all, and ends with their status: 0 where each passed or was skipped saying
# why, 1 where one failed. Ends with status 77 (a skip), saying why, where the machine can't be
# had here: no qemu, no kernel or kernel source for it, or another architecture's root.
#   tests/console/run_cases.sh BUILD-FOLDER
set -euo pipefail

build=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
skip() { echo "skipped: $*"; exit 77; }

[ "$(dpkg --print-architecture)" = amd64 ] ||
    skip "the console machine is an amd64 one, and this root is $(dpkg --print-architecture)"
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (Debian's qemu-system-x86)"
case $build/ in
/tmp/*) skip "the build is in /tmp, which the console machine has a folder of its own for" ;;
esac
made=0
"$here/make_machine.sh" "$build/console-machine" 2>"$build/console-machine.log" || made=$?
case $made in
0) ;;
2) skip "$(cat "$build/console-machine.log")" ;;
*) echo "the console machine was not made:" >&2; cat "$build/console-machine.log" >&2; exit 1 ;;
esac

run=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-console.XXXXXX")
trap 'rm -rf "$run"' EXIT
# The cases, a test binary at a time, each one's output in a log of its own.
cat >"$run/cases.sh" <<CASES
status=0
for binary in oskrel_desktop_tests oskrel_endurance_tests; do
    if [ ! -x "$build/tests/\$binary" ]; then
        echo "no $build/tests/\$binary in the console machine" >/tmp/run/\$binary.log
        status=1
        continue
    fi
    "$build/tests/\$binary" --gtest_filter='*/Console:*/Console_*' >/tmp/run/\$binary.log 2>&1 ||
        status=1
done
exit \$status
CASES
status=0
"$here/machine.sh" "$build/console-machine" "$run" sh /tmp/run/cases.sh || status=$?
for log in "$run"/*.log; do
    [ -f "$log" ] && cat "$log"
done
exit "$status"
