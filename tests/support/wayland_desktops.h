// The Wayland desktops: a private headless sway (its clients on Wayland, or with Xwayland's DISPLAY
// too, as a GNOME or KDE session gives its programs), and a private headless labwc. The program
// and the compositor run as nobody under root; the window is looked at and acted on as the
// compositor's own tools do.
#pragma once

#include "desktop.h"
#include "labwc.h"
#include "program_checks.h"
#include "sway.h"

#include <string>

class SwayDesktop : public Desktop {
  public:
    SwayDesktop(const DesktopRow &row, const std::string &runtime = "");
    Sway &sway() { return sway_; }
    std::optional<SwayView> view() { return sway_.view(kTitle); }

    bool waitForFrame(std::chrono::milliseconds limit) override;
    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override;
    void close() override;
    void press(const KeyName &key) override;
    Unseen hide() override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    void setRefresh(double hz) override;
    std::vector<std::string> clientEnvironment() const override {
        return sway_.clientEnvironment();
    }
    std::vector<std::string> asClient(std::vector<std::string> argv) const override {
        return Sway::asClient(std::move(argv));
    }
    std::string share(const std::string &file) const override { return sway_.shareProgram(file); }
    std::string files() const override { return sway_.clientFolder(); }

  private:
    Sway sway_;
};

class LabwcDesktop : public Desktop {
  public:
    LabwcDesktop(const DesktopRow &row, const std::string &runtime = "");

    bool waitForFrame(std::chrono::milliseconds limit) override;
    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override;
    void close() override;
    void press(const KeyName &key) override;
    Unseen hide() override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    void setRefresh(double hz) override;
    std::vector<std::string> clientEnvironment() const override {
        return labwc_.clientEnvironment();
    }
    std::vector<std::string> asClient(std::vector<std::string> argv) const override {
        return Labwc::asClient(std::move(argv));
    }
    std::string share(const std::string &file) const override { return labwc_.shareProgram(file); }
    std::string files() const override { return labwc_.clientFolder(); }

  private:
    // The frame as it shows now, found on the whole output: labwc tells a client no window's place.
    std::optional<Picture> frameOnScreen(Area *where = nullptr);
    Labwc labwc_;
};
