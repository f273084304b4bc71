// A private X server for one group of tests, never the user's own display: Xvfb, or Xorg with its
// dummy driver, a real X server whose output has modes at chosen refresh rates.
#pragma once

#include "process.h"

#include <string>
#include <vector>

#include <sys/types.h>

// wlroots' Xwayland (sway's, labwc's) only takes a display of :0 to :32, and labwc won't start
// without one: the tests' own X servers keep above them.
constexpr int kXwaylandDisplays = 33;

// The abstract socket of X display `number` (shared by every root on the machine), bound as its
// server's is: its descriptor, or -1 where another holds it.
int bindXDisplaySocket(int number);

class XServer {
  public:
    virtual ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &display() const { return display_; } // e.g. ":3"
    pid_t pid() const { return pid_; }

  protected:
    XServer() = default;
    // Starts `argv` in `folder` on a free display above those Xwayland picks from, and returns
    // once it accepts clients.
    void start(const std::vector<std::string> &argv, const std::string &folder);
    void stop(); // ends the server, once

  private:
    // Whether the server came up on display `number`, rather than ending at the start.
    bool startOn(std::vector<std::string> argv, const std::string &folder, int number);
    pid_t pid_ = -1;
    std::string display_;
};

class Xvfb : public XServer {
  public:
    // With `extraArguments` besides its screen (e.g. {"-extension", "GLX"}).
    explicit Xvfb(const std::vector<std::string> &extraArguments = {});
};

// Xorg on its dummy driver: no vsync, but an output (DUMMY0) with a mode at each rate, as a monitor
// has them, which SDL reads the refresh from. Throws NotInstalled where Xorg or the driver isn't.
class XorgWithModes : public XServer {
  public:
    explicit XorgWithModes(double refreshHz); // the output's rate at the start
    ~XorgWithModes() override;
    // Switches the output to its mode at `hz`, as a user's display settings do; throws when the
    // server refuses.
    void setRefresh(double hz);

  private:
    TempDir folder_; // its configuration and log
};
