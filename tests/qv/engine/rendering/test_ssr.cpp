// Screen-space reflections: defaults, sizing and modes of the state, the reprojection matrix, the
// refusal without the G-buffer configuration, start-up and quality, and through the renderer's own
// frame a mirror floor that shows a red slab where the CPU predicts its reflection.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/ssr.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "tests/qv/engine/rendering/post_input_fixture.h"
#include "tests/qv/engine/rendering/rendering_test_util.h"
#include "tests/support/log_capture.h"

// m (column-major) times v.
static vec4 xform(const f32 m[16], vec4 v) {
    f32 o[4];
    for (u32 r = 0; r < 4; ++r) o[r] = m[r] * v.x + m[4 + r] * v.y + m[8 + r] * v.z + m[12 + r] * v.w;
    return vec4{o[0], o[1], o[2], o[3]};
}

TEST(SsrParams_, DefaultsAndStepCounts) {
    const SsrParams p = ssr_params_defaults();
    EXPECT_EQ(p.max_steps, 64u);
    EXPECT_EQ(p.fade_in, 0.15f);
    EXPECT_EQ(p.fade_out, 2.0f);
    EXPECT_EQ(p.depth_tolerance, 0.5f);
    EXPECT_EQ(p.roughness_cutoff, 0.7f);
    EXPECT_EQ(p.max_distance, 100.0f);
    struct Case {
        u32 max_steps, mode, steps;
    };
    for (const Case& c : {Case{64, 1, 64}, Case{64, 0, 32}, Case{3, 0, 1}, Case{4, 0, 2}, Case{1, 0, 1}, Case{0, 1, 1}})
        EXPECT_EQ(ssr_step_count(c.max_steps, c.mode), c.steps) << c.max_steps << " in mode " << c.mode;
}

// The reprojection takes a point's current clip position to where last frame's camera saw it.
TEST(SsrParams_, ReprojectionFollowsTheCamera) {
    Camera last, now;
    CameraDesc d = {};
    d.position = vec3{1000.0f, 2.0f, -500.0f};
    d.target = vec3{1000.0f, 1.0f, -510.0f};
    camera_init(&last, &d);
    camera_update_matrices(&last, 160, 90);
    d.position = vec3{1000.5f, 2.2f, -500.4f};
    d.target = vec3{999.0f, 1.0f, -510.0f};
    camera_init(&now, &d);
    camera_update_matrices(&now, 160, 90);
    const f32 last_pos[3] = {last.pos.x, last.pos.y, last.pos.z}, now_pos[3] = {now.pos.x, now.pos.y, now.pos.z};
    f32 R[16];
    ssr_reprojection(R, last.view_proj.m, last_pos, now.view_proj.m, now_pos);
    for (const vec3 p : {vec3{1000.0f, 0.0f, -508.0f}, vec3{1003.0f, 2.5f, -520.0f}, vec3{998.0f, 1.0f, -506.0f}}) {
        const vec4 c = xform(now.view_proj.m, vec4{p.x, p.y, p.z, 1.0f});
        const vec4 want = xform(last.view_proj.m, vec4{p.x, p.y, p.z, 1.0f});
        const vec4 got = xform(R, vec4{c.x / c.w, c.y / c.w, c.z / c.w, 1.0f});
        EXPECT_NEAR(got.x / got.w, want.x / want.w, 1e-3f);
        EXPECT_NEAR(got.y / got.w, want.y / want.w, 1e-3f);
        EXPECT_NEAR(got.z / got.w, want.z / want.w, 1e-5f);
    }
    // Unmoved: the identity.
    ssr_reprojection(R, now.view_proj.m, now_pos, now.view_proj.m, now_pos);
    for (u32 i = 0; i < 16; ++i) EXPECT_NEAR(R[i], (i % 5) == 0 ? 1.0f : 0.0f, 1e-4f) << i;
    // A singular current matrix gives zero.
    const f32 zero[16] = {};
    ssr_reprojection(R, now.view_proj.m, now_pos, zero, now_pos);
    for (f32 v : R) EXPECT_EQ(v, 0.0f);
}

class SsrState_ : public RendererOutputTest {};

TEST_F(SsrState_, SizesMipsAndModes) {
    struct Case {
        u32 w, h, mode;
        u32 half_w, half_h, half_mips, full_mips;
    };
    const Case cases[] = {
        {1920, 1080, 1, 960, 540, 10, 11},
        {1920, 1080, 0, 960, 540, 1, 1},
        {1, 1, 1, 1, 1, 1, 1},
        {161, 3, 1, 80, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode);
        SsrState s = {};
        ssr_create(&s, c.w, c.h, c.mode);
        EXPECT_EQ(s.half_width, c.half_w);
        EXPECT_EQ(s.half_height, c.half_h);
        EXPECT_EQ(s.half_mips, c.half_mips);
        EXPECT_EQ(s.full_mips, c.full_mips);
        EXPECT_EQ(s.history_valid, 0u);
        rendering_expect_texture_size(s.textures[SSR_TEX_HIZ], c.half_w, c.half_h, c.half_mips);
        rendering_expect_texture_size(s.textures[SSR_TEX_SURFACE], c.half_w, c.half_h, 1);
        rendering_expect_texture_size(s.textures[SSR_TEX_TRACE_COLOR], c.half_w, c.half_h, 1);
        rendering_expect_texture_size(s.textures[SSR_TEX_TRACE_VALUE], c.half_w, c.half_h, 1);
        rendering_expect_texture_size(s.textures[SSR_TEX_OUTPUT], c.w, c.h, 1);
        rendering_expect_texture_size(gpu_get_render_target_color_texture(s.last_frame, 0), c.w, c.h, 1);
        if (c.mode) rendering_expect_texture_size(s.textures[SSR_TEX_CHAIN], c.w, c.h, c.full_mips);
        else EXPECT_EQ(s.textures[SSR_TEX_CHAIN].generation, 0u);
        u32 pipelines = 0;
        for (const GpuComputePipeline& p : s.pipelines) pipelines += p.id != 0;
        EXPECT_EQ(pipelines, c.mode ? 6u : 3u);
        // The same size and mode again keeps everything; a new mode rebuilds and drops the history.
        const GpuTexture out = s.textures[SSR_TEX_OUTPUT];
        s.history_valid = 1;
        ssr_create(&s, c.w, c.h, c.mode);
        EXPECT_EQ(s.textures[SSR_TEX_OUTPUT].generation, out.generation);
        EXPECT_EQ(s.history_valid, 1u);
        ssr_create(&s, c.w, c.h, !c.mode);
        EXPECT_EQ(s.history_valid, 0u);
        EXPECT_EQ(s.half_mips, !c.mode ? ssr_mip_count(c.half_w, c.half_h) : 1u);
        // A zero size leaves nothing but the pipelines.
        ssr_create(&s, 0, 0, 1);
        EXPECT_EQ(s.width, 0u);
        for (const GpuTexture& t : s.textures) EXPECT_EQ(t.generation, 0u);
        QvReflectionInput in;
        const SsrParams p = ssr_params_defaults();
        ssr_reflection_input(&in, &s, &p);
        const QvReflectionInput zero = {};
        EXPECT_EQ(memcmp(&in, &zero, sizeof in), 0);
        ssr_destroy(&s);
    }
}

// The renderer configurations: SSR needs the G-buffer, the depth pre-pass and its normals.
class SsrFrame : public PostInputTest {
protected:
    RendererInitDesc ssr_desc(b32 gbuffer = 1, b32 normals = 1) {
        RendererInitDesc d = desc();
        d.gbuffer_enabled = gbuffer;
        d.depth_prepass = 1;
        d.prepass_normals = normals;
        d.ssr_enabled = 1;
        return d;
    }
    // A mirror floor (top at y = 0) and a matte red slab standing on it, 0.3 above the floor, lit
    // by white ambient light alone; the camera looks at the slab from the front and above.
    void build(const RendererInitDesc& d) {
        start(d);
        ASSERT_NE(r, nullptr);
        renderer_taa_set_enabled(r, 0);
        scene = LitScene();
        scene.shapes = {LitShape{0, vec3{0, -0.5f, 0}, vec3{20, 0.5f, 20}, {1, 1, 1}, 1.0f, 1.0f},
                        LitShape{0, vec3{0, 0.9f, 0}, vec3{0.8f, 0.6f, 0.1f}, {1.0f, 0.1f, 0.1f}, 0.0f, 0.3f}};
        scene.build(r);
        look(vec3{0, 1.2f, 4.0f}, vec3{0, 0.4f, 0}, 50.0f);
        ambient(0.6f);
        renderer_set_exposure_ev100(r, 0.0f);
    }
    struct Px {
        f32 c[3];
    };
    Px at(const std::vector<u8>& px, u32 x, u32 y) const {
        const u8* p = &px[((size_t)y * output_width + x) * 4];
        return Px{{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f}};
    }
    // The output pixel where the camera sees world point p.
    void pixel_of(vec3 p, u32* x, u32* y) const {
        vec2 s;
        camera_world_to_screen(&camera.view_proj, p, (f32)output_width, (f32)output_height, &s);
        *x = (u32)s.x;
        *y = (u32)s.y;
    }
    QvReflectionInput slot() const {
        QvReflectionInput in;
        memcpy(&in, r->settings->lighting + 288, sizeof in);
        return in;
    }
};

TEST_F(SsrFrame, RefusedWithoutTheGbufferConfiguration) {
    for (const b32 gbuffer : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "gbuffer " << gbuffer);
        TestLogCapture log;
        start(ssr_desc(gbuffer, !gbuffer));  // one of the two is missing
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(log.has(LOG_ERROR, "features", SSR_MSG_NEEDS_GBUFFER)) << log.text();
        EXPECT_EQ(renderer_find_feature(&r->features, "qv_ssr"), 0u);
        EXPECT_EQ(renderer_ssr_add(r, &r->allocator, nullptr), 0u);
        EXPECT_EQ(renderer_find_feature(&r->features, "qv_ssr"), 0u);
        EXPECT_EQ(renderer_ssr_state(r), nullptr);
        // Without the feature: the defaults, and the setters do nothing.
        SsrParams p = {};
        p.max_steps = 9;
        renderer_set_ssr_params(r, &p);
        renderer_ssr_set_enabled(r, 0);
        renderer_ssr_set_debug(r, 1);
        renderer_get_ssr_params(&p, r);
        EXPECT_EQ(p.max_steps, 64u);
        EXPECT_EQ(p.max_distance, 100.0f);
        finish();
    }
}

TEST_F(SsrFrame, StartUpParametersQualityAndSwitches) {
    RendererInitDesc d = ssr_desc();
    d.ssr_params = ssr_params_defaults();
    d.ssr_params.max_steps = 12;
    d.ssr_params.max_distance = 30.0f;
    start(d);
    ASSERT_NE(r, nullptr);
    SsrState* s = renderer_ssr_state(r);
    ASSERT_NE(s, nullptr);
    SsrParams p;
    renderer_get_ssr_params(&p, r);
    EXPECT_EQ(p.max_steps, 12u);
    EXPECT_EQ(p.max_distance, 30.0f);
    EXPECT_EQ(s->mode, 0u) << "low quality until the renderer applies a level";
    EXPECT_EQ(s->width, output_width);
    EXPECT_EQ(s->height, output_height);
    const RendererFeatureHandle h = renderer_find_feature(&r->features, "qv_ssr");
    const RendererFeatureSlot* slot = renderer_feature_slot(&r->features, h);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->reads, 11u);
    EXPECT_EQ(slot->lighting_slots, 64u);
    EXPECT_EQ(slot->required_compute_count, 3u);
    for (const u32 level : {2u, 3u, 1u, 0u}) {
        renderer_set_quality(r, level);
        EXPECT_EQ(s->mode, level > 1 ? 1u : 0u) << level;
        EXPECT_EQ(slot->required_compute_count, 6u) << "pipelines survive the mode change";
        EXPECT_EQ(slot->outputs[0].value, gpu_texture_id(s->textures[SSR_TEX_OUTPUT]));
    }
    p.max_steps = 5;
    renderer_set_ssr_params(r, &p);
    renderer_get_ssr_params(&p, r);
    EXPECT_EQ(p.max_steps, 5u);
    s->history_valid = 1;
    renderer_ssr_set_enabled(r, 1);  // no change: the history stays
    EXPECT_EQ(s->history_valid, 1u);
    renderer_ssr_set_enabled(r, 0);
    EXPECT_EQ(s->history_valid, 0u);
    EXPECT_FALSE(slot->is_active(slot->user_data));
    finish();

    // A zero step count at start-up means the defaults.
    d.ssr_params.max_steps = 0;
    start(d);
    renderer_get_ssr_params(&p, r);
    EXPECT_EQ(p.max_steps, 64u);
    EXPECT_EQ(p.max_distance, 100.0f);
}

// The mirror floor shows the slab at the pixel where the CPU sees the slab's mirror image, from
// the second frame after a reset on; on the first the slot and the trace say "no last frame".
TEST_F(SsrFrame, MirrorFloorReflectsTheSlab) {
    build(ssr_desc());
    // The mirror images of points on the slab's front face, and the slab's own points.
    const vec3 front[] = {vec3{0, 0.9f, 0.1f}, vec3{-0.4f, 0.7f, 0.1f}, vec3{0.4f, 1.1f, 0.1f}};
    for (const u32 level : {3u, 0u}) {
        SCOPED_TRACE(testing::Message() << "quality " << level);
        renderer_set_quality(r, level);
        settle(&camera, 2);
        renderer_settings_camera_cut(r);
        const std::vector<u8> first = frame_read(next(&camera));
        EXPECT_EQ(slot().last_frame_valid, 0u);
        SsrTraceParams tp;
        SsrInputs in = {};
        in.view = renderer_get_main_view(r);
        in.exposure = 1.0f;
        SsrState* s = renderer_ssr_state(r);
        EXPECT_EQ(s->history_valid, 1u) << "the first frame kept its colour";
        s->history_valid = 0;
        const SsrParams defaults = ssr_params_defaults();
        ssr_fill_trace_params(&tp, s, &defaults, &in);
        EXPECT_EQ(tp.last_frame_valid, 0u);
        EXPECT_EQ(tp.exposure_ratio, 1.0f);
        EXPECT_EQ(tp.max_steps, level > 1 ? 64u : 32u);
        EXPECT_EQ(tp.four, 4u);
        s->history_valid = 1;
        frame(next(&camera));
        const std::vector<u8> on = frame_read(next(&camera));
        const QvReflectionInput in_slot = slot();
        EXPECT_EQ(in_slot.last_frame_valid, 1u);
        EXPECT_EQ(in_slot.output_index, gpu_get_texture_srv_index(s->textures[SSR_TEX_OUTPUT]));
        EXPECT_EQ(in_slot.inv_width, 1.0f / (f32)output_width);
        EXPECT_EQ(in_slot.roughness_cutoff, 0.7f);
        for (const vec3 p : front) {
            u32 sx, sy, mx, my;
            pixel_of(p, &sx, &sy);
            pixel_of(vec3{p.x, -p.y, p.z}, &mx, &my);
            const Px slab = at(on, sx, sy);
            SCOPED_TRACE(testing::Message() << "slab at " << sx << "," << sy << " mirror at " << mx << "," << my);
            ASSERT_GT(slab.c[0], 0.5f);
            ASSERT_LT(slab.c[1], 0.2f);
            const Px floor_before = at(first, mx, my);
            EXPECT_GT(floor_before.c[1], 0.4f) << "without last frame the floor shows the ambient light";
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx) {
                    const Px m = at(on, (u32)((i32)mx + dx), (u32)((i32)my + dy));
                    for (u32 c = 0; c < 3; ++c)
                        EXPECT_NEAR(m.c[c], slab.c[c], 0.06f) << "channel " << c << " at " << dx << "," << dy;
                }
        }
        // Floor far from the slab's image keeps the ambient light.
        const Px open = at(on, 4, output_height - 3), open_before = at(first, 4, output_height - 3);
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(open.c[c], open_before.c[c], 2.0f / 255.0f);
    }
    // Switched off: the slot is zero and the floor shows the ambient light again.
    renderer_ssr_set_enabled(r, 0);
    frame(next(&camera));
    const std::vector<u8> off = frame_read(next(&camera));
    EXPECT_EQ(slot().last_frame_valid, 0u);
    u32 mx, my;
    pixel_of(vec3{0, -0.9f, 0.1f}, &mx, &my);
    EXPECT_GT(at(off, mx, my).c[1], 0.4f);
}

// With temporal anti-aliasing on, the slab's reflection goes with the slab: on the second frame
// after the slab is hidden the floor where its image was shows what it shows once settled, its
// colour, with no tint of the slab's red, and over 3 x 3 pixels its brightness within 8 % (the
// clamp box is the neighbourhood's own spread, at least 1/32 of its luminance, which the last of
// the history may still fill for a few frames; about 4/255 here).
TEST_F(SsrFrame, AHiddenSlabLeavesNoReflectionBehind) {
    build(ssr_desc());
    renderer_taa_set_enabled(r, 1);
    renderer_set_quality(r, 3);
    settle(&camera, 30);
    const vec3 front[] = {vec3{0, 0.9f, 0.1f}, vec3{-0.4f, 0.7f, 0.1f}, vec3{0.4f, 1.1f, 0.1f}};
    const std::vector<u8> shown = frame_read(next(&camera));
    renderer_set_instance_visible(r, scene.instances[1], 0);
    frame(next(&camera));
    const std::vector<u8> second = frame_read(next(&camera));
    settle(&camera, 40);
    const std::vector<u8> settled = frame_read(next(&camera));
    for (const vec3 p : front) {
        u32 mx, my;
        pixel_of(vec3{p.x, -p.y, p.z}, &mx, &my);
        SCOPED_TRACE(testing::Message() << "mirror at " << mx << "," << my);
        ASSERT_LT(at(shown, mx, my).c[1], at(settled, mx, my).c[1] - 0.2f) << "the floor showed the red slab";
        f32 now[3] = {}, want[3] = {};
        for (i32 dy = -1; dy <= 1; ++dy)
            for (i32 dx = -1; dx <= 1; ++dx) {
                const u32 x = (u32)((i32)mx + dx), y = (u32)((i32)my + dy);
                for (u32 c = 0; c < 3; ++c) {
                    now[c] += lit_srgb_to_linear(at(second, x, y).c[c]) / 9.0f;
                    want[c] += lit_srgb_to_linear(at(settled, x, y).c[c]) / 9.0f;
                }
            }
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(now[c], want[c], 0.08f * want[c]) << "channel " << c;
        EXPECT_LE(now[0] - now[1], want[0] - want[1] + 0.004f) << "no tint of the slab's red";
    }
}

// Last frame's colour is read where the hit was then: after the camera moves sideways (the slab's
// image shifts by about 14 pixels) and the exposure halves, the reflection near the slab's edge
// still matches the slab as drawn now.
TEST_F(SsrFrame, HitsAreReprojectedAndRescaledToTheExposure) {
    build(ssr_desc());
    renderer_set_quality(r, 3);
    settle(&camera, 2);
    u32 bx, by;
    pixel_of(vec3{0, 0.9f, 0.1f}, &bx, &by);
    const f32 red_before = at(frame_read(next(&camera)), bx, by).c[0];
    look(vec3{0.6f, 1.2f, 4.0f}, vec3{0.6f, 0.4f, 0}, 50.0f);
    renderer_set_exposure_ev100(r, 1.0f);
    const std::vector<u8> px = frame_read(next(&camera));
    for (const vec3 p : {vec3{-0.6f, 0.9f, 0.1f}, vec3{0.6f, 0.6f, 0.1f}}) {
        u32 sx, sy, mx, my;
        pixel_of(p, &sx, &sy);
        pixel_of(vec3{p.x, -p.y, p.z}, &mx, &my);
        SCOPED_TRACE(testing::Message() << "slab at " << sx << "," << sy << " mirror at " << mx << "," << my);
        const Px slab = at(px, sx, sy);
        ASSERT_GT(slab.c[0], 0.15f);
        ASSERT_LT(slab.c[0], red_before - 0.1f) << "the halved exposure";
        for (i32 dy = -1; dy <= 1; ++dy)
            for (i32 dx = -1; dx <= 1; ++dx) {
                const Px m = at(px, (u32)((i32)mx + dx), (u32)((i32)my + dy));
                for (u32 c = 0; c < 3; ++c)
                    EXPECT_NEAR(m.c[c], slab.c[c], 0.06f) << "channel " << c << " at " << dx << "," << dy;
            }
    }
}

// The debug value shows the march: coverage in red, the share of the steps used in green and hits
// in blue; the floor's rays hit the slab where its mirror image is and miss far to the side.
TEST_F(SsrFrame, DebugShowsTheMarch) {
    build(ssr_desc());
    renderer_set_quality(r, 3);
    renderer_ssr_set_debug(r, 1);
    settle(&camera, 2);
    const std::vector<u8> px = frame_read(next(&camera));
    u32 mx, my;
    pixel_of(vec3{0, -0.9f, 0.1f}, &mx, &my);
    const Px hit = at(px, mx, my), miss = at(px, 4, output_height - 3);
    EXPECT_GT(hit.c[0], 0.9f);
    EXPECT_GT(hit.c[1], 0.0f);
    EXPECT_GT(hit.c[2], 0.9f);
    EXPECT_EQ(miss.c[0], 0.0f);
    EXPECT_EQ(miss.c[2], 0.0f);
    EXPECT_GT(miss.c[1], 0.0f) << "the miss marched";
}

// Each limit of the parameters on its own keeps the slab out of the mirror: too few steps, rays
// shorter than the way to the slab (about 1.9), a roughness cutoff below the floor's roughness;
// rays of 2.5 reach it faded by distance to about 40 % (1 - (1.9 / 2.5)^2).
TEST_F(SsrFrame, ParametersLimitTheReflection) {
    build(ssr_desc());
    renderer_set_quality(r, 3);
    settle(&camera, 2);
    u32 mx, my;
    pixel_of(vec3{0, -0.9f, 0.1f}, &mx, &my);
    enum Shows { GREY, RED, FADED };
    struct Case {
        const char* what;
        u32 max_steps;
        f32 max_distance, roughness_cutoff;
        Shows shows;
    };
    const Case cases[] = {
        {"defaults", 64, 100.0f, 0.7f, RED},     {"two steps", 2, 100.0f, 0.7f, GREY},
        {"rays of 1", 64, 1.0f, 0.7f, GREY},     {"cutoff 0.01", 64, 100.0f, 0.01f, GREY},
        {"rays of 2.5", 64, 2.5f, 0.7f, FADED},
    };
    Px grey = {}, red = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SsrParams p = ssr_params_defaults();
        p.max_steps = c.max_steps;
        p.max_distance = c.max_distance;
        p.roughness_cutoff = c.roughness_cutoff;
        renderer_set_ssr_params(r, &p);
        frame(next(&camera));
        const Px m = at(frame_read(next(&camera)), mx, my);
        if (c.shows == RED) {
            EXPECT_GT(m.c[0], m.c[1] + 0.3f);
            red = m;
        } else if (c.shows == GREY) {
            EXPECT_NEAR(m.c[0], m.c[1], 2.0f / 255.0f);
            grey = m;
        } else {
            EXPECT_GT(m.c[1], red.c[1] + 0.1f);
            EXPECT_LT(m.c[1], grey.c[1] - 0.1f);
        }
    }
}
