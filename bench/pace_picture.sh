#!/usr/bin/env bash
# Makes the README's picture of the program's pace (bench/graph.sh) from real runs of the
# unmodified program, a few seconds each, with the frame probe preloaded:
#   - presents that wait (Xvfb);
#   - presents that don't (SDL's offscreen driver), quiet, and with a busy loop on every core;
#   - presents that don't, now and then 25 ms late (the slow-presents double on every tenth);
#   - headless sway with its output switched from 60 Hz to 144 Hz under the window, on Debian's
#     libsdl2-compat where it is installed beside SDL 2 (SDL 3 reports the change), else on the
#     SDL 2 the program is built with.
# For each it prints the probe's median interval, busiest second and shortest two intervals. Beside
# OUT it draws each case on its own too, in OUT's folder under pace/ (for bench/README.md).
# Run by hand after a build with the tests:  bench/pace_picture.sh [build-dir] [out] [size]
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_begin "${1:-build}"
out=$(realpath -m "${2:-docs/pace.png}")
size=${3:-1800x1000}
seconds=4
refresh_hz=$(figure refresh_hz "$harness_pace_limits")
raised_hz=$(figure raised_refresh_hz "$harness_pace_limits")
work=$harness_work
panels=()
describe_machine

# panel ID NAME DESKTOP [--preload LIBRARY] [VARIABLE=VALUE...]: one run of $seconds seconds,
# its frame log kept for a panel named NAME, whose picture of its own is named ID.
panel() {
    local id=$1 name=$2 desktop=$3 log
    shift 3
    log=$(files_of "$desktop")/frames-${#panels[@]}
    local settings
    instrument_env settings PROBE_SECONDS="$seconds" PROBE_FRAME_LOG="$log"
    run_probed "$work/reports" "$desktop" "$@" "${settings[@]}"
    keep "$id" "$name" "$log"
}

# keep ID NAME LOG: the log, and the figures of the run's report, for the panel named NAME.
ids=()
keep() {
    ids+=("$1")
    shift
    cp "$2" "$work/log-${#panels[@]}"
    panels+=("$1=$work/log-${#panels[@]}")
    printf '%-58s median %s ms, busiest second %s, shortest two intervals %s ms\n' "$1" \
        "$(figure median_interval_ms "$probed_report")" "$(figure busiest_second "$probed_report")" \
        "$(figure shortest_two_intervals_ms "$probed_report")"
}

start_desktop xvfb Xvfb
panel xvfb "presents that wait (Xvfb)" xvfb
offscreen=(SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=2)
panel offscreen-quiet "presents that don't wait (offscreen), quiet" - "${offscreen[@]}"
start_load busy
panel offscreen-busy "presents that don't wait (offscreen), every core busy" - "${offscreen[@]}"
stop_load
instrument_env slow SLOW_EVERY=10 SLOW_MS=25
panel late-presents "presents now and then 25 ms late (offscreen)" - \
    --preload "$harness_slow_presents" \
    "${offscreen[@]}" "${slow[@]}"

if start_desktop sway Sway; then
    compat=$(sdl2_compat_dir)
    sdl=(SDL 2 as built)
    [ -z "$compat" ] || sdl=(sdl2-compat)
    desktop_do sway refresh "$refresh_hz"
    log=$(files_of sway)/frames-sway
    instrument_env settings PROBE_FRAME_LOG="$log"
    probed_command probed sway ${compat:+LD_LIBRARY_PATH="$compat"} "${settings[@]}"
    "${probed[@]}" 2>/dev/null &
    pid=$!
    desktop_do sway frame "$pid"
    sleep 2
    desktop_do sway refresh "$raised_hz"
    sleep 3
    desktop_do sway close
    wait "$pid" || true
    desktop_do sway refresh "$refresh_hz"
    keep sway-refresh "sway, $refresh_hz Hz to $raised_hz Hz under the window (${sdl[*]})" "$log"
fi

mkdir -p "$(dirname "$out")/pace"
"$(dirname "$0")/graph.sh" "${1:-build}" "$out" "$size" "${panels[@]}"
for i in "${!panels[@]}"; do
    "$(dirname "$0")/graph.sh" "${1:-build}" "$(dirname "$out")/pace/${ids[i]}.png" 900x450 \
        "${panels[i]}"
done
