#!/usr/bin/env bash
# The program's pace where its presents don't wait for the display, on a quiet machine and on one
# with a busy loop on every core (started and ended here): SDL's offscreen driver, an X server
# without GLX (SDL's software renderer; SDL 3's Vulkan renderer on Mesa's software rasteriser where
# SDL 2 is sdl2-compat), and an X server with vsync turned off (SDL_RENDER_VSYNC=0); and, where
# Debian's libsdl2-compat is installed beside SDL 2, the program run on it without GLX as well.
# For each case and load: frames a second (median of the runs), the most presents in any one
# second (the most of any run), the shortest gap between two presents (the least of any run), and
# the share of a core (median); then whether the goals were met, by the limits the tests hold the
# program to (tests/harness/pace.h): no more presents in any one second than they allow, at least
# their fewest frames a second when quiet, and no more frames a second loaded than quiet, give or
# take 1.
# Run by hand after a build with the tests:  bench/pace.sh [build-dir] [runs] [seconds]
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_begin "${1:-build}"
runs=${2:-3}
seconds=${3:-10}

most_in_any_second=$(figure most_presents_in_any_second "$pace_limits")
fewest_a_second=$(figure fewest_frames_a_second "$pace_limits")
start_xvfb display
start_xvfb display_without_glx -extension GLX
compat=$(sdl2_compat_dir)

cases=(
    "offscreen SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=2"
    "x11-without-glx DISPLAY=$display_without_glx"
    "x11-no-vsync DISPLAY=$display SDL_RENDER_VSYNC=0"
)
[ -z "$compat" ] || cases+=("sdl2-compat-without-glx DISPLAY=$display_without_glx LD_LIBRARY_PATH=$compat")

# extreme max|min FIELD FILE: the largest or smallest of one named figure over the report lines.
extreme() {
    awk -v which="$1" -v field="$2" '{ for (i = 1; i < NF; i++) if ($i == field) {
            v = $(i + 1); if (n++ == 0 || (which == "max" ? v > best : v < best)) best = v } }
        END { print n ? best : "-" }' "$3"
}

describe_machine
echo "$runs runs of $seconds s each case and load; goals: at most $most_in_any_second presents in" \
    "any one second, at least $fewest_a_second a second quiet, loaded no faster than quiet"
printf '%-24s %-7s %8s %8s %9s %9s\n' case load fps busiest gap_ms cpu_share
declare -A quiet_fps
failed=0
for entry in "${cases[@]}"; do
    read -r name settings <<<"$entry"
    for loaded in quiet loaded; do
        [ "$loaded" = quiet ] || start_load busy
        reports=$harness_work/$name-$loaded
        : >"$reports"
        instrument_env probe_settings PROBE_SECONDS="$seconds" PROBE_REPORT="$harness_work/report"
        for _ in $(seq "$runs"); do
            rm -f "$harness_work/report"
            # shellcheck disable=SC2086 # the settings are one a word
            # What the platform's libraries say on stderr has no part in the pace.
            env -i HOME="$harness_work" XDG_RUNTIME_DIR="$harness_work" $settings \
                "${probe_settings[@]}" LD_PRELOAD="$probe" "$program" 2>/dev/null
            cat "$harness_work/report" >>"$reports"
        done
        [ "$loaded" = quiet ] || stop_load
        fps=$(median fps "$reports")
        busiest=$(extreme max busiest_second "$reports")
        printf '%-24s %-7s %8s %8s %9s %9s' "$name" "$loaded" "$fps" "$busiest" \
            "$(extreme min shortest_gap_ms "$reports")" "$(median cpu_share "$reports")"
        missed=()
        awk -v b="$busiest" -v most="$most_in_any_second" 'BEGIN { exit !(b <= most) }' ||
            missed+=("over $most_in_any_second in a second")
        if [ "$loaded" = quiet ]; then
            quiet_fps[$name]=$fps
            awk -v f="$fps" -v fewest="$fewest_a_second" 'BEGIN { exit !(f >= fewest) }' ||
                missed+=("under $fewest_a_second a second")
        else
            awk -v f="$fps" -v q="${quiet_fps[$name]}" 'BEGIN { exit !(f <= q + 1) }' ||
                missed+=("faster than quiet")
        fi
        if [ ${#missed[@]} -eq 0 ]; then
            echo "  goals met"
        else
            echo "  missed: $(IFS=,; echo "${missed[*]}")"
            failed=1
        fi
    done
done
exit "$failed"
