#!/usr/bin/env bash
# Sets up a Debian 12 machine for Oskrel, builds it, and either opens its window or runs every test.
#   ./dev.sh run    install what is missing, build, open the window
#   ./dev.sh test   install what is missing, build, run every test
set -euo pipefail

cd "$(dirname "$0")"
build_dir=build

# Debian packages each task needs.
run_packages=(g++ make cmake libsdl2-dev libgl1-mesa-dri)
test_packages=("${run_packages[@]}" libgtest-dev libx11-dev xvfb libegl-mesa0)

install_missing() {
    local missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

build() {
    cmake -S . -B "$build_dir" "$@"
    cmake --build "$build_dir" --parallel "$(nproc)"
}

case "${1:-}" in
run)
    install_missing "${run_packages[@]}"
    build -DBUILD_TESTING=OFF
    exec "$build_dir/oskrel"
    ;;
test)
    install_missing "${test_packages[@]}"
    build -DBUILD_TESTING=ON
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
