// A user's session on a desktop: its user, folders, buses and processes.
#include "session.h"

#include "harness/pace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The user a session's processes run as where the tests run as root and the desktop refuses it.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Both tests are needed: getpwnam_r returns 0 even when there is no such user and then leaves
// `found` null. The entry's strings live in `text`, so just the two numeric ids leave the
// function.
OtherUser nobody() {
    passwd entry{};
    passwd *found = nullptr;
    char text[1024];
    if (getpwnam_r("nobody", &entry, text, sizeof text, &found) != 0 || found == nullptr) {
        throw std::runtime_error("no user named nobody to run the session as");
    }
    return {entry.pw_uid, entry.pw_gid};
}

// A bus of its own: it listens in the session's runtime folder, lets every client of the session
// in, and starts only the services in `services` (a folder of their files, where any).
std::string busConfiguration(const std::string &type, const std::string &socket,
                             const std::string &services) {
    std::ostringstream text;
    text << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
         << "  <type>" << type << "</type>\n"
         << "  <listen>unix:path=" << socket << "</listen>\n"
         << "  <auth>EXTERNAL</auth>\n";
    // Without a servicedir element the daemon knows no service files at all, so the bus starts
    // nothing on demand.
    if (!services.empty()) {
        text << "  <servicedir>" << services << "</servicedir>\n";
    }
    text << "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
    return text.str();
}

// Where a D-Bus service's file is installed.
constexpr const char *kServiceFiles = "/usr/share/dbus-1/services";

} // namespace

// The home has to exist and belong to the session's user before a bus starts, since the bus gets
// it as HOME and XDG_RUNTIME_DIR.
Session::Session(const SessionSetting &setting)
    : otherUser_(setting.unprivileged && geteuid() == 0) {
    // The session's user reads its configurations here.
    fs::permissions(work_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    // A home named by the setting leaves `ownHome_` null, so the session holds no TempDir for it.
    if (setting.home.empty()) {
        ownHome_ = std::make_unique<TempDir>(keeper_);
        home_ = ownHome_->path();
    } else {
        home_ = setting.home;
        fs::create_directories(home_);
    }
    // The home doubles as XDG_RUNTIME_DIR, which has to be its owner's alone (0700).
    fs::permissions(home_, fs::perms::owner_all);
    giveToUser(home_);
    // Each address joins `buses_` after its daemon has started, so the session bus runs with
    // neither variable, and a system bus started after it sees the session bus's.
    if (setting.bus) {
        buses_.push_back("DBUS_SESSION_BUS_ADDRESS=" + startBus("session", setting.services));
    }
    if (setting.systemBus) {
        buses_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + startBus("system", ""));
    }
}

// Walks the roles in stopping order, and within a role the processes in the order they were
// started. The keeper ends before the members go, so nothing of the session still runs when
// `ownHome_` and `work_` are destroyed; `keeper_`, declared first, is destroyed last because both
// folders were made with it.
Session::~Session() {
    for (const Role role : {Role::Program, Role::Helper, Role::Shell, Role::Server, Role::Bus}) {
        for (auto &[itsRole, process] : processes_) {
            if (itsRole == role) {
                process->stop(kStopLimit);
            }
        }
    }
    processes_.clear();
    keeper_.end();
}

// Whatever keeper `how` names is replaced by the session's. The Child sits behind a unique_ptr, so
// the reference returned stays good while `processes_` grows, until stop(Child &) or the session's
// end destroys it.
Child &Session::start(Role role, const std::vector<std::string> &argv,
                      const std::vector<std::string> &variables, const Launch &how) {
    Launch kept = how;
    kept.keeper = &keeper_;
    processes_.emplace_back(role, std::make_unique<Child>(asUser(argv), with(variables), kept));
    return *processes_.back().second;
}

// Finds the entry by address and erases it, which destroys the Child: the caller's reference must
// not be used afterwards.
void Session::stop(Child &process) {
    process.stop(kStopLimit);
    processes_.erase(
        std::remove_if(processes_.begin(), processes_.end(),
                       [&](const auto &kept) { return kept.second.get() == &process; }),
        processes_.end());
}

// The entries stay in `processes_`, so references to them remain valid; the destructor calls stop
// on them a second time.
void Session::stopNow(Role role) {
    for (auto &[itsRole, process] : processes_) {
        if (itsRole == role) {
            process->stop(kStopLimit);
        }
    }
}

// The tool isn't entered in `processes_` and has no role; launch() still puts it under the
// session's keeper.
std::string Session::run(const std::vector<std::string> &argv,
                         const std::vector<std::string> &variables,
                         std::chrono::milliseconds limit) {
    return runTool(asUser(argv), with(variables), limit, launch());
}

std::vector<std::string> Session::with(std::vector<std::string> variables) const {
    return withOthersUnnamed(std::move(variables), environment());
}

Launch Session::launch(const std::string &folder) {
    Launch kept;
    kept.folder = folder;
    kept.keeper = &keeper_;
    return kept;
}

// Read afresh for each process, so one started while the constructor is still at work gets just
// the buses that are up by then.
std::vector<std::string> Session::environment() const {
    std::vector<std::string> environment = {"HOME=" + home_, "XDG_RUNTIME_DIR=" + home_};
    environment.insert(environment.end(), buses_.begin(), buses_.end());
    return environment;
}

std::vector<std::string> Session::asUser(std::vector<std::string> argv) const {
    // For instance {"xterm", "-e", "top"} becomes setpriv, its options, "--", then those three;
    // the "--" keeps setpriv from reading the program's options as its own.
    if (otherUser_) {
        // setpriv's change of user would clear the signal each process dies by should its keeper
        // go first; it sets it again.
        argv.insert(argv.begin(), {requireProgram("setpriv", "util-linux"), "--reuid=nobody",
                                   "--regid=nogroup", "--init-groups", "--pdeathsig=keep", "--"});
    }
    return argv;
}

std::string Session::share(const std::string &file) const {
    if (!otherUser_) {
        return file;
    }
    // The copy keeps just the file's name: /a/b/keys.conf becomes keys.conf in the home, and a
    // later file of that name replaces it.
    std::string copy = home_ + "/" + fs::path(file).filename().string();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    giveToUser(copy);
    return copy;
}

// Does nothing when the session runs as the tests' own user. A folder is handed over by itself,
// without what it already holds.
void Session::giveToUser(const std::string &path) const {
    if (otherUser_ && chown(path.c_str(), nobody().uid, nobody().gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to nobody: " + std::strerror(errno));
    }
}

// Writes the bus's configuration, starts the daemon with a pipe to print its address to, and waits
// for that line, so a client started after this returns finds the bus listening.
std::string Session::startBus(const std::string &type, const std::string &services) {
    const std::string daemon = requireProgram("dbus-daemon", "dbus-daemon");
    std::string serviceFolder;
    if (!services.empty()) {
        serviceFolder = work() + "/" + type + "-services";
        fs::create_directory(serviceFolder);
        std::istringstream names(services);
        // Reading by >> takes any run of blanks as one separator. A name listed twice throws, as
        // copy_file doesn't overwrite unless told to.
        for (std::string name; names >> name;) {
            const std::string file = name + ".service";
            const fs::path installed = fs::path(kServiceFiles) / file;
            requireFile(installed.string(), "the package of the D-Bus service " + name);
            fs::copy_file(installed, fs::path(serviceFolder) / file);
        }
    }
    // Its socket in a folder of the user's own, so that its home holds nothing but what its
    // programs make there.
    const std::string sockets = work() + "/buses";
    // True for the session's first bus alone; a second one puts its socket in the same folder. The
    // daemon runs as the session's user and creates the socket itself, so the folder must be that
    // user's.
    if (fs::create_directory(sockets)) {
        fs::permissions(sockets, fs::perms::owner_all);
        giveToUser(sockets);
    }
    const std::string socket = sockets + "/" + type;
    const std::string configuration = work() + "/" + type + "-bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(configuration) << busConfiguration(type, socket, serviceFolder);
    fs::permissions(configuration, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
    // It says its address once it listens.
    int said[2];
    // Close-on-exec keeps both ends out of the other processes the tests start; the write end
    // reaches the daemon by being listed in `passed`, as the descriptor 3 that --print-address
    // names.
    if (pipe2(said, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    Launch passing;
    passing.passed.push_back(said[1]);
    Child *bus = nullptr;
    try {
        bus = &start(Role::Bus,
                     {daemon, "--config-file=" + configuration, "--nofork", "--print-address=3"},
                     {}, passing);
    } catch (...) {
        close(said[0]);
        close(said[1]);
        throw;
    }
    // With this copy left open, a daemon that died would never show as end of file, and the loop
    // below would wait its whole limit out.
    close(said[1]);
    std::string address;
    // Stops at the newline, at end of file, on an error, or when no byte comes within the limit,
    // which holds for each byte and not for the whole line.
    pollfd ready{said[0], POLLIN, 0};
    for (char next = 0; poll(&ready, 1, static_cast<int>(kHangLimitSeconds * 1000)) > 0 &&
                        read(said[0], &next, 1) == 1 && next != '\n';) {
        address += next;
    }
    close(said[0]);
    // Nothing was read, so the daemon ended or stayed silent; a wait of zero asks how it stands
    // without delaying the error.
    if (address.empty()) {
        throw std::runtime_error("the " + type + " bus did not start: " +
                                 describe(bus->waitFor(std::chrono::milliseconds(0))) + ": " +
                                 bus->standardError());
    }
    return address;
}

std::vector<std::string> programEnvironment(const Session &session,
                                            std::vector<std::string> variables) {
    // The sanitizer settings come last, so a setting of the same name in `variables` stands before
    // them and is the one the program takes.
    std::vector<std::string> environment = session.with(std::move(variables));
    const std::vector<std::string> sanitizers = inheritedSanitizerSettings();
    environment.insert(environment.end(), sanitizers.begin(), sanitizers.end());
    return environment;
}
