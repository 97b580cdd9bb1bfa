// The shadow atlas and its cascades: settings and splits, the cascade fit (texel snapping in
// double precision against the view's integer origin), inner rectangles, caster culling, the
// static-caster cache and the sticky cascades.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/features/shadows.h"

namespace {

// The smallest normal float. A plane normal shorter than this is stored as an all-zero plane
// instead of being divided by its length, and a zero plane rejects no box in
// shadow_box_touches_planes because 0 < -0 is false.
constexpr f32 kTinyPlane = 1.1754944e-38f;  // 2^-126

vec3 v3(f32 x, f32 y, f32 z) { return vec3{x, y, z}; }
vec3 add(vec3 a, vec3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
vec3 sub(vec3 a, vec3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
vec3 scale(vec3 a, f32 k) { return v3(a.x * k, a.y * k, a.z * k); }
f32 dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 cross(vec3 a, vec3 b) { return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
f32 length(vec3 a) { return sqrtf(dot(a, a)); }
// A zero vector stays zero instead of becoming NaN, so a light direction of zero gives a basis
// whose three rows are zero.
vec3 normalize_or_zero(vec3 a) {
    const f32 l = length(a);
    return l > 0.0f ? scale(a, 1.0f / l) : v3(0, 0, 0);
}

// Row k of a column-major matrix.
vec3 row3(const mat4* m, u32 k) { return v3(m->m[k], m->m[4 + k], m->m[8 + k]); }
vec4 row4(const mat4* m, u32 k) { return vec4{m->m[k], m->m[4 + k], m->m[8 + k], m->m[12 + k]}; }
void set_row(mat4* m, u32 k, vec3 v, f32 t) {
    m->m[k] = v.x;
    m->m[4 + k] = v.y;
    m->m[8 + k] = v.z;
    m->m[12 + k] = t;
}
vec3 light_space(const mat4* basis, vec3 p) { return v3(dot(row3(basis, 0), p), dot(row3(basis, 1), p), dot(row3(basis, 2), p)); }
// Light space back to world: the basis is orthonormal, so its transpose.
vec3 world_from_light(const mat4* basis, vec3 l) {
    return add(add(scale(row3(basis, 0), l.x), scale(row3(basis, 1), l.y)), scale(row3(basis, 2), l.z));
}

// The grid depends on the cascade count alone: 1 gives 1x1, 2 gives 2x1, and 3 or 4 give 2x2.
// Going between 3 and 4 cascades therefore keeps the atlas that shadow_atlas_ensure already made.
void cell_grid(u32 count, u32* x, u32* y) {
    *x = count <= 1 ? 1u : 2u;
    *y = count <= 2 ? 1u : 2u;
}

// Reads cells_x, cells_y, cell_size and depth16, so these must be set before the call. The atlas
// and the static-cache targets both come from here, which gives them the same size and format for
// the same settings.
GpuRenderTarget make_depth_target(const ShadowSystem* s, const char* label) {
    GpuRenderTargetDesc d = {};
    d.name = label;
    d.width = s->cell_size * s->cells_x;
    d.height = s->cell_size * s->cells_y;
    d.depth_only = 1;
    d.sample_count = 1;
    d.depth_format = s->depth16 ? GPU_DEPTH_FORMAT_D16_UNORM : GPU_DEPTH_FORMAT_D32_FLOAT;
    return gpu_make_render_target(&d);
}

// The six planes of a cascade's caster volume from its matrix, in the fit's order.
void planes_from(const mat4* m, vec4 out[6]) {
    // With clip = M * p, the conditions -w <= x <= w become the planes w + x >= 0 and w - x >= 0,
    // and likewise for y and z. Normals point inward, so a point is inside when its dot product
    // with the normal plus the fourth component is not negative.
    const vec4 w = row4(m, 3);
    for (u32 k = 0; k < 3; ++k) {
        const vec4 a = row4(m, k);
        const vec4 p[2] = {{w.x + a.x, w.y + a.y, w.z + a.z, w.w + a.w}, {w.x - a.x, w.y - a.y, w.z - a.z, w.w - a.w}};
        for (u32 s = 0; s < 2; ++s) {
            const f32 l = sqrtf(p[s].x * p[s].x + p[s].y * p[s].y + p[s].z * p[s].z);
            out[2 * k + s] = l < kTinyPlane ? vec4{0, 0, 0, 0} : vec4{p[s].x / l, p[s].y / l, p[s].z / l, p[s].w / l};
        }
    }
}

// Keeps the part of a polygon on the inner side of axis `axis` (0 x, 1 y) against `bound`
// (keep >= bound when lower, else <=); returns the new vertex count.
u32 clip_polygon_axis(const vec3* in, u32 n, vec3* out, u32 axis, f32 bound, b32 lower) {
    // Walks the edges and emits a vertex for an inside start point and one for a crossing. A
    // convex polygon gains at most one vertex per clip, so a quad clipped against four sides has
    // at most 8, which is what the caller's arrays hold.
    u32 m = 0;
    auto value = [axis](vec3 p) { return axis ? p.y : p.x; };
    auto inside = [&](vec3 p) { return lower ? value(p) >= bound : value(p) <= bound; };
    for (u32 i = 0; i < n; ++i) {
        const vec3 a = in[i], b = in[(i + 1) % n];
        const b32 ia = inside(a), ib = inside(b);
        if (ia) out[m++] = a;
        if (ia != ib) {
            // One end is inside and the other is not, so their values along the axis differ and
            // the divisor is not zero.
            const f32 t = (bound - value(a)) / (value(b) - value(a));
            out[m++] = add(a, scale(sub(b, a), t));
        }
    }
    return m;
}

// The light-space depth range of the part of a frustum (8 light-space corners, near face first)
// inside the rectangle; 0 when nothing remains.
b32 frustum_depth_in_rect(const vec3 corners[8], vec4 rect, f32* z0, f32* z1) {
    // Corners 0 to 3 are the near face and 4 to 7 the far face. Clipping the surface is enough:
    // the rectangle is an unbounded column along light z, so the smallest and largest depth inside
    // it lie on a face of the frustum.
    static const u8 faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    b32 any = 0;
    for (const auto& f : faces) {
        vec3 a[8], b[8];
        u32 n = 4;
        for (u32 k = 0; k < 4; ++k) a[k] = corners[f[k]];
        n = clip_polygon_axis(a, n, b, 0, rect.x, 1);
        n = clip_polygon_axis(b, n, a, 0, rect.z, 0);
        n = clip_polygon_axis(a, n, b, 1, rect.y, 1);
        n = clip_polygon_axis(b, n, a, 1, rect.w, 0);
        for (u32 k = 0; k < n; ++k) {
            // The first surviving vertex sets both ends of the range, so the caller's initial z0
            // and z1 do not take part. They are left untouched when the result is 0.
            if (!any || a[k].z < *z0) *z0 = a[k].z;
            if (!any || a[k].z > *z1) *z1 = a[k].z;
            any = 1;
        }
    }
    return any;
}

f32 view_depth(const RendererView* v, vec3 p) { return dot(sub(p, v->position), v->forward); }

// Largest view depth of a cascade's light-space box (rectangle, depth centre +- 4 radius).
f32 box_far_depth(const ShadowCascades* c, u32 j, const RendererView* v, const f32 rect[4]) {
    f32 best = -INFINITY;
    // Bits 0, 1 and 2 of k choose the x side, y side and depth end of a corner. The depth of 4
    // radii either way is the range that the cascade matrix maps to 0..1.
    for (u32 k = 0; k < 8; ++k) {
        const vec3 l = v3(k & 1 ? rect[2] : rect[0], k & 2 ? rect[3] : rect[1],
                          c->depth_centre[j] + (k & 4 ? 4.0f : -4.0f) * c->radius[j]);
        const f32 d = view_depth(v, world_from_light(&c->light_basis, l));
        if (d > best) best = d;
    }
    return best;
}

// The light-space rectangle of a fitted cascade from its cascade matrix (x, y rows).
void cascade_rect(const ShadowCascades* c, u32 j, f32 out[4]) {
    const mat4* m = &c->cascade_matrix[j];
    // The basis rows have unit length, so the length of a matrix row is its scale, and solving
    // scale * x + t = -1 and +1 gives the edges. For edges -8 and 12 the scale is 0.1 and t is
    // -0.2: (-1 + 0.2) / 0.1 = -8 and (1 + 0.2) / 0.1 = 12.
    const f32 sx = length(row3(m, 0)), sy = length(row3(m, 1));
    const f32 tx = m->m[12], ty = m->m[13];
    out[0] = (-1.0f - tx) / sx;
    out[2] = (1.0f - tx) / sx;
    out[1] = (-1.0f - ty) / sy;
    out[3] = (1.0f - ty) / sy;
}

// Finds, for cascades after the first, a light-space rectangle well inside the previous cascade. A
// caster lying wholly in it can be left out of cascade j, since the previous cascade covers that
// area. Cascade 0 has no predecessor and gets no rectangle.
void inner_rectangles(const ShadowSystem* s, const RendererView* view, ShadowCascades* c) {
    const u32 mode = s->input.filter_mode;
    for (u32 j = 1; j < c->count; ++j) {
        f32 prev[4], cur[4];
        cascade_rect(c, j - 1, prev);
        cascade_rect(c, j, cur);
        // The margin keeps casters that the normal offset or the filter could still reach from
        // cascade j. radius / resolution is half a texel, so with normal bias 0.4, bias scale 2
        // and filter radius 3 the margin is 0.5 * (1.6 + 6) = 3.8 texels of cascade j.
        const f32 m = (c->radius[j] / (f32)c->resolution[j]) *
                      (2.0f * fabsf(s->normal_bias) * s->bias_scale + 2.0f * (f32)shadow_filter_radius(mode));
        const f32 mx = 0.5f * (prev[0] + prev[2]), my = 0.5f * (prev[1] + prev[3]);
        // Half of 80 percent of the previous cascade's width and height. A previous rectangle of
        // -10..10 gives -8..8 before the margin is taken off.
        const f32 wx = 0.4f * (prev[2] - prev[0]), wy = 0.4f * (prev[3] - prev[1]);
        const vec4 rect = {mx - wx + m, my - wy + m, mx + wx - m, my + wy - m};
        // The margin can eat the whole rectangle when cascade j has coarse texels. The negated
        // comparisons also reject NaN, and the cascade then keeps its casters.
        if (!(rect.x < rect.z) || !(rect.y < rect.w)) continue;
        const f32 far_box = fmaxf(box_far_depth(c, j - 1, view, prev), box_far_depth(c, j, view, cur));
        const f32 far_depth = fminf(view->far_plane, far_box);
        if (view->near_plane < far_depth) {
            vec3 corners[8];
            renderer_view_frustum_corners(view, view->near_plane, far_depth, corners);
            for (vec3& p : corners) p = light_space(&c->light_basis, p);
            f32 z0 = 0, z1 = 0;
            if (frustum_depth_in_rect(corners, rect, &z0, &z1)) {
                const f32 zp = c->depth_centre[j - 1], zc = c->depth_centre[j];
                const f32 rp = c->radius[j - 1], rc = c->radius[j];
                const f32 lo = fmaxf(fminf(zp - 4.0f * rp, zc - 4.0f * rc), z0);
                const f32 hi = fminf(fmaxf(zp + 4.0f * rp, zc + 4.0f * rc), z1);
                // The visible depth range inside the rectangle must stay within 80 percent of the
                // previous cascade's half depth of 4 radii. With centre 0 and radius 10 that is
                // -32..32; a range reaching 35 leaves the cascade without an inner rectangle. An
                // empty range (lo > hi) passes, as nothing visible there needs cascade j.
                if (lo <= hi && !(lo >= zp - 3.2f * rp && hi <= zp + 3.2f * rp)) continue;
            }
        }
        c->inner_rect[j] = rect;
        c->inner_mask |= 1u << j;
    }
}

// Projects the integer origin onto the light axes in double precision. Adding the result to an
// origin-relative light coordinate gives an absolute one, which the texel snapping needs so that
// its lattice stays put when the view's origin changes.
void light_origin(const mat4* basis, const i32 origin[3], f64 out[3]) {
    for (u32 k = 0; k < 3; ++k) {
        const vec3 r = row3(basis, k);
        out[k] = (f64)r.x * origin[0] + (f64)r.y * origin[1] + (f64)r.z * origin[2];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and splits

u32 shadow_filter_radius(u32 mode) { return mode == 0 ? 1u : mode == 2 ? 4u : 3u; }

// Default and low quality both select mode 1. The mode also sets the filter radius, and through it
// the margin of the inner rectangles, so a change shows in them at the next fit.
void shadow_set_filter_mode(ShadowSystem* s, ShadowFilterQuality q) {
    s->input.filter_mode = q == SHADOW_FILTER_HARD ? 0u : q == SHADOW_FILTER_HIGH ? 2u : 1u;
}

u32 shadow_filter_mode(const ShadowSystem* s) { return s->input.filter_mode; }

// A request of 0 means the configured count, and neither the request nor the override can raise
// the result above it. With 3 configured, 4 requested and an override of 2 the answer is 2; an
// override of 0 has no effect.
u32 shadow_cascade_count(const ShadowSystem* s) {
    const u32 c = s->requested_count ? s->requested_count : s->configured_count;
    u32 n = c < s->configured_count ? c : s->configured_count;
    if (s->count_override && s->count_override < n) n = s->count_override;
    return n;
}

// Split i lies at max_distance^((i + 1) / count), so the last one is max_distance itself. For 200
// and four cascades the distances are about 3.76, 14.1, 53.2 and 200.
void shadow_log_splits(ShadowSystem* s, u32 count) {
    for (u32 i = 0; i < count && i < 4; ++i)
        s->split_distance[i] = powf(s->max_distance, (f32)(i + 1) / (f32)count);
}

// Fractions win over explicit distances, which win over the logarithmic split. Fractions 0.1 and
// 0.3 with three cascades and a distance of 200 give 20, 60 and 200. The setters that change the
// count, the fractions or the maximum distance call this again, because the stored distances
// depend on them.
void shadow_compute_cascade_splits(ShadowSystem* s) {
    const u32 n = shadow_cascade_count(s);
    if (n >= 2 && s->split_fraction[0] > 0.0f) {
        for (u32 i = 0; i + 1 < n; ++i) s->split_distance[i] = s->split_fraction[i] * s->max_distance;
        s->split_distance[n - 1] = s->max_distance;
    } else if (!s->explicit_splits) {
        shadow_log_splits(s, n);
    }
}

void shadow_set_cascade_splits(ShadowSystem* s, u32 requested, const f32 fractions[3]) {
    s->requested_count = requested < 4 ? requested : 4;
    for (u32 i = 0; i < 3; ++i) s->split_fraction[i] = fractions ? fractions[i] : 0.0f;
    const u32 n = shadow_cascade_count(s);
    if (n > 1) {
        b32 any = 0, ok = 1;
        for (u32 i = 0; i + 1 < n; ++i) {
            const f32 f = s->split_fraction[i];
            if (f > 0.0f) any = 1;
            // Fractions must be strictly increasing and lie between 0 and 1, so 0.3 followed by
            // 0.2 fails. The tests are written as negated comparisons so that NaN fails too. Just
            // the first n - 1 are checked, since the last cascade ends at max_distance.
            if (!(f < 1.0f) || !(i ? f > s->split_fraction[i - 1] : f > 0.0f)) ok = 0;
        }
        // All-zero fractions are the way to ask for no fractions, so they pass without a warning.
        // A bad set is cleared whole, and the recompute below then falls back to the explicit or
        // logarithmic distances.
        if (any && !ok) {
            QV_WARN("rendering", SHADOW_MSG_BAD_SPLITS);
            memset(s->split_fraction, 0, sizeof s->split_fraction);
        }
    }
    shadow_compute_cascade_splits(s);
}

// A distance of zero or less, or NaN, keeps the old value. Explicit splits without fractions are
// not rescaled by the new distance.
void shadow_set_max_distance(ShadowSystem* s, f32 d) {
    if (d > 0.0f) s->max_distance = d;
    shadow_compute_cascade_splits(s);
}

void shadow_set_cascade_override(ShadowSystem* s, u32 count) {
    s->count_override = count;
    shadow_compute_cascade_splits(s);
}

// Marks the distances as explicit so that later recomputes leave them alone, unless fractions are
// in force with two or more cascades. Entries past count keep their former values.
void shadow_set_split_distances(ShadowSystem* s, const f32* distances, u32 count) {
    for (u32 i = 0; i < count && i < 4; ++i) s->split_distance[i] = distances[i];
    s->explicit_splits = 1;
}

// Splits total in proportion to the partial sums of 1, ratio, ratio^2 and so on. For n = 3, total
// 70 and ratio 2 the splits are 10, 30 and 70: out[34..36] holds them in that order, out[4..6]
// holds them reversed, and out[19..21] holds the running blend 6.6, 22.04, 53.7. out needs room
// for 34 + n floats; n outside 1..4 writes nothing.
void shadow_split_distances_geometric(u32 n, f32 total, f32 ratio, f32* out) {
    if (n == 0 || n > 4) return;
    f32 sum = 0.0f;
    for (u32 i = 0; i < n; ++i) sum += powf(ratio, (f32)i);
    f32 acc = 0.0f, blend = 0.0f;
    for (u32 k = 0; k < n; ++k) {
        acc += powf(ratio, (f32)k);
        const f32 split = total * acc / sum;
        blend = blend + 0.66f * (split - blend);
        out[4 + (n - 1 - k)] = split;
        out[19 + k] = blend;
        out[34 + k] = split;
    }
}

// ---------------------------------------------------------------------------
// The atlas

void shadow_system_init(ShadowSystem* s, const ShadowSystemDesc* in) {
    const ShadowSystemDesc zero = {};
    const ShadowSystemDesc* d = in ? in : &zero;
    memset(s, 0, sizeof *s);
    s->cell_size = d->cell_size ? d->cell_size : 1024u;
    for (u32 j = 0; j < 4; ++j) {
        const u32 r = d->cascade_resolution[j];
        // A cascade may not be larger than its cell, or it would draw over the neighbouring one.
        s->cascade_resolution[j] = r == 0 || r > s->cell_size ? s->cell_size : r;
    }
    s->depth16 = d->depth_format != SHADOW_DEPTH_D32;
    s->configured_count = d->cascade_count >= 1 && d->cascade_count <= 4 ? d->cascade_count : 4u;
    s->max_distance = d->max_distance > 0.0f ? d->max_distance : 200.0f;
    s->bias_scale = d->bias_scale > 0.0f ? d->bias_scale : 2.0f;
    s->strength = 1.0f;
    s->bias = 0.05f;
    s->normal_bias = 0.4f;
    shadow_set_filter_mode(s, d->filter_quality);
    // One positive distance among the configured cascades makes the whole array explicit, and it
    // is then copied as given.
    for (u32 i = 0; i < s->configured_count; ++i)
        if (d->split_distance[i] > 0.0f) s->explicit_splits = 1;
    if (s->explicit_splits)
        memcpy(s->split_distance, d->split_distance, sizeof s->split_distance);
    else
        shadow_log_splits(s, s->configured_count);
    // Comes last because the target is built from the cell size and depth format resolved above.
    shadow_atlas_ensure(s, s->configured_count);
}

// Returns 1 when a new target was made. Its earlier contents are then gone, and the cell positions
// and scales may have changed, so cascades fitted before the call no longer match the grid. Only a
// missing target or a different grid leads to a new one.
u32 shadow_atlas_ensure(ShadowSystem* s, u32 count) {
    u32 x, y;
    cell_grid(count, &x, &y);
    if (s->atlas.id && x == s->cells_x && y == s->cells_y) return 0;
    shadow_atlas_destroy(s);
    s->cells_x = x;
    s->cells_y = y;
    s->atlas = make_depth_target(s, "shadow atlas");
    return 1;
}

void shadow_atlas_destroy(ShadowSystem* s) {
    if (s->atlas.id) gpu_destroy_render_target(s->atlas);
    s->atlas = GpuRenderTarget{};
}

GpuTexture shadow_atlas_depth_texture(const ShadowSystem* s) {
    return s->atlas.id ? gpu_get_render_target_depth_texture(s->atlas) : GpuTexture{};
}

GpuRenderTarget shadow_static_cache_target_make(const ShadowSystem* s, const char* label) {
    return make_depth_target(s, label);
}

// Cells are filled row by row, and a cascade smaller than its cell sits at the cell's origin. With
// 1024 cells in a 2x2 grid, cascade 3 starts at (1024, 1024). cells_x must be non-zero, so the
// atlas has to have been set up first.
void shadow_cascade_viewport(const ShadowSystem* s, u32 j, f32 out[6]) {
    out[0] = (f32)(s->cell_size * (j % s->cells_x));
    out[1] = (f32)(s->cell_size * (j / s->cells_x));
    out[2] = out[3] = (f32)s->cascade_resolution[j];
    out[4] = 0.0f;
    out[5] = 1.0f;
}

// ---------------------------------------------------------------------------
// Fitting

mat4 shadow_light_basis(vec3 direction) {
    const vec3 d = normalize_or_zero(direction);
    mat4 b = {};
    b.m[15] = 1.0f;
    // A nearly vertical light would make the cross product with the y axis vanish, so the x axis
    // takes over. For direction (0, -1, 0) the rows become (0, 0, 1), (1, 0, 0) and (0, 1, 0). Row
    // 2 is the negated direction, so light-space z grows toward the light.
    const vec3 up = fabsf(d.y) > 0.99f ? v3(1, 0, 0) : v3(0, 1, 0);
    const vec3 r = normalize_or_zero(cross(d, up));
    const vec3 u = cross(r, d);
    set_row(&b, 0, r, 0.0f);
    set_row(&b, 1, u, 0.0f);
    set_row(&b, 2, scale(d, -1.0f), 0.0f);
    return b;
}

void shadow_cascade_planes(const mat4* m, vec4 out[6]) { planes_from(m, out); }

void shadow_cascade_projection(const ShadowSystem* s, ShadowCascades* c, u32 j, vec3 centre, f32 r, b32 whole,
                               f32 t, f32 a, u32 res, const f64 o[3]) {
    const mat4* basis = &c->light_basis;
    const vec3 p = light_space(basis, centre);
    // e is the world size of a texel. The lower edges are floored to a multiple of e in absolute
    // light space, so that texels keep their world positions and shadow edges do not shimmer as
    // the camera moves. With r = 32 and 1024 texels e is 0.0625: a centre at 10.03 or at 10.05
    // gives cell -352 and the same edge, -22. Doubles keep this exact enough far from the world
    // origin.
    const f64 e = 2.0 * (f64)r / (f64)(res ? res : 1);
    const f64 xi = floor(((f64)p.x - r + o[0]) / e), yi = floor(((f64)p.y - r + o[1]) / e);
    const f64 x0 = xi * e - o[0], y0 = yi * e - o[1];
    f64 x1, y1, z, depth;
    // A whole cascade has a width of exactly 2r and its depth centre is snapped as well. Small
    // camera moves then leave the placement unchanged, which is what lets a cached cascade be
    // reused. Otherwise the depth follows the centre continuously.
    if (whole) {
        x1 = x0 + 2.0 * r;
        y1 = y0 + 2.0 * r;
        const f64 zi = floor(((f64)p.z + o[2]) / e);
        z = zi * e - o[2];
        depth = zi;
    } else {
        x1 = floor(((f64)p.x + r + o[0]) / e) * e - o[0];
        y1 = floor(((f64)p.y + r + o[1]) / e) * e - o[1];
        z = p.z;
        depth = (f64)p.z + o[2];
    }
    const f64 w = x1 - x0 > 0.0 ? x1 - x0 : 1.0, h = y1 - y0 > 0.0 ? y1 - y0 : 1.0;
    const f32 sx = (f32)(2.0 / w), sy = (f32)(2.0 / h);
    const f32 tx = (f32)(-2.0 * x0 / w - 1.0), ty = (f32)(-2.0 * y0 / h - 1.0);
    const f32 rr = r > 0.0f ? r : 1.0f;
    const vec3 br[3] = {row3(basis, 0), row3(basis, 1), row3(basis, 2)};
    mat4 m = {};
    set_row(&m, 0, scale(br[0], sx), tx);
    set_row(&m, 1, scale(br[1], sy), ty);
    // Maps z - 4r to 0 and z + 4r to 1, so larger depths are nearer to the light.
    // shadow_clear_atlas clears to 0, the far end, for the same reason.
    set_row(&m, 2, scale(br[2], 1.0f / (8.0f * rr)), (f32)((-z + 4.0 * rr) / (8.0 * rr)));
    set_row(&m, 3, v3(0, 0, 0), 1.0f);
    c->cascade_matrix[j] = m;
    // The caster matrix shares x and y with the cascade matrix but takes its depth from a behind
    // the centre to t toward the light. With radius 10 and a maximum distance of 200 it covers 100
    // either way against 40 for the cascade matrix, so distant casters are still found.
    const f32 span = t + a > 0.0f ? t + a : 1.0f;
    set_row(&m, 2, scale(br[2], 1.0f / span), (f32)((-z + a) / span));
    c->caster_matrix[j] = m;
    const u32 cx = s->cells_x ? s->cells_x : 1, cy = s->cells_y ? s->cells_y : 1;
    // Scale, then offset, of the cascade in atlas coordinates. A 512 cascade in cell 3 of a 2x2
    // grid of 1024 cells gets scale 0.25 and offset 0.5 on both axes.
    c->atlas_rect[j][0] = (f32)res / (f32)(s->cell_size * cx);
    c->atlas_rect[j][1] = (f32)res / (f32)(s->cell_size * cy);
    c->atlas_rect[j][2] = (f32)(j % cx) / (f32)cx;
    c->atlas_rect[j][3] = (f32)(j / cx) / (f32)cy;
    c->depth_centre[j] = (f32)z;
    // The placement records the fit in absolute snapped units, so it does not depend on the view's
    // origin. shadow_cache_select compares it byte by byte to decide whether a cached cascade
    // still matches.
    ShadowCascadePlacement* pl = &c->placement[j];
    pl->x_cell = xi;
    pl->y_cell = yi;
    pl->depth = depth;
    pl->radius = r;
    pl->texel_size = (f32)e;
    pl->extend_positive = t;
    pl->extend_negative = a;
}

void shadow_fit_cascades(const ShadowSystem* s, vec3 light_direction, const RendererView* view, u32 n,
                         ShadowCascades* out) {
    // Clearing first leaves zeros in the cascades past n and an empty inner_mask, to which
    // inner_rectangles just adds bits.
    memset(out, 0, sizeof *out);
    if (n > 4) n = 4;
    out->count = n;
    const vec3 d = normalize_or_zero(light_direction);
    out->light_basis = shadow_light_basis(d);
    f64 o[3];
    light_origin(&out->light_basis, view->origin, o);
    for (u32 j = 0; j < n; ++j) {
        const f32 near_j = j ? s->split_distance[j - 1] : view->near_plane;
        const f32 far_j = s->split_distance[j];
        out->split_far[j] = far_j;
        vec3 corners[8];
        renderer_view_frustum_corners(view, near_j, far_j, corners);
        vec3 c = v3(0, 0, 0);
        for (const vec3& p : corners) c = add(c, p);
        c = scale(c, 0.125f);
        f32 r = 0.0f;
        // A sphere around the slice's corners is used instead of a tight box, because its radius
        // stays the same when the camera turns, and so does the texel size.
        for (const vec3& p : corners) r = fmaxf(r, length(sub(p, c)));
        b32 whole = 0;
        if (s->static_cache_mask & (1u << j)) {
            // Rounds the radius up to a sixteenth, so 10.03 becomes 10.0625. Without it, rounding
            // noise in the corners would alter the radius and with it the placement, and the
            // cached cascade would be rebuilt needlessly.
            r = ceilf(r * 16.0f) * 0.0625f;
            whole = 1;
        }
        f32 t, a;
        // A sticky cascade ignores the slice and covers a fixed sphere around its stored centre,
        // moved to the current origin. With a split of 50 and a margin of 0.2 the radius is 60,
        // which leaves 10 units of camera travel before shadow_sticky_cascades_moved reports it.
        if (s->sticky_mask & (1u << j)) {
            c = v3(s->sticky_centre[j][0] + (f32)(s->sticky_origin[0] - view->origin[0]),
                   s->sticky_centre[j][1] + (f32)(s->sticky_origin[1] - view->origin[1]),
                   s->sticky_centre[j][2] + (f32)(s->sticky_origin[2] - view->origin[2]));
            r = (1.0f + s->sticky_margin) * far_j;
            whole = 1;
            t = fmaxf(r + s->sticky_depth_extension, 4.0f * r);
            a = r;
        } else {
            t = a = fmaxf(0.5f * s->max_distance, 4.0f * r);
        }
        const u32 res = s->cascade_resolution[j];
        shadow_cascade_projection(s, out, j, c, r, whole, t, a, res, o);
        planes_from(&out->caster_matrix[j], out->caster_planes[j]);
        memcpy(out->placement[j].light_direction, &d, 12);
        out->centre[j] = vec4{c.x, c.y, c.z, 0.0f};
        out->radius[j] = r;
        out->texel_size[j] = 2.0f * r / (f32)res;
        out->resolution[j] = res;
        out->reference_depth[j] = 1.0f;
    }
    // Runs after the loop because it reads the matrix, radius, depth centre and resolution of both
    // a cascade and its predecessor.
    inner_rectangles(s, view, out);
}

void shadow_fit_bounds(const ShadowSystem* s, vec3 light_direction, const aabb* box, const i32 origin[3],
                       f32 border, f32 widening, ShadowCascades* out) {
    memset(out, 0, sizeof *out);
    out->count = 1;
    const vec3 d = normalize_or_zero(light_direction);
    out->light_basis = shadow_light_basis(d);
    const mat4* basis = &out->light_basis;
    // The box comes in absolute coordinates and is made relative to the origin here, to match the
    // coordinates of the view and the matrices.
    const vec3 lo = v3(box->min.x - (f32)origin[0], box->min.y - (f32)origin[1], box->min.z - (f32)origin[2]);
    const vec3 hi = v3(box->max.x - (f32)origin[0], box->max.y - (f32)origin[1], box->max.z - (f32)origin[2]);
    vec3 l0 = v3(INFINITY, INFINITY, INFINITY), l1 = v3(-INFINITY, -INFINITY, -INFINITY);
    for (u32 k = 0; k < 8; ++k) {
        const vec3 p = light_space(basis, v3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
        l0 = v3(fminf(l0.x, p.x), fminf(l0.y, p.y), fminf(l0.z, p.z));
        l1 = v3(fmaxf(l1.x, p.x), fmaxf(l1.y, p.y), fmaxf(l1.z, p.z));
    }
    const f32 h = fmaxf(l1.x - l0.x, l1.y - l0.y) * 0.5f + fmaxf(widening, 0.0f);
    const f32 hd = fmaxf(l1.z - l0.z, 0.001f) * 0.5f;
    const u32 res = s->cascade_resolution[0];
    // The square is enlarged so that the box keeps border texels free on each side, then rounded
    // up to a sixteenth. With 1024 texels, a border of 4 and a half size of 10, 1024 / 1016 * 160
    // = 161.26 rounds to 162, a half size of 10.125. The lower limit of 1 keeps a large border
    // from dividing by zero.
    const f32 usable = fmaxf((f32)res - 2.0f * border, 1.0f);
    const f32 H = ceilf((f32)res / usable * fmaxf(h, hd) * 16.0f);
    const f32 half = H / 16.0f;
    const vec3 centre = world_from_light(basis, scale(add(l0, l1), 0.5f));
    const f32 ext = fmaxf(0.5f * s->max_distance, H / 4.0f);
    f64 o[3];
    light_origin(basis, origin, o);
    shadow_cascade_projection(s, out, 0, centre, half, 1, ext, ext, res, o);
    planes_from(&out->caster_matrix[0], out->caster_planes[0]);
    memcpy(out->placement[0].light_direction, &d, 12);
    out->split_far[0] = s->max_distance;
    out->centre[0] = vec4{centre.x, centre.y, centre.z, 0.0f};
    out->radius[0] = half;
    out->texel_size[0] = 2.0f * half / (f32)res;
    out->resolution[0] = res;
    // The depth, in the cascade matrix, of the box's light-space centre at its largest depth.
    const vec3 top = world_from_light(basis, v3(0.5f * (l0.x + l1.x), 0.5f * (l0.y + l1.y), l1.z));
    const vec4 zr = row4(&out->cascade_matrix[0], 2);
    const f32 ref = zr.x * top.x + zr.y * top.y + zr.z * top.z + zr.w;
    out->reference_depth[0] = ref < 0.0f ? 0.0f : ref > 1.0f ? 1.0f : ref;
}

void shadow_apply_cascades(ShadowSystem* s, const ShadowCascades* c) {
    ShadowInput* in = &s->input;
    const u32 n = c->count;
    in->cascade_count = n;
    // Runs over all four slots and zeroes those past the count, so nothing from an earlier fit
    // with more cascades survives. The caster tests below read these copies, so they answer for
    // the last applied fit.
    for (u32 j = 0; j < 4; ++j) {
        const b32 live = j < n;
        in->split_far[j] = live ? c->split_far[j] : 0.0f;
        in->cascade_matrix[j] = live ? c->cascade_matrix[j] : mat4{};
        s->caster_matrix[j] = live ? c->caster_matrix[j] : mat4{};
        for (u32 k = 0; k < 6; ++k) s->caster_planes[j][k] = live ? c->caster_planes[j][k] : vec4{};
        for (u32 k = 0; k < 4; ++k) in->atlas_rect[j][k] = live ? c->atlas_rect[j][k] : 0.0f;
        s->cascade_centre[j] = live ? c->centre[j] : vec4{};
        s->cascade_radius[j] = live ? c->radius[j] : 0.0f;
        s->inner_rect[j] = live ? c->inner_rect[j] : vec4{};
    }
    s->light_basis = c->light_basis;
    s->inner_mask = c->inner_mask;
    // Taken from the grid as it is now, while atlas_rect was computed from the grid at fit time.
    // The two agree only if shadow_atlas_ensure ran before the fit.
    in->texel_scale[0] = 1.0f / (f32)(s->cell_size * (s->cells_x ? s->cells_x : 1));
    in->texel_scale[1] = 1.0f / (f32)(s->cell_size * (s->cells_y ? s->cells_y : 1));
    s->fit_applied = 1;
}

void shadow_update_from_camera(ShadowSystem* s, vec3 light_direction, const Camera* camera, u32 count) {
    RendererView view;
    renderer_view_from_camera(&view, camera, &camera->proj, 0, 0, 1, nullptr);
    ShadowCascades c;
    shadow_fit_cascades(s, light_direction, &view, count, &c);
    shadow_apply_cascades(s, &c);
}

// Copies what belongs to one cascade. The light basis, the count and the inner rectangles stay
// those of dst.
void shadow_cascade_copy(ShadowCascades* dst, const ShadowCascades* src, u32 j) {
    dst->split_far[j] = src->split_far[j];
    dst->cascade_matrix[j] = src->cascade_matrix[j];
    dst->caster_matrix[j] = src->caster_matrix[j];
    memcpy(dst->caster_planes[j], src->caster_planes[j], sizeof dst->caster_planes[j]);
    dst->depth_centre[j] = src->depth_centre[j];
    dst->reference_depth[j] = src->reference_depth[j];
    memcpy(dst->atlas_rect[j], src->atlas_rect[j], sizeof dst->atlas_rect[j]);
    dst->centre[j] = src->centre[j];
    dst->radius[j] = src->radius[j];
    dst->texel_size[j] = src->texel_size[j];
    dst->placement[j] = src->placement[j];
    dst->resolution[j] = src->resolution[j];
}

const ShadowInput* shadow_input_data(const ShadowSystem* s) { return &s->input; }

// ---------------------------------------------------------------------------
// Passes on the atlas

static void begin_kept(const ShadowSystem* s) {
    GpuPassDesc p = {};
    p.render_target = s->atlas;
    p.load_depth = 1;
    gpu_begin_pass(&p);
}

void shadow_begin_atlas_pass(const ShadowSystem* s) {
    begin_kept(s);
    GpuViewport v[4];
    const u32 n = s->input.cascade_count;
    // shadow_cascade_viewport writes six floats starting at x, so this relies on GpuViewport being
    // x, y, width, height and the depth range in a row.
    for (u32 j = 0; j < n; ++j) shadow_cascade_viewport(s, j, &v[j].x);
    gpu_set_viewports(v, n);
}

void shadow_begin_cascade_pass(const ShadowSystem* s, u32 j) {
    begin_kept(s);
    GpuViewport v;
    shadow_cascade_viewport(s, j, &v.x);
    gpu_set_viewports(&v, 1);
}

void shadow_clear_atlas(const ShadowSystem* s) {
    GpuPassDesc p = {};
    p.render_target = s->atlas;
    p.clear_depth = 0.0f;
    gpu_begin_pass(&p);
    gpu_end_pass();
}

void shadow_end_pass() { gpu_end_pass(); }

// ---------------------------------------------------------------------------
// Caster culling

b32 shadow_box_touches_planes(const vec4 planes[6], const f32 b[6]) {
    for (u32 k = 0; k < 6; ++k) {
        const vec4 p = planes[k];
        // Picks the box corner farthest along the plane's normal; if even that one is outside, the
        // whole box is. For the plane x >= -5, a box spanning -10..-6 is rejected because -6 < -5.
        // The test is conservative: a box near an edge of the volume may pass without touching it.
        const f32 x = p.x > 0.0f ? b[3] : b[0], y = p.y > 0.0f ? b[4] : b[1], z = p.z > 0.0f ? b[5] : b[2];
        if (p.x * x + p.y * y + p.z * z < -p.w) return 0;
    }
    return 1;
}

u32 shadow_cull_cascade_mask(const mat4* basis, const vec4 rect[4], u32 inner_mask, u32 mask, const f32 b[6]) {
    if (!(inner_mask & mask)) return mask;
    f32 lo[2], hi[2];
    for (u32 k = 0; k < 2; ++k) {
        const vec4 r = row4(basis, k);
        const f32 c[3] = {r.x, r.y, r.z};
        lo[k] = hi[k] = r.w;
        for (u32 a = 0; a < 3; ++a) {
            // Projects the box onto a light axis without visiting its corners. The smaller product
            // of each component goes to the low end and the larger to the high end: a coefficient
            // of -1 over 2..5 gives -5..-2, whatever the sign.
            const f32 p = c[a] * b[a], q = c[a] * b[3 + a];
            lo[k] += fminf(p, q);
            hi[k] += fmaxf(p, q);
        }
    }
    for (u32 j = 1; j < 4; ++j) {
        const u32 bit = 1u << j;
        if (!(inner_mask & mask & bit)) continue;
        // The cascade is dropped only when the box lies wholly inside its inner rectangle. A
        // caster that crosses the edge stays in both cascades.
        if (lo[0] >= rect[j].x && hi[0] <= rect[j].z && lo[1] >= rect[j].y && hi[1] <= rect[j].w) mask &= ~bit;
    }
    return mask;
}

u32 shadow_caster_inner_cull(const ShadowSystem* s, u32 mask, const f32 b[6]) {
    return shadow_cull_cascade_mask(&s->light_basis, s->inner_rect, s->inner_mask, mask, b);
}

u32 shadow_caster_cascade_mask(const ShadowSystem* s, const f32 b[6]) {
    u32 mask = 0;
    for (u32 j = 0; j < s->input.cascade_count; ++j)
        if (shadow_box_touches_planes(s->caster_planes[j], b)) mask |= 1u << j;
    return shadow_caster_inner_cull(s, mask, b);
}

// Answers 0 or 1 for one cascade and agrees with bit j of shadow_caster_cascade_mask, without
// testing the others.
u32 shadow_caster_in_cascade(const ShadowSystem* s, u32 j, const f32 b[6]) {
    if (j >= s->input.cascade_count || !shadow_box_touches_planes(s->caster_planes[j], b)) return 0;
    return (shadow_caster_inner_cull(s, 1u << j, b) >> j) & 1u;
}

// Works on a fit that need not have been applied, and leaves out the inner-rectangle test.
u32 shadow_cascades_touching_bounds(const ShadowCascades* c, const f32 b[6]) {
    u32 mask = 0;
    for (u32 j = 0; j < c->count && j < 4; ++j)
        if (shadow_box_touches_planes(c->caster_planes[j], b)) mask |= 1u << j;
    return mask;
}

// ---------------------------------------------------------------------------
// The static cache

void shadow_cache_configure(ShadowStaticCache* c, u32 mask, u32 budget) {
    // A different set of cached cascades drops everything stored. A change of budget alone keeps
    // it.
    if (mask != c->cached_mask) c->valid_mask = 0;
    c->cached_mask = mask & 15u;
    c->budget = budget;
}

// Dirty is weaker than invalid: a dirty cascade may still be shown while the budget is used up,
// whereas one that is not valid has to be rebuilt at once.
void shadow_cache_mark_dirty(ShadowStaticCache* c, u32 mask) { c->dirty_mask |= mask & 15u; }

void shadow_cache_invalidate_all(ShadowStaticCache* c) { c->valid_mask = 0; }

void shadow_cache_invalidate_bounds(ShadowStaticCache* c, const f32 b[6], const i32 origin[3]) {
    const i32 zero[3] = {};
    const i32* o = origin ? origin : zero;
    for (u32 j = 0; j < 4; ++j) {
        const u32 bit = 1u << j;
        if (!(c->valid_mask & bit) || (c->dirty_mask & bit)) continue;
        f32 moved[6];
        for (u32 a = 0; a < 3; ++a) {
            // The box is relative to the current origin but the cached planes to the origin they
            // were stored with. With a stored origin of 100 and a current one of 110, a box at 2
            // is tested at 12, the same world position.
            const f32 delta = (f32)(o[a] - c->origin[j][a]);
            moved[a] = b[a] + delta;
            moved[3 + a] = b[3 + a] + delta;
        }
        if (shadow_box_touches_planes(c->cascades.caster_planes[j], moved)) c->dirty_mask |= bit;
    }
}

// A cached cascade's entries moved to the current origin: delta added through the matrices'
// translation, planes recomputed, the centre moved back.
static void rebase(ShadowCascades* fit, u32 j, const f32 delta[3]) {
    mat4* both[2] = {&fit->cascade_matrix[j], &fit->caster_matrix[j]};
    // An old coordinate is the new one plus delta, so M * (p + delta) = M * p + M * delta and just
    // the translation column changes. If the origin moves by 10 along x, a centre at 3 becomes -7.
    for (mat4* m : both)
        for (u32 r = 0; r < 4; ++r) m->m[12 + r] += m->m[r] * delta[0] + m->m[4 + r] * delta[1] + m->m[8 + r] * delta[2];
    planes_from(&fit->caster_matrix[j], fit->caster_planes[j]);
    fit->centre[j].x -= delta[0];
    fit->centre[j].y -= delta[1];
    fit->centre[j].z -= delta[2];
}

// Returns the cascades to redraw into the cache; the caller passes that mask to shadow_cache_store
// once they are drawn. fit is also an output: a cascade whose rebuild is put off gets its cached
// entries back, so that lookups match the depth that is really stored.
u32 shadow_cache_select(ShadowStaticCache* c, ShadowCascades* fit, const i32 origin[3], const f32 (*bias)[4]) {
    const u32 n = fit->count;
    if (!n) return 0;
    // A different cascade count can change the grid and the splits, so nothing cached under
    // another count is used.
    const u32 usable = n == c->cascade_count ? c->valid_mask : 0u;
    u32 left = c->budget ? c->budget : ~0u;
    u32 rebuild = 0;
    for (u32 j = 0; j < n && j < 4; ++j) {
        const u32 bit = 1u << j;
        if (!(c->cached_mask & bit)) continue;
        // Without valid contents there is nothing to fall back on, so this rebuild goes ahead even
        // when the budget is spent, though it still uses up a unit if one is left.
        if (!(usable & bit)) {
            rebuild |= bit;
            if (left) --left;
            continue;
        }
        const b32 changed = (c->dirty_mask & bit) ||
                            memcmp(&fit->placement[j], &c->cascades.placement[j], sizeof(ShadowCascadePlacement)) != 0 ||
                            (bias && memcmp(bias[j], c->bias_pair[j], sizeof c->bias_pair[j]) != 0);
        if (!changed) continue;
        // Lower cascades are served first. With a budget of 1 and cascades 1 and 2 both dirty, 1
        // is rebuilt and 2 keeps its old contents. Its dirty bit stays set until a store, so it is
        // picked up by a later call.
        if (left) {
            rebuild |= bit;
            --left;
            continue;
        }
        shadow_cascade_copy(fit, &c->cascades, j);
        f32 delta[3];
        for (u32 a = 0; a < 3; ++a) delta[a] = (f32)(origin[a] - c->origin[j][a]);
        rebase(fit, j, delta);
    }
    return rebuild;
}

void shadow_cache_store(ShadowStaticCache* c, const ShadowCascades* fit, const i32 origin[3], const f32 (*bias)[4],
                        u32 mask) {
    if (fit->count != c->cascade_count) {
        c->valid_mask = 0;
        c->cascade_count = fit->count;
    }
    // Keeps the bits of cascades that are both cached and live; a fit of 3 cascades allows bits 0
    // to 2.
    mask &= c->cached_mask & ((1u << (fit->count < 4 ? fit->count : 4)) - 1u);
    for (u32 j = 0; j < 4; ++j) {
        if (!(mask & (1u << j))) continue;
        shadow_cascade_copy(&c->cascades, fit, j);
        memcpy(c->cascades.caster_planes[j], fit->caster_planes[j], sizeof fit->caster_planes[j]);
        // The origin is kept per cascade because cascades may be rebuilt in different frames, and
        // rebasing needs the one their matrices were made for.
        memcpy(c->origin[j], origin, sizeof c->origin[j]);
        for (u32 k = 0; k < 4; ++k) c->bias_pair[j][k] = bias ? bias[j][k] : 0.0f;
    }
    c->valid_mask |= mask;
    c->dirty_mask &= ~mask;
}

// ---------------------------------------------------------------------------
// Sticky cascades

void shadow_set_sticky_cascades(ShadowSystem* s, u32 mask, f32 margin, f32 extension) {
    s->sticky_mask = mask & 15u;
    s->sticky_margin = margin;
    s->sticky_depth_extension = extension;
}

static vec3 sticky_centre_in(const ShadowSystem* s, u32 j, const RendererView* v) {
    // The integer origins are subtracted before the conversion to float, so the small difference
    // stays exact even when both are large.
    return v3(s->sticky_centre[j][0] + (f32)(s->sticky_origin[0] - v->origin[0]),
              s->sticky_centre[j][1] + (f32)(s->sticky_origin[1] - v->origin[1]),
              s->sticky_centre[j][2] + (f32)(s->sticky_origin[2] - v->origin[2]));
}

u32 shadow_sticky_cascades_moved(const ShadowSystem* s, const RendererView* v) {
    u32 mask = 0;
    for (u32 j = 0; j < 4; ++j) {
        if (!(s->sticky_mask & (1u << j))) continue;
        const vec3 d = sub(v->position, sticky_centre_in(s, j, v));
        // The limit is the slack built into the sticky radius: with a split of 50 and a margin of
        // 0.2 it is 10. Squared lengths are compared, which avoids a square root.
        const f32 limit = s->split_distance[j] * s->sticky_margin;
        if (dot(d, d) > limit * limit) mask |= 1u << j;
    }
    return mask;
}

void shadow_sticky_cascades_recentre(ShadowSystem* s, u32 mask, const RendererView* v) {
    // The four centres share one origin, so those not in the mask are rewritten too: they keep
    // their world position but are expressed relative to the new origin.
    for (u32 j = 0; j < 4; ++j) {
        const vec3 c = mask & (1u << j) ? v->position : sticky_centre_in(s, j, v);
        s->sticky_centre[j][0] = c.x;
        s->sticky_centre[j][1] = c.y;
        s->sticky_centre[j][2] = c.z;
    }
    // Must follow the loop, since sticky_centre_in still needs the old origin to convert the
    // centres that stay.
    memcpy(s->sticky_origin, v->origin, sizeof s->sticky_origin);
}
