#!/usr/bin/env bash
# Checks what `cmake --install` lays out, and the Debian package built from it, the way a desktop
# and Debian's tools will read them.
#   check_install.sh BUILD_DIR APP_ID layout|desktop-entry|metainfo|manual|hardening|package
set -euo pipefail

build_dir=$1
app_id=$2
check=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
# Every check installs, and each install rewrites the build's install_manifest.txt: one at a time,
# each keeping its own.
flock "$build_dir/install.lock" sh -c 'DESTDIR="$1" cmake --install "$2" --prefix /usr >/dev/null &&
    cp "$2/install_manifest.txt" "$3"' sh "$root" "$build_dir" "$work/manifest"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_silent DESCRIPTION COMMAND...: the command succeeds and prints nothing at all.
expect_silent() {
    local what=$1
    shift
    local output
    output=$("$@" 2>&1) || fail "$what: exit status $?: $output"
    [ -z "$output" ] || fail "$what printed: $output"
}

# The installed files, one path a line, relative to the prefix's root.
expected_files() {
    echo usr/bin/oskrel
    echo "usr/share/applications/$app_id.desktop"
    for size in 16 24 32 48 64 128 256; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    done
    echo "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    echo usr/share/man/man6/oskrel.6.gz
    echo "usr/share/metainfo/$app_id.metainfo.xml"
}

# The package's files: the installed ones, and what Debian asks of a package besides.
expected_package_files() {
    expected_files
    echo usr/share/doc/oskrel/changelog.gz
    echo usr/share/doc/oskrel/copyright
}

# build_package DIR: cpack's .deb of the build, made in DIR; prints its path.
build_package() {
    (cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$1") \
        >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
    echo "$1"/oskrel_*.deb
}

desktop_key() {
    sed -n "s/^$1=//p" "$root/usr/share/applications/$app_id.desktop"
}

case $check in
layout)
    # Exactly the program and its desktop files: nothing of the tests, benchmarks or build, and
    # none of the files only a Debian package has.
    actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
    diff <(expected_files | sort) <(echo "$actual") || fail "installed files differ from the list"
    [ -x "$root/usr/bin/oskrel" ] || fail "usr/bin/oskrel is not executable"
    # The README's uninstall: removing what the manifest names leaves no file behind. It names them
    # as installed without DESTDIR, here under $root.
    sed "s|^/|$root/|" "$work/manifest" | xargs rm --
    left=$(cd "$root" && find . -type f -o -type l)
    [ -z "$left" ] || fail "left after removing what install_manifest.txt names: $left"
    ;;
desktop-entry)
    expect_silent desktop-file-validate desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
    [ "$(desktop_key Exec)" = oskrel ] || fail "Exec is '$(desktop_key Exec)'"
    [ "$(desktop_key Icon)" = "$app_id" ] || fail "Icon is '$(desktop_key Icon)'"
    # SDL names the window's class after the executable.
    [ "$(desktop_key StartupWMClass)" = oskrel ] || fail "StartupWMClass is '$(desktop_key StartupWMClass)'"
    # Where a desktop shows it, the description says how to end the program.
    grep -q Escape <<<"$(desktop_key Comment)" || fail "Comment says nothing of Escape: '$(desktop_key Comment)'"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$(desktop_key Icon).svg" ] || fail "no icon"
    ;;
metainfo)
    output=$(appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
        fail "appstreamcli: $output"
    # Its words alone: the mark before them is a glyph in a UTF-8 locale and "?" without one.
    [ "$(sed 's/^[^[:alpha:]]*//' <<<"$output")" = "Validation was successful." ] ||
        fail "appstreamcli: $output"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
        "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "the launchable is not the desktop entry"
    ;;
manual)
    page=$work/oskrel.6
    gzip -dc "$root/usr/share/man/man6/oskrel.6.gz" >"$page"
    expect_silent "mandoc -T lint" mandoc -T lint "$page"
    expect_silent "groff -ww" groff -ww -z -man "$page"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT DIAGNOSTICS; do
        grep -q "^\.SH $section\$" "$page" || fail "no $section section"
    done
    for text in SDL_VIDEODRIVER SDL_RENDER_DRIVER SDL_VIDEO_ALLOW_SCREENSAVER DISPLAY "SDL window failed to initialise: " \
        "SDL renderer failed to initialise: " Escape SIGINT SIGTERM; do
        grep -qF "$text" "$page" || fail "the page does not mention $text"
    done
    ;;
hardening)
    program=$root/usr/bin/oskrel
    readelf -hW "$program" | grep -q 'Type: *DYN' || fail "not position-independent"
    readelf -dW "$program" | grep -q 'FLAGS_1.*PIE' || fail "no PIE flag"
    readelf -dW "$program" | grep -q 'BIND_NOW' || fail "not bound at load (-z now)"
    readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "no read-only relocations (-z relro)"
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q '__fprintf_chk' <<<"$symbols" || fail "no fortified calls (_FORTIFY_SOURCE)"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
    ;;
package)
    deb=$(build_package "$work/deb")
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = oskrel ] || fail "Package is '$(field Package)'"
    [ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Description)" ] || fail "no Description"
    depends=$(field Depends)
    # SDL opens OpenGL and EGL itself; no library it links brings them.
    for package in libc6 libsdl2-2.0-0 libgl1 libegl1; do
        grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
    done
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
    diff <(expected_package_files | sort) <(echo "$actual") ||
        fail "the package's files differ from the list"
    # The same build makes the same bytes, whenever it is packed.
    sleep 1
    again=$(build_package "$work/deb-again")
    [ "$(sha256sum <"$deb")" = "$(sha256sum <"$again")" ] ||
        fail "two packages of one build differ: $(cmp "$deb" "$again" | head -n 1)"
    changelog=$work/changelog
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/oskrel/changelog.gz | gzip -dc >"$changelog"
    [ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$(field Version)" ] ||
        fail "the changelog's latest version is not the package's $(field Version)"
    # Debian's own checker, at every level of tag; as root it also warns on stderr that it is.
    tags=$(lintian --display-info --display-experimental --pedantic --tag-display-limit 0 \
        --fail-on error,warning,info,pedantic,experimental "$deb" 2>"$work/lintian.err") ||
        fail "lintian: exit status $?: $tags $(cat "$work/lintian.err")"
    [ -z "$tags" ] || fail "lintian: $tags"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
