// The UI system on lavapipe: a render target, UI frames drawn over black by ui_end_frame and read
// back, and small declaration helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_font.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/ui/ui_test_dejavu.h"

// Renders the glyphs of `font` that the last frame asked for, so that the next frame's begin
// uploads them.
inline void ui_test_render_glyphs(UISystem* ui, u64 font) {
    FontRuntime* rt = ui_font_get(ui, font)->runtime;
    while (font_runtime_has_pending(rt)) {
        font_runtime_render(rt);
        gpu_begin_frame();
        font_runtime_upload(rt);
        gpu_end_frame();
        gpu_wait_idle();
    }
}

namespace ui_gpu_test {

const u32 N = 64;

inline Lyt_SizingAxis fixed(f32 v) { return Lyt_SizingAxis{{v}, v, LYT_SIZING_FIXED}; }
inline Lyt_SizingAxis grow() { return Lyt_SizingAxis{{0}, 0, LYT_SIZING_GROW}; }

// A floating element at (x, y) of the root, w x h.
inline UIElementDecl box(f32 x, f32 y, f32 w, f32 h) {
    UIElementDecl d = {};
    d.layout.sizing.width = fixed(w);
    d.layout.sizing.height = fixed(h);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.offset = Lyt_Vector2{x, y};
    return d;
}

inline void element(const UIElementDecl& d, const std::function<void()>& children = {}) {
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);
    if (children) children();
    Lyt__CloseElement();
}

struct Pixel {
    u8 r, g, b, a;
};

class UISystemGpu : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GpuRenderTargetDesc td = {};
        td.name = "ui test target";
        td.width = td.height = N;
        td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        rt = gpu_make_render_target(&td);
        ASSERT_NE(rt.id, 0u);
    }
    void TearDown() override {
        // The systems stay (the UI has no teardown) but give their pipelines back, so that a process
        // of many tests stays inside the device's pipeline room.
        for (UISystem* ui : made) {
            GpuPipeline* pipes[] = {&ui->pipe_quad, &ui->pipe_quad_offscreen, &ui->pipe_quad_box, &ui->pipe_quad_gradient,
                                    &ui->pipe_quad_linear, &ui->pipe_quad_fade, &ui->pipe_text, &ui->pipe_text_offscreen,
                                    &ui->pipe_text_shadow, &ui->pipe_text_shadow_offscreen, &ui->pipe_text_plain,
                                    &ui->pipe_text_plain_unclipped, &ui->pipe_text_shadow_unclipped,
                                    &ui->pipe_shadow_blur, &ui->pipe_text_coverage, &ui->pipe_backdrop_down,
                                    &ui->pipe_backdrop_blur};
            for (GpuPipeline* p : pipes) {
                if (p->generation) gpu_destroy_pipeline_counted(*p);
                *p = GpuPipeline{};
            }
        }
        made.clear();
        gpu_destroy_render_target(rt);
        // The UI sets the layout engine's defaults for contexts made later; give them back.
        Lyt_SetCurrentContext(nullptr);
        Lyt_SetMaxElementCount(8192);
        Lyt_SetMaxMeasureTextCacheWordCount(16384);
        GpuDeviceTest::TearDown();
    }

    UISystem* make(UIInitDesc d = {}) {
        d.render_target = rt;
        d.font_cache_dir = "";
        UISystem* ui = ui_create(&d, nullptr);
        made.push_back(ui);
        EXPECT_TRUE(ui->ready);
        EXPECT_EQ(gpu_pipeline_status(ui->pipe_quad), GPU_PIPELINE_READY);
        return ui;
    }

    // One UI frame drawn by ui_end_frame over opaque black; the target is read back.
    void frame(UISystem* ui, const std::function<void()>& declare) {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
        declare();
        const f32 black[4] = {0, 0, 0, 1};
        ui_set_clear(ui, 1, black);
        ui_end_frame(ui);
        gpu_queue_render_target_read(rt, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        pixels.assign(N * N, Pixel{});
        u32 w = 0, h = 0;
        ASSERT_TRUE(gpu_get_render_target_read(rt, pixels.data(), &w, &h));
        ASSERT_EQ(w, N);
    }

    Pixel at(u32 x, u32 y) const { return pixels[y * N + x]; }
    static bool is(Pixel p, u8 r, u8 g, u8 b, int tolerance = 2) {
        return abs((int)p.r - r) <= tolerance && abs((int)p.g - g) <= tolerance && abs((int)p.b - b) <= tolerance;
    }
    static std::string show(Pixel p) {
        return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ", " +
               std::to_string(p.a) + ")";
    }

    GpuRenderTarget rt = {};
    std::vector<UISystem*> made;  // by make()
    std::vector<Pixel> pixels;
};
}  // namespace ui_gpu_test
