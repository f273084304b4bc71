// The program itself, started as its own process on a private X server: its window, the ways it is
// asked to quit, what it shows, and how it fails to start.
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/program_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kTurnLimit = 10s; // generous: a turning cube shows another picture a refresh on

// One server for the suite.
using OnXServer = OnSharedDesktop<XDesktop>;

TEST_F(OnXServer, WindowIs640By512TitledOskrelAndNotResizable) {
    ASSERT_TRUE(desktop->start());
    XClient &x = desktop->x();
    const Window window = desktop->window();
    int width = 0;
    int height = 0;
    ASSERT_TRUE(x.size(window, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 512);
    EXPECT_EQ(x.title(window), "Oskrel");
    EXPECT_EQ(x.utf8Title(window), "Oskrel");
    // The desktop entry's StartupWMClass names this.
    EXPECT_EQ(x.windowClass(window), "oskrel,oskrel");
    ASSERT_TRUE(x.fixedSize(window, width, height)) << "the window can be resized";
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 512);
    expectQuitsWhenAsked(*desktop);
}

TEST_F(OnXServer, WindowCarriesTheInstalledIconsPicture) {
    ASSERT_TRUE(desktop->start());
    const auto icon = desktop->x().icon(desktop->window());
    if (!icon) {
        FAIL() << "the window has no _NET_WM_ICON";
    }
    EXPECT_GE(icon->width, 48);
    const std::string size = std::to_string(icon->width) + "x" + std::to_string(icon->height);
    const std::string artwork = std::string(OSKREL_ICONS) + "/" + size + "/" OSKREL_APP_ID ".png";
    const auto installed = readPng(artwork);
    if (!installed) {
        FAIL() << "no installed icon of " << size << " (" << artwork << ")";
    }
    if (const auto difference = firstDifference(*icon, *installed)) {
        ADD_FAILURE() << "window icon against " << artwork << ": " << *difference;
    }
    expectQuitsWhenAsked(*desktop);
}

class Quitting : public OnXServer, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(Quitting, EndsWithStatusZeroWithinTwoSeconds) {
    ASSERT_TRUE(desktop->start());
    expectQuitsWhenAsked(*desktop, GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(Requests, Quitting, ::testing::ValuesIn(kQuitRequests), CaseName());

TEST_F(OnXServer, ScreenshotsShowTheTurningCubeInTwoColours) {
    ASSERT_TRUE(desktop->start());
    const auto first = desktop->picture();
    if (!first) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*first);
    // The cube has turned once another picture shows, however long the machine takes to draw it.
    std::optional<Picture> later;
    const auto deadline = std::chrono::steady_clock::now() + kTurnLimit;
    do {
        std::this_thread::sleep_for(20ms);
        later = desktop->picture();
    } while (later && later->pixels == first->pixels &&
             std::chrono::steady_clock::now() < deadline);
    if (!later) {
        FAIL() << "no picture of the window once it had shown a frame";
    }
    expectCubePicture(*later);
    EXPECT_NE(first->pixels, later->pixels)
        << "the cube did not turn in " << kTurnLimit.count() << " s";
    expectQuitsWhenAsked(*desktop);
}

TEST_F(OnXServer, CubeStillShowsWithNoAudioDriver) {
    ASSERT_TRUE(desktop->start({"SDL_AUDIODRIVER=none"}));
    const auto picture = desktop->picture();
    if (!picture) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*picture);
    expectQuitsWhenAsked(*desktop);
}

// The one line of the program's own for a machine with no display. SDL's reason lists the
// drivers it tried, in the order it tries them (SDL 3 tries Wayland first): every driver that
// shows a real window, and none of its stand-ins that would run with nothing on any screen.
::testing::AssertionResult isNoDisplayLine(const std::string &standardError) {
    const std::vector<std::string> own = programLines(standardError);
    if (own.size() != 1) {
        return ::testing::AssertionFailure()
               << own.size() << " lines of the program's own, not one: \"" << standardError << '"';
    }
    const std::string &text = own.front();
    const std::string prefix = "SDL window failed to initialise: ";
    const std::string suffix = " not available";
    const bool framed = text.size() > prefix.size() + suffix.size() && text.rfind(prefix, 0) == 0 &&
                        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!framed) {
        return ::testing::AssertionFailure() << "not the no-display line: \"" << text << '"';
    }
    std::vector<std::string> drivers;
    std::istringstream list(
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
    for (std::string driver; std::getline(list, driver, ',');) {
        drivers.push_back(driver);
    }
    std::sort(drivers.begin(), drivers.end());
    if (drivers != std::vector<std::string>{"KMSDRM", "wayland", "x11"}) {
        return ::testing::AssertionFailure()
               << "the drivers tried are not x11, wayland and KMSDRM: \"" << text << '"';
    }
    return ::testing::AssertionSuccess();
}

struct StartUpFailure {
    const char *name = "";
    std::vector<std::string> variables; // the environment beyond a user's session
    friend std::ostream &operator<<(std::ostream &out, const StartUpFailure &tested) {
        return out << tested.name;
    }
};

class NoDisplay : public ::testing::TestWithParam<StartUpFailure> {};

TEST_P(NoDisplay, FailsAtOnceWithOneLineAndStatusOne) {
    // Nothing else: no DISPLAY, WAYLAND_DISPLAY or SDL_VIDEODRIVER unless the case sets one.
    TempDir home;
    Child program({OSKREL_PROGRAM}, programEnvironment(home, GetParam().variables));
    ASSERT_TRUE(exitedWith(program.waitFor(kStartLimit), 1))
        << "; stderr so far: " << program.standardError();
    EXPECT_TRUE(isNoDisplayLine(program.standardError()));
    EXPECT_EQ(program.standardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplay,
    ::testing::Values(StartUpFailure{"NothingSet", {}},
                      // A script that clears the variable leaves it empty: that names no driver.
                      StartUpFailure{"AnEmptyDriverChoice", {"SDL_VIDEODRIVER="}},
                      StartUpFailure{"WaylandDisplayNamingNoCompositor",
                                     {"WAYLAND_DISPLAY=wayland-none"}}),
    CaseName());

struct RendererCase {
    const char *name = "";
    std::vector<std::string> serverArguments;
    std::vector<std::string> variables;
    friend std::ostream &operator<<(std::ostream &out, const RendererCase &tested) {
        return out << tested.name;
    }
};

class Renderers : public ::testing::TestWithParam<RendererCase> {};

// Over ssh -X, on many VNC servers, or where a user has turned OpenGL away, the cube still shows.
TEST_P(Renderers, ShowTheCubeAndEndWithStatusZeroOnAClose) {
    XDesktop desktop(XDesktop::WindowManager::None, GetParam().serverArguments);
    ASSERT_TRUE(desktop.start(GetParam().variables));
    const auto picture = desktop.picture();
    if (!picture) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*picture);
    expectQuitsWhenAsked(desktop);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Renderers,
    ::testing::Values(RendererCase{"XServerWithoutOpenGL", {"-extension", "GLX"}, {}},
                      RendererCase{"SoftwareChosenByTheUser", {}, {"SDL_RENDER_DRIVER=software"}}),
    CaseName());

} // namespace
