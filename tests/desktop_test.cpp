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

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the frame probe's log has it

// Limits that only end a wait for what never comes: the window manager's answer, frames, the
// screensaver (which comes on after kScreenSaverTimeout without input).
constexpr auto kAnswerLimit = 10s;
constexpr auto kFramesLimit = 20s;
constexpr auto kScreenSaverLimit = 20s;
constexpr int kScreenSaverTimeout = 2; // seconds, set on the server
// The program has stopped drawing once no frame has come for this long: fifteen refreshes.
constexpr auto kStillFor = 250ms;
constexpr long kFramesFirst = 10; // seen before the window is iconified, and after it is shown

double secondsNow() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The frame probe's count of the frames presented so far, as it keeps it in a file while the
// program runs.
class LiveFrameCount {
  public:
    explicit LiveFrameCount(std::string path) : path_(std::move(path)) {}
    ~LiveFrameCount() {
        if (count_ != nullptr) {
            munmap(const_cast<long *>(count_), sizeof(long));
        }
    }
    LiveFrameCount(const LiveFrameCount &) = delete;
    LiveFrameCount &operator=(const LiveFrameCount &) = delete;
    const std::string &path() const { return path_; }

    // 0 until the probe has made the file.
    long frames() {
        if (count_ == nullptr) {
            map();
        }
        return count_ != nullptr ? __atomic_load_n(count_, __ATOMIC_ACQUIRE) : 0;
    }

  private:
    void map() {
        const int file = open(path_.c_str(), O_RDONLY);
        struct stat status = {};
        if (file >= 0 && fstat(file, &status) == 0 &&
            status.st_size >= static_cast<off_t>(sizeof(long))) {
            const void *mapped = mmap(nullptr, sizeof(long), PROT_READ, MAP_SHARED, file, 0);
            count_ = mapped != MAP_FAILED ? static_cast<const long *>(mapped) : nullptr;
        }
        if (file >= 0) {
            close(file);
        }
    }
    std::string path_;
    const long *count_ = nullptr;
};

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

    // Starts the program, with the frame probe counting its frames, and waits for its first drawn
    // frame; where none comes, the failure says what the program said.
    std::optional<Window> startAndWaitForFrame(std::unique_ptr<Child> &program,
                                               std::vector<std::string> variables = {}) {
        variables.insert(variables.end(),
                         {"DISPLAY=" + server->display(), "LD_PRELOAD=" OSKREL_FRAME_PROBE,
                          "OSKREL_PROBE_COUNTER=" + count.path(),
                          "OSKREL_PROBE_REPORT=" + home.path() + "/report"});
        program = std::make_unique<Child>(std::vector<std::string>{OSKREL_PROGRAM},
                                          sessionEnvironment(home, std::move(variables)));
        const auto shown = client->waitForFrame(kTitle, kStartLimit);
        if (!shown) {
            ADD_FAILURE() << "no frame on screen; stderr: " << program->standardError();
        }
        return shown;
    }

    // Waits until the program has presented `frames` frames in all.
    ::testing::AssertionResult waitForFrames(long frames) {
        const auto deadline = Clock::now() + kFramesLimit;
        while (count.frames() < frames) {
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure() << count.frames() << " frames, not " << frames
                                                     << ", after " << kFramesLimit.count() << " s";
            }
            std::this_thread::sleep_for(10ms);
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the program has drawn no frame for kStillFor.
    ::testing::AssertionResult waitUntilDrawingStops() {
        const auto deadline = Clock::now() + kFramesLimit;
        long seen = count.frames();
        auto still = Clock::now();
        while (Clock::now() - still < kStillFor) {
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure()
                       << "frames kept coming for " << kFramesLimit.count() << " s";
            }
            std::this_thread::sleep_for(10ms);
            if (const long now = count.frames(); now != seen) {
                seen = now;
                still = Clock::now();
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Iconifies the window and waits until the window manager has it iconic.
    ::testing::AssertionResult iconify(Window shown) {
        client->iconify(shown);
        const auto deadline = Clock::now() + kAnswerLimit;
        while (!client->isIconic(shown)) {
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure()
                       << "not iconic " << kAnswerLimit.count() << " s after the request";
            }
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionSuccess();
    }

    TempDir home;
    LiveFrameCount count{home.path() + "/frames-so-far"};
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
    const auto shown = startAndWaitForFrame(program, {"OSKREL_PROBE_FRAME_LOG=" + log});
    if (!shown) {
        return;
    }
    ASSERT_TRUE(waitForFrames(kFramesFirst));
    ASSERT_TRUE(iconify(*shown));
    // A frame begun before the program took the window manager's events may still come.
    ASSERT_TRUE(waitUntilDrawingStops()) << "while iconified";
    const double hiddenFrom = secondsNow();
    std::this_thread::sleep_for(2s);
    const double hiddenTo = secondsNow();
    const long framesWhenShown = count.frames();
    client->show(*shown);
    ASSERT_TRUE(client->waitForWindow(kTitle, kAnswerLimit)) << "not shown again";
    ASSERT_TRUE(waitForFrames(framesWhenShown + kFramesFirst)) << "once shown again";
    client->sendCloseRequest(*shown);
    expectQuitsCleanly(*program);

    const std::vector<LoggedFrame> frames = readFrameLog(log);
    int before = 0, during = 0, after = 0;
    for (const LoggedFrame &frame : frames) {
        (frame.presented < hiddenFrom ? before : frame.presented <= hiddenTo ? during : after)++;
    }
    std::printf("%d frames shown, %d while iconified for 2 s, %d shown again\n", before, during,
                after);
    EXPECT_GE(before, kFramesFirst);
    EXPECT_EQ(during, 0) << "frames were presented while nobody could see them";
    EXPECT_GE(after, kFramesFirst) << "the cube did not go on when the window was shown again";
    // Every frame has the next angle of the sequence: none was skipped while iconified.
    for (size_t i = 0; i < frames.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        ASSERT_EQ(frames[i].firstLine, firstEdgeOfFrame(n))
            << "frame " << n << " of " << frames.size() << " (" << before
            << " before iconifying) is not the next of the sequence";
    }
}

struct QuitCase {
    const char *name = "";
    std::function<void(XClient &, Window, const Child &)> ask;
    friend std::ostream &operator<<(std::ostream &out, const QuitCase &tested) {
        return out << tested.name;
    }
};

class QuittingWhileIconified : public OnXDesktop, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuittingWhileIconified, EndsWithStatusZeroWithinTwoSeconds) {
    std::unique_ptr<Child> program;
    const auto shown = startAndWaitForFrame(program);
    if (!shown) {
        return;
    }
    ASSERT_TRUE(iconify(*shown));
    // Asked once it waits for the window to show again.
    ASSERT_TRUE(waitUntilDrawingStops()) << "while iconified";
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
