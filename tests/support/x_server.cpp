// A private X server for one group of tests, never the user's own display.
#include "x_server.h"
#include "screen.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int bindXDisplaySocket(int number) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name: a NUL, then the path.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bound >= 0 && bind(bound, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        close(bound);
        return -1;
    }
    return bound;
}

namespace {

// The servers here keep above Xwayland's displays, and the user's own displays below.
constexpr int kFirstDisplay = kXwaylandDisplays;
constexpr int kDisplaysTried = 1000; // from a number of this process's, round again
constexpr int kEndingsTaken = 8;     // servers that end at the start, before it counts as failure

// Whether no X server has display `number`: neither its lock file nor its socket, in the
// filesystem or abstract, is there.
bool displayFree(int number) {
    if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0 ||
        access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) {
        return false;
    }
    const int probe = bindXDisplaySocket(number);
    if (probe < 0) {
        return false;
    }
    close(probe);
    return true;
}

} // namespace

void XServer::start(const std::vector<std::string> &argv, const std::string &folder) {
    // Tests at once start from different numbers, not all fighting for the first free one.
    const int from = static_cast<int>(getpid() % kDisplaysTried);
    int endings = 0;
    std::string said;
    for (int step = 0; step < kDisplaysTried && endings < kEndingsTaken; ++step) {
        const int number = kFirstDisplay + (from + step) % kDisplaysTried;
        if (!displayFree(number)) {
            continue;
        }
        if (startOn(argv, folder, number, said)) {
            return;
        }
        ++endings; // most likely another server took the display first
    }
    throw std::runtime_error(
        argv[0] + " did not start on any display from :" + std::to_string(kFirstDisplay) + " (" +
        std::to_string(endings) + " tries ended at the start, the last with " + said + ")");
}

bool XServer::startOn(std::vector<std::string> argv, const std::string &folder, int number,
                      std::string &said) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // The server writes its display's number to this descriptor once it takes clients.
    argv.insert(argv.end(), {":" + std::to_string(number), "-displayfd", "3"});
    Launch launch;
    launch.folder = folder;
    launch.passed.push_back(ready[1]);
    launch.leaves = {"/tmp/.X11-unix/X" + std::to_string(number),
                     "/tmp/.X" + std::to_string(number) + "-lock"};
    Child *server = nullptr;
    try {
        // The server is not under test: it runs without the sanitizer run's preloads.
        server = &session_.start(Role::Server, argv, {}, launch);
    } catch (...) {
        close(ready[0]);
        close(ready[1]);
        throw;
    }
    close(ready[1]);

    char digits[16] = {};
    size_t length = 0;
    while (length < sizeof digits - 1) {
        const ssize_t got = read(ready[0], digits + length, 1);
        if (got <= 0 || digits[length] == '\n') {
            break;
        }
        ++length;
    }
    close(ready[0]);
    digits[length] = '\0';
    if (length == 0) {
        said = describe(server->waitFor(kStopLimit)) + ": " + server->standardError();
        session_.stop(*server);
        return false;
    }
    process_ = server;
    display_ = std::string(":") + digits;
    return true;
}

Xvfb::Xvfb(Session &session, const std::vector<std::string> &extraArguments) : XServer(session) {
    std::vector<std::string> argv = {requireProgram("Xvfb", "xvfb"), "-screen",   "0",
                                     screenSize() + "x24",           "-nolisten", "tcp"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    start(argv, "");
}

namespace {

// The output's modes, one at each of the screen's rates, are named as cvt names them
// ("1024x768_144.00").
constexpr const char *kOutput = "DUMMY0";
// Debian's Xorg itself, not the wrapper in /usr/bin that lets only a console's user start it.
constexpr const char *kXorg = "/usr/lib/xorg/Xorg";
constexpr const char *kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

std::string modeName(double hz) {
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d_%.2f", kScreenWidth, kScreenHeight, hz);
    return name;
}

// The modeline cvt gives for the mode at `hz`, as a monitor's EDID would.
std::string modeline(const std::string &cvt, double hz) {
    const std::string out =
        runTool({cvt, std::to_string(kScreenWidth), std::to_string(kScreenHeight),
                 std::to_string(static_cast<int>(std::lround(hz)))},
                {});
    const size_t begins = out.find("Modeline");
    if (begins == std::string::npos) {
        throw std::runtime_error("cvt gave no modeline: " + out);
    }
    return out.substr(begins, out.find('\n', begins) - begins);
}

} // namespace

XorgWithModes::XorgWithModes(Session &session, double refreshHz) : XServer(session) {
    const std::string xorg = requireProgram(kXorg, "xserver-xorg-core");
    requireFile(kDummyDriver, "xserver-xorg-video-dummy");
    const std::string cvt = requireProgram("cvt", "xcvt");
    std::string modelines;
    std::string modes = "\"" + modeName(refreshHz) + "\"";
    for (const double hz : kScreenRates) {
        modelines += "  " + modeline(cvt, hz) + "\n";
        if (hz != refreshHz) {
            modes += " \"" + modeName(hz) + "\"";
        }
    }
    // Its configuration and log.
    const std::string folder = session.work() + "/xorg";
    mkdir(folder.c_str(), 0700);
    // No input devices and no console of its own: the server only has to show windows.
    std::ofstream(folder + "/xorg.conf")
        << "Section \"ServerFlags\"\n"
           "  Option \"AutoAddDevices\" \"false\"\n"
           "  Option \"AutoEnableDevices\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
           "  VideoRam 65536\nEndSection\n"
           "Section \"Monitor\"\n  Identifier \"monitor\"\n"
           "  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
        << modelines
        << "EndSection\n"
           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
           "  Monitor \"monitor\"\n  DefaultDepth 24\n"
           "  SubSection \"Display\"\n    Depth 24\n    Modes "
        << modes << "\n  EndSubSection\nEndSection\n";
    // The system's own snippets stay out; another user than root may only name a configuration
    // inside the folder it runs in.
    mkdir((folder + "/xorg.conf.d").c_str(), 0700);
    start({xorg, "-config", "xorg.conf", "-configdir", "xorg.conf.d", "-logfile", "xorg.log",
           "-noreset", "-nolisten", "tcp"},
          folder);
}

void XorgWithModes::setRefresh(double hz) {
    session().run({requireProgram("xrandr", "x11-xserver-utils"), "--output", kOutput, "--mode",
                   modeName(hz)},
                  {"DISPLAY=" + display()});
}
