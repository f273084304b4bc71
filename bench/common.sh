# Sourced by the measuring scripts, beside the tests' harness (tests/harness/harness.sh: desktops,
# load, the instruments' settings and reports): the build they measure, and statistics of the
# figures the frame probe reports.
#   bench_begin BUILD-DIR   checks the build, begins the harness, and sets $program, $probe,
#                           $queued_display and the pace's limits ($pace_limits, a report's line)
#   median FIELD FILE       the median of one named figure over the report lines in FILE
#   describe_machine        the machine and the SDL and Mesa it has
#   sdl2_compat_dir         the folder of Debian's libsdl2-compat where it is installed beside SDL
#                           2, for LD_LIBRARY_PATH; nothing where it isn't

. "$(dirname "${BASH_SOURCE[0]}")/../tests/harness/harness.sh"

bench_begin() {
    local build_dir
    build_dir=$(realpath "$1")
    program=$build_dir/oskrel
    probe=$build_dir/tests/harness/liboskrel_frame_probe.so
    queued_display=$build_dir/tests/harness/liboskrel_queued_display.so
    local limits=$build_dir/tests/harness/oskrel_pace_limits
    for file in "$program" "$probe" "$queued_display" "$limits"; do
        [ -e "$file" ] || {
            echo "missing $file: build with the tests first" >&2
            exit 1
        }
    done
    harness_begin
    trap harness_end EXIT
    pace_limits=$harness_work/pace_limits
    "$limits" >"$pace_limits"
}

median() {
    awk -v field="$1" '{ for (i = 1; i < NF; i++) if ($i == field) print $(i + 1) }' "$2" |
        sort -g | awk '{ v[NR] = $1 }
            END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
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
