// The pass layout pipelines get, and the rules for view passes.
#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_passes.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "tests/support/lane_context.h"

namespace {

// The TAAU flag changes the targets only together with the G-buffer: without it there is one
// colour target either way, with it 3 or 6. The check on the last used format catches a layout
// with the right count but the wrong order.
TEST(RendererPasses, TargetLayouts) {
    struct Case {
        b32 gbuffer, taau;
        u32 count, last_format;
    } cases[] = {{0, 0, 1, GPU_TEXTURE_FORMAT_R11G11B10F},
                 {0, 1, 1, GPU_TEXTURE_FORMAT_R11G11B10F},
                 {1, 0, 3, GPU_TEXTURE_FORMAT_RGBA8},
                 {1, 1, 6, GPU_TEXTURE_FORMAT_R11G11B10F}};
    RendererPassLayout layout = {};
    for (const Case& c : cases) {
        GpuPipelineDesc d = {};
        renderer_pipeline_desc_set_targets(&layout, &d, c.gbuffer, c.taau, 0, 1);
        EXPECT_EQ(d.color_attachment_count, c.count);
        EXPECT_EQ(d.color_formats[c.count - 1], c.last_format);
        EXPECT_FALSE(d.independent_blend);
    }
    GpuPipelineDesc d = {};
    d.blend.enabled = 1;
    // This factor is looked for again on attachment 0, which shows that the pipeline's own blend
    // state reaches the first target while later targets get rules of their own.
    d.blend.src_factor = 7;
    d.depth_write = 1;
    d.texture_binding_count = 1;
    d.texture_bindings[0].stage = GPU_STAGE_VERTEX_FRAGMENT;
    layout.depth_prepass = 1;
    renderer_pipeline_desc_set_targets(&layout, &d, 1, 1, 1, 1);
    EXPECT_TRUE(d.independent_blend);
    EXPECT_EQ(d.blend_attachments[0].src_factor, 7u);
    // A source factor of zero with a destination factor of one leaves what target 3 already holds,
    // so a blended draw does not disturb it. Target 4 takes the source at full weight.
    EXPECT_EQ(d.blend_attachments[3].dst_factor, (u32)GPU_BLEND_ONE);
    EXPECT_EQ(d.blend_attachments[3].src_factor, (u32)GPU_BLEND_ZERO);
    EXPECT_EQ(d.blend_attachments[4].src_factor, (u32)GPU_BLEND_ONE);
    // The inclusive comparison lets a fragment through when its depth equals the stored one, as it
    // does when the same surface was already drawn in a depth prepass.
    EXPECT_EQ(d.depth_compare, (u32)GPU_COMPARE_GREATER_EQUAL);
    EXPECT_FALSE(d.depth_write);  // blended pipelines never write depth
    EXPECT_TRUE(d.vs_uses_bindless);

    GpuPipelineDesc out = {};
    layout.has_output_target = 1;
    layout.output_format = GPU_TEXTURE_FORMAT_RGBA16F;
    EXPECT_TRUE(renderer_pipeline_desc_for_output(&layout, &out));
    EXPECT_EQ(out.color_formats[0], (u32)GPU_TEXTURE_FORMAT_RGBA16F);
    EXPECT_EQ(out.sample_count, 1u);
}

// A view pass's layout onto a pipeline: targets, samples (0 read as 1), colour writes off for the
// colour-less variant or layout, no depth test without a depth target; the layout hash tells
// kinds and layouts apart but not a sample count of 0 from 1 or formats past the colour count.
TEST(RendererPasses, ViewPassLayoutsOntoPipelines) {
    RendererTargetLayout l = {};
    l.color_count = 2;
    l.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    l.color_formats[1] = GPU_TEXTURE_FORMAT_RG16F;
    l.depth_enabled = 1;
    l.depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    GpuPipelineDesc d = {};
    // Both depth flags start on, so the depthless case further down can show that applying a
    // layout turns them off. With a depth target they are left as the pipeline had them.
    d.depth_test = d.depth_write = 1;
    renderer_pipeline_desc_apply_layout(&d, &l, 0);
    EXPECT_EQ(d.color_attachment_count, 2u);
    EXPECT_EQ(d.color_formats[1], (u32)GPU_TEXTURE_FORMAT_RG16F);
    EXPECT_EQ(d.sample_count, 1u) << "a sample count of 0 is one sample";
    EXPECT_EQ(d.depth_format, (u32)GPU_DEPTH_FORMAT_D16_UNORM);
    EXPECT_FALSE(d.no_depth);
    EXPECT_FALSE(d.color_write_disabled);
    EXPECT_TRUE(d.depth_test);
    renderer_pipeline_desc_apply_layout(&d, &l, 1);
    EXPECT_TRUE(d.color_write_disabled) << "variant 1 writes no colour";
    RendererTargetLayout depthless = l;
    depthless.depth_enabled = 0;
    GpuPipelineDesc e = {};
    e.depth_test = e.depth_write = 1;
    renderer_pipeline_desc_apply_layout(&e, &depthless, 0);
    EXPECT_TRUE(e.no_depth);
    EXPECT_FALSE(e.depth_test);
    EXPECT_FALSE(e.depth_write);
    // With a colour count of 0, colour writes go off even for variant 0, so either the variant or
    // the layout is enough to disable them.
    RendererTargetLayout colourless = {};
    colourless.depth_enabled = 1;
    GpuPipelineDesc f = {};
    renderer_pipeline_desc_apply_layout(&f, &colourless, 0);
    EXPECT_TRUE(f.color_write_disabled);

    const u64 h = renderer_layout_hash(&l, RENDERER_LAYOUT_KIND_ROW);
    // The copy differs from l in three ways that must not matter: 1 sample against 0, a format in
    // entry 4 when two colours are in use, and the transparent flag. Hashing any of them would
    // split pipelines that are interchangeable.
    RendererTargetLayout same = l;
    same.sample_count = 1;
    same.color_formats[4] = GPU_TEXTURE_FORMAT_R8;  // past the colour count
    same.transparent = 1;                           // not part of what pipelines match
    EXPECT_EQ(renderer_layout_hash(&same, RENDERER_LAYOUT_KIND_ROW), h);
    EXPECT_NE(renderer_layout_hash(&l, RENDERER_LAYOUT_KIND_ROW_NO_COLOR), h);
    EXPECT_NE(renderer_layout_hash(&l, RENDERER_LAYOUT_KIND_DEPTH), h);
    RendererTargetLayout other = l;
    other.color_formats[1] = GPU_TEXTURE_FORMAT_RGBA8;
    EXPECT_NE(renderer_layout_hash(&other, RENDERER_LAYOUT_KIND_ROW), h);
    // Going back to l before each change keeps the copies one field apart, so a failing check
    // names the field the hash missed.
    other = l;
    other.sample_count = 4;
    EXPECT_NE(renderer_layout_hash(&other, RENDERER_LAYOUT_KIND_ROW), h);
    other = l;
    other.depth_enabled = 0;
    EXPECT_NE(renderer_layout_hash(&other, RENDERER_LAYOUT_KIND_ROW), h);
}

// The state is built up one rule at a time: each step satisfies the check that just failed, so the
// next call must stop at the following one. EXPECT_DEATH runs its statement in a child process, so
// s changes here only through the assignments in between.
TEST(RendererPassesDeathTest, ViewPassRules) {
    // The threadsafe style runs the test binary afresh for the child instead of carrying on from a
    // plain fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestLaneScope lane;
    RendererViewPassState s = {};
    s.in_draw_frame = 1;
    EXPECT_DEATH(renderer_begin_view_pass(&s, nullptr, nullptr), "main thread, from a record fn");
    s.in_record_fn = 1;
    s.phase = RENDERER_PHASE_HDR_OPAQUE;
    EXPECT_DEATH(renderer_begin_view_pass(&s, nullptr, nullptr), "the renderer's pass is open at this stage");
    s.phase = RENDERER_PHASE_BEFORE_TRANSPARENT;
    s.open = 1;
    EXPECT_DEATH(renderer_begin_view_pass(&s, nullptr, nullptr), "a view pass is already open");
    s.open = 0;
    EXPECT_DEATH(renderer_end_view_pass(&s), "renderer_end_view_pass: no view pass open");
}

}  // namespace
