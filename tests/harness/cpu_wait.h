// How long the kernel kept a thread or a process ready to run but waiting for a CPU, or blocked
// waiting for the disk, the machine's time, not the program's, and how long it ran. Read from
// schedstat and stat, by the instruments in the program's process and by the tests about a process
// they started; in a virtual machine, with what the host kept the machine itself waiting, once for
// each figure: a thread's, or a process's (its threads' all together).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

// What one thread's schedstat file says: how long it has run on a CPU, and how long it has been
// ready to run but kept waiting for one (its first two figures, in nanoseconds); and, where the
// reader asks its stat file (diskWaitInStat), its waits for the disk (the page a fault needs read
// from it too). In seconds; 0 where it can't be read, and the disk's 0 where the kernel doesn't
// count such delays (kernel.task_delayacct=0, as most kernels are booted).
struct CpuTimes {
    double ran = 0;
    double waited = 0;
    double onDisk = 0;
    CpuTimes &operator+=(const CpuTimes &more) {
        ran += more.ran;
        waited += more.waited;
        onDisk += more.onDisk;
        return *this;
    }
};

// Field 42 of a stat file, delayacct_blkio_ticks, in seconds; after the name in parentheses, which
// may hold spaces, come fields 3 onwards.
inline double diskWaitInStat(const char *path) {
    double waited = 0;
    if (FILE *stat = std::fopen(path, "r")) {
        char line[1024];
        const size_t length = std::fread(line, 1, sizeof line - 1, stat);
        line[length] = '\0';
        std::fclose(stat);
        const char *field = std::strrchr(line, ')');
        for (int number = 2; field != nullptr && number < 42; ++number) {
            field = std::strchr(field + 1, ' ');
        }
        if (field != nullptr) {
            waited = std::strtod(field + 1, nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return waited;
}

// In a virtual machine (the console's), what the host kept the whole machine waiting for a CPU:
// to what runs in it that is a wait too, which its own kernel can't see, since its clock goes on
// meanwhile. The host writes it, in nanoseconds so far, to the file this names; none elsewhere.
constexpr const char *kMachineWaitVariable = "OSKREL_MACHINE_WAIT_FILE";

// That wait so far, in seconds: 0 outside such a machine. Read afresh each time, with no
// allocation; a read that meets the file mid-write keeps the last.
inline double machineWaited() {
    static const int descriptor = [] {
        const char *path = std::getenv(kMachineWaitVariable);
        return path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    }();
    static unsigned long long last = 0;
    char text[32];
    const ssize_t length = descriptor >= 0 ? pread(descriptor, text, sizeof text - 1, 0) : -1;
    if (length > 0) {
        text[length] = '\0';
        const unsigned long long read = std::strtoull(text, nullptr, 10);
        last = read > last ? read : last;
    }
    return static_cast<double>(last) * 1e-9;
}

// One thread's figures as its own kernel counts them, without the machine's wait: to be summed with
// other threads', to which the machine's wait is then added once.
inline CpuTimes timesInSchedstat(const char *path) {
    CpuTimes times;
    if (FILE *stats = std::fopen(path, "r")) {
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::fscanf(stats, "%llu %llu", &running, &waiting) == 2) {
            times = {static_cast<double>(running) * 1e-9, static_cast<double>(waiting) * 1e-9};
        }
        std::fclose(stats);
    }
    return times;
}

// One thread's figures, the machine's wait in them, from a schedstat file held open as
// `descriptor`, read afresh each time, with no allocation: for an instrument that reads it every
// frame.
inline CpuTimes timesInOpenSchedstat(int descriptor) {
    CpuTimes times;
    char text[96];
    const ssize_t length = descriptor >= 0 ? pread(descriptor, text, sizeof text - 1, 0) : -1;
    if (length > 0) {
        text[length] = '\0';
        char *rest = nullptr;
        const unsigned long long running = std::strtoull(text, &rest, 10);
        const unsigned long long waiting = std::strtoull(rest, nullptr, 10);
        times = {static_cast<double>(running) * 1e-9,
                 static_cast<double>(waiting) * 1e-9 + machineWaited()};
    }
    return times;
}

// The calling thread's wait for a CPU so far, the machine's in it (for the instruments).
inline double threadWaitedForCpu() {
    return timesInSchedstat("/proc/thread-self/schedstat").waited + machineWaited();
}

// `each(threadId, times)` for every thread of process `pid` still running, with its figures so far
// as its kernel counts them (timesInSchedstat).
template <class Each> void forEachThread(int pid, const Each &each) {
    std::error_code unreadable;
    for (const auto &task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task", unreadable)) {
        each(std::atoi(task.path().filename().c_str()),
             timesInSchedstat((task.path() / "schedstat").c_str()));
    }
}

// All the threads of process `pid` together (those still running), so far, the machine's wait in
// it.
inline CpuTimes processCpuTimes(int pid) {
    CpuTimes sum;
    forEachThread(pid, [&](int, const CpuTimes &times) { sum += times; });
    sum.waited += machineWaited();
    return sum;
}

inline double processWaitedForCpu(int pid) {
    return processCpuTimes(pid).waited;
}

namespace cpu_wait {

inline void addProcessTree(CpuTimes &times, int pid, int left) {
    forEachThread(pid, [&](int thread, const CpuTimes &threadTimes) {
        times += threadTimes;
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                               "/children");
        for (int child = 0; children >> child;) {
            if (child != left) {
                addProcessTree(times, child, left);
            }
        }
    });
}

} // namespace cpu_wait

// Process `pid` and the processes it started, and theirs (a compositor's Xwayland), all together,
// but for process `left` and what it started; the machine's wait in it, once.
inline CpuTimes processTreeCpuTimes(int pid, int left = -1) {
    CpuTimes times;
    cpu_wait::addProcessTree(times, pid, left);
    times.waited += machineWaited();
    return times;
}
