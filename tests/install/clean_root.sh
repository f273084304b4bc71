#!/usr/bin/env bash
# As root, with this machine's Debian mirror reachable: installs a built package with apt-get into
# a pristine root of a Debian release (this machine's own by default) and of the package's
# architecture (an arm64 one runs under qemu-user), starts the installed program there on a private
# Xvfb and on a private headless sway of this machine's (the tests' own desktops, from the build
# that made the package), and passes when on each it presents frames with an accelerated renderer
# (so a run-time library the package fails to bring can't hide behind SDL's software renderer),
# ends with status 0 when asked to quit, and says nothing. The frame probe of that build counts the
# frames, or PROBE, one built for the package's architecture. Needs debootstrap and what the tests
# need here.
#   tests/install/clean_root.sh build/oskrel_1.0.0_amd64.deb build [SUITE [PROBE]]
set -euo pipefail

deb=$(realpath "$1")
build=$(realpath "$2")
. "$(dirname "$0")/pristine_root.sh"
. "$(dirname "$0")/../harness/harness.sh"
suite=${3:-$(pristine_host_suite)}
arch=$(dpkg-deb -f "$deb" Architecture)
command -v debootstrap >/dev/null || { echo "debootstrap is missing here" >&2; exit 1; }
frames=120

work=$(mktemp -d "${TMPDIR:-/var/tmp}/oskrel-clean-root.XXXXXX")
root=$work/root
mkdir "$root"
# sway's user passes through it to the runtime folder inside the root.
chmod 0755 "$work"
harness_begin "$build"
probe=$(realpath "${4:-$harness_probe}")
hang_limit=$(figure hang_limit_s "$harness_pace_limits")
cleanup() {
    harness_end
    if pristine_root_remove "$root"; then
        rm -rf "$work"
    else
        echo "left $work in place" >&2
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL ($suite $arch): $*" >&2
    exit 1
}

pristine_root_make "$root" "$suite" "$arch"
cp "$deb" "$probe" "$root/tmp/"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "./tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    fail "apt-get install: $(tail -n 5 "$work/install.log")"
echo "installed in $suite $arch: $(chroot "$root" dpkg-query -W -f='${Package} ${Version} (${Status})' oskrel)"

# run_installed DESKTOP USER VARIABLE...: the installed program in the root, as USER, with the
# probe, until it has presented $frames frames; checks how it ended, what it said and which
# renderer it drew with.
run_installed() {
    local desktop=$1 user=$2 status=0 report probe_settings
    shift 2
    instrument_env probe_settings PROBE_FRAMES=$frames PROBE_REPORT="/tmp/probe-$desktop"
    chroot --userspec="$user" "$root" env -i HOME=/tmp "$@" LD_PRELOAD="/tmp/$(basename "$probe")" \
        "${probe_settings[@]}" /usr/bin/oskrel >"$work/$desktop.out" 2>&1 &
    local program=$!
    for _ in $(seq "$((${hang_limit%.*} * 10))"); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program" 2>/dev/null && {
        kill -KILL "$program"
        fail "$desktop: still running after $hang_limit s"
    }
    wait "$program" || status=$?
    [ "$status" -eq 0 ] || fail "$desktop: exit status $status: $(cat "$work/$desktop.out")"
    [ ! -s "$work/$desktop.out" ] || fail "$desktop: it said: $(cat "$work/$desktop.out")"
    report=$root/tmp/probe-$desktop
    [ -s "$report" ] || fail "$desktop: no frames reported"
    [ "$(figure frames "$report")" = "$frames" ] || fail "$desktop: $(cat "$report")"
    [ "$(figure software_renderer "$report")" = 0 ] ||
        fail "$desktop: drew with SDL's software renderer, so OpenGL could not be had: $(cat "$report")"
    echo "PASS on $desktop: frames $(figure frames "$report") fps $(figure fps "$report")"
}

# value_of NAME VARIABLE=VALUE...: the value that the list gives NAME.
value_of() {
    local name=$1 variable
    shift
    for variable in "$@"; do
        [ "${variable%%=*}" != "$name" ] || { echo "${variable#*=}"; return 0; }
    done
    return 1
}

# X11: the server's abstract socket reaches into the root, which shares this machine's network.
start_desktop x Xvfb || fail "Xvfb did not start"
run_installed x11 0:0 DISPLAY="$(value_of DISPLAY "${x_env[@]}")" XDG_RUNTIME_DIR=/tmp

# Wayland: sway refuses root, so it and its client run as nobody, with their runtime folder inside
# the root.
runtime=/tmp/runtime
start_desktop wayland Sway --runtime "$root$runtime" || fail "sway did not start"
run_installed wayland "$(id -u nobody):$(id -g nobody)" HOME=$runtime XDG_RUNTIME_DIR=$runtime \
    WAYLAND_DISPLAY="$(value_of WAYLAND_DISPLAY "${wayland_env[@]}")"
