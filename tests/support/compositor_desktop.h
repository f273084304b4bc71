// The Wayland desktops: a private headless compositor (sway, with Xwayland's DISPLAY too where the
// row has it, as a GNOME or KDE session gives its programs; labwc), in a session whose processes
// run as nobody under root. The window is looked at and acted on as the compositor's own tools do.
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <functional>
#include <memory>
#include <string>

class CompositorDesktop : public Desktop {
  public:
    // The compositor that `make` starts in the desktop's session.
    CompositorDesktop(
        const DesktopRow &row, const DesktopSetting &setting,
        const std::function<std::unique_ptr<HeadlessCompositor>(Session &, const DesktopRow &)>
            &make);

    std::optional<CompositorView> view();
    HeadlessCompositor &compositor() { return *compositor_; }

    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override;
    std::optional<Picture> screen() override;
    std::optional<std::string> picturesLacking() override { return compositor_->noScreenshots(); }
    void close() override;
    void press(const KeyName &key) override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    std::vector<std::string> clientEnvironment() const override;

  protected:
    void hideWindow() override;
    void switchRefresh(double hz) override;
    bool waitForFrame(const std::function<bool()> &hung) override;
    std::optional<std::string> windowWithheld() override;

  private:
    std::unique_ptr<HeadlessCompositor> compositor_;
};
