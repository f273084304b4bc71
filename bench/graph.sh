#!/usr/bin/env bash
# Draws the program's pace as a frame-time graph, with gnuplot: a panel for each frame log of the
# frame probe's, side by side, each with one point a present (the interval before it, in
# milliseconds, over the seconds of the run), the display's refresh interval, and the soonest a
# frame may start after the one before (a refresh less a sixteenth; both as tests/harness/pace.h
# has them, at the rate SDL reported then, or 60 Hz where it reported none). A change of the rate
# SDL reports shows as a step of both lines, marked with the new rate.
#   bench/graph.sh BUILD-DIR OUT.png|OUT.svg WIDTHxHEIGHT "CASE=FRAME-LOG"...
# e.g. bench/graph.sh build pace.png 1600x900 "presents that wait (Xvfb)=/tmp/frames"
# CASE names the panel; panels go in rows of up to three. Needs gnuplot (Debian's gnuplot-nox).
set -euo pipefail

. "$(dirname "$0")/common.sh"
[ $# -ge 4 ] || {
    echo "usage: $0 BUILD-DIR OUT.png|OUT.svg WIDTHxHEIGHT \"CASE=FRAME-LOG\"..." >&2
    exit 2
}
bench_begin "$1"
out=$2
size=$3
shift 3
command -v gnuplot >/dev/null || {
    echo "gnuplot is not installed (Debian's gnuplot-nox)" >&2
    exit 1
}
[[ $size =~ ^[0-9]+x[0-9]+$ ]] || {
    echo "not a size: $size (WIDTHxHEIGHT)" >&2
    exit 2
}
case $out in
*.png) terminal="pngcairo size ${size/x/,} font 'sans,10'" ;;
*.svg) terminal="svg size ${size/x/,} font 'sans,10' background rgb 'white'" ;;
*)
    echo "not a PNG or an SVG: $out" >&2
    exit 2
    ;;
esac

panels=$#
columns=$((panels < 3 ? panels : 3))
rows=$(((panels + columns - 1) / columns))
plot=$harness_work/graph.gp
{
    echo "set terminal $terminal"
    echo "set output '$out'"
    echo "set multiplot layout $rows,$columns"
    echo "set xlabel 'time (s)'"
    echo "set ylabel 'interval before the present (ms)'"
    echo "set yrange [0:*]"
    echo "set autoscale xfix"
    echo "set offsets 0, 0, graph 0.15, 0"
    echo "set format x '%g'"
    echo "set grid ytics lc rgb '#dddddd'"
    echo "set key below horizontal maxcols 3 font 'sans,8'"
    panel=0
    for entry in "$@"; do
        name=${entry%%=*}
        log=${entry#*=}
        [ -s "$log" ] || {
            echo "no frame log at $log" >&2
            exit 1
        }
        panel=$((panel + 1))
        data=$harness_work/panel-$panel
        frame_log_intervals "$log" >"$data"
        # The title's quotes are gnuplot's: none in the name.
        echo "set title \"${name//\"/}\""
        echo "unset arrow"
        echo "unset label"
        # Where the rate SDL reports changes: a dotted line, and the new rate.
        awk 'NR > 1 && $5 != hz {
                printf "set arrow from %s, graph 0 to %s, graph 1 nohead dt 3 lc rgb \"#707070\"\n", $1, $1
                printf "set label \"SDL reports %d Hz\" at %s, graph 0.95 offset 0.5, 0 font \"sans,8\"\n", $5, $1
            }
            { hz = $5 }' "$data"
        echo "plot '$data' using 1:2 with points pt 7 ps 0.35 lc rgb '#009000'" \
            "title 'interval before each present', \\"
        echo "     '' using 1:3 with steps lw 1.5 lc rgb '#303030' title 'refresh interval', \\"
        echo "     '' using 1:4 with steps lw 1.5 dt 2 lc rgb '#c05000'" \
            "title 'soonest a frame may start'"
    done
    echo "unset multiplot"
} >"$plot"
gnuplot "$plot"
echo "$out: $panels panels, $size"
