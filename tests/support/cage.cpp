#include "cage.h"

#include "process.h"

#include <stdexcept>

Cage::Cage(Session &session, const DesktopRow &row) : HeadlessCompositor(session, row) {
    std::vector<std::string> command = shellCommand(row);
    command.front() = requireProgram(command.front(), row.packages);
    // cage runs one program, and ends when it ends: here a stand-in, so that the tests may start
    // the program, and start it again, as another client. Where the row's programs reach cage
    // through Xwayland, it first tells the harness the X display cage hands what it runs.
    command.insert(command.end(),
                   {"--", session.share(requireBuilt(OSKREL_KIOSK_STAND_IN, "kiosk stand-in",
                                                     "libwayland-dev"))});
    if (xwaylandWanted()) {
        command.push_back(noteXDisplayCommand());
    }
    start("cage", command, wlrootsHeadless(), [&] {
        if (!xwaylandWanted()) {
            return true;
        }
        const std::string display = notedXDisplay();
        useXwayland(display);
        return !display.empty();
    });
}

std::optional<CompositorView> Cage::view(const std::string & /*title*/) {
    // Whatever cage shows is the one window it has.
    return viewByPicture();
}

void Cage::ask(WindowRequest /*request*/, const std::string & /*title*/) {
    throw NotOnThisDesktop(std::string(row().name) +
                           ": a kiosk has no title bar, task bar or workspaces");
}

void Cage::setRefresh(double /*hz*/) {
    throw NotOnThisDesktop(std::string(row().name) + "'s output has no modes to switch");
}

::testing::AssertionResult Cage::leavesSessionFreeToLock(const CompositorView & /*shown*/) {
    throw NotOnThisDesktop(std::string(row().name) +
                           " tells a client nothing of the seat's idling");
}
