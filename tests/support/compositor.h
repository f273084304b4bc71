// A private, headless wlroots compositor (sway, labwc) for one group of tests, drawing with pixman.
// Such compositors refuse to run as root, so under root it and the clients it serves run as nobody,
// with a runtime folder of that user's. Each has a keyboard of the harness's, there before any
// client as a real one is, and gives screenshots of its output.
#pragma once

#include "png_image.h"
#include "process.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HeadlessCompositor {
  public:
    virtual ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor &) = delete;
    HeadlessCompositor &operator=(const HeadlessCompositor &) = delete;

    // A copy of `program` that the compositor's user can run.
    std::string shareProgram(const std::string &program) const;
    // A client's environment: this compositor's runtime folder and socket, and no X display.
    virtual std::vector<std::string> clientEnvironment() const;
    // A folder the compositor's user may write in.
    const std::string &clientFolder() const { return runtime_; }
    // `argv` run as the compositor's user.
    static std::vector<std::string> asClient(std::vector<std::string> argv);
    // A tool run as a client to its end: its standard output; throws when it fails.
    std::string runClient(const std::vector<std::string> &argv) const;

    // The output's pixels in the area "X,Y WxH" (the whole output where empty).
    std::optional<ArgbImage> screenshot(const std::string &area = "");
    // Presses and releases the key of that XKB name (e.g. "Escape", "a", "space") on the
    // compositor's keyboard, to the focused window, once the compositor has taken it.
    void typeKey(const std::string &name);

  protected:
    // With `runtime` as the runtime folder, made here (one of its own where empty).
    explicit HeadlessCompositor(const std::string &runtime);
    // Starts `argv`, the compositor, with `variables` besides the headless backend's, and returns
    // once it takes clients and `ready` says so; `name` is for the failure.
    void start(const std::string &name, const std::vector<std::string> &argv,
               const std::vector<std::string> &variables, const std::function<bool()> &ready);
    const std::string &work() const { return work_.path(); } // the harness's own files

  private:
    TempDir work_;
    std::string runtime_;        // XDG_RUNTIME_DIR of the compositor and its clients
    std::string waylandDisplay_; // its socket's name in there
    std::unique_ptr<Child> compositor_;
    // The keyboard, and the FIFO its keys are written to.
    std::unique_ptr<Child> keyboard_;
    int keys_ = -1;
    int keysSent_ = 0;
};
