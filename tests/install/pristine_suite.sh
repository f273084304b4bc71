#!/usr/bin/env bash
# As a newcomer's machines would: makes the pristine Debian roots that the table below lists,
# copies this work tree into each, and runs there the root's tasks, as root, with nothing in the
# environment but PATH, HOME and TERM (no LANG): `./dev.sh run`, `./dev.sh test`, `./dev.sh check`,
# `package`, the README's `./dev.sh package` and `./dev.sh package arm64`, each making its package
# (first in a root of their own, as on a packager's fresh machine), `install`, which installs the
# package that `./dev.sh package` made there into a clean root of its release, made inside it, and
# runs it there on the root's own desktops (clean_root.sh), and `install-ARCH`, which does the same
# with the package `./dev.sh package ARCH` cross-builds there, in a clean root of that architecture
# run through qemu-user, with a frame probe built for it. The roots have no
# display and no GPU, so `run` passes when it has installed and built what it needs and the
# program says so in its one line, with status 1. The roots' tasks run in two lanes at once where
# there are cores for them (below), and every task has a time limit. Prints each task's log as it
# ends, then ctest's summary lines, each task's time and each root's, and fails when a task
# failed. This is what CI runs. As root:
#   tests/install/pristine_suite.sh
set -euo pipefail

source_tree=$(realpath "$(dirname "$0")/../..")
. "$source_tree/tests/install/pristine_root.sh"

# The roots CI proves each release in, one a line: its name, its Debian suite, the packages put in
# before its tasks run (in place of those they stand in for; "-" for none), and its tasks.
#   Debian 12 (oldstable) and 13 (stable), with SDL 2 as each ships it;
#   Debian 13 with SDL 2 as SDL 3's compatibility layer, as a distribution that ships it so has it;
#   Debian testing (the next stable), whose SDL 2 is that layer already, and whose newer tools
#   (GCC, clang-tidy, cppcheck) hold the quality gates beside Debian 12's older ones: the oldest
#   and the newest, which keeps CI within 45 minutes on 2 cores.
#   Debian 12 and 13 again, for the packages alone, made first, as a packager's machine has it.
roots=(
    "debian12 bookworm - run test check install install-arm64"
    "debian13 trixie - run test install"
    "debian13-sdl2-compat trixie libsdl2-compat-dev test"
    "debian-testing forky - test check"
    "debian12-package bookworm - package"
    "debian13-package trixie - package"
)
# Minutes each task may take on a 2-core machine, installs included, before it counts as failed.
declare -A task_limit=([run]=20 [test]=30 [check]=40 [package]=20 [install]=10 [install-arm64]=20)

work=$(mktemp -d "${TMPDIR:-/var/tmp}/oskrel-pristine.XXXXXX")
cleanup() {
    trap - EXIT INT TERM
    local left=0 entry
    for entry in "${roots[@]}"; do
        pristine_root_remove "$work/${entry%% *}" || left=1
    done
    [ "$left" -eq 1 ] || rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$SECONDS

# Roots of other architectures, made inside these by a task, run through qemu-user.
for entry in "${roots[@]}"; do
    for task in ${entry#* * * }; do
        [ "${task#install-}" = "$task" ] || pristine_root_emulate "${task#install-}" || exit 1
    done
done

# One debootstrap for each suite, made side by side; a later root of the same suite is a copy of
# the first, taken before anything is mounted in it.
declare -A first_of_suite bootstraps
for entry in "${roots[@]}"; do
    read -r name suite _ <<<"$entry"
    [ -z "${first_of_suite[$suite]:-}" ] || continue
    first_of_suite[$suite]=$name
    pristine_root_bootstrap "$work/$name" "$suite" &
    bootstraps[$suite]=$!
done
for suite in "${!bootstraps[@]}"; do
    wait "${bootstraps[$suite]}" || exit 1
done
for entry in "${roots[@]}"; do
    read -r name suite _ <<<"$entry"
    if [ "${first_of_suite[$suite]}" != "$name" ]; then
        pristine_root_copy "$work/${first_of_suite[$suite]}" "$work/$name"
    fi
done
for suite in "${!first_of_suite[@]}"; do
    pristine_root_mount "$work/${first_of_suite[$suite]}"
done

# What a clone holds, with this tree's edits: tracked files and new ones not ignored. Taken once,
# so that every root gets the tree as it was when the run began.
snapshot=$work/tree.tar
if git -C "$source_tree" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_tree" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - --ignore-failed-read -cf "$snapshot" 2>/dev/null)
else
    tar -C "$source_tree" --exclude='./build*' -cf "$snapshot" .
fi
for entry in "${roots[@]}"; do
    mkdir -p "$work/${entry%% *}/root/oskrel"
    tar -C "$work/${entry%% *}/root/oskrel" -xf "$snapshot"
done
made=$SECONDS
echo "pristine roots made in $((made - started)) s" >&2

# in_root NAME MINUTES COMMAND: COMMAND in the root's copy of the tree, as a newcomer's shell.
in_root() {
    local name=$1 minutes=$2
    shift 2
    timeout --kill-after=30 "${minutes}m" chroot "$work/$name" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
        /bin/bash -c "cd /root/oskrel && $*"
}

# The last line of `run` with no display: SDL's reason names the drivers that show a real window.
is_no_display_line() {
    local drivers
    drivers=$(sed -n 's/^SDL window failed to initialise: \(.*\) not available$/\1/p' <<<"$1" |
        tr ',' '\n' | sort | tr '\n' ' ')
    [ "$drivers" = "KMSDRM wayland x11 " ]
}

# failure_lines LOG TEST: what the test's failures said in LOG (ctest's output of a failed test),
# a few lines each, so that the summary says why as well as which.
failure_lines() {
    awk -v test="$2" '
        index($0, "[ RUN      ] " test) == 1 { inside = 1; next }
        inside && index($0, "[  FAILED  ] " test) == 1 { exit }
        inside && /: Failure$/ { shown = 4; next }
        inside && shown > 0 { print substr($0, 1, 400); --shown }
    ' "$1"
}

# run_task NAME SUITE TASK: one task in its root, logged to $work/NAME-TASK.log, its status and
# summary lines kept beside the log.
run_task() {
    local name=$1 suite=$2 task=$3
    local log=$work/$name-$task.log begun=$SECONDS status=0
    if [ "$task" = package ]; then
        # The README's commands, as the first a packager runs: each must make its package.
        echo "== ./dev.sh package and ./dev.sh package arm64 in $name ($suite)" >"$log"
        in_root "$name" "${task_limit[$task]}" "./dev.sh package && ./dev.sh package arm64 &&" \
            "ls build-\$(dpkg --print-architecture)/oskrel_*.deb build-arm64/oskrel_*_arm64.deb" \
            "| sed 's/^/PASS: made /'" >>"$log" 2>&1 || status=$?
    elif [ "$task" = install ]; then
        # From the root that built it, on that root's desktops, as its builder would.
        echo "== the package built in $name, installed in a clean $suite root" >"$log"
        in_root "$name" "${task_limit[$task]}" "DEBIAN_FRONTEND=noninteractive" \
            "apt-get install -y -qq debootstrap >/dev/null && ./dev.sh package &&" \
            "tests/install/clean_root.sh build-\$(dpkg --print-architecture)/oskrel_*.deb build" \
            "$suite" >>"$log" 2>&1 || status=$?
    elif [ "${task#install-}" != "$task" ]; then
        local arch=${task#install-}
        echo "== the $arch package cross-built in $name, installed in a clean $suite $arch root" >"$log"
        in_root "$name" "${task_limit[$task]}" \
            "tests/install/cross_package.sh $arch $suite" >>"$log" 2>&1 || status=$?
    else
        echo "== ./dev.sh $task in $name ($suite)" >"$log"
        in_root "$name" "${task_limit[$task]}" "./dev.sh $task" >>"$log" 2>&1 || status=$?
    fi
    if [ "$task" = run ]; then
        if [ "$status" -eq 1 ] && is_no_display_line "$(tail -n 1 "$log")"; then
            status=0
        else
            echo "./dev.sh run in $name: expected the no-display line and status 1" \
                "(status $status)" >>"$log"
            status=1
        fi
    fi
    [ "$status" -ne 124 ] || echo "./dev.sh $task in $name: stopped after" \
        "${task_limit[$task]} minutes" >>"$log"
    {
        echo "$name $task: status $status after $((SECONDS - begun)) s"
        if [ "${task%%-*}" = package ] || [ "${task%%-*}" = install ]; then
            grep -E '^(PASS|FAIL)' "$log" | sed "s|^|$name $task: |"
        elif [ "$task" != run ]; then
            # The counts, and under each count of tests not judged, its list of them.
            awk '/tests passed|tests failed out of/ { print; listing = 0; found = 1; next }
                 /tests not judged on this machine/ { print; listing = 1; found = 1; next }
                 /tests in which the program started again/ { print; listing = 1; next }
                 listing && /^  / { print; next }
                 { listing = 0 }
                 END { exit !found }' "$log" |
                sed "s|^|$name ./dev.sh $task: |" || echo "$name ./dev.sh $task: no ctest summary"
        fi
        # A failure says which tests failed, or how the task ended, here too: the summary is
        # what a reader of a long log sees.
        if [ "$status" -ne 0 ]; then
            if grep -q '^The following tests FAILED:' "$log"; then
                sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{/^[[:space:]]/p}' "$log" |
                    while read -r line; do
                        echo "$name $task failed: $line"
                        # "127 - NAME (Failed) LABELS"
                        failure_lines "$log" "$(cut -d' ' -f3 <<<"$line")" |
                            sed "s|^|$name $task failed:   |"
                    done
            else
                tail -n 12 "$log" | sed "s|^|$name $task ended: |"
            fi
        fi
    } >"$log.summary"
    echo "$status" >"$log.status"
    # Whole, once the task has ended, so that the lanes' logs don't interleave.
    flock "$work/output.lock" cat "$log"
}

# run_root ENTRY: a root's packages, then its tasks in order.
run_root() {
    local name suite packages tasks task begun=$SECONDS
    read -r name suite packages tasks <<<"$1"
    if [ "$packages" != - ] &&
        ! in_root "$name" 10 "apt-get update -qq && DEBIAN_FRONTEND=noninteractive" \
            "apt-get install -y -qq ${packages//,/ } >/dev/null" >"$work/$name-packages.log" 2>&1; then
        echo "$name: ${packages//,/ } could not be put in" >"$work/$name-packages.log.summary"
        echo 1 >"$work/$name-packages.log.status"
        flock "$work/output.lock" cat "$work/$name-packages.log"
        return
    fi
    for task in $tasks; do
        run_task "$name" "$suite" "$task"
    done
    echo "$((SECONDS - begun))" >"$work/$name.seconds"
}

# The CPUs this run may use, one a line.
allowed_cpus() {
    local range
    for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
        seq "${range%-*}" "${range#*-}"
    done
}

# Two lanes at once where there are cores for them, each taking the roots in the table's order,
# one at a time, on half of the CPUs: each lane's tasks then see a machine of their own (its nproc)
# and never time frames on CPUs the other lane's tasks keep busy. On fewer than 4 cores one lane
# runs every root on all of them. The table's roots alternate between the lanes.
mapfile -t cpus < <(allowed_cpus)
lanes=$((${#cpus[@]} >= 4 ? 2 : 1))
for ((lane = 0; lane < lanes; ++lane)); do
    (
        first=$((lane * ${#cpus[@]} / lanes))
        share=("${cpus[@]:first:$(((lane + 1) * ${#cpus[@]} / lanes - first))}")
        taskset -cp "$(IFS=,; echo "${share[*]}")" "$BASHPID" >/dev/null
        for ((index = lane; index < ${#roots[@]}; index += lanes)); do
            run_root "${roots[$index]}"
        done
    ) &
done
wait

total=$((SECONDS - started))
echo "== summary"
failed=0
for entry in "${roots[@]}"; do
    read -r name _ _ tasks <<<"$entry"
    for task in packages $tasks; do
        log=$work/$name-$task.log
        [ -f "$log.status" ] || continue
        cat "$log.summary"
        [ "$(cat "$log.status")" -eq 0 ] || { echo "failed: $name-$task" >&2; failed=1; }
    done
done
echo "roots made in $((made - started)) s of $total s in all, in $lanes lanes on ${#cpus[@]} CPUs"
for entry in "${roots[@]}"; do
    name=${entry%% *}
    if [ -f "$work/$name.seconds" ]; then
        echo "$name: $(cat "$work/$name.seconds") s"
    else
        echo "$name: did not finish" >&2
        failed=1
    fi
done
exit "$failed"
