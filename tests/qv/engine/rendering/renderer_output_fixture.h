// A renderer on the test device drawing into an output target: 160 x 90 RGBA8 unless a derived
// fixture asks for another size or format.
//
//   class MyTest : public RendererOutputTest {};
//   TEST_F(MyTest, X) { start(desc()); frame(RendererFrameDesc{}); }
//   class Srgb : public RendererOutputTest { Srgb() : RendererOutputTest(256, 144, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {} };
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/support/lavapipe.h"

class RendererOutputTest : public GpuDeviceTest {
public:
    static constexpr u32 kOutputWidth = 160, kOutputHeight = 90;

protected:
    explicit RendererOutputTest(u32 width = kOutputWidth, u32 height = kOutputHeight,
                                GpuTextureFormat format = GPU_TEXTURE_FORMAT_RGBA8)
        : output_width(width), output_height(height), output_format(format) {}
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GpuRenderTargetDesc td = {};
        td.name = "test: output";
        td.width = output_width;
        td.height = output_height;
        td.color_formats[0] = output_format;
        output = gpu_make_render_target(&td);
    }
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        for (GpuPipeline p : kept_pipelines()) gpu_destroy_pipeline_counted(p);
        kept_pipelines().clear();
        gpu_destroy_render_target(output);
        GpuDeviceTest::TearDown();
    }
    RendererInitDesc desc() {
        RendererInitDesc d = {};
        d.output_target = output.id;
        d.output_width = output_width;
        d.output_height = output_height;
        d.max_submesh_instances = 256;
        d.max_submeshes = 64;
        d.max_materials = 64;
        d.arena_reserve = QV_MB(32);
        return d;
    }
    void start(const RendererInitDesc& d) { r = renderer_init(&d); }
    // Gives the renderer a test's stand-in pipeline maker. Its registry destroys pipelines at the
    // end only while its maker is the GPU layer's, so the ones the GPU layer made until now (and any
    // the stand-in makes through it, kept with keep_pipeline) are destroyed after the renderer:
    // otherwise every such test left a dozen pipelines on the process's one device.
    void swap_pipeline_maker(RendererMakePipelineFn make) {
        const RendererPipelineRegistry& reg = r->pipelines;
        if (reg.make_pipeline == gpu_make_pipeline_counted) {
            for (u32 i = 0; i < reg.count; ++i) {
                if (reg.rows[i].pipeline.generation) keep_pipeline(reg.rows[i].pipeline);
                for (u32 v = 0; v < reg.rows[i].variant_count; ++v) keep_pipeline(reg.rows[i].variants[v].pipeline);
            }
        }
        r->pipelines.make_pipeline = make;
    }
    static GpuPipeline keep_pipeline(GpuPipeline p) {
        kept_pipelines().push_back(p);
        return p;
    }
    static std::vector<GpuPipeline>& kept_pipelines() {
        static std::vector<GpuPipeline> kept;
        return kept;
    }
    void frame(const RendererFrameDesc& f) {
        gpu_begin_frame();
        renderer_update(r, &f);
        gpu_end_frame();
    }
    // Frames until `done` holds after one, or until the GPU tests' deadline passes; whether it
    // held. Between frames the background compiles get the processor for a moment.
    template <class Done>
    b32 frames_until_holds(const RendererFrameDesc& f, Done done) {
        const auto until = test_gpu_ready_deadline();
        do {
            frame_read(f);
            if (done()) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return done() ? 1 : 0;
    }
    // Frames until every pipeline of the renderer is ready (they compile in the background on this
    // device, and a switch of a lighting term starts another); a test failure when they are not.
    void frames_until_ready(const RendererFrameDesc& f) {
        ASSERT_TRUE(frames_until_holds(f, [&] { return renderer_pipelines_ready(r); }));
    }
    // One frame through renderer_update, then the output's bytes.
    std::vector<u8> frame_read(const RendererFrameDesc& f) {
        gpu_begin_frame();
        renderer_update(r, &f);
        gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> px((size_t)output_width * output_height * 4);
        u32 w = 0, h = 0;
        EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        return px;
    }

    u32 output_width, output_height;
    GpuTextureFormat output_format;
    GpuRenderTarget output = {};
    Renderer* r = nullptr;
};
