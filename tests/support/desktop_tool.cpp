// The scripts' way to the desktops the tests use (tests/support/desktop.h): starts a row's desktop
// as the tests do, says how a program reaches it, then does on request what a test does there,
// until its input ends or it is asked to stop (SIGTERM, SIGINT), and takes the desktop down.
//   oskrel_desktop ROW [--runtime DIR] [SERVER-ARGUMENT...]
//   oskrel_desktop --rows   the rows, a line each: its name, its output's rate at the start (Hz)
//                           and its line in the README's table of desktops
// DIR is made as the compositor's runtime folder (one in a pristine root, say); a SERVER-ARGUMENT
// goes to an X server (e.g. -extension GLX). Once the desktop takes clients it writes, a line each:
//   env NAME=VALUE   the session's environment for a program there (home, runtime folder, bus,
//                    display)
//   as WORD...       the command a program there runs under ("as" alone where it is none)
//   files DIR        a folder a program there may write in
//   ready
// then reads requests, a line each, and answers each with "ok", "ok VALUE" or "failed: REASON":
//   share FILE       a copy of FILE that a program there can read: its path
//   frame PID        waits for the window of the program the script started, PID, to show a
//                    drawn frame (its probe counting in the folder `files` names, frames-presented)
//   close | show
//   hide             hides the window as its user would, and answers what that leaves the program
//                    with: told, held-back or unsaid (failed where nothing can hide it)
//   press KEY        a key of keys.h, by its name (Escape, LetterA, Space)
//   refresh HZ       switches the output to its mode at HZ
//   picture FILE     writes the whole output as it shows now (the window where the desktop gives
//                    pictures of it alone) to FILE, a PNG
// Where the row's desktop isn't installed it ends at once with status 77 (skipped), saying why on
// stderr; an unknown row or one that doesn't start ends it with status 1.
#include "desktop.h"
#include "harness/keys.h"
#include "png_image.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSkipped = 77;

const char *unseenWord(Unseen unseen) {
    switch (unseen) {
    case Unseen::Told:
        return "told";
    case Unseen::HeldBack:
        return "held-back";
    case Unseen::Unsaid:
        return "unsaid";
    case Unseen::CannotHide:
        break;
    }
    return "cannot-hide";
}

void stopReading(int) {
    // The read of the next request ends (EINTR), and the desktop is taken down as at the end of
    // the input.
}

// Does one request; its answer's value, if any. Throws with the reason where it fails.
std::string serve(Desktop &desktop, const std::string &verb, const std::string &argument) {
    if (verb == "share") {
        return desktop.share(argument);
    }
    if (verb == "frame") {
        const long pid = std::strtol(argument.c_str(), nullptr, 10);
        if (pid <= 0) {
            throw std::runtime_error("frame takes the program's process id");
        }
        if (const std::optional<std::string> hung =
                desktop.waitForFirstFrameOf(static_cast<pid_t>(pid))) {
            throw std::runtime_error("no frame " + *hung);
        }
    } else if (verb == "close") {
        desktop.close();
    } else if (verb == "hide") {
        return unseenWord(desktop.hide());
    } else if (verb == "show") {
        desktop.show();
    } else if (verb == "press") {
        const KeyName *key = keyNamed(argument.c_str());
        if (key == nullptr) {
            throw std::runtime_error("no key named " + argument);
        }
        desktop.press(*key);
    } else if (verb == "refresh") {
        desktop.setRefresh(std::stod(argument));
    } else if (verb == "picture") {
        std::optional<Picture> shown = desktop.screen();
        if (!shown) {
            shown = desktop.picture();
        }
        if (!shown || !writePng(*shown, argument)) {
            throw std::runtime_error("no picture written to " + argument);
        }
    } else {
        throw std::runtime_error("no request named " + verb);
    }
    return "";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROW [--runtime DIR] [SERVER-ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--rows") {
        for (const DesktopRow &known : kDesktops) {
            std::printf("%s %g %s\n", known.name, known.refreshHz, known.readme);
        }
        return 0;
    }
    const DesktopRow *row = desktopRow(argv[1]);
    if (row == nullptr) {
        std::fprintf(stderr, "no desktop named %s; the rows are:\n", argv[1]);
        for (const DesktopRow &known : kDesktops) {
            std::fprintf(stderr, "  %-10s %s\n", known.name, known.readme);
        }
        return 1;
    }
    std::string runtime;
    std::vector<std::string> serverArguments;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--runtime" && i + 1 < argc) {
            runtime = argv[++i];
        } else {
            serverArguments.emplace_back(argv[i]);
        }
    }
    struct sigaction stop = {};
    stop.sa_handler = stopReading;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    std::unique_ptr<Desktop> desktop;
    try {
        desktop = startDesktop(*row, {serverArguments, runtime});
    } catch (const CannotTestHere &impossible) {
        std::fprintf(stderr, "%s: %s\n", row->name, impossible.what());
        return kSkipped;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s did not start: %s\n", row->name, failure.what());
        return 1;
    }
    for (const std::string &variable : desktop->clientEnvironment()) {
        std::cout << "env " << variable << "\n";
    }
    std::cout << "as";
    for (const std::string &word : desktop->asClient({})) {
        std::cout << " " << word;
    }
    // Each answer is flushed as it is written: a script waits for it.
    std::cout << "\nfiles " << desktop->files() << "\nready\n" << std::flush;

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb;
        std::string argument;
        words >> verb;
        std::getline(words >> std::ws, argument);
        try {
            const std::string value = serve(*desktop, verb, argument);
            std::cout << "ok" << (value.empty() ? "" : " " + value) << '\n' << std::flush;
        } catch (const std::exception &failure) {
            std::cout << "failed: " << failure.what() << '\n' << std::flush;
        }
    }
    return 0;
}
