// The output-target renderer fixture with frame read-backs of that output and the last frame's
// pass scopes.
#pragma once

#include <string>
#include <vector>

#include "tests/qv/engine/rendering/renderer_output_fixture.h"

constexpr u32 kW = RendererOutputTest::kOutputWidth, kH = RendererOutputTest::kOutputHeight;

class RendererGpu : public RendererOutputTest {
protected:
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
};
