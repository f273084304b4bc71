// The console with no desktop: the program on the kernel's own display (KMS/DRM), as from a text
// login. It runs in the console's test machine (console/machine.sh), on the kernel's virtual
// display (vkms), where the program takes the display's output whole; what it shows is read back
// from the framebuffer the output scans out, and keys come from a uinput keyboard. Outside that
// machine the row can't run, and says where its cases run.
#pragma once

#include "desktop.h"
#include "harness_keyboard.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Set in the console's test machine, for the tests it runs.
constexpr const char *kConsoleMachineVariable = "OSKREL_CONSOLE_MACHINE";
// The name the harness's keyboard there gives its device.
constexpr const char *kConsoleKeyboardName = "oskrel test keyboard";

class ConsoleDesktop : public Desktop {
  public:
    ConsoleDesktop(const DesktopRow &row, const DesktopSetting &setting);

    // The output's mode, which SDL chose for the window; the console lists no windows.
    std::optional<WindowSeen> window() override;
    std::optional<Picture> picture() override { return screen(); }
    std::optional<Picture> screen() override;
    std::vector<std::pair<int, int>> programsModes() override;
    void close() override;
    void press(const KeyName &key) override;
    void show() override;
    ::testing::AssertionResult leavesSessionFreeToLock() override;
    void loseDisplay() override;
    std::vector<std::string> clientEnvironment() const override;

  protected:
    void hideWindow() override;
    void switchRefresh(double hz) override;
    bool waitForFrame(const std::function<bool()> &hung) override;

  private:
    std::unique_ptr<HarnessKeyboard> keyboard_;
};
