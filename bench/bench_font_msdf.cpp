// MSDF glyphs of the Latin alphabet at 48 pixels per em on one core, against the font library's plain
// antialiased rasteriser of the same glyphs at the same scale and pixel grid, and the mean coverage
// error of the decoded field (the coverage a shader would draw at native size) against that raster.
#include <math.h>
#include <string.h>

#include <stb/stb_truetype.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/font/msdf.h"

#define FONT_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define PIXELS_PER_EM 48.0

// One glyph at PIXELS_PER_EM, framed within the 64-pixel cell; image in *out. 0 when it did not fit.
static b32 render(const FontSource* src, u32 cp, f64 scale, MsdfGlyphGeometry* g, u8** out, Allocator* a) {
    *g = {};
    *out = nullptr;
    g->has_shape = (b32)msdf_glyph_load_shape(g, src, cp, scale, a);
    if (!msdf_glyph_fits(g, PIXELS_PER_EM) || g->width <= 0) return 0;
    msdf_color_edges(&g->shape, 3.0, 0, a);
    const u64 n = (u64)g->width * g->height * 4;
    MsdfBitmap bm = {(f32*)a->alloc(a->user, n * 4, 16, 1), g->width, g->height, 4};
    msdf_generate_mtsdf(&bm, &g->shape, msdf_v2(g->box_scale, g->box_scale), msdf_v2(g->translate_x, g->translate_y),
                        g->range_lower, g->range_upper, a);
    u8* bytes = (u8*)a->alloc(a->user, n, 16, 0);
    for (u64 i = 0; i < n; ++i) bytes[i] = msdf_float_to_byte(bm.data[i]);
    *out = bytes;
    return 1;
}

int main() {
    std::vector<u8> font = bench_read_file(FONT_PATH);
    BENCH_CHECK(!font.empty(), "cannot read %s", FONT_PATH);
    stbtt_fontinfo info = {};
    BENCH_CHECK(stbtt_InitFont(&info, font.data(), 0), "cannot open %s", FONT_PATH);
    const f64 scale = 1.0 / ((font[(size_t)info.head + 18] << 8) | font[(size_t)info.head + 19]);
    FontSource src;
    msdf_ttf_font_source(&src, &info);
    Arena* arena = arena_create_raw(QV_MB(64), 0);
    Allocator a;
    arena_allocator(&a, arena);
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters += c;
    for (char c = 'a'; c <= 'z'; ++c) letters += c;

    // Coverage error, once: the decoded field's coverage at native size against the raster's.
    double error_sum = 0;
    u64 error_pixels = 0;
    for (char ch : letters) {
        MsdfGlyphGeometry g;
        u8* img;
        BENCH_CHECK(render(&src, (u32)ch, scale, &g, &img, &a), "glyph %c does not fit", ch);
        const f64 s = g.box_scale;
        const f64 tx = g.translate_x * s;
        const f64 shift_x = tx - floor(tx);
        int ix0, iy0, ix1, iy1;
        const int glyph = stbtt_FindGlyphIndex(&info, ch);
        stbtt_GetGlyphBitmapBoxSubpixel(&info, glyph, (float)s, (float)s, (float)shift_x, 0, &ix0, &iy0, &ix1, &iy1);
        const int rw = ix1 - ix0, rh = iy1 - iy0;
        std::vector<u8> raster((size_t)(rw > 0 ? rw : 1) * (rh > 0 ? rh : 1), 0);
        stbtt_MakeGlyphBitmapSubpixel(&info, raster.data(), rw, rh, rw, (float)s, (float)s, (float)shift_x, 0, glyph);
        const i64 ty = (i64)llround(g.translate_y * s);
        for (i32 y = 0; y < g.height; ++y)
            for (i32 x = 0; x < g.width; ++x) {
                const u8* p = img + ((size_t)y * g.width + x) * 4;
                const f64 m = msdf_median(p[0], p[1], p[2]) / 255.0;
                f64 cov = (m - 0.5) * MSDF_GLYPH_RANGE + 0.5;
                cov = cov < 0 ? 0 : (cov > 1 ? 1 : cov);
                const i64 i = x - (i64)floor(tx) - ix0, j = ty - iy0 - y - 1;
                const f64 truth = (i >= 0 && i < rw && j >= 0 && j < rh) ? raster[(size_t)j * rw + i] / 255.0 : 0.0;
                error_sum += fabs(cov - truth);
                ++error_pixels;
            }
        arena_reset(arena);
    }
    BENCH_CHECK(error_pixels > 0, "no pixels compared");

    std::vector<u8> raster(256 * 256);
    u64 sink = 0;
    BenchRuns runs = bench_alternate(
        9,
        [&] {
            for (char ch : letters) {
                MsdfGlyphGeometry g;
                u8* img;
                BENCH_CHECK(render(&src, (u32)ch, scale, &g, &img, &a), "glyph %c does not fit", ch);
                sink += img[0];
                arena_reset(arena);
            }
        },
        [&] {
            for (char ch : letters) {
                const int glyph = stbtt_FindGlyphIndex(&info, ch);
                int x0, y0, x1, y1;
                stbtt_GetGlyphBitmapBox(&info, glyph, (float)(PIXELS_PER_EM * scale), (float)(PIXELS_PER_EM * scale), &x0,
                                        &y0, &x1, &y1);
                stbtt_MakeGlyphBitmap(&info, raster.data(), x1 - x0, y1 - y0, 256, (float)(PIXELS_PER_EM * scale),
                                      (float)(PIXELS_PER_EM * scale), glyph);
                sink += raster[0];
            }
        });
    bench_consume(sink);
    // The generator's rate has no goal: it keeps its exact output bits (the cooked fonts and their
    // pictures depend on them); the rate is kept to show a change.
    bench_print_rates("msdf_latin_48px", "plain_raster", "glyphs/s", (double)letters.size(), runs,
                      "no goal: the generator keeps its exact output bits");
    bench_print("msdf_latin_48px_mean_coverage_error", error_sum / (double)error_pixels, "of full coverage", 4);
    arena_destroy(arena);
    return 0;
}
