// What a user can do to the running program, in one table: close its window (from the window
// manager or the compositor), press Ctrl+C in its terminal, end the session, or press a key with
// its window focused; and whether each ends the program.
#pragma once

#include "harness/keys.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

enum class Request : std::uint8_t { Close, Sigint, Sigterm, Key };

struct UserAction {
    const char *name = "";
    Request request = Request::Close;
    const KeyName *key = nullptr; // the key pressed, for Request::Key
    bool quits = true;
    friend std::ostream &operator<<(std::ostream &out, const UserAction &tested) {
        return out << tested.name;
    }
};

// The requests to quit, then a press of every key that keys.h names.
inline std::vector<UserAction> userActions() {
    std::vector<UserAction> actions = {
        {"CloseRequest", Request::Close},
        {"Sigint", Request::Sigint},
        {"Sigterm", Request::Sigterm},
    };
    const auto pressOf = [](const KeyName &key) {
        return UserAction{key.name, Request::Key, &key, key.quits};
    };
    std::transform(std::begin(kKeys), std::end(kKeys), std::back_inserter(actions), pressOf);
    return actions;
}

// Those that reach a window nobody can see: no key does.
inline std::vector<UserAction> requestsToQuit() {
    const std::vector<UserAction> actions = userActions();
    std::vector<UserAction> requests;
    std::copy_if(actions.begin(), actions.end(), std::back_inserter(requests),
                 [](const UserAction &action) { return action.request != Request::Key; });
    return requests;
}
