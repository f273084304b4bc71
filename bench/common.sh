# Sourced by the measuring scripts: their work folder, the helpers they start and end, private X
# servers, and medians of the figures the frame probe reports.
#   bench_begin BUILD-DIR   checks the build, makes $work and sets $program, $probe and $tests
#   start_xvfb NAME [ARG]   a private X server, its display in the variable NAME
#   median FIELD FILE       the median of one named figure over the report lines in FILE

bench_begin() {
    build_dir=$(realpath "$1")
    program=$build_dir/oskrel
    probe=$build_dir/bench/liboskrel_frame_probe.so
    tests=$build_dir/tests
    for file in "$program" "$probe" "$tests/liboskrel_queued_display.so"; do
        [ -e "$file" ] || {
            echo "missing $file: build with the tests first" >&2
            exit 1
        }
    done
    work=$(mktemp -d)
    chmod 0755 "$work"
    helpers=()
    trap '[ ${#helpers[@]} -eq 0 ] || kill "${helpers[@]}" 2>/dev/null; rm -rf "$work"' EXIT
}

start_xvfb() {
    local name=$1 fd
    shift
    exec {fd}>"$work/$name"
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp "$@" 2>/dev/null &
    helpers+=($!)
    until [ -s "$work/$name" ]; do sleep 0.1; done
    printf -v "$name" ':%s' "$(head -n1 "$work/$name")"
}

median() {
    awk -v field="$1" '{ for (i = 1; i < NF; i++) if ($i == field) print $(i + 1) }' "$2" |
        sort -g | awk '{ v[NR] = $1 }
            END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The machine and the SDL and Mesa it has.
describe_machine() {
    echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs;" \
        "SDL $(dpkg-query -W -f='${Version}\n' libsdl2-2.0-0 libsdl2-compat 2>/dev/null | head -n1)," \
        "Mesa $(dpkg-query -W -f='${Version}' libgl1-mesa-dri 2>/dev/null)"
}
