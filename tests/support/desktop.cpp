// The desktops the program is tested on, and the program started on them.
#include "desktop.h"

#include "probed_run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// LD_PRELOAD with `preloads` after what the test run preloads itself (a sanitizer's runtime).
std::vector<std::string> withPreloads(std::vector<std::string> environment,
                                      const std::vector<std::string> &preloads) {
    if (preloads.empty()) {
        return environment;
    }
    const std::string key = "LD_PRELOAD=";
    auto found =
        std::find_if(environment.begin(), environment.end(),
                     [&](const std::string &variable) { return variable.rfind(key, 0) == 0; });
    std::string value = found != environment.end() ? found->substr(key.size()) : "";
    for (const std::string &library : preloads) {
        value += (value.empty() ? "" : ":") + library;
    }
    if (found != environment.end()) {
        *found = key + value;
    } else {
        environment.push_back(key + value);
    }
    return environment;
}

} // namespace

::testing::AssertionResult Desktop::start(const std::vector<std::string> &variables,
                                          const std::vector<std::string> &preloads) {
    program_.reset();
    program_ = launch(variables, preloads);
    if (!waitForFrame(kStartLimit)) {
        return ::testing::AssertionFailure()
               << "no frame on screen after " << kStartLimit.count() << " s; "
               << describe(program_->waitFor(0ms)) << "; stderr: " << program_->standardError();
    }
    return ::testing::AssertionSuccess();
}

void Desktop::ask(QuitRequest request) {
    switch (request) {
    case QuitRequest::Close:
        close();
        break;
    case QuitRequest::Sigint:
        kill(program_->pid(), SIGINT);
        break;
    case QuitRequest::Sigterm:
        kill(program_->pid(), SIGTERM);
        break;
    }
}

void expectQuitsWhenAsked(Desktop &desktop, QuitRequest request) {
    desktop.ask(request);
    expectQuitsCleanly(desktop.program());
}

void expectKeyAnswered(Desktop &desktop, const KeyCase &pressed) {
    constexpr long kFramesBefore = 10; // drawn before the key, and after one that is no quit
    constexpr auto kFramesLimit = 20s;
    const std::string report = desktop.files() + "/key-report-" + pressed.name;
    LiveFrameCount count(desktop.files() + "/key-frames-" + pressed.name);
    ASSERT_TRUE(desktop.start({count.setting(), std::string(kProbeReport) + "=" + report},
                              {OSKREL_FRAME_PROBE}));
    ASSERT_TRUE(count.waitFor(kFramesBefore, kFramesLimit));
    desktop.press(pressed.key);
    const auto sent = std::chrono::steady_clock::now();
    if (pressed.quits) {
        const std::optional<Ending> ending = desktop.program().waitFor(kQuitLimit);
        ASSERT_TRUE(exitedWith(ending, 0)) << kQuitLimit.count() << " s after the key";
        std::printf("ended %.0f ms after the key\n", std::chrono::duration<double, std::milli>(
                                                         std::chrono::steady_clock::now() - sent)
                                                         .count());
        EXPECT_TRUE(wroteNothingOfItsOwn(desktop.program().standardError()));
        EXPECT_EQ(desktop.program().standardOutput(), "");
    } else {
        ASSERT_TRUE(count.waitFor(count.frames() + kFramesBefore, kFramesLimit))
            << "no frames after the key";
        EXPECT_TRUE(desktop.program().running()) << "the key ended the program";
        expectQuitsWhenAsked(desktop);
    }
    const Report figures = Report::read(report);
    ASSERT_FALSE(figures.empty()) << "the probe wrote no report";
    EXPECT_EQ(figures.at(Figure::FramesAfterEscape), pressed.quits ? 0 : -1)
        << "frames presented after the program took Escape (-1: it took none)";
}

XDesktop::XDesktop(WindowManager manager, const std::vector<std::string> &serverArguments)
    : server_(serverArguments), client_(server_.display()) {
    if (manager == WindowManager::Openbox) {
        windowManager_ =
            std::make_unique<Child>(std::vector<std::string>{OPENBOX_PROGRAM},
                                    sessionEnvironment(home_, {"DISPLAY=" + server_.display()}));
        // A window mapped while the window manager takes the server over can stay unmapped, and
        // SDL 2 waits for its map without end: the program starts on a desktop that is up.
        if (!client_.waitForWindowManager(kStartLimit)) {
            throw std::runtime_error("openbox did not start: " + windowManager_->standardError());
        }
    }
}

XDesktop::~XDesktop() = default;

std::unique_ptr<Child> XDesktop::launch(std::vector<std::string> variables,
                                        const std::vector<std::string> &preloads) {
    variables.push_back("DISPLAY=" + server_.display());
    return std::make_unique<Child>(
        std::vector<std::string>{OSKREL_PROGRAM},
        withPreloads(programEnvironment(home_, std::move(variables)), preloads));
}

bool XDesktop::waitForFrame(std::chrono::milliseconds limit) {
    const std::optional<Window> shown = client_.waitForFrame(kTitle, limit);
    window_ = shown.value_or(0);
    return shown.has_value();
}

std::optional<Picture> XDesktop::picture() {
    return client_.grab(window_);
}

void XDesktop::press(Key key) {
    constexpr unsigned long kEscape = 0xff1b; // X's keysyms, as X11/keysymdef.h has them
    constexpr unsigned long kLetterA = 0x61;
    constexpr unsigned long kSpace = 0x20;
    if (!client_.focus(window_, kStartLimit)) {
        ADD_FAILURE() << "the window did not take the focus";
    }
    client_.pressKey(key == Key::Escape ? kEscape : key == Key::LetterA ? kLetterA : kSpace);
}

void XDesktop::close() {
    client_.sendCloseRequest(window_);
}

SwayDesktop::SwayDesktop() : program_(sway_.shareProgram(OSKREL_PROGRAM)) {}

std::unique_ptr<Child> SwayDesktop::launch(std::vector<std::string> variables,
                                           const std::vector<std::string> &preloads) {
    std::vector<std::string> shared(preloads.size());
    std::transform(preloads.begin(), preloads.end(), shared.begin(),
                   [&](const std::string &library) { return sway_.shareProgram(library); });
    std::vector<std::string> environment = sway_.clientEnvironment();
    environment.insert(environment.end(), variables.begin(), variables.end());
    return std::make_unique<Child>(Sway::asClient({program_}),
                                   withPreloads(std::move(environment), shared));
}

bool SwayDesktop::waitForFrame(std::chrono::milliseconds limit) {
    return sway_.waitForFrame(kTitle, limit).has_value();
}

std::optional<Picture> SwayDesktop::picture() {
    // Where the window is now, as the compositor has it.
    const std::optional<SwayView> shown = view();
    if (!shown) {
        return std::nullopt;
    }
    const std::optional<ArgbImage> shot = sway_.screenshot(*shown);
    return shot ? std::optional<Picture>(pictureOf(*shot)) : std::nullopt;
}

void SwayDesktop::press(Key key) {
    // A virtual keyboard's key, to the window sway focuses: the one it mapped last.
    sway_.typeKey(key == Key::Escape ? "Escape" : key == Key::LetterA ? "a" : "space");
}

void SwayDesktop::close() {
    sway_.command("[title=\"^Oskrel$\"] kill");
}
