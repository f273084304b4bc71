# Sourced by the scripts that start desktops, load or instruments (bench/*.sh, tests/under_load.sh,
# tests/install/clean_root.sh): the one way each is started, ended and read in shell.
#   harness_begin [BUILD-DIR]  makes $harness_work; call harness_end at exit (e.g. in a trap). With
#                              a build of the tests, names the program and the instruments in it:
#                              $harness_program, $harness_probe, $harness_queued_display,
#                              $harness_slow_presents, and $harness_pace_limits, a file with the
#                              pace's limits and scenario numbers as a report's line (pace.h)
#   harness_detached           (an array) the command a desktop tool or the program runs under,
#                              holding none of the script's descriptors but the standard three
#   harness_end                ends every desktop, helper and load started below, and removes
#                              $harness_work
#   desktop_rows [HZ]          the names of the tests' desktops (tests/support/desktop.h), a line
#                              each, from the build's desktop tool; with HZ, those whose output
#                              starts at that rate
#   start_desktop HANDLE ROW [--runtime DIR] [SERVER-ARGUMENT...]
#                              the desktop of one of those rows, started as the tests start it, by
#                              the build's desktop tool (tests/support/desktop_tool.cpp, which says
#                              what DIR and the arguments are). Once it takes clients:
#                              ${HANDLE}_env, the session's environment for a program there, and
#                              ${HANDLE}_as, the command such a program runs under (arrays; the
#                              second empty where none), and ${HANDLE}_files, a folder it may write
#                              in. Status 77 where the desktop isn't installed here, saying why.
#   stop_desktop HANDLE        takes that desktop down
#   desktop_do HANDLE REQUEST  a request to that desktop, as the tool takes it (share FILE, frame PID,
#                              close, hide, show, press KEY, refresh HZ); prints the answer's value,
#                              and fails, saying why, where the request does
#   start_load busy            one busy loop on every core
#   start_load build TREE      beside it, a clean build of TREE over and over
#   start_load suite BUILD RE  or the tests of BUILD whose names RE doesn't match, over and over
#   stop_load                  ends the load
#   instrument_env ARRAY NAME=VALUE...  the instruments' settings into the array ARRAY, each NAME
#                              as instruments.h has it after OSKREL_ (e.g. PROBE_FRAMES=300), for
#                              env; fails on a name it doesn't have
# The instruments' reports and frame log, read by the build's figures tool and nowhere else
# (tests/support/figures_tool.cpp, which says what each prints); a name that no figure, limit or
# column has fails, and so does a figure that a report lacks:
#   figure NAME FILE           one figure of a report (the probe's, the queued display's, the pace
#                              limits'), from its last line
#   figure_over STAT NAME FILE the median, min or max of one figure over the report lines in FILE
#                              that have it ("-" where none does)
#   frame_log_span LOG FROM TO the presents of a frame log that returned from FROM to TO, as a
#                              report's line: frames, fps, median_interval_ms, reported_hz and
#                              held_back
#   frame_log_intervals LOG    a line a present after the first: its time, the interval before it,
#                              the refresh interval and the soonest a frame may start, and the rate
#   frame_log_clock            the frame log's clock now (CLOCK_MONOTONIC), in seconds

harness_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
harness_helpers=()
harness_load=()
harness_desktops=()

# What a script runs a desktop tool or the program under: it holds none of the script's
# descriptors but the standard three (other desktops' requests among them), so that a desktop
# whose script is gone sees its requests end, whatever else is still running.
harness_detached=(perl -e
    'use POSIX; POSIX::close($_) for 3 .. 1023; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"')

harness_begin() {
    harness_work=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-harness.XXXXXX")
    chmod 0755 "$harness_work"
    [ $# -gt 0 ] || return 0
    local build file
    build=$(realpath "$1")
    harness_program=$build/oskrel
    harness_probe=$build/tests/harness/liboskrel_frame_probe.so
    harness_queued_display=$build/tests/harness/liboskrel_queued_display.so
    harness_slow_presents=$build/tests/harness/liboskrel_slow_presents.so
    harness_desktop_tool=$build/tests/oskrel_desktop
    harness_figures=$build/tests/oskrel_figures
    for file in "$harness_program" "$harness_probe" "$harness_queued_display" \
        "$harness_slow_presents" "$harness_desktop_tool" "$harness_figures"; do
        [ -e "$file" ] || {
            echo "missing $file: build with the tests first" >&2
            return 1
        }
    done
    harness_pace_limits=$harness_work/pace_limits
    "$harness_figures" limits >"$harness_pace_limits"
}

harness_end() {
    stop_load
    local handle fd
    # All at once: each desktop's tool takes its desktop down once its requests end.
    for handle in "${harness_desktops[@]}"; do
        end_requests "$handle"
    done
    for handle in "${harness_desktops[@]}"; do
        local pid=${handle}_pid
        wait "${!pid}" 2>/dev/null || true
    done
    harness_desktops=()
    if [ ${#harness_helpers[@]} -gt 0 ]; then
        kill "${harness_helpers[@]}" 2>/dev/null || true
        wait "${harness_helpers[@]}" 2>/dev/null || true
        harness_helpers=()
    fi
    [ -z "${harness_work:-}" ] || rm -rf "$harness_work"
}

desktop_rows() {
    "$harness_desktop_tool" --rows | awk -v hz="${1:-}" 'hz == "" || $2 == hz { print $1 }'
}

start_desktop() {
    local handle=$1 kind rest status=0
    shift
    [ -n "${harness_desktop_tool:-}" ] || {
        echo "start_desktop: harness_begin was given no build" >&2
        return 1
    }
    local dir=$harness_work/desktop-$handle
    mkdir "$dir"
    mkfifo "$dir/requests" "$dir/answers"
    "${harness_detached[@]}" "$harness_desktop_tool" "$@" <"$dir/requests" >"$dir/answers" \
        2>"$dir/log" &
    declare -g "${handle}_pid=$!"
    local requests answers
    exec {requests}>"$dir/requests" {answers}<"$dir/answers"
    declare -g "${handle}_requests=$requests" "${handle}_answers=$answers"
    harness_desktops+=("$handle")
    declare -ga "${handle}_env=()" "${handle}_as=()"
    local -n environment=${handle}_env client=${handle}_as
    while read -r -u "$answers" kind rest; do
        case $kind in
        env) environment+=("$rest") ;;
        as) read -ra client <<<"$rest" ;;
        files) declare -g "${handle}_files=$rest" ;;
        ready) return 0 ;;
        esac
    done
    local pid=${handle}_pid
    wait "${!pid}" || status=$?
    echo "start_desktop $*: $(cat "$dir/log")" >&2
    return $((status == 0 ? 1 : status))
}

# end_requests HANDLE: closes that desktop's requests, and so its tool takes it down.
end_requests() {
    local fd=${1}_requests
    fd=${!fd}
    exec {fd}>&-
}

stop_desktop() {
    local handle=$1 fd pid kept=() entry
    end_requests "$handle"
    fd=${handle}_answers
    fd=${!fd}
    exec {fd}<&-
    pid=${handle}_pid
    wait "${!pid}" 2>/dev/null || true
    for entry in "${harness_desktops[@]}"; do
        [ "$entry" = "$handle" ] || kept+=("$entry")
    done
    harness_desktops=("${kept[@]}")
}

desktop_do() {
    local handle=$1 answer
    shift
    local requests=${handle}_requests answers=${handle}_answers
    echo "$*" >&"${!requests}"
    read -r -u "${!answers}" answer || {
        echo "desktop_do $handle $*: the desktop is gone" >&2
        return 1
    }
    case $answer in
    ok) ;;
    "ok "*) echo "${answer#ok }" ;;
    *)
        echo "desktop_do $handle $*: $answer" >&2
        return 1
        ;;
    esac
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
    local setting variable settings
    shift
    into=()
    settings=$("$harness_figures" settings)
    for setting in "$@"; do
        variable=OSKREL_${setting%%=*}
        grep -qxF "$variable" <<<"$settings" || {
            echo "instrument_env: instruments.h names no setting $variable" >&2
            return 1
        }
        into+=("$variable=${setting#*=}")
    done
}

figure() {
    "$harness_figures" get "$1" "$2"
}

figure_over() {
    "$harness_figures" over "$1" "$2" "$3"
}

frame_log_span() {
    "$harness_figures" span "$1" "$2" "$3"
}

frame_log_intervals() {
    "$harness_figures" intervals "$1"
}

frame_log_clock() {
    "$harness_figures" clock
}
