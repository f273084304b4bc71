#!/usr/bin/env bash
# As root, in a tree whose tests are built in build/ (./dev.sh test): the package for another
# architecture as a packager on this machine makes it (./dev.sh package ARCH), checked as the
# tests check this machine's one (its files and fields, lintian at every level, the same bytes
# when packed again and when built again elsewhere, the program's hardening), then installed into
# a clean root of SUITE and ARCH, run through qemu-user, and started there on the tests' X server
# and headless sway with a frame probe built for ARCH (clean_root.sh).
#   tests/install/cross_package.sh arm64 bookworm
set -euo pipefail

arch=$1
suite=$2
cd "$(dirname "$0")/../.."
build=$PWD/build-$arch

./dev.sh package "$arch"
cmake --build "$build" --target oskrel_frame_probe >/dev/null
app_id=$(basename data/*.desktop .desktop)
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
for check in package hardening; do
    tests/install/check_install.sh "$build" "$app_id" "$check"
    echo "PASS: the $arch package's $check check"
done
tests/install/reproducible.sh . -DCMAKE_TOOLCHAIN_FILE="$toolchain"
echo "PASS: the $arch package is reproducible"
command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
tests/install/clean_root.sh "$build"/oskrel_*_"$arch".deb build "$suite" \
    "$build/tests/harness/liboskrel_frame_probe.so"
