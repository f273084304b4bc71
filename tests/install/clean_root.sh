#!/usr/bin/env bash
# Run by hand, as root, with this machine's Debian mirror reachable: installs a built package into
# a pristine Debian 12 root with apt-get, starts the installed program there on a private Xvfb of
# this machine's, and passes when its window shows and a SIGTERM ends it with status 0.
# Needs debootstrap, xvfb and x11-utils here.
#   tests/install/clean_root.sh build/oskrel_1.0.0_amd64.deb
set -euo pipefail

deb=$(realpath "$1")
. "$(dirname "$0")/pristine_root.sh"
for tool in debootstrap Xvfb xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing here" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/oskrel-clean-root.XXXXXX")
root=$work/root
mkdir "$root"
cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    if pristine_root_remove "$root"; then
        rm -rf "$work"
    else
        echo "left $work in place" >&2
    fi
}
trap cleanup EXIT

pristine_root_make "$root" "$(pristine_host_suite)"
cp "$deb" "$root/tmp/"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "./tmp/$(basename "$deb")" >"$work/install.log" 2>&1
echo "installed: $(chroot "$root" dpkg-query -W -f='${Package} ${Version} (${Status})' oskrel)"

# The server's abstract socket reaches into the root: it shares this machine's network.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
until [ -s "$work/display" ]; do sleep 0.1; done
display=:$(head -n1 "$work/display")

chroot "$root" env -i DISPLAY="$display" HOME=/tmp XDG_RUNTIME_DIR=/tmp /usr/bin/oskrel \
    2>"$work/stderr" &
program=$!
for _ in $(seq 100); do
    DISPLAY=$display xwininfo -root -tree | grep -q '"Oskrel"' && break
    sleep 0.1
done
DISPLAY=$display xwininfo -root -tree | grep '"Oskrel"' || { echo "FAIL: no window" >&2; exit 1; }
kill -TERM "$program"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status" >&2; exit 1; }
[ ! -s "$work/stderr" ] || { echo "FAIL: stderr: $(cat "$work/stderr")" >&2; exit 1; }
echo "PASS: the installed program showed its window and ended with status 0"
