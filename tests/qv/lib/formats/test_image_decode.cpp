// The image decoder's entry points: files its decoder would mishandle are refused, and ordinary
// PNG and JPEG files still decode.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>

#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

std::string corpus(const char* name) {
    return test_read_file(qv_test_source_path((std::string("tests/fuzz/corpus/fuzz_image_source/") + name).c_str()));
}

}  // namespace

TEST(ImageDecode, DamagedTablesAndChunksAreRefusedOrdinaryFilesDecode) {
    const struct {
        const char* file;
        bool decodes;
        int w, h;
    } cases[] = {
        {"jpeg_huffman_table_of_too_many_symbols", false, 0, 0},
        {"jpeg_fill_bytes_before_the_start", false, 0, 0},
        {"png_empty_first_data_chunk", false, 0, 0},
        {"rgb_16x16.jpg", true, 16, 16},
        {"gray_16x16.jpg", true, 16, 16},
        {"rgba_4x4.png", true, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = corpus(c.file);
        ASSERT_FALSE(bytes.empty());
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &comp, 4);
        EXPECT_EQ(pixels != nullptr, c.decodes);
        if (pixels) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            stbi_image_free(pixels);
        }
    }
}
