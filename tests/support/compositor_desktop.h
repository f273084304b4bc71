// The Wayland desktops: a private headless compositor (sway, with Xwayland's DISPLAY too where the
// row has it, as a GNOME or KDE session gives its programs; labwc), the program and the compositor
// run as nobody under root. The window is looked at and acted on as the compositor's own tools do.
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <memory>
#include <string>

class CompositorDesktop : public Desktop {
  public:
    CompositorDesktop(const DesktopRow &row, std::unique_ptr<HeadlessCompositor> compositor);
    ~CompositorDesktop() override;

    std::optional<CompositorView> view();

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
    std::vector<std::string> asClient(std::vector<std::string> argv) const override;
    std::string share(const std::string &file) const override;
    std::string files() const override;
    std::vector<pid_t> processes() const override;

  private:
    std::unique_ptr<HeadlessCompositor> compositor_;
};
