#!/usr/bin/env bash
# Makes the console's test machine for this root's kernel in FOLDER: Debian's own kernel, as the
# root's linux-headers package names it, uncompressed (it boots in seconds under qemu's software
# emulation), and an initramfs that holds busybox, the modules it needs and the kernel's virtual
# display driver (vkms, which no Debian kernel builds), built from Debian's source for that kernel.
#   tests/console/make_machine.sh FOLDER
# Needs linux-headers-amd64, linux-source, busybox-static, zstd (what ./dev.sh test installs) and apt's
# sources for the kernel's package. Ends with status 2, saying why, where one can't be had.
set -euo pipefail

folder=$1
here=$(realpath "$(dirname "$0")")
cant() { echo "no console machine: $*" >&2; exit 2; }

headers=$(find /usr/src -maxdepth 1 -name 'linux-headers-*-amd64' | sort -V | tail -1)
[ -n "$headers" ] || cant "no linux-headers-*-amd64 in /usr/src (Debian's linux-headers-amd64)"
version=${headers#/usr/src/linux-headers-}
source=$(find /usr/src -maxdepth 1 -name 'linux-source-*.tar.xz' | sort -V | tail -1)
[ -n "$source" ] || cant "no kernel source in /usr/src (Debian's linux-source)"
command -v busybox >/dev/null || cant "no busybox (Debian's busybox-static)"
# What the machine is made of: the kernel, and the scripts that make it.
stamp="$version $(cat "$0" "$here/machine_init.sh" | sha256sum | cut -c1-16)"
if [ -f "$folder/made" ] && [ "$(cat "$folder/made")" = "$stamp" ]; then
    exit 0 # made already, of the same
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-machine.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The kernel's packages, unpacked rather than installed: the machine is the only one to boot it.
# Debian 13 names the unsigned image apart from the signed one; testing has the kernel and its
# modules in packages of their own, which the image depends on.
for package in "linux-image-$version-unsigned" "linux-image-$version" "linux-binary-$version" \
    "linux-modules-$version"; do
    apt-get download "$package" >>download.log 2>&1 || true
done
found=0
for package in ./*.deb; do
    [ -f "$package" ] || continue
    dpkg-deb -x "$package" image
    found=1
done
[ "$found" = 1 ] || cant "apt can't download linux-image-$version: $(tail -1 download.log)"
# In /boot, or beside the modules (testing).
kernel=image/boot/vmlinuz-$version
[ -f "$kernel" ] || kernel=image/usr/lib/modules/$version/vmlinuz
[ -f "$kernel" ] || cant "the packages of linux-image-$version hold no kernel for $version"
# Below /usr where the release has merged it (Debian 13 on).
base=image
[ -d "$base/lib/modules/$version" ] || base=image/usr
modules=$base/lib/modules/$version
[ -d "$modules" ] || cant "linux-image-$version holds no modules for $version"

# vkms, from the source of the same kernel release, built with the kernel's own configuration.
release=$(basename "$source" .tar.xz)
tar -xJf "$source" "$release/drivers/gpu/drm/vkms" "$release/scripts/extract-vmlinux"
make -C "$headers" M="$work/$release/drivers/gpu/drm/vkms" CONFIG_DRM_VKMS=m modules \
    >build.log 2>&1 || cant "vkms did not build: $(grep -m1 -i error build.log)"
mkdir -p "$modules/extra"
cp "$release/drivers/gpu/drm/vkms/vkms.ko" "$modules/extra/"
find "$modules" -name '*.ko.xz' -exec xz -d {} +
find "$modules" -name '*.ko.zst' -exec zstd -q --rm -d {} +
busybox depmod -b "$work/$base" "$version"

# The initramfs: busybox, and the modules (with what they need) that mount the shared root and
# give the program a display and a keyboard.
root=initramfs
mkdir -p "$root/bin" "$root/lib/modules/$version"
cp "$(command -v busybox)" "$root/bin/busybox"
# A module the kernel has built in needs no file: one modules.builtin names, or, where the
# packages hold no such list (testing's), one with no file of its own.
wanted="virtio_pci 9pnet_virtio 9p overlay vkms uinput evdev"
builtin=$modules/modules.builtin
needed=()
for module in $wanted; do
    if [ -f "$builtin" ] && grep -qE "(^|/)$module\.ko" "$builtin"; then
        continue
    fi
    line=$(grep -E "(^|/)$module\.ko:" "$modules/modules.dep" | head -1 || true)
    if [ -z "$line" ] && [ ! -f "$builtin" ]; then
        continue
    fi
    [ -n "$line" ] || cant "the kernel has no module $module"
    needed+=("${line%%:*}")
    read -ra depends <<<"${line#*:}"
    needed+=("${depends[@]}")
done
for path in $(printf '%s\n' "${needed[@]}" | sort -u); do
    mkdir -p "$root/lib/modules/$version/$(dirname "$path")"
    cp "$modules/$path" "$root/lib/modules/$version/$path"
done
[ ! -f "$builtin" ] || cp "$builtin" "$root/lib/modules/$version/"
busybox depmod -b "$work/$root" "$version"
cp "$here/machine_init.sh" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >initramfs.gz

mkdir -p "$folder"
sh "$release/scripts/extract-vmlinux" "$kernel" >vmlinux 2>extract.log || true
[ "$(head -c 4 vmlinux | od -An -c | tr -d ' ')" = '177ELF' ] ||
    cant "the kernel did not uncompress: $(cat extract.log) (Debian 13's is zstd's: Debian's zstd)"
mv vmlinux "$folder/vmlinux"
mv initramfs.gz "$folder/initramfs.gz"
echo "$stamp" >"$folder/made"
