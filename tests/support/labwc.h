// A private headless labwc, the stacking compositor Raspberry Pi OS ships: its windows through the
// foreign toplevel protocol (wlrctl), as a task bar has them, and its output's modes (wlr-randr).
#pragma once

#include "compositor.h"

#include <string>

class Labwc : public HeadlessCompositor {
  public:
    // Returns once the compositor takes clients and keys. `runtime` as in HeadlessCompositor.
    explicit Labwc(const std::string &runtime = "");

    // Whether a window titled `title` is open.
    bool hasWindow(const std::string &title) const;
    // Asks for `action` (close, minimize, activate, ...) on the window titled `title`, as a task
    // bar does; throws when there is no such window.
    void toplevel(const std::string &action, const std::string &title) const;
    // Sets the output's mode to one at `hz`, as a user's display settings do.
    void setRefresh(double hz) const;
};
