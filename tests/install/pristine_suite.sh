#!/usr/bin/env bash
# As a newcomer's machines would: makes pristine roots of Debian 12 and Debian 13, a third of
# Debian 13 whose SDL 2 is sdl2-compat over SDL 3 (libsdl2-compat-dev in place of libsdl2-dev, as
# a distribution that ships SDL 2 that way has it), and a fourth of Debian testing, the next
# stable, whose SDL 2 is sdl2-compat already; copies this work tree into each; and runs there
# `./dev.sh run`, `./dev.sh test` and `./dev.sh check` (only `test` on the last two), as root, with
# nothing in the environment but PATH, HOME and TERM (no LANG). The roots have no display and no
# GPU, so `run` passes when it has installed and built what it needs and the program says so in its
# one line, with status 1. Then the package each release's root built is installed into a clean
# root of that release and run there (clean_root.sh). Every task has a time limit. Prints ctest's
# summary lines, each task's time and each root's share, and fails when a task failed. As root:
#   tests/install/pristine_suite.sh
set -euo pipefail

source_tree=$(realpath "$(dirname "$0")/../..")
. "$source_tree/tests/install/pristine_root.sh"

# name suite tasks, one root a line.
roots=(
    "debian12 bookworm run test check package"
    "debian13 trixie run test check package"
    "debian13-sdl2-compat trixie test"
    "debian-testing forky test"
)
# Minutes each task may take on a 2-core machine, installs included, before it counts as failed.
declare -A task_limit=([run]=20 [test]=30 [check]=40 [package]=10)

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

# One debootstrap for each release, made side by side; the sdl2-compat root is a copy of the
# Debian 13 one taken before anything is mounted in it.
pristine_root_bootstrap "$work/debian12" bookworm &
bookworm_made=$!
pristine_root_bootstrap "$work/debian-testing" forky &
forky_made=$!
pristine_root_bootstrap "$work/debian13" trixie || exit 1
wait "$bookworm_made" || exit 1
wait "$forky_made" || exit 1
pristine_root_copy "$work/debian13" "$work/debian13-sdl2-compat"
for name in debian13 debian12 debian-testing; do
    pristine_root_mount "$work/$name"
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

declare -A root_seconds task_status
summary=()
for entry in "${roots[@]}"; do
    read -r name suite tasks <<<"$entry"
    root_begun=$SECONDS
    if [[ $name == *sdl2-compat ]]; then
        echo "== $name: libsdl2-compat-dev in place of libsdl2-dev" >&2
        in_root "$name" 10 "apt-get update -qq && DEBIAN_FRONTEND=noninteractive" \
            "apt-get install -y -qq libsdl2-compat-dev >/dev/null" || exit 1
    fi
    for task in $tasks; do
        log=$work/$name-$task.log
        begun=$SECONDS
        status=0
        if [ "$task" = package ]; then
            echo "== the package built in $name, installed in a clean $suite root" >&2
            { in_root "$name" 5 "cd build && cpack -G DEB -B /tmp/package >/dev/null" &&
                timeout --kill-after=30 "${task_limit[$task]}m" \
                    "$source_tree/tests/install/clean_root.sh" "$work/$name"/tmp/package/oskrel_*.deb \
                    "$work/$name/root/oskrel/build/bench/liboskrel_frame_probe.so" "$suite"; } 2>&1 |
                tee "$log" || status=$?
        else
            echo "== ./dev.sh $task in $name ($suite)" >&2
            in_root "$name" "${task_limit[$task]}" "./dev.sh $task" 2>&1 | tee "$log" || status=$?
        fi
        if [ "$task" = run ]; then
            if [ "$status" -eq 1 ] && is_no_display_line "$(tail -n 1 "$log")"; then
                status=0
            else
                echo "./dev.sh run in $name: expected the no-display line and status 1" \
                    "(status $status)" >&2
                status=1
            fi
        fi
        [ "$status" -ne 124 ] || echo "./dev.sh $task in $name: stopped after" \
            "${task_limit[$task]} minutes" >&2
        task_status[$name-$task]=$status
        summary+=("$name $task: status $status after $((SECONDS - begun)) s")
        if [ "$task" = package ]; then
            summary+=("$(grep -E '^(PASS|FAIL)' "$log" | sed "s|^|$name package: |")")
        elif [ "$task" != run ]; then
            summary+=("$(grep -E 'tests passed|tests failed out of' "$log" |
                sed "s|^|$name ./dev.sh $task: |" || echo "$name ./dev.sh $task: no ctest summary")")
        fi
    done
    root_seconds[$name]=$((SECONDS - root_begun))
done

total=$((SECONDS - started))
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "roots made in $((made - started)) s of $total s in all"
for entry in "${roots[@]}"; do
    name=${entry%% *}
    echo "$name: ${root_seconds[$name]} s, $((100 * root_seconds[$name] / total))%"
done
failed=0
for key in "${!task_status[@]}"; do
    [ "${task_status[$key]}" -eq 0 ] || { echo "failed: $key" >&2; failed=1; }
done
exit "$failed"
