// Stored fingerprints of generated glyphs: the byte images of the glyph generator and the float
// fields of the pass under them, for every printable ASCII glyph of two system faces. Any change
// of a single bit in any glyph fails here; a deliberate change of the generator's output is
// reviewed like a format change and the values below are updated with it.
#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <vector>

#include "qv/src/engine/font/msdf.h"
#include "qv/src/lib/wyhash.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/test_arena.h"

namespace {

struct GlyphPrints {
    u64 bytes = 0;   // images of msdf_glyph_generate, with their sizes
    u64 fields = 0;  // float fields of msdf_generate_mtsdf
    u32 glyphs = 0;
};

u64 mix(u64 h, const void* data, u64 size) { return wyhash(data, size, h); }

GlyphPrints face_prints(const char* path) {
    GlyphPrints p;
    std::vector<uint8_t> f = font_system_file(path);
    if (f.empty()) return p;
    stbtt_fontinfo info = {};
    if (!stbtt_InitFont(&info, f.data(), 0)) return p;
    const f64 scale = 1.0 / msdf_read_u16_be(f.data() + info.head + 18);
    FontSource src;
    msdf_ttf_font_source(&src, &info);
    for (u32 cp = 32; cp < 127; ++cp) {
        TestArena arena;
        MsdfGlyphGeometry g = {};
        u8* image = nullptr;
        if (msdf_glyph_generate(&src, cp, scale, &g, &image, &arena.allocator) != 1) return GlyphPrints{};
        const i32 size[2] = {g.width, g.height};
        p.bytes = mix(p.bytes, size, sizeof size);
        if (image) p.bytes = mix(p.bytes, image, (u64)g.width * g.height * 4);

        // The same glyph once more through the pass, keeping its floats.
        MsdfGlyphGeometry h = {};
        h.has_shape = msdf_glyph_load_shape(&h, &src, cp, scale, &arena.allocator);
        if (!h.has_shape || !msdf_glyph_fits(&h, MSDF_GLYPH_PIXEL_SIZE) || h.width <= 0 || h.height <= 0) continue;
        msdf_color_edges(&h.shape, 3.0, 0, &arena.allocator);
        MsdfBitmap bm;
        bm.width = h.width, bm.height = h.height, bm.channels = 4;
        bm.data = (f32*)arena.allocator.alloc(arena.allocator.user, (u64)h.width * h.height * 16, 16, 1);
        msdf_generate_mtsdf(&bm, &h.shape, msdf_v2(h.box_scale, h.box_scale), msdf_v2(h.translate_x, h.translate_y),
                            h.range_lower, h.range_upper, &arena.allocator);
        p.fields = mix(p.fields, bm.data, (u64)h.width * h.height * 16);
        ++p.glyphs;
    }
    return p;
}

}  // namespace

TEST(MsdfGolden, AsciiGlyphsOfTwoFacesAreUnchanged) {
    struct Face {
        const char* path;
        u64 bytes, fields;
        u32 glyphs;
    };
    const Face faces[] = {
        {FONT_DEJAVU_SANS, 0xe14f0a36ef1dab3dull, 0x0e083182020e82b4ull, 94},
        {FONT_DEJAVU_SERIF, 0x2e0c26b17091bc75ull, 0xf234e25b5995a033ull, 94},
    };
    for (const Face& face : faces) {
        const GlyphPrints p = face_prints(face.path);
        ASSERT_GT(p.glyphs, 90u) << face.path;
        EXPECT_EQ(p.glyphs, face.glyphs) << face.path;
        EXPECT_EQ(p.bytes, face.bytes) << face.path << std::hex << " bytes 0x" << p.bytes;
        EXPECT_EQ(p.fields, face.fields) << face.path << std::hex << " fields 0x" << p.fields;
    }
}
