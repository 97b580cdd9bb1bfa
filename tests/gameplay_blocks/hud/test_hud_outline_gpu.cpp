// The outline distance texture on lavapipe, shown by the UI over the renderer's frame.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "gameplay_blocks/src/gameplay/hud/hud_messages.h"
#include "tests/gameplay_blocks/gameplay_gpu_fixture.h"

namespace {

using HudGpu = GameplayUiGpu;

TEST_F(HudGpu, AMinimapOutlineDrawsOverTheScene) {
    ASSERT_NE(ui_system_attach_to_renderer(ui, &r->features), 0u);
    // A closed outline of a track fitted into 64 x 64 texels with a soft edge of 6.
    const vec2 track[6] = {{0, 0}, {10, 0}, {14, 4}, {10, 8}, {0, 8}, {-3, 4}};
    HudFit fit;
    hud_fit_points(&fit, track, 6, 64, 0.1f);
    GpuTexture tex = hud_outline_sdf_texture(track, 6, 1, &fit, 64, 6.0f);
    ASSERT_NE(tex.generation, 0u);
    std::vector<u8> px;
    for (int f = 0; f < 2; ++f) {  // the texture is sampleable from the next frame begin
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        UIElementDecl d = {};
        d.layout.sizing.width = Lyt_SizingAxis{{64}, 64, LYT_SIZING_FIXED};
        d.layout.sizing.height = Lyt_SizingAxis{{64}, 64, LYT_SIZING_FIXED};
        d.floating.attach_to = LYT_ATTACH_TO_ROOT;
        d.floating.offset = Lyt_Vector2{48, 13};
        d.background = Lyt_Color{255, 255, 255, 255};
        d.image = &tex;
        Lyt__OpenElement();
        ui_declare(&d, __FILE__, __LINE__);
        Lyt__CloseElement();
        ui_finish_layout(ui);
        RendererFrameDesc fd = {};
        fd.camera = &camera;
        fd.clear_alpha = 1;
        renderer_update(r, &fd);
        px = end_frame_read();
    }
    // Texels on the outline read dark (distance 0), far ones bright; compare with the values the CPU
    // computes for the same points.
    std::vector<u16> values(64 * 64);
    hud_outline_sdf_values(values.data(), track, 6, 1, &fit, 64, 6.0f);
    u32 checked = 0, wrong = 0;
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x) {
            const f32 v = (f32)values[y * 64 + x] / 65535.0f;
            const f32 lin = at(px, 48 + x, 13 + y)[0] / 255.0f;
            // The output target holds linear values of the red channel.
            if (fabsf(lin - v) > 0.05f) ++wrong;
            ++checked;
        }
    EXPECT_LT(wrong, checked / 50) << wrong << " of " << checked;
    test_expect_reference_image(px, output_width, output_height, reference("hud", "minimap_outline"));
    gpu_destroy_texture(tex);
}

}  // namespace
