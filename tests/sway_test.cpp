// The program on a private headless sway, in what only sway shows: the window floats at its size on
// a tiling compositor, under the name of its desktop entry; and its size on a HiDPI output.
#include "support/compositor_desktop.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/sway.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// What the desktop matches a running app id against: the entry's StartupWMClass.
std::string startupWmClass() {
    std::ifstream entry(OSKREL_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(entry, line)) {
        if (line.rfind("StartupWMClass=", 0) == 0) {
            return line.substr(line.find('=') + 1);
        }
    }
    return "";
}

class OnSway : public ::testing::Test, protected OnDesktop {
  protected:
    void SetUp() override { takeDesktop(*desktopRow("Sway")); }
};

TEST_F(OnSway, WindowIs640By512AndFloatsUnderTheDesktopEntrysName) {
    ASSERT_TRUE(desktop->start());
    const auto shown = dynamic_cast<CompositorDesktop &>(*desktop).view();
    if (!shown) {
        FAIL() << "the window went away";
    }
    const CompositorView &view = *shown;
    // A tiling compositor fills its workspace with a window that asks for no fixed size.
    EXPECT_EQ(view.area.width, 640);
    EXPECT_EQ(view.area.height, 512);
    EXPECT_EQ(view.floating, true) << "the window is tiled";
    const std::string entryName = std::filesystem::path(OSKREL_DESKTOP_ENTRY).stem().string();
    EXPECT_TRUE(view.appId == startupWmClass() || view.appId == entryName)
        << "app id " << view.appId << " names neither " << entryName << ".desktop nor its "
        << "StartupWMClass " << startupWmClass();
    expectQuitsWhenAsked(*desktop);
}

// At a scale of 2, as a HiDPI screen has it, SDL 2 asks for 640 by 512 of the desktop's units,
// which sway draws at twice that in pixels; sdl2-compat asks for 640 by 512 pixels, which are 320
// by 256 units, and the window shows at half that size.
TEST_F(OnSway, AtAScaleOfTwoTheWindowIs640By512UnitsOnSdl2And640By512PixelsOnSdl3) {
    auto &sway = dynamic_cast<Sway &>(dynamic_cast<CompositorDesktop &>(*desktop).compositor());
    sway.setScale(2);
    struct Restored {
        Sway &sway;
        ~Restored() { sway.setScale(1); }
    } restored{sway};
    ASSERT_TRUE(desktop->start());
    const bool sdl3 = runsOnSdl3(desktop->program().pid());
    const auto shown = dynamic_cast<CompositorDesktop &>(*desktop).view();
    if (!shown) {
        FAIL() << "the window went away";
    }
    // In the desktop's units: at twice the pixels each, half as many for SDL 3's 640 by 512.
    const int width = sdl3 ? 320 : 640;
    const int height = sdl3 ? 256 : 512;
    const char *sdl = sdl3 ? "sdl2-compat" : "SDL 2";
    EXPECT_EQ(shown->area.width, width) << sdl;
    EXPECT_EQ(shown->area.height, height) << sdl;
    expectQuitsWhenAsked(*desktop);
}

} // namespace
