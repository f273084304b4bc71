# Sourced by the scripts that start desktops, load or instruments (bench/*.sh, tests/under_load.sh,
# tests/install/clean_root.sh): the one way each is started and ended in shell.
#   harness_begin              makes $harness_work; call harness_end at exit (e.g. in a trap)
#   harness_end                ends every helper and load started below, and removes $harness_work
#   start_xvfb NAME [ARG...]   a private X server (ARG: Xvfb's, e.g. -extension GLX); its display,
#                              e.g. ":3", in the variable NAME
#   start_openbox DISPLAY      openbox managing the windows of that X server
#   start_sway RUNTIME         a private headless sway, as nobody under root (sway refuses root),
#                              with RUNTIME (made here) as its runtime folder: clients reach it
#                              with XDG_RUNTIME_DIR=RUNTIME WAYLAND_DISPLAY=wayland-1, as the user
#                              that the array sway_client puts before their command
#   sway_command TEXT          a command to that sway, as swaymsg sends it (e.g. "output
#                              HEADLESS-1 mode 1024x768@144Hz")
#   start_load busy            one busy loop on every core
#   start_load build TREE      beside it, a clean build of TREE over and over
#   start_load suite BUILD RE  or the tests of BUILD whose names RE doesn't match, over and over
#   stop_load                  ends the load
#   instrument_env ARRAY NAME=VALUE...  the instruments' settings into the array ARRAY, each NAME
#                              as instruments.h has it after OSKREL_ (e.g. PROBE_FRAMES=300), for
#                              env; fails on a name it doesn't have
#   figure NAME FILE           one figure of a report (the probe's, the queued display's, the pace
#                              limits'): "-" where it has none

harness_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
harness_helpers=()
harness_load=()
sway_client=()

harness_begin() {
    harness_work=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-harness.XXXXXX")
    chmod 0755 "$harness_work"
}

harness_end() {
    stop_load
    if [ ${#harness_helpers[@]} -gt 0 ]; then
        kill "${harness_helpers[@]}" 2>/dev/null || true
        wait "${harness_helpers[@]}" 2>/dev/null || true
        harness_helpers=()
    fi
    [ -z "${harness_work:-}" ] || rm -rf "$harness_work"
}

start_xvfb() {
    local name=$1 fd file
    shift
    file=$(mktemp "$harness_work/display.XXXXXX")
    exec {fd}>"$file"
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp "$@" 2>/dev/null &
    harness_helpers+=($!)
    exec {fd}>&-
    until [ -s "$file" ]; do
        kill -0 "${harness_helpers[-1]}" 2>/dev/null || { echo "Xvfb did not start" >&2; return 1; }
        sleep 0.1
    done
    printf -v "$name" ':%s' "$(head -n1 "$file")"
}

start_openbox() {
    DISPLAY=$1 openbox >/dev/null 2>&1 &
    harness_helpers+=($!)
}

start_sway() {
    local runtime=$1
    sway_runtime_dir=$runtime
    sway_client=()
    mkdir -m 0700 "$runtime"
    echo "output HEADLESS-1 resolution 1024x768" >"$runtime/config"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$runtime"
        sway_client=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    fi
    "${sway_client[@]}" env -i XDG_RUNTIME_DIR="$runtime" HOME="$runtime" WLR_BACKENDS=headless \
        WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$runtime/config" \
        >"$harness_work/sway.log" 2>&1 &
    harness_helpers+=($!)
    for _ in $(seq 100); do
        [ -S "$runtime/wayland-1" ] && return 0
        sleep 0.1
    done
    echo "sway did not start: $(tail -n 5 "$harness_work/sway.log")" >&2
    return 1
}

sway_command() {
    local sockets=("$sway_runtime_dir"/sway-ipc.*.sock)
    "${sway_client[@]}" swaymsg -s "${sockets[0]}" "$*" >/dev/null
}

# Each part of the load leads its own process group, so that it ends with everything it started.
start_load() {
    local kind=$1
    set -m
    case $kind in
    busy)
        for _ in $(seq "$(nproc)"); do
            bash -c 'while :; do :; done' &
            harness_load+=($!)
        done
        ;;
    build)
        (
            cd "$2"
            while :; do
                rm -rf "$harness_work/load-build"
                cmake -S . -B "$harness_work/load-build" -DBUILD_TESTING=ON >/dev/null 2>&1 || sleep 1
                cmake --build "$harness_work/load-build" --parallel "$(nproc)" >/dev/null 2>&1 ||
                    sleep 1
            done
        ) &
        harness_load+=($!)
        ;;
    suite)
        (while :; do
            ctest --test-dir "$2" -E "$3" --parallel "$(nproc)" >/dev/null 2>&1 || :
        done) &
        harness_load+=($!)
        ;;
    *)
        echo "start_load: no load named $kind" >&2
        set +m
        return 1
        ;;
    esac
    set +m
}

stop_load() {
    # A bare wait would wait for every helper too.
    [ ${#harness_load[@]} -gt 0 ] || return 0
    kill -- "${harness_load[@]/#/-}" 2>/dev/null || true
    wait "${harness_load[@]}" 2>/dev/null || true
    harness_load=()
}

instrument_env() {
    local -n into=$1
    local setting name variable
    shift
    into=()
    for setting in "$@"; do
        name=${setting%%=*}
        variable=OSKREL_$name
        grep -qE "^constexpr const char \*k[A-Za-z]+ = \"$variable\";" "$harness_dir/instruments.h" || {
            echo "instrument_env: instruments.h names no setting $variable" >&2
            return 1
        }
        into+=("$variable=${setting#*=}")
    done
}

figure() {
    awk -v name="$1" '{ for (i = 1; i < NF; i += 2) if ($i == name) { print $(i + 1); found = 1 } }
        END { if (!found) print "-" }' "$2" | tail -n 1
}
