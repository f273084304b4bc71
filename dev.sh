#!/usr/bin/env bash
# Sets up a Debian machine (12, 13 or testing) for Oskrel, builds it, and either opens its window or
# runs every test.
#   ./dev.sh run    install what is missing, build, open the window
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh check  the quality gates CI adds: formatting, strict warnings, clang-tidy, cppcheck,
#                   and the tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./dev.sh package [ARCH]  install what is missing, build, and make the Debian package for ARCH
#                   (this machine's architecture, or arm64, cross-built), in build-ARCH/
#   ./dev.sh pristine  as root: the tasks in freshly made pristine Debian roots, the ones that
#                      tests/install/pristine_suite.sh lists (what CI runs)
set -euo pipefail

cd "$(dirname "$0")"
build_dir=build

# Debian packages each task needs; one ending in ? only where the release has it (labwc came with
# Debian 13).
run_packages=(g++ make cmake libsdl2-dev libpng-dev libgl1-mesa-dri)
# The desktops the tests run on (each row's packages, tests/support/desktop.h), and their tools:
# Xvfb, openbox, xfwm4 with xfconf, IceWM, i3, Xorg with its dummy driver, cvt and xrandr, sway with
# Xwayland, labwc with wlrctl and wlr-randr, cage, GNOME Shell and KWin with Breeze's title bars, and
# gdbus to drive them; and the console's test machine: qemu, the kernel's headers and source (its
# virtual display driver is built from them), busybox for its initramfs and zstd to unpack the
# kernel.
desktop_packages=(xvfb openbox xfwm4 xfconf icewm i3-wm xserver-xorg-core xserver-xorg-video-dummy xcvt
    x11-xserver-utils sway grim jq xwayland labwc? wlrctl? wlr-randr? cage gnome-shell at-spi2-core
    kwin-wayland kwin-style-breeze libglib2.0-bin qemu-system-x86? linux-headers-amd64?
    linux-source? busybox-static zstd)
# Each desktop's session has a bus of its own (dbus-daemon); dbus-x11 is what starts one for the
# X display where no session gives the program a bus, as on a machine with MATE or XFCE.
# Mesa's Vulkan driver: SDL 3's renderer where an X server has no GLX, as on a desktop.
test_packages=("${run_packages[@]}" "${desktop_packages[@]}" dbus-daemon dbus-x11 libgtest-dev
    libx11-dev libxss-dev libxtst-dev libegl-mesa0 valgrind desktop-file-utils appstream mandoc
    groff-base dpkg-dev file lintian libwayland-dev libxkbcommon-dev gnuplot-nox mesa-vulkan-drivers
    libdrm-dev pkg-config)
check_packages=("${test_packages[@]}" clang-format clang-tidy cppcheck libbenchmark-dev)
# Making the package; for another architecture, its cross-compiler and its SDL beside this
# machine's (@ARCH is the target's), and libpng for the build's own tool.
# CPack reads what each binary needs with `file`, which a minimal Debian lacks.
package_packages=(g++ make cmake libsdl2-dev libpng-dev dpkg-dev file)
cross_packages=(make cmake g++ libpng-dev dpkg-dev file crossbuild-essential-@ARCH libsdl2-dev:@ARCH)
# Making the roots, and running a root of another architecture through qemu-user.
pristine_packages=(debootstrap tar qemu-user-static binfmt-support)

# What the installed packages provide besides themselves: sdl2-compat's development package, for
# one, stands in for libsdl2-dev, and asking apt for libsdl2-dev by name would swap it out.
installed_provides() {
    dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null |
        sed -n 's/^ii *|//p' | sed 's/([^)]*)//g' | tr ',' '\n' | tr -d ' ' | grep -v '^$' | sort -u
}

# is_installed PACKAGE [PROVIDED]: installed itself, or provided by one that is (PROVIDED lists
# what the installed packages provide, one a line).
is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ||
        grep -qxF "$1" <<<"${2-$(installed_provides)}"
}

# Whether this machine's SDL 2 is SDL 3's compatibility layer: the one installed, or else the one
# apt would install (Debian testing's libsdl2-dev is sdl2-compat; Debian 13 has it as
# libsdl2-compat-dev besides its own SDL 2.32).
sdl2_is_compat() {
    local package source
    for package in libsdl2-compat-dev libsdl2-dev; do
        if is_installed "$package"; then
            source=$(dpkg-query -W -f='${source:Package}' "$package" 2>/dev/null)
            [ "$source" = sdl2-compat ]
            return
        fi
    done
    apt-cache show --no-all-versions libsdl2-dev 2>/dev/null | grep -q '^Source: sdl2-compat'
}

# SDL 3 starts audio through PipeWire, whose client library complains on stderr where its
# configuration isn't installed, as it is on any desktop that has PipeWire.
if sdl2_is_compat; then
    run_packages+=(pipewire-bin)
    test_packages+=(pipewire-bin)
    check_packages+=(pipewire-bin)
fi

install_missing() {
    local missing=() optional=() provided
    provided=$(installed_provides)
    for package in "$@"; do
        if [ "${package%\?}" != "$package" ]; then
            is_installed "${package%\?}" "$provided" || optional+=("${package%\?}")
        else
            is_installed "$package" "$provided" || missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && return 0
    local as_root=() begun=$SECONDS
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    for package in "${optional[@]}"; do
        if apt-cache show "$package" >/dev/null 2>&1; then
            missing+=("$package")
        else
            echo "This release has no $package: what needs it is skipped" >&2
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    # What the program runs on comes with its recommendations, as the user's desktop would have it
    # (libdecor's plugins draw the window's title bar on GNOME's Wayland); what only the tests and
    # the gates use comes without (a compiler's LLVM, ImageMagick: a third of a root's download).
    local for_running=() for_testing=()
    for package in "${missing[@]}"; do
        if printf '%s\n' "${run_packages[@]}" | grep -qxF "$package"; then
            for_running+=("$package")
        else
            for_testing+=("$package")
        fi
    done
    if [ ${#for_running[@]} -gt 0 ]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${for_running[@]}"
    fi
    if [ ${#for_testing[@]} -gt 0 ]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            --no-install-recommends "${for_testing[@]}"
    fi
    echo "Installed what was missing in $((SECONDS - begun)) s" >&2
}

# Tests at once: most spend their time waiting for frames at the display's pace, so three a core
# keep the machine busy; a test that times frames takes a core's worth of them; the longest start
# first (their COST and PROCESSORS in tests/CMakeLists.txt).
# On a machine emulated by qemu-user (an arm64 root on an amd64 one) the tests spend their time
# running, not waiting, so one a core: there /proc/cpuinfo tells of the host's x86 CPUs, while the
# programs here are built for another.
slots_per_core=3
if [ "$(uname -m)" != x86_64 ] && grep -q '^vendor_id' /proc/cpuinfo 2>/dev/null; then
    slots_per_core=1
fi
test_jobs=$(($(nproc) * slots_per_core))

# build DIR [CMAKE-OPTION...]
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

# package ARCH: the Debian package for ARCH in build-ARCH/.
package() {
    local arch=$1 dir=build-$1 as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        install_missing "${package_packages[@]}"
        build "$dir" -DBUILD_TESTING=OFF
    else
        if ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
            echo "Adding $arch to the architectures apt installs packages of" >&2
            "${as_root[@]}" dpkg --add-architecture "$arch"
        fi
        install_missing "${cross_packages[@]//@ARCH/$arch}"
        local triplet
        triplet=$(dpkg-architecture -qDEB_HOST_GNU_TYPE -a"$arch" 2>/dev/null)
        [ -f "cmake/toolchains/$triplet.cmake" ] || {
            echo "no toolchain file for $arch ($triplet) in cmake/toolchains" >&2
            exit 2
        }
        build "$dir" -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triplet.cmake"
    fi
    (cd "$dir" && cpack -G DEB >/dev/null)
    echo "The package: $(ls "$dir"/oskrel_*_"$arch".deb)" >&2
}

# The tests of the run just made in build folder DIR that a rule could not judge on this machine
# (the machine was the limit): how many, and which, from ctest's log.
say_not_judged() {
    local log=$1/Testing/Temporary/LastTest.log
    [ ! -f "$log" ] || "$1/tests/oskrel_figures" not-judged "$log"
}

check() {
    mapfile -t sources < <(find src tests bench tools -name '*.cpp' -o -name '*.h' | sort)
    mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
    echo "== formatting" >&2
    clang-format --dry-run --Werror "${sources[@]}"
    echo "== strict warnings" >&2
    build build-strict -DOSKREL_STRICT_WARNINGS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    echo "== clang-tidy" >&2
    printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build-strict --quiet
    echo "== cppcheck" >&2
    # The test tables' case names are read through a template, and a benchmark's state is
    # changed by its loop; cppcheck follows neither. Since 2.11 it also says, as information,
    # where it stopped following branches.
    cppcheck --project=build-strict/compile_commands.json --std=c++17 --quiet \
        --enable=warning,style,performance,portability --library=googletest --library=posix \
        --suppress='unusedStructMember:tests/*' --suppress='constParameterCallback:bench/*' \
        --suppress=normalCheckLevelMaxBranches \
        --inline-suppr --error-exitcode=1
    echo "== sanitizers" >&2
    build build-sanitize -DOSKREL_SANITIZE=ON -DOSKREL_STRICT_WARNINGS=ON \
        -DOSKREL_TEST_SLOTS_PER_CORE="$slots_per_core"
    local status=0
    ctest --test-dir build-sanitize --output-on-failure --parallel "$test_jobs" || status=$?
    say_not_judged build-sanitize
    return "$status"
}

case "${1:-}" in
run)
    install_missing "${run_packages[@]}"
    build "$build_dir" -DBUILD_TESTING=OFF
    exec "$build_dir/oskrel"
    ;;
test)
    install_missing "${test_packages[@]}"
    build "$build_dir" -DBUILD_TESTING=ON -DOSKREL_TEST_SLOTS_PER_CORE="$slots_per_core"
    status=0
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$test_jobs" || status=$?
    say_not_judged "$build_dir"
    exit "$status"
    ;;
check)
    install_missing "${check_packages[@]}"
    check
    ;;
package)
    package "${2:-$(dpkg --print-architecture)}"
    ;;
pristine)
    install_missing "${pristine_packages[@]}"
    exec tests/install/pristine_suite.sh
    ;;
*)
    echo "usage: $0 run|test|check|package [ARCH]|pristine" >&2
    exit 2
    ;;
esac
