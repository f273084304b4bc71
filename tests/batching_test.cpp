// The program's own OpenGL renderer, on SDL's offscreen driver, draws the same pixels whether SDL
// batches its draws or flushes each one on its own.
#include "scene.h"
#include "support/picture.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kFramesCompared = 40;
constexpr int kWidth = 640; // pixels of the window
constexpr int kHeight = 512;

// Frames 1 to kFramesCompared as the program draws them, read back from its renderer.
std::vector<Picture> drawFrames(const char *batching) {
    resetScene();
    // The environment outranks the program's own hint, as it would for a user.
    setenv("SDL_RENDER_BATCHING", batching, 1);
    std::vector<Picture> frames;
    if (initSDL() != 0) {
        ADD_FAILURE() << "no window on the offscreen driver: " << SDL_GetError();
        return frames;
    }
    startScene();
    SDL_Surface *frame =
        SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int i = 0; i < kFramesCompared; ++i) {
        prepareFrame();
        render();
        SDL_RenderReadPixels(sr, nullptr, SDL_PIXELFORMAT_ARGB8888, frame->pixels, frame->pitch);
        frames.push_back(pictureOf(frame));
    }
    SDL_FreeSurface(frame);
    shutdownSDL();
    return frames;
}

TEST(Batching, LeavesEveryPixelAsItWas) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const std::vector<Picture> batched = drawFrames("1");
    const std::vector<Picture> flushed = drawFrames("0");
    unsetenv("SDL_RENDER_BATCHING");
    ASSERT_EQ(batched.size(), static_cast<size_t>(kFramesCompared));
    ASSERT_EQ(flushed.size(), batched.size());
    for (int i = 0; i < kFramesCompared; ++i) {
        const Picture &a = batched[static_cast<size_t>(i)];
        const Picture &b = flushed[static_cast<size_t>(i)];
        if (const auto foreign = firstForeignColour(a)) {
            FAIL() << "frame " << i + 1 << ": " << *foreign;
        }
        ASSERT_GT(a.litUnitCount(), 300) << "frame " << i + 1 << " shows no cube";
        for (int py = 0; py < a.height; ++py) {
            for (int px = 0; px < a.width; ++px) {
                ASSERT_EQ(a.at(px, py), b.at(px, py))
                    << "frame " << i + 1 << " pixel (" << px << ", " << py << "): batched "
                    << describe(a.at(px, py)) << ", unbatched " << describe(b.at(px, py))
                    << "; see " << savePpm(a, "batched") << " and " << savePpm(b, "unbatched");
            }
        }
    }
}

} // namespace
