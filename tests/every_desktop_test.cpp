// What the program shows on every desktop it is tested on, written once and run over the desktops
// (support/desktop.h) as rows: its window, its picture, how it ends when asked and which keys end
// it, what a window nobody sees costs, and whether the session may still lock; its pace there is in
// desktop_pace_test.cpp. A row whose desktop isn't installed, or a test of what a desktop can't
// do, says it is skipped and why.
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/probed_run.h"
#include "support/program_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;

constexpr long kFramesFirst = 10; // seen before the window is hidden, and after it shows again

TEST_P(OnEveryDesktop, WindowIs640By512AtAFixedSizeAndTitledOskrel) {
    ASSERT_TRUE(desktop->start());
    const std::optional<WindowSeen> seen = desktop->window();
    if (!seen) {
        FAIL() << "the window went away";
    }
    EXPECT_EQ(seen->width, 640);
    EXPECT_EQ(seen->height, 512);
    EXPECT_EQ(seen->title, "Oskrel");
    if (seen->sizeFixed) {
        EXPECT_TRUE(*seen->sizeFixed) << "the desktop may give the window another size";
    } else {
        std::printf("%s shows nothing of whether the size is fixed\n", GetParam().name);
    }
    expectQuitsWhenAsked(*desktop);
}

TEST_P(OnEveryDesktop, ShowsTheTurningCubeInTwoColours) {
    ASSERT_TRUE(desktop->start());
    const auto first = desktop->picture();
    if (!first) {
        FAIL() << "no picture of the window";
    }
    expectCubePicture(*first);
    // The cube has turned once another picture shows, however long the machine takes to draw it.
    std::optional<Picture> later;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    do {
        std::this_thread::sleep_for(20ms);
        later = desktop->picture();
    } while (later && later->pixels == first->pixels &&
             std::chrono::steady_clock::now() < deadline);
    if (!later) {
        FAIL() << "no picture of the window once it had shown a frame";
    }
    expectCubePicture(*later);
    EXPECT_NE(first->pixels, later->pixels)
        << "the cube did not turn in " << kHangLimit.count() << " s";
    expectQuitsWhenAsked(*desktop);
}

TEST_P(OnEveryDesktop, AWindowNobodySeesTakesNextToNoCpu) {
    constexpr auto kHiddenFor = 2s;
    constexpr auto kSettleLimit = 1s; // for the presents begun before it was hidden
    LiveFrameCount count(desktop->files() + "/frames-so-far");
    ASSERT_TRUE(desktop->start({count.setting()}));
    ASSERT_TRUE(count.waitFor(kFramesFirst, kHangLimit));
    const double shownShare = cpuShareOver(desktop->program().pid(), kHiddenFor);
    Unseen how = Unseen::Told;
    try {
        how = desktop->hide();
    } catch (const CannotTestHere &impossible) {
        expectQuitsWhenAsked(*desktop);
        GTEST_SKIP() << impossible.what();
    }
    if (how == Unseen::Told) {
        // Measured from when SDL hands the program the window system's word.
        ASSERT_TRUE(count.waitUntilToldHidden(kHangLimit));
    } else {
        std::this_thread::sleep_for(kSettleLimit);
    }
    const double share = cpuShareOver(desktop->program().pid(), kHiddenFor);
    desktop->show();
    std::printf("hidden for %.0f s: %.1f%% of a core, where shown it took %.1f%%\n",
                std::chrono::duration<double>(kHiddenFor).count(), share * 100, shownShare * 100);
    ASSERT_TRUE(count.waitFor(count.frames() + kFramesFirst, kHangLimit))
        << "the cube did not go on once the window showed again";
    expectQuitsWhenAsked(*desktop);
    if (how == Unseen::Unsaid) {
        GTEST_SKIP() << GetParam().name << " tells the window nothing of being hidden and holds "
                     << "none of its frames back: it draws on as if shown";
    }
    EXPECT_LE(share, mostCpuShareUnseen(how, shownShare)) << "a window nobody sees took CPU";
    if (how == Unseen::Told) {
        EXPECT_EQ(desktop->report().at(Figure::FramesWhileToldHidden), 0)
            << "frames presented once SDL had told the program its window was hidden";
    }
}

TEST_P(OnEveryDesktop, LeavesTheSessionFreeToGoIdleAndLock) {
    ASSERT_TRUE(desktop->start());
    ::testing::AssertionResult free = ::testing::AssertionFailure();
    try {
        free = desktop->leavesSessionFreeToLock();
    } catch (const CannotTestHere &impossible) {
        expectQuitsWhenAsked(*desktop);
        GTEST_SKIP() << impossible.what();
    }
    EXPECT_TRUE(free);
    EXPECT_TRUE(desktop->program().running()) << "the program ended while the session went idle";
    expectQuitsWhenAsked(*desktop);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEveryDesktop, ::testing::ValuesIn(kDesktops), CaseName());

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The README's table of the desktops the program is tested on names each row (by its name up to a
// rate: Xorg60Hz is Xorg), so that its users hear of a new one.
TEST(Desktops, EachRowIsInTheReadmesTable) {
    const std::string readme = readFile(OSKREL_README);
    const std::size_t section = readme.find("## The desktops it is tested on");
    ASSERT_NE(section, std::string::npos) << "the README has no table of desktops";
    std::istringstream lines(readme.substr(section));
    std::vector<std::string> table;
    for (std::string line; std::getline(lines, line) && (table.empty() || !line.empty());) {
        if (line.rfind("| ", 0) == 0) {
            table.push_back(lowered(line));
        }
    }
    for (const DesktopRow &row : kDesktops) {
        std::string name = lowered(row.name);
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "hz") == 0) {
            name.resize(name.find_last_not_of("0123456789", name.size() - 3) + 1);
        }
        EXPECT_TRUE(std::any_of(
            table.begin(), table.end(),
            [&](const std::string &line) { return line.find(name) != std::string::npos; }))
            << row.name << " is not in the README's table of desktops";
    }
}

// Each thing a user does to the program, on each desktop: a close, Ctrl+C and a session's end each
// end it with status 0, saying nothing; so does Escape, with no frame after it; no other key does
// anything.
class EachAction : public ::testing::TestWithParam<std::tuple<DesktopRow, UserAction>>,
                   protected OnDesktop {
  protected:
    void SetUp() override { takeDesktop(std::get<0>(GetParam())); }
};

TEST_P(EachAction, EndsTheProgramOnlyWhereItQuits) {
    expectActionAnswered(*desktop, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Desktops, EachAction,
                         ::testing::Combine(::testing::ValuesIn(kDesktops),
                                            ::testing::ValuesIn(userActions())),
                         [](const ::testing::TestParamInfo<EachAction::ParamType> &tested) {
                             return std::string(std::get<0>(tested.param).name) + "_" +
                                    std::get<1>(tested.param).name;
                         });

} // namespace
