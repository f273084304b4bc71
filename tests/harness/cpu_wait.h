// How long the kernel kept a thread or a process ready to run but waiting for a CPU: the machine's
// time, not the program's. Read from schedstat (its second figure, in nanoseconds), by the
// instruments in the program's process and by the tests about a process they started.
#pragma once

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <system_error>

// The second figure of one schedstat file, in seconds; 0 where it can't be read.
inline double waitedInSchedstat(const char *path) {
    double waited = 0;
    if (FILE *stats = std::fopen(path, "r")) {
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::fscanf(stats, "%llu %llu", &running, &waiting) == 2) {
            waited = static_cast<double>(waiting) * 1e-9;
        }
        std::fclose(stats);
    }
    return waited;
}

// The calling thread's wait for a CPU so far (allocating nothing, for the instruments).
inline double threadWaitedForCpu() {
    return waitedInSchedstat("/proc/thread-self/schedstat");
}

// All the threads of process `pid` together (those still running), so far.
inline double processWaitedForCpu(int pid) {
    std::error_code unreadable;
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task",
                                                    unreadable);
    return std::accumulate(begin(tasks), end(tasks), 0.0, [](double sum, const auto &task) {
        return sum + waitedInSchedstat((task.path() / "schedstat").c_str());
    });
}
