# Sourced by the scripts that need a pristine Debian root: makes a minbase root of a Debian release
# (bookworm, trixie, forky) from the mirror that this machine's own apt sources name, mounts what
# builds, X servers and compositors need inside it, and takes it all down again. As root.
#   pristine_root_make DIR SUITE [ARCH]       debootstrap SUITE into DIR, new or empty, then mount
#                                             inside it
#   pristine_root_bootstrap DIR SUITE [ARCH]  only the debootstrap, for a root to copy before use
#   pristine_root_copy FROM DIR        a copy of the unmounted root FROM, mounted as a made one is
#   pristine_root_mount DIR            the mounts a made root gets
#   pristine_root_remove DIR           end what runs inside, unmount, and only then remove DIR
# ARCH is a Debian architecture, this machine's by default; a foreign one (arm64 on amd64) runs
# under qemu-user, which pristine_root_emulate registers with the kernel.
# OSKREL_MIRROR, when set, names the mirror instead.

# The Debian release this machine runs, whose mirror serves the other releases too.
pristine_host_suite() {
    (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# The first Debian mirror in this machine's apt sources that serves its own release's main
# component, from one-line .list files and deb822 .sources files alike.
pristine_mirror() {
    if [ -n "${OSKREL_MIRROR:-}" ]; then
        echo "$OSKREL_MIRROR"
        return 0
    fi
    local lists=() stanzas=() file mirror suite
    suite=$(pristine_host_suite)
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] && lists+=("$file")
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && stanzas+=("$file")
    done
    mirror=$(
        { [ ${#lists[@]} -eq 0 ] || awk -v suite="$suite" '
            { sub(/#.*/, ""); gsub(/\[[^]]*\]/, "") }
            $1 == "deb" && $3 == suite {
                for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit }
            }' "${lists[@]}"
        } | head -n 1
    )
    if [ -z "$mirror" ] && [ ${#stanzas[@]} -gt 0 ]; then
        mirror=$(awk -v suite="$suite" '
            function has(list, word,   n, words, i) {
                n = split(list, words, /[ \t]+/)
                for (i = 1; i <= n; i++) if (words[i] == word) return 1
                return 0
            }
            function stanza_end() {
                if (has(field["types"], "deb") && has(field["suites"], suite) &&
                    has(field["components"], "main") && tolower(field["enabled"]) != "no") {
                    split(field["uris"], uris, /[ \t]+/)
                    print uris[1]
                    exit
                }
                delete field
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { stanza_end(); next }
            /^[ \t]/ { next }
            {
                key = tolower($0); sub(/:.*/, "", key)
                value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
                field[key] = value
            }
            END { stanza_end() }' "${stanzas[@]}" | head -n 1)
    fi
    if [ -z "$mirror" ]; then
        echo "no apt source on this machine serves ${suite:-its release} main; name a mirror in" \
            "OSKREL_MIRROR" >&2
        return 1
    fi
    echo "$mirror"
}

# Mount points at or under DIR, deepest first.
pristine_root_mounts() {
    awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo |
        sort -r
}

# Processes whose root directory is DIR or lies inside it.
pristine_root_processes() {
    local entry root
    for entry in /proc/[0-9]*; do
        root=$(readlink "$entry/root" 2>/dev/null) || continue
        case $root in "$1" | "$1"/*) echo "${entry#/proc/}" ;; esac
    done
}

# pristine_root_emulate ARCH: the kernel runs ARCH's programs through qemu-user, from Debian's
# qemu-user-static and binfmt-support, registered here where their service could not (no init). The
# kernel's registrations hold in every root; one that mounts its own /proc mounts their folder too.
pristine_root_emulate() {
    local arch=$1 machine folder=/proc/sys/fs/binfmt_misc
    [ "$arch" != "$(dpkg --print-architecture)" ] || return 0
    machine=$(pristine_qemu_machine "$arch") || return 1
    [ -e "$folder/status" ] || mount -t binfmt_misc binfmt_misc "$folder" || return 1
    [ -e "$folder/qemu-$machine" ] ||
        { command -v update-binfmts >/dev/null && update-binfmts --enable "qemu-$machine"; } ||
        {
            echo "qemu-$machine could not be registered with the kernel to run $arch: Debian's" \
                "qemu-user-static and binfmt-support do it" >&2
            return 1
        }
}

# The name qemu gives the machine of a Debian architecture.
pristine_qemu_machine() {
    case $1 in
    arm64) echo aarch64 ;;
    armhf) echo arm ;;
    *)
        echo "no qemu machine is known here for $1" >&2
        return 1
        ;;
    esac
}

pristine_root_bootstrap() {
    local dir=$1 suite=$2 arch=${3:-$(dpkg --print-architecture)} mirror log script
    mirror=$(pristine_mirror) || return 1
    pristine_root_emulate "$arch" || return 1
    # A debootstrap older than the release has no script of its name; sid's serves the releases
    # still to come.
    script=/usr/share/debootstrap/scripts/$suite
    [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
    log=$(mktemp)
    debootstrap --variant=minbase --arch="$arch" "$suite" "$dir" "$mirror" "$script" >"$log" 2>&1 || {
        echo "debootstrap of $suite failed; the end of its log:" >&2
        tail -n 20 "$log" >&2
        rm -f "$log"
        return 1
    }
    rm -f "$log"
    pristine_root_accept_past_valid_until "$dir"
}

# A mirror that is a snapshot serves the Release files it had on the day it was taken, and a
# release still to come (testing) carries a Valid-Until a week after that, which apt holds to.
# Where that date has passed, apt in this root alone is told to take the files all the same; a
# live mirror's dates never pass.
pristine_root_accept_past_valid_until() {
    local dir=$1 until
    until=$(sed -n 's/^Valid-Until: //p' "$dir"/var/lib/apt/lists/*_Release 2>/dev/null | head -n 1)
    [ -n "$until" ] && [ "$(date -d "$until" +%s)" -lt "$(date +%s)" ] || return 0
    echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/99valid-until-passed"
}

pristine_root_make() {
    pristine_root_bootstrap "$1" "$2" "${3:-}" && pristine_root_mount "$1"
}

pristine_root_copy() {
    local from=$1 dir=$2
    [ -z "$(pristine_root_mounts "$from")" ] || {
        echo "$from has mounts inside; copy it before mounting" >&2
        return 1
    }
    cp -a "$from" "$dir"
    pristine_root_mount "$dir"
}

# The device nodes a build, an X server and a compositor use, and nothing else: no console, no
# disk, no GPU, so a program run inside as root can only reach the displays it is given.
pristine_devices=(null zero full random urandom tty)

pristine_root_mount() {
    local dir=$1 node
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    mount -t proc proc "$dir/proc"
    mount -t tmpfs -o mode=0755,nosuid tmpfs "$dir/dev"
    for node in "${pristine_devices[@]}"; do
        touch "$dir/dev/$node"
        mount --bind "/dev/$node" "$dir/dev/$node"
    done
    mkdir "$dir/dev/pts" "$dir/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$dir/dev/pts"
    ln -s pts/ptmx "$dir/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dir/dev/shm"
    ln -s /proc/self/fd "$dir/dev/fd"
    ln -s /proc/self/fd/0 "$dir/dev/stdin"
    ln -s /proc/self/fd/1 "$dir/dev/stdout"
    ln -s /proc/self/fd/2 "$dir/dev/stderr"
    mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
    # GNOME Shell asks the cgroup file system for its systemd unit before it starts what X11
    # programs need; a tree of its own, read-only, answers that it has none, as a session that
    # systemd doesn't run has it.
    mkdir -p "$dir/sys/fs/cgroup"
    mount -t cgroup2 -o ro,nosuid,nodev,noexec cgroup2 "$dir/sys/fs/cgroup" ||
        echo "no cgroup file system in $dir: GNOME Shell's X11 programs can't be tested there" >&2
}

pristine_root_remove() {
    local dir=$1 pids mount left
    [ -d "$dir" ] || return 0
    pids=$(pristine_root_processes "$dir")
    if [ -n "$pids" ]; then
        # shellcheck disable=SC2086 # one pid a word
        kill -TERM $pids 2>/dev/null || true
        for _ in $(seq 50); do
            [ -z "$(pristine_root_processes "$dir")" ] && break
            sleep 0.1
        done
        pids=$(pristine_root_processes "$dir")
        # shellcheck disable=SC2086
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
        sleep 0.2
    fi
    for mount in $(pristine_root_mounts "$dir"); do
        umount "$mount" 2>/dev/null || true
    done
    left=$(pristine_root_mounts "$dir")
    if [ -n "$left" ]; then
        echo "still mounted, so $dir is left in place:" $left >&2
        return 1
    fi
    # Nothing is mounted inside any more; --one-file-system guards the host all the same.
    rm -rf --one-file-system "$dir"
}
