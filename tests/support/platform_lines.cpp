// The lines that the libraries under SDL write to a program's standard error, each known by the
// library's own words at the start of the line, and the files they make in its folders, each known
// by the start of its path. A line or a file that starts in any other way is the program's. A new
// release's lines and files join the lists once they have been read, with where they were first
// seen.
#include "platform_lines.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace {

struct PlatformLine {
    const char *start = "";  // the library's own prefix, or the whole line
    const char *seen = "";   // where it was first printed
    bool blankAfter = false; // the library ends it with an empty line of its own
};

constexpr PlatformLine kPlatformLines[] = {
    // Mesa's EGL, looking for a GPU on a headless Wayland compositor and falling back to llvmpipe:
    // "libEGL warning: failed to get driver name for fd -1", "... egl: failed to create dri2
    // screen", "libEGL warning: MESA-LOADER: failed to retrieve device information". All but the
    // last of a run are followed by an empty line.
    {"libEGL warning: ", "Mesa 26.1, Debian testing (forky), on sway", true},
    // Mesa's GBM on the console's virtual display (vkms), which has no driver of its own, before
    // it takes its software one: "MESA-LOADER: failed to open vkms: /usr/lib/dri/vkms_dri.so:
    // cannot open shared object file: ...", "failed to load driver: vkms", "kmsro: driver
    // missing".
    {"MESA-LOADER: failed to open vkms: ", "Mesa 22.3, Debian 12, on the console (vkms)"},
    {"failed to load driver: vkms", "Mesa 22.3, Debian 12, on the console (vkms)"},
    {"kmsro: driver missing", "Mesa 22.3, Debian 12, on the console (vkms)"},
    // SDL 3's own word on the console, as it picks the framebuffer's format: "INFO: KMSDRM:
    // Trying format GBM_FORMAT_ARGB8888".
    {"INFO: KMSDRM: ", "SDL 3.4, Debian testing (forky), on the console (vkms)"},
    // Mesa itself, in the same search: "MESA: error: ZINK: failed to choose pdev".
    {"MESA: error: ", "Mesa 26.1, Debian testing (forky), on sway"},
    // libdecor, which draws SDL's title bar on GNOME Shell's Wayland, where none of its plugins is
    // installed (Debian 12 with no recommended packages).
    {"Couldn't open plugin directory: ", "libdecor 0.1.1, Debian 12, on GNOME Shell"},
    {"No plugins found, falling back on no decorations",
     "libdecor 0.1.1, Debian 12, on GNOME Shell"},
    // glycin, which loads the images of the title bar that GTK draws for SDL on GNOME's Wayland,
    // where bubblewrap can't make its sandbox (as in a chroot).
    {"WARNING: Glycin running without sandbox.",
     "glycin 2, Debian testing (forky), on GNOME Shell"},
    // Xlib's own end of a program whose X server went away (its status is 1): "XIO:  fatal IO
    // error 0 (Success) on X server ":5"", then "      after 284 requests (284 known processed)
    // with 10 events remaining."; where the server was killed, "X connection to :5 broken
    // (explicit kill or server shutdown).".
    {"XIO:", "libX11 1.8.4, Debian 12, on Xvfb ended"},
    {"      after ", "libX11 1.8.4, Debian 12, on Xvfb ended"},
    {"X connection to ", "libX11 1.8.4, Debian 12, on Xvfb killed"},
    // Or, where the window manager went first and SDL asked for a window it had taken away, Xlib's
    // report of the error, which ends the program too: "X Error of failed request:  BadWindow
    // (invalid Window parameter)", then the request's opcodes, resource and serial numbers.
    {"X Error of failed request: ", "libX11 1.8.4, Debian 12, on GNOME Shell's Xwayland ended"},
    {"  Major opcode of failed request: ", "libX11 1.8.4, Debian 12"},
    {"  Minor opcode of failed request: ", "libX11 1.8.4, Debian 12"},
    {"  Resource id in failed request: ", "libX11 1.8.4, Debian 12"},
    {"  Serial number of failed request: ", "libX11 1.8.4, Debian 12"},
    {"  Current serial number in output stream: ", "libX11 1.8.4, Debian 12"},
    // GTK, through libdecor's GTK plugin that draws SDL's title bar on GNOME Shell's Wayland,
    // whose compositor went away: "Gdk-Message: 09:03:31.072: Error reading events from display:
    // Broken pipe", and it ends the program itself, with status 1.
    {"Gdk-Message: ", "GTK 3.24, Debian 13, on GNOME Shell ended"},
    // SDL 3, whose Wayland compositor went away under it; it then hands the program a quit.
    {"ERROR: Wayland display connection closed by server (fatal)",
     "SDL 3.2 and 3.4, Debian 13 and testing, on sway"},
    // libwayland, asked for a connection where XDG_RUNTIME_DIR is unset.
    {"error: XDG_RUNTIME_DIR is invalid or not set in the environment.",
     "libwayland 1.21, Debian 12"},
};

struct PlatformFile {
    const char *start = ""; // the start of its path in the folder
    const char *seen = "";  // where it was first made
};

constexpr PlatformFile kPlatformFiles[] = {
    // Mesa's shader cache, below the user's cache folder (XDG_CACHE_HOME, else the home's .cache):
    // mesa_shader_cache/, and beside it mesa_shader_cache_db/ in Mesa 25.
    {".cache", "Mesa 22.3, Debian 12, on Xvfb"},
    // The folder PulseAudio's client library makes in the runtime folder as SDL starts its audio.
    {"pulse", "libpulse 16.1, Debian 12"},
    // Where no session bus is given, libdbus starts one for the X display (dbus-x11's dbus-launch),
    // which notes its address below the home, and makes its folder of services in the runtime
    // folder.
    {".dbus", "libdbus 1.14 with dbus-x11, Debian 12, on Xvfb"},
    {"dbus-1", "libdbus 1.14 with dbus-x11, Debian 12, on Xvfb"},
};

const PlatformLine *platformLine(const std::string &line) {
    const auto found =
        std::find_if(std::begin(kPlatformLines), std::end(kPlatformLines),
                     [&](const PlatformLine &known) { return line.rfind(known.start, 0) == 0; });
    return found != std::end(kPlatformLines) ? found : nullptr;
}

} // namespace

std::vector<std::string> programLines(const std::string &standardError) {
    std::vector<std::string> own;
    std::istringstream lines(standardError);
    const PlatformLine *previous = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const PlatformLine *known = platformLine(line);
        const bool endsThePrevious = line.empty() && previous != nullptr && previous->blankAfter;
        if (known != nullptr) {
            std::printf("the platform wrote (%s): %s\n", known->seen, line.c_str());
        } else if (!endsThePrevious) {
            own.push_back(line);
        }
        previous = known;
    }
    return own;
}

std::vector<std::string> programFiles(const std::string &folder) {
    std::vector<std::string> own;
    std::error_code unreadable;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, unreadable);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(unreadable)) {
        const std::string path = std::filesystem::relative(entry->path(), folder).string();
        const auto known =
            std::find_if(std::begin(kPlatformFiles), std::end(kPlatformFiles),
                         [&](const PlatformFile &file) { return path.rfind(file.start, 0) == 0; });
        if (known != std::end(kPlatformFiles)) {
            // What a library made inside its own folder is the library's too.
            std::printf("the platform made (%s): %s\n", known->seen, path.c_str());
            entry.disable_recursion_pending();
        } else {
            own.push_back(path);
        }
    }
    return own;
}
