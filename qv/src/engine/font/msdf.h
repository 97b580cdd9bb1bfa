// Multi-channel signed distance fields of glyph outlines, with the true distance in alpha.
//
//   FontSource src; msdf_ttf_font_source(&src, &font_info);
//   MsdfGlyphGeometry g = {}; u8* image;
//   if (msdf_glyph_generate(&src, 'A', 1.0 / units_per_em, &g, &image, &temp) && image) ...
//
// An outline is a shape of closed contours of linear, quadratic and cubic edges in font units,
// y up. Everything is taken from the caller's allocator and nothing is freed individually, so a
// temporary arena reset after each glyph holds it all; calls on several threads are safe as long
// as each passes its own allocator.
#pragma once

#include <math.h>

#include "qv/src/lib/memory.h"

struct stbtt_fontinfo;

// ---------------------------------------------------------------------------
// Outline model

#define MSDF_PATH_MOVE 0
#define MSDF_PATH_LINE 1
#define MSDF_PATH_QUAD 2
#define MSDF_PATH_CUBIC 3

#define MSDF_EDGE_LINEAR 1
#define MSDF_EDGE_QUADRATIC 2
#define MSDF_EDGE_CUBIC 3

#define MSDF_COLOR_BLACK 0
#define MSDF_COLOR_RED 1
#define MSDF_COLOR_GREEN 2
#define MSDF_COLOR_YELLOW 3
#define MSDF_COLOR_BLUE 4
#define MSDF_COLOR_MAGENTA 5
#define MSDF_COLOR_CYAN 6
#define MSDF_COLOR_WHITE 7

struct MsdfVec2 {
    f64 x, y;
};

struct MsdfPathCommand {
    i32 kind;  // MSDF_PATH_*
    f64 c0x, c0y;
    f64 c1x, c1y;
    f64 x, y;
};

struct MsdfPath {
    u32 cap;
    u32 count;
    u32 max_cap;  // 0 = no limit
    MsdfPathCommand* commands;
    Allocator* allocator;
};

struct MsdfEdge {
    i32 kind;   // MSDF_EDGE_*; 0 = empty slot
    i32 color;  // MSDF_COLOR_*
    MsdfVec2 p[4];
};

struct MsdfContour {
    MsdfEdge* edges;
    u32 count;
    u32 cap;
};

struct MsdfShape {
    MsdfContour* contours;
    u32 contour_count;
    u32 contour_cap;
};

// A face as the glyph generator sees it; slot order is fixed.
struct FontSource {
    i32 (*shape)(void* user, u32 glyph, MsdfShape* out, Allocator* allocator);  // nonzero: a contour was started
    u32 (*glyph_index)(void* user, u32 codepoint);                             // 0 = none
    i32 (*advance)(void* user, u32 glyph);                                     // font units
    void* user;
};

b32 msdf_shape_from_path(MsdfShape* out, const MsdfPathCommand* commands, u32 count, Allocator* allocator);
MsdfContour* msdf_shape_add_contour(MsdfShape* s);
void msdf_contour_add_edge(MsdfContour* c, const MsdfEdge* e);
void msdf_contour_close(MsdfContour* c, MsdfVec2 from, MsdfVec2 to);
void msdf_path_move_to(MsdfPath* p, f32 x, f32 y);
void msdf_path_line_to(MsdfPath* p, f32 x, f32 y);
void msdf_path_quad_to(MsdfPath* p, f32 cx, f32 cy, f32 x, f32 y);
void msdf_path_cubic_to(MsdfPath* p, f32 c0x, f32 c0y, f32 c1x, f32 c1y, f32 x, f32 y);

// TrueType slots; user is the stbtt_fontinfo (read only, shared by threads). Zero the record before
// stbtt_InitFont: a non-null userdata is taken for an Allocator by the decoder.
i32 msdf_ttf_glyph_shape(void* font, u32 glyph, MsdfShape* out, Allocator* allocator);
u32 msdf_ttf_glyph_index(void* font, u32 codepoint);
i32 msdf_ttf_glyph_advance(void* font, u32 glyph);
void msdf_ttf_font_source(FontSource* out, stbtt_fontinfo* font);

u16 msdf_read_u16_be(const u8* p);
u32 msdf_read_u32_be(const u8* p);

// ---------------------------------------------------------------------------
// Geometry

inline MsdfVec2 msdf_v2(f64 x, f64 y) { return MsdfVec2{x, y}; }
inline MsdfVec2 operator+(MsdfVec2 a, MsdfVec2 b) { return MsdfVec2{a.x + b.x, a.y + b.y}; }
inline MsdfVec2 operator-(MsdfVec2 a, MsdfVec2 b) { return MsdfVec2{a.x - b.x, a.y - b.y}; }
inline MsdfVec2 operator-(MsdfVec2 a) { return MsdfVec2{-a.x, -a.y}; }
inline MsdfVec2 operator*(f64 s, MsdfVec2 a) { return MsdfVec2{s * a.x, s * a.y}; }
inline b32 operator==(MsdfVec2 a, MsdfVec2 b) { return a.x == b.x && a.y == b.y; }
inline b32 operator!=(MsdfVec2 a, MsdfVec2 b) { return !(a == b); }
inline f64 msdf_dot(MsdfVec2 a, MsdfVec2 b) { return a.x * b.x + a.y * b.y; }
inline f64 msdf_cross(MsdfVec2 a, MsdfVec2 b) { return a.x * b.y - a.y * b.x; }
inline f64 msdf_length(MsdfVec2 v) { return sqrt(v.x * v.x + v.y * v.y); }
MsdfVec2 msdf_normalize(MsdfVec2 v);
MsdfVec2 msdf_orthonormal(MsdfVec2 v, b32 polarity, b32 allow_zero);
inline MsdfVec2 msdf_mix(MsdfVec2 a, MsdfVec2 b, f64 t) { return MsdfVec2{(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y}; }
inline f64 msdf_mix_f(f64 a, f64 b, f64 t) { return (1 - t) * a + t * b; }
inline f64 msdf_median(f64 a, f64 b, f64 c) {
    const f64 lo = a < b ? a : b, hi = a < b ? b : a;
    const f64 m = hi < c ? hi : c;
    return lo > m ? lo : m;
}
inline f32 msdf_median_f32(f32 a, f32 b, f32 c) {
    const f32 lo = a < b ? a : b, hi = a < b ? b : a;
    const f32 m = hi < c ? hi : c;
    return lo > m ? lo : m;
}
inline f64 msdf_nonzero_sign(f64 x) { return x > 0 ? 1.0 : -1.0; }
inline i32 msdf_sign(f64 x) { return (x > 0) - (x < 0); }

MsdfVec2 msdf_edge_point(const MsdfEdge* e, f64 t);
MsdfVec2 msdf_edge_direction(const MsdfEdge* e, f64 t);
void msdf_point_bounds(MsdfVec2 p, f64* l, f64* b, f64* r, f64* t);
void msdf_edge_bounds(const MsdfEdge* e, f64* l, f64* b, f64* r, f64* t);
void msdf_shape_bounds(const MsdfShape* s, f64* l, f64* b, f64* r, f64* t);
void msdf_contour_bound_miters(const MsdfContour* c, f64* l, f64* b, f64* r, f64* t, f64 border, f64 miter_limit,
                               i32 polarity);
void msdf_shape_bound_miters(const MsdfShape* s, f64* l, f64* b, f64* r, f64* t, f64 border, f64 miter_limit,
                             i32 polarity);
void msdf_shape_get_bounds(const MsdfShape* s, f64 border, f64 miter_limit, i32 polarity, f64* l, f64* b, f64* r,
                           f64* t);
f64 msdf_edge_length_estimate(const MsdfEdge* e);
void msdf_edge_split_in_thirds(const MsdfEdge* e, MsdfEdge out[3]);
void msdf_edge_reverse(MsdfEdge* e);
void msdf_contour_reverse(MsdfContour* c);
i32 msdf_contour_winding(const MsdfContour* c);
void msdf_edge_deconverge(MsdfEdge* e, i32 end, MsdfVec2 vector);
i32 msdf_convergent_curve_ordering(const MsdfEdge* a, const MsdfEdge* b);
void msdf_shape_normalize(MsdfShape* s, Allocator* allocator);

// ---------------------------------------------------------------------------
// Distances and roots

struct MsdfSignedDistance {
    f64 distance;  // positive on the right of the direction of travel (y up)
    f64 dot;       // 0 within the edge, else |cos| between end tangent and direction to the point
};

MsdfSignedDistance msdf_edge_signed_distance(const MsdfEdge* e, MsdfVec2 origin, f64* param);
inline b32 msdf_signed_distance_less(MsdfSignedDistance a, MsdfSignedDistance b) {
    const f64 fa = fabs(a.distance), fb = fabs(b.distance);
    return fa < fb || (fa == fb && a.dot < b.dot);
}
f64 msdf_shape_one_shot_distance(const MsdfShape* s, MsdfVec2 p);
void msdf_edge_to_perpendicular_distance(const MsdfEdge* e, MsdfSignedDistance* d, MsdfVec2 origin, f64 param);
inline b32 msdf_perpendicular_distance(f64* distance, MsdfVec2 ep, MsdfVec2 dir) {
    const f64 ts = msdf_dot(ep, dir);
    if (ts > 0) {
        const f64 pd = msdf_cross(ep, dir);
        if (fabs(pd) < fabs(*distance)) {
            *distance = pd;
            return 1;
        }
    }
    return 0;
}
i32 msdf_solve_quadratic(f64 x[2], f64 a, f64 b, f64 c);  // -1 when every x solves it
i32 msdf_solve_cubic(f64 x[3], f64 a, f64 b, f64 c, f64 d);
i32 msdf_solve_cubic_normed(f64 x[3], f64 a, f64 b, f64 c);

// ---------------------------------------------------------------------------
// Edge colouring

void msdf_color_edges(MsdfShape* s, f64 angle_threshold, u64 seed, Allocator* allocator);
i32 msdf_color_init(u64* seed);
// The colouring's seed is consumed a bit or a base-3 digit at a time, lowest first.
i32 msdf_seed_take_bit(u64* seed);
i32 msdf_seed_take_three(u64* seed);
void msdf_color_switch(i32* color, u64* seed);
void msdf_color_switch_banned(i32* color, u64* seed, i32 banned);
b32 msdf_is_corner(MsdfVec2 a, MsdfVec2 b, f64 cross_threshold);
i32 msdf_symmetrical_trichotomy(i32 position, i32 n);

// ---------------------------------------------------------------------------
// Field generation, sign and error correction

struct MsdfBitmap {
    f32* data;  // rows from the bottom, channels floats per pixel
    i32 width;
    i32 height;
    i32 channels;  // 3, or 4 with the true distance last
};

struct MsdfScanlineCrossing {
    f64 x;
    i32 direction;  // +1 upwards, -1 downwards; after preparation the running sum
};

struct MsdfScanline {
    MsdfScanlineCrossing* crossings;
    u32 count;
    u32 cap;
};

#define MSDF_STENCIL_PROTECTED 1
#define MSDF_STENCIL_ERROR 2

struct MsdfDistanceMapping {
    f64 scale;
    f64 translate;
};

// The framing of a glyph: shape coordinates to pixels and back.
inline MsdfVec2 msdf_project(MsdfVec2 p, MsdfVec2 scale, MsdfVec2 translate) {
    return MsdfVec2{(p.x + translate.x) * scale.x, (p.y + translate.y) * scale.y};
}
inline MsdfVec2 msdf_unproject(MsdfVec2 p, MsdfVec2 scale, MsdfVec2 translate) {
    return MsdfVec2{p.x / scale.x - translate.x, p.y / scale.y - translate.y};
}
inline f64 msdf_unproject_x(f64 x, MsdfVec2 scale, MsdfVec2 translate) { return x / scale.x - translate.x; }

// Nearest-edge state of one channel within one contour, and of the three channels of a contour.
// Where an edge was last measured and how far it was, for skipping it at nearby points.
struct MsdfEdgeCache {
    MsdfVec2 point;
    f64 abs_distance;
    f64 a_domain_distance;
    f64 b_domain_distance;
    f64 a_perpendicular_distance;
    f64 b_perpendicular_distance;
};

struct MsdfEdgeFrame;

struct MsdfChannelSelector {
    MsdfSignedDistance min_true;
    f64 min_negative_perpendicular;
    f64 min_positive_perpendicular;
    const MsdfEdge* near_edge;
    f64 near_param;
    const MsdfEdgeFrame* near_frame;  // the near edge's frame, or null when added without one
};

struct MsdfMultiSelector {
    MsdfVec2 point;
    MsdfChannelSelector red, green, blue;
};

struct MsdfMultiAndTrueDistance {
    f64 r, g, b, a;
};

// What the selectors need of an edge beside its distance, fixed for a glyph: its end points,
// unit tangents there, and the unit bisectors with the previous edge's end tangent and the next
// edge's start tangent.
struct MsdfEdgeFrame {
    MsdfVec2 a, b;
    MsdfVec2 a_dir, b_dir;
    MsdfVec2 a_bisector, b_bisector;
    // The terms of the edge's distance that do not depend on the point (linear and quadratic).
    MsdfVec2 ab, br;        // p1 - p0; p2 - p1 - ab
    MsdfVec2 dir0, dir1;    // tangents at the ends, as msdf_edge_direction gives them
    f64 dir0_sq, dir1_sq;   // their squared lengths
    MsdfVec2 normal;        // linear: the unit normal of ab
    f64 ca, cb, cc, cb_ca;  // quadratic: the leading terms of the nearest-point cubic, cb / ca
    b32 normed;             // quadratic: the cubic is solved in normed form
};
MsdfEdgeFrame msdf_edge_frame(const MsdfEdge* prev, const MsdfEdge* e, const MsdfEdge* next);
// Fills the frame's distance terms of e.
void msdf_edge_frame_distance_terms(MsdfEdgeFrame* f, const MsdfEdge* e);
// msdf_edge_signed_distance with the terms of e's frame: the same result, bit for bit.
MsdfSignedDistance msdf_edge_signed_distance_framed(const MsdfEdge* e, const MsdfEdgeFrame* f, MsdfVec2 origin,
                                                    f64* param);

void msdf_multi_init(MsdfMultiSelector* s);
// Grows the remembered distances by how far p is from the last point, and moves to p.
void msdf_multi_reset(MsdfMultiSelector* s, MsdfVec2 p);
void msdf_multi_add_edge(MsdfMultiSelector* s, MsdfEdgeCache* cache, const MsdfEdge* prev, const MsdfEdge* e,
                         const MsdfEdge* next);
// The closest of the three channels' true distances (red, then green, then blue; a later one
// wins only when strictly closer).
MsdfSignedDistance msdf_multi_true_distance(const MsdfMultiSelector* s);
// msdf_multi_add_edge with the edge's frame worked out beforehand.
void msdf_multi_add_edge_framed(MsdfMultiSelector* s, MsdfEdgeCache* cache, const MsdfEdge* e, const MsdfEdgeFrame* f);

MsdfDistanceMapping msdf_distance_mapping(f64 lower, f64 upper);
inline f64 msdf_distance_map(MsdfDistanceMapping m, f64 d) { return (d + m.translate) * m.scale; }

u32 msdf_edge_scanline_crossings(const MsdfEdge* e, f64 y, f64 x[3], i32 direction[3]);
void msdf_shape_scanline(MsdfScanline* sl, const MsdfShape* s, f64 y);
b32 msdf_scanline_filled(const MsdfScanline* sl, f64 x);
void msdf_sign_correction(MsdfBitmap* bm, const MsdfShape* s, MsdfVec2 scale, MsdfVec2 translate, f64 zero,
                          Allocator* allocator);
void msdf_error_correction(MsdfBitmap* bm, const MsdfShape* s, MsdfVec2 scale, MsdfVec2 translate,
                           MsdfDistanceMapping mapping, Allocator* allocator);
// Error correction's last step: texels marked MSDF_STENCIL_ERROR get their first three channels
// replaced by their median.
void msdf_apply_error_correction(const u8* stencil, f32* image, i32 width, i32 height, i32 channels);
// The median of three channels interpolated at t: linearly between texels a and b, or along the
// bilinear diagonal from a with per-channel linear and quadratic terms l and q.
f32 msdf_interpolated_median(const f32* a, const f32* b, f64 t);
f32 msdf_interpolated_median(const f32* a, const f64* l, const f64* q, f64 t);
void msdf_generate_mtsdf(MsdfBitmap* out, const MsdfShape* s, MsdfVec2 scale, MsdfVec2 translate, f64 range_lower,
                         f64 range_upper, Allocator* allocator);

// ---------------------------------------------------------------------------
// Glyph generator

#define MSDF_GLYPH_CELL 64          // largest box accepted, pixels
#define MSDF_GLYPH_PIXEL_SIZE 32.0  // first pixel size tried, pixels per em
#define MSDF_GLYPH_RANGE 12.0       // distance range in pixels, in all

struct MsdfGlyphGeometry {
    u32 codepoint;
    f64 advance;  // em
    MsdfShape shape;
    f64 bounds_l, bounds_b, bounds_r, bounds_t;  // font units
    f64 geometry_scale;                          // em per font unit
    i32 atlas_x, atlas_y;                        // set by the atlas owner
    i32 width, height;                           // pixels; 0 x 0 when nothing is drawn
    f64 box_scale;                               // pixels per font unit
    f64 translate_x, translate_y;                // font units
    f64 range_lower, range_upper;                // font units
    f64 outer_padding;                           // pixels
    b32 has_shape;
};

// 1 when done (image non-null only for a drawn glyph), 0 when the glyph cannot be framed in 64 x 64.
i32 msdf_glyph_generate(const FontSource* source, u32 codepoint, f64 geometry_scale, MsdfGlyphGeometry* g,
                        u8** image, Allocator* allocator);
i32 msdf_glyph_load_shape(MsdfGlyphGeometry* g, const FontSource* source, u32 codepoint, f64 geometry_scale,
                          Allocator* allocator);
void msdf_glyph_wrap_box(MsdfGlyphGeometry* g, f64 pixel_size, f64 range, f64 miter_limit, f64 outer_padding);
i32 msdf_glyph_fits(MsdfGlyphGeometry* g, f64 pixel_size);
void msdf_glyph_atlas_bounds(const MsdfGlyphGeometry* g, f64* l, f64* b, f64* r, f64* t);
void msdf_glyph_plane_bounds(const MsdfGlyphGeometry* g, f64* l, f64* b, f64* r, f64* t);
u8 msdf_float_to_byte(f32 v);
