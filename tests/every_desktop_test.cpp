// What the program shows on every desktop it is tested on, written once and run over the desktops
// (support/desktop.h) as rows: its window, its picture, how it ends when asked and which keys end
// it, what a window nobody sees costs, and whether the session may still lock; its pace there is in
// desktop_pace_test.cpp. A row whose desktop isn't installed, or a test of what a desktop can't
// do, says it is skipped and why.
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/platform_lines.h"
#include "support/probed_run.h"
#include "support/program_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;

constexpr long kFramesFirst = 10; // seen before the window is hidden, and after it shows again

// Where the desktop gives it the whole output (a kiosk, the console), the window is that, found
// by its picture where the desktop can't list its windows.
TEST_P(OnEveryDesktop, WindowIs640By512AtAFixedSizeAndTitledOskrel) {
    const bool wholeOutput = GetParam().can.places == Placement::WholeOutput;
    if (!wholeOutput) {
        SKIP_WHERE_LACKING(GetParam(), Ability::Windows);
    }
    ASSERT_TRUE(desktop->start());
    const std::optional<WindowSeen> seen = desktop->window();
    if (!seen) {
        FAIL() << "the window went away";
    }
    if (GetParam().can.listsWindows) {
        EXPECT_EQ(seen->title, "Oskrel");
    }
    if (wholeOutput) {
        const std::optional<Picture> output = desktop->screen();
        if (!output) {
            FAIL() << "no picture of the whole output";
        }
        const bool sdl3 = runsOnSdl3(desktop->program().pid());
        std::printf("%s gives the window %dx%d; on %s it is %dx%d\n", GetParam().name,
                    output->width, output->height, sdl3 ? "SDL 3" : "SDL 2", seen->width,
                    seen->height);
        const std::vector<std::pair<int, int>> modes = desktop->programsModes();
        if (!modes.empty()) {
            // Where the program sets the mode (the console), the window is that mode, one of the
            // output's that holds it: SDL 2 takes the smallest by its area, SDL 3 another.
            EXPECT_EQ(seen->width, output->width);
            EXPECT_EQ(seen->height, output->height);
            std::vector<std::pair<int, int>> holding;
            std::copy_if(modes.begin(), modes.end(), std::back_inserter(holding),
                         [](const auto &mode) { return mode.first >= 640 && mode.second >= 512; });
            EXPECT_NE(std::find(holding.begin(), holding.end(),
                                std::make_pair(output->width, output->height)),
                      holding.end())
                << "not one of the output's modes that holds 640x512";
            if (!sdl3 && !holding.empty()) {
                EXPECT_EQ(std::make_pair(output->width, output->height),
                          *std::min_element(holding.begin(), holding.end(),
                                            [](const auto &a, const auto &b) {
                                                return static_cast<long>(a.first) * a.second <
                                                       static_cast<long>(b.first) * b.second;
                                            }))
                    << "SDL 2 took another than the smallest that holds 640x512";
            }
        } else if (sdl3) {
            // A kiosk offers it the whole output, and SDL 3 keeps a window of a fixed size at its
            // size, which cage shows in its top-left corner: not what the program means to show.
            expectQuitsWhenAsked(*desktop);
            GTEST_SKIP() << GetParam().name << ": SDL 3 keeps the window at " << seen->width << "x"
                         << seen->height << " of the output's " << output->width << "x"
                         << output->height << ", where the kiosk shows it in a corner";
        } else {
            EXPECT_EQ(seen->width, output->width) << "the window is not as wide as the output";
            EXPECT_EQ(seen->height, output->height) << "the window is not as high as the output";
        }
        expectQuitsWhenAsked(*desktop);
        return;
    }
    EXPECT_EQ(seen->width, 640);
    EXPECT_EQ(seen->height, 512);
    if (seen->sizeFixed) {
        EXPECT_TRUE(*seen->sizeFixed) << "the desktop may give the window another size";
    } else {
        std::printf("%s shows nothing of whether the size is fixed\n", GetParam().name);
    }
    expectQuitsWhenAsked(*desktop);
}

TEST_P(OnEveryDesktop, ShowsTheTurningCubeInTwoColours) {
    if (const std::optional<std::string> lacks = desktop->picturesLacking()) {
        GTEST_SKIP() << *lacks;
    }
    ASSERT_TRUE(desktop->start());
    const std::optional<Picture> first = desktop->picture();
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

// What the program takes over `span`: its share of a core, and the frames it presented.
WindowUse useOver(pid_t pid, LiveFrameCount &count, std::chrono::milliseconds span) {
    const long before = count.frames();
    const auto from = std::chrono::steady_clock::now();
    const double share = cpuShareOver(pid, span);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - from;
    return {share, static_cast<double>(count.frames() - before) / took.count()};
}

TEST_P(OnEveryDesktop, AWindowNobodySeesTakesNextToNoCpu) {
    constexpr auto kMeasuredFor = 2s;
    constexpr auto kSettleLimit = 1s; // for the presents begun before it was hidden
    SKIP_WHERE_LACKING(GetParam(), Ability::Hide);
    LiveFrameCount count(desktop->files() + "/frames-so-far");
    ASSERT_TRUE(desktop->start({count.setting()}));
    ASSERT_TRUE(count.waitFor(kFramesFirst, desktop->program().pid()));
    const WindowUse shown = useOver(desktop->program().pid(), count, kMeasuredFor);
    const Unseen how = desktop->hide();
    if (how == Unseen::Told) {
        // Measured from when SDL hands the program the window system's word.
        ASSERT_TRUE(count.waitUntilToldHidden(kHangLimit));
    } else {
        std::this_thread::sleep_for(kSettleLimit);
    }
    const WindowUse hidden = useOver(desktop->program().pid(), count, kMeasuredFor);
    desktop->show();
    ASSERT_TRUE(count.waitFor(count.frames() + kFramesFirst, desktop->program().pid()))
        << "the cube did not go on once the window showed again";
    expectQuitsWhenAsked(*desktop);
    judge(hiddenWindowLedger(how, shown, hidden,
                             desktop->report().at(Figure::FramesWhileToldHidden)));
}

TEST_P(OnEveryDesktop, LeavesTheSessionFreeToGoIdleAndLock) {
    SKIP_WHERE_LACKING(GetParam(), Ability::Idle);
    ASSERT_TRUE(desktop->start());
    EXPECT_TRUE(desktop->leavesSessionFreeToLock());
    EXPECT_TRUE(desktop->program().running()) << "the program ended while the session went idle";
    expectQuitsWhenAsked(*desktop);
    if (GetParam().can.idle == Idle::IdleOnly) {
        GTEST_SKIP() << GetParam().name << ": the session went idle, but its screen lock also "
                     << "heeds what this session doesn't run (GNOME's, gnome-session's "
                     << "inhibitors): whether it may lock is not known here";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEveryDesktop, ::testing::ValuesIn(kDesktops), CaseName());

// When its display goes away under it (the X server or the compositor ends), the program ends too,
// with status 1 and a line that says so: no user asked it to end. On X11 that line is Xlib's,
// which ends the program itself; on Wayland it is the program's own. A desktop of its own, since
// this one is gone after.
class LosingItsDisplay : public ::testing::TestWithParam<DesktopRow> {};

// The program, its display gone: it ends (a hang, within kHangLimit, fails), with status 1 and a
// line that says so, its own or, where they end it first, Xlib's or GTK's.
void expectEndedSayingSo(Child &program, const std::string &driver) {
    const WaitedEnd end = waitForEnd(program, kHangLimit);
    ASSERT_TRUE(end.hang.empty()) << end.hang << ", once its display went away";
    const std::string said = program.standardError();
    EXPECT_TRUE(exitedWith(end.ending, 1, said)) << "on " << driver;
    const std::vector<std::string> own = programLines(said);
    if (driver == "x11") {
        EXPECT_EQ(own, std::vector<std::string>{}) << "on X11, where Xlib says why";
        EXPECT_TRUE(said.find("X connection to ") != std::string::npos ||
                    said.find("XIO:") != std::string::npos ||
                    said.find("X Error of failed request: ") != std::string::npos)
            << "no line of Xlib's: " << said;
    } else if (said.find("Error reading events from display") != std::string::npos) {
        // GTK, drawing the title bar through libdecor on GNOME, saw it first and ended it.
        EXPECT_EQ(own, std::vector<std::string>{}) << "on " << driver << ", where GTK says why";
    } else {
        ASSERT_EQ(own.size(), 1U) << "on " << driver << ": " << said;
        EXPECT_EQ(own.front().rfind("SDL display connection lost: ", 0), 0U) << own.front();
    }
}

TEST_P(LosingItsDisplay, EndsTheProgramWithStatusOneAndALineSayingSo) {
    SKIP_WHERE_LACKING(GetParam(), Ability::LoseDisplay);
    std::unique_ptr<Desktop> desktop;
    try {
        desktop = startDesktop(GetParam());
    } catch (const CannotTestHere &impossible) {
        GTEST_SKIP() << impossible.what();
    }
    // On X11, Xlib ends the program from within SDL's call, and nothing is taken down: what the
    // libraries under it still hold then is no leak of the program's (a sanitizer's run).
    std::vector<std::string> variables;
    if (const char *asan = std::getenv("ASAN_OPTIONS")) {
        variables.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    }
    ASSERT_TRUE(desktop->start(variables));
    const std::string driver = desktop->videoDriver();
    desktop->loseDisplay();
    Child &program = desktop->program();
    expectEndedSayingSo(program, driver);
}

// Where SDL's present waits for good on a connection that has ended (SDL 3.4's on Wayland may, once
// the compositor has gone), the loop never sees the request to quit: the program still ends, as it
// does when the loop sees it.
TEST_P(LosingItsDisplay, EndsTheProgramEvenWhileAPresentWaitsForGood) {
    SKIP_WHERE_LACKING(GetParam(), Ability::LoseDisplay);
    constexpr const char *kNotOwn = ", where the display's library, not the program, ends it when "
                                    "the display goes";
    if (GetParam().server == Server::Xvfb || GetParam().server == Server::XorgWithModes) {
        GTEST_SKIP() << "the program is on X11" << kNotOwn;
    }
    std::unique_ptr<Desktop> desktop;
    try {
        desktop = startDesktop(GetParam());
    } catch (const CannotTestHere &impossible) {
        GTEST_SKIP() << impossible.what();
    }
    // Frames enough for any compositor to have shown the window, and then no more.
    constexpr long kStuckPresent = 30;
    ASSERT_TRUE(desktop->start({std::string(kStuckAfter) + "=" + std::to_string(kStuckPresent)},
                               {OSKREL_SLOW_PRESENTS}));
    const auto stuckBy = std::chrono::steady_clock::now() + kHangLimit;
    while (desktop->framesPresented() < kStuckPresent - 1 &&
           std::chrono::steady_clock::now() < stuckBy) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(desktop->framesPresented(), kStuckPresent - 1) << "its presents never got stuck";
    const std::string driver = desktop->videoDriver();
    if (driver != "wayland") {
        desktop->program().signal(SIGKILL); // its present waits for good, whatever it is asked
        GTEST_SKIP() << "the program is on " << driver << kNotOwn;
    }
    desktop->loseDisplay();
    expectEndedSayingSo(desktop->program(), driver);
}

INSTANTIATE_TEST_SUITE_P(Desktops, LosingItsDisplay, ::testing::ValuesIn(kDesktops), CaseName());

// The first cell of each row of the README's table of the desktops the program is tested on.
std::vector<std::string> readmesDesktops() {
    const std::string readme = readFile(OSKREL_README);
    const std::size_t section = readme.find("## The desktops it is tested on");
    std::vector<std::string> cells;
    if (section == std::string::npos) {
        return cells;
    }
    std::istringstream lines(readme.substr(section));
    bool inTable = false;
    for (std::string line; std::getline(lines, line) && (!inTable || !line.empty());) {
        inTable = inTable || line.rfind("| ", 0) == 0;
        if (line.rfind("| ", 0) == 0 && line.rfind("|---", 0) != 0) {
            cells.push_back(line.substr(2, line.find(" |", 2) - 2));
        }
    }
    if (!cells.empty()) {
        cells.erase(cells.begin()); // its heading
    }
    return cells;
}

// The README's table names each row's desktop as the row has it, and no other, so that its users
// hear of a new one and of one that is gone.
TEST(Desktops, TheReadmesTableHasARowForEachAndNoOther) {
    const std::vector<std::string> table = readmesDesktops();
    ASSERT_FALSE(table.empty()) << "the README has no table of desktops";
    for (const DesktopRow &row : kDesktops) {
        EXPECT_NE(std::find(table.begin(), table.end(), row.readme), table.end())
            << row.name << " (\"" << row.readme << "\") is not in the README's table of desktops";
    }
    for (const std::string &cell : table) {
        EXPECT_TRUE(std::any_of(std::begin(kDesktops), std::end(kDesktops),
                                [&](const DesktopRow &row) { return cell == row.readme; }))
            << "the README's table names \"" << cell << "\", which no row is";
    }
}

// The words of the array `name` in the shell script `text` (NAME=(WORD ... WORD), over lines).
std::vector<std::string> shellArray(const std::string &text, const std::string &name) {
    const std::size_t begins = text.find("\n" + name + "=(");
    if (begins == std::string::npos) {
        return {};
    }
    const std::size_t from = begins + name.size() + 3;
    std::istringstream words(text.substr(from, text.find(')', from) - from));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// What `./dev.sh test` installs has every row's packages, each marked as the row marks it (one
// that only a later release has, with its "?").
TEST(Desktops, DevShInstallsEachRowsPackages) {
    const std::vector<std::string> installed =
        shellArray(readFile(OSKREL_DEV_SH), "desktop_packages");
    ASSERT_FALSE(installed.empty()) << "dev.sh has no desktop_packages";
    for (const DesktopRow &row : kDesktops) {
        std::istringstream packages(row.packages);
        for (std::string package; packages >> package;) {
            EXPECT_NE(std::find(installed.begin(), installed.end(), package), installed.end())
                << row.name << " needs " << package << ", which dev.sh's desktop_packages lacks";
        }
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
    const UserAction &action = std::get<1>(GetParam());
    if (action.request == Request::Close) {
        SKIP_WHERE_LACKING(std::get<0>(GetParam()), Ability::Close);
    } else if (action.request == Request::Key) {
        SKIP_WHERE_LACKING(std::get<0>(GetParam()), Ability::Keys);
    }
    expectActionAnswered(*desktop, action);
}

INSTANTIATE_TEST_SUITE_P(Desktops, EachAction,
                         ::testing::Combine(::testing::ValuesIn(kDesktops),
                                            ::testing::ValuesIn(userActions())),
                         [](const ::testing::TestParamInfo<EachAction::ParamType> &tested) {
                             return std::string(std::get<0>(tested.param).name) + "_" +
                                    std::get<1>(tested.param).name;
                         });

} // namespace
