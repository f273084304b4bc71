// i3, a tiling window manager on a private Xvfb: it hides a window by showing another workspace.
// (A window manager that iconifies, openbox or xfwm4, is only a row of XDesktop's.)
#pragma once

#include "x_desktop.h"

class I3Desktop : public XDesktop {
  public:
    using XDesktop::XDesktop;
    void show() override;

  protected:
    // On a workspace not shown, whose frame i3 unmaps: i3 sets the window's WM_STATE to Withdrawn
    // and no _NET_WM_STATE_HIDDEN, and the window itself stays mapped, so SDL tells the program
    // nothing.
    void hideWindow() override;

  private:
    void switchTo(const char *workspace);
};
