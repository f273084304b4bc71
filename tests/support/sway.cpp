#include "sway.h"
#include "screen.h"

#include "harness/pace.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first entry of `folder` whose name starts with `prefix` and ends with `suffix`.
std::string findEntry(const std::string &folder, const std::string &prefix,
                      const std::string &suffix) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return entry.path().string();
        }
    }
    return "";
}

// Every view, tiled or floating, as one line: floating, title, app id, its shell, whether it keeps
// the session from going idle, and its content's rectangle on the output.
constexpr const char *kViews =
    R"(.. | objects | ((.nodes // []) | map(. + {floats: false}))
                   + ((.floating_nodes // []) | map(. + {floats: true}))
       | .[] | select(.type == "con" or .type == "floating_con") | select(.pid != null)
       | [.floats, .name, .app_id // "", .shell, .inhibit_idle, .rect.x + .window_rect.x,
          .rect.y + .window_rect.y, .window_rect.width, .window_rect.height] | @tsv)";

// sway's IPC: a message and its answer each start with this, then the payload's length and the
// message's type, in the machine's byte order.
constexpr char kIpcMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetTree = 4;
struct IpcHeader {
    char magic[sizeof kIpcMagic];
    std::uint32_t length;
    std::uint32_t type;
} __attribute__((packed));

// Reads `size` bytes of `socket` into `into`, waiting for each up to the hang limit.
void readWhole(int socket, char *into, std::size_t size) {
    const int limitMs = static_cast<int>(kHangLimitSeconds * 1000);
    while (size > 0) {
        pollfd ready{socket, POLLIN, 0};
        const int polled = poll(&ready, 1, limitMs);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        const ssize_t got = polled > 0 ? read(socket, into, size) : -1;
        if (got <= 0) {
            throw std::runtime_error(polled == 0 ? "sway did not answer"
                                                 : "sway's answer broke off");
        }
        into += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

Sway::Sway(Session &session, const DesktopRow &row) : HeadlessCompositor(session, row) {
    const bool xwayland = xwaylandWanted();
    std::vector<std::string> argv = shellCommand(row);
    argv.front() = requireProgram(argv.front(), row.packages);
    if (xwayland) {
        requireProgram("Xwayland", "xwayland");
    }
    const std::string config = session.work() + "/sway-config";
    // Xwayland takes an X display of the machine's: only where a client is to use it.
    std::ofstream(config) << "output HEADLESS-1 resolution " << screenSize() << "\n"
                          << (xwayland ? "" : "xwayland disable\n");
    argv.insert(argv.end(), {"-c", config});
    start("sway", argv, wlrootsHeadless(), [&] {
        socket_ = findEntry(session.home(), "sway-ipc.", ".sock");
        if (socket_.empty()) {
            return false;
        }
        if (!xwayland) {
            return true;
        }
        // Xwayland's display is in sway's environment, as sway hands it to what it starts.
        std::string display = notedXDisplay();
        if (display.empty()) {
            try {
                command("exec " + noteXDisplayCommand());
            } catch (const std::runtime_error &) {
                return false; // its socket is there a moment before it listens: not ready yet
            }
            std::this_thread::sleep_for(50ms);
            display = notedXDisplay();
        }
        useXwayland(display);
        return !display.empty();
    });
    startKeyboard();
}

std::optional<CompositorView> Sway::view(const std::string &title) {
    const std::string tree = session().work() + "/tree.json";
    std::ofstream(tree) << message(kGetTree, "");
    std::istringstream lines(runClient({requireProgram("jq", "jq"), "-r", kViews, tree}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string floats, name, shell, inhibits;
        CompositorView found;
        std::getline(fields, floats, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, found.appId, '\t');
        std::getline(fields, shell, '\t');
        std::getline(fields, inhibits, '\t');
        found.floating = floats == "true";
        found.sizeFixed = found.floating;
        found.xwayland = shell == "xwayland";
        found.inhibitsIdle = inhibits == "true";
        fields >> found.area.x >> found.area.y >> found.area.width >> found.area.height;
        if (name == title) {
            return found;
        }
    }
    return std::nullopt;
}

void Sway::ask(WindowRequest request, const std::string &title) {
    switch (request) {
    case WindowRequest::Close:
        // What the compositor's own close binding sends.
        command("[title=\"^" + title + "$\"] kill");
        break;
    case WindowRequest::Focus:
        command("[title=\"^" + title + "$\"] focus");
        break;
    case WindowRequest::Hide:
        command("workspace 2");
        break;
    case WindowRequest::Show:
        command("workspace 1");
        break;
    }
}

void Sway::setRefresh(double hz) {
    command("output HEADLESS-1 mode " + screenSize(hz));
}

void Sway::setScale(int scale) {
    command("output HEADLESS-1 scale " + std::to_string(scale));
}

::testing::AssertionResult Sway::leavesSessionFreeToLock(const CompositorView &shown) {
    if (shown.inhibitsIdle) {
        return ::testing::AssertionFailure()
               << "the window keeps the output on and the session unlocked";
    }
    return ::testing::AssertionSuccess();
}

void Sway::command(const std::string &text) {
    // One result for each command of the text, each with its "success"; json-c spaces it so.
    const std::string answer = message(kRunCommand, text);
    if (answer.find("\"success\": false") != std::string::npos) {
        throw std::runtime_error("sway refused " + text + ": " + answer);
    }
}

std::string Sway::message(std::uint32_t type, const std::string &payload) const {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    try {
        if (socket < 0 ||
            connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("no way to sway's IPC: ") + std::strerror(errno));
        }
        IpcHeader header{};
        std::memcpy(header.magic, kIpcMagic, sizeof kIpcMagic);
        header.length = static_cast<std::uint32_t>(payload.size());
        header.type = type;
        std::string sent(reinterpret_cast<const char *>(&header), sizeof header);
        sent += payload;
        if (send(socket, sent.data(), sent.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sent.size())) {
            throw std::runtime_error("sway took no message: " + std::string(std::strerror(errno)));
        }
        readWhole(socket, reinterpret_cast<char *>(&header), sizeof header);
        std::string answer(header.length, '\0');
        readWhole(socket, answer.data(), answer.size());
        close(socket);
        return answer;
    } catch (...) {
        if (socket >= 0) {
            close(socket);
        }
        throw;
    }
}
