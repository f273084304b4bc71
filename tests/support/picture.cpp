// Reading frames into plain pixels, and the checks that every frame of the program must pass.
#include "picture.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::string pixelName(int px, int py, Rgb colour) {
    return "pixel (" + std::to_string(px) + ", " + std::to_string(py) + ") is " + describe(colour);
}

} // namespace

std::string describe(Rgb colour) {
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
           std::to_string(colour.b) + ")";
}

bool Picture::isLine(int px, int py) const {
    return at(px, py) == kLine;
}

// Units are blocks of two by two pixels, and the halved sizes round down, so an odd last column or
// row belongs to no counted unit: a picture 5 wide has 2 units across.
int Picture::litUnitCount() const {
    int count = 0;
    for (int uy = 0; uy < height / 2; ++uy) {
        for (int ux = 0; ux < width / 2; ++ux) {
            count += isLitUnit(ux, uy) ? 1 : 0;
        }
    }
    return count;
}

// Appends the pixels row by row from the top left, the order in which cropped() builds its part
// and savePpm() writes them out.
Picture pictureOf(SDL_Surface *surface) {
    Picture picture;
    picture.width = surface->w;
    picture.height = surface->h;
    SDL_LockSurface(surface);
    const int bytesPerPixel = surface->format->BytesPerPixel;
    for (int py = 0; py < surface->h; ++py) {
        // Steps by the pitch, not by width times pixel size, since a surface's rows may end in
        // padding.
        const auto *row = static_cast<const Uint8 *>(surface->pixels) +
                          static_cast<ptrdiff_t>(py) * surface->pitch;
        for (int px = 0; px < surface->w; ++px) {
            // Zeroed for each pixel because formats of fewer than four bytes fill only part of it.
            Uint32 value = 0;
            SDL_memcpy(&value, row + static_cast<ptrdiff_t>(px) * bytesPerPixel,
                       static_cast<size_t>(bytesPerPixel));
            Rgb colour;
            SDL_GetRGB(value, surface->format, &colour.r, &colour.g, &colour.b);
            picture.pixels.push_back(colour);
        }
    }
    SDL_UnlockSurface(surface);
    return picture;
}

// Works in two passes: the first counts background pixels in each row, the second bounds those
// pixels over the rows that hold at least half as many as the fullest one.
std::optional<Area> frameArea(const Picture &screen) {
    // The frame's rows hold hundreds of its background's pixels; a window's icon in its title bar
    // (which may have the program's colours) holds a few dozen at the most.
    std::vector<int> inRow(static_cast<size_t>(screen.height), 0);
    for (int py = 0; py < screen.height; ++py) {
        for (int px = 0; px < screen.width; ++px) {
            inRow[static_cast<size_t>(py)] += screen.at(px, py) == kBackground ? 1 : 0;
        }
    }
    const int most = inRow.empty() ? 0 : *std::max_element(inRow.begin(), inRow.end());
    // Starts inside out, so the first pixel found sets all four edges, and a right edge still at
    // -1 means none was found.
    int left = screen.width, top = screen.height, right = -1, bottom = -1;
    for (int py = 0; py < screen.height; ++py) {
        // With 300 in the fullest row the bar is 150, so an icon's row of 30 is passed over and
        // can't stretch the area upwards.
        if (most == 0 || inRow[static_cast<size_t>(py)] < most / 2) {
            continue;
        }
        for (int px = 0; px < screen.width; ++px) {
            if (screen.at(px, py) == kBackground) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    // Both edges are inside the area, hence the added one: columns 10 to 329 make a width of 320.
    return Area{left, top, right - left + 1, bottom - top + 1};
}

// The area is not clipped here, so it has to lie within the picture.
Picture cropped(const Picture &picture, const Area &area) {
    Picture part;
    part.width = area.width;
    part.height = area.height;
    for (int py = area.y; py < area.y + area.height; ++py) {
        for (int px = area.x; px < area.x + area.width; ++px) {
            part.pixels.push_back(picture.at(px, py));
        }
    }
    return part;
}

std::optional<std::string> firstForeignColour(const Picture &picture) {
    for (int py = 0; py < picture.height; ++py) {
        for (int px = 0; px < picture.width; ++px) {
            const Rgb colour = picture.at(px, py);
            if (colour != kBackground && colour != kLine) {
                return pixelName(px, py, colour) + ", neither " + describe(kBackground) + " nor " +
                       describe(kLine);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> firstSplitUnit(const Picture &picture) {
    for (int py = 0; py < picture.height; ++py) {
        for (int px = 0; px < picture.width; ++px) {
            // Clearing the lowest bit gives the unit's even corner: pixel (7, 5) is compared with
            // (6, 4), and a corner with itself.
            const int unitX = px & ~1;
            const int unitY = py & ~1;
            if (picture.at(px, py) != picture.at(unitX, unitY)) {
                return pixelName(px, py, picture.at(px, py)) + " but its unit's top-left " +
                       pixelName(unitX, unitY, picture.at(unitX, unitY));
            }
        }
    }
    return std::nullopt;
}

std::string savePpm(const Picture &picture, const std::string &name) {
    std::string path = name + ".ppm";
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        // The header's 255 makes each channel one byte, which the loop writes raw as red, green,
        // blue.
        std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
        for (const Rgb &colour : picture.pixels) {
            std::fputc(colour.r, file);
            std::fputc(colour.g, file);
            std::fputc(colour.b, file);
        }
        std::fclose(file);
    }
    return path;
}
