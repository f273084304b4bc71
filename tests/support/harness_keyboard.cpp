#include "harness_keyboard.h"

#include "harness/pace.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Whether the keyboard has said `lines` lines in all ("ready", then "sent NAME" a key) within
// `limit`; false at once where it has ended.
bool waitForLines(Child &keyboard, long lines, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool ended = !keyboard.running(); // before what it said, which is then whole
        const std::string said = keyboard.standardOutput();
        if (std::count(said.begin(), said.end(), '\n') >= lines) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

HarnessKeyboard::HarnessKeyboard(Session &session, const char *built, const std::string &packages,
                                 const std::vector<std::string> &environment,
                                 const std::string &desktop) {
    const std::string tool = session.share(requireBuilt(built, "keyboard", packages));
    // The keyboard, a helper of the session's user, reads its keys from here.
    const std::string fifo = session.work() + "/keys";
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        keys_ =
            open(fifo.c_str(), O_RDWR | O_CLOEXEC); // read and write: it never waits for a reader
        session.giveToUser(fifo);
    }
    if (keys_ < 0) {
        throw std::runtime_error("cannot make the keyboard's FIFO " + fifo);
    }
    keyboard_ = &session.start(Role::Helper, {tool, fifo}, environment);
    if (!waitForLines(*keyboard_, 1, kHangLimit)) {
        throw std::runtime_error("no keyboard on " + desktop + ", " +
                                 describe(keyboard_->waitFor(0ms)) + ": " +
                                 keyboard_->standardError());
    }
}

HarnessKeyboard::~HarnessKeyboard() {
    // The session stops the keyboard itself.
    close(keys_);
}

void HarnessKeyboard::type(const std::string &name) {
    const std::string line = name + "\n";
    if (write(keys_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        !waitForLines(*keyboard_, 2 + sent_++, kHangLimit)) {
        throw std::runtime_error("the keyboard did not send " + name + ": " +
                                 keyboard_->standardError());
    }
}
