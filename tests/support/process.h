// Starting a program as its own process with a chosen environment, and waiting for its end.
#pragma once

#include "harness/pace.h"
#include "keeper.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// A private folder, removed with everything in it; by `keeper` once what it keeps has ended,
// where this process is killed first.
class TempDir {
  public:
    explicit TempDir(Keeper &keeper = Keeper::ofThisProcess());
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    Keeper &keeper_;
    std::string path_;
};

std::string describe(const Ending &ending);
std::string describe(const std::optional<Ending> &ending); // "still running" for none

// Only ends a wait for what hangs (a program, a desktop, a tool), in the tests and the scripts
// alike (pace.h)...
constexpr std::chrono::seconds kHangLimit{static_cast<long>(kHangLimitSeconds)};
// ...or a run of `frames` frames that does.
constexpr std::chrono::milliseconds hangLimitFor(long frames) {
    return kHangLimit + std::chrono::milliseconds(static_cast<long>(
                            static_cast<double>(frames) * kHangLimitSecondsAFrame * 1000));
}

// How long a server or a helper asked to end (SIGTERM) has before it is killed: one that ignores
// the signal (an emulated Xvfb once did) holds no test up.
constexpr std::chrono::seconds kStopLimit{10};

// Where and how a Child is started besides its command and environment.
struct Launch {
    std::string folder;       // its working folder; this process's where empty
    Keeper *keeper = nullptr; // what keeps it: a session's, or this process's where none
    std::vector<int> passed;  // descriptors of this process's it gets as 3, 4, ...
    // Files it takes away as it ends, which it can't where it is killed (an X server's socket and
    // lock): the keeper then removes them.
    std::vector<std::string> leaves;
};

class Child {
  public:
    // Runs `argv` (its program by its path) with exactly `environment` ("NAME=value" each), every
    // signal at its default, no input, and stdout and stderr into files of its own, kept by
    // `how.keeper`, so that it ends with this process however this process ends.
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
          const Launch &how = {});
    ~Child(); // kills the process if it is still running
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Sends the process signal `number`, and only it: its id may be another's once it has ended,
    // before this process has heard so, where ids come round (pid_max), so the signal goes through
    // a descriptor of the process itself (a pidfd), taken as it starts; by its id only where the
    // kernel has none.
    void signal(int number);
    // The ending, or nothing if the process is still running after `limit`.
    std::optional<Ending> waitFor(std::chrono::milliseconds limit);
    // Asks the process to end (SIGTERM), as a session's end does, so that it takes down what it
    // made (a compositor's sockets); kills it if it is still running after `limit`.
    void stop(std::chrono::milliseconds limit);
    std::string standardOutput() const;
    std::string standardError() const;

  private:
    TempDir outputs_;
    Keeper &keeper_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<Ending> ending_;
};

// Waits for `program` to end, up to `limit` (a limit that only catches a hang); where it hasn't,
// says how long it waited for a CPU meanwhile, the machine's time. Where it has, how long that
// took, and how much of it its threads waited for a CPU (looked at every few milliseconds: a
// thread that ends takes its figures with it).
struct WaitedEnd {
    std::optional<Ending> ending;
    std::string hang;          // empty where it ended
    double tookMs = 0;         // from the call to its end
    double waitedForCpuMs = 0; // of that, by its threads
};
WaitedEnd waitForEnd(Child &program, std::chrono::milliseconds limit);
// The same, `limit` counted from the last change of `progress` (a count of frames, say), and not
// counting the time the program waited for a CPU meanwhile: a run that goes on doing its work is
// not hung, however long it takes, nor one a busy machine holds up.
WaitedEnd waitForEnd(Child &program, std::chrono::milliseconds limit,
                     const std::function<long()> &progress);

// `argv` run with `environment` to its end within `limit` (a limit that only catches a hang): its
// standard output. Throws, with what it wrote on stderr, when it fails or hangs.
std::string runTool(const std::vector<std::string> &argv,
                    const std::vector<std::string> &environment,
                    std::chrono::milliseconds limit = kHangLimit, const Launch &how = {});

// What a test can't do on this machine: the test says it is skipped, and why.
class CannotTestHere : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Something a test needs that this machine doesn't have (a desktop, a server, a tool).
class NotInstalled : public CannotTestHere {
  public:
    using CannotTestHere::CannotTestHere;
};

// Where `program` is: an absolute path that exists, or the first of that name on PATH or in the
// system's program folders. Throws NotInstalled, naming the Debian package that brings it.
std::string requireProgram(const std::string &program, const std::string &package);
// The same for a file that is no program (a driver's module).
void requireFile(const std::string &path, const std::string &package);
// A tool of the harness's at `path`, as the build names it: empty where the build left it out,
// for want of `package`.
std::string requireBuilt(const std::string &path, const std::string &tool,
                         const std::string &package);

// The null-terminated pointer list that exec and spawn take, into `strings`, which must outlive it.
std::vector<char *> pointersTo(std::vector<std::string> &strings);

// Sanitizer settings of the test run (and the libraries it preloads), handed on to the programs
// it starts.
std::vector<std::string> inheritedSanitizerSettings();

// `variables` ("NAME=value" each), then those of `others` whose names they don't give: of a name
// given twice, a program takes the first, and this gives none twice.
std::vector<std::string> withOthersUnnamed(std::vector<std::string> variables,
                                           const std::vector<std::string> &others);

// `environment` with `preloads` in its LD_PRELOAD, after what it preloads already (a sanitizer's
// runtime, which must come first).
std::vector<std::string> withPreloads(std::vector<std::string> environment,
                                      const std::vector<std::string> &preloads);

// This process's environment without those settings, for helpers such as the X server.
std::vector<std::string> environmentWithoutSanitizers();

std::string readFile(const std::string &path);

// The share of one core that a process, all its threads together, takes over the next `span`: the
// CPU time it used, what it did, over that time. A busy machine only ever lowers it; the time a
// process was ready to run but kept waiting for a CPU is not its own (every wake-up of an idle
// program waits on a starved machine).
double cpuShareOver(pid_t pid, std::chrono::milliseconds span);

// Whether the process `pid` is alive, whoever's child it is: there, and not ended and waiting for
// its parent to take its status.
bool processRunning(pid_t pid);

// What each thread of those processes is doing, "pid name (state, what it waits in)", for a
// process that hangs; "none" where none runs.
std::string whatEachWaitsIn(const std::vector<pid_t> &processes);

// The one deadline of every wait that only catches a hang: `limit`, counted from the last look at
// which what it watches had progressed, where the time the watched processes waited for a CPU is
// the machine's and counts for nothing. Progress is either work, the processes under `root`
// having run or waited for a CPU for at least kProgressShare of the time since the look before
// (one a second: a desktop starting on an emulated machine works for minutes), or a count that
// moved (a tenth of a second apart: a program's frames, where one that runs but presents nothing
// hangs), with `waiter`'s waits for a CPU excused.
class ProgressDeadline {
  public:
    static constexpr double kProgressShare = 0.05;
    ProgressDeadline(pid_t root, std::chrono::milliseconds limit);
    ProgressDeadline(pid_t waiter, std::chrono::milliseconds limit, std::function<long()> count);
    bool passed();                       // looks again where the time between looks has gone by
    std::chrono::seconds waited() const; // since it began
    std::chrono::seconds limit() const {
        return std::chrono::duration_cast<std::chrono::seconds>(limit_);
    }
    // Of a count: the count at the last look, and what the waiter waited for a CPU since it last
    // moved, in seconds.
    long count() const { return count_; }
    double excused() const { return excused_; }

  private:
    pid_t watched_;
    std::chrono::milliseconds limit_;
    std::function<long()> counted_; // none where progress is work
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lookedAt_ = began_;
    std::chrono::steady_clock::time_point deadline_ = began_ + limit_;
    double spent_ = 0; // by the last look: of work, running and waiting for a CPU, all together;
                       // of a count, the waiter's waits for a CPU
    long count_ = 0;
    double excused_ = 0;
};
