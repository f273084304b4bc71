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

most_in_any_second=$(figure most_presents_in_any_second "$harness_pace_limits")
fewest_a_second=$(figure fewest_frames_a_second "$harness_pace_limits")
start_desktop xvfb Xvfb
start_desktop xvfb_without_glx Xvfb -extension GLX
compat=$(sdl2_compat_dir)

# name, desktop ("-": none), settings
cases=(
    "offscreen - SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=2"
    "x11-without-glx xvfb_without_glx"
    "x11-no-vsync xvfb SDL_RENDER_VSYNC=0"
)
[ -z "$compat" ] || cases+=("sdl2-compat-without-glx xvfb_without_glx LD_LIBRARY_PATH=$compat")

describe_machine
echo "$runs runs of $seconds s each case and load; goals: at most $most_in_any_second presents in" \
    "any one second, at least $fewest_a_second a second quiet, loaded no faster than quiet"
printf '%-24s %-7s %8s %8s %9s %9s\n' case load fps busiest gap_ms cpu_share
declare -A quiet_fps
failed=0
for entry in "${cases[@]}"; do
    read -r name desktop settings <<<"$entry"
    for loaded in quiet loaded; do
        [ "$loaded" = quiet ] || start_load busy
        reports=$harness_work/$name-$loaded
        : >"$reports"
        instrument_env probe_settings PROBE_SECONDS="$seconds"
        for _ in $(seq "$runs"); do
            # shellcheck disable=SC2086 # the settings are one a word
            run_probed "$reports" "$desktop" $settings "${probe_settings[@]}"
        done
        [ "$loaded" = quiet ] || stop_load
        fps=$(figure_over median fps "$reports")
        busiest=$(figure_over max busiest_second "$reports")
        printf '%-24s %-7s %8s %8s %9s %9s' "$name" "$loaded" "$fps" "$busiest" \
            "$(figure_over min shortest_gap_ms "$reports")" "$(figure_over median cpu_share "$reports")"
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
