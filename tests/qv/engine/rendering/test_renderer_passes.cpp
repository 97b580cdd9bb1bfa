// The pass layout pipelines get, and the rules for view passes.
#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_passes.h"
#include "tests/support/lane_context.h"

namespace {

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
    d.blend.src_factor = 7;
    d.depth_write = 1;
    d.texture_binding_count = 1;
    d.texture_bindings[0].stage = GPU_STAGE_VERTEX_FRAGMENT;
    layout.depth_prepass = 1;
    renderer_pipeline_desc_set_targets(&layout, &d, 1, 1, 1, 1);
    EXPECT_TRUE(d.independent_blend);
    EXPECT_EQ(d.blend_attachments[0].src_factor, 7u);
    EXPECT_EQ(d.blend_attachments[3].dst_factor, (u32)GPU_BLEND_ONE);
    EXPECT_EQ(d.blend_attachments[3].src_factor, (u32)GPU_BLEND_ZERO);
    EXPECT_EQ(d.blend_attachments[4].src_factor, (u32)GPU_BLEND_ONE);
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

TEST(RendererPassesDeathTest, ViewPassRules) {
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
}

}  // namespace
