// Read here on its own, not through the build's icon tool, so that a check of the window's icon
// never shares a fault with what made it.
#include "png_image.h"

#include <png.h>

#include <cstdio>

// Moves pictures between PNG files and plain pixel vectors through libpng's simplified API, and
// compares them. The reader asks for RGBA bytes whatever the file's own format, and packs each
// pixel into one 0xAARRGGBB number; the writer starts from a Picture and so writes no alpha. A
// failure comes back as nothing or false. pictureOf drops the alpha, so two images that differ
// there alone give equal pictures, while firstDifference compares the whole number.
std::optional<ArgbImage> readPng(const std::string &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        return std::nullopt;
    }
    // Set between the two calls: the first fills in the file's own format, and PNG_IMAGE_SIZE and
    // the second go by the one asked for here.
    png.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    ArgbImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // Widened before the shift, since a byte of 0xff promoted to int would not fit at << 24.
        // Bytes 00 f0 00 ff become 0xff00f000.
        image.pixels.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                               std::uint32_t{rgba[i + 1]} << 8 | std::uint32_t{rgba[i + 2]});
    }
    return image;
}

bool writePng(const Picture &picture, const std::string &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(picture.width);
    png.height = static_cast<png_uint_32>(picture.height);
    png.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const Rgb &colour : picture.pixels) {
        rgb.insert(rgb.end(), {colour.r, colour.g, colour.b});
    }
    return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

Picture pictureOf(const ArgbImage &image) {
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    for (std::uint32_t argb : image.pixels) {
        picture.pixels.push_back(Rgb{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                                     static_cast<Uint8>(argb)});
    }
    return picture;
}

std::optional<std::string> firstDifference(const ArgbImage &a, const ArgbImage &b) {
    char text[128];
    if (a.width != b.width || a.height != b.height) {
        std::snprintf(text, sizeof text, "%dx%d against %dx%d", a.width, a.height, b.width,
                      b.height);
        return std::string(text);
    }
    // The sizes agree by now, so one index serves both: at a width of 10, index 23 is pixel (3,
    // 2).
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): 0x%08x against 0x%08x",
                          i % static_cast<size_t>(a.width), i / static_cast<size_t>(a.width),
                          static_cast<unsigned>(a.pixels[i]), static_cast<unsigned>(b.pixels[i]));
            return std::string(text);
        }
    }
    return std::nullopt;
}
