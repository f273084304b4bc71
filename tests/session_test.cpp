// What a desktop's session owes the tests, as a login's does its user: everything it starts ends
// with it, in a fixed order, and with the test however the test ends (killed too); a desktop that
// ends as it starts is said at once, with what it said.
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/session.h"
#include "support/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A process as /proc has it: its id and when it started, which a later one of the same id
// doesn't share.
struct Running {
    pid_t pid = 0;
    unsigned long long started = 0;
    std::string name;
};

// Field 22 of /proc/PID/stat, counted after the name's closing parenthesis: 0 where it is gone,
// or has ended and waits only to be reaped (a zombie, field 3).
unsigned long long startOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    fields >> field;
    if (field == "Z" || field == "X") {
        return 0;
    }
    for (int number = 4; number < 22 && fields >> field; ++number) {
    }
    unsigned long long started = 0;
    fields >> started;
    return started;
}

// `pid`'s descendants, as they are now.
void addDescendants(pid_t pid, std::vector<Running> &into) {
    std::error_code unreadable;
    for (const auto &task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task", unreadable)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::string name = readFile("/proc/" + std::to_string(child) + "/comm");
            name.erase(name.find_last_not_of('\n') + 1);
            const unsigned long long started = startOf(child);
            if (started != 0) {
                into.push_back({child, started, name});
            }
            addDescendants(child, into);
        }
    }
}

std::vector<Running> stillRunning(const std::vector<Running> &processes) {
    std::vector<Running> left;
    std::copy_if(processes.begin(), processes.end(), std::back_inserter(left),
                 [](const Running &process) { return startOf(process.pid) == process.started; });
    return left;
}

class KilledMidTest : public ::testing::TestWithParam<DesktopRow> {};

// The X servers' locks in /tmp that name one of `processes`, each with the display's socket where
// that is there too: an X server's, or a compositor's, which makes them for its Xwayland.
std::vector<std::string> xServerFilesOf(const std::vector<Running> &processes) {
    std::vector<std::string> files;
    std::error_code unreadable;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp", unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".X", 0) != 0 || name.size() <= 7 ||
            name.compare(name.size() - 5, 5, "-lock") != 0) {
            continue;
        }
        std::ifstream lock(entry.path());
        pid_t holder = 0;
        const bool ours = lock >> holder && std::any_of(processes.begin(), processes.end(),
                                                        [&](const Running &process) {
                                                            return process.pid == holder;
                                                        });
        if (ours) {
            files.push_back(entry.path().string());
            const std::string socket = "/tmp/.X11-unix/X" + name.substr(2, name.size() - 2 - 5);
            if (std::filesystem::exists(socket)) {
                files.push_back(socket);
            }
        }
    }
    return files;
}

// A test binary killed (SIGKILL, as ctest's timeout kills) in the middle of a test on a desktop
// leaves nothing of it running: its desktop, its session's bus and what that started, its helpers,
// the program. Nor does it leave a file: the socket and lock of an X server it started, or of a
// compositor's Xwayland, which would keep later servers off that display, nor any of its folders
// (a session's home, a compositor's runtime folder, the program's output).
TEST_P(KilledMidTest, LeavesNothingOfItsDesktopBehind) {
    // A test that keeps the program running for seconds; where the desktop can't hide a window
    // (a kiosk), one that looks at its frames.
    const std::string victim = lacking(GetParam(), Ability::Hide)
                                   ? "ShowsTheTurningCubeInTwoColours/"
                                   : "AWindowNobodySeesTakesNextToNoCpu/";
    const std::string filter =
        std::string("--gtest_filter=Desktops/OnEveryDesktop.") + victim + GetParam().name;
    std::vector<std::string> environment = environmentWithoutSanitizers();
    const std::vector<std::string> sanitizers = inheritedSanitizerSettings();
    environment.insert(environment.end(), sanitizers.begin(), sanitizers.end());
    // Its folders in a folder of its own, to be found empty after; its sessions' users reach
    // theirs.
    const TempDir folders;
    std::filesystem::permissions(folders.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    environment.push_back("TMPDIR=" + folders.path());
    Child test({std::filesystem::read_symlink("/proc/self/exe").string(), filter}, environment);
    std::vector<Running> started;
    // The program's display, where that is the harness's own X server's: read from its
    // environment, which is there a moment after its name.
    const bool ownServer =
        GetParam().server == Server::Xvfb || GetParam().server == Server::XorgWithModes;
    std::string display;
    const auto programRuns = [&] {
        const auto program =
            std::find_if(started.begin(), started.end(),
                         [](const Running &process) { return process.name == "oskrel"; });
        if (program == started.end()) {
            return false;
        }
        const std::string displayVariable("\0DISPLAY=:", 10);
        const std::string variables =
            std::string(1, '\0') + readFile("/proc/" + std::to_string(program->pid) + "/environ");
        const std::size_t at = variables.find(displayVariable);
        if (at != std::string::npos) {
            const std::size_t from = at + displayVariable.size();
            display = variables.substr(from, variables.find('\0', from) - from);
        }
        return !ownServer || !display.empty();
    };
    // Its desktop may take minutes to start, running all the while, on an emulated machine.
    ProgressDeadline deadline(test.pid(), kHangLimit);
    while (!programRuns()) {
        if (!test.running()) {
            const std::string said = test.standardOutput();
            const std::size_t skipped = said.find("[  SKIPPED ]");
            if (skipped != std::string::npos) {
                GTEST_SKIP() << "its test was skipped: " << said.substr(0, skipped);
            }
            FAIL() << "its test ended before the program ran: " << said;
        }
        ASSERT_FALSE(deadline.passed())
            << "the program did not run" << (ownServer ? " on a display" : "") << " after "
            << deadline.waited().count() << " s, the last " << deadline.limit().count()
            << " s of them without progress";
        std::this_thread::sleep_for(10ms);
        started.clear();
        addDescendants(test.pid(), started);
    }
    kill(test.pid(), SIGKILL);
    const auto killedAt = std::chrono::steady_clock::now();
    std::vector<Running> left = stillRunning(started);
    while (!left.empty() && std::chrono::steady_clock::now() < killedAt + kHangLimit) {
        std::this_thread::sleep_for(20ms);
        left = stillRunning(started);
    }
    std::string names;
    for (const Running &process : left) {
        names += " " + process.name;
    }
    EXPECT_TRUE(left.empty()) << left.size() << " of its " << started.size()
                              << " processes still run:" << names;
    std::vector<std::string> files = xServerFilesOf(started);
    if (ownServer) {
        for (const std::string &file :
             {"/tmp/.X11-unix/X" + display, "/tmp/.X" + display + "-lock"}) {
            if (std::filesystem::exists(file) &&
                std::find(files.begin(), files.end(), file) == files.end()) {
                files.push_back(file);
            }
        }
    }
    std::transform(std::filesystem::directory_iterator(folders.path()),
                   std::filesystem::directory_iterator(), std::back_inserter(files),
                   [](const auto &entry) { return entry.path().string(); });
    std::string listed;
    for (const std::string &file : files) {
        listed += " " + file;
    }
    EXPECT_TRUE(files.empty()) << "left:" << listed;
}

INSTANTIATE_TEST_SUITE_P(Desktops, KilledMidTest, ::testing::ValuesIn(kDesktops), CaseName());

// A window manager that ends as it starts fails the desktop's start there and then, with how it
// ended and what it said, not once a hang limit has passed.
TEST(Sessions, AWindowManagerThatEndsAtStartIsSaidAtOnce) {
    DesktopRow broken = *desktopRow("Openbox");
    broken.name = "Broken";
    broken.shell = "cat /no-window-manager";
    broken.packages = "coreutils";
    try {
        startDesktop(broken);
        FAIL() << "a desktop whose window manager ended at once started";
    } catch (const CannotTestHere &impossible) {
        GTEST_SKIP() << impossible.what();
    } catch (const std::runtime_error &failure) {
        const std::string said = failure.what();
        EXPECT_NE(said.find("ended at start, with exit status 1"), std::string::npos) << said;
        EXPECT_NE(said.find("/no-window-manager: No such file or directory"), std::string::npos)
            << said;
    }
}

// What runs in a session is stopped in its role's turn: the program, the helpers, the window
// manager or compositor, the server, then the bus, whatever the order they started in.
TEST(Sessions, StopsItsProcessesInTheirRolesOrder) {
    TempDir work;
    const std::string stopped = work.path() + "/stopped";
    std::vector<std::string> said;
    {
        SessionSetting noBus;
        noBus.bus = false;
        Session session(noBus);
        const std::string shell = requireProgram("sh", "dash");
        for (const auto &[role, name] :
             std::vector<std::pair<Role, const char *>>{{Role::Bus, "bus"},
                                                        {Role::Server, "server"},
                                                        {Role::Shell, "shell"},
                                                        {Role::Helper, "helper"},
                                                        {Role::Program, "program"}}) {
            const Child &process =
                session.start(role, {shell, "-c",
                                     std::string("trap 'echo ") + name + " >>" + stopped +
                                         "; exit 0' TERM; echo up; while :; do sleep 0.01; done"});
            const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
            while (process.standardOutput().empty() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
        }
    }
    std::istringstream lines(readFile(stopped));
    for (std::string line; std::getline(lines, line);) {
        said.push_back(line);
    }
    EXPECT_EQ(said, (std::vector<std::string>{"program", "helper", "shell", "server", "bus"}));
}

// Process ids come round again on a machine that starts many processes (after 32768 of them and
// their threads, where pid_max is the kernel's default). One given the id of a process the same
// keeper started and saw end runs on as itself: it is not taken for ended with the other's status
// (a desktop's bus call then "failed" at once, saying nothing), and the other, ended, is not
// killed again under its id.
TEST(Sessions, AProcessGivenTheIdOfOneThatEndedIsItself) {
    constexpr int kTries = 200; // on a busy machine another process may take the id first
    Keeper keeper;
    Launch how;
    how.keeper = &keeper;
    Child ended({requireProgram("false", "coreutils")}, {}, how);
    ASSERT_TRUE(ended.waitFor(kHangLimit));
    const std::string sleeper = requireProgram("sleep", "coreutils");
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // The kernel gives a new process the id after the last it gave, where that is free.
        std::ofstream lastId("/proc/sys/kernel/ns_last_pid");
        lastId << ended.pid() - 1 << std::flush;
        if (!lastId) {
            GTEST_SKIP() << "the next process's id can't be set here (ns_last_pid wants root)";
        }
        lastId.close();
        Child again({sleeper, "60"}, {}, how);
        if (again.pid() == ended.pid()) {
            EXPECT_TRUE(again.running()) << "taken for ended: " << describe(again.waitFor(0ms));
            EXPECT_TRUE(ended.waitFor(0ms)) << "the one that ended is running again";
            return;
        }
    }
    GTEST_SKIP() << "another process took the id each of " << kTries << " times (a busy machine)";
}

} // namespace
