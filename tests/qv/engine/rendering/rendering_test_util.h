// Full-screen passes of the renderer's GPU tests: a record set for one RGBA8 target, and one
// frame that draws it over a source texture and reads the target back.
#pragma once

#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/render_helpers.h"

// What a user sets on a copy of a record for an offscreen target of one RGBA8 colour.
inline GpuPipelineDesc rendering_test_color_target(const GpuPipelineDesc* record) {
    return render_fullscreen_desc(record, GPU_TEXTURE_FORMAT_RGBA8);
}

// A live texture of w x h with `mips` levels.
inline void rendering_expect_texture_size(GpuTexture t, u32 w, u32 h, u32 mips) {
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(t, &info));
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_EQ(info.mip_count, mips);
}

// The first `count` elements of a target whose read-back was queued in the last frame.
template <typename T>
std::vector<T> rendering_test_read(GpuRenderTarget rt, u32 count, u32 expected_width) {
    gpu_wait_idle();
    std::vector<T> out(count);
    u32 w = 0, h = 0;
    EXPECT_TRUE(gpu_get_render_target_read(rt, out.data(), &w, &h));
    EXPECT_EQ(w, expected_width);
    return out;
}

// Draws `desc` (made ready) as one full-screen triangle over `source` into a size x size RGBA8
// target, with `bind` applying the bindings and uniforms, and returns the target's bytes.
template <typename Bind>
std::vector<u8> rendering_test_fullscreen(GpuPipelineDesc desc, GpuTexture source, u32 size, Bind bind) {
    GpuRenderTargetDesc td = {};
    td.name = desc.name;
    td.width = td.height = size;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    GpuPipeline p = gpu_make_pipeline_counted(&desc);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY) << desc.name;
    gpu_begin_frame();  // the source's upload becomes sampleable at a frame begin
    gpu_end_frame();
    EXPECT_TRUE(gpu_texture_is_ready(source));
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    bind(source);
    gpu_draw(3, 1);
    gpu_end_pass();
    gpu_queue_render_target_read(rt, nullptr);
    gpu_end_frame();
    std::vector<u8> out = rendering_test_read<u8>(rt, size * size * 4, size);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
    return out;
}
