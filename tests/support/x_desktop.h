// The X desktops: a private X server (Xvfb, or Xorg with modes), alone or with a window manager
// (window_managers.h). The window is looked at and acted on as another X client: the window
// manager's close, XTEST's keys, the server's screensaver.
#pragma once

#include "desktop.h"
#include "process.h"
#include "x_server.h"
#include "x_window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class XDesktop : public Desktop {
  public:
    XDesktop(const DesktopRow &row, std::unique_ptr<XServer> server);
    ~XDesktop() override;

    const std::string &display() const { return server_->display(); }
    XClient &x() { return *client_; }
    Window windowId() const { return window_; } // the program's, once a frame has shown

    bool waitForFrame(std::chrono::milliseconds limit) override;
    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override;
    void close() override;
    void press(const KeyName &key) override;
    // With no window manager nothing can hide the window: throws NotOnThisDesktop.
    Unseen hide() override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    void setRefresh(double hz) override;
    std::vector<std::string> clientEnvironment() const override;
    std::string files() const override { return home_.path(); }
    std::vector<pid_t> processes() const override;

  protected:
    // Runs the window manager `command` on the server, in the session's environment, and returns
    // once it manages new windows.
    void startWindowManager(const std::vector<std::string> &command);
    // Waits until `done` holds, for the window manager's answer to a request; throws, naming
    // `what`, where it never comes.
    static void awaitAnswer(const std::function<bool()> &done, const std::string &what);

  private:
    std::unique_ptr<XServer> server_;
    XorgWithModes *modes_ = nullptr; // the same server, where it has modes
    std::unique_ptr<XClient> client_;
    TempDir home_;
    std::unique_ptr<Child> windowManager_;
    Window window_ = 0;
};
