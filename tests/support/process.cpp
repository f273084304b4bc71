// Starting a program as its own process with a chosen environment, and waiting for its end.
#include "process.h"

#include "harness/cpu_wait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Runs programs as processes of their own, collects their output in files, and decides when one
// has hung. A Keeper starts them and tells how they ended; Child adds a pidfd to signal through
// and a temporary folder for the output, which goes when the Child does. There are two kinds of
// wait: against a plain wall clock, and against a ProgressDeadline, which moves its end on while
// the program gets somewhere. Around these are helpers that find installed tools, put environment
// lists together and read figures from /proc, where a process that has gone reads as an empty
// file.
TempDir::TempDir(Keeper &keeper) : keeper_(keeper) {
    std::string pattern = (std::filesystem::temp_directory_path() / "oskrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
    try {
        keeper_.removeAtEnd(path_);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the folder has to go here; it is
        // still empty, and rmdir is enough.
        rmdir(path_.c_str());
        throw;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // Forgotten only after the removal, so that the keeper still has the path if this process ends
    // partway.
    keeper_.forget(path_);
}

// `status` means two things: the exit status where `exited` is set, else the number of the signal.
std::string describe(const Ending &ending) {
    return ending.exited ? "exit status " + std::to_string(ending.status)
                         : "killed by signal " + std::to_string(ending.status);
}

std::string describe(const std::optional<Ending> &ending) {
    return ending ? describe(*ending) : "still running";
}

namespace {

// What keeps a process started so: the keeper named, or this process's.
Keeper &keeperOf(const Launch &how) {
    return how.keeper != nullptr ? *how.keeper : Keeper::ofThisProcess();
}

} // namespace

// The output goes to files rather than pipes, so a program that writes much can't block on a full
// pipe that nobody reads, and its output can be looked at while it still runs.
Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
             const Launch &how)
    : outputs_(keeperOf(how)), keeper_(keeperOf(how)) {
    const std::string out = outputs_.path() + "/stdout";
    const std::string err = outputs_.path() + "/stderr";
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::pair<int, int>> descriptors = {{in, 0}, {outFile, 1}, {errFile, 2}};
    // Each pair is a descriptor of this process and the number it gets in the program. The passed
    // ones follow the standard three, so {7, 9} adds {7, 3} and {9, 4}.
    for (size_t i = 0; i < how.passed.size(); ++i) {
        descriptors.emplace_back(how.passed[i], 3 + static_cast<int>(i));
    }
    try {
        if (in < 0 || outFile < 0 || errFile < 0) {
            throw std::runtime_error("cannot start " + argv.at(0) + ": no files for its output");
        }
        pid_ = keeper_.start(argv, environment, how.folder, descriptors, how.leaves);
        // Gives -1 where the kernel can't open a pidfd; signal() then falls back on the process
        // id.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    } catch (...) {
        // ~Child doesn't run when its constructor throws, so the files are closed by hand;
        // outputs_ is complete by now and cleans up after itself.
        for (const int file : {in, outFile, errFile}) {
            if (file >= 0) {
                close(file);
            }
        }
        throw;
    }
    for (const int file : {in, outFile, errFile}) {
        close(file);
    }
}

// Kills outright, with no SIGTERM first. A caller that wants the program to close in its own way
// calls stop() before this.
Child::~Child() {
    if (running()) {
        signal(SIGKILL);
        waitFor(std::chrono::seconds(10));
    }
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
}

// A pidfd stays tied to the one process, while a bare id may pass to another once the process has
// ended and been collected.
void Child::signal(int number) {
    if (pidfd_ >= 0) {
        (void)syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0);
    } else {
        kill(pid_, number);
    }
}

// May take up to `limit` and ten seconds more. A program that has already ended gets no signal.
void Child::stop(std::chrono::milliseconds limit) {
    if (running()) {
        signal(SIGTERM);
        if (!waitFor(limit)) {
            signal(SIGKILL);
            waitFor(std::chrono::seconds(10));
        }
    }
}

bool Child::running() {
    return !waitFor(std::chrono::milliseconds(0));
}

std::optional<Ending> Child::waitFor(std::chrono::milliseconds limit) {
    // Once ended, for good: its id may be another's by now.
    if (ending_) {
        return ending_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Asks the keeper before it looks at the clock, so a limit of zero still gets one look. That
    // is what running() relies on, and an ending it finds is kept in ending_ for later calls.
    for (ending_ = keeper_.ending(pid_); !ending_ && std::chrono::steady_clock::now() < deadline;
         ending_ = keeper_.ending(pid_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ending_;
}

std::string Child::standardOutput() const {
    return readFile(outputs_.path() + "/stdout");
}

std::string Child::standardError() const {
    return readFile(outputs_.path() + "/stderr");
}

namespace {

// The state letter in a process's or thread's stat file (R, S, Z, ...), '?' where it is gone: it
// follows the name in parentheses, which may hold any character.
char stateIn(const std::string &statFile) {
    const std::string stat = readFile(statFile);
    // The last parenthesis, since the name may hold some of its own and the fields after it hold
    // none: in "12 (a) b) S 1" the state is the S two places on.
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
}

} // namespace

bool processRunning(pid_t pid) {
    // A zombie (Z) has ended and only waits to be collected, X is dead, and '?' stands for no
    // readable stat file, so none of them counts as running.
    return std::string("ZX?").find(stateIn("/proc/" + std::to_string(pid) + "/stat")) ==
           std::string::npos;
}

std::string whatEachWaitsIn(const std::vector<pid_t> &processes) {
    std::string said;
    for (const pid_t pid : processes) {
        const std::string folder = "/proc/" + std::to_string(pid);
        std::error_code gone;
        // Each thread has a folder of its own under task. A process that has already gone gives an
        // error code and no entries.
        for (const auto &task : std::filesystem::directory_iterator(folder + "/task", gone)) {
            std::string name = readFile(task.path() / "comm");
            // Cuts the newline that ends comm. For an empty file the search gives npos, and npos +
            // 1 wraps to 0, which leaves the name empty.
            name.erase(name.find_last_not_of('\n') + 1);
            const char state = stateIn(task.path() / "stat");
            said += (said.empty() ? "" : ", ") + std::to_string(pid) + " " + name + " (" + state +
                    ", " + readFile(task.path() / "wchan") + ")";
        }
    }
    return said.empty() ? "none" : said;
}

// The limit is plain wall time: waits for a CPU are added up for the report but don't extend it,
// unlike in the overload that follows a count.
WaitedEnd waitForEnd(Child &program, std::chrono::milliseconds limit) {
    // Its end is looked for every few milliseconds (waitFor), its threads' waits less often.
    constexpr std::chrono::milliseconds kLookEvery{20};
    const auto began = std::chrono::steady_clock::now();
    double lastWaited = processWaitedForCpu(program.pid());
    double waited = 0;
    WaitedEnd end;
    for (;;) {
        end.ending = program.waitFor(kLookEvery);
        const auto now = std::chrono::steady_clock::now();
        if (end.ending || now - began >= limit) {
            end.tookMs = std::chrono::duration<double, std::milli>(now - began).count();
            break;
        }
        const double waitedNow = processWaitedForCpu(program.pid());
        // The sum over the threads can fall when one of them ends, so a step down counts as
        // nothing: readings of 2.0, 2.5, 1.8 and 2.0 s add 0.5, 0 and 0.2.
        waited += std::max(0.0, waitedNow - lastWaited);
        lastWaited = waitedNow;
    }
    end.waitedForCpuMs = waited * 1e3;
    if (!end.ending) {
        char said[160];
        std::snprintf(said, sizeof said,
                      "still running after %.0f s, having waited %.1f s of them for a CPU",
                      std::chrono::duration<double>(limit).count(), waited);
        // Gathered while the program still runs, as its threads' entries in /proc vanish with it.
        end.hang = std::string(said) + "; its threads: " + whatEachWaitsIn({program.pid()}) +
                   "; its stderr: " + program.standardError();
    }
    return end;
}

WaitedEnd waitForEnd(Child &program, std::chrono::milliseconds limit,
                     const std::function<long()> &progress) {
    ProgressDeadline deadline(program.pid(), limit, progress);
    WaitedEnd end;
    // The end is looked for before the deadline, so a program that finishes in the last slice
    // counts as ended, not hung. tookMs and waitedForCpuMs keep their defaults on this path.
    while (!(end.ending = program.waitFor(std::chrono::milliseconds(100)))) {
        if (deadline.passed()) {
            char said[200];
            std::snprintf(said, sizeof said,
                          "still running %.0f s after its count last moved (at %ld), besides "
                          "%.1f s it waited for a CPU meanwhile",
                          std::chrono::duration<double>(limit).count(), deadline.count(),
                          deadline.excused());
            end.hang = said;
            break;
        }
    }
    return end;
}

namespace {

// A tool's command as a failure names it: its own words, past a change of user's (setpriv's, up to
// its "--"), the first few, each cut short (a script handed to a desktop may run to pages).
std::string calledAs(const std::vector<std::string> &argv) {
    constexpr std::size_t kWords = 8;
    constexpr std::size_t kWordLength = 120;
    auto from = argv.begin();
    if (!argv.empty() && std::filesystem::path(argv.front()).filename() == "setpriv") {
        // "setpriv --reuid=5 -- tool -q" is named "tool -q"; with no "--" the whole command is
        // kept.
        const auto end = std::find(argv.begin(), argv.end(), "--");
        from = end != argv.end() ? end + 1 : argv.begin();
    }
    std::string called;
    for (auto word = from; word != argv.end() && word - from < static_cast<long>(kWords); ++word) {
        called += (called.empty() ? "" : " ") + word->substr(0, kWordLength) +
                  (word->size() > kWordLength ? "..." : "");
    }
    return called;
}

} // namespace

std::string runTool(const std::vector<std::string> &argv,
                    const std::vector<std::string> &environment, std::chrono::milliseconds limit,
                    const Launch &how) {
    Child tool(argv, environment, how);
    const std::optional<Ending> ending = tool.waitFor(limit);
    // Covers a tool still running at the limit, one killed by a signal and one with a nonzero
    // status. The message reads the output before the exception destroys `tool`, which kills it if
    // need be and removes its files.
    if (!ending || !ending->exited || ending->status != 0) {
        const auto orNothing = [](const std::string &said) {
            return said.empty() ? std::string("nothing") : said;
        };
        throw std::runtime_error(calledAs(argv) + ": " + describe(ending) +
                                 "; on stderr: " + orNothing(tool.standardError()) +
                                 "; on stdout: " + orNothing(tool.standardOutput()));
    }
    return tool.standardOutput();
}

std::string requireProgram(const std::string &program, const std::string &package) {
    // A name with a slash is a path already and isn't searched for, as in a shell.
    if (program.find('/') != std::string::npos) {
        if (access(program.c_str(), X_OK) == 0) {
            return program;
        }
    } else {
        const char *path = std::getenv("PATH");
        // The usual folders come after PATH's own, so PATH wins where both have the program. The
        // sbin ones matter because an ordinary user's PATH often lacks them.
        std::istringstream folders(std::string(path != nullptr ? path : "") +
                                   ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
        for (std::string folder; std::getline(folders, folder, ':');) {
            std::string candidate = folder;
            candidate.append("/").append(program);
            // An empty entry in PATH means the current folder to a shell; here it is passed over.
            if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    throw NotInstalled(program + " is not installed (Debian's " + package + ")");
}

void requireFile(const std::string &path, const std::string &package) {
    if (access(path.c_str(), R_OK) != 0) {
        throw NotInstalled(path + " is not installed (Debian's " + package + ")");
    }
}

std::string requireBuilt(const std::string &path, const std::string &tool,
                         const std::string &package) {
    if (path.empty()) {
        throw NotInstalled("the harness's " + tool + " was not built (Debian's " + package + ")");
    }
    return path;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged meanwhile. The
// extra null at the end is the terminator that the exec calls expect of argv and envp.
std::vector<char *> pointersTo(std::vector<std::string> &strings) {
    std::vector<char *> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(),
                   // cppcheck-suppress constParameterReference ; a const string's data() is const
                   [](std::string &text) { return text.data(); });
    return pointers;
}

namespace {

const char *const kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                           "LD_PRELOAD"};

bool isSanitizerSetting(const std::string &variable) {
    // The "=" belongs to the prefix, so that a longer name that merely begins like one of these
    // doesn't match.
    return std::any_of(
        std::begin(kSanitizerVariables), std::end(kSanitizerVariables),
        [&](const char *name) { return variable.rfind(std::string(name) + "=", 0) == 0; });
}

} // namespace

std::vector<std::string> inheritedSanitizerSettings() {
    std::vector<std::string> settings;
    for (const char *name : kSanitizerVariables) {
        // A variable set to an empty value is passed on as such; only an unset one is left out.
        if (const char *value = std::getenv(name)) {
            settings.push_back(std::string(name) + "=" + value);
        }
    }
    return settings;
}

std::vector<std::string> withOthersUnnamed(std::vector<std::string> variables,
                                           const std::vector<std::string> &others) {
    const auto nameOf = [](const std::string &variable) {
        return variable.substr(0, variable.find('='));
    };
    // A count rather than an iterator, since push_back may move the elements. Only the variables
    // given at first are compared, so names repeated within `others` all get in: {"A=1"} with
    // {"A=2", "B=1", "B=2"} gives A=1, B=1, B=2.
    const auto given = static_cast<std::ptrdiff_t>(variables.size());
    for (const std::string &other : others) {
        const std::string name = nameOf(other);
        if (std::none_of(variables.begin(), variables.begin() + given,
                         [&](const std::string &named) { return nameOf(named) == name; })) {
            variables.push_back(other);
        }
    }
    return variables;
}

std::vector<std::string> withPreloads(std::vector<std::string> environment,
                                      const std::vector<std::string> &preloads) {
    if (preloads.empty()) {
        return environment;
    }
    const std::string key = "LD_PRELOAD=";
    auto found =
        std::find_if(environment.begin(), environment.end(),
                     [&](const std::string &variable) { return variable.rfind(key, 0) == 0; });
    // What is already preloaded stays in front: "/a.so" with {"/b.so"} gives "/a.so:/b.so". The
    // order matters for an inherited AddressSanitizer runtime, which insists on being loaded
    // first.
    std::string value = found != environment.end() ? found->substr(key.size()) : "";
    for (const std::string &library : preloads) {
        value += (value.empty() ? "" : ":") + library;
    }
    if (found != environment.end()) {
        *found = key + value;
    } else {
        environment.push_back(key + value);
    }
    return environment;
}

std::vector<std::string> environmentWithoutSanitizers() {
    std::vector<std::string> variables;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        // Drops LD_PRELOAD whole, whatever libraries it names, along with the sanitizers' options.
        if (!isSanitizerSetting(*variable)) {
            variables.emplace_back(*variable);
        }
    }
    return variables;
}

namespace {

// The CPU time a process has had so far, all its threads together, in seconds.
double cpuSeconds(pid_t pid) {
    // Fields 14 and 15 of /proc/PID/stat, in clock ticks; the second field, the command's name in
    // parentheses, may hold spaces, so the count starts after its closing one.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(afterName + 1));
    std::string skipped;
    // Field 3 is the first after the name, so this passes over eleven, 3 to 13, and leaves the
    // stream at user time, with system time next.
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    // At 100 ticks a second, 30 of user and 20 of system time make 0.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

double cpuShareOver(pid_t pid, std::chrono::milliseconds span) {
    const double cpuFrom = cpuSeconds(pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double cpu = cpuSeconds(pid) - cpuFrom;
    // Divided by the time that really passed, as a sleep may overrun `span`. The threads add up,
    // so two that are busy throughout give about 2.
    return cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    // Read to the end rather than by size, since files in /proc give their size as 0. One that
    // can't be opened adds nothing, so the caller gets an empty string and no exception.
    contents << file.rdbuf();
    return contents.str();
}

// With no count to follow, progress is the CPU time of the whole process tree, both what it ran
// and what it waited for a CPU, and spent_ holds their sum.
ProgressDeadline::ProgressDeadline(pid_t root, std::chrono::milliseconds limit)
    : watched_(root), limit_(limit) {
    const CpuTimes times = processTreeCpuTimes(watched_);
    spent_ = times.ran + times.waited;
}

// count_ calls the member, as the parameter has been moved from, so the class must declare
// counted_ ahead of count_. Here spent_ holds the waits for a CPU alone.
ProgressDeadline::ProgressDeadline(pid_t waiter, std::chrono::milliseconds limit,
                                   std::function<long()> count)
    : watched_(waiter), limit_(limit), counted_(std::move(count)), count_(counted_()) {
    spent_ = processWaitedForCpu(watched_);
}

bool ProgressDeadline::passed() {
    const auto now = std::chrono::steady_clock::now();
    const auto lookEvery = counted_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
    // Between looks the last deadline stands, so progress made since then isn't seen yet. The
    // deadline moves only inside this call, so a waiting loop has to keep calling it.
    if (now - lookedAt_ < lookEvery) {
        return now >= deadline_;
    }
    const double seconds = std::chrono::duration<double>(now - lookedAt_).count();
    lookedAt_ = now;
    if (!counted_) {
        const CpuTimes times = processTreeCpuTimes(watched_);
        // Waiting for a CPU counts like running, so a tree starved by a busy machine isn't taken
        // for hung. Were the share 0.1, a look after 2 s would need 0.2 s of the two together.
        if (times.ran + times.waited - spent_ >= kProgressShare * seconds) {
            deadline_ = now + limit_;
        }
        spent_ = times.ran + times.waited;
        return now >= deadline_;
    }
    // Summed a look at a time: a thread that ends takes its figures with it.
    const double waitedForCpu = processWaitedForCpu(watched_);
    const double waitedSinceLook = std::max(0.0, waitedForCpu - spent_);
    spent_ = waitedForCpu;
    const long counted = counted_();
    // Any change is progress, a fall as well as a rise, and it clears the time excused so far.
    if (counted != count_) {
        count_ = counted;
        excused_ = 0;
        deadline_ = now + limit_;
    } else {
        excused_ += waitedSinceLook;
        // Each wait for a CPU pushes the end back by its own length: with a limit of 30 s and 5 s
        // of waiting since the count last moved, the deadline falls 35 s after that move was seen.
        deadline_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(waitedSinceLook));
    }
    return now >= deadline_;
}

// Counted from the start, not from the last progress, and cut to whole seconds: 12.9 s gives 12.
std::chrono::seconds ProgressDeadline::waited() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            began_);
}
