#!/usr/bin/env bash
# Plants known faults, one at a time, in a copy of this work tree, and runs the whole suite on each:
# every fault must fail at least one test, or the promise it breaks is kept by nothing. Prints, for
# each fault, how many tests failed and which; ends with status 1 when a fault failed no test, or
# could not be planted because the code it is planted in has changed.
#   tests/planted_faults.sh [FAULT...]    (all of them when none is named)
# Needs what `./dev.sh test` installs. Takes about a minute a fault on a machine with many cores.
set -euo pipefail

source_tree=$(realpath "$(dirname "$0")/..")

# name|file|perl substitution that plants it (run with -0, so that it may span lines)
faults=(
    "wrong-colour|src/scene.h|s/kLineColour\{0, 240, 0, 255\}/kLineColour{0, 239, 0, 255}/"
    "wrong-edge|src/scene.h|s/\{2, 6\},\n\};/{2, 7},\n};/"
    "angle-step-0.051|src/scene.h|s/kAngleStep = 0\.05;/kAngleStep = 0.051;/"
    "no-pace-sleep|src/frame_loop.cpp|s/\n *std::this_thread::sleep_until\([^;]*;//"
    "no-lead|src/frame_loop.cpp|s/frameStart \+ refreshInterval - refreshInterval \/ kFrameLeadPart\)/frameStart + refreshInterval)/"
    "a-fifth-slower|src/frame_loop.cpp|s/frameStart \+ refreshInterval - refreshInterval \/ kFrameLeadPart\)/frameStart + refreshInterval * 6 \/ 5)/"
    "quit-waits-3s|src/frame_loop.cpp|s/(    runFrames\(\);\n)/\$1    std::this_thread::sleep_for(std::chrono::seconds(3));\n/"
    "catching-up-pace|src/frame_loop.cpp|s/(void keepPace\(\) \{\n(?: *\/\/[^\n]*\n)*).*?\n\}/\$1    if (frameStart == PaceClock::time_point{}) {\n        frameStart = PaceClock::now();\n    }\n    frameStart += refreshInterval - refreshInterval \/ kFrameLeadPart;\n    std::this_thread::sleep_until(frameStart);\n}/s"
    "polling-while-hidden|src/frame_loop.cpp|s/if \(SDL_WaitEvent\(&event\) == 0\) \{\n( *)return false;/if (SDL_PollEvent(&event) == 0) {\n\$1continue;/"
    "string-every-frame|src/wireframe.cpp|s/(void render\(\) \{\n)/#include <string>\n\$1    volatile char wasted = std::string(40, 'x')[39];\n    (void)wasted;\n/"
    "stray-stderr-line|src/frame_loop.cpp|s/(    startScene\(\);\n    runFrames\(\);)/    std::fputs(\"oskrel: starting\\\\n\", stderr);\n\$1/"
    "texture-every-frame|src/wireframe.cpp|s/(    SDL_RenderPresent\(sr\);)/    SDL_CreateTexture(sr, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 16, 16);\n\$1/"
    "escape-ignored|src/frame_loop.cpp|s/event.type == SDL_QUIT \|\| escapePressed/event.type == SDL_QUIT/"
    "any-key-quits|src/frame_loop.cpp|s/event.key.repeat == 0 && event.key.keysym.sym == SDLK_ESCAPE/true/"
    "escape-repeat-counted|src/frame_loop.cpp|s/event.key.repeat == 0 && //"
    "refresh-read-once|src/frame_loop.cpp|s/\n *if \(frameStart - refreshReadAt >= kRefreshReadEvery\) \{\n *readRefresh\(\);\n *\}//"
    "rate-ignored-on-x11|src/frame_loop.cpp|s/mode.refresh_rate > 0;/mode.refresh_rate > 0 \&\&\n        SDL_strcmp(SDL_GetCurrentVideoDriver(), \"x11\") != 0;/"
    "escape-ignored-on-xwayland|src/frame_loop.cpp|s/event.type == SDL_QUIT \|\| escapePressed/event.type == SDL_QUIT || (escapePressed \&\& !(SDL_getenv(\"WAYLAND_DISPLAY\") \&\& SDL_strcmp(SDL_GetCurrentVideoDriver(), \"x11\") == 0))/"
    "arguments-refused|src/main.cpp|s/int main\(\) \{\n/int main(int argc, char **) {\n    if (argc > 1) {\n        return 2;\n    }\n/"
    "writes-a-file|src/main.cpp|s/(int main\(\) \{\n)/#include <cstdio>\n\$1    if (FILE *log = std::fopen(\"oskrel.log\", \"w\")) {\n        std::fclose(log);\n    }\n/"
    "screensaver-kept-off|src/video.cpp|s/\n *leaveScreensaverToDesktop\(\);//"
    "sleeps-after-present|src/wireframe.cpp|s/(    SDL_RenderPresent\(sr\);)/\$1\n    SDL_Delay(33);/"
    "display-lost-is-success|src/frame_loop.cpp|s/const int status = displayLost\(\);/const int status = 0;/"
    "picture-in-the-corner|src/frame_loop.cpp|s/SDL_RenderSetViewport\(sr, &picture\)/(void)picture/"
    "signals-wait-out-set-up|src/video.cpp|s/\n *sigaction\(kQuitSignals\[i\], &ending, nullptr\);//"
    "display-watch-off|src/video.cpp|s/\n *watchDisplay\(WaylandConnection\(\)\.socket\(\)\);//"
)

wanted=("$@")
work=$(mktemp -d "${TMPDIR:-/var/tmp}/oskrel-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
(cd "$source_tree" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$tree" -xf -
# The stray line needs <cstdio> in the loop's source.
grep -q '#include <cstdio>' "$tree/src/frame_loop.cpp" ||
    sed -i 's/^#include <cmath>$/#include <cmath>\n#include <cstdio>/' "$tree/src/frame_loop.cpp"
cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=ON >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }

jobs=$(nproc)
status=0
printf '%-22s %s\n' fault "tests failed"
for entry in "${faults[@]}"; do
    IFS='|' read -r name file planting <<<"$entry"
    if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then
        continue
    fi
    cp "$tree/$file" "$work/original"
    perl -0pi -e "$planting" "$tree/$file"
    if cmp -s "$tree/$file" "$work/original"; then
        printf '%-22s %s\n' "$name" "NOT PLANTED: $file no longer has the code it goes in"
        status=1
        continue
    fi
    if ! cmake --build "$tree/build" --parallel "$jobs" >"$work/$name.build.log" 2>&1; then
        printf '%-22s %s\n' "$name" "does not build: $(grep -m1 'error' "$work/$name.build.log")"
        status=1
    else
        ctest --test-dir "$tree/build" --parallel $((jobs * 2)) >"$work/$name.log" 2>&1 || true
        failed=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\))$/\1/p' "$work/$name.log")
        count=$(grep -c . <<<"$failed" || true)
        summary=$(grep -m1 -E 'tests passed|tests failed out of' "$work/$name.log" || echo "no summary")
        printf '%-22s %s: %s\n' "$name" "$count" "$(tr '\n' ' ' <<<"$failed")"
        [ "$count" -gt 0 ] || { echo "  ($summary) nothing caught it" ; status=1; }
    fi
    cp "$work/original" "$tree/$file"
done
exit "$status"
