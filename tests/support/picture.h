// A frame as plain pixels, read from an SDL surface or an X window, and the checks every frame of
// the program must pass: its two colours, and lines drawn as whole 2x2 logical units.
#pragma once

#include "SDL.h"

#include <optional>
#include <string>
#include <vector>

struct Rgb {
    Uint8 r = 0, g = 0, b = 0;
    bool operator==(const Rgb &other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Rgb &other) const { return !(*this == other); }
};

std::string describe(Rgb colour);

// The picture's two colours, written out here rather than read from the program, so that a change
// of colour in the program shows as a failure.
constexpr Rgb kBackground{0, 16, 0}; // very dark green
constexpr Rgb kLine{0, 240, 0};      // bright green

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row from the top left

    Rgb at(int px, int py) const {
        return pixels[static_cast<size_t>(py) * static_cast<size_t>(width) +
                      static_cast<size_t>(px)];
    }
    bool isLine(int px, int py) const;
    // Logical units are 2x2 pixels: a unit is lit when its top-left pixel has the line colour.
    bool isLitUnit(int ux, int uy) const { return isLine(2 * ux, 2 * uy); }
    int litUnitCount() const;
};

Picture pictureOf(SDL_Surface *surface);

// A rectangle of a picture, in pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the program's frame lies in a picture of a whole screen: the smallest area that holds every
// pixel of its background colour; nothing where there is none.
std::optional<Area> frameArea(const Picture &screen);
Picture cropped(const Picture &picture, const Area &area);

// Each returns a description of the first pixel that breaks the rule, or nothing.
std::optional<std::string> firstForeignColour(const Picture &picture);
std::optional<std::string> firstSplitUnit(const Picture &picture);

// PNG-free dump for a failing test: a binary PPM beside the test's working folder.
std::string savePpm(const Picture &picture, const std::string &name);
