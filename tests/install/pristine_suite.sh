#!/usr/bin/env bash
# As a newcomer's machine would: makes a pristine Debian 12 root, copies this work tree into it,
# and runs there `./dev.sh run`, `./dev.sh test` and then `./dev.sh check`, as root, with nothing
# in the environment but PATH, HOME and TERM (no LANG). The root has no display, so `run` passes
# when it has installed and built what it needs and the program says so in its one line, with
# status 1. Prints ctest's summary lines and the time each step took, and fails when a task
# failed. As root:
#   tests/install/pristine_suite.sh
set -euo pipefail

source_tree=$(realpath "$(dirname "$0")/../..")
. "$source_tree/tests/install/pristine_root.sh"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/oskrel-pristine.XXXXXX")
root=$work/root
cleanup() {
    trap - EXIT INT TERM
    if pristine_root_remove "$root"; then
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$SECONDS
pristine_root_make "$root"
made=$SECONDS
echo "pristine root made in $((made - started)) s" >&2

# What a clone holds, with this tree's edits: tracked files and new ones not ignored.
clone=$root/root/oskrel
mkdir -p "$clone"
if git -C "$source_tree" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_tree" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$clone" -xf -
else
    tar -C "$source_tree" --exclude='./build*' -cf - . | tar -C "$clone" -xf -
fi

# run_task TASK: one task of dev.sh inside the root; its log is $work/TASK.log.
run_task() {
    local task=$1 begun=$SECONDS status=0
    echo "== ./dev.sh $task in the pristine root" >&2
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root TERM=dumb /bin/bash -c "cd /root/oskrel && ./dev.sh $task" 2>&1 |
        tee "$work/$task.log" || status=$?
    echo "./dev.sh $task: status $status after $((SECONDS - begun)) s" >&2
    return "$status"
}

run_status=0
test_status=0
check_status=0
run_task run || run_status=$?
no_display="SDL window failed to initialise: x11,wayland,KMSDRM not available"
if [ "$run_status" -eq 1 ] && [ "$(tail -n 1 "$work/run.log")" = "$no_display" ]; then
    run_status=0
else
    echo "./dev.sh run: expected \"$no_display\" and status 1" >&2
    run_status=1
fi
run_task test || test_status=$?
run_task check || check_status=$?

echo "== summary" >&2
for task in test check; do
    grep -E '^[0-9]+% tests passed|tests failed out of' "$work/$task.log" |
        sed "s|^|./dev.sh $task: |" || echo "./dev.sh $task: no ctest summary" >&2
done
echo "pristine root: $((made - started)) s of $((SECONDS - started)) s in all" \
    "(run status $run_status, test status $test_status, check status $check_status)"
for status in "$run_status" "$test_status"; do
    [ "$status" -eq 0 ] || exit "$status"
done
exit "$check_status"
