#!/bin/busybox sh
# The console machine's first process, in its initramfs: loads the modules, mounts the root it is
# shown (the tests' own, read-only) with memory for what a run writes, and the host's folder for
# this run, then runs that folder's script as the machine's first process.
/bin/busybox mkdir -p /proc /sys /dev /new
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox --install -s /bin
for module in virtio_pci 9pnet_virtio 9p overlay vkms uinput evdev; do
    [ -d "/sys/module/$module" ] || modprobe "$module" ||
        echo "console machine: module $module did not load" >/dev/console
done
# The root as it is, read-only, under memory that takes what the run writes: every folder of it
# is there, and none is written.
mkdir -p /lower /memory
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose root /lower
mount -t tmpfs tmpfs /memory
mkdir -p /memory/upper /memory/work
mount -t overlay -o lowerdir=/lower,upperdir=/memory/upper,workdir=/memory/work overlay /new
mount -t tmpfs -o mode=1777 tmpfs /new/tmp
mount -t tmpfs -o mode=755 tmpfs /new/run
mount --move /dev /new/dev
mount --move /proc /new/proc
mount --move /sys /new/sys
# As a console login has it: udev's owners and modes for the display, the input devices and
# uinput (a keyboard made later is given to the input group by the tests, as udev would), and the
# user nobody, whom the tests run the program as, in the video and input groups.
chroot /new groupadd -f input
chroot /new usermod -aG video,input nobody
chroot /new chgrp video /dev/dri/card0
chroot /new sh -c 'chgrp input /dev/uinput /dev/input/event*'
chmod 0660 /new/dev/dri/card0 /new/dev/uinput /new/dev/input/event*
mkdir /new/tmp/run
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 run /new/tmp/run
exec switch_root /new /bin/sh /tmp/run/script
