// God rays through the renderer's own frame: the lit scene against a bright sky with the sun
// ahead, backlit: shafts brighten the shapes around the sun (against a committed reference image,
// at one and four samples); nothing changes with the sun behind the camera, intensity 0 or
// quality 0; the quality's target sizes.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/god_rays.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/pillar_sun_frame.h"
#include "tests/qv/engine/rendering/reference_image.h"

namespace {

constexpr vec3 kSun = {0.073f, 0.036f, -1.0f};  // toward the sun: just behind the pillar's top

class GodRaysFrame : public PillarSunFrame {
protected:
    void start(u32 samples) {
        // The pillar in front of the sun casts the shafts.
        start_pillar(pillar_desc(samples, [](RendererInitDesc* d) { d->god_rays_enabled = 1; }));
        sun(kSun);
        frames_until_ready(frame());
    }
    void intensity(f32 v) {
        GodRaysParams p;
        renderer_get_god_rays_params(&p, r);
        p.intensity = v;
        renderer_set_god_rays_params(r, &p);
    }
    QvGodRaysInput input() const {
        QvGodRaysInput in;
        memcpy(&in, r->settings->lighting + 1312, sizeof in);
        return in;
    }
};

TEST_P(GodRaysFrame, ShaftsBrightenTheShapesAroundTheSun) {
    start(GetParam());
    intensity(0.0f);
    const std::vector<u8> plain = read();
    EXPECT_EQ(input().intensity, 0.0f) << "inactive at intensity 0";
    EXPECT_EQ(input().rays_idx, -1) << "inactive: no rays texture";
    intensity(3.0f);
    read();
    const std::vector<u8> rays = read();
    EXPECT_EQ(input().intensity, 1.0f);
    EXPECT_GE(input().rays_idx, 0);
    // Shapes against the sky pick up light; nothing gets darker.
    u32 brighter = 0, darker = 0;
    for (u32 i = 0; i < kW * kH * 4; i += 4) {
        const i32 sum_plain = plain[i] + plain[i + 1] + plain[i + 2], sum_rays = rays[i] + rays[i + 1] + rays[i + 2];
        if (sum_rays > sum_plain + 6) ++brighter;
        if (sum_rays + 3 < sum_plain) ++darker;
    }
    EXPECT_GT(brighter, kW * kH / 20);
    EXPECT_EQ(darker, 0u);
    rendering_expect_reference(rays, kW, kH, GetParam() > 1 ? "god_rays_4x" : "god_rays_1x");
}

TEST_P(GodRaysFrame, NothingIsDrawnWithoutASunAheadOrAtQualityZero) {
    start(GetParam());
    intensity(0.0f);
    const std::vector<u8> plain = read();
    struct Case {
        const char* what;
        vec3 toward;
        u32 quality;
    };
    const Case cases[] = {
        {"sun behind the camera", {0.1f, 0.3f, 1.0f}, 2},
        {"quality 0", kSun, 0},
    };
    for (const Case& c : cases) {
        intensity(3.0f);
        renderer_set_quality(r, c.quality);
        sun(c.toward);
        const std::vector<u8> px = read();
        EXPECT_EQ(input().intensity, 0.0f) << c.what;
        if (c.quality) {
            EXPECT_EQ(input().rays_idx, -1) << c.what << ": active, nothing drawn";
        }
        // Behind the camera the backlit shapes are lit from the front: compare only the sky.
        if (c.quality == 0) {
            EXPECT_EQ(px, plain) << c.what;
        }
        u32 sky_changed = 0;
        for (u32 y = 1; y + 1 < kH; ++y)
            for (u32 x = 1; x + 1 < kW; ++x) {
                b32 sky = 1;  // the pixel and its neighbours see no shape (edges blend with the lit shapes)
                for (i32 dy = -1; dy <= 1; ++dy)
                    for (i32 dx = -1; dx <= 1; ++dx)
                        if (scene.expect(camera, (u32)((i32)x + dx), (u32)((i32)y + dy), kW, kH).hit) sky = 0;
                if (sky && px[(y * kW + x) * 4] != plain[(y * kW + x) * 4]) ++sky_changed;
            }
        EXPECT_EQ(sky_changed, 0u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, GodRaysFrame, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return std::to_string(i.param) + "x"; });

TEST_F(GodRaysFrame, QualityPicksTheResolutionAndTheSamples) {
    start(1);
    struct Case {
        u32 quality;
        u32 downsample, divisor;
        b32 active;
    };
    const Case cases[] = {{3, 2, 1, 1}, {2, 4, 2, 1}, {1, 4, 2, 1}, {0, 4, 2, 0}};
    for (const Case& c : cases) {
        renderer_set_quality(r, c.quality);
        read();
        const GodRaysState* s = renderer_god_rays_state(r);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->downsample, c.downsample) << c.quality;
        EXPECT_EQ(s->sample_divisor, c.divisor) << c.quality;
        const vec2 size = gpu_get_render_target_size(s->target_a, 0);
        EXPECT_EQ((u32)size.x, (kW + c.downsample - 1) / c.downsample) << c.quality;
        EXPECT_EQ((u32)size.y, (kH + c.downsample - 1) / c.downsample) << c.quality;
        EXPECT_EQ((b32)(s->disabled_by_quality == 0), c.active) << c.quality;
    }
}

}  // namespace
