// The jitter source of the main view: the projection it adjusts and the offsets it reports.
#include <gtest/gtest.h>

#include <string.h>

#include "qv/src/engine/rendering/camera.h"

namespace {

TEST(RendererJitter, TheSourceAdjustsACopyAndTheOffsetsAreKept) {
    RendererJitter j = {};
    mat4 proj = {};
    proj.m[0] = 2.0f;
    mat4 used = renderer_jitter_projection(&j, &proj);
    EXPECT_EQ(memcmp(&used, &proj, sizeof proj), 0) << "no source: the camera's projection";
    EXPECT_EQ(renderer_get_jitter(&j).x, 0.0f);

    j.fn = [](void*, mat4* p, f32 out[2]) {
        p->m[8] += 0.25f;  // column 2, row 0
        out[0] = 0.5f;
        out[1] = -0.25f;
    };
    used = renderer_jitter_projection(&j, &proj);
    EXPECT_EQ(used.m[8], 0.25f);
    EXPECT_EQ(proj.m[8], 0.0f) << "the camera's own projection is left alone";
    const vec2 got = renderer_get_jitter(&j);
    EXPECT_EQ(got.x, 0.5f);
    EXPECT_EQ(got.y, -0.25f);
    j.fn = nullptr;
    EXPECT_EQ(renderer_get_jitter(&j).y, 0.0f) << "zero when no feature jitters";
}

}  // namespace
