#!/usr/bin/env bash
# Makes the README's pictures of the program given a whole output, which it shows its picture in
# the middle of: on cage, a kiosk (docs/kiosk.png), and on the console, in the console's test
# machine (docs/console.png). Each is the whole output, read back as the tests read it.
# Run by hand after a build with the tests:  bench/screenshots.sh [build-dir] [docs-dir]
set -euo pipefail

here=$(realpath "$(dirname "$0")")
build=$(realpath "${1:-build}")
docs=$(realpath -m "${2:-$here/../docs}")
mkdir -p "$docs"

# shot ROW FILE: the program on that row's desktop, its whole output once it has drawn a frame.
shot() {
    . "$here/common.sh"
    bench_begin "$build"
    start_desktop shown "$1"
    local probed pid
    probed_command probed shown
    "${probed[@]}" 2>/dev/null &
    pid=$!
    desktop_do shown frame "$pid"
    sleep 1
    desktop_do shown picture "$2"
    kill -TERM "$pid"
    wait "$pid" || true
    echo "$1: $2"
}

if [ "${3:-}" = --in-console-machine ]; then
    shot Console "$docs/console.png"
    exit 0
fi
(shot Cage "$docs/kiosk.png")
# The console in its machine, which sees this root read-only and writes into the run's folder;
# what it says goes to that folder's console.
"$here/../tests/console/make_machine.sh" "$build/console-machine"
run=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-shots.XXXXXX")
trap 'rm -rf "$run"' EXIT
status=0
"$here/../tests/console/machine.sh" "$build/console-machine" "$run" \
    "$here/screenshots.sh" "$build" /tmp/run --in-console-machine || status=$?
[ "$status" -eq 0 ] || tail -20 "$run/console"
[ "$status" -eq 0 ] && cp "$run/console.png" "$docs/console.png" && echo "Console: $docs/console.png"
exit "$status"
