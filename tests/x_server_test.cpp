// The program itself, started as its own process on a private X server: its window, the ways it is
// asked to quit, what it shows, and how it fails to start.
#include "support/case_name.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/x_window.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kTurnLimit = 10s; // generous: a turning cube shows another picture a refresh on

// A user's session, with the test run's sanitizer settings handed on.
std::vector<std::string> programEnvironment(const TempDir &home,
                                            std::vector<std::string> variables) {
    std::vector<std::string> environment = sessionEnvironment(home, std::move(variables));
    const std::vector<std::string> sanitizers = inheritedSanitizerSettings();
    environment.insert(environment.end(), sanitizers.begin(), sanitizers.end());
    return environment;
}

class OnXServer : public ::testing::Test {
  protected:
    // One server for the suite. A failure to start it fails each test (a throw here would only
    // skip them).
    static void SetUpTestSuite() {
        try {
            server = std::make_unique<Xvfb>();
        } catch (const std::exception &failure) {
            startFailure = failure.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_TRUE(server) << "no X server: " << startFailure;
        client = std::make_unique<XClient>(server->display());
    }

    std::unique_ptr<Child> start(std::vector<std::string> variables = {}) {
        variables.push_back("DISPLAY=" + server->display());
        return std::make_unique<Child>(std::vector<std::string>{OSKREL_PROGRAM},
                                       programEnvironment(home, variables));
    }

    // Starts the program and waits for its first drawn frame.
    Window startAndWaitForFrame(std::unique_ptr<Child> &program,
                                std::vector<std::string> variables = {}) {
        program = start(std::move(variables));
        const auto shown = client->waitForFrame(kTitle, kStartLimit);
        EXPECT_TRUE(shown) << "no frame on screen; stderr: " << program->standardError();
        return shown.value_or(0);
    }

    static std::unique_ptr<Xvfb> server;
    static std::string startFailure;
    std::unique_ptr<XClient> client;
    TempDir home;
};

std::unique_ptr<Xvfb> OnXServer::server;
std::string OnXServer::startFailure;

TEST_F(OnXServer, WindowIs640By512TitledOskrelAndNotResizable) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program);
    ASSERT_NE(window, 0u);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(client->size(window, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 512);
    EXPECT_EQ(client->title(window), "Oskrel");
    EXPECT_EQ(client->utf8Title(window), "Oskrel");
    // The desktop entry's StartupWMClass names this.
    EXPECT_EQ(client->windowClass(window), "oskrel,oskrel");
    ASSERT_TRUE(client->fixedSize(window, width, height)) << "the window can be resized";
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 512);
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
}

TEST_F(OnXServer, WindowCarriesTheInstalledIconsPicture) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program);
    ASSERT_NE(window, 0u);
    const auto icon = client->icon(window);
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
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
}

struct QuitCase {
    const char *name = "";
    std::function<void(XClient &, Window, Child &)> ask;
    friend std::ostream &operator<<(std::ostream &out, const QuitCase &tested) {
        return out << tested.name;
    }
};

class Quitting : public OnXServer, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(Quitting, EndsWithStatusZeroWithinTwoSeconds) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program);
    ASSERT_NE(window, 0u);
    GetParam().ask(*client, window, *program);
    expectQuitsCleanly(*program);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Quitting,
    ::testing::Values(
        QuitCase{"WindowManagerCloseRequest",
                 [](XClient &x, Window window, Child &) { x.sendCloseRequest(window); }},
        QuitCase{"Sigterm",
                 [](XClient &, Window, const Child &program) { kill(program.pid(), SIGTERM); }},
        QuitCase{"Sigint",
                 [](XClient &, Window, const Child &program) { kill(program.pid(), SIGINT); }}),
    CaseName());

TEST_F(OnXServer, ScreenshotsShowTheTurningCubeInTwoColours) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program);
    ASSERT_NE(window, 0u);
    const auto first = client->grab(window);
    if (!first) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*first);
    // The cube has turned once another picture shows, however long the machine takes to draw it.
    std::optional<Picture> later;
    const auto deadline = std::chrono::steady_clock::now() + kTurnLimit;
    do {
        std::this_thread::sleep_for(20ms);
        later = client->grab(window);
    } while (later && later->pixels == first->pixels &&
             std::chrono::steady_clock::now() < deadline);
    if (!later) {
        FAIL() << "no picture of the window once it had shown a frame";
    }
    expectCubePicture(*later);
    EXPECT_NE(first->pixels, later->pixels)
        << "the cube did not turn in " << kTurnLimit.count() << " s";
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
}

TEST_F(OnXServer, CubeStillShowsWithNoAudioDriver) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program, {"SDL_AUDIODRIVER=none"});
    ASSERT_NE(window, 0u);
    const auto picture = client->grab(window);
    if (!picture) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*picture);
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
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
    const RendererCase &param = GetParam();
    Xvfb server(param.serverArguments);
    XClient client(server.display());
    std::vector<std::string> variables = param.variables;
    variables.push_back("DISPLAY=" + server.display());
    TempDir home;
    Child program({OSKREL_PROGRAM}, programEnvironment(home, variables));
    const auto window = client.waitForFrame(kTitle, kStartLimit);
    if (!window) {
        FAIL() << "no frame on screen; " << describe(program.waitFor(0ms))
               << "; stderr: " << program.standardError();
    }
    const auto picture = client.grab(*window);
    if (!picture) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*picture);
    client.sendCloseRequest(*window);
    expectQuitsCleanly(program);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Renderers,
    ::testing::Values(RendererCase{"XServerWithoutOpenGL", {"-extension", "GLX"}, {}},
                      RendererCase{"SoftwareChosenByTheUser", {}, {"SDL_RENDER_DRIVER=software"}}),
    CaseName());

} // namespace
