// The scene's start-up values, the angle of each frame, and the turned and projected cube.
#include "scene.h"
#include "support/case_name.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kVertices = 8;

// The base cube, side 80 around the model origin: vertices 0 to 3 go round the face nearer the
// viewer, and vertex i + 4 lies straight behind vertex i.
constexpr double kBaseVertices[kVertices][3] = {
    {-40, -40, -40}, {-40, 40, -40}, {40, 40, -40}, {40, -40, -40},
    {-40, -40, 40},  {-40, 40, 40},  {40, 40, 40},  {40, -40, 40},
};

class Geometry : public ::testing::Test {
  protected:
    void SetUp() override {
        resetScene();
        startScene();
    }

    // The frame loop's work before drawing, `frame` times over.
    static void computeFrame(int frame) {
        for (int i = 0; i < frame; ++i) {
            prepareFrame();
        }
    }
};

TEST_F(Geometry, StartUpSetsTheConstantsAndLeavesTheRestAtZero) {
    EXPECT_EQ(rx, -0.1);
    EXPECT_EQ(l, 40.0);
    EXPECT_EQ(fs, 200.0);
    EXPECT_FALSE(quit);
    for (int i = 0; i < kVertices; ++i) {
        EXPECT_EQ(vx[i], 0.0) << "vertex " << i;
        EXPECT_EQ(vy[i], 0.0) << "vertex " << i;
    }
}

TEST_F(Geometry, FirstFramesStepTheAngleByAFixedAmountFromMinusOneTenth) {
    const double expected[] = {-0.05, 0.0, 0.05, 0.1};
    for (int frame = 0; frame < 4; ++frame) {
        advanceAngle();
        EXPECT_EQ(rx, expected[frame]) << "frame " << frame + 1;
        EXPECT_EQ(c, std::cos(expected[frame])) << "frame " << frame + 1;
        EXPECT_EQ(s, std::sin(expected[frame])) << "frame " << frame + 1;
    }
    // The angle keeps growing past a full turn instead of wrapping.
    for (int frame = 4; frame < 1000; ++frame) {
        advanceAngle();
    }
    EXPECT_NEAR(rx, -0.1 + 1000 * 0.05, 1e-9);
}

struct ProjectionCase {
    const char *name = "";
    int frame = 0; // counted from 1
    double expected[kVertices][2] = {};
    friend std::ostream &operator<<(std::ostream &out, const ProjectionCase &tested) {
        return out << tested.name;
    }
};

class Projection : public Geometry, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(Projection, VerticesLandWhereThePerspectiveViewPutsThem) {
    const ProjectionCase &param = GetParam();
    computeFrame(param.frame);
    for (int i = 0; i < kVertices; ++i) {
        EXPECT_NEAR(vx[i], param.expected[i][0], 0.005) << "vertex " << i;
        EXPECT_NEAR(vy[i], param.expected[i][1], 0.005) << "vertex " << i;
    }
}

// The first frame, at -0.05, to two decimals; the second, at exactly 0, where the near face is a
// square of side 100 and the far one a square of side 66 2/3, both around (160, 128).
constexpr double kThird = 100.0 / 3;
const ProjectionCase kProjectionCases[] = {
    {"AngleMinus005FirstFrame",
     1,
     {{109.90, 78.04},
      {113.99, 178.99},
      {214.83, 172.72},
      {208.38, 74.39},
      {123.41, 98.15},
      {126.34, 165.29},
      {193.43, 161.34},
      {189.45, 95.37}}},
    {"AngleZeroSecondFrame",
     2,
     {{110, 78},
      {110, 178},
      {210, 178},
      {210, 78},
      {160 - kThird, 128 - kThird},
      {160 - kThird, 128 + kThird},
      {160 + kThird, 128 + kThird},
      {160 + kThird, 128 - kThird}}},
};

INSTANTIATE_TEST_SUITE_P(Frames, Projection, ::testing::ValuesIn(kProjectionCases), CaseName());

TEST_F(Geometry, AtAngleZeroTheCubeIsNotTurned) {
    computeFrame(2);
    for (int i = 0; i < kVertices; ++i) {
        EXPECT_EQ(x[i], kBaseVertices[i][0]) << "vertex " << i;
        EXPECT_EQ(y[i], kBaseVertices[i][1]) << "vertex " << i;
        EXPECT_EQ(z[i], kBaseVertices[i][2]) << "vertex " << i;
    }
}

TEST_F(Geometry, EveryFrameKeepsTheCubeWholeInFrontOfTheViewerAndInsideTheArea) {
    const double cornerDistance = 40.0 * std::sqrt(3.0);
    for (int frame = 1; frame <= 5000; ++frame) {
        computeFrame(1);
        for (int i = 0; i < kVertices; ++i) {
            // A turn keeps each corner at the same distance from the centre.
            const double distance = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
            ASSERT_NEAR(distance, cornerDistance, 1e-9) << "frame " << frame << " vertex " << i;
            ASSERT_GT(z[i] + fs, 130.0) << "frame " << frame << " vertex " << i;
            ASSERT_LT(std::hypot(vx[i] - 160.0, vy[i] - 128.0), 74.0)
                << "frame " << frame << " vertex " << i;
        }
    }
}

} // namespace
