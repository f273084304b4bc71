// The X desktops: a private X server (Xvfb, or Xorg with modes), with openbox managing its windows
// where the row has it. The window is looked at and acted on as another X client: the window
// manager's close, XTEST's keys, the server's screensaver.
#pragma once

#include "desktop.h"
#include "x_server.h"
#include "x_window.h"

#include <memory>
#include <string>
#include <vector>

class XDesktop : public Desktop {
  public:
    // With `serverArguments` for Xvfb besides its screen.
    explicit XDesktop(const DesktopRow &row, const std::vector<std::string> &serverArguments = {});
    ~XDesktop() override;

    const std::string &display() const { return server_->display(); }
    XClient &x() { return *client_; }
    Window windowId() const { return window_; } // the program's, once a frame has shown

    bool waitForFrame(std::chrono::milliseconds limit) override;
    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override;
    void close() override;
    void press(const KeyName &key) override;
    Unseen hide() override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    void setRefresh(double hz) override;
    std::vector<std::string> clientEnvironment() const override;
    std::string files() const override { return home_.path(); }

  private:
    std::unique_ptr<XServer> server_;
    XorgWithModes *modes_ = nullptr; // the same server, where it has modes
    std::unique_ptr<XClient> client_;
    TempDir home_;
    std::unique_ptr<Child> windowManager_;
    Window window_ = 0;
};
