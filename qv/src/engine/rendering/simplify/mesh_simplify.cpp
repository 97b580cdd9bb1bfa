// Edge-collapse simplification with quadric error metrics.
#include "qv/src/engine/rendering/simplify/mesh_simplify.h"

#include <float.h>
#include <math.h>
#include <string.h>

// Which collapses a class pair allows, [class of source][class of target].
static const u8 k_can_collapse[MS_CLASS_COUNT][MS_CLASS_COUNT] = {
    {1, 1, 1, 1, 1}, {0, 1, 0, 0, 1}, {0, 0, 1, 0, 1}, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0}};
// Edges that are seen from both sides (one side is kept), [class][class].
static const u8 k_has_opposite[MS_CLASS_COUNT][MS_CLASS_COUNT] = {
    {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}, {1, 1, 1, 0, 1}, {1, 0, 0, 0, 0}, {1, 0, 1, 0, 0}};

// Sort bins cover the exponent and top four mantissa bits of an f32, sixteen bins per power of
// two. 2560 is exponent field 160 times 16, so errors just below 2^33 and above share the last
// bin.
#define MS_SORT_BINS 2560u

struct MsV3 {
    f32 x, y, z;
};

static MsV3 v_sub(MsV3 a, MsV3 b) { return MsV3{a.x - b.x, a.y - b.y, a.z - b.z}; }
static f32 v_dot(MsV3 a, MsV3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static MsV3 v_cross(MsV3 a, MsV3 b) { return MsV3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
static f32 v_len(MsV3 a) { return sqrtf(v_dot(a, a)); }
static bool is_border_or_seam(u8 k) { return k == MS_CLASS_BORDER || k == MS_CLASS_SEAM; }
static bool finite3(const f32* p) { return isfinite(p[0]) && isfinite(p[1]) && isfinite(p[2]); }

// A request for zero bytes becomes one byte, so empty meshes still make a valid request. Scratch
// memory taken here is not released by ms_simplify; it stays with the caller's allocator.
static void* ms_alloc(Allocator* a, u64 bytes) { return a->alloc(a->user, bytes ? bytes : 1, 16, 1); }

static void quadric_add(MsQuadric* q, const MsQuadric* r) {
    q->a00 += r->a00;
    q->a11 += r->a11;
    q->a22 += r->a22;
    q->a10 += r->a10;
    q->a20 += r->a20;
    q->a21 += r->a21;
    q->b0 += r->b0;
    q->b1 += r->b1;
    q->b2 += r->b2;
    q->c += r->c;
    q->w += r->w;
}

// Expands w * (n.p + d)^2 into its coefficients. With a unit normal this is the weighted squared
// distance to the plane. A zero normal with zero weight, as a triangle with no area gives, adds
// nothing.
static MsQuadric quadric_plane(MsV3 n, f32 d, f32 w) {
    MsQuadric q;
    q.a00 = w * n.x * n.x;
    q.a11 = w * n.y * n.y;
    q.a22 = w * n.z * n.z;
    q.a10 = w * n.y * n.x;
    q.a20 = w * n.z * n.x;
    q.a21 = w * n.z * n.y;
    q.b0 = w * d * n.x;
    q.b1 = w * d * n.y;
    q.b2 = w * d * n.z;
    q.c = w * d * d;
    q.w = w;
    return q;
}

// Expands w * |x - p|^2, the weighted squared distance to a point. The weight also goes into q.w,
// so the later division by w stays a weighted mean.
static MsQuadric quadric_point(MsV3 p, f32 w) {
    MsQuadric q;
    q.a00 = q.a11 = q.a22 = w;
    q.a10 = q.a20 = q.a21 = 0.f;
    q.b0 = -w * p.x;
    q.b1 = -w * p.y;
    q.b2 = -w * p.z;
    q.c = w * v_dot(p, p);
    q.w = w;
    return q;
}

// p^T A p + 2 b.p + c.
static f32 quadric_eval(const MsQuadric* q, MsV3 p) {
    const f32 rx = q->a00 * p.x + q->a10 * p.y + q->a20 * p.z;
    const f32 ry = q->a10 * p.x + q->a11 * p.y + q->a21 * p.z;
    const f32 rz = q->a20 * p.x + q->a21 * p.y + q->a22 * p.z;
    return rx * p.x + ry * p.y + rz * p.z + 2.f * (q->b0 * p.x + q->b1 * p.y + q->b2 * p.z) + q->c;
}

// Dividing by the summed weight turns the total into a mean squared distance, comparable between
// vertices with many and few triangles. A vertex with no weight costs nothing to move. fabsf
// absorbs small negative results of rounding.
static f32 quadric_error(const MsQuadric* q, MsV3 p) { return q->w == 0.f ? 0.f : fabsf(quadric_eval(q, p)) / q->w; }

// Returns the longest side of the box around the finite positions and optionally its low corner.
// With no finite position both come out as zero.
static f32 bounds_extent(const f32* positions, u32 vertex_count, u32 stride, f32* min_out) {
    f32 lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool any = false;
    for (u32 i = 0; i < vertex_count; ++i) {
        const f32* p = (const f32*)((const u8*)positions + (size_t)i * stride);
        // One NaN or infinite position would otherwise spoil the scale used for the whole mesh.
        if (!finite3(p)) continue;
        any = true;
        for (u32 k = 0; k < 3; ++k) {
            lo[k] = p[k] < lo[k] ? p[k] : lo[k];
            hi[k] = p[k] > hi[k] ? p[k] : hi[k];
        }
    }
    f32 extent = 0.f;
    for (u32 k = 0; k < 3; ++k) {
        if (min_out) min_out[k] = any ? lo[k] : 0.f;
        if (any && hi[k] - lo[k] > extent) extent = hi[k] - lo[k];
    }
    return extent;
}

// This is the same extent that ms_simplify divides positions by, so multiplying a relative error
// by it gives a distance in mesh units.
f32 ms_mesh_scale(const f32* positions, u32 vertex_count, u32 position_stride) {
    return bounds_extent(positions, vertex_count, position_stride, nullptr);
}

namespace {

// The simplifier's working state over one call.
struct MsState {
    // Positions can be shared by several vertices that differ in attributes. Geometry state is
    // kept once per position, on its primary, while attribute state is kept on each vertex.
    u32 vertex_count;
    u32 attribute_count;  // used attributes
    // Maps a vertex to the primary of its position; a vertex is primary when remap[i] == i.
    const u32* remap;
    // Ring through the vertices at one position: following it from a vertex leads back to that
    // vertex. A vertex alone at its position points to itself.
    const u32* wedge;
    // Next vertex along an open edge, or MS_NONE. loopback holds the previous one. Both follow
    // collapses at the end of each pass.
    u32* loop;
    u32* loopback;
    const u8* cls;
    MsV3* pos;
    const f32* attr;           // vertex_count x attribute_count, weighted
    MsQuadric* quadrics;       // per primary
    MsQuadric* attr_quadrics;  // per vertex
    MsQuadricGrad* grads;      // per vertex x attribute_count
};

// Attribute error of moving vertex v to position p with attribute values a.
f32 attribute_error(const MsState* s, u32 v, MsV3 p, const f32* a) {
    // The sum over k of area * (g.p + gw - a)^2 is split up: the terms without a sit in the
    // quadric, and the loop adds w * a^2 - 2 * a * (g.p + gw). The gradients already carry the
    // area, so only a^2 is multiplied by w. The result is not divided by w, unlike quadric_error.
    const MsQuadric* q = &s->attr_quadrics[v];
    f32 r = quadric_eval(q, p);
    const MsQuadricGrad* g = &s->grads[(size_t)v * s->attribute_count];
    for (u32 k = 0; k < s->attribute_count; ++k) {
        const f32 gp = g[k].gx * p.x + g[k].gy * p.y + g[k].gz * p.z + g[k].gw;
        r += a[k] * (q->w * a[k] - 2.f * gp);
    }
    return fabsf(r);
}

f32 attribute_error_to(const MsState* s, u32 v, u32 to) {
    return attribute_error(s, v, s->pos[to], s->attr + (size_t)to * s->attribute_count);
}

// The seam partner pair (s0 moves onto s1) of a seam collapse i0 -> i1.
void seam_pair(const MsState* s, u32 i0, u32 i1, u32* s0, u32* s1) {
    *s0 = s->wedge[i0];
    *s1 = (s->loop[i0] == i1 ? s->loopback : s->loop)[*s0];
    // The partner's loop can have no entry in that direction, for instance where the seam ends;
    // the next vertex at i1's position then serves as the target.
    if (*s1 == MS_NONE) *s1 = s->wedge[i1];
}

u32 sort_bin(f32 error) {
    u32 bits;
    memcpy(&bits, &error, 4);
    // For positive floats the bit pattern rises with the value, so its top bits make an ordered
    // bin number. The shift drops 19 mantissa bits and the mask drops the sign: 1.0 has exponent
    // field 127 and lands in bin 127 * 16 = 2032.
    const u32 bin = (bits >> 19) & 0xFFFu;
    return bin < MS_SORT_BINS ? bin : MS_SORT_BINS - 1;
}

// Keeps the triangles whose component error exceeds the threshold (in place) and returns their
// index count; next_error gets the smallest error kept (the largest f32 when none is), and
// max_removed (optional) is raised to the largest error removed.
u32 keep_components_above(u32* idx, u32 count, const u32* component, const f32* component_error, f32 threshold,
                          f32* next_error, f32* max_removed) {
    f32 next = FLT_MAX;
    u32 keep = 0;
    for (u32 t = 0; t < count; t += 3) {
        const f32 ce = component_error[component[idx[t]]];
        // Written as a negated comparison so that a component whose error is NaN is removed too.
        // An error equal to the threshold is also removed.
        if (!(ce > threshold)) {
            if (max_removed && ce > *max_removed) *max_removed = ce;
            continue;
        }
        if (ce < next) next = ce;
        // Writing in place works because keep never runs ahead of t.
        idx[keep] = idx[t];
        idx[keep + 1] = idx[t + 1];
        idx[keep + 2] = idx[t + 2];
        keep += 3;
    }
    *next_error = next;
    return keep;
}

// The error with a non-finite value made unusable.
f32 sane(f32 e) { return e == e ? e : INFINITY; }

void rank_collapse(const MsState* s, MsCollapse* c) {
    const u32 i0 = c->source, i1 = c->target;
    const bool bidi = c->bidirectional != 0;
    // The geometric cost reads the source's primary quadric at the target's position. The reverse
    // direction is priced only when the class pair allows both, and the cheaper one is stored.
    f32 fwd = quadric_error(&s->quadrics[s->remap[i0]], s->pos[i1]);
    f32 back = bidi ? quadric_error(&s->quadrics[s->remap[i1]], s->pos[i0]) : FLT_MAX;
    if (s->attribute_count) {
        fwd += attribute_error_to(s, i0, i1);
        if (bidi) back += attribute_error_to(s, i1, i0);
        // A seam moves as two vertices, one on each side, so the partner's attribute error belongs
        // to the price. Leaving it out would make a collapse look cheap while it distorts the
        // other side.
        if (s->cls[i0] == MS_CLASS_SEAM) {
            u32 s0, s1;
            seam_pair(s, i0, i1, &s0, &s1);
            fwd += attribute_error_to(s, s0, s1);
            if (bidi) back += attribute_error_to(s, s1, s0);
        } else if (s->cls[i0] == MS_CLASS_COMPLEX) {
            // The other vertices at this position move as well, each to its own target, and each
            // adds its attribute error.
            for (u32 v = s->wedge[i0]; v != i0; v = s->wedge[v])
                fwd += attribute_error_to(s, v, ms_complex_target(v, i1, s->remap, s->loop, s->loopback));
        }
        if (bidi && s->cls[i1] == MS_CLASS_COMPLEX)
            for (u32 v = s->wedge[i1]; v != i1; v = s->wedge[v])
                back += attribute_error_to(s, v, ms_complex_target(v, i0, s->remap, s->loop, s->loopback));
    }
    fwd = sane(fwd);
    back = sane(back);
    if (fwd <= back) {
        c->error = fwd;
    } else {
        c->source = i1;
        c->target = i0;
        c->error = back;
    }
}

// Whether moving primary r0 (at p0) onto p1 turns one of its triangles by more than ~75 degrees.
bool collapse_flips(const MsState* s, const MsAdjacency* adj, const u32* collapse_remap, u32 r0, u32 r1, MsV3 p0,
                    MsV3 p1) {
    // Needs the adjacency built with remap, where the primary's list holds the triangles of every
    // vertex at its position.
    for (u32 e = adj->offsets[r0]; e < adj->offsets[r0 + 1]; ++e) {
        // Corners are read through collapse_remap, so collapses already accepted in this pass
        // count in the test.
        const u32 a = collapse_remap[adj->entries[e].next], b = collapse_remap[adj->entries[e].prev];
        const u32 ra = s->remap[a], rb = s->remap[b];
        // Triangles that shrink to an edge through this collapse, or already did through an
        // earlier one, have no orientation left to protect.
        if (ra == r1 || rb == r1 || ra == rb) continue;
        const MsV3 pa = s->pos[a], pb = s->pos[b];
        const MsV3 ab = v_sub(pb, pa);
        const MsV3 nb = v_cross(ab, v_sub(p0, pa)), na = v_cross(ab, v_sub(p1, pa));
        // Compares the cosine between old and new normal with 0.25, about 75.5 degrees, without
        // normalising either. The negated form also refuses a collapse when a normal is zero or
        // NaN, since 0 > 0 is false.
        if (!(v_dot(nb, na) > 0.25f * sqrtf(v_dot(nb, nb) * v_dot(na, na)))) return true;
    }
    return false;
}

}  // namespace

// Works in passes: collect candidate edges, rank them by error, take the cheapest ones that do not
// touch each other, then merge quadrics, follow the loops and compact the indices. It stops at the
// target, at the error limit or when a pass achieves nothing, so the result can stay above the
// target. It can also land below it when whole components are dropped. Vertices are never moved or
// created; the result indexes the input vertices.
u32 ms_simplify(u32* destination, const u32* indices, u32 index_count, const f32* positions, u32 vertex_count,
                u32 position_stride, const f32* attributes, u32 attribute_stride, const f32* attribute_weights,
                u32 attribute_count, const u8* vertex_flags, u32 target_index_count, f32 target_error, u32 options,
                f32* out_error, Allocator* allocator) {
    QV_ASSERT_MSG(index_count % 3 == 0, MS_MSG_INDEX_MULTIPLE);
    QV_ASSERT_MSG(position_stride >= 12 && position_stride <= 256, MS_MSG_POSITION_STRIDE);
    QV_ASSERT_MSG(position_stride % 4 == 0, MS_MSG_POSITION_ALIGN);
    QV_ASSERT_MSG(index_count >= target_index_count, MS_MSG_TARGET_ABOVE);
    QV_ASSERT_MSG(target_error >= 0.f, MS_MSG_NEGATIVE_ERROR);
    QV_ASSERT_MSG(attribute_count <= MS_MAX_ATTRIBUTES, MS_MSG_TOO_MANY_ATTRIBUTES);

    // memmove lets destination overlap indices. From here on work happens in destination, which
    // therefore needs room for the full index_count, not just the target.
    if (destination != indices) memmove(destination, indices, (size_t)index_count * 4);
    u32* idx = destination;
    const u32 vc = vertex_count;

    MsAdjacency adj = ms_alloc_adjacency(vc, index_count, allocator);
    // This first build passes no remap, so vertices at one position stay separate for the
    // classification. The passes rebuild the adjacency with remap, merging them.
    ms_build_adjacency(&adj, idx, index_count, vc, nullptr);
    u32* remap = (u32*)ms_alloc(allocator, (u64)vc * 4);
    u32* wedge = (u32*)ms_alloc(allocator, (u64)vc * 4);
    ms_build_position_remap(remap, wedge, positions, vc, position_stride, allocator);
    u8* cls = (u8*)ms_alloc(allocator, vc);
    u32* loop = (u32*)ms_alloc(allocator, (u64)vc * 4);
    u32* loopback = (u32*)ms_alloc(allocator, (u64)vc * 4);
    ms_classify_vertices(cls, loop, loopback, vc, &adj, remap, wedge, vertex_flags, options);

    // A position that is not finite has no defined error: it stays where it is, and so does
    // everything at the same place.
    bool any_broken = false;
    for (u32 i = 0; i < vc; ++i) {
        const f32* p = (const f32*)((const u8*)positions + (size_t)i * position_stride);
        if (!finite3(p)) {
            // Marking the primary first and spreading the class in a second loop reaches every
            // vertex at the position, whatever their order.
            cls[remap[i]] = MS_CLASS_LOCKED;
            any_broken = true;
        }
    }
    if (any_broken)
        for (u32 i = 0; i < vc; ++i)
            if (cls[remap[i]] == MS_CLASS_LOCKED) cls[i] = MS_CLASS_LOCKED;

    // Unit-cube space for all error arithmetic.
    f32 lo[3];
    const f32 extent = bounds_extent(positions, vc, position_stride, lo);
    // The longest side becomes 1: a 4 x 2 x 1 box turns into 1 x 0.5 x 0.25. A mesh with zero
    // extent gets factor 0 instead of a division by zero.
    const f32 inv_extent = extent == 0.f ? 0.f : 1.f / extent;
    MsV3* pos = (MsV3*)ms_alloc(allocator, (u64)vc * sizeof(MsV3));
    for (u32 i = 0; i < vc; ++i) {
        const f32* p = (const f32*)((const u8*)positions + (size_t)i * position_stride);
        pos[i] = MsV3{(p[0] - lo[0]) * inv_extent, (p[1] - lo[1]) * inv_extent, (p[2] - lo[2]) * inv_extent};
        if (!finite3(p)) pos[i] = MsV3{p[0], p[1], p[2]};
    }

    // Used attributes, weighted.
    u32 used[MS_MAX_ATTRIBUTES];
    u32 used_count = 0;
    for (u32 k = 0; k < attribute_count; ++k) {
        QV_ASSERT_MSG(attribute_weights[k] >= 0.f, MS_MSG_NEGATIVE_WEIGHT);
        // Attributes of weight zero are left out entirely, and without an attribute pointer none
        // is used. From here on the arrays are packed by used_count, not by attribute_count.
        if (attribute_weights[k] > 0.f && attributes) used[used_count++] = k;
    }
    f32* attr = nullptr;
    if (used_count) {
        // The stride must reach the highest attribute actually used: with index 5 as the last one,
        // at least 24 bytes.
        QV_ASSERT_MSG(attribute_stride >= (used[used_count - 1] + 1) * 4 && attribute_stride <= 256,
                      MS_MSG_ATTRIBUTE_STRIDE);
        QV_ASSERT_MSG(attribute_stride % 4 == 0, MS_MSG_ATTRIBUTE_ALIGN);
        attr = (f32*)ms_alloc(allocator, (u64)vc * used_count * 4);
        for (u32 i = 0; i < vc; ++i) {
            const f32* a = (const f32*)((const u8*)attributes + (size_t)i * attribute_stride);
            // Weights scale the values before squaring, so a weight of 2 makes the same difference
            // cost four times as much.
            for (u32 k = 0; k < used_count; ++k) attr[(size_t)i * used_count + k] = a[used[k]] * attribute_weights[used[k]];
        }
    }

    MsState s = {};
    s.vertex_count = vc;
    s.attribute_count = used_count;
    s.remap = remap;
    s.wedge = wedge;
    s.loop = loop;
    s.loopback = loopback;
    s.cls = cls;
    s.pos = pos;
    s.attr = attr;
    s.quadrics = (MsQuadric*)ms_alloc(allocator, (u64)vc * sizeof(MsQuadric));

    // Face quadrics, then regularisation toward each primary's own position.
    for (u32 t = 0; t < index_count; t += 3) {
        const MsV3 p0 = pos[idx[t]], p1 = pos[idx[t + 1]], p2 = pos[idx[t + 2]];
        MsV3 n = v_cross(v_sub(p1, p0), v_sub(p2, p0));
        const f32 len = v_len(n);
        if (len > 0.f) n = MsV3{n.x / len, n.y / len, n.z / len};
        // len is twice the triangle's area, so its square root makes the weight grow with edge
        // length rather than with area.
        const MsQuadric q = quadric_plane(n, -v_dot(n, p0), sqrtf(len));
        for (u32 k = 0; k < 3; ++k) quadric_add(&s.quadrics[remap[idx[t + k]]], &q);
    }
    // The light setting wins when both are given. The anchor weight is a fraction of the weight
    // gathered so far, so this loop has to follow the face quadrics: a weight of 2 with the light
    // setting adds 0.02 times the squared distance moved. The tiny default mainly separates moves
    // that flat faces would price at zero.
    const f32 anchor = (options & MS_ANCHOR_LIGHT) ? 0.01f : ((options & MS_ANCHOR_STRONG) ? 0.1f : 1e-7f);
    for (u32 i = 0; i < vc; ++i) {
        if (remap[i] != i) continue;
        const f32 f = (vertex_flags && (vertex_flags[i] & MS_VERTEX_ANCHOR)) ? 1.f : anchor;
        const MsQuadric q = quadric_point(pos[i], s.quadrics[i].w * f);
        quadric_add(&s.quadrics[i], &q);
    }
    // Edge quadrics keep borders and seams in place along their loops.
    for (u32 t = 0; t < index_count; t += 3)
        for (u32 e = 0; e < 3; ++e) {
            const u32 i0 = idx[t + e], i1 = idx[t + (e + 1) % 3], i2 = idx[t + (e + 2) % 3];
            const u8 k0 = cls[i0], k1 = cls[i1];
            if (!is_border_or_seam(k0) && !is_border_or_seam(k1)) continue;
            // Only edges that follow the loop count. An inner edge that merely joins two border
            // vertices is skipped, since it outlines nothing.
            if (is_border_or_seam(k0) && loop[i0] != i1) continue;
            if (is_border_or_seam(k1) && loopback[i1] != i0) continue;
            // Borders get twenty times the weight of seams, because a shifted border visibly
            // changes the outline.
            const f32 weight = (k0 == MS_CLASS_BORDER || k1 == MS_CLASS_BORDER) ? 10.f : 0.5f;
            const MsV3 p0 = pos[i0], p1 = pos[i1], p2 = pos[i2];
            const MsV3 ed = v_sub(p1, p0), c = v_sub(p2, p0);
            const f32 ee = v_dot(ed, ed), ce = v_dot(c, ed);
            // Removes from c its part along the edge, scaled by ee to avoid a division. The result
            // lies in the triangle and is perpendicular to the edge. For edge (2,0,0) and c =
            // (1,1,0), ee is 4 and ce is 2, giving (0,4,0), normalised to (0,1,0). A border then
            // has weight sqrt(4) * 10 = 20, so moving 0.1 sideways costs 0.2 before normalisation.
            MsV3 n = MsV3{c.x * ee - ed.x * ce, c.y * ee - ed.y * ce, c.z * ee - ed.z * ce};
            const f32 nl = v_len(n);
            if (nl > 0.f) n = MsV3{n.x / nl, n.y / nl, n.z / nl};
            MsQuadric q = quadric_plane(n, -v_dot(n, p0), sqrtf(ee) * weight);
            MsV3 fn = v_cross(ed, c);
            const f32 fl = v_len(fn);
            if (fl > 0.f) fn = MsV3{fn.x / fl, fn.y / fl, fn.z / fl};
            MsQuadric face = quadric_plane(fn, -v_dot(fn, p0), sqrtf(fl) * weight);
            // The face plane adds cost for leaving the surface, but its weight is kept out of the
            // divisor so that it does not dilute the mean error.
            face.w = 0.f;
            quadric_add(&q, &face);
            quadric_add(&s.quadrics[remap[i0]], &q);
            quadric_add(&s.quadrics[remap[i1]], &q);
        }

    if (used_count) {
        s.attr_quadrics = (MsQuadric*)ms_alloc(allocator, (u64)vc * sizeof(MsQuadric));
        s.grads = (MsQuadricGrad*)ms_alloc(allocator, (u64)vc * used_count * sizeof(MsQuadricGrad));
        MsQuadricGrad tri_grads[MS_MAX_ATTRIBUTES];
        for (u32 t = 0; t < index_count; t += 3) {
            const u32 c0 = idx[t], c1 = idx[t + 1], c2 = idx[t + 2];
            const MsV3 p0 = pos[c0], e1 = v_sub(pos[c1], p0), e2 = v_sub(pos[c2], p0);
            const f32 area = v_len(v_cross(e1, e2)) * 0.5f;
            const f32 d00 = v_dot(e1, e1), d11 = v_dot(e2, e2), d01 = v_dot(e1, e2);
            const f32 denom = d00 * d11 - d01 * d01;
            // Triangles without area have no gradient; the zero factor leaves each attribute
            // constant at a0.
            const f32 inv = denom != 0.f ? 1.f / denom : 0.f;
            MsQuadric q = {};
            q.w = area;
            for (u32 k = 0; k < used_count; ++k) {
                const f32 a0 = attr[(size_t)c0 * used_count + k], a1 = attr[(size_t)c1 * used_count + k],
                          a2 = attr[(size_t)c2 * used_count + k];
                const f32 da1 = a1 - a0, da2 = a2 - a0;
                // Finds the gradient g in the triangle's plane with g.e1 = da1 and g.e2 = da2. For
                // e1 = (2,0,0), e2 = (0,1,0), da1 = 1 and da2 = 0, d11 is 1 and denom is 4, so g.x
                // = 2 / 4 = 0.5, and g.e1 gives 1 again.
                const MsV3 g = MsV3{((d11 * e1.x - d01 * e2.x) * da1 + (d00 * e2.x - d01 * e1.x) * da2) * inv,
                                    ((d11 * e1.y - d01 * e2.y) * da1 + (d00 * e2.y - d01 * e1.y) * da2) * inv,
                                    ((d11 * e1.z - d01 * e2.z) * da1 + (d00 * e2.z - d01 * e1.z) * da2) * inv};
                // Offset that makes g.p + gw equal a0 at the first corner.
                const f32 gw = a0 - v_dot(p0, g);
                q.a00 += area * g.x * g.x;
                q.a11 += area * g.y * g.y;
                q.a22 += area * g.z * g.z;
                q.a10 += area * g.y * g.x;
                q.a20 += area * g.z * g.x;
                q.a21 += area * g.z * g.y;
                q.b0 += area * g.x * gw;
                q.b1 += area * g.y * gw;
                q.b2 += area * g.z * gw;
                q.c += area * gw * gw;
                tri_grads[k] = MsQuadricGrad{area * g.x, area * g.y, area * g.z, area * gw};
            }
            const u32 corners[3] = {c0, c1, c2};
            for (u32 c : corners) {
                // Added to the corner vertex itself, not to its primary, so the two sides of a
                // seam keep separate attribute errors.
                quadric_add(&s.attr_quadrics[c], &q);
                MsQuadricGrad* g = &s.grads[(size_t)c * used_count];
                for (u32 k = 0; k < used_count; ++k) {
                    g[k].gx += tri_grads[k].gx;
                    g[k].gy += tri_grads[k].gy;
                    g[k].gz += tri_grads[k].gz;
                    g[k].gw += tri_grads[k].gw;
                }
            }
        }
    }

    u32* component = nullptr;
    f32* component_error = nullptr;
    f32 component_next_error = FLT_MAX;
    if (options & MS_DROP_COMPONENTS) {
        component = (u32*)ms_alloc(allocator, (u64)vc * 4);
        const u32 components = ms_build_components(component, vc, idx, index_count, remap);
        // Reserves four floats per component as room for the measurement; afterwards only the
        // first `components` floats are read, one error each.
        component_error = (f32*)ms_alloc(allocator, (u64)components * 16);
        ms_measure_components(component_error, components, component, &pos[0].x, vc);
        for (u32 c = 0; c < components; ++c)
            if (component_error[c] < component_next_error) component_next_error = component_error[c];
    }

    u64 dual = 0;
    for (u32 i = 0; i < vc; ++i)
        if (cls[i] == MS_CLASS_MANIFOLD || cls[i] == MS_CLASS_SEAM) dual += adj.offsets[i + 1] - adj.offsets[i];
    QV_ASSERT_MSG(dual <= index_count, MS_MSG_DUAL_OVERFLOW);
    // An edge inside the surface shows up in two triangles but is collected once, so half of those
    // corners are deducted. A closed mesh of 100 manifold triangles has 300 indices and gets 300 -
    // 150 + 3 = 153 slots. The spare three let the collecting loop test for a whole triangle at a
    // time.
    const u32 capacity = index_count - (u32)(dual / 2) + 3;
    MsCollapse* collapses = (MsCollapse*)ms_alloc(allocator, (u64)capacity * sizeof(MsCollapse));
    u32* order = (u32*)ms_alloc(allocator, (u64)capacity * 4);
    u32* histogram = (u32*)ms_alloc(allocator, MS_SORT_BINS * 4);
    u32* collapse_remap = (u32*)ms_alloc(allocator, (u64)vc * 4);
    u8* locks = (u8*)ms_alloc(allocator, vc);

    const f32 scale = (options & MS_ABSOLUTE_ERROR) && extent > 0.f ? extent : 1.f;
    // Quadric errors are squared distances in unit-cube space, so the limit is converted to match.
    // An absolute error of 0.02 on a mesh of extent 10 becomes 0.0004 / 100 = 0.000004.
    const f32 error_limit = (target_error * target_error) / (scale * scale);
    f32 result_error = 0.f, vertex_error = 0.f;
    u32 count = index_count;
    bool next_error_stale = true;

    while (count > target_index_count) {
        ms_build_adjacency(&adj, idx, count, vc, remap);

        u32 picked = 0;
        for (u32 t = 0; t < count; t += 3) {
            // One triangle adds at most three candidates, so this check keeps the writes below
            // within the array.
            if (capacity - picked < 3) break;
            for (u32 e = 0; e < 3; ++e) {
                const u32 i0 = idx[t + e], i1 = idx[t + (e + 1) % 3];
                const u32 r0 = remap[i0], r1 = remap[i1];
                // Both ends are at the same position, so there is no edge to shorten.
                if (r0 == r1) continue;
                const u8 k0 = cls[i0], k1 = cls[i1];
                const bool fwd = k_can_collapse[k0][k1], back = k_can_collapse[k1][k0];
                if (!fwd && !back) continue;
                // The neighbouring triangle sees this edge in the other direction; only the view
                // with the larger primary first is kept.
                if (k_has_opposite[k0][k1] && r1 > r0) continue;
                // Stops a border or seam vertex from jumping across the surface to another one
                // that is not its neighbour along the loop, which would pinch the mesh.
                if (is_border_or_seam(k0) && k1 != MS_CLASS_MANIFOLD && loop[i0] != i1) continue;
                if (is_border_or_seam(k1) && k0 != MS_CLASS_MANIFOLD && loopback[i1] != i0) continue;
                MsCollapse c;
                if (fwd && back) c = MsCollapse{i0, i1, {1}};
                else if (fwd) c = MsCollapse{i0, i1, {0}};
                else c = MsCollapse{i1, i0, {0}};
                collapses[picked++] = c;
            }
        }
        if (picked == 0) break;

        // Rank; a collapse whose error is not a number cannot be judged and is dropped.
        u32 ranked = 0;
        for (u32 i = 0; i < picked; ++i) {
            MsCollapse c = collapses[i];
            rank_collapse(&s, &c);
            if (c.error < INFINITY) collapses[ranked++] = c;
        }

        // Counting sort on 12 bits of the error's bit pattern; stable within a bin.
        memset(histogram, 0, MS_SORT_BINS * 4);
        for (u32 i = 0; i < ranked; ++i) histogram[sort_bin(collapses[i].error)]++;
        QV_ASSERT_MSG(ms_exclusive_prefix_sum(histogram, MS_SORT_BINS) == ranked, MS_MSG_HISTOGRAM);
        for (u32 i = 0; i < ranked; ++i) order[histogram[sort_bin(collapses[i].error)]++] = i;

        const u32 triangle_goal = (count - target_index_count) / 3;
        // Most collapses remove two triangles, so about half as many edges are expected to be
        // needed.
        u32 edge_goal = triangle_goal / 2;
        for (u32 i = 0; i < vc; ++i) collapse_remap[i] = i;
        memset(locks, 0, vc);
        u32 triangles = 0, performed = 0;
        for (u32 k = 0; k < ranked; ++k) {
            const MsCollapse c = collapses[order[k]];
            if (c.error > error_limit || triangles >= triangle_goal) break;
            // Ends the pass early once errors climb past 1.5 times that of the edge expected to
            // reach the goal, because re-ranking may offer cheaper collapses. For a goal of 300
            // triangles this is the error at rank 150, and it applies only after more than 50 have
            // gone and only to errors above the worst accepted so far.
            const f32 error_goal = edge_goal < ranked ? 1.5f * collapses[order[edge_goal]].error : FLT_MAX;
            if (c.error > error_goal && c.error > result_error && triangles > triangle_goal / 6) break;
            const u32 i0 = c.source, i1 = c.target;
            const u32 r0 = remap[i0], r1 = remap[i1];
            // Errors were ranked for the state at the start of the pass. Locking both positions
            // keeps a vertex from moving twice and keeps others from moving onto one that has
            // moved.
            if (locks[r0] || locks[r1]) continue;
            if (collapse_flips(&s, &adj, collapse_remap, r0, r1, pos[i0], pos[i1])) {
                // A refused collapse pushes the expected end one rank further, as another
                // candidate has to take its place.
                ++edge_goal;
                continue;
            }
            if (cls[i0] == MS_CLASS_COMPLEX) {
                // Every vertex at the position must move, or the surface would tear open there.
                u32 v = i0;
                do {
                    collapse_remap[v] = ms_complex_target(v, i1, remap, loop, loopback);
                    v = wedge[v];
                } while (v != i0);
            } else if (cls[i0] == MS_CLASS_SEAM) {
                u32 s0, s1;
                seam_pair(&s, i0, i1, &s0, &s1);
                collapse_remap[i0] = i1;
                collapse_remap[s0] = s1;
            } else {
                collapse_remap[i0] = i1;
            }
            locks[r0] = locks[r1] = 1;
            // An estimate that only steers the pass; the true count comes from compacting the
            // indices.
            triangles += cls[i0] == MS_CLASS_BORDER ? 1 : 2;
            ++performed;
            if (c.error > result_error) result_error = c.error;
        }
        if (performed == 0) break;

        for (u32 i = 0; i < vc; ++i) {
            const u32 j = collapse_remap[i];
            if (j == i) continue;
            const bool primary = remap[i] == i;
            // Locked targets do not move in the same pass, so each quadric is passed on once and
            // the order of vertices is irrelevant. Face quadrics exist only on primaries,
            // attribute quadrics on each vertex.
            if (primary) quadric_add(&s.quadrics[remap[j]], &s.quadrics[i]);
            if (used_count) {
                quadric_add(&s.attr_quadrics[j], &s.attr_quadrics[i]);
                MsQuadricGrad* gj = &s.grads[(size_t)j * used_count];
                const MsQuadricGrad* gi = &s.grads[(size_t)i * used_count];
                for (u32 k = 0; k < used_count; ++k) {
                    gj[k].gx += gi[k].gx;
                    gj[k].gy += gi[k].gy;
                    gj[k].gz += gi[k].gz;
                    gj[k].gw += gi[k].gw;
                }
                if (primary) {
                    // Measures position error alone, since component errors carry no attribute
                    // part and are compared with vertex_error later.
                    const f32 e = quadric_error(&s.quadrics[i], pos[remap[j]]);
                    if (e > vertex_error) vertex_error = e;
                }
            }
        }
        if (!used_count) vertex_error = result_error;

        for (u32 i = 0; i < vc; ++i) {
            if (loop[i] != MS_NONE) {
                const u32 l = loop[i], r = collapse_remap[l];
                // When the next vertex collapsed onto i itself, i would point to itself; it takes
                // over that vertex's own successor instead, moved through collapse_remap.
                loop[i] = r == i ? (loop[l] == MS_NONE ? MS_NONE : collapse_remap[loop[l]]) : r;
            }
            if (loopback[i] != MS_NONE) {
                const u32 l = loopback[i], r = collapse_remap[l];
                loopback[i] = r == i ? (loopback[l] == MS_NONE ? MS_NONE : collapse_remap[loopback[l]]) : r;
            }
        }

        u32 kept = 0;
        for (u32 t = 0; t < count; t += 3) {
            const u32 a = collapse_remap[idx[t]], b = collapse_remap[idx[t + 1]], c = collapse_remap[idx[t + 2]];
            const u32 ra = remap[a], rb = remap[b], rc = remap[c];
            // Compares positions rather than indices, so triangles whose corners met at one place
            // through different vertices go too.
            if (ra == rb || rb == rc || ra == rc) continue;
            idx[kept] = a;
            idx[kept + 1] = b;
            idx[kept + 2] = c;
            kept += 3;
        }
        count = kept;

        // Drops components no larger in error than what collapses have already cost. Their errors
        // do not exceed result_error, so no maximum is collected here.
        if (component && count > target_index_count && component_next_error <= vertex_error)
            count = keep_components_above(idx, count, component, component_error, vertex_error,
                                          &component_next_error, nullptr);
    }

    if (component) {
        while (count > target_index_count && component_next_error <= error_limit) {
            // Rises in steps of 1.5 so that the smallest components go first and the loop can stop
            // near the target. With a next error of 0.0002 and a limit of 0.001, the first cutoff
            // is 0.0003.
            const f32 cutoff = 1.5f * component_next_error < error_limit ? 1.5f * component_next_error : error_limit;
            f32 max_error = 0.f;
            const u32 keep =
                keep_components_above(idx, count, component, component_error, cutoff, &component_next_error, &max_error);
            // The first smallest error may belong to a component that collapses have already
            // removed. One round without any removal is therefore allowed, because it refreshes
            // the value from the triangles still present.
            if (keep == count && !next_error_stale) break;
            next_error_stale = false;
            count = keep;
            if (max_error > result_error) result_error = max_error;
        }
    }

    // Back from a squared unit-space error to a distance: relative to the extent by default, in
    // mesh units with MS_ABSOLUTE_ERROR.
    if (out_error) *out_error = sqrtf(result_error) * scale;
    return count;
}
