// A renderer on the test device drawing into a 160 x 90 RGBA8 output target, with frames and
// read-backs of that output.
#pragma once

#include <string>
#include <vector>

#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

constexpr u32 kW = 160, kH = 90;

class RendererGpu : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GpuRenderTargetDesc td = {};
        td.name = "test: output";
        td.width = kW;
        td.height = kH;
        td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        output = gpu_make_render_target(&td);
    }
    void TearDown() override {
        if (r) renderer_destroy(r);
        gpu_destroy_render_target(output);
        GpuDeviceTest::TearDown();
    }
    RendererInitDesc desc() {
        RendererInitDesc d = {};
        d.output_target = output.id;
        d.output_width = kW;
        d.output_height = kH;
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
    // One frame, then the output's pixels.
    std::vector<u8> frame_read(const RendererFrameDesc& f) {
        gpu_begin_frame();
        renderer_update(r, &f);
        gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> px(kW * kH * 4);
        u32 w = 0, h = 0;
        EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        return px;
    }
    std::vector<std::string> scopes() const {
        return std::vector<std::string>(r->frame_scopes, r->frame_scopes + r->frame_scope_count);
    }

    GpuRenderTarget output = {};
    Renderer* r = nullptr;
};
