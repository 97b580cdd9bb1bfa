// Checks of a lit frame read back from an sRGB output: every interior pixel of the lit test
// scene against its CPU evaluation (the whole image goes against its reference with
// tests/support/reference_image.h).
//
//   lit_expect_model(px, w, h, camera, scene, "plain");
//   test_expect_reference_image(px, w, h, qv_test_source_path("tests/.../reference/name.png"));
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/qv/engine/rendering/lit_scene.h"

// The frame every lit scene test draws: through camera, over the scene's dark blue clear colour,
// on a clock that moves a tick (1/60 s) with each frame, as the game's does, so that what the
// renderer derives from the step of the clock (the temporal passes' frame time, adaptation) is
// what a game sees.
inline RendererFrameDesc lit_frame_desc(const Camera* camera) {
    static f32 clock = 0.0f;
    clock += 1.0f / 60.0f;
    RendererFrameDesc f = {};
    f.camera = camera;
    f.clear_color[0] = 0.1f;
    f.clear_color[1] = 0.12f;
    f.clear_color[2] = 0.16f;
    f.clear_alpha = 1.0f;
    f.frame_time = clock;
    return f;
}

// The linear value of channel c of pixel (x, y) of an sRGB-encoded RGBA8 image of width w.
inline f32 lit_pixel_linear(const std::vector<u8>& px, u32 w, u32 x, u32 y, u32 c) {
    return lit_srgb_to_linear((f32)px[(y * w + x) * 4 + c] / 255.0f);
}

// Every interior pixel of a shape against the model: the linear value within 3 % (plus the sRGB
// step of a dark value); tessellated shapes may miss the sharpest highlights by a little at 0.1 %
// of the values, never by 10 %. Returns the number of pixels compared.
inline u32 lit_expect_model(const std::vector<u8>& px, u32 w, u32 h, const Camera& camera, const LitScene& s,
                            const char* what) {
    u32 compared = 0, wrong = 0;
    f32 worst = 0.0f;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const LitScene::Expect e = s.expect(camera, x, y, w, h);
            if (!e.hit || !e.interior) continue;
            ++compared;
            for (u32 c = 0; c < 3; ++c) {
                const f32 want = e.linear[c] > 1.0f ? 1.0f : e.linear[c];
                const f32 diff = fabsf(lit_pixel_linear(px, w, x, y, c) - want);
                const f32 err = (diff - 0.004f) / want;
                if (err > worst) worst = err;
                if (diff > 0.03f * want + 0.004f) ++wrong;
            }
        }
    EXPECT_LE(wrong, compared * 3 / 1000) << what << ": " << wrong << " values off of " << compared * 3;
    EXPECT_LT(worst, 0.10f) << what;
    return compared;
}
