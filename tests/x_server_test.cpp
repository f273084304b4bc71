// The program itself on a private X server, in what only X shows: the names its window gives
// itself, its icon, how it starts with no display, and the renderers it falls back to.
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/x_desktop.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One server for the suite.
class OnXServer : public ::testing::Test, protected OnDesktop {
  protected:
    void SetUp() override { takeDesktop(*desktopRow("Xvfb")); }
    XDesktop &xDesktop() { return dynamic_cast<XDesktop &>(*desktop); }
};

TEST_F(OnXServer, WindowNamesItselfAsItsDesktopEntryDoes) {
    ASSERT_TRUE(desktop->start());
    XClient &x = xDesktop().x();
    const Window window = xDesktop().windowId();
    EXPECT_EQ(x.utf8Title(window), "Oskrel");
    // The desktop entry's StartupWMClass names this.
    EXPECT_EQ(x.windowClass(window), "oskrel,oskrel");
    expectQuitsWhenAsked(*desktop);
}

TEST_F(OnXServer, WindowCarriesTheInstalledIconsPicture) {
    ASSERT_TRUE(desktop->start());
    const auto icon = xDesktop().x().icon(xDesktop().windowId());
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

// It takes no options, and refuses none: whatever is on its command line, it opens its window and
// draws, says nothing, and ends as usual.
TEST_F(OnXServer, ArgumentsAreIgnored) {
    ASSERT_TRUE(desktop->start({}, {}, {"--help", "--version", "-x", "a file"}));
    const auto picture = desktop->picture();
    if (!picture) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*picture);
    expectQuitsWhenAsked(*desktop);
}

struct BusCase {
    const char *name = "";
    bool bus = true; // whether its session has a bus
    friend std::ostream &operator<<(std::ostream &out, const BusCase &tested) {
        return out << tested.name;
    }
};

class OwnFiles : public ::testing::TestWithParam<BusCase> {};

// It writes no file of its own in any folder it may write in: its home, its runtime folder, its
// working folder; in a session with a bus, as a desktop gives it, and with none (over ssh -X, from
// cron), where libdbus may start one for the X display. The libraries under it make theirs there
// (support/platform_lines.cpp).
TEST_P(OwnFiles, TheProgramWritesNone) {
    constexpr long kFrames = 60;
    SessionSetting setting;
    setting.bus = GetParam().bus;
    Session session(setting); // its home is its runtime folder
    const Xvfb server(session);
    TempDir folder; // where it is started
    const ProbedRun run =
        runProbed({OSKREL_PROGRAM},
                  programEnvironment(session, {"DISPLAY=" + server.display(),
                                               "XDG_CACHE_HOME=" + session.home() + "/.cache"}),
                  {}, kFrames, 0, session.launch(folder.path()));
    ASSERT_TRUE(exitedWith(run.ending, 0, run.standardError)) << run.hang;
    ASSERT_EQ(run.figures.at(Figure::Frames), kFrames);
    for (const std::string &place : {session.home(), folder.path()}) {
        EXPECT_EQ(programFiles(place), std::vector<std::string>{}) << "made in " << place;
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, OwnFiles,
                         ::testing::Values(BusCase{"InASessionWithABus", true},
                                           BusCase{"WithNoSessionBus", false}),
                         CaseName());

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
    Session session;
    Child program({OSKREL_PROGRAM}, programEnvironment(session, GetParam().variables),
                  session.launch());
    const std::optional<Ending> ending = program.waitFor(kHangLimit);
    ASSERT_TRUE(exitedWith(ending, 1, program.standardError()));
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

// Where the window manager never maps the window, SDL waits in SDL_CreateWindow for good. A user
// who asks the program to end then (a session's logout, Ctrl+C) still has it end, with status 0.
struct WithheldMapCase {
    const char *name = "";
    // After a stand-in window manager that maps nothing has the program's request, openbox takes
    // the server over, as when both are started in the same instant (`openbox & oskrel` in a
    // kiosk's .xinitrc): it maps only the windows already mapped, and the request is lost.
    bool openboxAfter = false;
    int signal = SIGTERM;
    friend std::ostream &operator<<(std::ostream &out, const WithheldMapCase &tested) {
        return out << tested.name;
    }
};

class WithheldMap : public ::testing::TestWithParam<WithheldMapCase> {};

TEST_P(WithheldMap, ASignalEndsTheProgramWithStatusZero) {
    const WithheldMapCase &tested = GetParam();
    std::string openbox;
    try {
        openbox = tested.openboxAfter ? requireProgram("openbox", "openbox") : "";
    } catch (const NotInstalled &missing) {
        GTEST_SKIP() << missing.what();
    }
    Session session;
    const Xvfb server(session);
    XClient x(server.display());
    auto withholding = std::make_unique<XClient>(server.display());
    ASSERT_TRUE(withholding->withholdMaps());
    Child program({OSKREL_PROGRAM}, programEnvironment(session, {"DISPLAY=" + server.display()}),
                  session.launch());
    // Past this, SDL waits for the map.
    ASSERT_TRUE(withholding->waitForMapRequest(kTitle, kHangLimit))
        << "the program asked for no map of its window; " << describe(program.waitFor(0ms))
        << "; stderr: " << program.standardError();
    if (tested.openboxAfter) {
        withholding.reset();
        Child &windowManager =
            session.start(Role::Shell, {openbox}, {"DISPLAY=" + server.display()});
        ProgressDeadline deadline(session.keeper(), kHangLimit);
        ASSERT_TRUE(x.waitForWindowManager([&] { return deadline.passed(); },
                                           [&] { return windowManager.running(); }))
            << "openbox did not start: " << windowManager.standardError();
        EXPECT_FALSE(x.waitForWindow(kTitle, 0ms)) << "openbox mapped the window after all";
    }
    program.signal(tested.signal);
    const WaitedEnd end = waitForEnd(program, kHangLimit);
    ASSERT_TRUE(end.hang.empty()) << end.hang << ", once sent " << strsignal(tested.signal);
    ASSERT_TRUE(exitedWith(end.ending, 0, program.standardError()));
    EXPECT_TRUE(wroteNothingOfItsOwn(program.standardError()));
    judge(quitBeforeTheWindowLedger(end.tookMs, end.waitedForCpuMs));
}

INSTANTIATE_TEST_SUITE_P(
    WindowManagers, WithheldMap,
    ::testing::Values(WithheldMapCase{"MapsNothing_Sigterm", false, SIGTERM},
                      WithheldMapCase{"MapsNothing_Sigint", false, SIGINT},
                      WithheldMapCase{"OpenboxTakesOverMidMap_Sigterm", true, SIGTERM},
                      WithheldMapCase{"OpenboxTakesOverMidMap_Sigint", true, SIGINT}),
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
    const std::unique_ptr<Desktop> desktop =
        startDesktop(*desktopRow("Xvfb"), {GetParam().serverArguments, ""});
    ASSERT_TRUE(desktop->start(GetParam().variables));
    const auto picture = desktop->picture();
    if (!picture) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*picture);
    expectQuitsWhenAsked(*desktop);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Renderers,
    ::testing::Values(RendererCase{"XServerWithoutOpenGL", {"-extension", "GLX"}, {}},
                      RendererCase{"SoftwareChosenByTheUser", {}, {"SDL_RENDER_DRIVER=software"}}),
    CaseName());

} // namespace
