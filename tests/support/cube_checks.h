// The checks that a screenshot of the running window must pass, on any desktop.
#pragma once

#include "picture.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks a screenshot of the running window: the two colours, whole 2x2 units, and a cube's worth
// of lines around the centre of the logical area.
inline void expectCubePicture(const Picture &picture) {
    const auto foreign = firstForeignColour(picture);
    EXPECT_FALSE(foreign) << *foreign << "; see " << savePpm(picture, "screenshot");
    const auto split = firstSplitUnit(picture);
    EXPECT_FALSE(split) << *split << "; see " << savePpm(picture, "screenshot");
    // Twelve edges of a cube about 70 units across light a few hundred units at the least.
    EXPECT_GT(picture.litUnitCount(), 300);
    for (int uy = 0; uy < picture.height / 2; ++uy) {
        for (int ux = 0; ux < picture.width / 2; ++ux) {
            if (picture.isLitUnit(ux, uy)) {
                ASSERT_LT(std::hypot(ux - 160.0, uy - 128.0), 75.0)
                    << "unit (" << ux << ", " << uy << ") lit far from the cube; see "
                    << savePpm(picture, "screenshot");
            }
        }
    }
}
