# Sourced by the scripts that need a pristine Debian 12: makes a minbase bookworm root from the
# mirror that this machine's own apt sources name, mounts what builds and X servers need inside it,
# and takes it all down again. As root.
#   pristine_root_make DIR     debootstrap into DIR, new or empty, then mount inside it
#   pristine_root_remove DIR   end what runs inside, unmount, and only then remove DIR
# OSKREL_MIRROR, when set, names the mirror instead.

# The first Debian mirror in this machine's apt sources that serves bookworm's main component,
# from one-line .list files and deb822 .sources files alike.
pristine_mirror() {
    if [ -n "${OSKREL_MIRROR:-}" ]; then
        echo "$OSKREL_MIRROR"
        return 0
    fi
    local lists=() stanzas=() file mirror
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] && lists+=("$file")
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && stanzas+=("$file")
    done
    mirror=$(
        { [ ${#lists[@]} -eq 0 ] || awk '
            { sub(/#.*/, ""); gsub(/\[[^]]*\]/, "") }
            $1 == "deb" && $3 == "bookworm" {
                for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit }
            }' "${lists[@]}"
        } | head -n 1
    )
    if [ -z "$mirror" ] && [ ${#stanzas[@]} -gt 0 ]; then
        mirror=$(awk '
            function has(list, word,   n, words, i) {
                n = split(list, words, /[ \t]+/)
                for (i = 1; i <= n; i++) if (words[i] == word) return 1
                return 0
            }
            function stanza_end() {
                if (has(field["types"], "deb") && has(field["suites"], "bookworm") &&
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
        echo "no apt source on this machine serves bookworm main; name a mirror in OSKREL_MIRROR" >&2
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

pristine_root_make() {
    local dir=$1 mirror
    mirror=$(pristine_mirror) || return 1
    local log
    log=$(mktemp)
    debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$log" 2>&1 || {
        echo "debootstrap failed; the end of its log:" >&2
        tail -n 20 "$log" >&2
        rm -f "$log"
        return 1
    }
    rm -f "$log"
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    mount -t proc proc "$dir/proc"
    # A slave copy of /dev: unmounting it later can never take anything away from the host's.
    mount --rbind /dev "$dir/dev"
    mount --make-rslave "$dir/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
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
