// The renderer record on the test device: start-up, frames into an output target, the feature
// phases, draw templates with materials, instances, submeshes and materials from assets.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_submesh_sink.h"
#include "qv/src/engine/assets/asset_system.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/material_blob_maker.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/engine/rendering/renderer_gpu_fixture.h"
#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/shader_blob_maker.h"
#include "tests/qv/engine/rendering/small_float.h"
#include "tests/support/message_text.h"

namespace {

RendererFrameDesc clear_frame(f32 red, f32 green, f32 blue) {
    RendererFrameDesc f = {};
    f.clear_color[0] = red;
    f.clear_color[1] = green;
    f.clear_color[2] = blue;
    f.clear_alpha = 1;
    f.frame_time = 1.0f / 60;
    return f;
}

// ---------------------------------------------------------------------------
// Start-up

TEST_F(RendererGpu, AllZeroStartUpHasTheBuiltInFeaturesOnly) {
    TestLogCapture log;
    start(desc());
    EXPECT_EQ(r->sample_count, 1u);
    EXPECT_EQ(r->alpha_coverage, RENDERER_ALPHA_COVERAGE_MASK);
    EXPECT_EQ(r->hdr_color_count, 1u);
    EXPECT_EQ(renderer_feature_count(r), 4u);
    EXPECT_NE(renderer_find_feature(&r->features, "qv_final"), 0u);
    EXPECT_NE(renderer_find_feature(&r->features, "qv_decals"), 0u);
    EXPECT_NE(renderer_find_feature(&r->features, "qv_sky"), 0u);
    EXPECT_NE(renderer_find_feature(&r->features, "qv_view_modes"), 0u);
    EXPECT_EQ(r->view.render_width, kW);
    EXPECT_EQ(r->view.render_height, kH);
    EXPECT_EQ(r->ev100, 15.0f);
    EXPECT_FALSE(r->prepass_runs);
    for (u64 m : r->geometry->default_materials) {
        ASSERT_NE(renderer_material_shared(&r->materials, m), nullptr) << "the standard materials are made";
        RendererMaterial* rec;
        MaterialProperty* p;
        ASSERT_TRUE(material_find_property(&r->materials, m, "color", &rec, &p));
        f32 color[4];
        renderer_material_read_property(r, m, p, color, sizeof color);
        EXPECT_EQ(color[0], 1.0f);
        EXPECT_EQ(color[3], 1.0f);
    }
    // Decals and sky are always added.
    EXPECT_FALSE(log.has(LOG_INFO, "rendering", qv_test_msg(RENDERER_MSG_FEATURE_ABSENT, "qv_decals")));
    EXPECT_FALSE(log.has(LOG_INFO, "rendering", qv_test_msg(RENDERER_MSG_FEATURE_ABSENT, "qv_sky")));
    QvCommandDesc rperf;
    EXPECT_TRUE(qv_command_find("rperf", &rperf));
    EXPECT_EQ(rperf.user, (void*)r);
}

TEST_F(RendererGpu, GbufferAtFourSamplesIsOneSampleWithThreeAttachments) {
    RendererInitDesc d = desc();
    d.gbuffer_enabled = 1;
    d.sample_count = 4;
    TestLogCapture log;
    start(d);
    EXPECT_EQ(r->sample_count, 1u);
    EXPECT_EQ(r->hdr_color_count, 3u);
    EXPECT_FALSE(r->temporal_upscaler_active);
    EXPECT_NE(renderer_find_feature(&r->features, "qv_taa"), 0u);
    EXPECT_NE(r->geometry->default_materials[0], 0u) << "the G-buffer variants exist";
}

TEST_F(RendererGpu, HalfScaleWithTheGbufferActivatesTheTemporalUpscaler) {
    RendererInitDesc d = desc();
    d.gbuffer_enabled = 1;
    d.render_scale = 0.5f;
    TestLogCapture log;
    start(d);
    EXPECT_TRUE(r->temporal_upscaler_active);
    EXPECT_EQ(r->hdr_color_count, 6u);
    EXPECT_EQ(r->view.render_width, kW / 2);
    EXPECT_NE(renderer_find_feature(&r->features, "qv_taau"), 0u);
    EXPECT_EQ(log.count(LOG_INFO, "variant for this renderer's mode"), 0) << "the temporal-upscaler variants exist";
    for (u64 m : r->geometry->default_materials) EXPECT_NE(m, 0u);
}

TEST_F(RendererGpu, PrepassNormalsAtOneSampleNeedTheDepthPrepass) {
    RendererInitDesc d = desc();
    d.gtao_enabled = 1;
    EXPECT_DEATH(renderer_init(&d), "renderer: prepass_normals \\(gtao_enabled\\) at 1 sample requires depth_prepass");
}

TEST_F(RendererGpu, PrepassNormalsAtFourSamplesMakeASeparateStructurePass) {
    RendererInitDesc d = desc();
    d.prepass_normals = 1;
    d.sample_count = 4;
    d.depth_prepass = 1;
    TestLogCapture log;
    start(d);
    EXPECT_TRUE(log.has(LOG_INFO, "rendering", qv_test_msg(RENDERER_MSG_STRUCTURE_PASS, 4u)));
    EXPECT_TRUE(r->structure_separate);
    EXPECT_TRUE(r->prepass_runs);
    EXPECT_FALSE(r->depth_primed);
    EXPECT_NE(r->structure_target.id, 0u);
}

TEST_F(RendererGpu, TooManyTransparentDrawsAreClampedWithAnError) {
    RendererInitDesc d = desc();
    d.max_transparent_instances = 40000;
    TestLogCapture log;
    start(d);
    EXPECT_EQ(r->max_transparent_instances, 32768u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_TRANSPARENT_CLAMP, 40000u, 32768u)));
}

TEST_F(RendererGpu, DestroyingLeavesTheRperfCommandHarmless) {
    start(desc());
    renderer_destroy(r);
    r = nullptr;
    QvCommandDesc rperf;
    ASSERT_TRUE(qv_command_find("rperf", &rperf));
    EXPECT_EQ(rperf.user, nullptr);
}

// ---------------------------------------------------------------------------
// Frames

TEST_F(RendererGpu, TheClearColourReachesTheOutputCorners) {
    start(desc());
    const std::vector<u8> px = frame_read(clear_frame(1.0f, 0.5f, 0.0f));
    const u32 corners[] = {0, kW - 1, (kH - 1) * kW, kH * kW - 1};
    for (u32 c : corners) {
        EXPECT_NEAR(px[c * 4 + 0], 255, 3) << c;
        EXPECT_NEAR(px[c * 4 + 1], 55, 3) << c;  // sRGB 0.5 is linear 0.214
        EXPECT_NEAR(px[c * 4 + 2], 0, 3) << c;
    }
}

// Every pass set-up reaches the output with the clear colour: MSAA, G-buffer, depth pre-passes.
TEST_F(RendererGpu, EveryModeClearsTheOutput) {
    struct Mode {
        const char* what;
        u32 samples, gbuffer, depth_prepass, prepass_normals;
    } modes[] = {{"four samples", 4, 0, 0, 0},
                 {"gbuffer", 1, 1, 0, 0},
                 {"depth pre-pass", 1, 0, 1, 0},
                 {"structure pass at four samples", 4, 0, 1, 1},
                 {"structure pass sharing depth", 1, 0, 1, 1}};
    for (const Mode& m : modes) {
        RendererInitDesc d = desc();
        d.sample_count = m.samples;
        d.gbuffer_enabled = m.gbuffer;
        d.depth_prepass = m.depth_prepass;
        d.prepass_normals = m.prepass_normals;
        start(d);
        const std::vector<u8> px = frame_read(clear_frame(0.0f, 0.0f, 1.0f));
        EXPECT_NEAR(px[0], 0, 3) << m.what;
        EXPECT_NEAR(px[2], 255, 3) << m.what;
        EXPECT_NEAR(px[(kH * kW - 1) * 4 + 2], 255, 3) << m.what;
        EXPECT_EQ(std::string(r->frame_scopes[0]), r->prepass_runs ? "g.prepass" : "g.opaque") << m.what;
        renderer_destroy(r);
        r = nullptr;
    }
}

TEST_F(RendererGpu, NoClearKeepsThePreviousImage) {
    start(desc());
    frame(clear_frame(1.0f, 0.0f, 0.0f));
    RendererFrameDesc keep = clear_frame(0.0f, 1.0f, 0.0f);
    keep.no_clear = 1;
    const std::vector<u8> px = frame_read(keep);
    const u32 mid = (kH / 2) * kW + kW / 2;
    EXPECT_NEAR(px[mid * 4 + 0], 255, 3);
    EXPECT_NEAR(px[mid * 4 + 1], 0, 3);
}

TEST_F(RendererGpu, BuiltInFeaturesAloneLeaveNoPhaseScope) {
    start(desc());
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(scopes(), (std::vector<std::string>{"g.opaque", "g.final+overlay"}));
    EXPECT_EQ(r->frame_counter, 1u);
}

struct Recorded {
    std::vector<std::string> calls;
};

template <u32 Tag>
void record_named(Renderer*, void* params, void* user) {
    Recorded* rec = (Recorded*)user;
    rec->calls.push_back(std::to_string(Tag) + "@" + std::to_string(((RendererPhaseParams*)params)->phase));
}

b32 no_work(void*) { return 0; }

TEST_F(RendererGpu, ATransparentFeatureOpensTheTransparentPass) {
    start(desc());
    Recorded rec;
    RendererFeatureDesc f = {};
    f.name = "glass";
    f.user_data = &rec;
    f.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_named<1>;
    r->gpu_profiling = 1;
    const RendererFeatureHandle h = renderer_add_feature(&r->features, &f);
    frame(clear_frame(0, 0, 0));
    // Features inside the transparent pass and the overlay have no scope of their own at level 1
    // (the decals feature prepares and records before the opaque pass).
    EXPECT_EQ(scopes(), (std::vector<std::string>{"p.qv_decals", "p.qv_sky", "f.qv_decals", "g.opaque.sky",
                                                  "g.opaque.close", "g.transparent", "g.final+overlay"}));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"1@3"}));
    r->gpu_profiling = 0;
    renderer_feature_slot(&r->features, h)->phase_extra[RENDERER_PHASE_HDR_TRANSPARENT] = (void*)no_work;
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(scopes(), (std::vector<std::string>{"g.opaque", "g.final+overlay"})) << "its phase test says no work";
    renderer_feature_slot(&r->features, h)->phase_extra[RENDERER_PHASE_HDR_TRANSPARENT] = nullptr;
    renderer_remove_feature(&r->features, h);
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(scopes(), (std::vector<std::string>{"g.opaque", "g.final+overlay"}));
    const char* transparent_off = "transparent=0";
    renderer_rperf(&r->view, transparent_off);
    EXPECT_TRUE(r->view.skip_transparent);
}

// The "gpu_profile" command drives the renderer's scopes: each noted scope becomes a GPU timing
// scope of the statistics module, closed before the next one and after the output pass, whose
// times come back a few frames later. Level 0 again turns the renderer's profiling off, while a
// level set on the renderer by hand stands until the command changes.
TEST_F(RendererGpu, TheProfileCommandTimesThePassScopes) {
    start(desc());
    perf_stats_reset();
    perf_frame_begin();
    QvCommandResult result;
    qv_command_run_line(&result, "gpu_profile 1");
    for (int i = 0; i < 8; ++i) {
        perf_frame_begin();
        frame(clear_frame(0, 0, 0));
        perf_frame_end();
    }
    EXPECT_EQ(r->gpu_profiling, 1u);
    std::vector<std::string> names;
    for (u32 i = 0; i < perf_gpu_scope_count(); ++i) names.push_back(perf_gpu_scope_name(i));
    const std::vector<std::string> noted = scopes();
    EXPECT_EQ(names, noted) << "one timing scope per noted scope, in the frame's order";
    f32 total = 0.0f;
    for (u32 i = 0; i < perf_gpu_scope_count(); ++i) {
        EXPECT_GE(perf_gpu_scope_mean_ms(i), 0.0f) << names[i];
        total += perf_gpu_scope_mean_ms(i);
    }
    EXPECT_GT(total, 0.0f) << "the scopes were timed";
    qv_command_run_line(&result, "gpu_profile 0");
    perf_frame_begin();
    frame(clear_frame(0, 0, 0));
    perf_frame_end();
    EXPECT_EQ(r->gpu_profiling, 0u);
    EXPECT_EQ(perf_gpu_scope_count(), 0u) << "no scope opened at level 0";
    r->gpu_profiling = 1;
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(r->gpu_profiling, 1u) << "a level set by hand stands";
    r->gpu_profiling = 0;
    gpu_wait_idle();
    perf_stats_reset();
}

// The final pass draws its plain form only while every other step leaves the colour alone: a
// gamma or a grade still reaches the picture (the clear colour's green, sRGB 0.5, is
// linear 0.214 = 55 in the output).
TEST_F(RendererGpu, TheFinalPassKeepsEveryStepThatChangesTheColour) {
    start(desc());
    const PostProcessingParams neutral = *renderer_get_post_processing(r);
    struct Case {
        const char* what;
        f32 gamma, saturation;
        int red, green, blue;
    } cases[] = {
        {"neutral", 0.0f, 0.0f, 0, 55, 255},
        {"gamma 1", 1.0f, 0.0f, 0, 55, 255},
        {"gamma 2.2", 2.2f, 0.0f, 0, 126, 255},       // 0.214^(1/2.2)
        {"grey grade", 0.0f, -1.0f, 57, 57, 57},        // the luminance of (0, 0.214, 1)
        {"neutral again", 0.0f, 0.0f, 0, 55, 255},
    };
    for (const Case& c : cases) {
        PostProcessingParams p = neutral;
        p.gamma = c.gamma;
        p.saturation = c.saturation;
        renderer_set_post_processing(r, &p);
        frame(clear_frame(0.0f, 0.5f, 1.0f));  // the grade is baked in this frame, read from the next
        const std::vector<u8> px = frame_read(clear_frame(0.0f, 0.5f, 1.0f));
        const u32 at = ((kH / 2) * kW + kW / 2) * 4;
        EXPECT_NEAR(px[at + 0], c.red, 3) << c.what;
        EXPECT_NEAR(px[at + 1], c.green, 3) << c.what;
        EXPECT_NEAR(px[at + 2], c.blue, 3) << c.what;
    }
    renderer_set_post_processing(r, &neutral);
}

template <u32 Tag>
void prepare_named(Renderer*, void*, void* user) {
    ((Recorded*)user)->calls.push_back("prepare " + std::to_string(Tag));
}

// Timing scopes by profiling level: at level 1 the prepares, the opaque pass (an HDR_OPAQUE
// feature switches it to its own scope, and a closing pass ends it) and the phases outside the
// renderer's passes; at level 2 also each overlay feature, which reopens the output pass. Every
// reopened pass keeps what was drawn, so the picture does not change. A feature outside the
// active render lists prepares but records nowhere.
TEST_F(RendererGpu, ProfilingLevelsSplitThePassesAtFeatureScopes) {
    struct Level {
        u32 level;
        std::vector<std::string> scopes;
    } levels[] = {
        {0, {"g.opaque", "g.transparent", "g.final+overlay"}},
        {1, {"p.qv_decals", "p.qv_sky", "p.prep", "p.elsewhere", "f.qv_decals", "g.opaque.sky", "f.sky_cover",
             "g.opaque.close", "f.pre_glass", "g.transparent", "g.final+overlay"}},
        {2, {"p.qv_decals", "p.qv_sky", "p.prep", "p.elsewhere", "f.qv_decals", "g.opaque.sky", "f.sky_cover",
             "g.opaque.close", "f.pre_glass", "g.transparent", "g.final+overlay", "f.qv_final", "f.hud"}},
    };
    for (u32 samples : {1u, 4u}) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        start(d);
        Recorded rec;
        RendererFeatureDesc f = {};
        f.user_data = &rec;
        RendererFeatureDesc prep = f, sky = f, pre = f, glass = f, hud = f, elsewhere = f;
        prep.name = "prep";
        prep.prepare = prepare_named<0>;
        sky.name = "sky_cover";
        sky.record[RENDERER_PHASE_HDR_OPAQUE] = record_named<1>;
        pre.name = "pre_glass";
        pre.record[RENDERER_PHASE_BEFORE_TRANSPARENT] = record_named<2>;
        glass.name = "glass";
        glass.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_named<3>;
        hud.name = "hud";
        hud.record[RENDERER_PHASE_OVERLAY] = record_named<5>;
        elsewhere.name = "elsewhere";
        elsewhere.view_mask = 2;
        elsewhere.prepare = prepare_named<9>;
        for (u32 p = 0; p < RENDERER_PHASE_COUNT; ++p) elsewhere.record[p] = record_named<9>;
        for (const RendererFeatureDesc* one : {&prep, &sky, &pre, &glass, &hud, &elsewhere})
            ASSERT_NE(renderer_add_feature(&r->features, one), 0u) << one->name;
        renderer_set_active_render_lists(r, 1);
        for (const Level& l : levels) {
            r->gpu_profiling = l.level;
            rec.calls.clear();
            const std::vector<u8> px = frame_read(clear_frame(0.0f, 0.5f, 1.0f));
            EXPECT_EQ(scopes(), l.scopes) << samples << " samples, level " << l.level;
            EXPECT_EQ(rec.calls, (std::vector<std::string>{"prepare 0", "prepare 9", "1@1", "2@2", "3@3", "5@5"}))
                << samples << " samples, level " << l.level;
            for (u32 at : {0u, (kH / 2) * kW + kW / 2, kH * kW - 1}) {
                EXPECT_NEAR(px[at * 4 + 0], 0, 3) << samples << " samples, level " << l.level << " pixel " << at;
                EXPECT_NEAR(px[at * 4 + 1], 55, 3) << samples << " samples, level " << l.level << " pixel " << at;
                EXPECT_NEAR(px[at * 4 + 2], 255, 3) << samples << " samples, level " << l.level << " pixel " << at;
            }
        }
        r->gpu_profiling = 0;
        renderer_destroy(r);
        r = nullptr;
    }
}

// The output pass keeps the output's depth, cleared or not: what the application drew there
// before the frame stays for the overlay.
TEST_F(RendererGpu, TheOutputPassKeepsTheOutputDepth) {
    start(desc());
    for (u32 no_clear : {0u, 1u}) {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = output;
        pass.clear_depth = 0.25f;
        gpu_begin_pass(&pass);
        gpu_end_pass();
        gpu_end_frame();
        RendererFrameDesc f = clear_frame(0, 0, 0);
        f.no_clear = no_clear;
        gpu_begin_frame();
        renderer_update(r, &f);
        const GpuTexture depth = gpu_get_render_target_depth_texture(output);
        gpu_texture_transition(depth, GPU_RESOURCE_USAGE_READ);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<f32> values((size_t)kW * kH);
        ASSERT_TRUE(gpu_read_texture(depth, 0, 0, values.data(), (u32)(values.size() * 4)));
        EXPECT_EQ(values[0], 0.25f) << "no_clear " << no_clear;
        EXPECT_EQ(values[values.size() / 2 + kW / 2], 0.25f) << "no_clear " << no_clear;
        EXPECT_EQ(values.back(), 0.25f) << "no_clear " << no_clear;
    }
}

struct CopySeen {
    GpuRenderTarget copy;
};

void remember_copy(Renderer* r, void*, void* user) { ((CopySeen*)user)->copy = r->scene_copy.slot; }

// A requested scene-colour copy holds the opaque picture (here the clear colour, linear) when the
// transparent pass samples it, after its own "g.scene_copy" scope; at one and four samples.
TEST_F(RendererGpu, TheSceneColourCopyHoldsTheOpaquePicture) {
    for (u32 samples : {1u, 4u}) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        d.scene_color_copy = 1;
        start(d);
        renderer_set_scene_color_copy(r, 1);
        CopySeen seen = {};
        RendererFeatureDesc f = {};
        f.name = "refraction";
        f.user_data = &seen;
        f.record[RENDERER_PHASE_HDR_TRANSPARENT] = remember_copy;
        ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);
        const RendererFrameDesc clear = clear_frame(1.0f, 0.5f, 0.0f);
        for (u32 i = 0; i < 200; ++i) {  // the blit's pipeline is made at the first copy
            frame(clear);
            gpu_wait_idle();
            if (gpu_pipeline_status(r->settings->scene_copy_pipeline) == 1) break;
        }
        ASSERT_EQ(gpu_pipeline_status(r->settings->scene_copy_pipeline), 1u);
        frame(clear);
        gpu_wait_idle();
        EXPECT_EQ(scopes(), (std::vector<std::string>{"g.opaque", "g.scene_copy", "g.transparent", "g.final+overlay"}));
        ASSERT_NE(seen.copy.id, 0u);
        EXPECT_EQ(r->scene_copy.slot.id, 0u) << "the copy lives for one frame";
        const vec2 size = gpu_get_render_target_size(seen.copy, 0);
        EXPECT_EQ((u32)size.x, kW / 2);
        std::vector<u32> texels((size_t)size.x * (size_t)size.y);
        ASSERT_TRUE(gpu_read_texture(gpu_get_render_target_color_texture(seen.copy, 0), 0, 0, texels.data(),
                                     (u32)(texels.size() * 4)));
        for (size_t at : {(size_t)0, texels.size() / 2, texels.size() - 1}) {
            const u32 t = texels[at];
            EXPECT_NEAR(small_float(t & 0x7FF, 6), 1.0f, 0.02f) << samples << " samples, texel " << at;
            EXPECT_NEAR(small_float((t >> 11) & 0x7FF, 6), 0.214f, 0.01f) << samples << " samples, texel " << at;
            EXPECT_NEAR(small_float(t >> 22, 5), 0.0f, 0.001f) << samples << " samples, texel " << at;
        }
        renderer_destroy(r);
        r = nullptr;
    }
}

Camera camera_at(vec3 position) {
    Camera c;
    CameraDesc d = {};
    d.position = position;
    camera_init(&c, &d);
    camera_update_matrices(&c, kW, kH);
    return c;
}

struct CamerasSeen {
    std::vector<Camera> prepared, recorded;
};

void prepare_camera(Renderer*, void* params, void* user) {
    ((CamerasSeen*)user)->prepared.push_back(*((RendererPrepareParams*)params)->camera);
}

void record_camera(Renderer*, void* params, void* user) {
    ((CamerasSeen*)user)->recorded.push_back(*((RendererPhaseParams*)params)->camera);
}

// The frame keeps the application's camera; while the override is on, the whole frame (prepares,
// phases, the main view) sees the override camera instead, and clearing it brings the
// application's back.
TEST_F(RendererGpu, TheCameraOverrideReplacesTheFramesCamera) {
    start(desc());
    CamerasSeen seen;
    RendererFeatureDesc f = {};
    f.name = "watcher";
    f.user_data = &seen;
    f.prepare = prepare_camera;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = record_camera;
    ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);
    Camera app = camera_at(vec3{0, 0, 5}), other = camera_at(vec3{3, 1, -4});
    RendererFrameDesc fd = clear_frame(0, 0, 0);
    fd.camera = &app;
    const auto main_view_x = [&] { return r->settings->main_view.position.x; };

    frame(fd);
    Camera kept;
    renderer_get_camera(&kept, &r->camera_block);
    EXPECT_EQ(kept.pos.z, 5.0f);
    EXPECT_EQ(main_view_x(), 0.0f);
    renderer_set_camera_override(&r->camera_block, &other);
    frame(fd);
    EXPECT_EQ(main_view_x(), 3.0f) << "the main view looks through the override";
    renderer_clear_camera_override(&r->camera_block);
    frame(fd);
    ASSERT_EQ(seen.prepared.size(), 3u);
    ASSERT_EQ(seen.recorded.size(), 3u);
    const f32 expected_x[] = {0.0f, 3.0f, 0.0f};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(seen.prepared[i].pos.x, expected_x[i]) << "frame " << i;
        EXPECT_EQ(seen.recorded[i].pos.x, expected_x[i]) << "frame " << i;
    }
    EXPECT_EQ(r->camera_block.app_camera.pos.z, 5.0f) << "the override leaves the application's camera";
    EXPECT_EQ(main_view_x(), 0.0f);
}

struct PostColourChain {
    GpuTexture replacement;
    std::vector<u64> seen;
};

template <b32 Replace>
void post_colour_step(Renderer* r, void* params, void* user) {
    PostColourChain* chain = (PostColourChain*)user;
    chain->seen.push_back(gpu_texture_id(((RendererPhaseParams*)params)->post_color));
    if (Replace) renderer_set_post_color(r, chain->replacement);
}

// AFTER_RESOLVE features form a chain: each sees the post colour image the one before it set,
// the first the HDR colour; the final pass then takes the last one.
TEST_F(RendererGpu, EachAfterResolveFeatureSeesThePostColourOfTheOneBefore) {
    start(desc());
    PostColourChain chain;
    const std::vector<u8> grey(4 * 4 * 4, 128);
    chain.replacement = gpu_make_texture_rgba8(4, 4, grey.data(), 0);
    RendererFeatureDesc first = {}, second = {};
    first.name = "first";
    first.user_data = &chain;
    first.order = 1;
    first.record[RENDERER_PHASE_AFTER_RESOLVE] = post_colour_step<1>;
    second = first;
    second.name = "second";
    second.order = 2;
    second.record[RENDERER_PHASE_AFTER_RESOLVE] = post_colour_step<0>;
    ASSERT_NE(renderer_add_feature(&r->features, &second), 0u);
    ASSERT_NE(renderer_add_feature(&r->features, &first), 0u);
    const RendererFrameDesc fd = clear_frame(0, 0, 0);
    gpu_begin_frame();
    renderer_update(r, &fd);
    const u64 hdr = gpu_texture_id(gpu_get_render_target_color_texture(r->hdr_target, 0));
    EXPECT_EQ(gpu_texture_id(r->settings->final_scene_color), gpu_texture_id(chain.replacement));
    gpu_end_frame();
    EXPECT_EQ(chain.seen, (std::vector<u64>{hdr, gpu_texture_id(chain.replacement)}));
    gpu_wait_idle();
    gpu_destroy_texture(chain.replacement);
}

// At four samples the opaque pass leaves its resolve to the transparent pass that follows when
// nothing reads the colour in between, or to its closing pass when profiled: the picture arrives
// either way.
TEST_F(RendererGpu, APostponedResolveStillReachesTheOutput) {
    RendererInitDesc d = desc();
    d.sample_count = 4;
    start(d);
    Recorded rec;
    RendererFeatureDesc f = {};
    f.name = "glass";
    f.user_data = &rec;
    f.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_named<1>;
    ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);
    for (u32 level : {0u, 1u}) {
        r->gpu_profiling = level;
        const std::vector<u8> px = frame_read(clear_frame(1.0f, 0.5f, 0.0f));
        const u32 mid = (kH / 2) * kW + kW / 2;
        EXPECT_NEAR(px[mid * 4 + 0], 255, 3) << "level " << level;
        EXPECT_NEAR(px[mid * 4 + 1], 55, 3) << "level " << level;
    }
    r->gpu_profiling = 0;
    EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(RendererGpu, MultisampledDepthIsResolvedOnceBeforeTheFirstReader) {
    RendererInitDesc d = desc();
    d.sample_count = 4;
    start(d);
    // Start-up's decals read depth after the pre-pass; without them the first reader is the test's.
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_decals"));
    Recorded rec;
    RendererFeatureDesc a = {};
    a.name = "reads_before";
    a.user_data = &rec;
    a.reads = RENDERER_READS_DEPTH;
    a.record[RENDERER_PHASE_BEFORE_TRANSPARENT] = record_named<1>;
    RendererFeatureDesc b = a;
    b.name = "reads_after";
    b.record[RENDERER_PHASE_BEFORE_TRANSPARENT] = nullptr;
    b.record[RENDERER_PHASE_AFTER_RESOLVE] = record_named<2>;
    renderer_add_feature(&r->features, &a);
    renderer_add_feature(&r->features, &b);
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(r->depth_resolve_count, 1u);
    EXPECT_EQ(r->depth_resolve_phase, (u32)RENDERER_PHASE_BEFORE_TRANSPARENT);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"1@2", "2@4"}));
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(r->depth_resolve_count, 2u) << "once per frame";

    // A transparent-phase reader alone has the depth resolved as the transparent pass opens.
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "reads_before"));
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "reads_after"));
    RendererFeatureDesc c = a;
    c.name = "reads_in_glass";
    c.record[RENDERER_PHASE_BEFORE_TRANSPARENT] = nullptr;
    c.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_named<3>;
    renderer_add_feature(&r->features, &c);
    rec.calls.clear();
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(r->depth_resolve_count, 3u);
    EXPECT_EQ(r->depth_resolve_phase, (u32)RENDERER_PHASE_HDR_TRANSPARENT);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"3@3"}));
}

// Blendshape weights written during a frame reach the GPU with it, and the scene block names the
// half of the weights buffer that frame wrote (word 73) and the other one (word 74), alternating.
TEST_F(RendererGpu, EachFrameFlushesItsBlendshapeWeightsAndNamesTheirHalf) {
    start(desc());
    BlendshapeSystem* bs = r->geometry->blendshapes;
    std::vector<u32> mesh = make_mesh({1}, std::vector<std::vector<TargetSpec>>(2, {{0, {0}, {0, 0, 0}}}));
    u32 offset = 0;
    const u64 set = blendshapes_add_submesh(bs, (const MeshBlobAsset*)mesh.data(), &offset);
    ASSERT_NE(set, 0u);
    const u64 inst = blendshapes_instance_create(bs, set);
    const GpuStreamBuffer* weights = blendshapes_weights_stream(bs);
    ASSERT_NE(weights, nullptr);
    auto pending = [&] {  // pages written since their last upload
        u32 n = 0;
        for (u32 p = 0; p < weights->page_count; ++p) n += weights->page_counters[p] == weights->dirty_frames;
        return n;
    };
    std::vector<u32> halves;
    for (u32 f = 0; f < 3; ++f) {
        const f32 w[2] = {0.25f * (f32)f, 1.0f};
        blendshapes_set_weights(bs, inst, w, 2);
        const u32 current = blendshapes_current_base(bs), previous = blendshapes_previous_base(bs);
        EXPECT_GT(pending(), 0u);
        frame(clear_frame(0, 0, 0));
        EXPECT_EQ(pending(), 0u) << "frame " << f << " uploaded the weights";
        EXPECT_EQ(r->settings->scene[RENDERER_SCENE_WORD_HALVES + 2], current);
        EXPECT_EQ(r->settings->scene[RENDERER_SCENE_WORD_HALVES + 3], previous);
        halves.push_back(current);
    }
    EXPECT_NE(halves[0], halves[1]);
    EXPECT_EQ(halves[0], halves[2]);
}

void suspend_overlay(Renderer* r, void*, void*) { renderer_overlay_suspend(r, nullptr); }

TEST_F(RendererGpu, AnOverlayLeftSuspendedStops) {
    start(desc());
    RendererFeatureDesc f = {};
    f.name = "leaves_suspended";
    f.record[RENDERER_PHASE_OVERLAY] = suspend_overlay;
    renderer_add_feature(&r->features, &f);
    EXPECT_DEATH(frame(clear_frame(0, 0, 0)), RENDERER_MSG_OVERLAY_SUSPENDED);
}

// Every lane enters the frame; the lanes share the drain of deferred mesh decodes and only the
// main lane records.
TEST_F(RendererGpu, EveryLaneRunsTheFrameAndSharesTheDrain) {
    start(desc());
    std::vector<TestSubmeshBlob> blobs;
    for (u32 i = 0; i < 6; ++i) blobs.push_back(make_grid_prim(3 + i, 0).cook());
    std::vector<u64> subs;
    for (const TestSubmeshBlob& b : blobs) subs.push_back(renderer_submesh_add_blob(r->geometry, b.get(), 0, 1));
    EXPECT_EQ(geometry_pool_stats(r->geometry->pool).pending_decodes, 6u);
    Recorded rec;
    RendererFeatureDesc f = {};
    f.name = "main_lane_only";
    f.user_data = &rec;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = record_named<1>;
    renderer_add_feature(&r->features, &f);
    const RendererFrameDesc fd = clear_frame(0, 0, 0);
    ThreadContext* outer = tctx_get();
    run_lanes(4, [&](u32) {
        if (is_main_thread()) gpu_begin_frame();
        renderer_update(r, &fd);
        if (is_main_thread()) gpu_end_frame();
    });
    tctx_set(outer);
    EXPECT_EQ(geometry_pool_stats(r->geometry->pool).pending_decodes, 0u);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(r->frame_counter, 1u);
    TestArena scratch;
    for (u32 i = 0; i < blobs.size(); ++i) {
        const RendererSubmesh* s = renderer_get_submesh(r->geometry, subs[i]);
        PackedSubmesh p;
        ASSERT_NE(geometry_decode_mesh_vertices(&p, blobs[i].get(), nullptr, &scratch.allocator), nullptr);
        EXPECT_EQ(0, memcmp(renderer_geometry_vertex_data(r) + s->range.vertex_first, p.vertices, s->range.vertex_words * 4)) << i;
    }
}

// ---------------------------------------------------------------------------
// Features

TEST_F(RendererGpu, EqualOrdersKeepRegistrationOrderAfterSlotReuse) {
    start(desc());
    Recorded rec;
    RendererFeatureDesc f = {};
    f.user_data = &rec;
    f.name = "first";
    f.record[RENDERER_PHASE_BEFORE_RESOLVE] = record_named<1>;
    const RendererFeatureHandle first = renderer_add_feature(&r->features, &f);
    f.name = "second";
    f.record[RENDERER_PHASE_BEFORE_RESOLVE] = record_named<2>;
    renderer_add_feature(&r->features, &f);
    renderer_remove_feature(&r->features, first);
    f.name = "third";
    f.record[RENDERER_PHASE_BEFORE_RESOLVE] = record_named<3>;
    const RendererFeatureHandle third = renderer_add_feature(&r->features, &f);
    EXPECT_EQ(third & 0xFFFFu, first & 0xFFFFu) << "the freed slot is reused";
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"2@9", "3@9"}));
    // The old handle is refused everywhere.
    EXPECT_EQ(renderer_get_feature_data(&r->features, first), nullptr);
    EXPECT_EQ(renderer_feature_slot(&r->features, first), nullptr);
    TestLogCapture log;
    renderer_feature_publish(&r->features, first, "x", 1);
    renderer_feature_publish_buffer(&r->features, first, "x", 1);
    renderer_remove_feature(&r->features, first);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(renderer_feature_count(r), 6u);
}

u32 g_status = GPU_PIPELINE_COMPILING;
u32 fake_status(u64, b32) { return g_status; }

TEST_F(RendererGpu, RequiredPipelinesGateTheFeature) {
    start(desc());
    r->features.pipeline_status = fake_status;
    Recorded rec;
    RendererFeatureDesc f = {};
    f.name = "needs_pipelines";
    f.user_data = &rec;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = record_named<1>;
    f.outputs[0] = {"needs_out", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    const RendererFeatureHandle h = renderer_add_feature(&r->features, &f);
    const u64 pipelines[] = {gpu_handle_make(1, 1)};
    renderer_feature_require(&r->features, h, pipelines, 1, nullptr, 0);
    renderer_feature_publish(&r->features, h, "needs_out", gpu_texture_id(r->materials.defaults_2d[1]));

    const u64 published = gpu_texture_id(r->materials.defaults_2d[1]);
    const u64 fallback = gpu_texture_id(r->materials.defaults_2d[TEX_DEFAULT_BLACK]);
    g_status = GPU_PIPELINE_COMPILING;
    frame(clear_frame(0, 0, 0));
    EXPECT_TRUE(rec.calls.empty()) << "a compiling pipeline sits the frame out";
    const RendererFeatureSlot* s = renderer_feature_slot(&r->features, h);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->disabled);
    EXPECT_EQ(s->outputs[0].bound_texture, fallback) << "its output shows the fallback meanwhile";

    g_status = GPU_PIPELINE_READY;
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(s->outputs[0].bound_texture, published);

    g_status = GPU_PIPELINE_FAILED;
    TestLogCapture log;
    frame(clear_frame(0, 0, 0));
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(RENDERER_FEATURE_MSG_PIPELINE_FAILED, "needs_pipelines")), 1);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_TRUE(s->disabled);

    g_status = GPU_PIPELINE_READY;
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(rec.calls.size(), 1u) << "disabled until required again";
    renderer_feature_require(&r->features, h, pipelines, 1, nullptr, 0);
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(rec.calls.size(), 2u);
    r->features.pipeline_status = nullptr;
}

void depth_record(Renderer*, void*, void*) {}

struct BindTwice {
    u64 material;
    u32 bound;
};

void bind_twice(Renderer* r, void*, void* user) {
    BindTwice* b = (BindTwice*)user;
    for (int i = 0; i < 2; ++i) {
        GpuBindings bindings = {};
        b->bound += renderer_bind_material(r, b->material, &bindings);
    }
}

TEST_F(RendererGpu, OpaqueDrawsWithoutADepthPrepassRecordAreReportedOnce) {
    RendererInitDesc d = desc();
    d.depth_prepass = 1;
    start(d);
    BindTwice user = {renderer_create_builtin_material(&r->materials, "standard_static", standard_static_variant_blob(),
                                                       material_shader_blob_standard()),
                      0};
    ASSERT_NE(user.material, 0u);
    const MaterialPipelineState st = renderer_material_pipeline_state(r, user.material);
    EXPECT_EQ(st.valid, 1u);
    EXPECT_EQ(st.depth_write, 0u) << "the depth pre-pass primes the depth";
    EXPECT_EQ(renderer_material_pipeline_state(r, user.material + (5ull << 32)).valid, 0u);
    RendererFeatureDesc f = {};
    f.name = "opaque_only";
    f.user_data = &user;
    f.record[RENDERER_PHASE_HDR_OPAQUE] = bind_twice;
    renderer_add_feature(&r->features, &f);
    BindTwice primed = user;
    primed.bound = 0;
    f.name = "primes_its_depth";
    f.user_data = &primed;
    f.record[RENDERER_PHASE_DEPTH_PREPASS] = depth_record;
    renderer_add_feature(&r->features, &f);
    TestLogCapture log;
    frame(clear_frame(0, 0, 0));
    frame(clear_frame(0, 0, 0));
    EXPECT_EQ(user.bound, 4u);
    EXPECT_EQ(primed.bound, 4u);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(RENDERER_MSG_NO_PREPASS_RECORD, "opaque_only")), 1);
    EXPECT_EQ(log.count(LOG_ERROR, "primes_its_depth"), 0);
}

TEST_F(RendererGpu, StorageBlocksFallBackToTheNeutralBlock) {
    start(desc());
    EXPECT_EQ(renderer_find_storage_buffer(r, fnv1a32_cstr("_DecalRecords")), r->neutral_storage.id);
    EXPECT_EQ(renderer_find_storage_buffer(r, fnv1a32_cstr("_Unknown")), 0u);
    RendererFeatureDesc f = {};
    f.name = "decal_source";
    const RendererFeatureHandle h = renderer_add_feature(&r->features, &f);
    const u64 buffer = gpu_handle_make(3, 9);
    renderer_feature_publish_buffer(&r->features, h, "_DecalRecords", buffer);
    renderer_feature_publish_buffer(&r->features, h, "_DecalRecords", buffer);
    EXPECT_EQ(renderer_feature_slot(&r->features, h)->buffer_count, 1u);
    EXPECT_EQ(renderer_find_storage_buffer(r, fnv1a32_cstr("_DecalRecords")), buffer);
    TestLogCapture log;
    for (u32 i = 0; i < 8; ++i) renderer_feature_publish_buffer(&r->features, h, ("b" + std::to_string(i)).c_str(), buffer);
    EXPECT_EQ(renderer_feature_slot(&r->features, h)->buffer_count, 8u);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(RENDERER_FEATURE_MSG_TOO_MANY_BUFFERS, "decal_source", 8u)), 1);
}

TEST_F(RendererGpu, PipelineDescriptionsFollowThePhaseTargets) {
    RendererInitDesc d = desc();
    d.sample_count = 4;
    start(d);
    struct Case {
        u32 phase;
        u32 samples, colours;
        b32 depth_test, depth_write, writes_disabled;
    } cases[] = {
        {RENDERER_PHASE_SHADOW, 1, 0, 1, 1, 1},
        {RENDERER_PHASE_HDR_OPAQUE, 4, 1, 1, 1, 0},
        {RENDERER_PHASE_HDR_TRANSPARENT, 4, 1, 1, 0, 0},
        {RENDERER_PHASE_HDR_BACKGROUND, 4, 1, 0, 0, 0},
        {RENDERER_PHASE_DEPTH_PREPASS, 4, 1, 1, 1, 1},
        {RENDERER_PHASE_OVERLAY, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GpuPipelineDesc p = {};
        p.depth_test = p.depth_write = 1;
        renderer_pipeline_desc_for_phase(r, c.phase, &p);
        EXPECT_EQ(p.sample_count, c.samples) << c.phase;
        EXPECT_EQ(p.color_attachment_count, c.colours) << c.phase;
        EXPECT_EQ(p.depth_test, c.depth_test) << c.phase;
        EXPECT_EQ(p.depth_write, c.depth_write) << c.phase;
        EXPECT_EQ(p.color_write_disabled, c.writes_disabled) << c.phase;
        if (c.colours && c.phase != RENDERER_PHASE_OVERLAY) {
            EXPECT_EQ(p.color_formats[0], (u32)GPU_TEXTURE_FORMAT_R11G11B10F);
        }
    }
    GpuPipelineDesc overlay = {};
    renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_OVERLAY, &overlay);
    EXPECT_EQ(overlay.color_formats[0], (u32)GPU_TEXTURE_FORMAT_RGBA8) << "the output target's format";
    EXPECT_DEATH(renderer_phase_feature_count(r, RENDERER_PHASE_COUNT), RENDERER_MSG_PHASE_INVALID);
}

// ---------------------------------------------------------------------------
// Submeshes, instances, templates and materials

struct SubMeshArrays {
    std::vector<vec3> positions, normals;
    std::vector<u16> indices;
    std::vector<u16> joints;
    std::vector<f32> weights;
    SubMeshDesc desc(u32 vertex_count) {
        positions.assign(vertex_count, vec3{0, 0, 0});
        normals.assign(vertex_count, vec3{0, 0, 1});
        for (u32 i = 0; i < vertex_count; ++i) positions[i] = vec3{(f32)(i % 3) - 1, (f32)(i % 5) * 0.5f - 1, (f32)(i % 2)};
        indices = {0, 1, 2};
        SubMeshDesc d = {};
        d.vertex_count = vertex_count;
        d.index_count = 3;
        d.index_format = GPU_INDEX_FORMAT_U16;
        d.indices = indices.data();
        d.positions = positions.data();
        d.normals = normals.data();
        d.bounds = aabb{vec3{-1, -1, 0}, vec3{1, 1, 1}};
        return d;
    }
    void skin(SubMeshDesc* d, u16 joint) {
        joints.assign(4 * d->vertex_count, 0);
        weights.assign(4 * d->vertex_count, 0.0f);
        for (u32 v = 0; v < d->vertex_count; ++v) {
            joints[4 * v] = joint;
            weights[4 * v] = 1.0f;
        }
        d->joint_indices = joints.data();
        d->joint_weights = weights.data();
    }
};

TEST_F(RendererGpu, SubmeshesUpToTheU16Limit) {
    start(desc());
    SubMeshArrays box;
    const SubMeshDesc most = box.desc(65535);
    const u64 big = create_submesh(r, &most);
    EXPECT_NE(big >> 32, 0u);
    EXPECT_EQ(renderer_get_submesh(r->geometry, big)->range.layout.vertex_count, 65535u);
    RendererSubmeshInfo info;
    renderer_get_submesh_info(r, big, &info);
    EXPECT_EQ(info.index_count, 3u);
    EXPECT_EQ(info.words_per_vertex, 4u);
    EXPECT_EQ(info.bounds_size[2], 1.0f);
    EXPECT_EQ(info.format_flags, 0u);
    renderer_get_submesh_info(r, big + (1ull << 32), &info);
    EXPECT_EQ(info.index_count, 0u) << "a stale handle gives zeros";
    SubMeshDesc over = box.desc(65536);
    EXPECT_DEATH(create_submesh(r, &over), RENDERER_MSG_SUBMESH_U16_LIMIT);
    SubMeshDesc none = box.desc(3);
    none.vertex_count = 0;
    EXPECT_DEATH(create_submesh(r, &none), RENDERER_MSG_SUBMESH_NO_VERTICES);
    SubMeshDesc wide = box.desc(3);
    wide.index_format = GPU_INDEX_FORMAT_U32;
    EXPECT_DEATH(create_submesh(r, &wide), RENDERER_MSG_SUBMESH_INDEX_FORMAT);
}

TEST_F(RendererGpu, JointUpdatesStayInPlaceUntilAJointNeedsSixteenBits) {
    start(desc());
    SubMeshArrays box;
    SubMeshDesc d = box.desc(4);
    box.skin(&d, 3);
    const u64 sub = create_submesh(r, &d);
    RendererSubmesh* s = renderer_get_submesh(r->geometry, sub);
    ASSERT_EQ(s->range.layout.joint_index_bits, 8u);
    const u32 stride = s->range.layout.words_per_vertex;
    const u32 first = s->range.vertex_first;

    box.skin(&d, 200);
    update_joints(r, sub, &d);
    EXPECT_EQ(s->range.layout.words_per_vertex, stride);
    EXPECT_EQ(s->range.vertex_first, first);
    const u32* words = renderer_geometry_vertex_data(r) + first;
    EXPECT_EQ(words[stride - 2] & 0xFF, 200u);
    EXPECT_EQ(words[stride - 1], 255u) << "one full weight";

    box.skin(&d, 300);
    update_joints(r, sub, &d);
    s = renderer_get_submesh(r->geometry, sub);
    EXPECT_EQ(s->range.layout.joint_index_bits, 16u);
    EXPECT_EQ(s->range.layout.words_per_vertex, stride + 1) << "promotion adds one word";
    words = renderer_geometry_vertex_data(r) + s->range.vertex_first;
    EXPECT_EQ(words[stride + 1 - 3] & 0xFFFF, 300u);

    box.skin(&d, 301);
    update_joints(r, sub, &d);
    EXPECT_EQ(s->range.layout.words_per_vertex, stride + 1);
    EXPECT_EQ(words[stride + 1 - 3] & 0xFFFF, 301u) << "later updates write 16-bit joints in place";

    SubMeshArrays other;
    const SubMeshDesc unskinned = other.desc(3);
    const u64 plain = create_submesh(r, &unskinned);
    EXPECT_DEATH(update_joints(r, plain, &d), RENDERER_MSG_JOINTS_UNSKINNED);
    update_joints(r, sub + (1ull << 32), &d);  // stale: nothing
}

// The procedural mesh upload through the renderer's sink: one submesh in the pool per part.
TEST_F(RendererGpu, ProceduralMeshesUploadThroughTheSubmeshSink) {
    start(desc());
    TestArena arena;
    PgMesh mesh;
    pg_mesh_init(&mesh, arena.arena, 0, 0);
    pg_box(&mesh, vec3{1, 2, 1}, 1, 1, 1);
    const PgSubmeshSink sink = renderer_submesh_sink(r);
    const PgMeshParts parts = pg_mesh_upload_plain(&sink, &mesh, 1.0f);
    ASSERT_EQ(parts.count, 1u);
    const RendererSubmesh* s = renderer_get_submesh(r->geometry, parts.handles[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->range.layout.vertex_count, pg_mesh_vertex_count(&mesh));
    EXPECT_EQ(s->range.index_count, mesh.indices.count);
    EXPECT_NEAR(s->range.layout.aabb_max.y - s->range.layout.aabb_min.y, 2.0f, 1e-4f);
    frame(clear_frame(0, 0, 0));  // the upload reaches the GPU buffers
    EXPECT_EQ(geometry_pool_stats(r->geometry->pool).pending_decodes, 0u);
}

struct CasterLog {
    std::vector<aabb> reports;
    static void changed(void* user, const aabb* b) { ((CasterLog*)user)->reports.push_back(*b); }
};

class RendererObjects : public RendererGpu {
protected:
    void SetUp() override {
        RendererGpu::SetUp();
        RendererInitDesc d = desc();
        d.shadows_enabled = 1;
        start(d);
        swap_pipeline_maker(renderer_test_make_pipeline);
        r->caster_bounds_changed = CasterLog::changed;
        r->caster_bounds_user = &casters;
        mdesc = renderer_test_material_desc("renderer_objects");
        material = renderer_create_material(r, mdesc);
        SubMeshDesc s = box.desc(8);
        submesh = create_submesh(r, &s);
    }
    void TearDown() override {
        delete mdesc;
        RendererGpu::TearDown();
    }
    u64 place(vec3 position, b32 static_caster = 0) {
        RendererInstanceDesc d = {};
        d.submesh = submesh;
        d.material = material;
        d.position = position;
        d.rotation = quat{0, 0, 0, 1};
        d.scale = vec3{1, 1, 1};
        d.casts_shadow = static_caster;
        d.static_shadow = static_caster;
        return renderer_instantiate(r, &d);
    }
    MaterialDesc* mdesc = nullptr;
    u64 material = 0, submesh = 0;
    SubMeshArrays box;
    CasterLog casters;
};

TEST_F(RendererObjects, InstancesOfOneSubmeshAndMaterialShareATemplate) {
    const u64 a = place(vec3{0, 0, 0});
    const u64 b = place(vec3{1, 0, 0});
    const u32 t = renderer_get_instance_template(r, a);
    EXPECT_EQ(renderer_get_instance_template(r, b), t);
    EXPECT_EQ(renderer_draw_template_get(&r->templates, t)->references, 2u);
    EXPECT_EQ(renderer_draw_template_live_count(r), 1u);
    EXPECT_EQ(renderer_get_instance_material(r, a), material);
    renderer_destroy_instance(r, a);
    renderer_destroy_instance(r, b);
    EXPECT_EQ(renderer_draw_template_live_count(r), 0u);
    EXPECT_EQ(renderer_get_instance_template(r, a), RENDERER_TEMPLATE_NONE);
    EXPECT_EQ(renderer_get_instance_material(r, a), 0u);
}

TEST_F(RendererObjects, EditingAThriceSharedMaterialClonesIt) {
    const u64 m2 = renderer_create_material(r, mdesc);
    const u64 m3 = renderer_create_material(r, mdesc);
    const u64 inst = place(vec3{0, 0, 0});
    renderer_merge_idle_materials(r);
    renderer_merge_idle_materials(r);
    const RendererMaterialRef* ref = renderer_material_ref_get(r, material);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(renderer_material_ref_get(r, m2)->shared, ref->shared);
    ASSERT_EQ(renderer_material_ref_get(r, m3)->shared, ref->shared);
    const u64 shared = ref->shared;
    EXPECT_EQ(handle_array_get_as<RendererMaterial>(&r->materials.shared, shared)->share_count, 3u);

    const u32 before = renderer_get_instance_template(r, inst);
    RendererMaterial* edited = renderer_material_edit(r, material);
    ASSERT_NE(edited, nullptr);
    EXPECT_NE(renderer_material_ref_get(r, material)->shared, shared);
    EXPECT_EQ(handle_array_get_as<RendererMaterial>(&r->materials.shared, shared)->share_count, 2u);
    EXPECT_EQ(renderer_material_ref_get(r, m2)->shared, shared);
    EXPECT_EQ(edited->share_count, 1u);
    const u32 after = renderer_get_instance_template(r, inst);
    EXPECT_NE(after, RENDERER_TEMPLATE_NONE);
    EXPECT_EQ(renderer_draw_template_get(&r->templates, after)->material, material);
    EXPECT_EQ(renderer_draw_template_live_count(r), 1u) << "the instance moved to the clone's template";
    (void)before;
    EXPECT_EQ(renderer_material_edit(r, material + (7ull << 32)), nullptr);
}

TEST_F(RendererObjects, ARotatedInstanceGetsTheRotatedBox) {
    const u64 inst = place(vec3{0, 0, 0});
    renderer_get_instance(r, inst);
    r->geometry->local_bounds[(u32)inst] = aabb{vec3{-1, -2, -3}, vec3{1, 2, 3}};
    const f32 h = sqrtf(0.5f);
    RendererTransform t = {vec3{10, 0, 0}, quat{0, 0, h, h}, vec3{1, 1, 1}};
    renderer_set_instance_transform(r, inst, &t);
    const aabb& b = renderer_get_instance(r, inst)->world_bounds;
    EXPECT_NEAR(b.min.x, 8, 1e-5f);
    EXPECT_NEAR(b.min.y, -1, 1e-5f);
    EXPECT_NEAR(b.min.z, -3, 1e-5f);
    EXPECT_NEAR(b.max.x, 12, 1e-5f);
    EXPECT_NEAR(b.max.y, 1, 1e-5f);
    EXPECT_NEAR(b.max.z, 3, 1e-5f);
    // A zero quaternion is no rotation.
    t.rotation = quat{0, 0, 0, 0};
    t.scale = vec3{2, 1, 1};
    renderer_set_instance_transform(r, inst, &t);
    EXPECT_NEAR(renderer_get_instance(r, inst)->world_bounds.max.x, 12, 1e-5f);
    EXPECT_NEAR(renderer_get_instance(r, inst)->world_bounds.max.y, 2, 1e-5f);
}

TEST_F(RendererObjects, StaticCastersReportTheirBounds) {
    const u64 caster = place(vec3{0, 0, 0}, 1);
    EXPECT_EQ(casters.reports.size(), 1u) << "placing a static caster reports it once";
    RendererTransform t = {vec3{5, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1}};
    renderer_set_instance_transform(r, caster, &t);
    EXPECT_EQ(casters.reports.size(), 3u) << "old and new bounds";
    renderer_set_instance_transform(r, caster, &t);
    EXPECT_EQ(casters.reports.size(), 3u) << "the same transform again reports nothing";
    renderer_set_instance_visible(r, caster, 0);
    renderer_set_instance_visible(r, caster, 0);
    EXPECT_EQ(casters.reports.size(), 4u);
    renderer_set_instance_visible(r, caster, 1);
    EXPECT_EQ(casters.reports.size(), 5u);

    const u64 moving = place(vec3{0, 0, 0});
    renderer_set_instance_cast_shadows(r, moving, 1);
    renderer_set_instance_transform(r, moving, &t);
    renderer_set_instance_visible(r, moving, 0);
    EXPECT_EQ(casters.reports.size(), 5u) << "a caster that is not static reports nothing";
    renderer_set_instance_static_shadow(r, moving, 1);
    EXPECT_EQ(casters.reports.size(), 6u);
    renderer_destroy_instance(r, caster);
    EXPECT_EQ(casters.reports.size(), 7u);
}

TEST_F(RendererObjects, RemovingAFeatureGivesItsOutputsBackToTheFallbacks) {
    u32* words = renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material));
    const u32 own = words[6];
    RendererFeatureDesc f = {};
    f.name = "albedo_source";
    f.outputs[0] = {"albedo", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    const RendererFeatureHandle h = renderer_add_feature(&r->features, &f);
    renderer_feature_publish(&r->features, h, "albedo", gpu_texture_id(r->materials.defaults_2d[TEX_DEFAULT_BLACK]));
    frame(clear_frame(0, 0, 0));
    words = renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material));
    const u32 fed = words[6];
    EXPECT_NE(fed, own) << "the material samples the feature's output";
    renderer_remove_feature(&r->features, h);
    words = renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material));
    EXPECT_EQ(words[6], own) << "back to the property's default texture";
}

TEST_F(RendererObjects, KeptValuesAreWrittenBackAndReadBack) {
    material_set_float(&r->materials, material, "rough", 0.5f);
    const ColorF32 c = {1.0f, 0.5f, 0.0f, 1.0f};
    material_set_color3(&r->materials, material, "tint", &c);
    u32* words = renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material));
    words[4] = 0;
    words[20] = 0;
    renderer_material_reapply_values(r, material);
    words = renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material));
    RendererMaterial* rec;
    MaterialProperty* p;
    ASSERT_TRUE(material_find_property(&r->materials, material, "rough", &rec, &p));
    f32 rough = 0;
    EXPECT_EQ(renderer_material_read_property(r, material, p, &rough, 4), 1u);
    EXPECT_EQ(rough, 0.5f);
    ASSERT_TRUE(material_find_property(&r->materials, material, "tint", &rec, &p));
    f32 tint[3] = {};
    EXPECT_EQ(renderer_material_read_property(r, material, p, tint, 12), 1u);
    EXPECT_NEAR(tint[1], 0.214041f, 1e-5f);
    EXPECT_EQ(renderer_material_read_property(r, material + (3ull << 32), p, tint, 12), 0u);
    EXPECT_EQ(renderer_material_data_offset(r, material), renderer_material_shared(&r->materials, material)->buffer_view.first);
    u32 live = 0, capacity = 0;
    renderer_material_counts(r, &live, &capacity);
    EXPECT_EQ(live, renderer_material_count(r));
    EXPECT_EQ(capacity, 64u);
}

TEST_F(RendererObjects, ProjectionOverrideIsCountedOnce) {
    const u64 inst = place(vec3{0, 0, 0});
    renderer_set_instance_projection_override(r, inst, 1);
    renderer_set_instance_projection_override(r, inst, 1);
    EXPECT_EQ(r->projection_override_count, 1u);
    EXPECT_TRUE(renderer_instance_uses_projection_override(r, (u32)inst));
    renderer_destroy_instance(r, inst);
    EXPECT_EQ(r->projection_override_count, 0u);
    // Instances destroyed with their submesh leave the same way.
    const u64 again = place(vec3{0, 0, 0});
    renderer_set_instance_projection_override(r, again, 1);
    renderer_destroy_submesh(r, submesh);
    EXPECT_EQ(r->projection_override_count, 0u);
    EXPECT_FALSE(renderer_instance_uses_projection_override(r, (u32)again));
    EXPECT_EQ(renderer_draw_template_live_count(r), 0u);
    EXPECT_EQ(renderer_get_instance(r, again), nullptr);
}

TEST_F(RendererObjects, MaterialAssetTableKeepsTheFirstPair) {
    const u64 other = renderer_create_material(r, mdesc);
    const u64 asset = gpu_handle_make(4, 1);
    renderer_register_asset_material(r, asset, material);
    renderer_register_asset_material(r, asset, other);
    EXPECT_EQ(renderer_find_asset_material(r, asset), material);
    for (u32 i = 0; i < 40; ++i) renderer_register_asset_material(r, gpu_handle_make(100 + i, 1), other);
    EXPECT_EQ(renderer_find_asset_material(r, asset), material);
    EXPECT_EQ(renderer_find_asset_material(r, gpu_handle_make(139, 1)), other);
    EXPECT_EQ(renderer_find_asset_material(r, gpu_handle_make(999, 1)), 0u);

    renderer_track_material_asset(r, material, asset, 3);
    EXPECT_EQ(renderer_get_material_asset(r, material), asset);
    EXPECT_EQ(r->materials.hot_reload_count, 1u);
    renderer_track_material_asset(r, material, 0, 0);
    EXPECT_EQ(r->materials.hot_reload_count, 0u) << "a null asset takes it off the hot-reload list";
    renderer_set_material_asset(r, material, asset);
    EXPECT_EQ(r->materials.hot_reload_count, 1u);
    renderer_reload_dirty_materials(r, nullptr);  // no asset system: nothing
}

// Materials from cooked assets: property values, texture references and hot reload.
class RendererAssets : public RendererObjects {
protected:
    void SetUp() override {
        RendererObjects::SetUp();
        AssetSystemDesc d = {};
        d.bare = 1;
        assets = asset_system_create(&d);
        r->asset_texture = texture_of;
        r->asset_texture_user = this;
    }
    void TearDown() override {
        asset_system_destroy(assets);
        RendererObjects::TearDown();
    }
    static GpuTexture texture_of(void* user, u64) { return ((RendererAssets*)user)->r->materials.defaults_2d[3]; }
    // A material blob setting rough = value and albedo to a texture reference (path, type).
    std::vector<u8> material_blob(f32 rough, const char* texture_path, const char* texture_type) {
        BlobBytes b(sizeof(MaterialBlobAsset));
        b.str(offsetof(MaterialBlobAsset, shader_source), "shaders/assets.glsl");
        const u32 table = b.append(nullptr, 2 * 36);
        b.ptr(offsetof(MaterialBlobAsset, properties), table, 2 * 36, "MaterialPropertyBlob", 36);
        b.at<MaterialPropertyBlob>(table)->type = MAT_PROP_FLOAT;
        b.at<MaterialPropertyBlob>(table)->f = rough;
        b.str(table, "rough");
        b.at<MaterialPropertyBlob>(table + 36)->type = MAT_PROP_TEXTURE;
        b.at<MaterialPropertyBlob>(table + 36)->texture.typehash = reflect_type_hash(texture_type);
        b.str(table + 36 + offsetof(MaterialPropertyBlob, texture), texture_path);
        b.str(table + 36, "albedo");
        return b.b;
    }
    AssetHandle register_blob(const char* path, const std::vector<u8>& bytes, const char* type) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), type);
    }
    f32 word_f(u32 i) {
        f32 f;
        memcpy(&f, &renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material))[i], 4);
        return f;
    }
    u32 word(u32 i) { return renderer_material_words(&r->materials, renderer_material_shared(&r->materials, material))[i]; }
    AssetSystem* assets = nullptr;
};

TEST_F(RendererAssets, AReferenceToAnotherTypeIsLoggedAndTheRestApplies) {
    const std::vector<u8> blob = material_blob(0.5f, "tex/a.qvt", "MeshBlobAsset");
    TestLogCapture log;
    EXPECT_EQ(renderer_apply_material_properties(r, material, assets, (const MaterialBlobAsset*)blob.data()), 1u);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
              qv_test_msg(RENDERER_MSG_TEXTURE_REF_TYPE, "shaders/assets.glsl", "albedo", reflect_type_hash("MeshBlobAsset")));
    EXPECT_EQ(word_f(4), 0.5f);
}

TEST_F(RendererAssets, AMistypedPropertyTableIsRefusedWithOneError) {
    std::vector<u8> blob = material_blob(0.5f, "tex/a.qvt", "TextureBlobAsset");
    ((MaterialBlobAsset*)blob.data())->properties.typehash = reflect_type_hash("MaterialKeywordBlob");
    TestLogCapture log;
    EXPECT_EQ(renderer_apply_material_properties(r, material, assets, (const MaterialBlobAsset*)blob.data()), 1u);
    EXPECT_EQ(log.count(), 1u) << log.text();
    EXPECT_EQ(word_f(4), 0.0f);
}

TEST_F(RendererAssets, UnresolvedTexturesAreRetriedUntilReady) {
    const std::vector<u8> blob = material_blob(0.25f, "tex/a.qvt", "TextureBlobAsset");
    const MaterialBlobAsset* m = (const MaterialBlobAsset*)blob.data();
    EXPECT_EQ(renderer_apply_material_properties(r, material, nullptr, m), 1u) << "without assets textures pass over";
    const u32 before = word(6);
    EXPECT_EQ(renderer_apply_material_properties(r, material, assets, m), 0u) << "the path names nothing yet";
    EXPECT_EQ(word_f(4), 0.25f);
    std::vector<u8> texture(sizeof(BlobAssetHeader), 0);
    register_blob("tex/a.qvt", texture, "TextureBlobAsset");
    EXPECT_EQ(renderer_apply_material_properties(r, material, assets, m), 1u);
    EXPECT_NE(word(6), before) << "the texture's descriptor is stored";
}

TEST_F(RendererAssets, HotReloadRecordsTheVersionOnlyAfterASuccessfulApply) {
    const AssetHandle asset = register_blob("mat/a.qvm", material_blob(0.5f, "tex/b.qvt", "TextureBlobAsset"), "MaterialBlobAsset");
    renderer_track_material_asset(r, material, asset, asset_get_version(assets, asset));
    renderer_reload_dirty_materials(r, assets);
    EXPECT_EQ(word_f(4), 0.0f) << "the tracked version applies nothing";
    register_blob("mat/a.qvm", material_blob(0.75f, "tex/b.qvt", "TextureBlobAsset"), "MaterialBlobAsset");
    const u32 changed = asset_get_version(assets, asset);
    ASSERT_NE(changed, renderer_material_ref_get(r, material)->asset_version);
    renderer_reload_dirty_materials(r, assets);
    EXPECT_EQ(word_f(4), 0.75f) << "the other values are written while the texture loads";
    EXPECT_NE(renderer_material_ref_get(r, material)->asset_version, changed);
    std::vector<u8> texture(sizeof(BlobAssetHeader), 0);
    register_blob("tex/b.qvt", texture, "TextureBlobAsset");
    renderer_reload_dirty_materials(r, assets);
    EXPECT_EQ(renderer_material_ref_get(r, material)->asset_version, changed);
    // Reapplying by asset writes every material made from it, without a version.
    material_set_float(&r->materials, material, "rough", 0.0f);
    renderer_reapply_material_asset(r, assets, asset);
    EXPECT_EQ(word_f(4), 0.75f);
}

// A material made from its asset while the texture it names still loads takes the texture at the
// next reload, though the asset's version has not moved, and then no more.
TEST_F(RendererAssets, AMaterialMadeWhileItsTextureLoadsTakesItAtTheNextReload) {
    BlobBytes shader(sizeof(MaterialShaderBlobAsset));
    shader.at<MaterialShaderBlobAsset>(0)->material_data_size = 8;
    const u32 props = shader.append(nullptr, sizeof(MaterialShaderPropertyBlob));
    shader.ptr(offsetof(MaterialShaderBlobAsset, properties), props, sizeof(MaterialShaderPropertyBlob),
               "MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob));
    shader.at<MaterialShaderPropertyBlob>(props)->type = MAT_PROP_TEXTURE;
    shader.at<MaterialShaderPropertyBlob>(props)->offset = 6;
    shader.str(props, "albedo");
    shader.at<MaterialShaderBlobAsset>(0)->header.asset_size = shader.b.size();
    ShaderBlobMaker variant;
    BlobBytes mb = ::material_blob({}, {});
    material_texture_properties(mb, {"tex/c.qvt"});
    MaterialBlobAsset* root = mb.at<MaterialBlobAsset>(0);
    ((MaterialPropertyBlob*)((u8*)&root->properties + root->properties.offset))->texture.typehash =
        reflect_type_hash("TextureBlobAsset");
    mb.at<MaterialBlobAsset>(0)->material_shader_handle =
        register_blob("shaders/c_material.qvt", shader.b, "MaterialShaderBlobAsset");
    mb.at<MaterialBlobAsset>(0)->variant_handle = register_blob("shaders/c.qvt", variant.bytes(), "ShaderVariantBlobAsset");
    const AssetHandle asset = register_blob("mat/c.qvm", mb.b, "MaterialBlobAsset");
    const u64 made = renderer_material_for_asset(r, assets, asset, (const MaterialBlobAsset*)asset_get_data(assets, asset));
    ASSERT_NE(made, 0u);
    auto albedo = [&] { return renderer_material_words(&r->materials, renderer_material_shared(&r->materials, made))[6]; };
    const u32 unbound = albedo();
    renderer_reload_dirty_materials(r, assets);
    EXPECT_EQ(albedo(), unbound) << "the texture is not there yet";
    register_blob("tex/c.qvt", std::vector<u8>(sizeof(BlobAssetHeader), 0), "TextureBlobAsset");
    renderer_reload_dirty_materials(r, assets);
    const u32 bound = albedo();
    EXPECT_NE(bound, unbound) << "the next reload binds it";
    EXPECT_EQ(renderer_material_ref_get(r, made)->asset_version, asset_get_version(assets, asset));
    material_set_texture(&r->materials, made, "albedo", r->materials.defaults_2d[0]);
    const u32 set = albedo();
    ASSERT_NE(set, bound);
    renderer_reload_dirty_materials(r, assets);
    EXPECT_EQ(albedo(), set) << "once bound, an unchanged asset is not applied again";
}

}  // namespace
