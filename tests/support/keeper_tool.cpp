// The keeper of a test's processes (keeper.h is the test's side): it starts each one it is asked
// for as its own child, in a process group of its own and with a signal to die by should the
// keeper go first, tells the test how each ended, and takes in whatever they leave behind (it is
// their child subreaper: a daemon that forks away, a bus's service, a compositor's Xwayland). Of
// one that is killed it removes the files the test said it leaves (an X server's socket), and of
// any that a signal ended, the lock and socket of an X server it was or made.
// Once the test asks it to end, or is gone (its end of the socket closes, however it died: a
// SIGKILL, ctest's timeout), it kills every process under it, waits until none is left, removes
// the folders the test made for them and has not removed itself, and ends.
//   oskrel_keeper   (its socket to the test is descriptor 3)
#include "keeper_protocol.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The processes started here, whose endings the test hears of, each with the files it leaves
// should it be killed; anything else reaped here is what they left behind.
std::map<pid_t, std::vector<std::string>> started;
// The folders the test made for them, removed once they have all ended.
std::set<std::string> foldersToRemove;

// An X server that a signal ended took nothing away: its lock, which names it, and its socket
// stay, and would keep later servers off its display. A compositor makes them itself for its
// Xwayland, and they name the compositor.
void removeXServerFilesOf(pid_t pid) {
    std::error_code unreadable;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp", unreadable)) {
        const std::string name = entry.path().filename().string();
        unsigned display = 0;
        char rest[8] = {};
        if (std::sscanf(name.c_str(), ".X%u-lock%7s", &display, rest) != 1 ||
            name != ".X" + std::to_string(display) + "-lock") {
            continue;
        }
        std::ifstream lock(entry.path());
        pid_t holder = 0;
        if (lock >> holder && holder == pid) {
            unlink(("/tmp/.X11-unix/X" + std::to_string(display)).c_str());
            unlink(entry.path().c_str());
        }
    }
}

void send(const KeeperMessage &message) {
    // A test that is gone hears nothing; the socket's end then ends the keeper.
    (void)::send(kKeeperSocket, &message, sizeof message, MSG_NOSIGNAL);
}

void reapEnded() {
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        const auto found = started.find(pid);
        if (found != started.end()) {
            // Killed, it took nothing away: what it made is still there, and no one else's.
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
                for (const std::string &file : found->second) {
                    unlink(file.c_str());
                }
            }
            started.erase(found);
            KeeperMessage ended;
            ended.kind = KeeperAnswer::Ended;
            ended.pid = pid;
            ended.exited = WIFEXITED(status) ? 1 : 0;
            ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            send(ended);
        }
        // Only once the test has heard of the ending: its id is free meanwhile.
        if (WIFSIGNALED(status)) {
            removeXServerFilesOf(pid);
        }
    }
}

// The children of every thread of `pid`.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code gone;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

// Kills `pid` and everything under it; what it forks meanwhile comes to the keeper, and the next
// round finds it.
void killTree(pid_t pid) {
    const std::vector<pid_t> children = childrenOf(pid);
    kill(pid, SIGKILL);
    for (const pid_t child : children) {
        killTree(child);
    }
}

void endEverything() {
    for (;;) {
        const std::vector<pid_t> children = childrenOf(getpid());
        for (const pid_t child : children) {
            killTree(child);
        }
        reapEnded();
        if (children.empty() && waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Tells the keeper why the new process could not run its program, and ends it.
[[noreturn]] void tellFailure(int failure) {
    const int error = errno;
    if (write(failure, &error, sizeof error) != sizeof error) {
        _exit(126);
    }
    _exit(127);
}

// In the new process, before its program runs: nothing of the keeper's but the descriptors it was
// handed, at their numbers.
[[noreturn]] void becomeProcess(const KeeperRequestHeader &header, const std::vector<int> &passed,
                                const std::string &folder, std::vector<char *> &arguments,
                                std::vector<char *> &variables, int failure, pid_t keeper) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != keeper) {
        _exit(127);
    }
    // Its own group: a terminal's Ctrl+C meant for the tests reaches the test, whose end then ends
    // everything here, and not each of these at once.
    setpgid(0, 0);
    for (int signal = 1; signal < NSIG; ++signal) {
        std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the way of every target first, then to its target.
    constexpr int kAside = 100;
    const int failureAside = fcntl(failure, F_DUPFD_CLOEXEC, kAside + kMostPassedDescriptors);
    for (size_t i = 0; i < passed.size(); ++i) {
        dup2(passed[i], kAside + static_cast<int>(i));
    }
    for (size_t i = 0; i < passed.size(); ++i) {
        dup2(kAside + static_cast<int>(i), header.targets[i]);
    }
    for (int descriptor = 0; descriptor < failureAside; ++descriptor) {
        bool kept = false;
        for (size_t i = 0; i < passed.size(); ++i) {
            kept = kept || header.targets[i] == descriptor;
        }
        if (!kept) {
            close(descriptor);
        }
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
        tellFailure(failureAside);
    }
    execve(arguments[0], arguments.data(), variables.data());
    tellFailure(failureAside);
}

void start(const KeeperRequestHeader &header, const char *text, size_t length,
           const std::vector<int> &passed) {
    // The folder, the arguments and the variables, each ended by a NUL.
    std::vector<std::string> words;
    for (size_t at = 0; at < length;) {
        const size_t end = std::strlen(text + at);
        words.emplace_back(text + at, end);
        at += end + 1;
    }
    KeeperMessage answer;
    if (words.size() != 1 + header.argumentCount + header.variableCount + header.leftCount ||
        header.argumentCount == 0 || passed.size() != header.descriptorCount) {
        answer.kind = KeeperAnswer::NotStarted;
        answer.status = EINVAL;
        std::snprintf(answer.text, sizeof answer.text, "a malformed request");
        send(answer);
        return;
    }
    std::vector<char *> arguments;
    std::vector<char *> variables;
    const size_t leftFrom = 1 + header.argumentCount + header.variableCount;
    for (size_t i = 1; i < leftFrom; ++i) {
        (i <= header.argumentCount ? arguments : variables).push_back(words[i].data());
    }
    arguments.push_back(nullptr);
    variables.push_back(nullptr);

    int failure[2];
    if (pipe2(failure, O_CLOEXEC) != 0) {
        answer.kind = KeeperAnswer::NotStarted;
        answer.status = errno;
        std::snprintf(answer.text, sizeof answer.text, "pipe");
        send(answer);
        return;
    }
    const pid_t keeper = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(failure[0]);
        becomeProcess(header, passed, words[0], arguments, variables, failure[1], keeper);
    }
    close(failure[1]);
    int error = pid < 0 ? errno : 0;
    if (pid > 0 && read(failure[0], &error, sizeof error) == sizeof error) {
        waitpid(pid, nullptr, 0);
    } else if (pid > 0) {
        error = 0;
    }
    close(failure[0]);
    if (error != 0) {
        answer.kind = KeeperAnswer::NotStarted;
        answer.status = error;
        std::snprintf(answer.text, sizeof answer.text, "%s", words[1].c_str());
    } else {
        started.emplace(pid, std::vector<std::string>(words.begin() + static_cast<long>(leftFrom),
                                                      words.end()));
        answer.kind = KeeperAnswer::Started;
        answer.pid = pid;
    }
    send(answer);
}

// Takes one request; false once the test asks the keeper to end, or is gone.
bool takeRequest(std::vector<char> &buffer) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)];
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(kKeeperSocket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) {
        return true;
    }
    std::vector<int> passed;
    for (cmsghdr *carried = CMSG_FIRSTHDR(&message); carried != nullptr;
         carried = CMSG_NXTHDR(&message, carried)) {
        if (carried->cmsg_level == SOL_SOCKET && carried->cmsg_type == SCM_RIGHTS) {
            const size_t count = (carried->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(carried) + i * sizeof(int), sizeof(int));
                passed.push_back(descriptor);
            }
        }
    }
    bool goOn = false;
    if (got >= static_cast<ssize_t>(sizeof(KeeperRequestHeader))) {
        KeeperRequestHeader header;
        std::memcpy(&header, buffer.data(), sizeof header);
        const char *text = buffer.data() + sizeof header;
        const size_t length = static_cast<size_t>(got) - sizeof header;
        goOn = header.kind != KeeperRequest::End;
        if (header.kind == KeeperRequest::Start) {
            start(header, text, length, passed);
        } else if (header.kind == KeeperRequest::RemoveAtEnd) {
            foldersToRemove.emplace(text, length);
        } else if (header.kind == KeeperRequest::Forget) {
            foldersToRemove.erase(std::string(text, length));
        }
    }
    for (const int descriptor : passed) {
        close(descriptor);
    }
    return goOn;
}

} // namespace

int main() {
    // Whatever the processes started here leave behind comes here, not to init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    fcntl(kKeeperSocket, F_SETFD, FD_CLOEXEC);
    // A terminal's Ctrl+C or hang-up ends the tests, whose end of the socket then closes; until
    // then the keeper stays to end what is under it. SIGTERM ends it as the test's end does.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGCHLD);
    sigaddset(&taken, SIGTERM);
    sigprocmask(SIG_BLOCK, &taken, nullptr);
    const int signals = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);

    std::vector<char> buffer(kLargestKeeperMessage);
    for (bool goOn = true; goOn;) {
        pollfd ready[2] = {{kKeeperSocket, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            continue;
        }
        if (ready[1].revents != 0) {
            for (signalfd_siginfo signal{};
                 read(signals, &signal, sizeof signal) == sizeof signal;) {
                goOn = goOn && signal.ssi_signo != SIGTERM;
            }
            reapEnded();
        }
        if (goOn && ready[0].revents != 0) {
            goOn = takeRequest(buffer);
        }
    }
    endEverything();
    for (const std::string &folder : foldersToRemove) {
        std::error_code failed;
        std::filesystem::remove_all(folder, failed);
    }
    return 0;
}
