// What the host kept a virtual machine waiting, handed in through a file, in the figures read from
// /proc: once in a thread's, once in a process's, however many threads it has.
#include "harness/cpu_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kMachineWaitSeconds = 5;

// A thread's wait as its kernel counts it, in seconds.
double kernelWait(const std::string &schedstat) {
    std::ifstream stats(schedstat);
    double ran = 0;
    double waited = 0;
    stats >> ran >> waited;
    return waited * 1e-9;
}

double processOwnWaits() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::accumulate(begin(tasks), end(tasks), 0.0, [](double sum, const auto &task) {
        return sum + kernelWait(task.path() / "schedstat");
    });
}

double threadOwnWaits() {
    return kernelWait("/proc/thread-self/schedstat");
}

// 1 where `figure`, less the machine's wait, is not between two readings of the kernel's own.
int faultIn(const std::function<double()> &figure, const std::function<double()> &own) {
    const double before = own();
    const double read = figure() - kMachineWaitSeconds;
    const double after = own();
    return read >= before - 1e-6 && read <= after + 1e-6 ? 0 : 1;
}

TEST(CpuWait, TheMachinesWaitCountsOnceInAProcessHoweverManyThreadsItHas) {
    const std::string file = ::testing::TempDir() + "/machine-waited-" + std::to_string(getpid());
    std::ofstream(file) << static_cast<long long>(kMachineWaitSeconds * 1e9);
    // In a process of its own, whose first look at the file is this one.
    EXPECT_EXIT(
        {
            setenv(kMachineWaitVariable, file.c_str(), 1);
            std::atomic<bool> done{false};
            std::vector<std::thread> threads;
            threads.reserve(4);
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([&] {
                    while (!done) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            }
            const int process =
                faultIn([] { return processCpuTimes(getpid()).waited; }, processOwnWaits);
            const int tree =
                faultIn([] { return processTreeCpuTimes(getpid()).waited; }, processOwnWaits);
            done = true;
            for (auto &thread : threads) {
                thread.join();
            }
            const int thread = faultIn(threadWaitedForCpu, threadOwnWaits);
            std::exit(process | tree << 1 | thread << 2);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(file.c_str());
}

} // namespace
