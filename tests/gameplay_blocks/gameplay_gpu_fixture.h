// A renderer drawing into its 160 x 90 output, a UI system on the same target with DejaVu Sans as
// its default font, and a camera at (0, 0, 2.2) looking down -z.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/engine/ui/ui.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/ui/ui_gpu_fixture.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"

// Derived tests draw UI and scene into one output and read it back as pixels. SetUp creates the UI
// system and its font before it starts the renderer and aims the camera; a failed assertion ends
// it early, so TearDown checks r first. A test opens the GPU frame itself and closes it with
// end_frame_read, whose bytes at() then indexes.
class GameplayUiGpu : public RendererOutputTest {
protected:
    void SetUp() override {
        RendererOutputTest::SetUp();
        UIInitDesc d = {};
        d.render_target = output;
        d.font_cache_dir = "";
        ui = ui_create(&d, nullptr);
        ASSERT_TRUE(ui->ready);
        ASSERT_FALSE(ui_test_dejavu().empty()) << "DejaVuSans.ttf (fonts-dejavu-core) is needed";
        font = ui_load_font_memory(ui, ui_test_dejavu().data(), (u32)ui_test_dejavu().size());
        ASSERT_NE(font, 0u);
        ui->default_font = font;
        RendererInitDesc rd = desc();
        rd.max_materials = 256;  // a material per panel
        rd.max_submeshes = 256;
        rd.max_submesh_instances = 512;
        start(rd);
        ASSERT_NE(r, nullptr);
        camera = Camera{};
        CameraDesc cd = {};
        cd.position = vec3{0, 0, 2.2f};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, output_width, output_height);
    }
    void TearDown() override {
        if (r) {
            // The detach takes the address of r->features, so it has to run before
            // renderer_destroy.
            ui_system_detach_from_renderer(ui, &r->features);
            renderer_destroy(r);
            r = nullptr;
        }
        // These calls name no UI system: the layout context and limits are global and would
        // otherwise carry over into the next test.
        Lyt_SetCurrentContext(nullptr);
        Lyt_SetMaxElementCount(8192);
        Lyt_SetMaxMeasureTextCacheWordCount(16384);
        RendererOutputTest::TearDown();
    }
    void render_glyphs() { ui_test_render_glyphs(ui, font); }
    // Reads the output after the frame's work (inside gpu_begin_frame .. gpu_end_frame).
    std::vector<u8> end_frame_read() {
        // The read is queued while the frame is open and fetched only after the GPU is idle.
        gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> px((size_t)output_width * output_height * 4);
        u32 rw = 0, rh = 0;
        EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &rw, &rh));
        return px;
    }
    // Rows are packed at 4 bytes a pixel: with a width of 160, pixel (48, 13) starts at byte (13 *
    // 160 + 48) * 4 = 8512.
    const u8* at(const std::vector<u8>& px, u32 x, u32 y) const { return &px[(y * output_width + x) * 4]; }
    static std::string reference(const char* area, const char* name) {
        return qv_test_source_path("tests/gameplay_blocks/") + area + "/reference/" + name + ".png";
    }

    UISystem* ui = nullptr;
    u64 font = 0;
    Camera camera = {};
};
