#!/usr/bin/env bash
# Runs the real program for a fixed number of frames, on a private Xvfb (paced by its 60 Hz refresh)
# and on SDL's offscreen driver (unpaced), with render batching on and off, and prints the median
# of several runs of each figure. Run by hand after a build:  bench/measure.sh [build-dir] [runs]
set -euo pipefail

build_dir=$(realpath "${1:-build}")
runs=${2:-5}
xvfb_frames=${XVFB_FRAMES:-300}
offscreen_frames=${OFFSCREEN_FRAMES:-3000}
program=$build_dir/oskrel
probe=$build_dir/bench/liboskrel_frame_probe.so
for file in "$program" "$probe"; do
    [ -e "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done

work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do sleep 0.1; done
display=:$(head -n1 "$work/display")

# median FIELD FILE: the median of one named figure over the report lines in FILE.
median() {
    awk -v field="$1" '{ for (i = 1; i < NF; i++) if ($i == field) print $(i + 1) }' "$2" |
        sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs;" \
    "SDL $(dpkg-query -W -f='${Version}' libsdl2-2.0-0 2>/dev/null)," \
    "Mesa $(dpkg-query -W -f='${Version}' libgl1-mesa-dri 2>/dev/null); $runs runs each, medians"
printf '%-10s %-9s %7s %16s %11s %15s %13s\n' driver batching frames cpu_us_per_frame fps \
    first_frame_ms peak_rss_kib
for driver in x11 offscreen; do
    if [ "$driver" = x11 ]; then frames=$xvfb_frames; else frames=$offscreen_frames; fi
    for batching in 1 0; do
        reports=$work/$driver-$batching
        : >"$reports"
        for _ in $(seq "$runs"); do
            # On X the program picks its driver itself, as it does for a user.
            chosen=()
            [ "$driver" = x11 ] || chosen=(SDL_VIDEODRIVER="$driver")
            env -i HOME="$work" XDG_RUNTIME_DIR="$work" DISPLAY="$display" "${chosen[@]}" \
                SDL_RENDER_BATCHING="$batching" \
                OSKREL_PROBE_FRAMES="$frames" OSKREL_PROBE_REPORT="$work/report" \
                LD_PRELOAD="$probe" "$program"
            cat "$work/report" >>"$reports"
        done
        printf '%-10s %-9s %7s %16s %11s %15s %13s\n' "$driver" \
            "$([ "$batching" = 1 ] && echo on || echo off)" "$frames" \
            "$(median cpu_us_per_frame "$reports")" "$(median fps "$reports")" \
            "$(median first_frame_ms "$reports")" "$(median peak_rss_kib "$reports")"
    done
    on=$(median cpu_us_per_frame "$work/$driver-1")
    off=$(median cpu_us_per_frame "$work/$driver-0")
    echo "$driver: CPU per frame with batching on / off = $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')"
done
