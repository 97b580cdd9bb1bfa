// Lens flare through the renderer's own frame: the lit scene against a pale sky with the sun in
// view: the flare elements brighten the frame along the line from the sun through the centre
// (against a committed reference image, at one and four samples) and vanish with the sun behind a
// pillar; the per-source occlusion state kept across frames and reset after a skipped frame; the
// source limit; start-up's feature list.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/lens_flare.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/pillar_sun_frame.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/support/log_capture.h"

namespace {

constexpr vec3 kOpenSun = {-0.2f, 0.036f, -1.0f};    // toward the sun: open sky left of the pillar
constexpr vec3 kHiddenSun = {0.073f, -0.02f, -1.0f};  // toward the sun: behind the pillar

class LensFlareFrame : public PillarSunFrame {
protected:
    void start(u32 samples) {
        start_pillar(pillar_desc(samples, [](RendererInitDesc* d) { d->lens_flare_enabled = 1; }));
        sun(kOpenSun);
        elements(1.0f);
        frames_until_ready(frame());
    }
    // Four elements, one of each shape, at the given overall intensity.
    void elements(f32 intensity) {
        LensFlareParams p;
        renderer_get_lens_flare_params(&p, r);
        p.intensity = intensity;
        p.element_count = 4;
        LensFlareElement e = {};
        e.shape = LENS_FLARE_SHAPE_CIRCLE;
        e.color = ColorF32{1.0f, 0.9f, 0.7f, 1.0f};
        e.intensity = 0.4f;
        e.size = 0.12f;
        e.falloff = 1.0f;
        e.rim = 0.5f;
        p.elements[0] = e;
        e.shape = LENS_FLARE_SHAPE_RING;
        e.color = ColorF32{0.4f, 0.8f, 1.0f, 1.0f};
        e.position = 1.4f;
        e.size = 0.2f;
        e.thickness = 0.15f;
        e.falloff = 0.5f;
        p.elements[1] = e;
        e.shape = LENS_FLARE_SHAPE_POLYGON;
        e.color = ColorF32{0.6f, 1.0f, 0.5f, 1.0f};
        e.position = 0.7f;
        e.size = 0.08f;
        e.sides = 6;
        e.roundness = 0.2f;
        e.auto_rotate = 1;
        p.elements[2] = e;
        e = LensFlareElement{};
        e.shape = LENS_FLARE_SHAPE_STREAK;
        e.color = ColorF32{1.0f, 0.8f, 0.6f, 1.0f};
        e.intensity = 1.5f;
        e.size = 0.04f;
        e.aspect = 10.0f;
        e.thickness = 0.5f;
        e.streak_falloff = 2.0f;
        p.elements[3] = e;
        renderer_set_lens_flare_params(r, &p);
    }
    QvLensFlareInput input() const {
        QvLensFlareInput in;
        memcpy(&in, r->settings->lighting + 1296, sizeof in);
        return in;
    }
    // One frame, then the kept seen share of slot 0 (the sun) as the occlusion pass left it.
    f32 sun_share() {
        const GpuBuffer state = renderer_lens_flare_state_buffer(r);
        const RendererFrameDesc f = frame();
        gpu_begin_frame();
        renderer_update(r, &f);
        gpu_queue_buffer_read(state);
        gpu_end_frame();
        gpu_wait_idle();
        f32 record[12] = {};
        EXPECT_TRUE(gpu_get_buffer_read(state, 0, record, sizeof record));
        return record[4];
    }
};

// Pixels brighter (by more than a step) and darker in b than in a.
void compare(const std::vector<u8>& a, const std::vector<u8>& b, u32* brighter, u32* darker) {
    *brighter = *darker = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        const i32 sa = a[i] + a[i + 1] + a[i + 2], sb = b[i] + b[i + 1] + b[i + 2];
        if (sb > sa + 3) ++*brighter;
        if (sb + 3 < sa) ++*darker;
    }
}

TEST_P(LensFlareFrame, ElementsShineFromTheSunAndNotFromBehindThePillar) {
    start(GetParam());
    elements(0.0f);
    const std::vector<u8> plain = read();
    EXPECT_EQ(input().intensity, 0.0f) << "inactive at intensity 0";
    EXPECT_EQ(input().flare_idx, -1) << "inactive: no flare texture";
    elements(1.0f);
    const std::vector<u8> flare = read();
    EXPECT_FLOAT_EQ(input().intensity, 1.0f);
    EXPECT_GE(input().flare_idx, 0);
    u32 brighter, darker;
    compare(plain, flare, &brighter, &darker);
    EXPECT_GT(brighter, kW * kH / 50);
    EXPECT_EQ(darker, 0u);
    rendering_expect_reference(flare, kW, kH, GetParam() > 1 ? "lens_flare_4x" : "lens_flare_1x");

    // Behind the pillar every tap meets the pillar: the kept share falls to nothing. The sky
    // and the shapes come back as they are without a flare.
    sun(kHiddenSun);
    elements(0.0f);
    const std::vector<u8> hidden_plain = read();
    elements(1.0f);
    for (u32 i = 0; i < 12; ++i) read();
    const std::vector<u8> hidden = read();
    EXPECT_GE(input().flare_idx, 0) << "drawn, with nothing seen";
    compare(hidden_plain, hidden, &brighter, &darker);
    EXPECT_EQ(brighter, 0u);
    EXPECT_EQ(darker, 0u);
}

INSTANTIATE_TEST_SUITE_P(Samples, LensFlareFrame, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return std::to_string(i.param) + "x"; });

TEST_F(LensFlareFrame, OcclusionIsKeptAcrossFramesAndResetAfterASkippedOne) {
    start(1);
    EXPECT_FLOAT_EQ(sun_share(), 1.0f) << "open sky";
    sun(kHiddenSun);
    EXPECT_FLOAT_EQ(sun_share(), 0.5f) << "the next frame blends with the kept share";
    EXPECT_FLOAT_EQ(sun_share(), 0.25f);

    sun(kOpenSun);
    for (u32 i = 0; i < 30; ++i) sun_share();
    EXPECT_NEAR(sun_share(), 1.0f, 1e-6f);
    // A frame with the sun behind the camera draws nothing; the next drawn frame starts afresh.
    sun(vec3{0.0f, 0.3f, 1.0f});
    sun_share();
    EXPECT_EQ(input().flare_idx, -1);
    sun(kHiddenSun);
    EXPECT_FLOAT_EQ(sun_share(), 0.0f) << "reset after the skipped frame";
    // A camera cut resets it too.
    sun(kOpenSun);
    renderer_settings_camera_cut(r);
    EXPECT_FLOAT_EQ(sun_share(), 1.0f);
}

TEST_F(LensFlareFrame, SourcesPastTheLimitAreDropped) {
    start(1);
    LensFlareSource many[9] = {};
    for (u32 i = 0; i < 9; ++i) many[i] = LensFlareSource{vec3{(f32)i, 3.0f, -8.0f}, vec3{1, 1, 1}, 1.0f};
    {
        TestLogCapture log;
        renderer_lens_flare_set_sources(r, many, 9);
        EXPECT_EQ(log.only(LOG_ERROR, "features"), "lens flare: 9 sources, the limit is 7");
    }
    const LensFlareState* s = renderer_lens_flare_state(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source_count, 7u);
    EXPECT_FLOAT_EQ(s->sources[6].position.x, 6.0f);
    read();  // eight slots draw
    EXPECT_GE(input().flare_idx, 0);
    renderer_lens_flare_set_sources(r, nullptr, 3);
    EXPECT_EQ(s->source_count, 0u) << "a null array keeps none";
    // The quality picks the downsample and the samples.
    struct Case {
        u32 quality, downsample, samples;
    };
    for (const Case& c : {Case{0, 4, 16}, Case{1, 2, 32}, Case{2, 2, 32}, Case{3, 2, 64}}) {
        renderer_set_quality(r, c.quality);
        EXPECT_EQ(s->downsample, c.downsample) << c.quality;
        EXPECT_EQ(s->occlusion_samples, c.samples) << c.quality;
        const vec2 size = gpu_get_render_target_size(s->target, 0);
        EXPECT_EQ((u32)size.x, kW / c.downsample) << c.quality;
        EXPECT_EQ((u32)size.y, kH / c.downsample) << c.quality;
    }
}

TEST_F(LensFlareFrame, StartUpAddsTheFeatureOnlyWhenAsked) {
    RendererInitDesc d = desc();
    TestLogCapture log;
    r = renderer_init(&d);
    EXPECT_EQ(renderer_find_feature(&r->features, LENS_FLARE_FEATURE_NAME), 0u);
    EXPECT_EQ(renderer_lens_flare_state_buffer(r).id, 0u);
    LensFlareParams p, want;
    lens_flare_params_default(&want);
    renderer_get_lens_flare_params(&p, r);
    EXPECT_EQ(memcmp(&p, &want, sizeof p), 0) << "the defaults without the feature";
    renderer_destroy(r);
    d.lens_flare_enabled = 1;
    r = renderer_init(&d);
    const RendererFeatureHandle h = renderer_find_feature(&r->features, LENS_FLARE_FEATURE_NAME);
    ASSERT_NE(h, 0u);
    EXPECT_NE(renderer_lens_flare_state_buffer(r).id, 0u);
    EXPECT_EQ(log.text().find("qv_lens_flare"), std::string::npos) << "no skip line: " << log.text();
    renderer_get_lens_flare_params(&p, r);
    EXPECT_EQ(p.element_count, 0u);
    EXPECT_FALSE(renderer_feature_slot(&r->features, h)->is_active(renderer_get_feature_data(&r->features, h)))
        << "no elements: inactive";
}

}  // namespace
