#!/usr/bin/env bash
# The package is the same bytes however it is built, as a packager checks it: the README's build
# and cpack, done twice and compared. Where Debian's reprotest is installed, it varies all it can
# (build path, umask, locale, time zone, time, environment, home, kernel, CPU count, file order,
# ASLR, host and domain name; user and group aside); elsewhere the tree is built and packed in two
# folders of different names, under umasks 022 and 077 (one that keeps everyone else out). Fails, naming what differs, when the two
# packages do. CMAKE-OPTIONs go to both builds (a toolchain file, for a cross-built package).
#   tests/install/reproducible.sh SOURCE-TREE [CMAKE-OPTION...]
set -euo pipefail

source_tree=$(realpath "$1")
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/oskrel-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
options=
[ $# -eq 0 ] || options=$(printf ' %q' "$@")
build="cmake -S . -B build -DBUILD_TESTING=OFF$options && cmake --build build && cd build && cpack -G DEB"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# copy_tree DIR: the source as a clone holds it, without build folders.
copy_tree() {
    mkdir -p "$1"
    if git -C "$source_tree" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$source_tree" && git ls-files -z --cached --others --exclude-standard |
            tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$1" -xf -
    else
        tar -C "$source_tree" --exclude='./build*' -cf - . | tar -C "$1" -xf -
    fi
}

if command -v reprotest >/dev/null; then
    copy_tree "$work/tree"
    (cd "$work/tree" && reprotest --vary=+all,-user_group --store-dir "$work/out" -c "$build" . \
        'build/*.deb') >"$work/reprotest.log" 2>&1 ||
        fail "reprotest: $(grep -E '^[│├]' "$work/reprotest.log" | head -n 40)"
    echo "reprotest: $(tail -n 3 "$work/reprotest.log" | head -n 2 | tr '\n' ' ')"
    exit 0
fi

packages=()
for entry in "first 022" "second-of-another-name 077"; do
    read -r name mask <<<"$entry"
    copy_tree "$work/$name/oskrel"
    (umask "$mask" && cd "$work/$name/oskrel" && bash -c "$build") >"$work/$name.log" 2>&1 ||
        fail "the build in $name: $(tail -n 20 "$work/$name.log")"
    packages+=("$(echo "$work/$name"/oskrel/build/oskrel_*.deb)")
done
if ! cmp -s "${packages[0]}" "${packages[1]}"; then
    if command -v diffoscope >/dev/null; then
        fail "the two packages differ: $(diffoscope "${packages[@]}" 2>&1 | head -n 40)"
    fi
    fail "the two packages differ: $(cmp "${packages[@]}" | head -n 1)"
fi
echo "the same bytes from two folders and two umasks: $(sha256sum <"${packages[0]}")"
