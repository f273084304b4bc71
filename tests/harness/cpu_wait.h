// How long the kernel kept a thread or a process ready to run but waiting for a CPU, the machine's
// time, not the program's, and how long it ran. Read from schedstat, by the instruments in the
// program's process and by the tests about a process they started.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// What one schedstat file says: how long its thread has run on a CPU, and how long it has been
// ready to run but kept waiting for one (its first two figures, in nanoseconds), in seconds; 0
// where it can't be read.
struct CpuTimes {
    double ran = 0;
    double waited = 0;
    CpuTimes &operator+=(const CpuTimes &more) {
        ran += more.ran;
        waited += more.waited;
        return *this;
    }
};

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

// The calling thread's wait for a CPU so far (for the instruments).
inline double threadWaitedForCpu() {
    return timesInSchedstat("/proc/thread-self/schedstat").waited;
}

// `each(threadId, times)` for every thread of process `pid` still running, with its figures so far.
template <class Each> void forEachThread(int pid, const Each &each) {
    std::error_code unreadable;
    for (const auto &task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task", unreadable)) {
        each(std::atoi(task.path().filename().c_str()),
             timesInSchedstat((task.path() / "schedstat").c_str()));
    }
}

// All the threads of process `pid` together (those still running), so far.
inline CpuTimes processCpuTimes(int pid) {
    CpuTimes sum;
    forEachThread(pid, [&](int, const CpuTimes &times) { sum += times; });
    return sum;
}

inline double processWaitedForCpu(int pid) {
    return processCpuTimes(pid).waited;
}

// Process `pid` and the processes it started, and theirs (a compositor's Xwayland), all together,
// but for process `left` and what it started.
inline CpuTimes processTreeCpuTimes(int pid, int left = -1) {
    CpuTimes times;
    forEachThread(pid, [&](int thread, const CpuTimes &threadTimes) {
        times += threadTimes;
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                               "/children");
        for (int child = 0; children >> child;) {
            if (child != left) {
                times += processTreeCpuTimes(child, left);
            }
        }
    });
    return times;
}
