// The X desktops: a private X server (Xvfb, or Xorg with modes), alone or with the row's window
// manager. The window is looked at and acted on as another X client: the window manager's close
// and iconify, XTEST's keys, the server's screensaver.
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
    // The row's server, in the desktop's session; its window manager is started by
    // startWindowManager.
    XDesktop(const DesktopRow &row, const DesktopSetting &setting);

    const std::string &display() const { return server_->display(); }
    XClient &x() { return *client_; }
    Window windowId() const { return window_; } // the program's, once a frame has shown

    // Runs the row's window manager, with `arguments` after its own, and returns once it manages
    // new windows; throws, with what it said, as soon as it ends instead.
    void startWindowManager(const std::vector<std::string> &arguments = {});

    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override;
    void close() override;
    void press(const KeyName &key) override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    std::vector<std::string> clientEnvironment() const override;
    // The server: the harness's own connection to it goes first, as Xlib would end this process
    // where its server went away under it.
    void loseDisplay() override;

  protected:
    // Iconified, as a task bar asks: the window system tells the program.
    void hideWindow() override;
    void switchRefresh(double hz) override;
    bool waitForFrame(const std::function<bool()> &hung) override;
    // Waits until `done` holds, for the window manager's answer to a request; throws, naming
    // `what`, where it never comes.
    // Only the hang limit ends the wait, which then says how long the desktop waited for a CPU.
    void awaitAnswer(const std::function<bool()> &done, const std::string &what) const;

  private:
    std::unique_ptr<XServer> server_;
    XorgWithModes *modes_ = nullptr; // the same server, where it has modes
    std::unique_ptr<XClient> client_;
    Window window_ = 0;
};
