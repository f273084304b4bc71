// A private headless labwc, the stacking compositor Raspberry Pi OS ships: its windows through the
// foreign toplevel protocol (wlrctl), as a task bar has them, found on the output by their pictures
// (labwc tells a client no window's place), and its output's modes (wlr-randr).
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <string>

class Labwc : public HeadlessCompositor {
  public:
    // The row's labwc in `session`: returns once it takes clients and keys.
    Labwc(Session &session, const DesktopRow &row);

    std::optional<CompositorView> view(const std::string &title) override;
    void ask(WindowRequest request, const std::string &title) override;
    void setRefresh(double hz) override;
    // As a screen locker (swayidle, say) learns it: the compositor's word that the seat has been
    // idle a while, which it holds back while a window inhibits idling.
    ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) override;
};
