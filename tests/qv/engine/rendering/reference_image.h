// Pictures of the renderer's frame against reference images kept beside the tests
// (tests/qv/engine/rendering/reference/<name>.png): |difference| <= 3/255 per channel, at most
// 0.1 % of the pixels outside it. QV_WRITE_REFERENCE_IMAGES=1 writes the reference instead (look
// at it before committing it).
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/memory.h"
#include "tests/support/qv_test.h"

// `px` holds width x height tightly packed RGBA8 pixels. The ASSERT macros return from this helper
// only, so the calling test goes on after a fatal failure here unless it checks for one.
inline void expect_reference_image(const std::vector<u8>& px, u32 width, u32 height, const char* name) {
    const std::string path = qv_test_source_path("tests/qv/engine/rendering/reference/") + name + ".png";
    const char* write = getenv("QV_WRITE_REFERENCE_IMAGES");
    if (write && write[0] == '1') {
        std::vector<u8> opaque = px;
        // The comparison below reads channels 0 to 2 only, so the alpha written here never decides
        // a match.
        for (u32 i = 0; i < width * height; ++i) opaque[i * 4 + 3] = 255;
        Arena* arena = arena_create_raw(QV_MB(8), QV_MB(1));
        Allocator a;
        arena_allocator(&a, arena);
        const String png = png_encode_rgba8(opaque.data(), width, height, &a);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(png.value, 1, png.len, f);
        fclose(f);
        arena_destroy(arena);
        return;
    }
    int w = 0, h = 0, comp = 0;
    // Asking for four channels lets `ref` share the i * 4 + c indexing of `px`, whatever the file
    // itself stores.
    u8* ref = stbi_load(path.c_str(), &w, &h, &comp, 4);
    ASSERT_NE(ref, nullptr) << "no reference image " << path;
    ASSERT_EQ((u32)w, width);
    ASSERT_EQ((u32)h, height);
    u32 outliers = 0;
    for (u32 i = 0; i < width * height; ++i)
        for (u32 c = 0; c < 3; ++c)
            if (abs((int)px[i * 4 + c] - (int)ref[i * 4 + c]) > 3) {
                ++outliers;
                // Leaving the channel loop counts a pixel once, even when all three channels are
                // off.
                break;
            }
    stbi_image_free(ref);
    // Integer division: 160 x 90 allows 14400 / 1000 = 14 outliers, and an image under 1000 pixels
    // allows none.
    EXPECT_LE(outliers, width * height / 1000) << name << ": " << outliers << " pixels differ by more than 3/255";
}
