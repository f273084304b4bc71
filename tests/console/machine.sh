#!/usr/bin/env bash
# Boots the console machine that FOLDER holds (make_machine.sh), runs the shell script RUN/script
# in it as its first process, with RUN shared with it read-write at /tmp/run, and returns once it
# has powered off: with the status the script wrote in RUN/status, or 3 where it wrote none. The
# machine sees this root, read-only. Its console goes to RUN/console.
#   tests/console/machine.sh FOLDER RUN
# KVM where it boots a kernel; qemu's software emulation where it can't (a paravirtual KVM).
set -euo pipefail

folder=$1
run=$(realpath "$2")
rm -f "$run/status"
# Killed with this script, however it ends.
setpriv --pdeathsig KILL -- qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 2 -m 2048 -nographic -no-reboot \
    -vga none -nic none -kernel "$folder/vmlinux" -initrd "$folder/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=root,mount_tag=root \
    -fsdev local,id=run,path="$run",security_model=none \
    -device virtio-9p-pci,fsdev=run,mount_tag=run </dev/null >"$run/console" 2>&1
[ -f "$run/status" ] || { echo "the console machine ended without a status:" >&2; tail -20 "$run/console" >&2; exit 3; }
exit "$(cat "$run/status")"
