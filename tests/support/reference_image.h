// Test support: a picture compared with a reference PNG committed beside its test.
//
//   test_expect_reference_image(px, w, h, qv_test_source_path("tests/.../reference/name.png"));
//
// Each channel may differ by `tolerance` (of 255); at most `outliers_per_mille` of every thousand
// pixels (default 1: 0.1 %) may lie outside it.
// With QV_WRITE_REFERENCE_IMAGES=1 the picture is written as the reference instead (made opaque);
// look at every reference written so before committing it.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/memory.h"

inline void test_expect_reference_image(const std::vector<u8>& px, u32 w, u32 h, const std::string& path,
                                        int tolerance = 3, u32 outliers_per_mille = 1) {
    ASSERT_EQ(px.size(), (size_t)w * h * 4);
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
    int rw = 0, rh = 0, comp = 0;
    u8* ref = stbi_load(path.c_str(), &rw, &rh, &comp, 4);
    ASSERT_NE(ref, nullptr) << "no reference image " << path;
    const bool same_size = (u32)rw == w && (u32)rh == h;
    u32 outliers = 0;
    for (u32 i = 0; same_size && i < w * h; ++i)
        for (u32 c = 0; c < 3; ++c)
            if (abs((int)px[i * 4 + c] - (int)ref[i * 4 + c]) > tolerance) {
                ++outliers;
                break;
            }
    stbi_image_free(ref);
    ASSERT_TRUE(same_size) << path << " is " << rw << " x " << rh << ", the picture " << w << " x " << h;
    EXPECT_LE(outliers, w * h / 1000 * outliers_per_mille) << path << ": " << outliers << " pixels differ by more than " << tolerance
                                      << "/255";
}
