#!/usr/bin/env bash
# Runs the real program with the frame probe preloaded and prints the median of several runs of
# each figure, scenario by scenario:
#   - on a private Xvfb, where the present waits (300 frames), with render batching on and off,
#     with vsync turned off in the environment, without GLX (SDL's software renderer), and with
#     SDL_RENDER_DRIVER=software;
#   - on SDL's offscreen driver, where the present doesn't wait (12 seconds with llvmpipe's threads
#     as a 2-core machine has them), batching on and off;
#   - on the offscreen driver behind a display that queues 1 to 4 frames, as a GPU's swap chain
#     does, with a stall at 2 s (8 seconds; the share of presents that waited and the frames a
#     second are counted from 2 s after the stall); and behind one that queues one frame, whose
#     refresh changes at 2 s from 60 Hz to 144 Hz, or back, with SDL reporting the new rate, or
#     going on with the old ("unsaid");
#   - on a private headless sway (300 frames), when sway is installed; and there, with the output's
#     refresh changed while the program runs, 60 Hz to 144 Hz and back, and 144 Hz to 60 Hz and
#     back (the frames a second and the rate SDL reported, over 2 seconds from 3 seconds after each
#     change), on the SDL 2 the program is built with and, where Debian's libsdl2-compat is
#     installed beside it, on that;
#   - under a window manager on Xvfb (openbox, with xdotool to iconify), 5 seconds shown and then
#     5 seconds iconified: frames a second and CPU share in each, when both are installed.
# Run by hand after a build with the tests:  bench/measure.sh [build-dir] [runs]
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_begin "${1:-build}"
runs=${2:-5}
frames=${XVFB_FRAMES:-300}
offscreen_seconds=${OFFSCREEN_SECONDS:-12}
work=$harness_work
start_xvfb display
start_xvfb display_without_glx -extension GLX

# Where sway is installed: a private headless one, and copies of the program and the probe that
# its user can run.
sway_runtime=
if command -v sway >/dev/null && start_sway "$work/sway"; then
    sway_runtime=$work/sway
    cp "$program" "$probe" "$sway_runtime/"
    [ ${#sway_client[@]} -eq 0 ] || chown nobody:nogroup "$sway_runtime/oskrel" "$sway_runtime/$(basename "$probe")"
    program_for_sway=$sway_runtime/oskrel
    probe_for_sway=$sway_runtime/$(basename "$probe")
fi

describe_machine
echo "$runs runs each, medians"

# The clock the probe logs by (CLOCK_MONOTONIC), in seconds, as perl reads it.
monotonic() {
    perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.6f", clock_gettime(CLOCK_MONOTONIC)'
}

# scenario NAME [VARIABLE=VALUE...]: runs the program $runs times with the probe and the given
# settings, and prints one line of medians. Runs on the offscreen driver go on for
# $offscreen_seconds seconds with memory noted halfway; queued ones for 8 seconds; the others for
# $frames frames. DISPLAY is the private Xvfb's unless a setting names another.
scenario() {
    local name=$1 reports=$work/$1.reports
    shift
    local limit preload=$probe run=("$program") base=() report=$work/report
    instrument_env limit PROBE_FRAMES="$frames"
    base=(HOME="$work" XDG_RUNTIME_DIR="$work" DISPLAY="$display")
    case " $* " in
    *" OSKREL_QUEUE_DEPTH="*)
        instrument_env limit PROBE_SECONDS=8 QUEUE_STALL_AT=2 QUEUE_STALL_MS=313 QUEUE_SETTLE=2 \
            QUEUE_REPORT="$work/queue"
        limit+=(LP_NUM_THREADS=2)
        preload=$probe:$queued_display ;;
    *" SDL_VIDEODRIVER=offscreen "*)
        instrument_env limit PROBE_SECONDS="$offscreen_seconds" \
            PROBE_MARK_SECONDS=$((offscreen_seconds / 2))
        limit+=(LP_NUM_THREADS=2) ;;
    *" WAYLAND_DISPLAY="*)
        base=(HOME="$sway_runtime" XDG_RUNTIME_DIR="$sway_runtime")
        run=("${sway_client[@]}" "$program_for_sway")
        preload=$probe_for_sway
        report=$sway_runtime/report ;;
    esac
    instrument_env probe_report PROBE_REPORT="$report"
    : >"$reports"
    for _ in $(seq "$runs"); do
        rm -f "$report" "$work/queue"
        env -i "${base[@]}" "${limit[@]}" "$@" "${probe_report[@]}" LD_PRELOAD="$preload" \
            "${run[@]}"
        {
            cat "$report"
            [ ! -e "$work/queue" ] || cat "$work/queue"
        } | tr '\n' ' ' | awk '{
            for (i = 1; i < NF; i++) figure[$i] = $(i + 1)
            growth = figure["mark_rss_kib"] > 0 ? figure["last_rss_kib"] - figure["mark_rss_kib"] : "-"
            waited = figure["queue_presents"] > 0 ? figure["queue_waited"] / figure["queue_presents"] : "-"
            print $0, "rss_growth_kib", growth, "waited_share", waited }' >>"$reports"
    done
    printf '%-22s' "$name"
    for figure in frames sleeps fps busiest_second median_interval_ms cpu_share cpu_us_per_frame \
        first_frame_ms peak_rss_kib rss_growth_kib waited_share queue_fps; do
        printf ' %9s' "$(median "$figure" "$reports")"
    done
    echo
}

printf '%-22s' scenario
printf ' %9s' frames sleeps fps busiest median_ms cpu_share us/frame 1st_ms peak_kib grow_kib waited \
    q_fps
echo
scenario x11-batched SDL_RENDER_BATCHING=1
scenario x11-unbatched SDL_RENDER_BATCHING=0
scenario x11-no-vsync SDL_RENDER_VSYNC=0
scenario x11-without-glx DISPLAY="$display_without_glx"
scenario x11-software-chosen SDL_RENDER_DRIVER=software
scenario offscreen-batched SDL_VIDEODRIVER=offscreen SDL_RENDER_BATCHING=1
scenario offscreen-unbatched SDL_VIDEODRIVER=offscreen SDL_RENDER_BATCHING=0
for depth in 1 2 3 4; do
    instrument_env queue_depth QUEUE_DEPTH=$depth
    scenario "queued-$depth" SDL_VIDEODRIVER=offscreen "${queue_depth[@]}"
done
# A queue of one, whose refresh changes at 2 s, with no stall; SDL reports the new rate, or not.
for change in "60 144 1" "144 60 1" "144 60 0"; do
    read -r from to reported <<<"$change"
    instrument_env refresh_change QUEUE_DEPTH=1 QUEUE_STALL_MS=0 QUEUE_REFRESH_HZ="$from" \
        QUEUE_NEW_REFRESH_HZ="$to" QUEUE_REPORTS_CHANGE="$reported"
    scenario "queued-$from-$to$([ "$reported" = 1 ] || echo -unsaid)" SDL_VIDEODRIVER=offscreen \
        "${refresh_change[@]}"
done
if [ -n "$sway_runtime" ]; then
    scenario sway WAYLAND_DISPLAY=wayland-1
fi
# refresh_change NAME "HZ HZ..." [VARIABLE=VALUE...]: the output's refresh changed under the
# window from one rate to the next, 5 seconds each; for each rate, the frames a second and the rate
# SDL reported (the most) over 2 seconds from 3 seconds into it, from the probe's frame log.
refresh_change() {
    local name=$1 rates hz reports=$work/$1.reports log=$sway_runtime/frames
    read -ra rates <<<"$2"
    shift 2
    : >"$reports"
    instrument_env logging PROBE_FRAME_LOG="$log" PROBE_REPORT="$sway_runtime/report"
    for _ in $(seq "$runs"); do
        sway_command output HEADLESS-1 mode "1024x768@${rates[0]}Hz"
        env -i HOME="$sway_runtime" XDG_RUNTIME_DIR="$sway_runtime" WAYLAND_DISPLAY=wayland-1 \
            "$@" "${logging[@]}" LD_PRELOAD="$probe_for_sway" "${sway_client[@]}" \
            "$program_for_sway" 2>/dev/null &
        local pid=$! marks=()
        for hz in "${rates[@]}"; do
            [ ${#marks[@]} -eq 0 ] || sway_command output HEADLESS-1 mode "1024x768@${hz}Hz"
            sleep 3
            marks+=("$(monotonic)")
            sleep 2
            marks+=("$(monotonic)")
        done
        kill -TERM "$pid"
        wait "$pid" || true
        awk -v marks="${marks[*]}" '
            BEGIN { phases = split(marks, m, " ") / 2 }
            NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
            { t = $column["presented"]
              for (p = 1; p <= phases; p++) if (t >= m[2 * p - 1] && t < m[2 * p]) {
                  frames[p]++
                  hz = ("reported_hz" in column) ? $column["reported_hz"] : 0
                  if (hz > sdl[p]) sdl[p] = hz } }
            END { for (p = 1; p <= phases; p++)
                      printf "fps_%d %.1f sdl_hz_%d %d ", p, frames[p] / (m[2 * p] - m[2 * p - 1]), p, sdl[p]
                  print "" }' "$log" >>"$reports"
    done
    printf '%-22s' "$name"
    for phase in $(seq ${#rates[@]}); do
        printf ' %4s Hz: %6s fps, SDL %3s' "${rates[phase - 1]}" "$(median "fps_$phase" "$reports")" \
            "$(median "sdl_hz_$phase" "$reports")"
    done
    echo
}
if [ -n "$sway_runtime" ]; then
    compat=$(sdl2_compat_dir)
    for rates in "60 144 60" "144 60 144"; do
        refresh_change "sway ${rates// /-}" "$rates"
        [ -z "$compat" ] || refresh_change "sway ${rates// /-}, compat" "$rates" LD_LIBRARY_PATH="$compat"
    done
    sway_command output HEADLESS-1 mode 1024x768@60Hz
fi
# Shown, then iconified: frames a second and CPU share of each stretch, from the probe's frame log
# (CLOCK_MONOTONIC, as perl reads it here) and the process's CPU ticks.
if command -v openbox >/dev/null && command -v xdotool >/dev/null; then
    start_xvfb desktop
    start_openbox "$desktop"
    # mark PID: the monotonic clock in seconds and the process's CPU ticks so far.
    mark() {
        echo "$(monotonic) $(awk '{ print $14 + $15 }' "/proc/$1/stat")"
    }
    : >"$work/desktop.reports"
    for _ in $(seq "$runs"); do
        instrument_env logging PROBE_FRAME_LOG="$work/frames" PROBE_REPORT="$work/report"
        env -i HOME="$work" XDG_RUNTIME_DIR="$work" DISPLAY="$desktop" LD_PRELOAD="$probe" \
            "${logging[@]}" "$program" &
        pid=$!
        sleep 2
        window=$(DISPLAY=$desktop xdotool search --name '^Oskrel$' | head -n 1)
        shown_from=$(mark "$pid")
        sleep 5
        shown_to=$(mark "$pid")
        DISPLAY=$desktop xdotool windowminimize "$window"
        sleep 1
        hidden_from=$(mark "$pid")
        sleep 5
        hidden_to=$(mark "$pid")
        kill -TERM "$pid"
        wait "$pid" || true
        awk -v hz="$(getconf CLK_TCK)" -v shown="$shown_from $shown_to" \
            -v hidden="$hidden_from $hidden_to" '
            BEGIN { split(shown, s, " "); split(hidden, h, " ") }
            NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
            { t = $column["presented"]
              if (t >= s[1] && t < s[3]) shown_frames++
              else if (t >= h[1] && t < h[3]) hidden_frames++ }
            END {
                printf "shown_fps %.2f shown_cpu_share %.4f ", shown_frames / (s[3] - s[1]),
                    (s[4] - s[2]) / hz / (s[3] - s[1])
                printf "iconified_fps %.2f iconified_cpu_share %.4f\n",
                    hidden_frames / (h[3] - h[1]), (h[4] - h[2]) / hz / (h[3] - h[1])
            }' "$work/frames" >>"$work/desktop.reports"
    done
    printf '%-22s %9s %9s\n' "under openbox" fps cpu_share
    for stretch in shown iconified; do
        printf '%-22s %9s %9s\n' "$stretch" "$(median ${stretch}_fps "$work/desktop.reports")" \
            "$(median ${stretch}_cpu_share "$work/desktop.reports")"
    done
fi
for driver in x11 offscreen; do
    on=$(median cpu_us_per_frame "$work/$driver-batched.reports")
    off=$(median cpu_us_per_frame "$work/$driver-unbatched.reports")
    echo "$driver: CPU per frame with batching on / off = $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')"
done
