// Colour packing and the terrain grid addressing shared by the render effects.
#include <math.h>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"

namespace {

TEST(RenderHelpers, ColorToRgba8Truncates) {
    EXPECT_EQ(color_to_rgba8(ColorF32{1.0f, 0.5f, 0.0f, 1.0f}), 0xFF007FFFu);  // 255, 127, 0, 255 from the low byte
    EXPECT_EQ(color_to_rgba8(ColorF32{2.0f, -1.0f, NAN, 0.999f}), 0xFE0000FFu);
}

TEST(RenderHelpers, CellOfAPosition) {
    const TerrainHeightGrid g = {5, 0.0f, 0.0f, 4.0f, 4.0f};
    TerrainCell c;
    EXPECT_EQ(terrain_cell_at(&c, &g, 4.0f, 4.0f), &c);
    EXPECT_EQ(c.x, 3u);
    EXPECT_EQ(c.z, 3u);
    EXPECT_NEAR(c.fx, 0.9999f, 1e-4f);
    EXPECT_LT(c.fx, 1.0f);
    EXPECT_NEAR(c.fz, 0.9999f, 1e-4f);
    terrain_cell_at(&c, &g, -1.0f, 2.0f);
    EXPECT_EQ(c.x, 0u);
    EXPECT_EQ(c.fx, 0.0f);
    EXPECT_EQ(c.z, 2u);
    EXPECT_EQ(c.fz, 0.0f);
    terrain_cell_at(&c, &g, NAN, 100.0f);  // NaN as 0, far past the edge in the last cell
    EXPECT_EQ(c.x, 0u);
    EXPECT_EQ(c.z, 3u);
    const TerrainHeightGrid shifted = {5, 10.0f, -2.0f, 8.0f, 8.0f};
    terrain_cell_at(&c, &shifted, 13.0f, 1.0f);
    EXPECT_EQ(c.x, 1u);
    EXPECT_FLOAT_EQ(c.fx, 0.5f);
    EXPECT_EQ(c.z, 1u);
    EXPECT_FLOAT_EQ(c.fz, 0.5f);
}

TEST(RenderHelpers, ContainmentIsInclusiveAndRejectsNaN) {
    const TerrainHeightGrid g = {11, 0.0f, 0.0f, 10.0f, 10.0f};
    EXPECT_TRUE(terrain_contains_xz(&g, 1.0f, 5.0f, 1.0f));
    EXPECT_TRUE(terrain_contains_xz(&g, 9.0f, 5.0f, 1.0f));
    EXPECT_FALSE(terrain_contains_xz(&g, 0.999f, 5.0f, 1.0f));
    EXPECT_FALSE(terrain_contains_xz(&g, 9.001f, 5.0f, 1.0f));
    EXPECT_FALSE(terrain_contains_xz(&g, NAN, 5.0f, 1.0f));
    EXPECT_FALSE(terrain_contains_xz(&g, 5.0f, NAN, 0.0f));
}

TEST(RenderHelpers, PyramidCellIndex) {
    TerrainMinMaxPyramid p = {};
    p.level_width[0] = 8;
    p.level_first[1] = 64;
    p.level_width[1] = 4;
    EXPECT_EQ(terrain_minmax_cell_index(&p, 0, 3, 2), 3u + 2u * 8u);
    EXPECT_EQ(terrain_minmax_cell_index(&p, 1, 1, 3), 64u + 1u + 3u * 4u);
}

}  // namespace
