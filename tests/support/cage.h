// A private headless cage, the kiosk compositor: one program over its whole output, and nothing
// else a user can do to it. It lists no windows, sends no keys, has no modes and tells no client
// of the seat's idling; the program's window is found on the output by its picture.
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <string>

class Cage : public HeadlessCompositor {
  public:
    // The row's cage in `session`: returns once it takes clients.
    Cage(Session &session, const DesktopRow &row);

    std::optional<CompositorView> view(const std::string &title) override;
    // A kiosk has none of these; the row says so, and a test that needs one is skipped.
    void ask(WindowRequest request, const std::string &title) override;
    void setRefresh(double hz) override;
    ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) override;
};
