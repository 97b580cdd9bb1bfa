// Extrusion of path shapes into bevelled, flat-shaded solids.
#include "qv/src/engine/procgen/geometry/pg_shape_extrude.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_earcut.h"
#include "qv/src/lib/thread_context.h"

// Turns path outlines with holes into bevelled solids. Contours are flattened, oriented, cleared
// of repeats and packed into one array, whose index then names the same contour point in the bevel
// vectors, the lid contours and every grid layer. Layers are copies of the contours at successive
// heights, shifted along the bevel vectors; the lid triangulation is laid on the first and last
// layer, and walls join neighbouring layers. Orientation must be settled before the bevel vectors,
// because it decides which way they point.
#define PG_SHAPE_EPS 2.220446049250313080847e-16  // 2^-52
#define PG_SHAPE_HALF_PI 1.570796326794896619231

// Zero stands for the default, so a depth or step count of exactly zero cannot be asked for.
// Switching the bevel off clears its numbers, which leaves only the steps + 1 straight layers.
PgShapeExtrudeDesc pg_shape_extrude_desc_defaults(const PgShapeExtrudeDesc* desc) {
    PgShapeExtrudeDesc d = *desc;
    if (d.depth == 0.f) d.depth = 1.f;
    if (!d.bevel_enabled) {
        d.bevel_thickness = d.bevel_size = d.bevel_offset = 0.f;
        d.bevel_segments = 0;
    } else if (d.bevel_segments == 0) {
        d.bevel_segments = 3;
    }
    if (d.curve_segments == 0) d.curve_segments = 12;
    if (d.steps == 0) d.steps = 1;
    return d;
}

static f64 ring_signed_area(const PgVec2d* p, u32 n) {
    f64 a = 0.0;
    for (u32 i = 0, prev = n ? n - 1 : 0; i < n; prev = i++) a += p[prev].x * p[i].y - p[i].x * p[prev].y;
    return 0.5 * a;
}

static void ring_reverse(PgVec2d* p, u32 n) {
    for (u32 i = 0, j = n ? n - 1 : 0; i < j; ++i, --j) {
        const PgVec2d t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// Removes points within a relative tolerance of the last kept point, around the closed ring;
// returns the new count.
static u32 ring_drop_repeats(PgVec2d* p, u32 n) {
    u32 prev = 0;
    // i runs up to n so that the last kept point is also compared with the first. In a ring of
    // five points whose last repeats the first, p[0] is the one removed, and the ring then starts
    // at the former second point.
    for (u32 i = 1; i <= n && n > 1;) {
        const u32 idx = i % n;
        const PgVec2d a = p[prev], b = p[idx];
        const f64 m = fmax(fmax(fabs(a.x), fabs(a.y)), fmax(fabs(b.x), fabs(b.y)));
        const f64 dx = b.x - a.x, dy = b.y - a.y;
        // Squared form of 1e-10 times the largest coordinate: around 100, points closer than 1e-8
        // merge.
        if (dx * dx + dy * dy <= 1e-20 * m * m) {
            memmove(p + idx, p + idx + 1, (u64)(n - idx - 1) * sizeof(PgVec2d));
            --n;
            if (idx < prev) --prev;
            continue;
        }
        prev = idx;
        ++i;
    }
    return n;
}

static i32 sign3(f64 v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Moves both edges at p one unit to their left and returns the offset from p to where the moved
// lines meet. For a (0,0), p (0,1) and b (1,1) that is (-1,1), which points out of a clockwise
// outline.
PgVec2d pg_shape_bevel_vector(PgVec2d a, PgVec2d p, PgVec2d b) {
    const PgVec2d u = pg_v2d_sub(p, a), v = pg_v2d_sub(b, p);
    const f64 cross = u.x * v.y - u.y * v.x;
    const f64 lu = pg_v2d_length(u), lv = pg_v2d_length(v);
    if (fabs(cross) > PG_SHAPE_EPS) {
        const PgVec2d a2 = {a.x - u.y / lu, a.y + u.x / lu};
        const PgVec2d b2 = {b.x - v.y / lv, b.y + v.x / lv};
        const f64 s = ((b2.x - a2.x) * v.y - (b2.y - a2.y) * v.x) / cross;
        const PgVec2d r = {a2.x + u.x * s - p.x, a2.y + u.y * s - p.y};
        const f64 sq = r.x * r.x + r.y * r.y;
        // The meeting point runs far out at sharp corners, so the length is capped at sqrt(2), its
        // value at a right angle.
        return sq > 2.0 ? pg_v2d_scale(r, 1.0 / sqrt(sq / 2.0)) : r;
    }
    // A point repeated in place has no edge to move off.
    if (lu == 0.0) return PgVec2d{0.0, 0.0};
    // Parallel edges have no single meeting point. Going straight on gives the unit left normal;
    // doubling back gives a push of length sqrt(2) past the tip.
    const b32 same_way = (u.x > PG_SHAPE_EPS && v.x > PG_SHAPE_EPS) || (u.x < -PG_SHAPE_EPS && v.x < -PG_SHAPE_EPS) ||
                         (fabs(u.x) <= PG_SHAPE_EPS && sign3(u.y) == sign3(v.y));
    if (same_way) return PgVec2d{-u.y / lu, u.x / lu};
    return pg_v2d_scale(u, 1.0 / sqrt(lu * lu / 2.0));
}

namespace {

struct Grid {
    const PgVec3d* v;
    u32 n;  // points per layer
};

// Three fresh vertices with the triangle's face normal, then the triangle.
void emit_tri(PgMesh* mesh, PgVec3d p, PgVec3d q, PgVec3d r, vec2 up, vec2 uq, vec2 ur) {
    // The normal faces the side from which p, q, r run counterclockwise, so the argument order
    // decides which way the face looks.
    const PgVec3d n = pg_v3d_normalize(pg_v3d_cross(pg_v3d_sub(r, q), pg_v3d_sub(p, q)));
    const vec3 nf = pg_v3d_to(n);
    const u32 a = pg_mesh_add_vertex(mesh, pg_v3d_to(p), nf, up);
    const u32 b = pg_mesh_add_vertex(mesh, pg_v3d_to(q), nf, uq);
    const u32 c = pg_mesh_add_vertex(mesh, pg_v3d_to(r), nf, ur);
    pg_mesh_add_triangle(mesh, a, b, c);
}

vec2 lid_uv(PgVec3d p) { return vec2{(f32)p.x, (f32)p.y}; }

}  // namespace

void pg_extrude_shape(PgMesh* mesh, const PgShape2* shape, const PgShapeExtrudeDesc* in) {
    const PgShapeExtrudeDesc d = pg_shape_extrude_desc_defaults(in);
    const u32 contours = shape->holes.count + 1;
    auto path_of = [&](u32 c) { return c == 0 ? &shape->outline : &shape->holes.data[c - 1]; };

    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    u32 cap = 0;
    for (u32 c = 0; c < contours; ++c) cap += pg_path2_flatten_capacity(path_of(c), d.curve_segments);
    PgVec2d* pts = (PgVec2d*)arena_push(s.temp.arena, (u64)cap * sizeof(PgVec2d), 16, 0);
    u32* start = (u32*)arena_push(s.temp.arena, (u64)contours * 4, 16, 1);
    u32* count = (u32*)arena_push(s.temp.arena, (u64)contours * 4, 16, 1);

    // Flatten every contour into its own room, orient, drop repeats, then pack without gaps.
    u32 room = 0;
    b32 outline_reversed = 0;
    for (u32 c = 0; c < contours; ++c) {
        PgVec2d* p = pts + room;
        u32 n = pg_path2_flatten_f64(path_of(c), d.curve_segments, p);
        const f64 area = ring_signed_area(p, n);
        if (c == 0) {
            // The outline always ends up clockwise or without area, which puts its left side
            // outwards. Holes are made counterclockwise, with their left side in the opening, only
            // when the outline was turned; otherwise they keep the direction they came in.
            outline_reversed = area >= 0.0;
            if (outline_reversed) ring_reverse(p, n);
        } else if (outline_reversed && area < 0.0) {
            ring_reverse(p, n);
        }
        n = ring_drop_repeats(p, n);
        start[c] = room;
        count[c] = n;
        room += pg_path2_flatten_capacity(path_of(c), d.curve_segments);
    }
    u32 total = 0;
    for (u32 c = 0; c < contours; ++c) {
        // Packing in ascending order works in place because total never passes start[c], so no
        // contour still to be moved is overwritten.
        memmove(pts + total, pts + start[c], (u64)count[c] * sizeof(PgVec2d));
        start[c] = total;
        total += count[c];
    }

    // Bevel vectors, and the lid contours moved by the bevel offset.
    PgVec2d* bevel = (PgVec2d*)arena_push(s.temp.arena, (u64)(total ? total : 1) * sizeof(PgVec2d), 16, 1);
    PgVec2d* lid = (PgVec2d*)arena_push(s.temp.arena, (u64)(total ? total : 1) * sizeof(PgVec2d), 16, 0);
    for (u32 c = 0; c < contours; ++c) {
        const u32 o = start[c], n = count[c];
        for (u32 j = 0; j < n; ++j)
            bevel[o + j] = pg_shape_bevel_vector(pts[o + (j + n - 1) % n], pts[o + j], pts[o + (j + 1) % n]);
    }
    for (u32 i = 0; i < total; ++i)
        lid[i] = d.bevel_enabled ? pg_v2d_add(pts[i], pg_v2d_scale(bevel[i], d.bevel_offset)) : pts[i];
    Allocator scratch_alloc = s.allocator;
    // A polygon with h holes needs total + 2h - 2 triangles: a square with a square hole has 8
    // points and 8 triangles, and gets room for 12.
    u32* tris = (u32*)arena_push(s.temp.arena, (u64)(2 * contours + total) * 3 * 4, 16, 0);
    const u32 tri_count = total > 0 ? pg_earcut_contours(lid, start, count, contours, tris, &scratch_alloc) : 0;

    // The layer grid: bevel rings below, the straight part, bevel rings above.
    const u32 bs = d.bevel_segments, steps = d.steps;
    const u32 layers = bs + steps + 1 + bs, top = layers - 1;
    PgVec3d* grid = (PgVec3d*)arena_push(s.temp.arena, (u64)layers * (total ? total : 1) * sizeof(PgVec3d), 16, 0);
    const f64 depth = d.depth, thick = d.bevel_thickness, size = d.bevel_size, offset = d.bevel_offset;
    auto fill_layer = [&](u32 layer, f64 shift, f64 z) {
        for (u32 j = 0; j < total; ++j) {
            const PgVec2d q = d.bevel_enabled ? pg_v2d_add(pts[j], pg_v2d_scale(bevel[j], shift)) : pts[j];
            grid[(u64)layer * total + j] = PgVec3d{q.x, q.y, z};
        }
    };
    u32 layer = 0;
    // The bevel follows a quarter ellipse from the lid contour at -thick out to the full size at
    // 0. With 3 segments the angles are 0, 30 and 60 degrees; 90 is left out because the first
    // straight layer is that ring.
    for (u32 b = 0; b < bs; ++b) {
        const f64 theta = (f64)b / (f64)bs * PG_SHAPE_HALF_PI;
        fill_layer(layer++, sin(theta) * size + offset, -thick * cos(theta));
    }
    for (u32 st = 0; st <= steps; ++st) fill_layer(layer++, size + offset, st == 0 ? 0.0 : (f64)st * depth / (f64)steps);
    // Mirrors the lower bevel, counting down to angle 0 so that the last layer matches the lid
    // contour again. The thickness comes on top of depth at both ends.
    for (u32 b = bs; b-- > 0;) {
        const f64 theta = (f64)b / (f64)bs * PG_SHAPE_HALF_PI;
        fill_layer(layer++, sin(theta) * size + offset, depth + thick * cos(theta));
    }

    pg_mesh_reserve(mesh, (tri_count * 2 + total * top * 2) * 3, (tri_count * 2 + total * top * 2) * 3);
    for (u32 t = 0; t < tri_count; ++t) {
        const u32 a = tris[t * 3], b = tris[t * 3 + 1], c = tris[t * 3 + 2];
        const PgVec3d* lo = grid;
        const PgVec3d* hi = grid + (u64)top * total;
        // The two lids use the same triangles in opposite vertex order, so they face opposite
        // ways.
        emit_tri(mesh, lo[c], lo[b], lo[a], lid_uv(lo[c]), lid_uv(lo[b]), lid_uv(lo[a]));
        emit_tri(mesh, hi[a], hi[b], hi[c], lid_uv(hi[a]), lid_uv(hi[b]), lid_uv(hi[c]));
    }
    for (u32 c = 0; c < contours; ++c) {
        const u32 o = start[c], n = count[c];
        // Stepping from each point to its predecessor runs counterclockwise around a clockwise
        // outline, which turns the wall faces outwards for layers of rising z. The wrap stays
        // within one contour, so contours are never joined to each other.
        for (u32 i = n; i-- > 0;) {
            const u32 j = i, k = i == 0 ? n - 1 : i - 1;
            for (u32 sl = 0; sl < top; ++sl) {
                const PgVec3d a = grid[o + j + (u64)total * sl], b = grid[o + k + (u64)total * sl];
                const PgVec3d cc = grid[o + k + (u64)total * (sl + 1)], dd = grid[o + j + (u64)total * (sl + 1)];
                // The texture runs along the axis in which the edge is longer: from (0,0) to (3,1)
                // it follows x. Both triangles of a quad share the choice, so they agree along
                // their diagonal.
                const b32 along_x = fabs(a.y - b.y) < fabs(a.x - b.x);
                auto uv = [&](PgVec3d p) { return vec2{(f32)(along_x ? p.x : p.y), (f32)(1.0 - p.z)}; };
                emit_tri(mesh, a, b, dd, uv(a), uv(b), uv(dd));
                emit_tri(mesh, b, cc, dd, uv(b), uv(cc), uv(dd));
            }
        }
    }
    tctx_temp_end(&s.temp);
}

void pg_extrude_shapes(PgMesh* mesh, const PgShape2* shapes, u32 count, const PgShapeExtrudeDesc* desc) {
    // Has to be read before the loop adds vertices; all the shapes then go into one chart.
    const u32 first = pg_mesh_vertex_count(mesh);
    for (u32 i = 0; i < count; ++i) pg_extrude_shape(mesh, &shapes[i], desc);
    pg_mesh_add_chart(mesh, first);
}
