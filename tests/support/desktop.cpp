// The desktops the program is tested on, and the program started on them.
#include "desktop.h"

#include "keeper.h"
#include "probed_run.h"
#include "program_checks.h"
#include "verdict.h"

#include "harness/cpu_wait.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

const DesktopRow *desktopRow(const std::string &name) {
    const auto found = std::find_if(std::begin(kDesktops), std::end(kDesktops),
                                    [&](const DesktopRow &row) { return name == row.name; });
    return found != std::end(kDesktops) ? &*found : nullptr;
}

std::optional<std::string> lacking(const DesktopRow &row, Ability ability) {
    const std::string name = row.name;
    switch (ability) {
    case Ability::Close:
        return row.can.closes ? std::nullopt : std::optional(name + " can't close a window");
    case Ability::Keys:
        return row.can.sendsKeys ? std::nullopt : std::optional(name + " can't send keys");
    case Ability::Hide:
        if (row.hides != Unseen::CannotHide || row.hidesWaylandWindow != Unseen::CannotHide) {
            return std::nullopt;
        }
        return name + (*row.shell == '\0' ? " has no window manager to hide the window"
                                          : " can't hide a window");
    case Ability::Modes:
        return row.modes ? std::nullopt : std::optional(name + "'s output has no modes to switch");
    case Ability::Idle:
        return row.can.idle != Idle::Unknown
                   ? std::nullopt
                   : std::optional(name + " tells a client nothing of the seat's idling");
    case Ability::LoseDisplay:
        return row.server != Server::KmsDrm
                   ? std::nullopt
                   : std::optional(name + "'s display can't go away under the program");
    case Ability::Windows:
        return row.can.listsWindows ? std::nullopt
                                    : std::optional(name + " can't list its windows");
    }
    return name + " can't do that";
}

namespace {

// The words of a row's command.
std::vector<std::string> wordsOf(const char *text) {
    std::istringstream words(text);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

SessionSetting sessionFor(const DesktopRow &row, const DesktopSetting &setting) {
    SessionSetting session;
    // On the console too, as a login there is: nobody is in the video and input groups in the
    // console's machine.
    session.unprivileged = row.server == Server::Wayland || row.server == Server::Xwayland ||
                           row.server == Server::KmsDrm;
    session.services = row.services;
    session.systemBus = row.systemBus;
    session.home = setting.runtime;
    return session;
}

} // namespace

Desktop::Desktop(const DesktopRow &row, const DesktopSetting &setting)
    : row_(row), session_(sessionFor(row, setting)) {}

std::vector<std::string> shellCommand(const DesktopRow &row) {
    return wordsOf(row.shell);
}

double Desktop::desktopWaitedForCpu() const {
    return processTreeCpuTimes(session_.keeper()).waited;
}

Unseen Desktop::hide() {
    if (const std::optional<std::string> lacks = lacking(row_, Ability::Hide)) {
        throw NotOnThisDesktop(*lacks);
    }
    hideWindow();
    return row_.server == Server::Xwayland && presented_ && presented_->videoDriver() == "wayland"
               ? row_.hidesWaylandWindow
               : row_.hides;
}

void Desktop::setRefresh(double hz) {
    if (const std::optional<std::string> lacks = lacking(row_, Ability::Modes)) {
        throw NotOnThisDesktop(*lacks);
    }
    switchRefresh(hz);
}

::testing::AssertionResult Desktop::start(const std::vector<std::string> &variables,
                                          const std::vector<std::string> &preloads,
                                          const std::vector<std::string> &arguments) {
    for (bool again = false;; again = true) {
        launch(variables, preloads, arguments);
        const double waitedBefore = processWaitedForCpu(program_->pid());
        const std::optional<std::string> hung = waitForFirstFrame();
        if (!hung) {
            return ::testing::AssertionSuccess();
        }
        const std::optional<std::string> withheld =
            !again && framesPresented() == 0 ? windowWithheld() : std::nullopt;
        if (withheld) {
            // On stderr: the desktop tool's standard output is its answers.
            std::cerr << kStartedAgain << ", once: no frame on " << row_.name << " " << *hung
                      << ": " << *withheld << "\n";
            continue;
        }
        // What an ended program waited can't be read any more.
        const std::string waited =
            program_->running()
                ? "; the program waited " +
                      std::to_string(processWaitedForCpu(program_->pid()) - waitedBefore) +
                      " s for a CPU"
                : "";
        return ::testing::AssertionFailure()
               << "no frame on " << row_.name << " " << *hung << waited << "; "
               << describe(program_->waitFor(0ms)) << "; stderr: " << program_->standardError();
    }
}

void Desktop::launch(const std::vector<std::string> &givenVariables,
                     const std::vector<std::string> &preloads,
                     const std::vector<std::string> &arguments) {
    if (program_ != nullptr) {
        session_.stop(*program_);
        program_ = nullptr;
    }
    std::remove(reportPath().c_str());
    // The probe counts the frames as they come, in a file the test named or one of the desktop's.
    std::vector<std::string> variables = givenVariables;
    const std::string counter = std::string(kProbeCounter) + "=";
    const auto named = std::find_if(variables.begin(), variables.end(), [&](const auto &variable) {
        return variable.rfind(counter, 0) == 0;
    });
    const std::string countFile =
        named != variables.end() ? named->substr(counter.size()) : countPath();
    std::remove(countFile.c_str());
    if (named == variables.end()) {
        variables.push_back(counter + countFile);
    }
    presented_ = std::make_unique<LiveFrameCount>(countFile);
    // The probe first, so that it times the presents as the program sees them, whatever the other
    // preloads make of them.
    std::vector<std::string> shared = {share(OSKREL_FRAME_PROBE)};
    std::transform(preloads.begin(), preloads.end(), std::back_inserter(shared),
                   [&](const std::string &library) { return share(library); });
    // The session's environment, and the test run's sanitizer settings handed on.
    std::vector<std::string> environment = variables;
    environment.push_back(std::string(kProbeReport) + "=" + reportPath());
    std::string peers;
    for (const pid_t process : processes()) {
        peers += (peers.empty() ? "" : ",") + std::to_string(process);
    }
    environment.push_back(std::string(kProbePeers) + "=" + peers);
    const std::vector<std::string> client = clientEnvironment();
    environment.insert(environment.end(), client.begin(), client.end());
    // A sanitizer's setting the test gives in `variables` is the one the program gets.
    environment = withOthersUnnamed(std::move(environment), inheritedSanitizerSettings());
    std::vector<std::string> command = {share(OSKREL_PROGRAM)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    program_ =
        &session_.start(Role::Program, command, withPreloads(std::move(environment), shared));
}

namespace {

// The first frame's wait ends where the program has ended, and otherwise only at a hang, of either
// kind: the program making no progress for the hang limit, where a start that goes on running or
// waiting for a CPU, as an emulated one does for minutes, is progress (the desktop's own is not
// counted: the looks at it make some); or the program presenting the hang limit's worth of frames
// at the refresh with none of them shown, where it runs and what hangs is the desktop's showing
// them.
class FirstFrameWait {
  public:
    static constexpr long kUnseenFrames = static_cast<long>(kHangLimitSeconds * kRefreshRate);

    // `running` says whether the program, `pid`, is still running.
    FirstFrameWait(Desktop &desktop, pid_t pid, std::function<bool()> running)
        : desktop_(desktop), progress_(pid, kHangLimit), running_(std::move(running)) {}

    bool hung() {
        presented_ = desktop_.framesPresented();
        ended_ = !running_();
        return ended_ || presented_ >= kUnseenFrames || progress_.passed();
    }

    std::string why() const {
        const std::string after = "after " + std::to_string(progress_.waited().count()) + " s";
        if (ended_) {
            return after + ", the program having ended";
        }
        if (presented_ >= kUnseenFrames) {
            return after + ", in which the program presented " + std::to_string(presented_) +
                   " frames and none showed";
        }
        return after + ", the last " + std::to_string(progress_.limit().count()) +
               " s of them without progress";
    }

  private:
    Desktop &desktop_;
    ProgressDeadline progress_;
    std::function<bool()> running_;
    long presented_ = 0; // by the probe's count, at the last look
    bool ended_ = false;
};

} // namespace

std::optional<std::string> Desktop::waitForFirstFrame() {
    FirstFrameWait wait(*this, program_->pid(), [this] { return program_->running(); });
    if (waitForFrame([&] { return wait.hung(); })) {
        return std::nullopt;
    }
    return wait.why();
}

std::optional<std::string> Desktop::waitForFirstFrameOf(pid_t pid) {
    if (program_ != nullptr) {
        session_.stop(*program_);
        program_ = nullptr;
    }
    presented_ = std::make_unique<LiveFrameCount>(countPath());
    FirstFrameWait wait(*this, pid, [pid] { return processRunning(pid); });
    if (waitForFrame([&] { return wait.hung(); })) {
        return std::nullopt;
    }
    return wait.why();
}

void Desktop::act(const UserAction &action) {
    const Ability needed = action.request == Request::Close ? Ability::Close : Ability::Keys;
    const bool byTheDesktop = action.request == Request::Close || action.request == Request::Key;
    if (const std::optional<std::string> lacks = lacking(row_, needed); byTheDesktop && lacks) {
        throw NotOnThisDesktop(*lacks);
    }
    switch (action.request) {
    case Request::Close:
        close();
        break;
    case Request::Sigint:
        program_->signal(SIGINT);
        break;
    case Request::Sigterm:
        program_->signal(SIGTERM);
        break;
    case Request::Key:
        press(*action.key);
        break;
    }
}

std::unique_ptr<Desktop> startDesktop(const DesktopRow &row, const DesktopSetting &setting) {
    return row.start(row, setting);
}

void OnDesktop::takeDesktop(const DesktopRow &row) {
    // Kept until the process ends; a row that can't be had here says so to each of its tests.
    static std::map<std::string, std::unique_ptr<Desktop>> started;
    static std::map<std::string, std::string> skipped;
    static std::map<std::string, std::string> failed;
    const std::string name = row.name;
    if (started.count(name) == 0 && skipped.count(name) == 0 && failed.count(name) == 0) {
        try {
            started[name] = startDesktop(row);
        } catch (const CannotTestHere &impossible) {
            skipped[name] = impossible.what();
        } catch (const std::exception &failure) {
            failed[name] = failure.what();
        }
    }
    if (skipped.count(name) > 0) {
        GTEST_SKIP() << name << ": " << skipped[name];
    }
    if (failed.count(name) > 0) {
        // Run by an emulator, a desktop that doesn't start may be the emulator's fault as well as
        // its own (KWin 5.27 under qemu-user 7.2 offers no fake input, and with its Xwayland
        // stalls): what its tests weigh can't be had on this machine. It fails anywhere else.
        const std::string emulator = Keeper::ofThisProcess().emulator();
        if (!emulator.empty()) {
            GTEST_SKIP() << kNotJudgedHere << ": " << name << " did not start, run by " << emulator
                         << ": " << failed[name];
        }
        FAIL() << name << " did not start: " << failed[name];
    }
    desktop = started[name].get();
}

void expectQuitsWhenAsked(Desktop &desktop, const UserAction &request) {
    desktop.act(request);
    expectQuitsCleanly(desktop.program(), desktop.reportPath());
}

void expectQuitsWhenAsked(Desktop &desktop) {
    const std::vector<UserAction> requests = requestsToQuit();
    const Request wanted = desktop.row().can.closes ? Request::Close : Request::Sigterm;
    expectQuitsWhenAsked(
        desktop, *std::find_if(requests.begin(), requests.end(), [&](const UserAction &request) {
            return request.request == wanted;
        }));
}

void expectActionAnswered(Desktop &desktop, const UserAction &action) {
    constexpr long kFramesBefore = 10; // drawn before the action, and after one that is no quit
    LiveFrameCount count(desktop.files() + "/action-frames-" + action.name);
    ASSERT_TRUE(desktop.start({count.setting()}));
    ASSERT_TRUE(count.waitFor(kFramesBefore, desktop.program().pid()));
    if (action.quits) {
        expectQuitsWhenAsked(desktop, action);
        return;
    }
    desktop.act(action);
    ASSERT_TRUE(count.waitFor(count.frames() + kFramesBefore, desktop.program().pid()))
        << "no frames after the " << action.name;
    EXPECT_TRUE(desktop.program().running()) << "the " << action.name << " ended the program";
    expectQuitsWhenAsked(desktop);
}
