// A private X server for one group of tests, never the user's own display.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

class Xvfb {
  public:
    // Starts Xvfb on a free display with `extraArguments` (e.g. {"-extension", "GLX"}) and
    // returns once it accepts clients.
    explicit Xvfb(const std::vector<std::string> &extraArguments = {});
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    const std::string &display() const { return display_; } // e.g. ":3"

  private:
    pid_t pid_ = -1;
    std::string display_;
};
