# Sourced by the measuring scripts, beside the tests' harness (tests/harness/harness.sh: desktops,
# load, the instruments' settings and the readers of their reports): the build they measure, and
# runs of the program in it with the frame probe.
#   bench_begin BUILD-DIR   checks the build and begins the harness on it (harness_begin), ending
#                           it at exit
#   files_of DESKTOP        a folder the program may write in on that desktop (a handle of
#                           start_desktop's, or "-" for none: a bare session, no display)
#   probed_command ARRAY DESKTOP [--preload LIBRARY] [VARIABLE=VALUE...]
#                           into ARRAY, the command that runs the program on DESKTOP with the frame
#                           probe preloaded (and LIBRARY after it) and the settings given; the
#                           probe reports into $probed_report
#   run_probed REPORTS DESKTOP [--preload LIBRARY] [VARIABLE=VALUE...]
#                           runs that command once, and appends the probe's report to REPORTS. What
#                           the platform's libraries say on stderr has no part in a figure, and is
#                           dropped.
#   describe_machine        the machine and the SDL and Mesa it has
#   sdl2_compat_dir         the folder of Debian's libsdl2-compat where it is installed beside SDL
#                           2, for LD_LIBRARY_PATH; nothing where it isn't

. "$(dirname "${BASH_SOURCE[0]}")/../tests/harness/harness.sh"

bench_begin() {
    harness_begin "$1" || exit 1
    trap harness_end EXIT
    # Stopped, it takes its desktops down all the same.
    trap 'exit 143' TERM
    trap 'exit 130' INT
}

files_of() {
    if [ "$1" = - ]; then
        echo "$harness_work"
    else
        local files=${1}_files
        echo "${!files}"
    fi
}

probed_command() {
    local -n command=$1
    local desktop=$2 preload=$harness_probe program=$harness_program
    shift 2
    local environment=(HOME="$harness_work" XDG_RUNTIME_DIR="$harness_work") client=()
    if [ "$desktop" != - ]; then
        local -n desktop_env=${desktop}_env desktop_as=${desktop}_as
        environment=("${desktop_env[@]}")
        client=("${desktop_as[@]}")
        program=$(desktop_do "$desktop" share "$harness_program")
        preload=$(desktop_do "$desktop" share "$harness_probe")
    fi
    if [ "${1:-}" = --preload ]; then
        preload+=:$([ "$desktop" = - ] && echo "$2" || desktop_do "$desktop" share "$2")
        shift 2
    fi
    probed_report=$(files_of "$desktop")/probe-report
    # The count the desktop tool reads while it waits for the first frame (`frame PID`).
    local counter
    counter=$(files_of "$desktop")/frames-presented
    rm -f "$probed_report" "$counter"
    local report_setting
    instrument_env report_setting PROBE_REPORT="$probed_report" PROBE_COUNTER="$counter"
    command=("${harness_detached[@]}" env -i "${environment[@]}" "$@" "${report_setting[@]}"
        LD_PRELOAD="$preload" "${client[@]}" "$program")
}

run_probed() {
    local reports=$1 probed
    shift
    probed_command probed "$@"
    "${probed[@]}" 2>/dev/null || true
    cat "$probed_report" >>"$reports"
}

describe_machine() {
    echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs;" \
        "SDL 2 from $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' libsdl2-2.0-0 \
            libsdl2-compat 2>/dev/null | awk '$1 == "ii" { printf "%s%s %s", n++ ? " and " : "", $2, $3 }')," \
        "Mesa $(dpkg-query -W -f='${Version}' libgl1-mesa-dri 2>/dev/null)"
}

sdl2_compat_dir() {
    local library
    library=$(dpkg-query -L libsdl2-compat 2>/dev/null | grep '/sdl2-compat/libSDL2-2.0.so.0$' | head -n 1 || true)
    [ -z "$library" ] || dirname "$library"
}
