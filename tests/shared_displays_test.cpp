// The tests' X servers and compositors on a machine that many of them (and every root on it) share
// at once: X displays are the machine's, and Xwayland on wlroots may only take one of :0 to :32.
#include "support/sway.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

int displayNumber(const std::string &display) {
    return std::stoi(display.substr(display.find(':') + 1));
}

TEST(SharedDisplays, TheTestsXServersLeaveXwaylandsDisplaysFree) {
    try {
        Session session;
        const Xvfb server(session);
        EXPECT_GE(displayNumber(server.display()), kXwaylandDisplays)
            << "the tests' Xvfb took " << server.display()
            << ", one of the few that Xwayland can take";
    } catch (const NotInstalled &missing) {
        GTEST_SKIP() << missing.what();
    }
}

TEST(SharedDisplays, XwaylandWaitsForOneOfItsDisplaysToComeFree) {
    // Every one of them taken, by this test or others, for a while.
    std::vector<int> held;
    held.reserve(kXwaylandDisplays);
    for (int number = 0; number < kXwaylandDisplays; ++number) {
        held.push_back(bindXDisplaySocket(number));
    }
    std::thread release([&held] {
        std::this_thread::sleep_for(2s);
        for (const int socket : held) {
            if (socket >= 0) {
                close(socket);
            }
        }
    });
    try {
        SessionSetting asNobody;
        asNobody.unprivileged = true;
        Session session(asNobody);
        const Sway sway(session, *desktopRow("Xwayland"));
        release.join();
        std::vector<std::string> environment = sway.clientEnvironment();
        EXPECT_NE(
            std::find_if(environment.begin(), environment.end(),
                         [](const std::string &line) { return line.rfind("DISPLAY=", 0) == 0; }),
            environment.end())
            << "sway came up without Xwayland";
    } catch (const NotInstalled &missing) {
        release.join();
        GTEST_SKIP() << missing.what();
    } catch (...) {
        release.join();
        throw;
    }
}

} // namespace
