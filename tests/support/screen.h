// The screen of every desktop the tests start (Xvfb's, Xorg's dummy output, a headless
// compositor's output): room for the 640x512 window and a frame around it, and the rates an
// output with modes switches between.
#pragma once

#include "harness/pace.h"

#include <cmath>
#include <string>

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr double kScreenRates[] = {kRefreshRate, kRaisedRefreshRate}; // Hz

// "1024x768", as X servers and compositors take a size; with "@HZHz" after it where `hz` is given.
inline std::string screenSize(double hz = 0) {
    std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
    return hz > 0 ? size + "@" + std::to_string(std::lround(hz)) + "Hz" : size;
}
