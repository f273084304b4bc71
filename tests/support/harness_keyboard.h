// The harness's keyboard where a desktop has none of its own: a helper of the session's (a
// compositor's virtual keyboard, a uinput device on the console) that says "ready" once the
// desktop has it, then presses and releases each key whose XKB name it reads from a FIFO, a line
// each, and says "sent NAME" once it has. It is there before the program starts, as a real
// keyboard is.
#pragma once

#include "process.h"
#include "session.h"

#include <string>
#include <vector>

class HarnessKeyboard {
  public:
    // Starts `tool` (built at `built`, by `packages`) in `session` with `environment`, and returns
    // once it says it is ready; `desktop` names where, for a failure.
    HarnessKeyboard(Session &session, const char *built, const std::string &packages,
                    const std::vector<std::string> &environment, const std::string &desktop);
    ~HarnessKeyboard();
    HarnessKeyboard(const HarnessKeyboard &) = delete;
    HarnessKeyboard &operator=(const HarnessKeyboard &) = delete;

    // Presses and releases the key of that XKB name, once the keyboard has sent it.
    void type(const std::string &name);

  private:
    Child *keyboard_ = nullptr;
    int keys_ = -1; // the FIFO its keys are written to
    int sent_ = 0;
};
