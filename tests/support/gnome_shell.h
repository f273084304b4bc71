// A private headless GNOME Shell (mutter's virtual monitor), with Xwayland where the row's programs
// reach it through X11, driven as its own extensions drive it: through its Eval (unsafe mode), its
// screenshots and its idle monitor, over the session's bus. Its keys come from a Clutter virtual
// keyboard of its own seat's.
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <optional>
#include <string>

class GnomeShell : public HeadlessCompositor {
  public:
    // The row's GNOME Shell in `session` (which has a system bus of its own): returns once it has
    // started up and shows windows as a user sees them (no overview, no banners, no animations).
    GnomeShell(Session &session, const DesktopRow &row);

    std::optional<CompositorView> view(const std::string &title) override;
    // GNOME Shell 50 (mutter 50.5) now and then has a new window and never gives it a size or
    // shows it, its program waiting without end for the configure (or, on X11, the map) that
    // would: a window of the title that is hidden, or has no size, once the wait for it has hung.
    std::optional<std::string> withheld(const std::string &title) override;
    void ask(WindowRequest request, const std::string &title) override;
    void setRefresh(double hz) override;
    // As GNOME's screen locker learns it: the idle monitor's time since the last input grows
    // while the window shows. What else keeps a GNOME session from locking, an inhibitor, is kept
    // by gnome-session, which these sessions don't run: once the idle time has grown, the rest is
    // NotOnThisDesktop.
    ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) override;
    std::optional<ArgbImage> screenshot(const std::optional<Area> &area) override;
    void typeKey(const std::string &name) override;

  private:
    // Runs `script` in the shell (org.gnome.Shell.Eval): what it gives back, as JSON; throws,
    // with the shell's word, where it fails.
    std::string eval(const std::string &script) const;
    // The same, where the shell may not be there yet: nothing until it answers.
    std::optional<std::string> tryEval(const std::string &script) const;
};
