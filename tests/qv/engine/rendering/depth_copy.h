// A depth texture copied texel for texel into an R32F storage texture inside a frame (the layout
// of the Hi-Z depth pass, with a load instead of a sample), to be read back once the frame is done.
//
//   DepthCopy copy(width, height);          // waits until its pipeline has compiled
//   gpu_begin_frame();  renderer_update(r, &frame);  copy.record(depth);  gpu_end_frame();
//   gpu_wait_idle();  std::vector<f32> d = copy.read();
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "terrain_test_shaders.h"

class DepthCopy {
public:
    DepthCopy(u32 width, u32 height) : width_(width), height_(height) {
        GpuComputePipelineDesc cd = *gpu_cull_hiz_depth_desc();
        cd.name = "test: depth copy";
        cd.cs_code = terrain_test_shaders_depth_copy_cs;
        cd.cs_code_len = 0;
        pipeline_ = gpu_make_compute_pipeline(&cd);
        texture_ = render_storage_texture("test: depth copy", 0, GPU_TEXTURE_FORMAT_R32F, width, height, 1);
        for (u32 i = 0; i < 9000 && gpu_compute_pipeline_status(pipeline_) == GPU_PIPELINE_COMPILING; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(gpu_compute_pipeline_status(pipeline_), GPU_PIPELINE_READY);
    }
    ~DepthCopy() {
        gpu_destroy_texture(texture_);
        gpu_destroy_compute_pipeline(pipeline_);
    }
    DepthCopy(const DepthCopy&) = delete;
    DepthCopy& operator=(const DepthCopy&) = delete;

    // Inside a frame, after the pass that wrote the depth.
    void record(GpuTexture depth) {
        gpu_apply_compute_pipeline(pipeline_);
        gpu_cull_hiz_depth_apply_bindings(gpu_cull_hiz_depth_Bindings{texture_, depth});
        gpu_dispatch((width_ + 7) / 8, (height_ + 7) / 8, 1);
        gpu_queue_texture_read(texture_, 0, nullptr);
    }
    // After the frame has ended and the device is idle: the depth, rows first.
    std::vector<f32> read() {
        std::vector<f32> out((size_t)width_ * height_);
        EXPECT_TRUE(gpu_get_texture_read(texture_, 0, out.data(), (u32)(out.size() * 4)));
        return out;
    }

private:
    u32 width_, height_;
    GpuComputePipeline pipeline_ = {};
    GpuTexture texture_ = {};
};
