// The X desktops with a window manager on a private Xvfb, each hiding the window as its user
// would: openbox iconifies it; i3, a tiling one, shows another workspace.
#pragma once

#include "x_desktop.h"

class OpenboxDesktop : public XDesktop {
  public:
    OpenboxDesktop(const DesktopRow &row, const DesktopSetting &setting);
    // Iconified, as a task bar asks: the window system tells the program.
    Unseen hide() override;
};

class I3Desktop : public XDesktop {
  public:
    I3Desktop(const DesktopRow &row, const DesktopSetting &setting);
    // On a workspace not shown, whose frame i3 unmaps: i3 sets the window's WM_STATE to Withdrawn
    // and no _NET_WM_STATE_HIDDEN, and the window itself stays mapped, so SDL tells the program
    // nothing.
    Unseen hide() override;
    void show() override;

  private:
    void switchTo(const char *workspace);
};
