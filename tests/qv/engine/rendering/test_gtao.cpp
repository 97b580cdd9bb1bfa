// Ground-truth ambient occlusion: sizing, presets and parameters of the state, the start-up
// refusal without pre-pass normals, and the occlusion of a floor with a box on it through the
// renderer's own frame (the AO shown as the debug view).
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/gtao.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "tests/qv/engine/rendering/post_input_fixture.h"
#include "tests/qv/engine/rendering/rendering_test_util.h"
#include "tests/support/log_capture.h"

class GtaoState_ : public RendererOutputTest {};

TEST_F(GtaoState_, SizesAndTextures) {
    struct Case {
        u32 w, h, resolution, upsample;
        u32 divisor, ao_w, ao_h, half_w, half_h, aligned_w, aligned_h;
    };
    const Case cases[] = {
        {1920, 1080, GTAO_RESOLUTION_HALF, GTAO_UPSAMPLE_PASS, 2, 960, 540, 480, 270, 480, 272},
        {1920, 1080, GTAO_RESOLUTION_HALF, GTAO_UPSAMPLE_INLINE, 2, 960, 540, 480, 270, 480, 272},
        {1281, 721, GTAO_RESOLUTION_QUARTER, GTAO_UPSAMPLE_DEFAULT, 4, 321, 181, 161, 91, 168, 96},
        {161, 91, GTAO_RESOLUTION_FULL, GTAO_UPSAMPLE_DEFAULT, 1, 161, 91, 0, 0, 0, 0},
        {0, 0, GTAO_RESOLUTION_DEFAULT, GTAO_UPSAMPLE_DEFAULT, 2, 1, 1, 1, 1, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " / " << c.resolution);
        GtaoSettings g = {};
        g.resolution = c.resolution;
        g.upsample = (GtaoUpsample)c.upsample;
        GtaoState s = {};
        gtao_init(&s, &g, c.w, c.h);
        EXPECT_EQ(s.divisor, c.divisor);
        EXPECT_EQ(s.ao_width, c.ao_w);
        EXPECT_EQ(s.ao_height, c.ao_h);
        EXPECT_EQ(s.half_width, c.half_w);
        EXPECT_EQ(s.half_height, c.half_h);
        EXPECT_EQ(s.aligned_width, c.aligned_w);
        EXPECT_EQ(s.aligned_height, c.aligned_h);
        for (const GpuComputePipeline& p : s.pipelines) EXPECT_NE(p.id, 0u);
        u32 made = 0;
        for (const GpuTexture& t : s.textures) made += t.generation != 0;
        if (c.divisor == 1) {
            EXPECT_EQ(made, 4u);
            rendering_expect_texture_size(s.textures[GTAO_TEX_DEPTH_MIP], c.ao_w, c.ao_h, 5);
            rendering_expect_texture_size(s.textures[GTAO_TEX_AO_PING], c.ao_w, c.ao_h, 1);
        } else {
            EXPECT_EQ(made, 5u);
            rendering_expect_texture_size(s.textures[GTAO_TEX_DEPTH_DEINT], 2 * c.aligned_w, 2 * c.aligned_h, 4);
            rendering_expect_texture_size(s.textures[GTAO_TEX_EDGES_DEINT], 2 * c.aligned_w, 2 * c.aligned_h, 1);
            if (c.upsample == GTAO_UPSAMPLE_INLINE) {
                rendering_expect_texture_size(s.textures[GTAO_TEX_AO_HALF], c.ao_w, c.ao_h, 1);
                EXPECT_EQ(gtao_output(&s).slot, s.textures[GTAO_TEX_AO_HALF].slot);
            } else {
                rendering_expect_texture_size(s.textures[GTAO_TEX_AO_FULL], c.w ? c.w : 1, c.h ? c.h : 1, 1);
                EXPECT_EQ(gtao_output(&s).slot, s.textures[GTAO_TEX_AO_FULL].slot);
            }
        }
        gtao_destroy(&s);
    }
}

TEST_F(GtaoState_, SettingsPresetsAndChanges) {
    struct Case {
        GtaoQuality quality;
        u32 slices, steps, denoise, blur;
        u32 want_slices, want_steps, want_denoise, want_blur;
    };
    const Case cases[] = {
        {GTAO_QUALITY_DEFAULT, 0, 0, 0, 0, 2, 2, 1, 2},  {GTAO_QUALITY_LOW, 0, 0, 5, 9, 1, 2, 3, 8},
        {GTAO_QUALITY_HIGH, 0, 0, 2, 1, 3, 3, 2, 1},     {GTAO_QUALITY_ULTRA, 0, 0, 3, 8, 9, 3, 3, 8},
        {(GtaoQuality)7, 5, 4, 1, 3, 5, 4, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality);
        GtaoSettings g = {};
        g.quality = c.quality;
        g.slice_count = c.slices;
        g.steps_per_slice = c.steps;
        g.denoise_passes = c.denoise;
        g.deint_blur_passes = c.blur;
        GtaoState s = {};
        gtao_init(&s, &g, 64, 32);
        EXPECT_EQ(s.slice_count, c.want_slices);
        EXPECT_EQ(s.steps_per_slice, c.want_steps);
        EXPECT_EQ(s.denoise_passes, c.want_denoise);
        EXPECT_EQ(s.deint_blur_passes, c.want_blur);
        gtao_destroy(&s);
    }

    GtaoState s = {};
    gtao_init(&s, nullptr, 100, 50);  // defaults
    EXPECT_EQ(s.radius, 0.5f);
    EXPECT_EQ(s.thickness, 0.25f);
    EXPECT_EQ(s.final_power, 1.0f);
    EXPECT_EQ(s.intensity, 1.0f);
    EXPECT_EQ(s.upsample_mode, 1u);
    EXPECT_TRUE(s.enabled);
    gtao_set_resolution(&s, 3);  // not 1, 2 or 4: 2, unchanged
    EXPECT_EQ(s.divisor, 2u);
    gtao_set_resolution(&s, 1);
    EXPECT_EQ(s.ao_width, 100u);
    EXPECT_EQ(s.textures[GTAO_TEX_AO_FULL].generation, 0u) << "the deinterleaved textures went";
    gtao_set_resolution(&s, 4);
    EXPECT_EQ(s.ao_width, 25u);
    EXPECT_EQ(s.textures[GTAO_TEX_DEPTH_MIP].generation, 0u);
    gtao_resize(&s, 0, 9);  // 0 becomes 1
    EXPECT_EQ(s.full_width, 1u);
    EXPECT_EQ(s.ao_height, 3u);
    gtao_set_upsample(&s, GTAO_UPSAMPLE_INLINE);
    rendering_expect_texture_size(gtao_output(&s), 1, 3, 1);
    gtao_destroy(&s);
}

// A floor (top at y = 0) under a camera looking down at it, optionally with a box on it.
class GtaoFrame : public PostInputTest {
protected:
    void build(b32 gtao, b32 box) {
        RendererInitDesc d = desc();
        d.depth_prepass = 1;
        d.gtao_enabled = gtao;
        start(d);
        ASSERT_NE(r, nullptr);
        scene = LitScene();
        scene.shapes = {LitShape{0, vec3{0, -0.5f, 0}, vec3{40, 0.5f, 40}, {1, 1, 1}, 0.0f, 0.0f}};
        if (box) scene.shapes.push_back(LitShape{0, vec3{0, 0.5f, 0}, vec3{0.5f, 0.5f, 0.5f}, {1, 1, 1}, 0, 0});
        scene.build(r);
        look(vec3{0, 3.0f, 3.0f}, vec3{0, 0, 0}, 60.0f);
        ambient(0.4f);  // at EV100 0 (exposure 0.83): the white floor lit mid-grey
        renderer_set_exposure_ev100(r, 0.0f);
    }
    void show_ao(u32 resolution, b32 enabled = 1) {
        RendererGtaoParams p;
        renderer_get_gtao_params(&p, r);
        p.enabled = enabled;
        p.debug_view = 1;
        p.resolution = (GtaoResolution)resolution;
        renderer_set_gtao_params(r, &p);
    }
    f32 at(const std::vector<u8>& px, u32 x, u32 y) { return px[((size_t)y * output_width + x) * 4] / 255.0f; }
    // The debug view's occlusion averaged over eight consecutive frames: the pass turns its
    // sampling pattern every frame (a 64-entry noise index), so one frame's pixel depends on how
    // many frames came before it; the average does not.
    std::vector<f32> ao_over_noise() {
        const u32 frames = 8;
        std::vector<f32> sum((size_t)output_width * output_height, 0.0f);
        for (u32 i = 0; i < frames; ++i) {
            const std::vector<u8> px = frame_read(next(&camera));
            for (size_t p = 0; p < sum.size(); ++p) sum[p] += px[p * 4] / (255.0f * frames);
        }
        return sum;
    }
};

TEST_F(GtaoFrame, RefusedWithoutPrepassNormals) {
    start(desc());
    TestLogCapture log;
    EXPECT_EQ(renderer_gtao_add(r, &r->allocator, nullptr), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "features", GTAO_MSG_NO_NORMALS)) << log.text();
    EXPECT_EQ(renderer_find_feature(&r->features, "qv_gtao"), 0u);
    RendererGtaoParams p;
    renderer_get_gtao_params(&p, r);  // no feature: zeros, and setting does nothing
    EXPECT_EQ(p.enabled, 0u);
    EXPECT_EQ(p.resolution, 0u);
    EXPECT_EQ(renderer_set_gtao_params(r, &p), 0u);
    EXPECT_EQ(renderer_gtao_texture(r).generation, 0u);
}

TEST_F(GtaoFrame, StartUpAddsItAndQualityFollowsTheRenderer) {
    build(1, 0);
    ASSERT_NE(renderer_find_feature(&r->features, "qv_gtao"), 0u);
    u32 w = 0, h = 0;
    EXPECT_NE(renderer_gtao_size(r, &w, &h), nullptr);
    EXPECT_EQ(w, output_width);
    EXPECT_EQ(h, output_height);
    RendererGtaoParams p;
    renderer_get_gtao_params(&p, r);
    EXPECT_EQ(p.resolution, GTAO_RESOLUTION_HALF);
    EXPECT_EQ(p.upsample, GTAO_UPSAMPLE_PASS);
    EXPECT_EQ(p.intensity, 1.0f);
    p.intensity = -2.0f;
    p.radius = 0.0f;  // not above 0: kept
    renderer_set_gtao_params(r, &p);
    renderer_get_gtao_params(&p, r);
    EXPECT_EQ(p.intensity, 0.0f);
    EXPECT_EQ(p.radius, 0.5f);
    struct Level {
        u32 level, resolution, quality;
    };
    for (const Level& l : {Level{0, 4, GTAO_QUALITY_LOW}, Level{1, 2, GTAO_QUALITY_MEDIUM},
                           Level{2, 2, GTAO_QUALITY_HIGH}, Level{3, 1, GTAO_QUALITY_ULTRA}}) {
        renderer_set_quality(r, l.level);
        renderer_get_gtao_params(&p, r);
        EXPECT_EQ(p.resolution, l.resolution) << "level " << l.level;
        EXPECT_EQ(p.quality, l.quality) << "level " << l.level;
        EXPECT_EQ(renderer_gtao_texture(r).slot, gtao_output((GtaoState*)renderer_gtao_size(r, &w, &h)).slot);
    }
}

TEST_F(GtaoFrame, DenoiseParity) {
    build(1, 1);
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_gtao"));
    struct Case {
        u32 passes;
        b32 parity;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{3, 1}, Case{5, 1}}) {
        SCOPED_TRACE(testing::Message() << c.passes << " passes");
        GtaoSettings g = {};
        g.resolution = GTAO_RESOLUTION_FULL;
        g.denoise_passes = c.passes;
        ASSERT_NE(renderer_gtao_add(r, &r->allocator, &g), 0u);
        settle(&camera);
        u32 w, h;
        GtaoState* s = (GtaoState*)renderer_gtao_size(r, &w, &h);
        EXPECT_EQ(s->denoise_parity, c.parity);
        EXPECT_EQ(gtao_output(s).slot, s->textures[c.parity ? GTAO_TEX_AO_PONG : GTAO_TEX_AO_PING].slot);
        renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_gtao"));
    }
}

TEST_F(GtaoFrame, FloorStaysOpenAndTheBoxDarkensItsFoot) {
    build(1, 1);
    for (u32 resolution : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "divisor " << resolution);
        show_ao(resolution);
        settle(&camera);
        const std::vector<f32> ao = ao_over_noise();
        // Open floor in the near half of the picture, away from the box and from the image border
        // (within the pass's radius of the border its samples leave the picture).
        f32 open = 1.0f;
        for (u32 y : {output_height * 3 / 4, output_height - 6})
            for (u32 x : {output_width / 8, output_width / 4, output_width * 3 / 4, output_width - 1 - output_width / 8}) {
                const f32 v = ao[(size_t)y * output_width + x];
                EXPECT_GE(v, 0.98f) << x << ", " << y;
                open = fminf(open, v);
            }
        // The floor at the box's front foot (just under the box's image on the centre line) is
        // clearly darker than open floor (at a quarter of this small picture's size the foot is a
        // few texels, so its darkening is spread: about 0.95 against 0.99).
        f32 darkest = 1.0f;
        for (u32 y = output_height / 2; y < output_height * 3 / 4; ++y)
            darkest = fminf(darkest, ao[(size_t)y * output_width + output_width / 2]);
        EXPECT_LT(darkest, open - 0.03f);
        EXPECT_GT(darkest, 0.1f);
    }
}

// The lit frame (ambient light only): switched off, the floor is evenly lit; switched on, open
// floor keeps its colour and the box's foot darkens by its occlusion.
TEST_F(GtaoFrame, LightingReadsTheOcclusion) {
    build(1, 1);
    RendererGtaoParams p;
    renderer_get_gtao_params(&p, r);
    p.resolution = GTAO_RESOLUTION_FULL;
    p.enabled = 0;
    renderer_set_gtao_params(r, &p);
    settle(&camera, 2);
    const std::vector<u8> off = frame_read(next(&camera));
    show_ao(GTAO_RESOLUTION_FULL);
    settle(&camera, 2);
    const std::vector<u8> ao = frame_read(next(&camera));
    p.enabled = 1;
    p.debug_view = 0;
    p.direct_strength = 0.25f;
    renderer_set_gtao_params(r, &p);
    settle(&camera, 2);
    const std::vector<u8> on = frame_read(next(&camera));
    // The lighting slot: the output's descriptor index, the intensity and the direct strength;
    // switched off, index -1 and no occlusion.
    QvAoInput slot;
    memcpy(&slot, r->settings->lighting + 1200, sizeof slot);
    EXPECT_EQ(slot.ao_index, (i32)gpu_get_texture_srv_index(renderer_gtao_texture(r)));
    EXPECT_EQ(slot.intensity, 1.0f);
    EXPECT_EQ(slot.direct_strength, 0.25f);
    EXPECT_EQ(slot.inline_upsample, 0u);
    p.enabled = 0;
    renderer_set_gtao_params(r, &p);
    frame(next(&camera));
    memcpy(&slot, r->settings->lighting + 1200, sizeof slot);
    EXPECT_EQ(slot.ao_index, -1);

    u32 foot_y = output_height / 2;
    for (u32 y = output_height / 2; y < output_height * 3 / 4; ++y)
        if (at(ao, output_width / 2, y) < at(ao, output_width / 2, foot_y)) foot_y = y;
    const f32 v = at(ao, output_width / 2, foot_y);
    ASSERT_LT(v, 0.95f);
    const f32 lit_off = at(off, output_width / 2, foot_y), lit_on = at(on, output_width / 2, foot_y);
    EXPECT_GT(lit_off, 0.2f) << "the floor is lit";
    EXPECT_LT(lit_on, lit_off - 0.02f) << "the occluded foot is darker";
    for (u32 x : {8u, output_width - 9}) {
        const u32 y = output_height - 6;
        EXPECT_NEAR(at(on, x, y), at(off, x, y), 2.0f / 255.0f) << "open floor at " << x;
    }
}
