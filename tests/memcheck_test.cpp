// The program under Valgrind's memcheck on a private X server for a few hundred frames: no error
// and no leak of its own.
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

constexpr long kFrames = 300;
// Memcheck runs a program some 20 to 50 times slower than it runs alone: a frame, or the start,
// may take that many times longer before the run counts as hung.
constexpr long kMemcheckSlowdown = 50;

TEST(Memcheck, FramesOnAnXServerShowNoErrorAndNoLeak) {
    Session session;
    const Xvfb server(session);
    TempDir work;
    const std::string log = work.path() + "/memcheck.log";
    const ProbedRun run = runProbed(
        {VALGRIND_PROGRAM, "--leak-check=full", "--errors-for-leak-kinds=definite,possible",
         "--error-exitcode=99", "--keep-debuginfo=yes", "--child-silent-after-fork=yes",
         "--num-callers=40", std::string("--suppressions=") + VALGRIND_SUPPRESSIONS,
         "--log-file=" + log, OSKREL_PROGRAM},
        programEnvironment(session, {"DISPLAY=" + server.display()}),
        // Keeps the libraries SDL unloads at shutdown mapped, so leaks still name their library.
        {OSKREL_KEEP_LOADED}, kFrames, 0, session.launch(), kHangLimit * kMemcheckSlowdown);
    const std::string report = readFile(log);
    // Valgrind's own failure is no finding of the program's: under qemu-user, for one, it stops
    // at its first flush of the instruction cache.
    const std::size_t failed = report.find("\nvalgrind: ");
    if (failed != std::string::npos) {
        GTEST_SKIP() << "valgrind cannot run here, it failed itself:"
                     << report.substr(failed, report.find('\n', failed + 1) - failed);
    }
    ASSERT_TRUE(exitedWith(run.ending, 0, run.standardError)) << run.hang << "\n" << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_TRUE(wroteNothingOfItsOwn(run.standardError));
    EXPECT_EQ(run.figures.has(nameOf(Figure::Frames)) ? run.figures.at(Figure::Frames) : 0,
              kFrames);
}

} // namespace
