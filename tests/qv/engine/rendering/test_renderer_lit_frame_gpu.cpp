// A lit scene through the renderer's own frame (renderer_update into an sRGB output, read back):
// every pixel against the lit model evaluated on the CPU and against a committed reference
// image, at one and four samples, with and without the G-buffer; exposure and light count; a light
// switch in the G-buffer mode with its temporal anti-aliasing; the unlit and normals view modes;
// the final pass with and without its effects; the temporal upscaler at half the render size over
// each default material against the full-resolution frame.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>


#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/small_float.h"
#include "tests/support/lavapipe.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"

namespace {

constexpr u32 kLitW = 256, kLitH = 144;

f32 srgb_byte_to_linear(u8 b) { return lit_srgb_to_linear((f32)b / 255.0f); }

struct FrameConfig {
    u32 samples;
    u32 gbuffer;
    const char* name;
    u32 depth_prepass;
};

class LitFrameGpu : public RendererOutputTest {
protected:
    LitFrameGpu() : RendererOutputTest(kLitW, kLitH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kLitW, kLitH);
    }
    void start(u32 samples, u32 gbuffer, u32 view_modes = 0, u32 depth_prepass = 0, f32 render_scale = 0.0f) {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.sample_count = samples;
        d.gbuffer_enabled = gbuffer;
        d.view_modes = view_modes;
        d.depth_prepass = depth_prepass;
        d.render_scale = render_scale;
        r = renderer_init(&d);
        // The G-buffer renderer accumulates jittered frames (qv_taa, test_taa.cpp); without it the
        // frame is the point-sampled image the model describes.
        if (gbuffer && !r->temporal_upscaler_active && !keep_temporal)
            renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_taa"));
        scene.build(r, default_material);
        scene.light(r);
        frames_until_ready(frame_desc());
    }
    RendererFrameDesc frame_desc() { return lit_frame_desc(&camera); }
    // One frame through renderer_update, then the output's bytes (sRGB-encoded RGBA8).
    std::vector<u8> read() { return frame_read(frame_desc()); }
    static f32 lin(const std::vector<u8>& px, u32 x, u32 y, u32 c) { return srgb_byte_to_linear(px[(y * kLitW + x) * 4 + c]); }

    u32 expect_model(const std::vector<u8>& px, const LitScene& s, const char* what) {
        return lit_expect_model(px, kLitW, kLitH, camera, s, what);
    }

    void expect_reference(const std::vector<u8>& px, const char* name) { rendering_expect_reference(px, kLitW, kLitH, name); }

    Camera camera;
    LitScene scene;
    u32 default_material = RENDERER_DEFAULT_MATERIAL_PLAIN;  // what the scene's materials copy
    b32 keep_temporal = 0;  // the G-buffer renderer keeps its temporal anti-aliasing
};

class LitFrameModes : public LitFrameGpu, public testing::WithParamInterface<FrameConfig> {};

TEST_P(LitFrameModes, TheLitSceneMatchesTheModelAndItsReference) {
    const FrameConfig cfg = GetParam();
    start(cfg.samples, cfg.gbuffer, 0, cfg.depth_prepass);
    const std::vector<u8> px = read();
    EXPECT_GT(expect_model(px, scene, cfg.name), kLitW * kLitH / 4) << "the shapes cover a good part of the image";
    // The background keeps the clear colour.
    const LitScene::Expect corner = scene.expect(camera, 2, 2, kLitW, kLitH);
    ASSERT_FALSE(corner.hit);
    EXPECT_NEAR(px[(2 * kLitW + 2) * 4 + 0], 0.1f * 255.0f, 1.0f);
    EXPECT_NEAR(px[(2 * kLitW + 2) * 4 + 2], 0.16f * 255.0f, 1.0f);
    // A multisampled target keeps its own edges; the G-buffer path draws at one sample.
    expect_reference(px, r->sample_count > 1 ? "lit_scene_4x" : "lit_scene_1x");
}

INSTANTIATE_TEST_SUITE_P(Frame, LitFrameModes,
                         testing::Values(FrameConfig{1, 0, "plain, 1 sample", 0}, FrameConfig{4, 0, "plain, 4 samples", 0},
                                         FrameConfig{1, 1, "G-buffer", 0}, FrameConfig{4, 1, "G-buffer asked at 4 samples", 0},
                                         FrameConfig{1, 0, "depth pre-pass", 1}, FrameConfig{4, 0, "depth pre-pass, 4 samples", 1}),
                         [](const testing::TestParamInfo<FrameConfig>& i) {
                             return std::string(i.param.gbuffer ? "Gbuffer" : "Plain") + std::to_string(i.param.samples) +
                                    "x" + (i.param.depth_prepass ? "Prepass" : "");
                         });

TEST_F(LitFrameGpu, ExposureAndLightsFollowTheModel) {
    start(1, 0);
    const std::vector<u8> ev0 = read();

    // EV100 + 1 halves every lit value that was not clipped.
    scene.ev100 = 1.0f;
    scene.light(r);
    const std::vector<u8> ev1 = read();
    expect_model(ev1, scene, "EV100 1");
    u32 halved = 0;
    for (u32 y = 0; y < kLitH; y += 2)
        for (u32 x = 0; x < kLitW; x += 2) {
            const LitScene::Expect e = scene.expect(camera, x, y, kLitW, kLitH);
            if (!e.interior) continue;
            for (u32 c = 0; c < 3; ++c) {
                const f32 a = lin(ev0, x, y, c), b = lin(ev1, x, y, c);
                if (a > 0.9f || a < 0.05f) continue;
                EXPECT_NEAR(b, a * 0.5f, a * 0.03f + 0.004f) << x << "," << y;
                ++halved;
            }
        }
    EXPECT_GT(halved, 1000u);

    // A second light adds to the first.
    scene.ev100 = 0.0f;
    scene.light_count = 2;
    scene.light(r);
    const std::vector<u8> two = read();
    expect_model(two, scene, "two lights");
    u32 brighter = 0;
    for (u32 i = 0; i < kLitW * kLitH * 4; i += 4)
        if (two[i] > ev0[i] + 8) ++brighter;
    EXPECT_GT(brighter, kLitW * kLitH / 10) << "the second light reaches the surfaces facing it";

    // Without lights only the ambient term is left.
    scene.light_count = 0;
    scene.light(r);
    const std::vector<u8> ambient = read();
    expect_model(ambient, scene, "no lights");
    u32 lit = 0;
    for (u32 i = 0; i < kLitW * kLitH * 4; i += 4)
        if (ambient[i + 1] > 12) ++lit;
    EXPECT_GT(lit, kLitW * kLitH / 4) << "ambient light alone still shows the shapes";
}

// The lit draws compile out the lighting terms their block leaves off: the scene's rows draw with
// one variant made for the frame's terms (no decals, shadow, occlusion, clouds, reflections, local
// lights or fog here), and that frame is still the model's and its reference. Each word of the
// block that a term's test reads turns that term, and only it, back on.
TEST_F(LitFrameGpu, LitDrawsCompileOutTheTermsTheirLightingBlockLeavesOff) {
    start(1, 0);
    read();
    const std::vector<u8> px = read();
    const u32 terms = renderer_lit_terms(r);
    const u32 off = RENDERER_LIT_DECALS | RENDERER_LIT_SHADOW | RENDERER_LIT_AO | RENDERER_LIT_CLOUD_SHADOW |
                    RENDERER_LIT_CLOUDS | RENDERER_LIT_SSR | RENDERER_LIT_CLUSTERS | RENDERER_LIT_FOG;
    EXPECT_EQ(terms & off, 0u);
    u32 lit_rows = 0;
    for (u32 i = 0; i < r->pipelines.count; ++i) {
        const RendererPipelineRecord* row = &r->pipelines.rows[i];
        if (!row->lit_variant_count) continue;
        ++lit_rows;
        EXPECT_EQ(row->lit_variant_count, 1u) << row->name;
        const RendererPipelineTargetVariant* v =
            renderer_target_variant_find(row->variants, row->variant_count, RENDERER_LIT_VARIANT_KEY | terms);
        ASSERT_NE(v, nullptr) << row->name;
        EXPECT_EQ(gpu_pipeline_status(v->pipeline), 1) << row->name;
    }
    EXPECT_GE(lit_rows, 1u) << "the scene's materials bind the lighting block";
    EXPECT_GT(expect_model(px, scene, "lit terms compiled out"), kLitW * kLitH / 4);
    expect_reference(px, "lit_scene_1x");
    // While a variant is not there (it compiles in the background after a switch), the row's own
    // pipeline draws: its run-time tests of the same words give the same frame, byte for byte.
    std::vector<RendererPipelineTargetVariant*> hidden;
    std::vector<u32> counts;
    for (u32 i = 0; i < r->pipelines.count; ++i) {
        RendererPipelineRecord* row = &r->pipelines.rows[i];
        counts.push_back(row->lit_variant_count);
        if (!row->lit_variant_count) continue;
        for (u32 k = 0; k < row->variant_count; ++k)
            if (row->variants[k].target_key == (RENDERER_LIT_VARIANT_KEY | terms)) hidden.push_back(&row->variants[k]);
        row->lit_variant_count = RENDERER_LIT_VARIANTS_MAX;  // none made meanwhile
    }
    for (RendererPipelineTargetVariant* v : hidden) v->target_key = 0;
    const std::vector<u8> own = read();
    for (RendererPipelineTargetVariant* v : hidden) v->target_key = RENDERER_LIT_VARIANT_KEY | terms;
    for (u32 i = 0; i < r->pipelines.count; ++i) r->pipelines.rows[i].lit_variant_count = counts[i];
    EXPECT_EQ(hidden.size(), lit_rows);
    u32 differ = 0;
    for (size_t i = 0; i < px.size(); ++i) differ += own[i] != px[i];
    EXPECT_EQ(differ, 0u) << "bytes the row's own pipeline draws otherwise";

    struct Word {
        u32 offset, value;
    };
    struct Case {
        const char* name;
        u32 term;
        Word words[4];
        u32 count;
    };
    const f32 half = 0.5f;
    u32 half_bits;
    memcpy(&half_bits, &half, 4);
    const Case cases[] = {
        {"decals", RENDERER_LIT_DECALS, {{248, 1}, {252, 3}}, 2},
        {"decal words without decals", 0, {{248, 1}}, 1},
        {"shadow cascades", RENDERER_LIT_SHADOW, {{1112, 2}}, 1},
        {"occlusion", RENDERER_LIT_AO, {{1200, 5}, {1204, half_bits}}, 2},
        {"occlusion at zero intensity", 0, {{1200, 5}}, 1},
        {"cloud shadow", RENDERER_LIT_CLOUD_SHADOW, {{1164, 1}}, 1},
        {"clouds", RENDERER_LIT_CLOUDS, {{716, 2}, {756, 1}}, 2},
        {"clouds in another mode", 0, {{716, 1}, {756, 1}}, 2},
        {"reflections", RENDERER_LIT_SSR, {{288, 1}}, 1},
        {"local lights", RENDERER_LIT_CLUSTERS, {{192, 16}, {196, 9}, {200, 24}, {220, 1}}, 4},
        {"a grid without light words", 0, {{192, 16}, {196, 9}, {200, 24}}, 3},
        {"fog", RENDERER_LIT_FOG, {{24, 2}}, 1},
    };
    u8 kept[RENDERER_LIGHTING_BLOCK_BYTES];
    memcpy(kept, r->settings->lighting, sizeof kept);
    for (const Case& c : cases) {
        memcpy(r->settings->lighting, kept, sizeof kept);
        for (u32 i = 0; i < c.count; ++i) memcpy(r->settings->lighting + c.words[i].offset, &c.words[i].value, 4);
        EXPECT_EQ(renderer_lit_terms(r), terms | c.term) << c.name;
    }
    // The environment term follows the cube word: none (all ones) leaves it off.
    memcpy(r->settings->lighting, kept, sizeof kept);
    const u32 no_cube = 0xFFFFFFFFu, cube = 7;
    memcpy(r->settings->lighting + 256, &no_cube, 4);
    EXPECT_EQ(renderer_lit_terms(r) & RENDERER_LIT_ENV, 0u);
    memcpy(r->settings->lighting + 256, &cube, 4);
    EXPECT_EQ(renderer_lit_terms(r) & RENDERER_LIT_ENV, (u32)RENDERER_LIT_ENV);
    // The diffuse ambient comes from the sky's harmonics or from elsewhere, never both.
    const u32 sh_terms = RENDERER_LIT_SKY_SH | RENDERER_LIT_NO_SKY_SH;
    const u32 sh_on = 1, sh_off = 0;
    memcpy(r->settings->lighting + 268, &sh_on, 4);
    EXPECT_EQ(renderer_lit_terms(r) & sh_terms, (u32)RENDERER_LIT_SKY_SH);
    memcpy(r->settings->lighting + 268, &sh_off, 4);
    EXPECT_EQ(renderer_lit_terms(r) & sh_terms, (u32)RENDERER_LIT_NO_SKY_SH);
    memcpy(r->settings->lighting, kept, sizeof kept);
}

// The G-buffer renderer with its temporal anti-aliasing: a light switched on or off shows on the
// first frame after the switch. That frame starts a new history, so it is the scene drawn at this
// frame's jitter with the final pass's sharpening (0.4 over the four neighbours): the interior
// pixels within 4/255 of that model, all but 0.3 % of the values (the tessellated spheres' sharpest
// highlights, which the sharpening makes sharper still).
TEST_F(LitFrameGpu, AGbufferLightSwitchShowsOnItsFirstFrame) {
    keep_temporal = 1;
    start(1, 1);
    const TemporalFeature* taa = temporal_find(r);
    ASSERT_NE(taa, nullptr);
    for (u32 i = 0; i < 30; ++i) frame(frame_desc());
    const f32 clear[3] = {lit_srgb_to_linear(0.1f), lit_srgb_to_linear(0.12f), lit_srgb_to_linear(0.16f)};
    const struct {
        u32 lights;
        const char* what;
    } steps[] = {{2, "a second light switched on"}, {0, "both lights switched off"}, {1, "the sun back on"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        scene.light_count = step.lights;
        scene.light(r);
        const std::vector<u8> first = read();
        // The jitter moves the image by (x, -y) pixels.
        const f32 jx = taa->taa.jitter_x, jy = -taa->taa.jitter_y;
        std::vector<f32> lin((size_t)kLitW * kLitH * 3);
        for (u32 y = 0; y < kLitH; ++y)
            for (u32 x = 0; x < kLitW; ++x) {
                const LitScene::Expect e = scene.expect_point(camera, (f32)x + 0.5f - jx, (f32)y + 0.5f - jy, kLitW, kLitH);
                for (u32 c = 0; c < 3; ++c) lin[((size_t)y * kLitW + x) * 3 + c] = e.hit ? e.linear[c] : clear[c];
            }
        auto at = [&](u32 x, u32 y, u32 c) { return lin[((size_t)y * kLitW + x) * 3 + c]; };
        u32 compared = 0, off = 0, worst = 0;
        for (u32 y = 1; y + 1 < kLitH; ++y)
            for (u32 x = 1; x + 1 < kLitW; ++x) {
                if (!scene.expect(camera, x, y, kLitW, kLitH).interior) continue;
                ++compared;
                for (u32 c = 0; c < 3; ++c) {
                    const f32 v = at(x, y, c);
                    const f32 around = 0.25f * (at(x - 1, y, c) + at(x + 1, y, c) + at(x, y - 1, c) + at(x, y + 1, c));
                    const f32 want = lit_linear_to_srgb(fmaxf(v + 0.4f * (v - around), 0.0f)) * 255.0f;
                    const u32 d = (u32)(fabsf((f32)first[(y * kLitW + x) * 4 + c] - want) + 0.5f);
                    worst = d > worst ? d : worst;
                    off += d > 4;
                }
            }
        printf("%s: %u of %u values off by more than 4/255, worst %u\n", step.what, off, compared * 3, worst);
        EXPECT_GT(compared, kLitW * kLitH / 4);
        EXPECT_LE(off, compared * 3 / 1000);
        for (u32 i = 0; i < 60; ++i) frame(frame_desc());
    }
}

TEST_F(LitFrameGpu, TheUnlitViewModeShowsTheBaseColour) {
    start(1, 0, 1);
    ASSERT_TRUE(renderer_set_view_mode(r, RENDERER_VIEW_MODE_UNLIT));
    const std::vector<u8> px = read();
    u32 compared = 0;
    for (u32 y = 0; y < kLitH; ++y)
        for (u32 x = 0; x < kLitW; ++x) {
            const LitScene::Expect e = scene.expect(camera, x, y, kLitW, kLitH);
            if (!e.interior) continue;
            ++compared;
            for (u32 c = 0; c < 3; ++c)
                ASSERT_NEAR(lin(px, x, y, c), e.base[c], 0.01f * e.base[c] + 0.004f) << "unlit " << x << "," << y;
        }
    EXPECT_GT(compared, kLitW * kLitH / 4);
}

// The normals mode draws its pass without depth, so the scene has no surface behind another.
TEST_F(LitFrameGpu, TheNormalsViewModeShowsTheNormals) {
    scene = LitScene(1);
    start(1, 0, 1);
    ASSERT_TRUE(renderer_set_view_mode(r, RENDERER_VIEW_MODE_NORMALS));
    read();  // the mode's override pipeline compiles
    frames_until_ready(frame_desc());
    const std::vector<u8> px = read();
    u32 compared = 0;
    for (u32 y = 0; y < kLitH; ++y)
        for (u32 x = 0; x < kLitW; ++x) {
            const LitScene::Expect e = scene.expect(camera, x, y, kLitW, kLitH);
            if (!e.interior) continue;
            ++compared;
            for (u32 c = 0; c < 3; ++c) {
                const f32 want = e.normal[c] * 0.5f + 0.5f;
                const f32 got = (f32)px[(y * kLitW + x) * 4 + c] / 255.0f;
                // The pass's colour is stored as is and shown as light, so the output encodes it.
                ASSERT_NEAR(got, lit_linear_to_srgb(want), 0.03f) << "normals " << x << "," << y << " channel " << c;
            }
        }
    EXPECT_GT(compared, 1000u);
}

// Half-float bits to float.
f32 half_float(u16 h) {
    const u32 e = (h >> 10) & 0x1Fu, m = h & 0x3FFu;
    const f32 v = e == 0 ? ldexpf((f32)m / 1024.0f, -14) : ldexpf(1.0f + (f32)m / 1024.0f, (int)e - 15);
    return (h & 0x8000u) ? -v : v;
}

// A feature's view pass draws the scene's instances with a fixed lighting of its own into a target
// of its own layout; the occluder, when there is one, is drawn first in the depth mode alone.
struct ViewPassRun {
    GpuRenderTarget target;
    u32 format;
    const std::vector<u64>* instances;
    const RendererViewLighting* lighting;
    i32 occluder;  // index into instances; -1: none
};

void draw_view_pass(Renderer* r, void*, void* user) {
    const ViewPassRun* run = (const ViewPassRun*)user;
    GpuPassDesc pass = {};
    pass.render_target = run->target;
    RendererTargetLayout layout = {};
    layout.color_count = 1;
    layout.color_formats[0] = run->format;
    layout.sample_count = 1;
    layout.depth_enabled = 1;
    layout.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    renderer_begin_view_pass(&r->view_pass, &pass, &layout);
    RendererDrawInstancesDesc d = {};
    d.view = renderer_get_main_view(r);
    d.lighting = run->lighting;
    std::vector<u64> rest;
    for (u32 i = 0; i < run->instances->size(); ++i)
        if ((i32)i != run->occluder) rest.push_back((*run->instances)[i]);
    if (run->occluder >= 0) {
        d.instances = &(*run->instances)[(u32)run->occluder];
        d.instance_count = 1;
        d.mode = RENDERER_DRAW_DEPTH;
        renderer_draw_instances(r, &d);
        d.mode = RENDERER_DRAW_MATERIALS;
    }
    d.instances = rest.data();
    d.instance_count = (u32)rest.size();
    renderer_draw_instances(r, &d);
    renderer_end_view_pass(&r->view_pass);
}

struct ViewPassCase {
    const char* name;
    u32 gbuffer;
    u32 format;    // of the view pass's one colour target
    i32 occluder;  // shape drawn in the depth mode first; -1: none
    b32 own_depth; // the occluder's material skips the shared depth pipeline: its own, colour off
};

class LitViewPass : public LitFrameGpu, public testing::WithParamInterface<ViewPassCase> {};

// Every surface against the model lit the view's way; the occluder's pixels keep the pass's clear
// colour, its depth hiding what lies behind it, and the pipelines follow the pass's layout whatever
// the renderer's own pass is.
TEST_P(LitViewPass, DrawsWithItsOwnLightingIntoItsOwnLayout) {
    const ViewPassCase& c = GetParam();
    start(1, c.gbuffer);
    GpuRenderTargetDesc td = {};
    td.name = "test: view pass";
    td.width = kLitW;
    td.height = kLitH;
    td.color_formats[0] = c.format;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    const GpuRenderTarget target = gpu_make_render_target(&td);
    RendererViewLighting l = {};
    l.lights[0] = {vec3{0.8f, -0.6f, -0.3f}, vec3{1.0f, 0.9f, 0.7f}, 3.0f};
    l.light_count = 1;
    l.ambient_color = vec3{0.9f, 0.6f, 0.5f};
    l.ambient_intensity = 0.3f;
    l.ev100 = 1.0f;
    if (c.own_depth) {
        const u64 inst = scene.instances[(u32)c.occluder];
        const u64 m = renderer_clone_material(&r->materials, renderer_get_instance_material(r, inst));
        renderer_material_edit(r, m)->skips_depth_prepass = 1;
        renderer_set_instance_material(r, inst, m);
    }
    ViewPassRun run = {target, c.format, &scene.instances, &l, c.occluder};
    RendererFeatureDesc f = {};
    f.name = "view_pass";
    f.user_data = &run;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = draw_view_pass;
    ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);
    const RendererFrameDesc fd = frame_desc();
    const b32 half = c.format == GPU_TEXTURE_FORMAT_RGBA16F;
    std::vector<u32> px(kLitW * kLitH * (half ? 2 : 1));
    // The layout's pipelines are made at the first pass; frames until they are ready.
    const auto until = test_gpu_ready_deadline();
    do {
        gpu_begin_frame();
        renderer_update(r, &fd);
        gpu_queue_render_target_read(target, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        if (renderer_pipelines_ready(r)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(renderer_pipelines_ready(r));
    gpu_begin_frame();
    renderer_update(r, &fd);
    gpu_queue_render_target_read(target, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(target, px.data(), &w, &h));
    gpu_destroy_render_target(target);

    // The model with the view's lights: intensity x 0.8333333 / pi / 2^EV100, ambient x exposure.
    StandardSceneParams lights = {};
    const f32 exposure = 0.8333333f / 2.0f;
    const f32 dir[3] = {0.8f, -0.6f, -0.3f}, color[3] = {1.0f, 0.9f, 0.7f}, ambient[3] = {0.9f, 0.6f, 0.5f};
    for (u32 k = 0; k < 3; ++k) {
        lights.lights[0].direction[k] = dir[k];
        lights.lights[0].color[k] = lit_srgb_to_linear(color[k]);
        lights.ambient_color[k] = lit_srgb_to_linear(ambient[k]);
    }
    lights.lights[0].intensity = 3.0f * exposure / 3.14159265f;
    lights.ambient_intensity = 0.3f * exposure;
    lights.light_count = 1;
    u32 compared = 0, wrong = 0, hidden = 0;
    for (u32 y = 0; y < kLitH; ++y)
        for (u32 x = 0; x < kLitW; ++x) {
            const LitScene::Expect e = scene.expect(camera, x, y, kLitW, kLitH, &lights);
            if (!e.interior) continue;
            ++compared;
            f32 got[3];
            if (half) {
                const u16* q = (const u16*)&px[(y * kLitW + x) * 2];
                for (u32 k = 0; k < 3; ++k) got[k] = half_float(q[k]);
            } else {
                const u32 p = px[y * kLitW + x];
                got[0] = small_float(p & 0x7FFu, 6);
                got[1] = small_float((p >> 11) & 0x7FFu, 6);
                got[2] = small_float(p >> 22, 5);
            }
            const b32 occluded = e.shape == c.occluder;
            hidden += occluded;
            for (u32 k = 0; k < 3; ++k) {
                const f32 want = occluded ? 0.0f : e.linear[k];
                if (fabsf(got[k] - want) > 0.04f * want + 0.002f) ++wrong;
            }
        }
    EXPECT_GT(compared, kLitW * kLitH / 4);
    if (c.occluder >= 0) {
        EXPECT_GT(hidden, 300u) << "the occluder covers a sphere's worth of pixels";
    }
    EXPECT_LE(wrong, compared * 3 / 1000) << wrong << " values off of " << compared * 3;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LitViewPass,
    testing::Values(ViewPassCase{"TheHdrLayout", 0, GPU_TEXTURE_FORMAT_R11G11B10F, -1, 0},
                    ViewPassCase{"AHalfFloatTarget", 0, GPU_TEXTURE_FORMAT_RGBA16F, -1, 0},
                    ViewPassCase{"OneTargetBesideTheGbuffer", 1, GPU_TEXTURE_FORMAT_RGBA16F, -1, 0},
                    ViewPassCase{"DepthModeOccluder", 0, GPU_TEXTURE_FORMAT_RGBA16F, 2, 0},
                    ViewPassCase{"DepthModeOccluderWithItsOwnPipeline", 0, GPU_TEXTURE_FORMAT_RGBA16F, 2, 1}),
    [](const testing::TestParamInfo<ViewPassCase>& i) { return std::string(i.param.name); });

// At half the render size without a temporal upscaler the final pass stretches the scene over the
// output: each output pixel shows the scene pixel under it.
TEST_F(LitFrameGpu, AHalfRenderScaleIsStretchedOverTheOutput) {
    start(1, 0, 0, 0, 0.5f);
    ASSERT_EQ(r->view.render_width, kLitW / 2);
    ASSERT_EQ(r->view.render_height, kLitH / 2);
    const std::vector<u8> px = read();
    u32 compared = 0, wrong = 0;
    for (u32 y = 0; y < kLitH; ++y)
        for (u32 x = 0; x < kLitW; ++x) {
            const LitScene::Expect e = scene.expect(camera, x / 2, y / 2, kLitW / 2, kLitH / 2);
            if (!e.interior) continue;
            ++compared;
            for (u32 c = 0; c < 3; ++c) {
                const f32 want = e.linear[c] > 1.0f ? 1.0f : e.linear[c];
                if (fabsf(lin(px, x, y, c) - want) > 0.03f * want + 0.004f) ++wrong;
            }
        }
    EXPECT_GT(compared, kLitW * kLitH / 5);
    EXPECT_LE(wrong, compared * 3 / 1000) << wrong << " values off of " << compared * 3;
}

// At profiling level 2 the first frame lists the buckets of 30000 triangles or more, once: the six
// spheres share one bucket (one pipeline, mesh and binding) of 6 x 9216 triangles; the box and the
// ground are light.
TEST_F(LitFrameGpu, HeavyBucketsAreListedOnceAtProfilingLevelTwo) {
    start(1, 0);
    TestLogCapture log;
    r->gpu_profiling = 2;
    read();
    read();
    std::vector<std::string> lines;
    for (const TestLogCapture::Line& l : log.snapshot())
        if (l.level == LOG_INFO && l.message.rfind("gpu_profile draw:", 0) == 0) lines.push_back(l.message);
    ASSERT_EQ(lines.size(), 1u) << "one heavy bucket, listed once";
    EXPECT_NE(lines[0].find("standard_static#"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("tris/inst 9216 inst 6 tris 55296"), std::string::npos) << lines[0];
    r->gpu_profiling = 0;
}

TEST_F(LitFrameGpu, TheFinalPassAppliesItsFormulaWithAndWithoutEffects) {
    start(1, 0);
    const std::vector<u8> plain = read();
    EXPECT_EQ(renderer_post_processing_needs_fx(&r->settings->post), 0u);
    const u32 probes[4][2] = {{70, 80}, {128, 60}, {180, 82}, {128, 125}};

    // Without effects: x * 2^post_exposure * (1 + brightness), then clamped.
    PostProcessingParams p = post_processing_params_defaults();
    p.post_exposure = -1.0f;
    p.brightness = 0.5f;
    renderer_set_post_processing(r, &p);
    EXPECT_EQ(renderer_post_processing_needs_fx(&p), 0u);
    std::vector<u8> px = read();
    for (const auto& at : probes)
        for (u32 c = 0; c < 3; ++c) {
            const f32 x = lin(plain, at[0], at[1], c);
            if (x > 0.95f) continue;  // clipped before
            EXPECT_NEAR(lin(px, at[0], at[1], c), x * 0.75f, x * 0.02f + 0.004f) << at[0] << "," << at[1];
        }

    // With effects: a flash towards blue by 0.25, then a fade by half.
    p = post_processing_params_defaults();
    p.flash = 0.25f;
    p.flash_color = vec3{0.0f, 0.0f, 1.0f};
    p.fade = 0.5f;
    EXPECT_EQ(renderer_post_processing_needs_fx(&p), 1u);
    renderer_set_post_processing(r, &p);
    frames_until_ready(frame_desc());  // the effects form compiles now
    px = read();
    for (const auto& at : probes)
        for (u32 c = 0; c < 3; ++c) {
            const f32 x = lin(plain, at[0], at[1], c);
            if (x > 0.95f) continue;
            const f32 want = (x * 0.75f + (c == 2 ? 0.25f : 0.0f)) * 0.5f;
            EXPECT_NEAR(lin(px, at[0], at[1], c), want, want * 0.02f + 0.004f) << at[0] << "," << at[1] << " c" << c;
        }

    // A final material of the caller's replaces the built-in one; a stale handle changes nothing.
    const u64 fx = r->settings->final_builtin_fx;
    renderer_set_final_material(r, fx + (5ull << 32));
    EXPECT_EQ(r->settings->final_material, r->settings->final_builtin);
    renderer_set_final_material(r, fx);
    EXPECT_EQ(r->settings->final_material, fx);
    renderer_set_final_material(r, 0);
    EXPECT_EQ(r->settings->final_material, r->settings->final_builtin);
}

// The temporal upscaler at half the render size (G-buffer, render scale 0.5, "qv_taau") over the
// lit scene, its materials copies of each default material in turn: start-up makes the three
// standard materials in the upscaler's variant, and once the jittered frames have settled the
// upscaled image is the full-resolution frame within a mean of 4/255 per channel.
class LitFrameUpscaled : public LitFrameGpu, public testing::WithParamInterface<u32> {};

TEST_P(LitFrameUpscaled, HalfScaleSettlesOnTheFullResolutionFrame) {
    default_material = GetParam();
    start(1, 1);
    ASSERT_FALSE(r->temporal_upscaler_active);
    const std::vector<u8> full = read();
    EXPECT_GT(expect_model(full, scene, "full resolution"), kLitW * kLitH / 4) << "the default material draws";
    renderer_destroy(r);
    r = nullptr;
    scene = LitScene();

    TestLogCapture log;
    start(1, 1, 0, 0, 0.5f);
    ASSERT_TRUE(r->temporal_upscaler_active);
    ASSERT_NE(renderer_find_feature(&r->features, "qv_taau"), 0u);
    EXPECT_EQ(r->view.render_width, kLitW / 2);
    EXPECT_EQ(log.count(LOG_INFO, "variant for this renderer's mode"), 0) << "every standard material is made";
    for (u64 m : r->geometry->default_materials) EXPECT_NE(renderer_material_shared(&r->materials, m), nullptr);
    const char* pipelines[3] = {"standard_static", "standard_skinned", "standard_blendshape_gbuffer"};
    const RendererMaterial* drawn =
        renderer_material_shared(&r->materials, renderer_get_instance_material(r, scene.instances[0]));
    ASSERT_NE(drawn, nullptr);
    EXPECT_STREQ(renderer_pipeline_row(&r->pipelines, drawn->pipeline_index)->name, pipelines[default_material]);
    // 32 jitter phases at this scale; the history settles at a tenth of each new frame.
    renderer_settings_camera_cut(r);
    for (u32 i = 0; i < 95; ++i) frame(frame_desc());
    const std::vector<u8> px = read();
    u64 sum = 0;
    for (u32 i = 0; i < kLitW * kLitH; ++i)
        for (u32 c = 0; c < 3; ++c) sum += (u64)abs((int)px[i * 4 + c] - (int)full[i * 4 + c]);
    const f64 mean = (f64)sum / (kLitW * kLitH * 3);
    EXPECT_LE(mean, 4.0) << "mean difference " << mean << "/255 from the full-resolution frame";
    if (default_material == RENDERER_DEFAULT_MATERIAL_PLAIN) expect_reference(px, "lit_scene_upscaled");
}

INSTANTIATE_TEST_SUITE_P(DefaultMaterials, LitFrameUpscaled,
                         testing::Values(RENDERER_DEFAULT_MATERIAL_PLAIN, RENDERER_DEFAULT_MATERIAL_SKINNED,
                                         RENDERER_DEFAULT_MATERIAL_BLENDSHAPE),
                         [](const testing::TestParamInfo<u32>& i) {
                             return std::string(i.param == RENDERER_DEFAULT_MATERIAL_PLAIN     ? "Static"
                                                : i.param == RENDERER_DEFAULT_MATERIAL_SKINNED ? "Skinned"
                                                                                               : "Blendshape");
                         });

}  // namespace
