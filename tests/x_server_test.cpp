// The program itself, started as its own process on a private X server: its window, the ways it is
// asked to quit, what it shows, and how it fails to start.
#include "support/case_name.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/x_window.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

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
    ASSERT_TRUE(icon) << "the window has no _NET_WM_ICON";
    EXPECT_GE(icon->width, 48);
    const std::string size = std::to_string(icon->width) + "x" + std::to_string(icon->height);
    const std::string artwork = std::string(OSKREL_ICONS) + "/" + size + "/" OSKREL_APP_ID ".png";
    const auto installed = readPng(artwork);
    ASSERT_TRUE(installed) << "no installed icon of " << size << " (" << artwork << ")";
    const auto difference = firstDifference(*icon, *installed);
    EXPECT_FALSE(difference) << "window icon against " << artwork << ": " << *difference;
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
}

struct QuitCase {
    const char *name;
    std::function<void(XClient &, Window, Child &)> ask;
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
                 [](XClient &, Window, Child &program) { kill(program.pid(), SIGTERM); }},
        QuitCase{"Sigint", [](XClient &, Window, Child &program) { kill(program.pid(), SIGINT); }}),
    CaseName());

TEST_F(OnXServer, ScreenshotsShowTheTurningCubeInTwoColours) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program);
    ASSERT_NE(window, 0u);
    const auto first = client->grab(window);
    ASSERT_TRUE(first);
    expectCubePicture(*first);
    std::this_thread::sleep_for(200ms);
    const auto later = client->grab(window);
    ASSERT_TRUE(later);
    expectCubePicture(*later);
    EXPECT_NE(first->pixels, later->pixels) << "the cube did not turn";
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
}

TEST_F(OnXServer, CubeStillShowsWithNoAudioDriver) {
    std::unique_ptr<Child> program;
    const Window window = startAndWaitForFrame(program, {"SDL_AUDIODRIVER=none"});
    ASSERT_NE(window, 0u);
    const auto picture = client->grab(window);
    ASSERT_TRUE(picture);
    expectCubePicture(*picture);
    client->sendCloseRequest(window);
    expectQuitsCleanly(*program);
}

struct StartUpFailure {
    const char *name;
    std::vector<std::string> serverArguments; // empty: no X server at all
    std::vector<std::string> variables;       // the rest of the environment it starts with
    std::string expectedError;
};

class StartUp : public ::testing::TestWithParam<StartUpFailure> {};

TEST_P(StartUp, FailsAtOnceWithOneLineAndStatusOne) {
    const StartUpFailure &param = GetParam();
    std::unique_ptr<Xvfb> server;
    std::vector<std::string> variables = param.variables;
    if (!param.serverArguments.empty()) {
        server = std::make_unique<Xvfb>(param.serverArguments);
        variables.push_back("DISPLAY=" + server->display());
    }
    // Nothing else: no DISPLAY, WAYLAND_DISPLAY or SDL_VIDEODRIVER unless the case sets one.
    TempDir home;
    Child program({OSKREL_PROGRAM}, programEnvironment(home, variables));
    const auto ending = program.waitFor(kStartLimit);
    ASSERT_TRUE(ending) << "still running; stderr so far: " << program.standardError();
    EXPECT_TRUE(ending->exited && ending->status == 1) << describe(*ending);
    EXPECT_EQ(program.standardError(), param.expectedError);
    EXPECT_EQ(program.standardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Environments, StartUp,
    ::testing::Values(
        StartUpFailure{"NoDisplay",
                       {},
                       {},
                       "SDL window failed to initialise: x11,wayland,KMSDRM not available\n"},
        // A script that clears the variable leaves it empty: that names no driver.
        StartUpFailure{"NoDisplayAndAnEmptyDriverChoice",
                       {},
                       {"SDL_VIDEODRIVER="},
                       "SDL window failed to initialise: x11,wayland,KMSDRM not available\n"},
        StartUpFailure{"WaylandDisplayNamingNoCompositor",
                       {},
                       {"WAYLAND_DISPLAY=wayland-none"},
                       "SDL window failed to initialise: x11,wayland,KMSDRM not available\n"},
        StartUpFailure{
            "XServerWithoutOpenGL",
            {"-extension", "GLX"},
            {},
            "SDL renderer failed to initialise: Couldn't find matching render driver\n"}),
    CaseName());

} // namespace
