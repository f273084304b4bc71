// The program on a private headless sway, in what only sway shows: the window floats at its size on
// a tiling compositor, under the name of its desktop entry.
#include "support/compositor_desktop.h"
#include "support/desktop.h"
#include "support/program_checks.h"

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

} // namespace
