// The keys a user may press with the program's window focused, named once for the frame probe and
// for every test that presses them: what each does to the program, and the names each window system
// knows it by.
#pragma once

#include "SDL.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstring>
#include <iterator>

struct KeyName {
    const char *name = "";          // the tests' name for it
    bool quits = false;             // whether a press of it ends the program, as a close does
    SDL_Keycode sdl = SDLK_UNKNOWN; // what SDL hands the program
    unsigned long keysym = 0;       // X's keysym, as X11/keysymdef.h has it
    const char *xkbName = "";       // xkbcommon's name, for a compositor's keyboard
    unsigned short evdev = 0;       // the kernel's key code (linux/input-event-codes.h), on the
                                    // console
};

constexpr KeyName kKeys[] = {
    {"Escape", true, SDLK_ESCAPE, 0xff1b, "Escape", KEY_ESC},
    {"LetterA", false, SDLK_a, 0x61, "a", KEY_A},
    {"Space", false, SDLK_SPACE, 0x20, "space", KEY_SPACE},
};

// Whether SDL's `key` is one that ends the program.
inline bool quitsTheProgram(SDL_Keycode key) {
    return std::any_of(std::begin(kKeys), std::end(kKeys),
                       [&](const KeyName &known) { return known.sdl == key && known.quits; });
}

// The key of that name, or nothing.
inline const KeyName *keyNamed(const char *name) {
    const auto found = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const KeyName &known) {
        return std::strcmp(known.name, name) == 0;
    });
    return found != std::end(kKeys) ? &*found : nullptr;
}
