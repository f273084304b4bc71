// The test's side of a keeper of its processes (keeper_tool.cpp).
#include "keeper.h"

#include "harness/pace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Keeps one end of a socket pair and hands the other to a freshly spawned keeper as its only link
// to this process. SOCK_SEQPACKET keeps each request and answer whole. SOCK_CLOEXEC matters for
// more than tidiness: the keeper learns that the test is gone by this end closing, so a copy
// inherited by another program would keep it waiting.
Keeper::Keeper() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    // The duplicate doesn't carry close-on-exec, so this end alone survives into the keeper, at
    // the number it expects.
    posix_spawn_file_actions_adddup2(&files, ends[1], kKeeperSocket);
    char *argv[] = {const_cast<char *>(OSKREL_KEEPER), nullptr};
    char *environment[] = {nullptr};
    // posix_spawn returns the error number itself, so the message below is built from `failure`,
    // not from errno.
    const int failure = posix_spawn(&pid_, OSKREL_KEEPER, &files, nullptr, argv, environment);
    posix_spawn_file_actions_destroy(&files);
    // Closed whether or not the spawn worked: while this process held a copy, recv would never
    // report that the keeper is gone.
    close(ends[1]);
    if (failure != 0) {
        close(ends[0]);
        throw std::runtime_error(std::string("cannot start the keeper " OSKREL_KEEPER ": ") +
                                 std::strerror(failure));
    }
    socket_ = ends[0];
}

Keeper::~Keeper() {
    end();
}

std::string Keeper::emulator() const {
    // Seen from another process, as an emulator can't hide it: its own /proc/self is made up.
    std::error_code unreadable;
    const std::filesystem::path running =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", unreadable);
    const std::filesystem::path keeper =
        std::filesystem::weakly_canonical(OSKREL_KEEPER, unreadable);
    if (running.empty() || running == keeper) {
        const char *machine = std::getenv(kMachineEmulatorVariable);
        return machine != nullptr ? machine : "";
    }
    return running.string();
}

Keeper &Keeper::ofThisProcess() {
    // Never destroyed: it may be asked for until this process exits, and the keeper ends what is
    // left once its end of the socket closes with this process.
    static Keeper *const keeper = new Keeper();
    return *keeper;
}

pid_t Keeper::start(const std::vector<std::string> &argv,
                    const std::vector<std::string> &environment, const std::string &folder,
                    const std::vector<std::pair<int, int>> &descriptors,
                    const std::vector<std::string> &leaves) {
    if (argv.empty() || descriptors.size() > static_cast<size_t>(kMostPassedDescriptors)) {
        throw std::invalid_argument("Keeper::start: no program, or too many descriptors");
    }
    KeeperRequestHeader header;
    header.kind = KeeperRequest::Start;
    header.argumentCount = static_cast<std::uint32_t>(argv.size());
    header.variableCount = static_cast<std::uint32_t>(environment.size());
    header.descriptorCount = static_cast<std::uint32_t>(descriptors.size());
    header.leftCount = static_cast<std::uint32_t>(leaves.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        header.targets[i] = descriptors[i].second;
    }
    std::vector<char> text(reinterpret_cast<const char *>(&header),
                           reinterpret_cast<const char *>(&header) + sizeof header);
    const auto append = [&](const std::string &word) {
        text.insert(text.end(), word.begin(), word.end());
        text.push_back('\0');
    };
    append(folder);
    std::for_each(argv.begin(), argv.end(), append);
    std::for_each(environment.begin(), environment.end(), append);
    std::for_each(leaves.begin(), leaves.end(), append);
    if (text.size() > kLargestKeeperMessage) {
        throw std::invalid_argument("Keeper::start: a request too large for " + argv[0]);
    }

    iovec part{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
    if (!descriptors.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr *passed = CMSG_FIRSTHDR(&message);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        for (size_t i = 0; i < descriptors.size(); ++i) {
            std::memcpy(CMSG_DATA(passed) + i * sizeof(int), &descriptors[i].first, sizeof(int));
        }
    }
    const std::lock_guard<std::mutex> held(mutex_);
    if (sendmsg(socket_, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot start " + argv[0] +
                                 ": the keeper took no request: " + std::strerror(errno));
    }
    std::string failure;
    const pid_t started = takeMessages(true, &failure);
    if (started < 0) {
        throw std::runtime_error("cannot start " + failure);
    }
    // Ids come round again (after 32768 processes and threads, where pid_max is the kernel's
    // default): the ending of one started here before with this id is not this one's. The keeper
    // said so as it reaped that one, before the id could be given again, so it has been taken.
    endings_.erase(std::remove_if(endings_.begin(), endings_.end(),
                                  [&](const auto &ended) { return ended.first == started; }),
                   endings_.end());
    return started;
}

// Called with mutex_ held. Without `untilStarted` it empties the queue and returns -1 once nothing
// is waiting, which is no failure; `failure` may then be null, as it is written only while waiting
// for a start.
pid_t Keeper::takeMessages(bool untilStarted, std::string *failure) {
    for (;;) {
        // A start is answered as soon as the new process runs its program, however busy the
        // machine: only the hang limit ends that wait.
        pollfd ready{socket_, POLLIN, 0};
        // A limit of 0 makes poll return at once. Otherwise the limit begins anew after each
        // message or interruption.
        const int limitMs = untilStarted ? static_cast<int>(kHangLimitSeconds * 1000) : 0;
        const int polled = poll(&ready, 1, limitMs);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            if (untilStarted) {
                *failure = "a process: the keeper did not answer";
            }
            return -1;
        }
        KeeperMessage message;
        const ssize_t got = recv(socket_, &message, sizeof message, 0);
        // Zero bytes mean the keeper closed its end.
        if (got != sizeof message) {
            if (untilStarted) {
                *failure = "a process: the keeper is gone";
            }
            return -1;
        }
        switch (message.kind) {
        case KeeperAnswer::Ended:
            // Recorded even while a start is awaited, so that a later ending() still finds it.
            endings_.emplace_back(message.pid, Ending{message.exited != 0, message.status});
            break;
        case KeeperAnswer::Started:
            if (untilStarted) {
                return message.pid;
            }
            break;
        case KeeperAnswer::NotStarted:
            if (untilStarted) {
                message.text[sizeof message.text - 1] = '\0';
                *failure = std::string(message.text) + ": " + std::strerror(message.status);
                return -1;
            }
            break;
        }
    }
}

void Keeper::removeAtEnd(const std::string &folder) {
    if (!tell(KeeperRequest::RemoveAtEnd, folder)) {
        throw std::runtime_error("the keeper took no request to remove " + folder + ": " +
                                 std::strerror(errno));
    }
}

void Keeper::forget(const std::string &folder) {
    // Where it fails, the keeper removes a folder already gone.
    (void)tell(KeeperRequest::Forget, folder);
}

bool Keeper::tell(KeeperRequest kind, const std::string &folder) {
    KeeperRequestHeader header;
    header.kind = kind;
    std::vector<char> text(reinterpret_cast<const char *>(&header),
                           reinterpret_cast<const char *>(&header) + sizeof header);
    text.insert(text.end(), folder.begin(), folder.end());
    const std::lock_guard<std::mutex> held(mutex_);
    // A keeper that has ended has nothing left to remove it for.
    return socket_ < 0 || send(socket_, text.data(), text.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(text.size());
}

// Reads what has come before looking, so the answer is current. Entries stay in the list, and the
// same process can be asked about again, also after end().
std::optional<Ending> Keeper::ending(pid_t child) {
    const std::lock_guard<std::mutex> held(mutex_);
    if (socket_ >= 0) {
        takeMessages(false, nullptr);
    }
    const auto found = std::find_if(endings_.begin(), endings_.end(),
                                    [&](const auto &ended) { return ended.first == child; });
    if (found != endings_.end()) {
        return found->second;
    }
    // Once the keeper has ended, so has everything it kept.
    return socket_ < 0 ? std::optional<Ending>(Ending{false, SIGKILL}) : std::nullopt;
}

void Keeper::end() {
    const std::lock_guard<std::mutex> held(mutex_);
    if (socket_ < 0) {
        return;
    }
    KeeperRequestHeader header;
    header.kind = KeeperRequest::End;
    (void)send(socket_, &header, sizeof header, MSG_NOSIGNAL);
    // Closing also ends the keeper should the request not have reached it. Endings it reports from
    // here on are lost, which is why ending() answers SIGKILL for a process without a recorded
    // one.
    close(socket_);
    socket_ = -1;
    // It kills what is left at once; only a process that can't die (stuck in the kernel) holds it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangLimitSeconds);
    // waitpid gives 0 only while the keeper runs; reaping it here leaves no zombie.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
