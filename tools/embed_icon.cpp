// Run by the build: turns one of the icon's PNGs into a header of its pixels, so that the program
// carries the same picture as the installed icon and reads no file for it at run time.
//   oskrel_embed_icon ICON.png OUTPUT.h
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICON.png OUTPUT.h\n", argv[0]);
        return 2;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, argv[1]) == 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
        return 1;
    }
    if (image.width != image.height) {
        std::fprintf(stderr, "%s: the icon is not square\n", argv[1]);
        return 1;
    }

    const char *name = std::strrchr(argv[1], '/');
    std::ofstream header(argv[2]);
    header << "// Made by the build from " << (name != nullptr ? name + 1 : argv[1])
           << "; not to be edited.\n"
           << "#pragma once\n\n#include \"SDL.h\"\n\n"
           << "constexpr int kWindowIconSize = " << image.width << "; // pixels, each way\n"
           << "// Row by row from the top, each pixel 0xAARRGGBB (SDL_PIXELFORMAT_ARGB8888).\n"
           << "inline Uint32 windowIconPixels[kWindowIconSize * kWindowIconSize] = {";
    char word[16];
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const std::uint32_t argb = std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                                   std::uint32_t{rgba[i + 1]} << 8 | std::uint32_t{rgba[i + 2]};
        std::snprintf(word, sizeof word, "0x%08x,", static_cast<unsigned>(argb));
        header << ((i / 4) % 8 == 0 ? "\n    " : " ") << word;
    }
    header << "\n};\n";
    header.close();
    if (!header) {
        std::fprintf(stderr, "%s: could not be written\n", argv[2]);
        return 1;
    }
    return 0;
}
