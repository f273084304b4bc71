// A private X server for one group of tests, never the user's own display: Xvfb, or Xorg with its
// dummy driver, a real X server whose output has modes at chosen refresh rates.
#pragma once

#include "process.h"
#include "session.h"

#include <string>
#include <vector>

#include <sys/types.h>

// wlroots' Xwayland (sway's, labwc's) only takes a display of :0 to :32, and labwc won't start
// without one: the tests' own X servers keep above them.
constexpr int kXwaylandDisplays = 33;

// The abstract socket of X display `number` (shared by every root on the machine), bound as its
// server's is: its descriptor, or -1 where another holds it.
int bindXDisplaySocket(int number);

// A server of `session`'s, which ends it in its turn.
class XServer {
  public:
    virtual ~XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &display() const { return display_; } // e.g. ":3"
    pid_t pid() const { return process_->pid(); }

  protected:
    explicit XServer(Session &session) : session_(session) {}
    // Starts `argv` in `folder` on a free display above those Xwayland picks from, and returns
    // once it accepts clients.
    void start(const std::vector<std::string> &argv, const std::string &folder);
    Session &session() { return session_; }

  private:
    // Whether the server came up on display `number`, rather than ending at the start; where it
    // ended, `said` is how, and what it wrote on stderr.
    bool startOn(std::vector<std::string> argv, const std::string &folder, int number,
                 std::string &said);
    Session &session_;
    Child *process_ = nullptr;
    std::string display_;
};

class Xvfb : public XServer {
  public:
    // With `extraArguments` besides its screen (e.g. {"-extension", "GLX"}).
    explicit Xvfb(Session &session, const std::vector<std::string> &extraArguments = {});
};

// Xorg on its dummy driver: no vsync, but an output (DUMMY0) with a mode at each rate, as a monitor
// has them, which SDL reads the refresh from. Throws NotInstalled where Xorg or the driver isn't.
class XorgWithModes : public XServer {
  public:
    XorgWithModes(Session &session, double refreshHz); // the output's rate at the start
    // Switches the output to its mode at `hz`, as a user's display settings do; throws when the
    // server refuses.
    void setRefresh(double hz);
};
