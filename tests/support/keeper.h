// What keeps the processes a test starts from outliving it: a keeper process of the harness's
// (keeper_tool.cpp) starts each one as its own child and takes in whatever they leave behind, and
// it ends them all once the test asks it to, or once the test is gone, however it died (killed by
// SIGKILL, or by ctest's timeout). A desktop's session has a keeper of its own; the processes no
// session owns share this process's.
#pragma once

#include "keeper_protocol.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// How a process ended: its exit status, or the signal that killed it.
struct Ending {
    bool exited = false;
    int status = -1; // exit status when exited, else the signal number
};

// Set in a machine that an emulator makes whole, to its name: nothing in it can tell otherwise.
constexpr const char *kMachineEmulatorVariable = "OSKREL_MACHINE_EMULATOR";

class Keeper {
  public:
    Keeper();  // starts the keeper process
    ~Keeper(); // ends it, and every process under it
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;

    // The keeper of the processes of this test process that no session owns.
    static Keeper &ofThisProcess();

    // The keeper process, whose descendants are all the processes kept here.
    pid_t pid() const { return pid_; }

    // What runs the keeper's binary, where it isn't that binary itself: an emulator (qemu-user,
    // on a machine of another architecture), which runs the program and its tests too; or, in a
    // machine that an emulator makes whole (the console's, under qemu's software emulation), what
    // that machine names in kMachineEmulatorVariable. Empty where the machine runs them itself.
    std::string emulator() const;

    // Starts `argv` (its program by its path) with exactly `environment`, in `folder` where one is
    // named, with each of `descriptors`' first (a descriptor of this process's) as its second in
    // the new process, and nothing else of this process's open in it. Should it end by SIGKILL,
    // the keeper removes `leaves`, the files it would have taken away itself. Throws where it
    // can't.
    pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                const std::string &folder, const std::vector<std::pair<int, int>> &descriptors,
                const std::vector<std::string> &leaves);
    // Has the keeper remove `folder` as it ends, once everything under it has ended, as for a
    // test that was killed; and not, once the test has removed it itself (forget).
    void removeAtEnd(const std::string &folder);
    void forget(const std::string &folder);
    // How process `pid`, started here, ended; nothing while it runs.
    std::optional<Ending> ending(pid_t child);
    // Ends every process under the keeper, and the keeper; once.
    void end();

  private:
    bool tell(KeeperRequest kind, const std::string &folder); // false where it took nothing
    // Takes the keeper's messages that have come; with `untilStarted`, waits for the answer to a
    // start, and returns it (the new process, or -1 after setting `failure`).
    pid_t takeMessages(bool untilStarted, std::string *failure);

    std::mutex mutex_;
    int socket_ = -1;
    pid_t pid_ = -1;
    std::vector<std::pair<pid_t, Ending>> endings_;
};
