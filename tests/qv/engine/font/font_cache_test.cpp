/*
 * Checks how cached font files are named and how kerning is looked up in a font blob. The naming
 * test builds a base name from a directory and a number, then derives the blob and page names from
 * it. For kerning, kerning_blob lays out a small blob by hand in raw bytes, and the lookup test
 * reads pairs from it in order of precedence.
 */
#include "qv/src/engine/font/font_cache.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "tests/qv/engine/font/font_test_util.h"

TEST(FontCache, FileNames) {
    char base[FONT_CACHE_BASE_CAPACITY], name[FONT_CACHE_NAME_CAPACITY];
    ASSERT_TRUE(font_cache_base_name(base, sizeof(base), "cache", 42));
    EXPECT_STREQ(base, "cache/font_42");
    ASSERT_TRUE(font_cache_blob_name(name, sizeof(name), base));
    EXPECT_STREQ(name, "cache/font_42.qva");
    const struct {
        u32 page;
        const char* name;
    } cases[] = {{0, "cache/font_42.p000.qva"}, {1, "cache/font_42.p001.qva"}, {7, "cache/font_42.p007.qva"},
                 {1234, "cache/font_42.p1234.qva"}};
    for (const auto& c : cases) {
        // Page numbers are padded to at least three digits, and longer ones are written in full.
        ASSERT_TRUE(font_cache_page_name(name, sizeof(name), base, c.page));
        EXPECT_STREQ(name, c.name);
    }
    // The largest 64-bit value: all 20 digits must survive.
    ASSERT_TRUE(font_cache_base_name(base, sizeof(base), "d", 18446744073709551615ull));
    EXPECT_STREQ(base, "d/font_18446744073709551615");
    // A directory that does not fit the base name is refused, not cut.
    const std::string long_dir(600, 'x');
    EXPECT_FALSE(font_cache_base_name(base, sizeof(base), long_dir.c_str(), 1));
    EXPECT_STREQ(base, "");
}

namespace {

// A font blob with three glyphs: glyph 0 left class 1, glyphs 1 and 2 right class 1; matrix row 1 kerns
// class 1 by -40; an exception of value 0 cancels the pair (0, 2).
std::vector<uint8_t> kerning_blob() {
    // The root takes 192 bytes, then come 3 glyphs, 3 row offsets, 1 matrix entry and 1 exception:
    // 372 bytes in all.
    std::vector<uint8_t> bytes(192 + 3 * 52 + 3 * 4 + 4 + 8, 0);
    UIFontBlobAsset* root = (UIFontBlobAsset*)bytes.data();
    root->kern_scale = 1.0f / 1000;
    root->kern_class1_count = 2;
    root->kern_class2_count = 2;
    u32 at = 192;
    auto place = [&](BlobPtr* p, u32 size, u32 type_size) {
        // An offset counts from the pointer field itself, not from the start of the blob, so the
        // blob can be moved as a whole.
        p->offset = (i32)(at - (u32)((uint8_t*)p - bytes.data()));
        p->size = size;
        p->type_size = type_size;
        at += size;
    };
    place(&root->glyphs, 3 * 52, 52);
    MsdfGlyph* g = (MsdfGlyph*)(bytes.data() + 192);
    g[0].kern_class1 = 1;
    g[1].kern_class2 = 1;
    g[2].kern_class2 = 1;
    place(&root->kern_row_offset, 3 * 4, 4);
    u32* rows = (u32*)(bytes.data() + 192 + 3 * 52);
    // Row c spans entries rows[c] up to rows[c + 1]: row 0 is empty and row 1 holds entry 0.
    rows[0] = 0, rows[1] = 0, rows[2] = 1;
    place(&root->kern_matrix, 4, 4);
    MsdfKernMatrixEntry* m = (MsdfKernMatrixEntry*)(rows + 3);
    m->class2 = 1;
    m->value = -40;
    place(&root->kern_exceptions, 8, 8);
    MsdfKernException* e = (MsdfKernException*)(m + 1);
    // The key has the left glyph in the high 16 bits and the right glyph in the low ones.
    e->pair = (0u << 16) | 2;
    e->value = 0;
    return bytes;
}

}  // namespace

TEST(FontCache, BlobKerningPrecedence) {
    std::vector<uint8_t> bytes = kerning_blob();
    const UIFontBlobAsset* blob = (const UIFontBlobAsset*)bytes.data();
    // -40 units times the scale of 1/1000.
    EXPECT_FLOAT_EQ(font_blob_kerning(blob, 0, 1), -0.04f);
    EXPECT_FLOAT_EQ(font_blob_kerning(blob, 0, 2), 0.0f) << "an exception of 0 overrides the matrix";
    EXPECT_FLOAT_EQ(font_blob_kerning(blob, 1, 0), 0.0f) << "glyph 1 has no left class";
    // Glyph 9 lies past the three glyphs and gives no kerning.
    EXPECT_FLOAT_EQ(font_blob_kerning(blob, 0, 9), 0.0f);
}

