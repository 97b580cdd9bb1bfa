// Checks of a lit frame read back from an sRGB output: every interior pixel of the lit test
// scene against its CPU evaluation, and the whole image against a committed reference image.
//
//   lit_expect_model(px, w, h, camera, scene, "plain");
//   lit_expect_reference(px, w, h, qv_test_source_path("tests/.../reference/") + "name.png");
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/engine/rendering/lit_scene.h"

// The frame every lit scene test draws: through camera, over the scene's dark blue clear colour.
inline RendererFrameDesc lit_frame_desc(const Camera* camera) {
    RendererFrameDesc f = {};
    f.camera = camera;
    f.clear_color[0] = 0.1f;
    f.clear_color[1] = 0.12f;
    f.clear_color[2] = 0.16f;
    f.clear_alpha = 1.0f;
    f.frame_time = 1.0f / 60.0f;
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

// The image against the PNG at path: |difference| <= 3/255 per channel, at most 0.1 % of the
// pixels outside it. QV_WRITE_REFERENCE_IMAGES=1 writes the reference instead.
inline void lit_expect_reference(const std::vector<u8>& px, u32 w, u32 h, const std::string& path) {
    const char* write = getenv("QV_WRITE_REFERENCE_IMAGES");
    if (write && write[0] == '1') {
        std::vector<u8> opaque = px;
        for (u32 i = 0; i < w * h; ++i) opaque[i * 4 + 3] = 255;
        Arena* arena = arena_create_raw(QV_MB(8), QV_MB(1));
        Allocator a;
        arena_allocator(&a, arena);
        const String png = png_encode_rgba8(opaque.data(), w, h, &a);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(png.value, 1, png.len, f);
        fclose(f);
        arena_destroy(arena);
        return;
    }
    int iw = 0, ih = 0, comp = 0;
    u8* ref = stbi_load(path.c_str(), &iw, &ih, &comp, 4);
    ASSERT_NE(ref, nullptr) << "no reference image " << path;
    ASSERT_EQ((u32)iw, w);
    ASSERT_EQ((u32)ih, h);
    u32 outliers = 0;
    for (u32 i = 0; i < w * h; ++i)
        for (u32 c = 0; c < 3; ++c)
            if (abs((int)px[i * 4 + c] - (int)ref[i * 4 + c]) > 3) {
                ++outliers;
                break;
            }
    stbi_image_free(ref);
    EXPECT_LE(outliers, w * h / 1000) << path << ": " << outliers << " pixels differ by more than 3/255";
}
