// A private headless sway, with Xwayland only where its clients are to reach it through X11: its
// views as its tree has them, and what a user asks of them through its commands.
#pragma once

#include "compositor.h"
#include "desktop.h"

#include <cstdint>
#include <optional>
#include <string>

class Sway : public HeadlessCompositor {
  public:
    // The row's sway in `session`: returns once it takes clients, commands and keys, and, where
    // the row's programs reach it through Xwayland, once its X display is known.
    Sway(Session &session, const DesktopRow &row);

    std::optional<CompositorView> view(const std::string &title) override;
    void ask(WindowRequest request, const std::string &title) override;
    void setRefresh(double hz) override;
    // The output's scale, as a user's display settings set it for a HiDPI screen.
    void setScale(int scale);
    ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) override;

  private:
    // Sends a command as swaymsg does; throws when sway refuses it.
    void command(const std::string &text);
    // Sends sway an IPC message of `type` and returns its answer, however long a busy sway takes
    // to give it (swaymsg gives up after 3 s); throws where the answer doesn't come at all.
    std::string message(std::uint32_t type, const std::string &payload) const;
    std::string socket_; // sway's IPC socket
};
