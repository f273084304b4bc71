// The drawing pass on SDL's own software renderer, over a window-sized surface with no window.
#include "scene.h"
#include "support/case_name.h"
#include "support/picture.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iterator>
#include <numeric>

namespace {

using Point = std::array<int, 2>;

constexpr int kWidth = 640; // pixels of the window, each logical unit 2 by 2 of them
constexpr int kHeight = 512;
constexpr int kVertices = 8;

// The cube's twelve edges by the numbers of their vertices: round the near face, round the far
// face, and the four that join them.
constexpr int kCubeEdges[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

class Wireframe : public ::testing::Test {
  protected:
    void SetUp() override {
        resetScene();
        surface = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        sr = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(sr, nullptr) << SDL_GetError();
        startScene(); // the scale of 2, as the program sets it
    }

    void TearDown() override {
        SDL_DestroyRenderer(sr);
        SDL_FreeSurface(surface);
        sr = nullptr;
    }

    // One frame of the loop, minus the events.
    Picture drawNextFrame() {
        prepareFrame();
        render();
        return pictureOf(surface);
    }

    SDL_Surface *surface = nullptr;
};

// Distance from the centre of logical unit (ux, uy) to the segment from a to b, in units.
double distanceToSegment(int ux, int uy, const Point &a, const Point &b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double lengthSquared = dx * dx + dy * dy;
    double t = lengthSquared == 0 ? 0 : ((ux - a[0]) * dx + (uy - a[1]) * dy) / lengthSquared;
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(ux - (a[0] + t * dx), uy - (a[1] + t * dy));
}

// A drawn line lights only the units it passes through: at most half a unit across from it, with
// a little room for how the rasteriser breaks ties.
constexpr double kLineTolerance = 0.75;

struct PictureCase {
    const char *name = "";
    int frame = 0;                   // counted from 1
    Point endPoints[kVertices] = {}; // where each vertex is drawn, in logical units
    friend std::ostream &operator<<(std::ostream &out, const PictureCase &tested) {
        return out << tested.name;
    }
};

class Edges : public Wireframe, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Edges, AreTheTwelveLinesBetweenTheTruncatedEndPoints) {
    const PictureCase &param = GetParam();
    Picture picture;
    for (int frame = 1; frame <= param.frame; ++frame) {
        picture = drawNextFrame();
    }
    // Saved only when an expectation fails, for a look at the whole frame.
    const auto saved = [&] { return savePpm(picture, param.name); };
    const auto &p = param.endPoints;

    // Every edge is there from end to end: each unit along it has a lit unit close by.
    for (const auto &[from, to] : kCubeEdges) {
        const Point &a = p[from];
        const Point &b = p[to];
        EXPECT_TRUE(picture.isLitUnit(a[0], a[1]))
            << "end point (" << a[0] << ", " << a[1] << ") not drawn; see " << saved();
        const int steps = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
        for (int step = 0; step <= steps; ++step) {
            const int ux = static_cast<int>(
                std::lround(a[0] + (b[0] - a[0]) * step / static_cast<double>(steps)));
            const int uy = static_cast<int>(
                std::lround(a[1] + (b[1] - a[1]) * step / static_cast<double>(steps)));
            bool nearby = false;
            for (int ny = uy - 1; ny <= uy + 1; ++ny) {
                for (int nx = ux - 1; nx <= ux + 1; ++nx) {
                    nearby = nearby || (picture.isLitUnit(nx, ny) &&
                                        distanceToSegment(nx, ny, a, b) <= kLineTolerance);
                }
            }
            EXPECT_TRUE(nearby) << "gap in edge " << from << "-" << to << " near unit (" << ux
                                << ", " << uy << "); see " << saved();
        }
    }
    // And nothing else is lit.
    for (int uy = 0; uy < kHeight / 2; ++uy) {
        for (int ux = 0; ux < kWidth / 2; ++ux) {
            if (!picture.isLitUnit(ux, uy)) {
                continue;
            }
            const double nearest = std::accumulate(
                std::begin(kCubeEdges), std::end(kCubeEdges), HUGE_VAL,
                [&](double best, const auto &edge) {
                    return std::fmin(best, distanceToSegment(ux, uy, p[edge[0]], p[edge[1]]));
                });
            EXPECT_LE(nearest, kLineTolerance)
                << "unit (" << ux << ", " << uy << ") lit off every edge; see " << saved();
        }
    }
}

const PictureCase kPictureCases[] = {
    // Two nested squares joined at the corners; 126.67 and 193.33 are drawn at 126 and 193.
    {"AngleZero",
     2,
     {{110, 78}, {110, 178}, {210, 178}, {210, 78}, {126, 94}, {126, 161}, {193, 161}, {193, 94}}},
    // 109.90 is drawn at 109, where rounding would give 110.
    {"AngleMinus005",
     1,
     {{109, 78}, {113, 178}, {214, 172}, {208, 74}, {123, 98}, {126, 165}, {193, 161}, {189, 95}}},
};

INSTANTIATE_TEST_SUITE_P(Frames, Edges, ::testing::ValuesIn(kPictureCases), CaseName());

TEST_F(Wireframe, EveryFrameHasOnlyTheTwoColoursInWholeUnits) {
    for (int frame = 1; frame <= 130; ++frame) { // past a full turn of 2 pi
        const Picture picture = drawNextFrame();
        if (const auto foreign = firstForeignColour(picture)) {
            FAIL() << "frame " << frame << ": " << *foreign << "; see "
                   << savePpm(picture, "foreign_colour");
        }
        if (const auto split = firstSplitUnit(picture)) {
            FAIL() << "frame " << frame << ": " << *split << "; see "
                   << savePpm(picture, "split_unit");
        }
        ASSERT_GT(picture.litUnitCount(), 300) << "frame " << frame;
    }
}

// A window given more than it asked for (a kiosk's whole output, the console's mode) shows the same
// picture in the middle, to a unit, and the background round it; one given its own size or less
// shows it from the top left, as it always has.
struct OutputCase {
    const char *name = "";
    int width = 0; // pixels the window is given
    int height = 0;
    friend std::ostream &operator<<(std::ostream &out, const OutputCase &tested) {
        return out << tested.name;
    }
};

class GivenOutput : public ::testing::TestWithParam<OutputCase> {
  protected:
    // The first frames of a run drawn on a surface of that size.
    static std::vector<Picture> frames(int width, int height, int count) {
        resetScene();
        SDL_Surface *surface =
            SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
        EXPECT_NE(surface, nullptr) << SDL_GetError();
        sr = SDL_CreateSoftwareRenderer(surface);
        EXPECT_NE(sr, nullptr) << SDL_GetError();
        std::vector<Picture> drawn;
        if (sr != nullptr) {
            startScene();
            for (int frame = 0; frame < count; ++frame) {
                prepareFrame();
                render();
                drawn.push_back(pictureOf(surface));
            }
            SDL_DestroyRenderer(sr);
        }
        SDL_FreeSurface(surface);
        sr = nullptr;
        return drawn;
    }
};

TEST_P(GivenOutput, ShowsTheSamePictureInTheMiddleAndTheBackgroundRoundIt) {
    const OutputCase &given = GetParam();
    constexpr int kFrames = 3;
    const std::vector<Picture> own = frames(kWidth, kHeight, kFrames);
    const std::vector<Picture> shown = frames(given.width, given.height, kFrames);
    ASSERT_EQ(shown.size(), own.size());
    // Centred to a unit: the margins either side differ by no more than one unit, and the
    // picture's units lie on the output's grid of units. Where the output is no larger, there is
    // no margin.
    const auto margin = [](int output, int picture) {
        return output > picture ? (output - picture) / 2 & ~1 : 0;
    };
    const Area middle{margin(given.width, kWidth), margin(given.height, kHeight),
                      std::min(given.width, kWidth), std::min(given.height, kHeight)};
    for (size_t frame = 0; frame < shown.size(); ++frame) {
        const Picture &picture = shown[frame];
        const Picture expected = cropped(own[frame], {0, 0, middle.width, middle.height});
        const Picture inside = cropped(picture, middle);
        ASSERT_TRUE(inside.pixels == expected.pixels)
            << "frame " << frame + 1 << " is not the window's own picture at (" << middle.x << ", "
            << middle.y << "); see " << savePpm(picture, given.name);
        for (int py = 0; py < picture.height; ++py) {
            for (int px = 0; px < picture.width; ++px) {
                const bool inMiddle = px >= middle.x && px < middle.x + middle.width &&
                                      py >= middle.y && py < middle.y + middle.height;
                ASSERT_TRUE(inMiddle || picture.at(px, py) == kBackground)
                    << "frame " << frame + 1 << ": pixel (" << px << ", " << py << ") is "
                    << describe(picture.at(px, py)) << " outside the picture; see "
                    << savePpm(picture, given.name);
            }
        }
    }
}

const OutputCase kOutputCases[] = {
    {"ItsOwnSize", kWidth, kHeight}, {"AKioskOutput", 1280, 720},     {"TheConsolesMode", 800, 600},
    {"OddMargins", 1366, 770}, // 363 and 129 pixels either side: a unit's step apart
    {"WiderOnly", 1024, kHeight},    {"TallerButNarrower", 600, 768},
};

INSTANTIATE_TEST_SUITE_P(Outputs, GivenOutput, ::testing::ValuesIn(kOutputCases), CaseName());

} // namespace
