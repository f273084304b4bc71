// A private headless KWin, driven through its scripts and its own interfaces.
#include "kwin.h"
#include "screen.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *kSocket = "wayland-kwin";

// The script's prelude that finds the window titled `title` as `c` (undefined where none is), on
// KWin 5 (clientList) and 6 (windowList).
std::string windowTitled(const std::string &title) {
    return "const all = workspace.windowList ? workspace.windowList() : workspace.clientList(); "
           "const c = all.find(c => c.caption === " +
           javaScript(title) + "); ";
}

} // namespace

Kwin::Kwin(Session &session, const DesktopRow &row) : HeadlessCompositor(session, row) {
    std::vector<std::string> command = shellCommand(row);
    // The installed program carries a capability that a machine like this refuses to run it
    // with; its copy carries none.
    const std::string copy = session.work() + "/" + command.front();
    fs::copy_file(requireProgram(command.front(), row.packages), copy);
    command.front() = copy;
    command.insert(command.end(), {"--width", std::to_string(kScreenWidth), "--height",
                                   std::to_string(kScreenHeight), "--socket", kSocket});
    // KWin answers a screenshot's caller only where a desktop entry, there before it starts, names
    // the caller's program and lets it in.
    const std::string entries = session.home() + "/.local/share/applications";
    fs::create_directories(entries);
    std::ofstream(entries + "/org.oskrel.harness.desktop")
        << "[Desktop Entry]\nType=Application\nName=Oskrel's tests\nExec=" << gdbus()
        << "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.kwin.Screenshot\nNoDisplay=true\n";
    for (fs::path folder = entries; folder != session.home(); folder = folder.parent_path()) {
        session.giveToUser(folder.string());
    }
    session.giveToUser(entries + "/org.oskrel.harness.desktop");
    // Its own user's fake input, and its scripts' print() on its stderr (KWin 6 logs it).
    start("kwin", command,
          {"KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", "QT_LOGGING_RULES=kwin_scripting.debug=true"},
          [&] {
              try {
                  runClient({gdbus(), "introspect", "--session", "--dest", "org.kde.KWin",
                             "--object-path", "/Scripting"});
              } catch (const std::runtime_error &) {
                  return false;
              }
              if (xwaylandWanted()) {
                  // KWin 5 starts its Xwayland at once; KWin 6 only once an X11 client comes,
                  // having taken a display for it, whose lock holds its own id.
                  const auto xwayland = xwaylandRunning();
                  const std::string display =
                      xwayland ? xwayland->first : displayLockedBy(process().pid());
                  if (display.empty()) {
                      return false;
                  }
                  useXwayland(display, xwayland ? xwayland->second : "");
              }
              return true;
          });
    startKeyboard();
}

std::string Kwin::script(const std::string &body) {
    const std::string name = "oskrel" + std::to_string(++scripts_);
    const std::string marker = name + ": ";
    const std::string file = session().work() + "/" + name + ".js";
    std::ofstream(file) << "print(" << javaScript(marker) << " + (function () { " << body
                        << " })());\n";
    const std::string loaded =
        runClient(busCall({"--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method",
                           "org.kde.kwin.Scripting.loadScript", file, name}));
    // (N,) from KWin 5, (int32 N,) from KWin 6: the number before the comma.
    const std::size_t comma = loaded.find(',');
    const std::size_t digits = comma == std::string::npos
                                   ? std::string::npos
                                   : loaded.find_last_not_of("0123456789", comma - 1) + 1;
    if (digits == std::string::npos || digits >= comma) {
        throw std::runtime_error("KWin took no script: " + loaded);
    }
    const std::string id = loaded.substr(digits, comma - digits);
    // KWin 5 names a loaded script /N, KWin 6 /Scripting/ScriptN.
    try {
        runClient(busCall({"--dest", "org.kde.KWin", "--object-path", "/" + id, "--method",
                           "org.kde.kwin.Script.run"}));
    } catch (const std::runtime_error &) {
        runClient(busCall({"--dest", "org.kde.KWin", "--object-path", "/Scripting/Script" + id,
                           "--method", "org.kde.kwin.Script.run"}));
    }
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    std::string said = process().standardError();
    std::size_t found = said.find(marker);
    for (; found == std::string::npos; found = said.find(marker)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("KWin's script printed nothing in " +
                                     std::to_string(kHangLimit.count()) + " s: " + said);
        }
        std::this_thread::sleep_for(10ms);
        said = process().standardError();
    }
    runClient(busCall({"--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method",
                       "org.kde.kwin.Scripting.unloadScript", name}));
    const std::size_t from = found + marker.size();
    return said.substr(from, said.find('\n', from) - from);
}

std::optional<CompositorView> Kwin::view(const std::string &title) {
    // The content's rectangle, where KWin says it (6's clientGeometry), or else its buffer's.
    const std::string fields =
        script(windowTitled(title) +
               "if (!c) return ''; const g = c.clientGeometry || c.bufferGeometry; "
               "return [g.x, g.y, g.width, g.height, c.resizeable, !!c.clientGeometry, "
               "c.resourceClass].join(' ');");
    std::string content;
    std::optional<CompositorView> view = viewFromFields(fields, content);
    if (!view) {
        return std::nullopt;
    }
    CompositorView &found = *view;
    found.xwayland = xwaylandWanted();
    if (found.xwayland && content != "true") {
        // KWin 5's scripts give an X11 window's buffer as its frame, title bar and all: its
        // content is where the program's picture is inside it.
        const std::optional<ArgbImage> shot = screenshot(found.area);
        const std::optional<Area> inside = shot ? frameArea(pictureOf(*shot)) : std::nullopt;
        if (!inside) {
            return std::nullopt;
        }
        found.area = {found.area.x + inside->x, found.area.y + inside->y, inside->width,
                      inside->height};
    }
    return view;
}

void Kwin::ask(WindowRequest request, const std::string &title) {
    // What its title bar's close, a click, its minimize button and its task bar entry do.
    const std::string focus = "if ('activeWindow' in workspace) workspace.activeWindow = c; "
                              "else workspace.activeClient = c; ";
    const std::string requests[] = {"c.closeWindow(); ", focus, "c.minimized = true; ",
                                    "c.minimized = false; " + focus};
    if (script(windowTitled(title) + "if (!c) return 'none'; " +
               requests[static_cast<int>(request)] + "return 'done';") != "done") {
        throw std::runtime_error("KWin has no window titled " + title);
    }
}

void Kwin::setRefresh(double) {
    throw NotOnThisDesktop("KWin's virtual output has one mode");
}

::testing::AssertionResult Kwin::leavesSessionFreeToLock(const CompositorView &) {
    return idleNotified();
}

std::optional<std::string> Kwin::noScreenshots() {
    if (!noScreenshots_) {
        try {
            screenshot(Area{0, 0, 1, 1});
            noScreenshots_.emplace();
        } catch (const NotOnThisDesktop &refused) {
            noScreenshots_ = std::string(refused.what());
        }
    }
    return *noScreenshots_;
}

std::optional<ArgbImage> Kwin::screenshot(const std::optional<Area> &area) {
    const Area whole{0, 0, kScreenWidth, kScreenHeight};
    const Area &taken = area ? *area : whole;
    // (FILE,): a file of KWin's own, in its temporary folder.
    std::string answer;
    try {
        answer = runClient(busCall({"--dest", "org.kde.KWin", "--object-path", "/Screenshot",
                                    "--method", "org.kde.kwin.Screenshot.screenshotArea",
                                    std::to_string(taken.x), std::to_string(taken.y),
                                    std::to_string(taken.width), std::to_string(taken.height)}));
    } catch (const std::runtime_error &refused) {
        // KWin 6 with no GPU composites with QPainter, which has no screenshot effect.
        if (std::string(refused.what()).find("No such object path") != std::string::npos) {
            throw NotOnThisDesktop(
                std::string(row().name) +
                " takes no screenshots here (KWin 6 with no GPU): " + refused.what());
        }
        throw;
    }
    const std::size_t quote = answer.find('\'');
    const std::size_t end = answer.find('\'', quote + 1);
    if (quote == std::string::npos || end == std::string::npos) {
        throw std::runtime_error("KWin gave no screenshot: " + answer);
    }
    const std::string file = answer.substr(quote + 1, end - quote - 1);
    std::optional<ArgbImage> shot = readPng(file);
    fs::remove(file);
    return shot;
}
