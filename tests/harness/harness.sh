# Sourced by the scripts that start desktops, load or instruments (bench/*.sh, tests/under_load.sh,
# tests/install/clean_root.sh): the one way each is started, ended and read in shell.
#   harness_begin [BUILD-DIR]  makes $harness_work; call harness_end at exit (e.g. in a trap). With
#                              a build of the tests, names the program and the instruments in it:
#                              $harness_program, $harness_probe, $harness_queued_display,
#                              $harness_slow_presents, and $harness_pace_limits, a file with the
#                              pace's limits and scenario numbers as a report's line (pace.h)
#   harness_end                ends every desktop, helper and load started below, and removes
#                              $harness_work
#   desktop_rows [HZ]          the names of the tests' desktops (tests/support/desktop.h), a line
#                              each, from the build's desktop tool; with HZ, those whose output
#                              starts at that rate
#   start_desktop HANDLE ROW [--runtime DIR] [SERVER-ARGUMENT...]
#                              the desktop of one of those rows, started as the tests start it, by
#                              the build's desktop tool (tests/support/desktop_tool.cpp, which says
#                              what DIR and the arguments are). Once it takes clients:
#                              ${HANDLE}_env, the session's environment for a program there, and
#                              ${HANDLE}_as, the command such a program runs under (arrays; the
#                              second empty where none), and ${HANDLE}_files, a folder it may write
#                              in. Status 77 where the desktop isn't installed here, saying why.
#   stop_desktop HANDLE        takes that desktop down
#   desktop_do HANDLE REQUEST  a request to that desktop, as the tool takes it (share FILE, frame,
#                              close, hide, show, press KEY, refresh HZ); prints the answer's value,
#                              and fails, saying why, where the request does
#   start_load busy            one busy loop on every core
#   start_load build TREE      beside it, a clean build of TREE over and over
#   start_load suite BUILD RE  or the tests of BUILD whose names RE doesn't match, over and over
#   stop_load                  ends the load
#   instrument_env ARRAY NAME=VALUE...  the instruments' settings into the array ARRAY, each NAME
#                              as instruments.h has it after OSKREL_ (e.g. PROBE_FRAMES=300), for
#                              env; fails on a name it doesn't have
# The instruments' reports and frame log, read here and nowhere else in shell:
#   figure NAME FILE           one figure of a report (the probe's, the queued display's, the pace
#                              limits'), from its last line: "-" where it has none
#   figure_over STAT NAME FILE the median, min or max of one figure over the report lines in FILE
#   frame_log_span LOG FROM TO the presents of a frame log that returned from FROM to TO (seconds,
#                              by the log's clock), as a report's line: frames, fps (over the
#                              span), median_interval_ms, and reported_hz (the most SDL reported)
#   frame_log_intervals LOG    a line a present after the first: seconds since the first present,
#                              the interval before it in milliseconds, and the refresh interval
#                              and the soonest a frame may start after the one before (pace.h's
#                              lead part short of it), both in milliseconds, at the rate SDL
#                              reported then (60 Hz where none), then that rate
#   frame_log_clock            the frame log's clock now (CLOCK_MONOTONIC), in seconds

harness_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
harness_helpers=()
harness_load=()
harness_desktops=()

harness_begin() {
    harness_work=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-harness.XXXXXX")
    chmod 0755 "$harness_work"
    [ $# -gt 0 ] || return 0
    local build file
    build=$(realpath "$1")
    harness_program=$build/oskrel
    harness_probe=$build/tests/harness/liboskrel_frame_probe.so
    harness_queued_display=$build/tests/harness/liboskrel_queued_display.so
    harness_slow_presents=$build/tests/harness/liboskrel_slow_presents.so
    harness_desktop_tool=$build/tests/oskrel_desktop
    for file in "$harness_program" "$harness_probe" "$harness_queued_display" \
        "$harness_slow_presents" "$harness_desktop_tool" "$build/tests/harness/oskrel_pace_limits"; do
        [ -e "$file" ] || {
            echo "missing $file: build with the tests first" >&2
            return 1
        }
    done
    harness_pace_limits=$harness_work/pace_limits
    "$build/tests/harness/oskrel_pace_limits" >"$harness_pace_limits"
}

harness_end() {
    stop_load
    local handle fd
    # All at once: each desktop's tool takes its desktop down once its requests end.
    for handle in "${harness_desktops[@]}"; do
        end_requests "$handle"
    done
    for handle in "${harness_desktops[@]}"; do
        local pid=${handle}_pid
        wait "${!pid}" 2>/dev/null || true
    done
    harness_desktops=()
    if [ ${#harness_helpers[@]} -gt 0 ]; then
        kill "${harness_helpers[@]}" 2>/dev/null || true
        wait "${harness_helpers[@]}" 2>/dev/null || true
        harness_helpers=()
    fi
    [ -z "${harness_work:-}" ] || rm -rf "$harness_work"
}

desktop_rows() {
    "$harness_desktop_tool" --rows | awk -v hz="${1:-}" 'hz == "" || $2 == hz { print $1 }'
}

start_desktop() {
    local handle=$1 kind rest status=0
    shift
    [ -n "${harness_desktop_tool:-}" ] || {
        echo "start_desktop: harness_begin was given no build" >&2
        return 1
    }
    local dir=$harness_work/desktop-$handle
    mkdir "$dir"
    mkfifo "$dir/requests" "$dir/answers"
    "$harness_desktop_tool" "$@" <"$dir/requests" >"$dir/answers" 2>"$dir/log" &
    declare -g "${handle}_pid=$!"
    local requests answers
    exec {requests}>"$dir/requests" {answers}<"$dir/answers"
    declare -g "${handle}_requests=$requests" "${handle}_answers=$answers"
    harness_desktops+=("$handle")
    declare -ga "${handle}_env=()" "${handle}_as=()"
    local -n environment=${handle}_env client=${handle}_as
    while read -r -u "$answers" kind rest; do
        case $kind in
        env) environment+=("$rest") ;;
        as) read -ra client <<<"$rest" ;;
        files) declare -g "${handle}_files=$rest" ;;
        ready) return 0 ;;
        esac
    done
    local pid=${handle}_pid
    wait "${!pid}" || status=$?
    echo "start_desktop $*: $(cat "$dir/log")" >&2
    return $((status == 0 ? 1 : status))
}

# end_requests HANDLE: closes that desktop's requests, and so its tool takes it down.
end_requests() {
    local fd=${1}_requests
    fd=${!fd}
    exec {fd}>&-
}

stop_desktop() {
    local handle=$1 fd pid kept=() entry
    end_requests "$handle"
    fd=${handle}_answers
    fd=${!fd}
    exec {fd}<&-
    pid=${handle}_pid
    wait "${!pid}" 2>/dev/null || true
    for entry in "${harness_desktops[@]}"; do
        [ "$entry" = "$handle" ] || kept+=("$entry")
    done
    harness_desktops=("${kept[@]}")
}

desktop_do() {
    local handle=$1 answer
    shift
    local requests=${handle}_requests answers=${handle}_answers
    echo "$*" >&"${!requests}"
    read -r -u "${!answers}" answer || {
        echo "desktop_do $handle $*: the desktop is gone" >&2
        return 1
    }
    case $answer in
    ok) ;;
    "ok "*) echo "${answer#ok }" ;;
    *)
        echo "desktop_do $handle $*: $answer" >&2
        return 1
        ;;
    esac
}

# Each part of the load leads its own process group, so that it ends with everything it started.
start_load() {
    local kind=$1
    set -m
    case $kind in
    busy)
        for _ in $(seq "$(nproc)"); do
            bash -c 'while :; do :; done' &
            harness_load+=($!)
        done
        ;;
    build)
        (
            cd "$2"
            while :; do
                rm -rf "$harness_work/load-build"
                cmake -S . -B "$harness_work/load-build" -DBUILD_TESTING=ON >/dev/null 2>&1 || sleep 1
                cmake --build "$harness_work/load-build" --parallel "$(nproc)" >/dev/null 2>&1 ||
                    sleep 1
            done
        ) &
        harness_load+=($!)
        ;;
    suite)
        (while :; do
            ctest --test-dir "$2" -E "$3" --parallel "$(nproc)" >/dev/null 2>&1 || :
        done) &
        harness_load+=($!)
        ;;
    *)
        echo "start_load: no load named $kind" >&2
        set +m
        return 1
        ;;
    esac
    set +m
}

stop_load() {
    # A bare wait would wait for every helper too.
    [ ${#harness_load[@]} -gt 0 ] || return 0
    kill -- "${harness_load[@]/#/-}" 2>/dev/null || true
    wait "${harness_load[@]}" 2>/dev/null || true
    harness_load=()
}

instrument_env() {
    local -n into=$1
    local setting name variable
    shift
    into=()
    for setting in "$@"; do
        name=${setting%%=*}
        variable=OSKREL_$name
        grep -qE "^constexpr const char \*k[A-Za-z]+ = \"$variable\";" "$harness_dir/instruments.h" || {
            echo "instrument_env: instruments.h names no setting $variable" >&2
            return 1
        }
        into+=("$variable=${setting#*=}")
    done
}

figure() {
    awk -v name="$1" '{ for (i = 1; i < NF; i += 2) if ($i == name) { print $(i + 1); found = 1 } }
        END { if (!found) print "-" }' "$2" | tail -n 1
}

figure_over() {
    local stat=$1 name=$2 file=$3
    awk -v name="$name" '{ for (i = 1; i < NF; i += 2) if ($i == name && $(i + 1) != "-") print $(i + 1) }' \
        "$file" | sort -g | awk -v stat="$stat" '{ v[NR] = $1 }
            END {
                if (NR == 0) print "-"
                else if (stat == "min") print v[1]
                else if (stat == "max") print v[NR]
                else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            }'
}

frame_log_span() {
    awk -v from="$2" -v to="$3" '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
        { t = $column["presented"] }
        t >= from && t <= to {
            if (n > 0) intervals[n] = t - last
            last = t; n++
            hz = ("reported_hz" in column) ? $column["reported_hz"] : 0
            if (hz > most) most = hz
        }
        END {
            count = n - 1
            for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
                if (intervals[j] < intervals[i]) { s = intervals[i]; intervals[i] = intervals[j]; intervals[j] = s }
            median = count > 0 ? ((count % 2) ? intervals[(count + 1) / 2] : (intervals[count / 2] + intervals[count / 2 + 1]) / 2) : 0
            printf "frames %d fps %.1f median_interval_ms %.3f reported_hz %d\n", n,
                n / (to - from), median * 1000, most
        }' "$1"
}

frame_log_intervals() {
    local refresh_hz lead_part
    refresh_hz=$(figure refresh_hz "$harness_pace_limits")
    lead_part=$(figure lead_part "$harness_pace_limits")
    awk -v fallback="$refresh_hz" -v lead="$lead_part" '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
        {
            t = $column["presented"]
            hz = ("reported_hz" in column) ? $column["reported_hz"] : 0
            if (hz <= 0) hz = fallback
            refresh = 1000 / hz
            if (NR == 2) first = t
            else printf "%.6f %.3f %.3f %.3f %d\n", t - first, (t - last) * 1000, refresh,
                refresh - refresh / lead, hz
            last = t
        }' "$1"
}

frame_log_clock() {
    perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.6f\n", clock_gettime(CLOCK_MONOTONIC)'
}
