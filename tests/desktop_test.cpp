// The program on an X desktop as its user has one: the desktop's screensaver still starts while
// the cube turns, and under a real window manager (openbox) an iconified window draws nothing,
// takes up where it stopped when it is shown again, and still ends cleanly when asked to.
#include "scene.h"
#include "support/case_name.h"
#include "support/probed_run.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/scene_reset.h"
#include "support/x_window.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the frame probe's log has it

constexpr auto kIconifyLimit = 5s;
constexpr int kScreenSaverTimeout = 2; // seconds, set on the server
constexpr auto kScreenSaverLimit = 6s; // ample for it to come on under load

double secondsNow() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// A private X server with a window manager on it, and a client to look at it with.
class OnXDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<Xvfb>();
        client = std::make_unique<XClient>(server->display());
        windowManager =
            std::make_unique<Child>(std::vector<std::string>{OPENBOX_PROGRAM},
                                    sessionEnvironment(home, {"DISPLAY=" + server->display()}));
        // A window mapped while the window manager takes the server over can stay unmapped, and
        // SDL 2 waits for its map without end: the program starts on a desktop that is up.
        ASSERT_TRUE(client->waitForWindowManager(kStartLimit))
            << "openbox did not start: " << windowManager->standardError();
    }

    // Starts the program and waits for its first drawn frame; where none comes, the failure says
    // what the program said.
    std::optional<Window> startAndWaitForFrame(std::unique_ptr<Child> &program,
                                               std::vector<std::string> variables = {}) {
        variables.push_back("DISPLAY=" + server->display());
        program = std::make_unique<Child>(std::vector<std::string>{OSKREL_PROGRAM},
                                          sessionEnvironment(home, std::move(variables)));
        const auto shown = client->waitForFrame(kTitle, kStartLimit);
        if (!shown) {
            ADD_FAILURE() << "no frame on screen; stderr: " << program->standardError();
        }
        return shown;
    }

    // Iconifies the window and waits until the window manager has it iconic.
    ::testing::AssertionResult iconify(Window window) {
        client->iconify(window);
        const auto deadline = Clock::now() + kIconifyLimit;
        while (!client->isIconic(window)) {
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure() << "not iconic 5 s after the request";
            }
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionSuccess();
    }

    TempDir home;
    std::unique_ptr<Xvfb> server;
    std::unique_ptr<XClient> client;
    std::unique_ptr<Child> windowManager;
};

TEST_F(OnXDesktop, TheScreensaverStillStartsWhileTheCubeTurns) {
    client->setScreenSaverTimeout(kScreenSaverTimeout);
    std::unique_ptr<Child> program;
    const auto shown = startAndWaitForFrame(program);
    if (!shown) {
        return;
    }
    const auto deadline = Clock::now() + kScreenSaverLimit;
    while (!client->screenSaverOn() && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(client->screenSaverOn()) << "the screensaver was kept off while the cube turned";
    EXPECT_TRUE(program->running());
}

// One frame of the probe's log: when it was presented and the first line drawn in it (the line
// goes on with figures this test has no use for).
struct LoggedFrame {
    double presented = 0;
    std::array<int, 4> firstLine{};
};

std::vector<LoggedFrame> readFrameLog(const std::string &path) {
    std::vector<LoggedFrame> frames;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        LoggedFrame frame;
        if (fields >> frame.presented >> frame.firstLine[0] >> frame.firstLine[1] >>
            frame.firstLine[2] >> frame.firstLine[3]) {
            frames.push_back(frame);
        }
    }
    return frames;
}

// Where frame n (from 1) draws its first edge, from vertex 0 to vertex 1, by the program's own
// passes run here from a fresh start.
std::array<int, 4> firstEdgeOfFrame(int n) {
    resetScene();
    startScene();
    for (int frame = 0; frame < n; ++frame) {
        prepareFrame();
    }
    return {static_cast<int>(vx[0]), static_cast<int>(vy[0]), static_cast<int>(vx[1]),
            static_cast<int>(vy[1])};
}

TEST_F(OnXDesktop, AnIconifiedWindowDrawsNothingAndTheCubeGoesOnWhereItStopped) {
    const std::string log = home.path() + "/frames";
    std::unique_ptr<Child> program;
    const auto shown = startAndWaitForFrame(
        program, {"LD_PRELOAD=" OSKREL_FRAME_PROBE, "OSKREL_PROBE_FRAME_LOG=" + log,
                  "OSKREL_PROBE_REPORT=" + home.path() + "/report"});
    if (!shown) {
        return;
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(iconify(*shown));
    // The program has taken the window manager's events by now.
    std::this_thread::sleep_for(300ms);
    const double hiddenFrom = secondsNow();
    std::this_thread::sleep_for(2s);
    const double hiddenTo = secondsNow();
    client->show(*shown);
    ASSERT_TRUE(client->waitForWindow(kTitle, kIconifyLimit)) << "not shown again";
    std::this_thread::sleep_for(500ms);
    client->sendCloseRequest(*shown);
    expectQuitsCleanly(*program);

    const std::vector<LoggedFrame> frames = readFrameLog(log);
    int before = 0, during = 0, after = 0;
    for (const LoggedFrame &frame : frames) {
        (frame.presented < hiddenFrom ? before : frame.presented <= hiddenTo ? during : after)++;
    }
    std::printf("%d frames shown, %d while iconified for 2 s, %d shown again\n", before, during,
                after);
    EXPECT_GT(before, 10);
    EXPECT_EQ(during, 0) << "frames were presented while nobody could see them";
    EXPECT_GT(after, 10) << "the cube did not go on when the window was shown again";
    // Every frame has the next angle of the sequence: none was skipped while iconified.
    for (size_t i = 0; i < frames.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        ASSERT_EQ(frames[i].firstLine, firstEdgeOfFrame(n))
            << "frame " << n << " of " << frames.size() << " (" << before
            << " before iconifying) is not the next of the sequence";
    }
}

struct QuitCase {
    const char *name;
    std::function<void(XClient &, Window, const Child &)> ask;
};

class QuittingWhileIconified : public OnXDesktop, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuittingWhileIconified, EndsWithStatusZeroWithinTwoSeconds) {
    std::unique_ptr<Child> program;
    const auto shown = startAndWaitForFrame(program);
    if (!shown) {
        return;
    }
    ASSERT_TRUE(iconify(*shown));
    std::this_thread::sleep_for(500ms);
    GetParam().ask(*client, *shown, *program);
    expectQuitsCleanly(*program);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, QuittingWhileIconified,
    ::testing::Values(
        QuitCase{"CloseRequest",
                 [](XClient &x, Window window, const Child &) { x.sendCloseRequest(window); }},
        QuitCase{"Sigterm",
                 [](XClient &, Window, const Child &program) { kill(program.pid(), SIGTERM); }},
        QuitCase{"Sigint",
                 [](XClient &, Window, const Child &program) { kill(program.pid(), SIGINT); }}),
    CaseName());

} // namespace
