// What the tests of the running program check on every desktop: what its window shows, and how
// it ends when asked to.
#pragma once

#include "keeper.h"
#include "picture.h"
#include "platform_lines.h"
#include "process.h"
#include "verdict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

constexpr const char *kTitle = "Oskrel";

// Whether the program runs on SDL 3, through its compatibility layer for SDL 2.
inline bool runsOnSdl3(pid_t program) {
    return readFile("/proc/" + std::to_string(program) + "/maps").find("/libSDL3") !=
           std::string::npos;
}

// Checks a screenshot of the running window: the two colours, whole 2x2 units, and a cube's worth
// of lines around the centre of the logical area, which is the middle of the window, however
// much more than 640x512 the desktop gave it (a kiosk's output, the console's mode).
inline void expectCubePicture(const Picture &picture) {
    if (const auto foreign = firstForeignColour(picture)) {
        ADD_FAILURE() << *foreign << "; see " << savePpm(picture, "screenshot");
    }
    if (const auto split = firstSplitUnit(picture)) {
        ADD_FAILURE() << *split << "; see " << savePpm(picture, "screenshot");
    }
    // Twelve edges of a cube about 70 units across light a few hundred units at the least.
    EXPECT_GT(picture.litUnitCount(), 300);
    // In units; a margin of an odd number of units leaves the middle half a unit to one side.
    const double middleX = picture.width / 4.0;
    const double middleY = picture.height / 4.0;
    for (int uy = 0; uy < picture.height / 2; ++uy) {
        for (int ux = 0; ux < picture.width / 2; ++ux) {
            if (picture.isLitUnit(ux, uy)) {
                ASSERT_LT(std::hypot(ux - middleX, uy - middleY), 75.5)
                    << "unit (" << ux << ", " << uy << ") lit far from the cube; see "
                    << savePpm(picture, "screenshot");
            }
        }
    }
}

// Passes when the process exited with `status`; otherwise says how it ended, or that it hadn't,
// and what it wrote on stderr (a sanitizer's report, a platform's line).
inline ::testing::AssertionResult exitedWith(const std::optional<Ending> &ending, int status,
                                             const std::string &standardError) {
    if (ending && ending->exited && ending->status == status) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << describe(ending) << ", not exit status " << status;
    if (standardError.empty()) {
        return failure << "; nothing on stderr";
    }
    return failure << "; on stderr:\n" << standardError;
}

// Passes when the program wrote no line of its own on stderr; the lines the libraries under SDL
// wrote there are only printed.
inline ::testing::AssertionResult wroteNothingOfItsOwn(const std::string &standardError) {
    const std::vector<std::string> own = programLines(standardError);
    if (own.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the program wrote on stderr:";
    for (const std::string &line : own) {
        failure << "\n  \"" << line << '"';
    }
    return failure;
}

// Asked to quit with the frame probe preloaded, writing its report at `report`: ends with status
// 0, saying nothing, and by what the probe saw, draws no frame once SDL has handed it the request
// and is gone within kQuitWithin of its own time (verdict.h).
inline void expectQuitsCleanly(Child &program, const std::string &report) {
    const WaitedEnd end = waitForEnd(program, kHangLimit);
    ASSERT_TRUE(end.hang.empty()) << end.hang << ", once asked to quit";
    ASSERT_TRUE(exitedWith(end.ending, 0, program.standardError()));
    EXPECT_TRUE(wroteNothingOfItsOwn(program.standardError()));
    EXPECT_EQ(program.standardOutput(), "");
    judge(quitLedger(Report::read(report), Keeper::ofThisProcess().emulator()));
}
