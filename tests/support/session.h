// A user's session on a desktop, as a login gives one: its user, its home and runtime folder, its
// own D-Bus session bus (and a stand-in for the system bus where the desktop wants one), and every
// process of it, kept by a keeper of its own (keeper.h) so that none outlives it. They are
// stopped in a fixed order, the program, the helpers, the window manager or compositor, the
// server, the bus; then whatever they left behind is killed, as everything is when the test is.
#pragma once

#include "keeper.h"
#include "process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a process is to its session, in the order the session stops them.
enum class Role : std::uint8_t {
    Program, // the program under test
    Helper,  // what stands in for a user's tools (a keyboard, an idle watch)
    Shell,   // the window manager or the compositor
    Server,  // the X server
    Bus,     // the session's buses
};

struct SessionSetting {
    // Its processes run as nobody where the tests run as root: for a desktop that refuses root.
    bool unprivileged = false;
    // A session bus of its own, as a login has; without one, as over ssh -X or from cron.
    bool bus = true;
    // The D-Bus services the bus may start, by their names, space-separated; no other.
    std::string services;
    // A stand-in for the system bus, for a desktop that won't start without one.
    bool systemBus = false;
    // Its home and runtime folder, made here (in a pristine root, say); one of its own where empty.
    std::string home;
};

class Session {
  public:
    explicit Session(const SessionSetting &setting = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts `argv` as the session's user, with `variables` and the session's environment, in the
    // session, as `role`; it is stopped in that role's turn.
    Child &start(Role role, const std::vector<std::string> &argv,
                 const std::vector<std::string> &variables = {}, const Launch &how = {});
    // Stops one of them before the session ends (a program started again).
    void stop(Child &process);
    // Stops those of `role` now, as the session's end would, and keeps them (ended) till then.
    void stopNow(Role role);
    // A tool of the session's user run to its end within `limit`: its standard output, as
    // runTool's.
    std::string run(const std::vector<std::string> &argv,
                    const std::vector<std::string> &variables = {},
                    std::chrono::milliseconds limit = kHangLimit);

    // What each of its processes is started with: its home and runtime folder, and its buses.
    std::vector<std::string> environment() const;
    // `variables`, and the session's environment where they don't name the same (of a name given
    // twice, a program takes the first).
    std::vector<std::string> with(std::vector<std::string> variables) const;
    // What starts a process the session keeps (one that isn't a role of its), in `folder`.
    Launch launch(const std::string &folder = "");
    // `argv` as the session's user runs it (under setpriv where that is not this process's).
    std::vector<std::string> asUser(std::vector<std::string> argv) const;
    // A copy of `file` that the session's user can read: the file itself where it can already.
    std::string share(const std::string &file) const;
    // Hands `path` to the session's user.
    void giveToUser(const std::string &path) const;

    const std::string &home() const { return home_; }
    // The harness's own files for the session (configurations, screenshots), readable by its
    // user; gone once everything of the session has ended.
    const std::string &work() const { return work_.path(); }
    // The keeper, whose descendants are all the session's processes.
    pid_t keeper() const { return keeper_.pid(); }

  private:
    // Starts a bus of `type` ("session", "system") that may start `services`: the variable that
    // names its address.
    std::string startBus(const std::string &type, const std::string &services);

    Keeper keeper_;
    TempDir work_{keeper_};
    std::unique_ptr<TempDir> ownHome_;
    std::string home_;
    bool otherUser_ = false;
    std::vector<std::string> buses_; // the variables that name them
    std::vector<std::pair<Role, std::unique_ptr<Child>>> processes_;
};

// The program's environment in `session`: `variables`, the session's, and the test run's
// sanitizer settings handed on.
std::vector<std::string> programEnvironment(const Session &session,
                                            std::vector<std::string> variables);
