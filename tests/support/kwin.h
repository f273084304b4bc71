// A private headless KWin (KDE Plasma's compositor, its virtual output), with Xwayland where the
// row's programs reach it through X11, driven as its scripts and its own tools drive it: scripts
// over the session's bus, whose print() it writes on its stderr; its screenshots, to a caller its
// desktop entries let in; keys through its fake input, offered to its own user's clients.
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <optional>
#include <string>

class Kwin : public HeadlessCompositor {
  public:
    // The row's KWin in `session`: returns once it takes scripts and keys, and, where the row's
    // programs reach it through Xwayland, once its Xwayland runs.
    Kwin(Session &session, const DesktopRow &row);

    std::optional<CompositorView> view(const std::string &title) override;
    void ask(WindowRequest request, const std::string &title) override;
    void setRefresh(double hz) override;
    ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) override;
    std::optional<ArgbImage> screenshot(const std::optional<Area> &area) override;
    // KWin 6 with no GPU composites with QPainter, which has no screenshot effect: asked of KWin
    // once, with a screenshot of a pixel.
    std::optional<std::string> noScreenshots() override;

  private:
    // Runs the body of a JavaScript function that returns a string, as a KWin script: that
    // string. Throws where KWin refuses the script or it prints nothing.
    std::string script(const std::string &body);
    int scripts_ = 0;
    std::optional<std::optional<std::string>> noScreenshots_; // once asked
};
