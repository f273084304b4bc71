// The desktops the program is tested on, each started one way: a private Xvfb, the same with a real
// window manager (openbox), and a private headless sway. On each, a test starts the program, waits
// for its first drawn frame, takes the window's picture and asks the program to quit, the same way.
#pragma once

#include "picture.h"
#include "process.h"
#include "program_checks.h"
#include "sway.h"
#include "x_window.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// How a user asks the program to quit: a close of its window (from the window manager or the
// compositor), Ctrl+C in its terminal, or the end of the session.
enum class QuitRequest : std::uint8_t { Close, Sigint, Sigterm };

struct QuitCase {
    const char *name = "";
    QuitRequest request = QuitRequest::Close;
    friend std::ostream &operator<<(std::ostream &out, const QuitCase &tested) {
        return out << tested.name;
    }
};

// The one table of quit requests, for every test that ends the program.
inline const QuitCase kQuitRequests[] = {
    {"CloseRequest", QuitRequest::Close},
    {"Sigint", QuitRequest::Sigint},
    {"Sigterm", QuitRequest::Sigterm},
};

// Keys a user may press with the window focused: Escape asks to quit, the others do nothing.
enum class Key : std::uint8_t { Escape, LetterA, Space };

struct KeyCase {
    const char *name = "";
    Key key = Key::Escape;
    bool quits = false;
    friend std::ostream &operator<<(std::ostream &out, const KeyCase &tested) {
        return out << tested.name;
    }
};

// The one table of keys, for every test that presses them.
inline const KeyCase kKeys[] = {
    {"Escape", Key::Escape, true},
    {"LetterA", Key::LetterA, false},
    {"Space", Key::Space, false},
};

class Desktop {
  public:
    Desktop() = default;
    virtual ~Desktop() = default;
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // Starts the program (ending one started before) in a user's session on this desktop, with
    // `variables` and the libraries `preloads` besides, and waits for its first frame with lines in
    // it; where none comes, the failure says what the program wrote.
    ::testing::AssertionResult start(const std::vector<std::string> &variables = {},
                                     const std::vector<std::string> &preloads = {});
    Child &program() { return *program_; }
    // The window's content as it shows now.
    virtual std::optional<Picture> picture() = 0;
    void ask(QuitRequest request);
    // Presses and releases `key` with the program's window focused, as its user would.
    virtual void press(Key key) = 0;
    // A folder the program may write its files in (the probe's report, log and count), there as
    // long as the desktop is.
    virtual std::string files() const = 0;

  protected:
    // The program, run as this desktop's user in its session.
    virtual std::unique_ptr<Child> launch(std::vector<std::string> variables,
                                          const std::vector<std::string> &preloads) = 0;
    virtual bool waitForFrame(std::chrono::milliseconds limit) = 0;
    virtual void close() = 0; // as the window manager or compositor closes a window

  private:
    std::unique_ptr<Child> program_;
};

// Asks the program to quit, and expects it to end within kQuitLimit with status 0, saying nothing.
void expectQuitsWhenAsked(Desktop &desktop, QuitRequest request = QuitRequest::Close);

// Presses `pressed` once the program has drawn a few frames, with the frame probe preloaded: Escape
// ends it with status 0, saying nothing, and no frame after it took the key; any other key leaves
// it drawing, and a close then ends it.
void expectKeyAnswered(Desktop &desktop, const KeyCase &pressed);

// A private X server, with openbox managing its windows where asked: iconify and the desktop's
// screensaver need a window manager; the rest doesn't.
class XDesktop : public Desktop {
  public:
    enum class WindowManager : std::uint8_t { None, Openbox };
    explicit XDesktop(WindowManager manager = WindowManager::None,
                      const std::vector<std::string> &serverArguments = {});
    ~XDesktop() override;

    const std::string &display() const { return server_.display(); }
    XClient &x() { return client_; }
    Window window() const { return window_; } // the program's, once start() has seen a frame
    std::optional<Picture> picture() override;
    void press(Key key) override;
    std::string files() const override { return home_.path(); }

  protected:
    std::unique_ptr<Child> launch(std::vector<std::string> variables,
                                  const std::vector<std::string> &preloads) override;
    bool waitForFrame(std::chrono::milliseconds limit) override;
    void close() override;

  private:
    Xvfb server_;
    XClient client_;
    TempDir home_;
    std::unique_ptr<Child> windowManager_;
    Window window_ = 0;
};

// A private headless sway; under root it and the program run as nobody.
class SwayDesktop : public Desktop {
  public:
    SwayDesktop();
    Sway &sway() { return sway_; }
    std::optional<SwayView> view() { return sway_.view(kTitle); }
    std::optional<Picture> picture() override;
    void press(Key key) override;
    std::string files() const override { return sway_.clientFolder(); }

  protected:
    std::unique_ptr<Child> launch(std::vector<std::string> variables,
                                  const std::vector<std::string> &preloads) override;
    bool waitForFrame(std::chrono::milliseconds limit) override;
    void close() override;

  private:
    Sway sway_;
    std::string program_; // a copy the compositor's user can run
};

// One desktop of a kind for a whole suite of tests. A failure to start it fails each test (a throw
// here would only skip them).
template <class Kind> class OnSharedDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            desktop = std::make_unique<Kind>();
        } catch (const std::exception &failure) {
            startFailure = failure.what();
        }
    }
    static void TearDownTestSuite() { desktop.reset(); }
    void SetUp() override { ASSERT_TRUE(desktop) << "no desktop: " << startFailure; }

    static inline std::unique_ptr<Kind> desktop;
    static inline std::string startFailure;
};
