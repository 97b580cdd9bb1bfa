// One glyph of a font source into a framed MTSDF image of at most 64 x 64 pixels.
#include <math.h>
#include <string.h>

#include "qv/src/engine/font/msdf.h"

// Turns a codepoint into an RGBA-style four-channel byte image plus the metrics needed to place
// it. The outline is loaded and oriented, framed in a pixel box that shrinks until it fits the
// cell, edge-coloured, rendered to floats and quantized to bytes. All stages share one
// MsdfGlyphGeometry: loading fills the bounds that framing reads, and framing fills the scale,
// translation and size that rendering and the two bounds functions read, so they must run in that
// order.
#define MSDF_GLYPH_MITER_LIMIT 1.0
#define MSDF_GLYPH_OUTER_PADDING 0.0
#define MSDF_GLYPH_SHRINKS 4
#define MSDF_GLYPH_ANGLE_THRESHOLD 3.0
#define MSDF_GLYPH_SEED 0

u8 msdf_float_to_byte(f32 v) {
    f32 x = v * 256.0f;
    // NaN passes both clamps below, and casting it to u8 is undefined, so it is caught here.
    // Otherwise 0.5 gives 128, and 1.0 gives 256, clamped to 255.
    if (!(x == x)) return 0;
    if (x < 0) x = 0;
    if (x > 255) x = 255;
    return (u8)x;
}

i32 msdf_glyph_load_shape(MsdfGlyphGeometry* g, const FontSource* source, u32 codepoint, f64 geometry_scale,
                          Allocator* allocator) {
    const u32 glyph = source->glyph_index(source->user, codepoint);
    const i32 adv = source->advance(source->user, glyph);
    MsdfShape shape = {};
    if (!source->shape(source->user, glyph, &shape, allocator)) return 0;
    g->shape = shape;
    g->codepoint = codepoint;
    g->advance = adv * geometry_scale;
    g->geometry_scale = geometry_scale;
    msdf_shape_normalize(&g->shape, allocator);
    // Starts inverted so that a box nothing has widened still reads as empty.
    f64 l = 1e240, b = 1e240, r = -1e240, t = -1e240;
    msdf_shape_bounds(&g->shape, &l, &b, &r, &t);
    g->bounds_l = l, g->bounds_b = b, g->bounds_r = r, g->bounds_t = t;
    if (g->shape.contour_count > 0) {
        // A probe point left of and below the box by its own size plus one; bounds 0 to 10 give
        // -11. A positive distance there means the winding is inverted, so every contour is
        // reversed.
        const MsdfVec2 outside = {l - (r - l) - 1, b - (t - b) - 1};
        if (msdf_shape_one_shot_distance(&g->shape, outside) > 0)
            for (u32 c = 0; c < g->shape.contour_count; ++c) msdf_contour_reverse(&g->shape.contours[c]);
    }
    return 1;
}

void msdf_glyph_wrap_box(MsdfGlyphGeometry* g, f64 pixel_size, f64 range, f64 miter_limit, f64 outer_padding) {
    g->box_scale = pixel_size * g->geometry_scale;
    // Dividing by pixels per shape unit keeps the distance range a fixed pixel width at any scale.
    // The lower end is negative, so adding it to l and b and subtracting it from r and t grows the
    // box.
    g->range_lower = -range / (2 * g->box_scale);
    g->range_upper = range / (2 * g->box_scale);
    g->outer_padding = outer_padding;
    f64 l = g->bounds_l, b = g->bounds_b, r = g->bounds_r, t = g->bounds_t;
    if (!(l < r) || !(b < t)) {
        g->width = g->height = 0;
        g->translate_x = g->translate_y = 0;
        return;
    }
    l += g->range_lower, b += g->range_lower, r -= g->range_lower, t -= g->range_lower;
    if (miter_limit > 0) msdf_shape_bound_miters(&g->shape, &l, &b, &r, &t, g->range_upper, miter_limit, 1);
    const f64 p = outer_padding / g->box_scale;
    l -= p, b -= p, r += p, t += p;
    const f64 w = (r - l) * g->box_scale;
    // The extra pixel leaves slack that is split evenly: w = 10.3 gives width 12, with 0.85 pixels
    // on each side.
    g->width = (i32)ceil(w) + 1;
    g->translate_x = (g->width - w) / 2 / g->box_scale - l;
    // Vertically the box snaps to whole pixels instead of centring, so the baseline lands on a
    // pixel boundary. Scaled b = -2.3 and t = 9.2 give -3 and 10: height 13, baseline 3 pixels up.
    const f64 sb = floor(b * g->box_scale - 0.5), st = ceil(t * g->box_scale + 0.5);
    g->height = (i32)(st - sb);
    g->translate_y = -sb / g->box_scale;
}

// The fitting loop: frames at the given size, shrinking up to four times.
static i32 msdf_glyph_fit(MsdfGlyphGeometry* g, f64 s) {
    for (i32 attempt = 0;; ++attempt) {
        msdf_glyph_wrap_box(g, s, MSDF_GLYPH_RANGE, MSDF_GLYPH_MITER_LIMIT, MSDF_GLYPH_OUTER_PADDING);
        if (g->width <= MSDF_GLYPH_CELL && g->height <= MSDF_GLYPH_CELL) return 1;
        if (attempt == MSDF_GLYPH_SHRINKS) return 0;
        // A 100-pixel side scales s by 0.62. The range margin stays constant in pixels, so one
        // shrink may not be enough.
        s *= 62.0 / (g->width > g->height ? g->width : g->height);
    }
}

static b32 msdf_glyph_bounds_empty(const MsdfGlyphGeometry* g) {
    // The negated comparisons also count NaN bounds as empty.
    return !(g->bounds_r > g->bounds_l) || !(g->bounds_t > g->bounds_b);
}

// Needs a loaded glyph, and overwrites its framing with that for pixel_size.
i32 msdf_glyph_fits(MsdfGlyphGeometry* g, f64 pixel_size) {
    if (!g->has_shape || msdf_glyph_bounds_empty(g)) {
        g->width = g->height = 0;
        return 1;
    }
    return msdf_glyph_fit(g, pixel_size);
}

// Returns 0 only when the glyph cannot be made to fit. Blank or missing glyphs return 1 with a
// null image and zero size, keeping their advance.
i32 msdf_glyph_generate(const FontSource* source, u32 codepoint, f64 geometry_scale, MsdfGlyphGeometry* g,
                        u8** image, Allocator* allocator) {
    *image = nullptr;
    g->has_shape = msdf_glyph_load_shape(g, source, codepoint, geometry_scale, allocator) ? 1 : 0;
    if (!g->has_shape) {
        // A failed load returns before storing the advance, so it is looked up again here.
        const u32 glyph = source->glyph_index(source->user, codepoint);
        g->advance = source->advance(source->user, glyph) * geometry_scale;
        g->codepoint = codepoint;
        g->width = g->height = 0;
        return 1;
    }
    if (msdf_glyph_bounds_empty(g)) {
        g->width = g->height = 0;
        return 1;
    }
    if (!msdf_glyph_fit(g, MSDF_GLYPH_PIXEL_SIZE)) return 0;
    if (g->width <= 0 || g->height <= 0) return 1;
    msdf_color_edges(&g->shape, MSDF_GLYPH_ANGLE_THRESHOLD, MSDF_GLYPH_SEED, allocator);
    const u64 n = (u64)g->width * g->height * 4;
    MsdfBitmap bm;
    bm.data = (f32*)allocator->alloc(allocator->user, n * sizeof(f32), 16, 1);
    bm.width = g->width;
    bm.height = g->height;
    bm.channels = 4;
    msdf_generate_mtsdf(&bm, &g->shape, msdf_v2(g->box_scale, g->box_scale), msdf_v2(g->translate_x, g->translate_y),
                        g->range_lower, g->range_upper, allocator);
    u8* bytes = (u8*)allocator->alloc(allocator->user, n, 16, 0);
    for (u64 i = 0; i < n; ++i) bytes[i] = msdf_float_to_byte(bm.data[i]);
    *image = bytes;
    return 1;
}

void msdf_glyph_atlas_bounds(const MsdfGlyphGeometry* g, f64* l, f64* b, f64* r, f64* t) {
    if (g->width < 1 || g->height < 1) {
        *l = *b = *r = *t = 0;
        return;
    }
    // The half-pixel inset puts the edges on texel centres: atlas_x 100, width 12 and no padding
    // give 100.5 to 111.5.
    const f64 pad = g->outer_padding;
    *l = g->atlas_x + pad + 0.5;
    *b = g->atlas_y + pad + 0.5;
    *r = g->atlas_x - pad + g->width - 0.5;
    *t = g->atlas_y - pad + g->height - 0.5;
}

void msdf_glyph_plane_bounds(const MsdfGlyphGeometry* g, f64* l, f64* b, f64* r, f64* t) {
    if (g->width < 1 || g->height < 1) {
        *l = *b = *r = *t = 0;
        return;
    }
    // Uses the same inset as the atlas bounds so both rectangles cover the same texels. Pixels are
    // divided into shape units, shifted back by the translation, then scaled like the advance.
    const f64 pad = g->outer_padding;
    *l = ((pad + 0.5) / g->box_scale - g->translate_x) * g->geometry_scale;
    *b = ((pad + 0.5) / g->box_scale - g->translate_y) * g->geometry_scale;
    *r = ((g->width - pad - 0.5) / g->box_scale - g->translate_x) * g->geometry_scale;
    *t = ((g->height - pad - 0.5) / g->box_scale - g->translate_y) * g->geometry_scale;
}
