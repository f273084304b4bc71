#!/usr/bin/env bash
# Runs the real program on a private Xvfb (its present waits, 300 frames) and on SDL's offscreen
# driver (its present doesn't, 12 seconds with llvmpipe's threads as a 2-core machine has them),
# with render batching on and off, and on Xvfb with vsync turned off in the environment; prints the
# median of several runs of each figure. Run by hand after a build:  bench/measure.sh [build-dir] [runs]
set -euo pipefail

build_dir=$(realpath "${1:-build}")
runs=${2:-5}
xvfb_frames=${XVFB_FRAMES:-300}
offscreen_seconds=${OFFSCREEN_SECONDS:-12}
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

# scenario NAME [VARIABLE=VALUE...]: runs the program $runs times with the probe and the given
# settings, and prints one line of medians. Runs on the offscreen driver go on for
# $offscreen_seconds seconds with memory noted halfway; the others for $xvfb_frames frames.
scenario() {
    local name=$1 reports=$work/$1
    shift
    local limit=(OSKREL_PROBE_FRAMES="$xvfb_frames")
    case " $* " in *" SDL_VIDEODRIVER=offscreen "*)
        limit=(OSKREL_PROBE_SECONDS="$offscreen_seconds" LP_NUM_THREADS=2
            OSKREL_PROBE_MARK_SECONDS=$((offscreen_seconds / 2))) ;;
    esac
    : >"$reports"
    for _ in $(seq "$runs"); do
        # On X the program picks its driver itself, as it does for a user.
        env -i HOME="$work" XDG_RUNTIME_DIR="$work" DISPLAY="$display" "$@" "${limit[@]}" \
            OSKREL_PROBE_REPORT="$work/report" LD_PRELOAD="$probe" "$program"
        awk '{ for (i = 1; i < NF; i++) if ($i == "mark_rss_kib") mark = $(i + 1);
                                        else if ($i == "last_rss_kib") last = $(i + 1)
               print $0, "rss_growth_kib", (mark > 0 ? last - mark : "-") }' "$work/report" >>"$reports"
    done
    printf '%-22s' "$name"
    for figure in frames sleeps fps cpu_share cpu_us_per_frame first_frame_ms peak_rss_kib \
        rss_growth_kib; do
        printf ' %9s' "$(median "$figure" "$reports")"
    done
    echo
}

printf '%-22s' scenario
printf ' %9s' frames sleeps fps cpu_share us/frame 1st_ms peak_kib grow_kib
echo
scenario x11-batched SDL_RENDER_BATCHING=1
scenario x11-unbatched SDL_RENDER_BATCHING=0
scenario x11-no-vsync SDL_RENDER_VSYNC=0
scenario offscreen-batched SDL_VIDEODRIVER=offscreen SDL_RENDER_BATCHING=1
scenario offscreen-unbatched SDL_VIDEODRIVER=offscreen SDL_RENDER_BATCHING=0
for driver in x11 offscreen; do
    on=$(median cpu_us_per_frame "$work/$driver-batched")
    off=$(median cpu_us_per_frame "$work/$driver-unbatched")
    echo "$driver: CPU per frame with batching on / off = $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')"
done
