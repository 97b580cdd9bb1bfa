// A renderer on the test device drawing into a 160 x 90 RGBA8 output target.
//
//   class MyTest : public RendererOutputTest {};
//   TEST_F(MyTest, X) { start(desc()); frame(RendererFrameDesc{}); }
#pragma once

#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

class RendererOutputTest : public GpuDeviceTest {
public:
    static constexpr u32 kOutputWidth = 160, kOutputHeight = 90;

protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GpuRenderTargetDesc td = {};
        td.name = "test: output";
        td.width = kOutputWidth;
        td.height = kOutputHeight;
        td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        output = gpu_make_render_target(&td);
    }
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        gpu_destroy_render_target(output);
        GpuDeviceTest::TearDown();
    }
    RendererInitDesc desc() {
        RendererInitDesc d = {};
        d.output_target = output.id;
        d.output_width = kOutputWidth;
        d.output_height = kOutputHeight;
        d.max_submesh_instances = 256;
        d.max_submeshes = 64;
        d.max_materials = 64;
        d.arena_reserve = QV_MB(32);
        return d;
    }
    void start(const RendererInitDesc& d) { r = renderer_init(&d); }
    void frame(const RendererFrameDesc& f) {
        gpu_begin_frame();
        renderer_update(r, &f);
        gpu_end_frame();
    }

    GpuRenderTarget output = {};
    Renderer* r = nullptr;
};
