// Reading a PNG (an icon of the project's, a compositor's screenshot) as plain pixels, and writing
// a picture as one (a screenshot for the documents).
#pragma once

#include "picture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ArgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // row by row from the top left, each 0xAARRGGBB
};

std::optional<ArgbImage> readPng(const std::string &path);
// False where it can't be written.
bool writePng(const Picture &picture, const std::string &path);

// Its colours alone, for the checks every frame must pass.
Picture pictureOf(const ArgbImage &image);

// A description of the first pixel where the two differ (or of their sizes), or nothing.
std::optional<std::string> firstDifference(const ArgbImage &a, const ArgbImage &b);
