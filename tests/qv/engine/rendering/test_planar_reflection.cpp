// Planar reflection arithmetic: mip counts, the dispatch groups of an end, the prepare block and
// the quality table (the GPU side runs in test_planar_reflection_gpu.cpp).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/planar_reflection.h"

namespace {

TEST(PlanarReflection, MipCountFollowsTheShorterSideUpToEight) {
    const struct {
        u32 w, h, mips;
    } cases[] = {
        {1024, 1024, 8}, {4, 4, 3}, {1, 1, 1}, {1, 4096, 1}, {4096, 1, 1}, {2, 3, 2},
        {1920, 1080, 8}, {256, 128, 8}, {127, 200, 7}, {128, 200, 8}, {0, 16, 0}, {16, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(planar_reflection_mip_count(c.w, c.h), c.mips) << c.w << " x " << c.h;
}

struct DispatchCase {
    u32 w, h, mips;
    std::vector<PlanarReflectionDispatch> groups;
};

TEST(PlanarReflection, DispatchGroupsOfEachLevel) {
    const DispatchCase cases[] = {
        // A single texel: only the prepare pass.
        {1, 1, 1, {{1, 1, 1}}},
        // 256 x 128 with three levels: 32 x 16, then levels 1 and 2 from 128 x 64 and 64 x 32.
        {256, 128, 3, {{32, 16, 1}, {16, 8, 1}, {8, 4, 1}}},
        // 1920 x 1080, eight levels: 1920 >> 7 = 15 and 1080 >> 7 = 8 give (2, 1) at level 7.
        {1920, 1080, 8, {{240, 135, 1}, {120, 68, 1}, {60, 34, 1}, {30, 17, 1}, {15, 9, 1}, {8, 5, 1}, {4, 2, 1}, {2, 1, 1}}},
        // A side below 2 texels at a level is one group; 3 >> 1 = 1.
        {3, 64, 2, {{1, 8, 1}, {1, 4, 1}}},
        // An odd size rounds each level up to whole groups.
        {17, 9, 4, {{3, 2, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        // More than eight levels asked for: eight dispatches.
        {4096, 4096, 12, {{512, 512, 1}, {256, 256, 1}, {128, 128, 1}, {64, 64, 1}, {32, 32, 1}, {16, 16, 1}, {8, 8, 1}, {4, 4, 1}}},
        {0, 8, 1, {}},
        {8, 8, 0, {}},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.mips << " mips");
        PlanarReflectionDispatch out[PLANAR_REFLECTION_MAX_MIPS] = {};
        const u32 n = planar_reflection_dispatches(c.w, c.h, c.mips, out);
        ASSERT_EQ(n, (u32)c.groups.size());
        for (u32 i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].x, c.groups[i].x) << "level " << i;
            EXPECT_EQ(out[i].y, c.groups[i].y) << "level " << i;
            EXPECT_EQ(out[i].z, 1u) << "level " << i;
        }
    }
}

RendererView mirrored_view(vec4 plane) {
    Camera cam;
    CameraDesc d = {};
    d.position = {1.0f, 3.0f, 6.0f};
    d.target = {0.0f, 0.0f, 0.0f};
    camera_init(&cam, &d);
    camera_update_matrices(&cam, 64, 32);
    RendererView src, out;
    renderer_view_from_camera(&src, &cam, &cam.proj, 64, 32, 1, nullptr);
    renderer_view_reflected(&out, &src, plane, 64, 32);
    return out;
}

TEST(PlanarReflection, PrepareBlockRebuildsPointsAndMeasuresTheEyeHeight) {
    // The plane y = 0.5 (y - 0.5 = 0): the eye at height 3 mirrors to -2, 2.5 from the plane.
    const RendererView v = mirrored_view({0, 1, 0, -0.5f});
    PlanarPrepareParams p;
    memset(&p, 0xCD, sizeof p);
    planar_reflection_prepare_params(&p, &v);
    EXPECT_NEAR(p.camera_height, 2.5f, 1e-5f);
    EXPECT_EQ(p.plane.y, 1.0f);
    EXPECT_EQ(p.plane.w, -0.5f);
    EXPECT_EQ(p.size[0], 64u);
    EXPECT_EQ(p.size[1], 32u);
    EXPECT_EQ(p.pad0, 0.0f);
    // The inverse carries a projected world point back to itself.
    const vec3 world = {0.3f, 1.2f, -0.7f};
    const f32* m = v.view_proj_jittered.m;
    f32 clip[4];
    for (u32 r = 0; r < 4; ++r) clip[r] = m[r] * world.x + m[4 + r] * world.y + m[8 + r] * world.z + m[12 + r];
    const f32 ndc[4] = {clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3], 1.0f};
    f32 back[4];
    for (u32 r = 0; r < 4; ++r)
        back[r] = p.inv_view_proj[r] * ndc[0] + p.inv_view_proj[4 + r] * ndc[1] + p.inv_view_proj[8 + r] * ndc[2] +
                  p.inv_view_proj[12 + r];
    EXPECT_NEAR(back[0] / back[3], world.x, 1e-3f);
    EXPECT_NEAR(back[1] / back[3], world.y, 1e-3f);
    EXPECT_NEAR(back[2] / back[3], world.z, 1e-3f);
}

TEST(PlanarReflection, ASingularViewProjectionGivesAZeroInverse) {
    RendererView v = mirrored_view({0, 1, 0, 0});
    memset(&v.view_proj_jittered, 0, sizeof v.view_proj_jittered);
    v.view_proj_jittered.m[0] = 1.0f;  // rank 1
    PlanarPrepareParams p;
    memset(&p, 0xCD, sizeof p);
    planar_reflection_prepare_params(&p, &v);
    for (f32 f : p.inv_view_proj) EXPECT_EQ(f, 0.0f);
    EXPECT_NEAR(p.camera_height, 3.0f, 1e-5f);  // the rest of the block is still filled
}

TEST(PlanarReflection, QualityLevels) {
    const struct {
        u32 level, enabled;
        f32 scale;
    } cases[] = {{0, 0, 0.5f}, {1, 1, 0.5f}, {2, 1, 0.5f}, {3, 1, 0.75f}, {4, 1, 0.75f}, {99, 1, 0.75f}};
    for (const auto& c : cases) {
        const PlanarReflectionQuality q = planar_reflection_quality_settings(c.level);
        EXPECT_EQ(q.enabled, c.enabled) << c.level;
        EXPECT_EQ(q.scale, c.scale) << c.level;
    }
}

TEST(PlanarReflection, EndWithoutBeginLeavesTheStateUntouched) {
    PlanarReflection s;
    memset(&s, 0x5A, sizeof s);
    s.open = 0;
    PlanarReflection before;
    memcpy(&before, &s, sizeof s);
    planar_reflection_end(&s);
    EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
}

}  // namespace
