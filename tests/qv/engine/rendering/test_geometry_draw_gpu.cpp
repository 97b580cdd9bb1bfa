// The depth pre-pass and shadow pipelines on lavapipe: the per-binding twins are chosen, and a
// draw-data slot's packed vertices, transform, bones, blendshape deltas and alpha test land where
// the records say.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "tests/qv/engine/rendering/standard_scene.h"
#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/rendering_test_util.h"
#include "tests/qv/engine/rendering/standard_scene.h"

namespace {

class GeometryDrawGpu : public GpuDeviceTest {};

u32 f32_bits(f32 f) {
    u32 u;
    memcpy(&u, &f, 4);
    return u;
}

u32 unorm16(f32 t) { return (u32)(fminf(fmaxf(t, 0.0f), 1.0f) * 65535.0f + 0.5f); }

u32 snorm16(f32 v) {
    const f32 c = fminf(fmaxf(v, -1.0f), 1.0f) * 32767.0f;
    return (u32)(i32)(c + (c >= 0.0f ? 0.5f : -0.5f)) & 0xffffu;
}

// Truncating float-to-half, as the packers write halves.
u32 half(f32 f) {
    const u32 b = f32_bits(f);
    const u32 e = (b >> 23) & 0xffu;
    u32 h = e <= 112 ? 0 : (e >= 143 ? 0x7c00u : (((b >> 13) + 0x4000u) & 0x7fffu));
    return h | ((b >> 16) & 0x8000u);
}

// One packed vertex of a skinned pool layout with 8-bit joints (6 words): normal (1, 0, 0),
// uv (0, 0), joint 0 with full weight.
void pack_vertex(std::vector<u32>* out, const f32 p[3], const f32 box_min[3], const f32 box_extent[3]) {
    f32 q[3];
    for (int k = 0; k < 3; ++k) q[k] = (p[k] - box_min[k]) * (1.0f / box_extent[k]);
    const u32 n_y = (u32)(0.0f * 511.5f + 512.0f) & 1023u;
    out->push_back(unorm16(q[0]) | unorm16(q[1]) << 16);
    out->push_back(unorm16(q[2]) | snorm16(1.0f) << 16);
    out->push_back(n_y | 512u << 10 | 512u << 20 | 1u << 30 | 1u << 31);
    out->push_back(0);
    out->push_back(0);    // joints 0, 0, 0, 0
    out->push_back(255);  // all weight on the first
}

struct Case {
    const char* what;
    u32 flags;
    u8 albedo_alpha;
    b32 skinned;       // the palette's bone moves the mesh off the target
    f32 bs_weight;     // -1: no deltas; else the weight of a delta that moves it off the target
    b32 covered;       // the centre is drawn
};

// Draws one triangle of one slot with `record` (by default the depth pre-pass with normals) into
// an 8 x 8 RGBA8 target. The record's read buffers are the first of draw data, instance indices,
// vertices, material data, transforms, bone palette, blendshape data and weights.
// With `velocity`, the target has the three G-buffer attachments (RGBA8, RGBA32F, RGBA8) and
// the second one is read into it. `instances` draws the slot that many times over itself; a
// record keeping its own first colour format (`keep_format`) draws into a target of that format.
std::vector<u8> draw_slot(const Case& c, const GpuPipelineDesc* record = nullptr,
                          std::vector<f32>* velocity = nullptr, u32 instances = 1, b32 keep_format = 0) {
    const f32 box_min[3] = {-1.0f, -1.0f, 0.0f};
    const f32 box_extent[3] = {4.0f, 4.0f, 0.000001f};
    const f32 tri[3][3] = {{-1.0f, -1.0f, 0.0f}, {3.0f, -1.0f, 0.0f}, {-1.0f, 3.0f, 0.0f}};
    std::vector<u32> vertices;
    for (const auto& p : tri) pack_vertex(&vertices, p, box_min, box_extent);

    u32 draw[DRAW_DATA_WORDS] = {};
    draw[DRAW_WORD_VERTEX_FIRST] = 0;
    draw[DRAW_WORD_LAYOUT] = draw_layout_word(6, 8, 0);
    draw[DRAW_WORD_MATERIAL] = 0;
    for (int k = 0; k < 3; ++k) {
        draw[DRAW_WORD_POS_MIN + k] = f32_bits(box_min[k]);
        draw[DRAW_WORD_POS_EXTENT + k] = f32_bits(box_extent[k]);
    }
    draw[DRAW_WORD_UV_MIN] = 0;
    draw[DRAW_WORD_UV_EXTENT] = half(1.0f) | half(1.0f) << 16;
    draw[DRAW_WORD_PALETTE] = c.skinned ? 0 : DRAW_NONE;
    draw[DRAW_WORD_BS_HEADER] = c.bs_weight >= 0.0f ? 0 : DRAW_NONE;
    draw[DRAW_WORD_BS_WEIGHTS] = 1;  // after the base word of the scene (0): weight at word 1
    draw[DRAW_WORD_FLAGS] = 0xff000000u | c.flags;
    draw[DRAW_WORD_TRANSFORM] = 12;  // the second record

    // Transform: at (0.25, 0, 0.5), a quarter turn about z, scale 0.5.
    const f32 s = sinf(0.785398163f);
    u32 transforms[24] = {};
    u32* t = transforms + 12;
    t[0] = f32_bits(0.25f);
    t[1] = f32_bits(0.0f);
    t[2] = f32_bits(0.5f);
    t[3] = snorm16(0.0f) | snorm16(0.0f) << 16;
    t[4] = half(0.5f) | snorm16(s) << 16;
    t[5] = half(0.5f) | half(0.5f) << 16;
    // The previous transform: the same, half a screen further left.
    for (int k = 0; k < 6; ++k) t[6 + k] = t[k];
    t[6] = f32_bits(0.25f - 0.5f);

    const f32 bone[12] = {1, 0, 0, -10, 0, 1, 0, 0, 0, 0, 1, 0};
    // Blendshape: a header of 3 + 1 words, then one record per vertex: target 0, delta (0, -20, 0).
    std::vector<u32> bs = {4, 8, 12, 16};
    for (int v = 0; v < 3; ++v) {
        bs.push_back(0);
        bs.push_back(f32_bits(0.0f));
        bs.push_back(f32_bits(-20.0f));
        bs.push_back(f32_bits(0.0f));
    }
    const f32 weights[2] = {7.0f, c.bs_weight};
    f32 material[16] = {1, 1, 1, 1};
    material[9] = 0.5f;  // cutoff
    const std::vector<u32> indices(instances, 0);

    StandardSceneParams scene = {};
    for (int k = 0; k < 4; ++k)
        scene.jittered_view_proj[k * 5] = scene.view[k * 5] = scene.view_proj[k * 5] = scene.prev_view_proj[k * 5] =
            1.0f;
    scene.ambient_color[0] = scene.ambient_color[1] = scene.ambient_color[2] = 1.0f;  // lit: a white furnace
    scene.ambient_intensity = 1.0f;

    GpuBuffer b_draw = gpu_test_buffer(sizeof draw, draw, GPU_BUFFER_STATIC);
    GpuBuffer b_index = gpu_test_buffer((u32)(indices.size() * 4), indices.data(), GPU_BUFFER_STATIC);
    GpuBuffer b_vertex = gpu_test_buffer((u32)(vertices.size() * 4), vertices.data(), GPU_BUFFER_STATIC);
    GpuBuffer b_material = gpu_test_buffer(sizeof material, material, GPU_BUFFER_STATIC);
    GpuBuffer b_transform = gpu_test_buffer(sizeof transforms, transforms, GPU_BUFFER_STATIC);
    GpuBuffer b_bone = gpu_test_buffer(sizeof bone, bone, GPU_BUFFER_STATIC);
    GpuBuffer b_bs = gpu_test_buffer((u32)(bs.size() * 4), bs.data(), GPU_BUFFER_STATIC);
    GpuBuffer b_weights = gpu_test_buffer(sizeof weights, weights, GPU_BUFFER_STATIC);
    GpuBuffer b_zeros = standard_test_zeros();
    const u8 px[4] = {255, 255, 255, c.albedo_alpha};
    GpuTexture albedo = gpu_make_texture_rgba8(1, 1, px, 0);
    StandardTestNoEnvironment no_env;
    no_env.make();

    GpuRenderTargetDesc td = {};
    td.name = "depth normal";
    td.width = td.height = 8;
    const u32 formats[3] = {keep_format ? record->color_formats[0] : (u32)GPU_TEXTURE_FORMAT_RGBA8,
                            GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA8};
    td.color_count = velocity ? 3 : 1;
    for (u32 i = 0; i < td.color_count; ++i) td.color_formats[i] = formats[i];
    GpuRenderTarget rt = gpu_make_render_target(&td);
    GpuPipelineDesc d = record ? *record : *standard_static_depth_normal_per_binding_desc();
    d.color_attachment_count = td.color_count;
    for (u32 i = 0; i < td.color_count; ++i) d.color_formats[i] = formats[i];
    d.sample_count = 1;
    d.cull_mode = GPU_CULL_NONE;
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);

    gpu_begin_frame();  // the texture's upload becomes sampleable at a frame begin
    gpu_end_frame();
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    pass.per_target_clear = 1;  // clear to zero
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    GpuBindings b;
    if (record) {
        b = {};
        const GpuBuffer all[] = {b_draw, b_index, b_vertex, b_material, b_transform, b_bone, b_bs, b_weights};
        const u32 tables = d.srv_buffer_count >= 10 ? 8 : 6;  // the blendshape records read two more
        for (u32 i = 0; i < tables; ++i) b.srv_buffers[i] = all[i];
        standard_test_neutral_buffers(&d, &b, tables, b_zeros);
        b.texture_count = 1;
        b.textures[0] = albedo;
        if (d.texture_binding_count > 1) no_env.bind(&b);
        no_env.bind_rest(&d, &b, albedo);
    } else {
        standard_static_depth_normal_per_binding_Bindings a = {};
        a.draw_data = b_draw;
        a.instance_indices = b_index;
        a.vertex_data = b_vertex;
        a.material_data_fs = b_material;
        a.transforms = b_transform;
        a.bone_palette = b_bone;
        a.bs_data = b_bs;
        a.bs_weights = b_weights;
        a.albedo = albedo;
        standard_static_depth_normal_per_binding_bindings(&b, a);
    }
    if (gpu_apply_bindings(&b)) {
        gpu_apply_uniform_data(0, &scene, sizeof scene);
        standard_test_neutral_lighting(&d);
        const u32 base_instance = 0;
        gpu_set_push_constants(&base_instance, 4);
        gpu_draw(3, instances);
    }
    gpu_end_pass();
    gpu_queue_render_target_read(rt, nullptr);
    GpuTexture moved = gpu_get_render_target_color_texture(rt, 1);
    if (velocity) gpu_queue_texture_read(moved, 0, nullptr);
    gpu_end_frame();
    std::vector<u8> out = rendering_test_read<u8>(rt, 8 * 8 * 4, 8);
    if (velocity) {
        velocity->assign(8 * 8 * 4, 0.0f);
        EXPECT_TRUE(gpu_get_texture_read(moved, 0, velocity->data(), 8 * 8 * 16));
    }

    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
    gpu_destroy_texture(albedo);
    no_env.destroy();
    for (GpuBuffer x : {b_draw, b_index, b_vertex, b_material, b_transform, b_bone, b_bs, b_weights, b_zeros})
        gpu_destroy_buffer(x);
    return out;
}

TEST_F(GeometryDrawGpu, DevicesWithoutBindlessTablesTakeThePerBindingTwins) {
    ASSERT_FALSE(gpu_bindless_supported());  // lavapipe
    EXPECT_EQ(standard_static_depth_desc(), standard_static_depth_per_binding_desc());
    EXPECT_EQ(standard_static_depth_normal_desc(), standard_static_depth_normal_per_binding_desc());
    EXPECT_EQ(standard_shadow_desc(), standard_shadow_per_binding_desc());
    EXPECT_STREQ(standard_shadow_desc()->name, "standard_shadow");
    EXPECT_EQ(standard_shadow_desc()->has_srv_heap, 0u);
}

// The centre pixel of the view-space normal target, and a corner outside the triangle.
TEST_F(GeometryDrawGpu, DepthNormalPassDecodesTheSlot) {
    const Case cases[] = {
        {"placed by its transform", 0, 255, 0, -1.0f, 1},
        {"alpha tested, albedo alpha 0", DRAW_FLAG_ALPHA_TEST, 0, 0, -1.0f, 0},
        {"alpha tested, albedo alpha 1", DRAW_FLAG_ALPHA_TEST, 255, 0, -1.0f, 1},
        {"alpha 0 without the test", 0, 0, 0, -1.0f, 1},
        {"skinned by a bone that moves it away", 0, 255, 1, -1.0f, 0},
        {"blendshape delta at weight 1", 0, 255, 0, 1.0f, 0},
        {"blendshape delta at weight 0", 0, 255, 0, 0.0f, 1},
    };
    for (const Case& c : cases) {
        std::vector<u8> out = draw_slot(c);
        const u8* centre = &out[(4 * 8 + 4) * 4];
        if (c.covered) {
            // Normal (1, 0, 0) turned a quarter about z: (0, 1, 0) -> rgb (0.5, 1, 0.5).
            EXPECT_NEAR(centre[0], 128, 1) << c.what;
            EXPECT_NEAR(centre[1], 255, 1) << c.what;
            EXPECT_NEAR(centre[2], 128, 1) << c.what;
            EXPECT_EQ(centre[3], 255) << c.what;
        } else {
            EXPECT_EQ(centre[3], 0) << c.what;
        }
        // Top right (x 0.875 > 0.75) and bottom left (y -0.875 < -0.5) stay clear.
        EXPECT_EQ(out[(0 * 8 + 7) * 4 + 3], 0) << c.what;
        EXPECT_EQ(out[(7 * 8 + 0) * 4 + 3], 0) << c.what;
    }
}

}  // namespace

namespace {

// The skinned and blendshape lit materials draw the same slots: lit where the slot lands, nothing
// where its bone or delta moves it away.
TEST_F(GeometryDrawGpu, LitGeometryMaterialsDrawTheSlot) {
    struct LitCase {
        const GpuPipelineDesc* record;
        Case c;
    };
    const LitCase cases[] = {
        {standard_skinned_desc(), {"skinned, rest", 0, 255, 0, -1.0f, 1}},
        {standard_skinned_desc(), {"skinned, moved away", 0, 255, 1, -1.0f, 0}},
        {standard_blendshape_gbuffer_desc(), {"blendshape, weight 0", 0, 255, 0, 0.0f, 1}},
        {standard_blendshape_gbuffer_desc(), {"blendshape, weight 1", 0, 255, 0, 1.0f, 0}},
        {standard_blendshape_gbuffer_desc(), {"blendshape, skinned away", 0, 255, 1, 0.0f, 0}},
    };
    for (const LitCase& lc : cases) {
        EXPECT_FALSE(lc.record->has_srv_heap) << lc.c.what;  // lavapipe takes the per-binding variant
        std::vector<u8> out = draw_slot(lc.c, lc.record);
        const u8* centre = &out[(4 * 8 + 4) * 4];
        // Base colour 1 in a white furnace of 1 stays near white.
        EXPECT_EQ(centre[3], lc.c.covered ? 255 : 0) << lc.c.what;
        if (lc.c.covered) {
            EXPECT_GT(centre[0], 200) << lc.c.what;
        }
        EXPECT_EQ(out[(0 * 8 + 7) * 4 + 3], 0) << lc.c.what;
    }
}

// The G-buffer variants place the previous position by the record's previous transform.
TEST_F(GeometryDrawGpu, GbufferVariantsMoveByThePreviousTransform) {
    for (u32 m : {STANDARD_MATERIAL_SKINNED, STANDARD_MATERIAL_BLENDSHAPE}) {
        std::vector<f32> velocity;
        const GpuPipelineDesc* record = standard_material_variant_desc(m, STANDARD_VARIANT_GBUFFER);
        std::vector<u8> out = draw_slot({"g-buffer", 0, 255, 0, 0.0f, 1}, record, &velocity);
        const u32 centre = 4 * 8 + 4;
        EXPECT_EQ(out[centre * 4 + 3], 255) << record->name;
        // (ndc now - ndc before) * (0.5, -0.5): half a screen to the right is a quarter of uv.
        EXPECT_NEAR(velocity[centre * 4 + 0], 0.25f, 1e-4) << record->name;
        EXPECT_NEAR(velocity[centre * 4 + 1], 0.0f, 1e-4) << record->name;
        EXPECT_EQ(velocity[(0 * 8 + 7) * 4], 0.0f) << record->name;  // outside: cleared
    }
}

// The overdraw view mode's pipeline adds one per covering layer into its R16F target: three
// instances of one slot over each other read 3 where they overlap, 0 outside.
TEST_F(GeometryDrawGpu, OverdrawCountsTheLayers) {
    GpuPipelineDesc d;
    renderer_view_mode_pipeline_desc(RENDERER_VIEW_MODE_OVERDRAW, &d);
    ASSERT_EQ(d.color_formats[0], (u32)GPU_TEXTURE_FORMAT_R16F);
    const Case c = {"overdraw", 0, 255, 0, -1.0f, 1};
    const std::vector<u8> out = draw_slot(c, &d, nullptr, 3, 1);
    u16 centre, corner;
    memcpy(&centre, &out[(4 * 8 + 4) * 2], 2);
    memcpy(&corner, &out[(0 * 8 + 7) * 2], 2);
    EXPECT_EQ(centre, 0x4200u) << "half 3.0";
    EXPECT_EQ(corner, 0u);
}

}  // namespace
