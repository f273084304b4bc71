#!/usr/bin/env bash
# Boots the console machine that FOLDER holds (make_machine.sh), runs COMMAND in it as root, as the
# machine's first process does, with RUN shared with it read-write at /tmp/run, and returns once
# the machine has powered off, with COMMAND's status (3 where the machine ended without one). The
# machine sees this root, read-only, under memory of its own; its console goes to RUN/console.
#   tests/console/machine.sh FOLDER RUN COMMAND [ARGUMENT...]
# KVM where it boots a kernel; qemu's software emulation where it can't (a paravirtual KVM).
set -euo pipefail

folder=$1
run=$(realpath "$2")
shift 2
rm -f "$run/status"
# Nothing of this session's environment (no display of the host's) goes in.
cat >"$run/script" <<SCRIPT
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home TMPDIR=/tmp LANG=C.UTF-8
export OSKREL_CONSOLE_MACHINE=1 OSKREL_MACHINE_WAIT_FILE=/tmp/run/machine-waited
export OSKREL_MACHINE_EMULATOR="qemu-system-x86_64's software emulation"
mkdir -p /tmp/home
cd /tmp
status=0
$(printf '%q ' "$@")|| status=\$?
echo \$status >/tmp/run/status
sync
echo o >/proc/sysrq-trigger
sleep 10
SCRIPT
# Killed with this script, however it ends.
setpriv --pdeathsig KILL -- qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 2 -m 2048 -nographic -no-reboot \
    -vga none -nic none -kernel "$folder/vmlinux" -initrd "$folder/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=root,mount_tag=root \
    -fsdev local,id=run,path="$run",security_model=none \
    -device virtio-9p-pci,fsdev=run,mount_tag=run </dev/null >"$run/console" 2>&1 &
qemu=$!
# What this machine kept the whole machine waiting for a CPU so far (its threads' schedstat), in
# nanoseconds, 50 times a second: what runs in it counts that as its own wait (harness/cpu_wait.h).
rm -f "$run/tick"
mkfifo "$run/tick"
exec {tick}<>"$run/tick"
while kill -0 "$qemu" 2>/dev/null; do
    waited=0
    for stat in /proc/"$qemu"/task/*/schedstat; do
        read -r _ thread _ <"$stat" 2>/dev/null && waited=$((waited + thread))
    done
    echo "$waited" >"$run/machine-waited"
    read -r -t 0.02 -u "$tick" _ || true
done
wait "$qemu" || true
[ -f "$run/status" ] || { echo "the console machine ended without a status:" >&2; tail -20 "$run/console" >&2; exit 3; }
exit "$(cat "$run/status")"
