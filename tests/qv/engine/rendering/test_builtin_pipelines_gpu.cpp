// The built-in pipelines whose shaders are in this build, made and drawn on lavapipe.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/rendering_test_util.h"

namespace {

class BuiltinPipelinesGpu : public GpuDeviceTest {};

// And for a depth-only pass that overwrites depth.
GpuPipelineDesc for_depth_target(const GpuPipelineDesc* record) {
    GpuPipelineDesc d = *record;
    d.sample_count = 1;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_compare = GPU_COMPARE_ALWAYS;
    return d;
}

// Every record whose shaders are in this build makes a ready pipeline, under the validation layer.
TEST_F(BuiltinPipelinesGpu, EveryWrittenPipelineIsReady) {
    u32 made = 0;
    for (const BuiltinPipelineEntry& e : builtin_pipelines) {
        if (e.graphics && e.graphics()->vs_code) {
            const GpuPipelineDesc* r = e.graphics();
            GpuPipelineDesc d = r->fs_output_mask ? rendering_test_color_target(r) : for_depth_target(r);
            GpuPipeline p = gpu_make_pipeline_counted(&d);
            EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY) << e.name;
            gpu_destroy_pipeline_counted(p);
            made++;
        } else if (e.compute && e.compute()->cs_code) {
            GpuComputePipeline p = gpu_make_compute_pipeline_counted(e.compute());
            EXPECT_EQ(gpu_compute_pipeline_status(p), GPU_PIPELINE_READY) << e.name;
            gpu_destroy_compute_pipeline_counted(p);
            made++;
        }
    }
    // blit_simple, shadow_clear, shadow_restore, msaa_depth_resolve, standard_static_depth,
    // standard_static_depth_normal and standard_shadow (their per-binding twins here) at least
    EXPECT_GE(made, 7u);
}

TEST_F(BuiltinPipelinesGpu, RecordsWithoutCodeFail) {
    // A record as the manifest gives it before its shaders are written.
    GpuPipelineDesc d = rendering_test_color_target(water_desc());
    d.vs_code = d.fs_code = nullptr;
    d.vs_code_len = d.fs_code_len = 0;
    d.has_srv_heap = 0;  // the code is missing, not the heap
    d.texture_binding_count = 0;
    LogCapture quiet;
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_FAILED);
}

TEST_F(BuiltinPipelinesGpu, BlitCopiesTheSourceThroughItsGlue) {
    const u32 N = 8;
    std::vector<u8> texels(N * N * 4);
    for (u32 i = 0; i < N * N; ++i) {
        texels[i * 4 + 0] = (u8)(i * 4);
        texels[i * 4 + 1] = (u8)(255 - i * 3);
        texels[i * 4 + 2] = (u8)(i * 7);
        texels[i * 4 + 3] = 255;
    }
    GpuTexture src = gpu_make_texture_rgba8(N, N, texels.data(), 0);
    ASSERT_NE(src.generation, 0u);
    const GpuPipelineDesc d = rendering_test_color_target(blit_simple_desc());
    std::vector<u8> out = rendering_test_fullscreen(d, src, N, [](GpuTexture t) {
        blit_simple_apply_bindings(blit_simple_Bindings{GpuBuffer{0}, GpuBuffer{0}, GPU_INDEX_FORMAT_U16, t});
    });
    EXPECT_EQ(out, texels);
    gpu_destroy_texture(src);
}

}  // namespace
