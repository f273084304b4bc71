#!/usr/bin/env bash
# Runs the real program with the frame probe preloaded and prints the median of several runs of
# each figure, scenario by scenario, on the tests' own desktops (started through the harness):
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
#   - on a private headless sway (300 frames);
#   - on each of the tests' desktops that is installed and has modes (its output at 60 Hz at the
#     start), with the output's refresh changed while the program runs, 60 Hz to 144 Hz and back,
#     and 144 Hz to 60 Hz and back (the frames a second and the rate SDL reported, over the
#     refresh scenario's stretch once it has settled), on the SDL 2 the program is built with and, where
#     Debian's libsdl2-compat is installed beside it, on that;
#   - on each of the tests' desktops that is installed and can hide a window, 5 seconds shown and
#     then 5 seconds hidden as its user would hide it: frames a second and CPU share in each.
# Run by hand after a build with the tests:  bench/measure.sh [build-dir] [runs] [part...]
# where a part is one of x11 offscreen queued sway refresh hidden (all of them when none is named).
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_begin "${1:-build}"
runs=${2:-5}
parts=("${@:3}")
# measuring PART: whether that part is to run.
measuring() {
    [ ${#parts[@]} -eq 0 ] || printf '%s\n' "${parts[@]}" | grep -qxF "$1"
}
frames=${XVFB_FRAMES:-300}
offscreen_seconds=${OFFSCREEN_SECONDS:-12}
work=$harness_work
refresh_hz=$(figure refresh_hz "$harness_pace_limits")
raised_hz=$(figure raised_refresh_hz "$harness_pace_limits")
stall_ms=$(figure stall_ms "$harness_pace_limits")
settle_s=$(figure refresh_settle_s "$harness_pace_limits")
measured_s=$(figure refresh_measured_s "$harness_pace_limits")
compat=$(sdl2_compat_dir)
start_desktop xvfb Xvfb
start_desktop xvfb_without_glx Xvfb -extension GLX
sway=
if start_desktop sway Sway 2>/dev/null; then
    sway=sway
fi

describe_machine
echo "$runs runs each, medians"

# The desktops that gave no figure where they had one to give, with why; any makes the script fail.
no_figure=()
# desktop_for HANDLE ROW: starts the row's desktop; one not installed here is passed over (status
# 77), one that fails to start gives no figure.
desktop_for() {
    local status=0
    start_desktop "$1" "$2" 2>"$work/start.stderr" || status=$?
    [ "$status" -ne 0 ] || return 0
    [ "$status" -eq 77 ] || no_figure+=("$2: did not start: $(tail -n 2 "$work/start.stderr")")
    return 1
}
# first_frame DESKTOP PID NAME: waits for the first frame of the program PID started there; where
# none comes, ends it and notes NAME as giving no figure.
first_frame() {
    desktop_do "$1" frame "$2" 2>"$work/frame.answer" && return 0
    kill "$2" 2>/dev/null || true
    wait "$2" || true
    no_figure+=("$3: no frame seen: $(cat "$work/frame.answer")")
    return 1
}

# scenario NAME DESKTOP [--preload LIBRARY] [VARIABLE=VALUE...]: runs the program $runs times with
# the probe and the given settings, and prints one line of medians. Runs on the offscreen driver
# go on for $offscreen_seconds seconds with memory noted halfway; queued ones for 8 seconds; the
# others for $frames frames.
scenario() {
    local name=$1 desktop=$2 reports=$work/$1.reports queue=$work/queue
    shift 2
    local limit
    instrument_env limit PROBE_FRAMES="$frames"
    case " $* " in
    *" OSKREL_QUEUE_DEPTH="*)
        instrument_env limit PROBE_SECONDS=8 QUEUE_STALL_AT=2 QUEUE_SETTLE=2 QUEUE_REPORT="$queue"
        limit+=(LP_NUM_THREADS=2) ;;
    *" SDL_VIDEODRIVER=offscreen "*)
        instrument_env limit PROBE_SECONDS="$offscreen_seconds" \
            PROBE_MARK_SECONDS=$((offscreen_seconds / 2))
        limit+=(LP_NUM_THREADS=2) ;;
    esac
    : >"$reports"
    for _ in $(seq "$runs"); do
        rm -f "$queue"
        local run=$work/run
        : >"$run"
        run_probed "$run" "$desktop" "$@" "${limit[@]}"
        # One line of the probe's figures and the queued display's.
        cat "$run" $([ ! -e "$queue" ] || echo "$queue") | tr '\n' ' ' >>"$reports"
        echo >>"$reports"
    done
    printf '%-22s' "$name"
    for figure in frames sleeps fps busiest_second median_interval_ms cpu_share cpu_us_per_frame \
        first_frame_ms peak_rss_kib rss_growth_kib queue_waited_share queue_fps; do
        printf ' %9s' "$(figure_over median "$figure" "$reports")"
    done
    echo
}

printf '%-22s' scenario
printf ' %9s' frames sleeps fps busiest median_ms cpu_share us/frame 1st_ms peak_kib grow_kib waited \
    q_fps
echo
if measuring x11; then
    scenario x11-batched xvfb SDL_RENDER_BATCHING=1
    scenario x11-unbatched xvfb SDL_RENDER_BATCHING=0
    scenario x11-no-vsync xvfb SDL_RENDER_VSYNC=0
    scenario x11-without-glx xvfb_without_glx
    scenario x11-software-chosen xvfb SDL_RENDER_DRIVER=software
fi
if measuring offscreen; then
    scenario offscreen-batched - SDL_VIDEODRIVER=offscreen SDL_RENDER_BATCHING=1
    scenario offscreen-unbatched - SDL_VIDEODRIVER=offscreen SDL_RENDER_BATCHING=0
fi
measuring queued && for depth in 1 2 3 4; do
    instrument_env queue QUEUE_DEPTH=$depth QUEUE_STALL_MS="$stall_ms"
    scenario "queued-$depth" - --preload "$harness_queued_display" SDL_VIDEODRIVER=offscreen \
        "${queue[@]}"
done
# A queue of one, whose refresh changes at 2 s, with no stall; SDL reports the new rate, or not.
measuring queued && for change in "$refresh_hz $raised_hz 1" "$raised_hz $refresh_hz 1" "$raised_hz $refresh_hz 0"; do
    read -r from to reported <<<"$change"
    instrument_env refresh_change QUEUE_DEPTH=1 QUEUE_STALL_MS=0 QUEUE_REFRESH_HZ="$from" \
        QUEUE_NEW_REFRESH_HZ="$to" QUEUE_REPORTS_CHANGE="$reported"
    scenario "queued-$from-$to$([ "$reported" = 1 ] || echo -unsaid)" - \
        --preload "$harness_queued_display" SDL_VIDEODRIVER=offscreen "${refresh_change[@]}"
done
! measuring sway || [ -z "$sway" ] || scenario sway sway

# refresh_change NAME DESKTOP "HZ HZ..." [VARIABLE=VALUE...]: the output's refresh changed under
# the window from one rate to the next; for each rate, the frames a second and the rate SDL
# reported (the most) over the scenario's stretch once it has settled (pace.h), from the probe's
# frame log.
refresh_change() {
    local name=$1 desktop=$2 rates hz reports=$work/$1.reports
    read -ra rates <<<"$3"
    shift 3
    local log
    log=$(files_of "$desktop")/frames
    : >"$reports"
    instrument_env logging PROBE_FRAME_LOG="$log"
    for _ in $(seq "$runs"); do
        desktop_do "$desktop" refresh "${rates[0]}"
        local probed
        probed_command probed "$desktop" "$@" "${logging[@]}"
        "${probed[@]}" 2>/dev/null &
        local pid=$! marks=() line=
        first_frame "$desktop" "$pid" "$name" || return 0
        for hz in "${rates[@]}"; do
            [ ${#marks[@]} -eq 0 ] || desktop_do "$desktop" refresh "$hz"
            sleep "$settle_s"
            marks+=("$(frame_log_clock)")
            sleep "$measured_s"
            marks+=("$(frame_log_clock)")
        done
        desktop_do "$desktop" close
        wait "$pid" || true
        for phase in $(seq ${#rates[@]}); do
            line+=$(frame_log_span "$log" "${marks[2 * phase - 2]}" "${marks[2 * phase - 1]}" |
                awk -v p="$phase" '{ printf "fps@%d %s reported_hz@%d %s ", p, $4, p, $8 }')
        done
        echo "$line" >>"$reports"
    done
    printf '%-26s' "$name"
    for phase in $(seq ${#rates[@]}); do
        printf ' %4s Hz: %6s fps, SDL %3s' "${rates[phase - 1]}" \
            "$(figure_over median "fps@$phase" "$reports")" \
            "$(figure_over median "reported_hz@$phase" "$reports")"
    done
    echo
}
# On every row whose output starts at the usual rate and has modes to switch.
measuring refresh && for row in $(desktop_rows "$refresh_hz"); do
    handle=modes_$row
    desktop_for "$handle" "$row" || continue
    desktop_do "$handle" refresh "$refresh_hz" 2>/dev/null || {
        stop_desktop "$handle"
        continue
    }
    for rates in "$refresh_hz $raised_hz $refresh_hz" "$raised_hz $refresh_hz $raised_hz"; do
        refresh_change "$row ${rates// /-}" "$handle" "$rates"
        [ -z "$compat" ] ||
            refresh_change "$row ${rates// /-}, compat" "$handle" "$rates" LD_LIBRARY_PATH="$compat"
    done
done

# On each of the tests' desktops that is installed and can hide a window: 5 seconds shown, then 5
# seconds hidden as its user would hide it (what that leaves the program with is the desktop's
# answer: told, held back or unsaid). Frames a second and CPU share of each stretch, from the
# probe's frame log and the process's CPU ticks.
if measuring hidden; then
    # mark PID: the frame log's clock in seconds and the process's CPU ticks so far.
    mark() {
        echo "$(frame_log_clock) $(awk '{ print $14 + $15 }' "/proc/$1/stat")"
    }
    printf '%-14s %-10s %11s %11s %13s %13s\n' desktop hidden fps@shown cpu@shown fps@hidden \
        cpu@hidden
    for row in $(desktop_rows); do
        handle=hidden_$row
        desktop_for "$handle" "$row" || continue
        : >"$work/hidden.reports"
        unseen=
        log=$(files_of "$handle")/frames
        instrument_env logging PROBE_FRAME_LOG="$log"
        for _ in $(seq "$runs"); do
            probed_command probed "$handle" "${logging[@]}"
            "${probed[@]}" 2>"$work/hidden.stderr" &
            pid=$!
            if ! first_frame "$handle" "$pid" "$row hidden"; then
                no_figure[-1]+=" $(tail -n 3 "$work/hidden.stderr")"
                unseen=none
                break
            fi
            shown_from=$(mark "$pid")
            sleep 5
            shown_to=$(mark "$pid")
            if ! unseen=$(desktop_do "$handle" hide 2>/dev/null); then
                unseen=none
                desktop_do "$handle" close
                wait "$pid" || true
                break
            fi
            sleep 1
            hidden_from=$(mark "$pid")
            sleep 5
            hidden_to=$(mark "$pid")
            desktop_do "$handle" show
            desktop_do "$handle" close
            wait "$pid" || true
            read -r s1 t1 <<<"$shown_from"
            read -r s2 t2 <<<"$shown_to"
            read -r h1 u1 <<<"$hidden_from"
            read -r h2 u2 <<<"$hidden_to"
            awk -v hz="$(getconf CLK_TCK)" -v shown="$(frame_log_span "$log" "$s1" "$s2")" \
                -v hidden="$(frame_log_span "$log" "$h1" "$h2")" \
                -v s="$s1 $t1 $s2 $t2" -v h="$h1 $u1 $h2 $u2" 'BEGIN {
                    split(shown, a, " "); split(hidden, b, " "); split(s, x, " "); split(h, y, " ")
                    printf "fps@shown %s cpu_share@shown %.4f ", a[4], (x[4] - x[2]) / hz / (x[3] - x[1])
                    printf "fps@hidden %s cpu_share@hidden %.4f\n", b[4],
                        (y[4] - y[2]) / hz / (y[3] - y[1])
                }' >>"$work/hidden.reports"
        done
        stop_desktop "$handle"
        [ "$unseen" != none ] || continue
        printf '%-14s %-10s %11s %11s %13s %13s\n' "$row" "$unseen" \
            "$(figure_over median fps@shown "$work/hidden.reports")" \
            "$(figure_over median cpu_share@shown "$work/hidden.reports")" \
            "$(figure_over median fps@hidden "$work/hidden.reports")" \
            "$(figure_over median cpu_share@hidden "$work/hidden.reports")"
    done
fi
for driver in x11 offscreen; do
    measuring "$driver" || continue
    on=$(figure_over median cpu_us_per_frame "$work/$driver-batched.reports")
    off=$(figure_over median cpu_us_per_frame "$work/$driver-unbatched.reports")
    echo "$driver: CPU per frame with batching on / off = $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')"
done
if [ ${#no_figure[@]} -gt 0 ]; then
    printf 'no figure: %s\n' "${no_figure[@]}" >&2
    exit 1
fi
