// The program itself, started as its own process on a private headless sway: SDL's Wayland driver,
// as a user of a native Wayland desktop gets it.
#include "support/case_name.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/sway.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

namespace {

constexpr const char *kCloseRequest = "[title=\"^Oskrel$\"] kill";

// What the desktop matches a running app id against: the entry's StartupWMClass.
std::string startupWmClass() {
    std::ifstream entry(OSKREL_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(entry, line)) {
        if (line.rfind("StartupWMClass=", 0) == 0) {
            return line.substr(line.find('=') + 1);
        }
    }
    return "";
}

class OnSway : public ::testing::Test {
  protected:
    // One compositor for the suite. A failure to start it fails each test (a throw here would
    // only skip them).
    static void SetUpTestSuite() {
        try {
            sway = std::make_unique<Sway>();
            program = sway->shareProgram(OSKREL_PROGRAM);
        } catch (const std::exception &failure) {
            startFailure = failure.what();
        }
    }
    static void TearDownTestSuite() { sway.reset(); }
    void SetUp() override { ASSERT_TRUE(sway) << "no compositor: " << startFailure; }

    // Starts the program and waits for its first drawn frame.
    SwayView startAndWaitForFrame(std::unique_ptr<Child> &running) {
        running = std::make_unique<Child>(Sway::asClient({program}), sway->clientEnvironment());
        const auto shown = sway->waitForFrame(kTitle, kStartLimit);
        EXPECT_TRUE(shown) << "no frame on screen; stderr: " << running->standardError();
        return shown.value_or(SwayView{});
    }

    static std::unique_ptr<Sway> sway;
    static std::string program; // a copy the compositor's user can run
    static std::string startFailure;
};

std::unique_ptr<Sway> OnSway::sway;
std::string OnSway::program;
std::string OnSway::startFailure;

TEST_F(OnSway, WindowIs640By512AndFloatsUnderTheDesktopEntrysName) {
    std::unique_ptr<Child> running;
    const SwayView view = startAndWaitForFrame(running);
    ASSERT_GT(view.width, 0);
    // A tiling compositor fills its workspace with a window that asks for no fixed size.
    EXPECT_EQ(view.width, 640);
    EXPECT_EQ(view.height, 512);
    EXPECT_TRUE(view.floating) << "the window is tiled";
    const std::string entryName =
        std::regex_replace(OSKREL_DESKTOP_ENTRY, std::regex(R"(^.*/|\.desktop$)"), "");
    EXPECT_TRUE(view.appId == startupWmClass() || view.appId == entryName)
        << "app id " << view.appId << " names neither " << entryName << ".desktop nor its "
        << "StartupWMClass " << startupWmClass();
    sway->command(kCloseRequest);
    expectQuitsCleanly(*running);
}

TEST_F(OnSway, ScreenshotShowsTheCubeInTwoColours) {
    std::unique_ptr<Child> running;
    ASSERT_GT(startAndWaitForFrame(running).width, 0);
    // Where the window is now, as the compositor has it.
    const auto view = sway->view(kTitle);
    if (!view) {
        FAIL() << "the window went away";
    }
    const auto shot = sway->screenshot(*view);
    if (!shot) {
        FAIL() << "no screenshot of the window";
    }
    expectCubePicture(pictureOf(*shot));
    sway->command(kCloseRequest);
    expectQuitsCleanly(*running);
}

TEST_F(OnSway, TheWindowLeavesTheSessionFreeToGoIdleAndLock) {
    std::unique_ptr<Child> running;
    ASSERT_GT(startAndWaitForFrame(running).width, 0);
    const auto view = sway->view(kTitle);
    if (!view) {
        FAIL() << "the window went away";
    }
    EXPECT_FALSE(view->inhibitsIdle) << "the window keeps the output on and the session unlocked";
    sway->command(kCloseRequest);
    expectQuitsCleanly(*running);
}

struct QuitCase {
    const char *name = "";
    std::function<void(Sway &, Child &)> ask;
    friend std::ostream &operator<<(std::ostream &out, const QuitCase &tested) {
        return out << tested.name;
    }
};

class QuittingOnSway : public OnSway, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuittingOnSway, EndsWithStatusZeroWithinTwoSeconds) {
    std::unique_ptr<Child> running;
    const SwayView view = startAndWaitForFrame(running);
    ASSERT_GT(view.width, 0);
    GetParam().ask(*sway, *running);
    expectQuitsCleanly(*running);
}

INSTANTIATE_TEST_SUITE_P(Requests, QuittingOnSway,
                         ::testing::Values(QuitCase{"CompositorCloseRequest",
                                                    [](Sway &compositor, Child &) {
                                                        compositor.command(kCloseRequest);
                                                    }},
                                           QuitCase{"Sigterm",
                                                    [](Sway &, const Child &running) {
                                                        kill(running.pid(), SIGTERM);
                                                    }}),
                         CaseName());

} // namespace
