#include "compositor_desktop.h"

#include "cage.h"
#include "gnome_shell.h"
#include "kwin.h"
#include "labwc.h"
#include "program_checks.h"
#include "sway.h"

#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kSettledLooks = 3; // 50 ms apart

// A compositor can run here only where its user, nobody, reaches the program: not a sanitizer
// run's preloads in the build folder.
void requireNoSanitizers(const DesktopRow &row) {
    if (!inheritedSanitizerSettings().empty()) {
        throw NotOnThisDesktop(std::string(row.name) +
                               " in a sanitizer run: its user can't reach the sanitizers' "
                               "preloads in the build folder");
    }
}

// The one start of every compositor's desktop, over the compositor's class.
template <typename Compositor>
std::unique_ptr<Desktop> startCompositor(const DesktopRow &row, const DesktopSetting &setting) {
    requireNoSanitizers(row);
    return std::make_unique<CompositorDesktop>(
        row, setting, [](Session &session, const DesktopRow &itsRow) {
            return std::make_unique<Compositor>(session, itsRow);
        });
}

} // namespace

std::unique_ptr<Desktop> startSway(const DesktopRow &row, const DesktopSetting &setting) {
    return startCompositor<Sway>(row, setting);
}

std::unique_ptr<Desktop> startLabwc(const DesktopRow &row, const DesktopSetting &setting) {
    return startCompositor<Labwc>(row, setting);
}

std::unique_ptr<Desktop> startCage(const DesktopRow &row, const DesktopSetting &setting) {
    return startCompositor<Cage>(row, setting);
}

std::unique_ptr<Desktop> startGnomeShell(const DesktopRow &row, const DesktopSetting &setting) {
    return startCompositor<GnomeShell>(row, setting);
}

std::unique_ptr<Desktop> startKwin(const DesktopRow &row, const DesktopSetting &setting) {
    return startCompositor<Kwin>(row, setting);
}

CompositorDesktop::CompositorDesktop(
    const DesktopRow &row, const DesktopSetting &setting,
    const std::function<std::unique_ptr<HeadlessCompositor>(Session &, const DesktopRow &)> &make)
    : Desktop(row, setting), compositor_(make(session(), row)) {}

std::optional<CompositorView> CompositorDesktop::view() {
    return compositor_->view(kTitle);
}

bool CompositorDesktop::waitForFrame(const std::function<bool()> &hung) {
    // Once the window shows lines and has stayed where it is for a few looks: the compositor may
    // still move it, or add or take away its title bar, just after it maps.
    std::optional<CompositorView> settled;
    int looks = 0; // in a row, with the view where `settled` has it
    do {
        const std::optional<CompositorView> found = view();
        looks = found && found == settled ? looks + 1 : 1;
        settled = found;
        if (settled && looks >= kSettledLooks) {
            // Where the compositor gives no pictures, a frame presented is the frame drawn.
            bool drawn = false;
            if (picturesLacking()) {
                drawn = framesPresented() > 0;
            } else {
                const std::optional<Picture> shown = picture();
                drawn = shown && shown->litUnitCount() > 0;
            }
            if (drawn && view() == settled) {
                return true;
            }
        }
        std::this_thread::sleep_for(50ms);
    } while (!hung());
    return false;
}

std::optional<std::string> CompositorDesktop::windowWithheld() {
    return compositor_->withheld(kTitle);
}

std::optional<WindowSeen> CompositorDesktop::window() {
    const std::optional<CompositorView> shown = view();
    if (!shown) {
        return std::nullopt;
    }
    // A tiling compositor fills its workspace with a window that asks for no fixed size.
    return WindowSeen{shown->area.width, shown->area.height, kTitle, videoDriver() == "x11",
                      shown->sizeFixed};
}

std::optional<Picture> CompositorDesktop::picture() {
    // Where the window is now, as the compositor has it.
    const std::optional<CompositorView> shown = view();
    if (!shown) {
        return std::nullopt;
    }
    const std::optional<ArgbImage> shot = compositor_->screenshot(shown->area);
    return shot ? std::optional<Picture>(pictureOf(*shot)) : std::nullopt;
}

std::optional<Picture> CompositorDesktop::screen() {
    const std::optional<ArgbImage> shot = compositor_->screenshot(std::nullopt);
    return shot ? std::optional<Picture>(pictureOf(*shot)) : std::nullopt;
}

void CompositorDesktop::close() {
    compositor_->ask(WindowRequest::Close, kTitle);
}

void CompositorDesktop::press(const KeyName &key) {
    compositor_->ask(WindowRequest::Focus, kTitle);
    compositor_->typeKey(key.xkbName);
}

void CompositorDesktop::hideWindow() {
    compositor_->ask(WindowRequest::Hide, kTitle);
}

void CompositorDesktop::show() {
    compositor_->ask(WindowRequest::Show, kTitle);
}

::testing::AssertionResult CompositorDesktop::leavesSessionFreeToLock() {
    const std::optional<CompositorView> shown = view();
    if (!shown) {
        return ::testing::AssertionFailure() << "the window went away";
    }
    return compositor_->leavesSessionFreeToLock(*shown);
}

void CompositorDesktop::switchRefresh(double hz) {
    compositor_->setRefresh(hz);
}

std::vector<std::string> CompositorDesktop::clientEnvironment() const {
    return compositor_->clientEnvironment();
}
