/*
 * Builds a height field collider over a grid of cells and answers ray, point, contact and cast
 * queries against its triangles. Construction summarises the cells in blocks of 8 x 8, level upon
 * level, with the height ranges and presence bits of the children. A query turns a box in the
 * terrain's frame into a cell rectangle and a height range, walks down past the blocks that cannot
 * overlap, and hands the remaining patches with a mask of cells to a callback. The callbacks
 * rebuild triangles from the height samples and keep the nearest result, which narrows the tests
 * after it. The sample array must outlive the collider, since the summaries do not replace it.
 */
#include "qv/src/engine/physics/physics_terrain.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_convex.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_vec.h"

// Triangles are handed on in the terrain's own frame, so they go with this rotation, a zero
// position and a scale of 1.
static const quat TERRAIN_IDENTITY = {0.0f, 0.0f, 0.0f, 1.0f};

// ---------------------------------------------------------------------------
// Construction

static inline i32 up8(i32 n) { return (n + 7) / 8; }

// The nodes belong to the arena. The builders OR bits into them without clearing first, so they
// rely on the bit sets starting out empty.
static TerrainSummary* push_level(Arena* arena, i32 count) {
    if (count <= 0) return nullptr;
    return (TerrainSummary*)arena_push(arena, sizeof(TerrainSummary) * (u64)count, 16, 1);
}

// Bit n sits in word n / 64: bit 70 is bit 6 of word 1.
static inline b32 bit_of(const u64* set, i64 n) { return (set[n / 64] >> (n % 64)) & 1u; }

// A row of cols cells has cols + 1 samples, one more than its cells, and there is one more sample
// row than cell rows. With cols = 4, sample (1, 2) is heights[7].
static inline i16 sample(const TerrainCollider* t, i32 r, i32 c) { return t->heights[(i64)r * (t->cols + 1) + c]; }

// The reversed range lets the first child set both ends. x0 and z0 give the first child's column
// and row, counted in units of the level below and held in 16 bits.
static void summary_begin(TerrainSummary* s, i32 x0, i32 z0) {
    s->min = 32767;
    s->max = -32768;
    s->x0 = (i16)x0;
    s->z0 = (i16)z0;
}

// One level from the one below: node (k, i) over children (8k + j, 8i + o).
static void build_level(TerrainSummary* nodes, i32 rows, i32 per_row, const TerrainSummary* lower, i32 lower_rows,
                        i32 lower_per_row) {
    for (i32 k = 0; k < rows; ++k)
        for (i32 i = 0; i < per_row; ++i) {
            TerrainSummary* s = &nodes[(i64)k * per_row + i];
            summary_begin(s, 8 * i, 8 * k);
            for (i32 j = 0; j < 8; ++j)
                for (i32 o = 0; o < 8; ++o) {
                    const i32 cr = 8 * k + j, cc = 8 * i + o;
                    // Blocks on the far borders can be partly outside the grid; those children
                    // keep their presence bits clear, and the walk skips them.
                    if (cr >= lower_rows || cc >= lower_per_row) continue;
                    const TerrainSummary& ch = lower[(i64)cr * lower_per_row + cc];
                    s->child_min[8 * j + o] = ch.min;
                    s->child_max[8 * j + o] = ch.max;
                    if (ch.min < s->min) s->min = ch.min;
                    if (ch.max > s->max) s->max = ch.max;
                    // Above the patches a tri0 bit means that the child holds some triangle, of
                    // either kind. tri1 and flip bits are not filled in on these levels.
                    if (ch.tri0_bits | ch.tri1_bits) s->tri0_bits |= 1ull << (8 * j + o);
                }
        }
}

// The three bit sets are read here and copied into the patches, whereas heights is kept by
// pointer. A null flip means no cell is flipped; a null tri0 or tri1 means that triangle is
// present in every cell.
void collider_make_terrain(Collider* out, const i16* heights, i32 rows, i32 cols, vec3 scale, const u64* flip,
                           const u64* tri0, const u64* tri1, Arena* arena) {
    memset(out, 0, sizeof(*out));
    out->type = ColliderType_Terrain;
    TerrainCollider* t = &out->terrain;
    t->heights = heights;
    t->rows = rows;
    t->cols = cols;
    t->scale = scale;
    // Each level rounds up, so a partial block still gets a node: 100 cells across need 13
    // patches, 2 tiles, 1 quarter and 1 section.
    t->patches_per_row = up8(cols);
    t->tiles_per_row = up8(t->patches_per_row);
    t->quarters_per_row = up8(t->tiles_per_row);
    t->sections_per_row = up8(t->quarters_per_row);
    t->patch_rows = up8(rows);
    t->tile_rows = up8(t->patch_rows);
    t->quarter_rows = up8(t->tile_rows);
    t->section_rows = up8(t->quarter_rows);
    t->patches = push_level(arena, t->patch_rows * t->patches_per_row);
    t->tiles = push_level(arena, t->tile_rows * t->tiles_per_row);
    t->quarters = push_level(arena, t->quarter_rows * t->quarters_per_row);
    t->sections = push_level(arena, t->section_rows * t->sections_per_row);
    if (!t->patches) return;
    for (i32 i = 0; i < t->patch_rows; ++i)
        for (i32 j = 0; j < t->patches_per_row; ++j) {
            TerrainSummary* s = &t->patches[(i64)i * t->patches_per_row + j];
            summary_begin(s, 8 * j, 8 * i);
            for (i32 k = 0; k < 8; ++k)
                for (i32 l = 0; l < 8; ++l) {
                    const i32 r = 8 * i + k, c = 8 * j + l;
                    if (r >= rows || c >= cols) continue;
                    // Both triangles of the cell use just these four corners, so their minimum and
                    // maximum bound the surface whichever way the diagonal runs.
                    const i16 h[4] = {sample(t, r, c), sample(t, r, c + 1), sample(t, r + 1, c), sample(t, r + 1, c + 1)};
                    i16 lo = h[0], hi = h[0];
                    for (i32 q = 1; q < 4; ++q) {
                        if (h[q] < lo) lo = h[q];
                        if (h[q] > hi) hi = h[q];
                    }
                    const i32 b = 8 * k + l;
                    s->child_min[b] = lo;
                    s->child_max[b] = hi;
                    if (lo < s->min) s->min = lo;
                    if (hi > s->max) s->max = hi;
                    // The caller's sets are row-major over cells, while the patch sets are local
                    // to 8 x 8 cells. With cols = 20, the cell at row 9, column 3 is bit 183 of
                    // the input and bit 11 of patch (1, 0).
                    const i64 n = (i64)r * cols + c;
                    if (flip && bit_of(flip, n)) s->flip_bits |= 1ull << b;
                    if (!tri0 || bit_of(tri0, n)) s->tri0_bits |= 1ull << b;
                    if (!tri1 || bit_of(tri1, n)) s->tri1_bits |= 1ull << b;
                }
        }
    // The levels have to be built from the bottom up, as each one reads the finished nodes below
    // it.
    if (t->tiles) build_level(t->tiles, t->tile_rows, t->tiles_per_row, t->patches, t->patch_rows, t->patches_per_row);
    if (t->quarters)
        build_level(t->quarters, t->quarter_rows, t->quarters_per_row, t->tiles, t->tile_rows, t->tiles_per_row);
    if (t->sections)
        build_level(t->sections, t->section_rows, t->sections_per_row, t->quarters, t->quarter_rows,
                    t->quarters_per_row);
}

// ---------------------------------------------------------------------------
// Cells

static inline const TerrainSummary* patch_of(const TerrainCollider* t, i32 row, i32 col) {
    return &t->patches[(i64)(row / 8) * t->patches_per_row + col / 8];
}

// The cell must lie inside the grid: the patch lookup does not check it.
b32 physics_terrain_cell_flip(const TerrainCollider* t, i32 row, i32 col) {
    return (patch_of(t, row, col)->flip_bits >> ((row % 8) * 8 + col % 8)) & 1u;
}

// Bit 0 stands for the first triangle and bit 1 for the second, so 3 is a full cell and 0 a hole.
// The cell must be inside the grid.
u32 physics_terrain_cell_tri_bits(const TerrainCollider* t, i32 row, i32 col) {
    const TerrainSummary* p = patch_of(t, row, col);
    const u32 b = (u32)((row % 8) * 8 + col % 8);
    return (u32)((p->tri0_bits >> b) & 1u) | (u32)(((p->tri1_bits >> b) & 1u) << 1);
}

static inline vec3 sample_point(const TerrainCollider* t, i32 r, i32 c) {
    return vec3{(f32)c * t->scale.x, (f32)sample(t, r, c) * t->scale.y, (f32)r * t->scale.z};
}

// The diagonal runs from p00 to p11, or from p10 to p01 when flipped. With positive x and z scales
// the four windings give normals with positive y. EDGE_SIDE depends on this corner order, so the
// two have to change together.
void physics_terrain_cell_triangles(const TerrainCollider* t, i32 row, i32 col, b32 flip, TriangleCollider* first,
                                    TriangleCollider* second) {
    const vec3 p00 = sample_point(t, row, col), p10 = sample_point(t, row + 1, col);
    const vec3 p11 = sample_point(t, row + 1, col + 1), p01 = sample_point(t, row, col + 1);
    if (!flip) {
        *first = TriangleCollider{p00, p10, p11};
        *second = TriangleCollider{p00, p11, p01};
    } else {
        *first = TriangleCollider{p00, p10, p01};
        *second = TriangleCollider{p10, p11, p01};
    }
}

// A scale that is not positive gives 0, which avoids the division and sends finite coordinates to
// cell 0.
static inline f32 inverse_of(f32 s) { return s > 0.0f ? 1.0f / s : 0.0f; }

// floor(v) as a cell position, clamped in float so that huge values stay representable.
static inline i32 cell_floor(f32 v) {
    // The negated comparison also catches NaN, which goes to the lower bound. Clamping comes
    // before the cast because converting a float outside the integer range is undefined.
    const f32 f = floorf(v);
    if (!(f > -1073741824.0f)) return -1073741824;
    if (f > 1073741824.0f) return 1073741824;
    return (i32)f;
}

// Infinity becomes 32767, which the contact query uses for a range open at the top; NaN becomes
// -32768. Callers round with floorf or ceilf first, so the cast does not narrow their range.
static inline i32 height_clamp(f32 v) {
    if (!(v > -32768.0f)) return -32768;
    if (v > 32767.0f) return 32767;
    return (i32)v;
}

// ---------------------------------------------------------------------------
// Walk

struct TerrainWalk {
    const TerrainCollider* t;
    // Both ends of the cell rectangle and of the height range are inclusive; heights are raw
    // sample values, before scaling.
    i32 col0, row0, col1, row1, hmin, hmax;
    PhysicsTerrainQueryFn fn;
    void* user;
};

static void visit_patch(const TerrainWalk& w, const TerrainSummary* p) {
    // Clips the rectangle to the patch's own columns and rows, 0 to 7: col0 = 10 and col1 = 30 on
    // a patch with x0 = 8 give 2 to 7.
    const i32 c0 = w.col0 - p->x0 > 0 ? w.col0 - p->x0 : 0, c1 = w.col1 - p->x0 < 7 ? w.col1 - p->x0 : 7;
    const i32 r0 = w.row0 - p->z0 > 0 ? w.row0 - p->z0 : 0, r1 = w.row1 - p->z0 < 7 ? w.row1 - p->z0 : 7;
    if (c0 > c1 || r0 > r1 || p->max < w.hmin || p->min > w.hmax) return;
    const u64 present = p->tri0_bits | p->tri1_bits;
    u64 mask = 0;
    for (i32 r = r0; r <= r1; ++r)
        for (i32 c = c0; c <= c1; ++c) {
            const i32 b = 8 * r + c;
            // Ranges that merely touch are kept. A cell without triangles is dropped here, so the
            // callback never gets an empty mask.
            if (p->child_min[b] <= w.hmax && p->child_max[b] >= w.hmin && ((present >> b) & 1u)) mask |= 1ull << b;
        }
    if (mask) w.fn(p, mask, w.user);
}

// level 1 tiles, 2 quarters, 3 sections; their children are the level below.
static void descend(const TerrainWalk& w, const TerrainSummary* node, i32 level) {
    const TerrainCollider* t = w.t;
    const TerrainSummary* lower = level == 1 ? t->patches : (level == 2 ? t->tiles : t->quarters);
    const i32 lower_rows = level == 1 ? t->patch_rows : (level == 2 ? t->tile_rows : t->quarter_rows);
    const i32 lower_per_row = level == 1 ? t->patches_per_row : (level == 2 ? t->tiles_per_row : t->quarters_per_row);
    // The width in cells of one child: 8 for a patch, 64 for a tile, 512 for a quarter.
    const i32 g = level == 1 ? 8 : (level == 2 ? 64 : 512);
    const u64 present = node->tri0_bits | node->tri1_bits;
    for (i32 b = 0; b < 64; ++b) {
        // The node carries its children's height ranges, so a child can be ruled out without
        // reading the child itself.
        if (!((present >> b) & 1u) || node->child_max[b] < w.hmin || node->child_min[b] > w.hmax) continue;
        const i32 cr = node->z0 + b / 8, cc = node->x0 + b % 8;
        if (cr >= lower_rows || cc >= lower_per_row) continue;
        // Turns the child's index into the cells it covers, for the overlap test with the
        // rectangle: tile column 3 covers cells 192 to 255.
        const i64 fc0 = (i64)g * cc, fr0 = (i64)g * cr;
        if (fc0 > w.col1 || fc0 + g - 1 < w.col0 || fr0 > w.row1 || fr0 + g - 1 < w.row0) continue;
        const TerrainSummary* child = &lower[(i64)cr * lower_per_row + cc];
        if (level == 1) visit_patch(w, child);
        else descend(w, child, level - 1);
    }
}

// The rectangle is clipped to the grid, so callers may pass cells outside it. Patches arrive in
// storage order and not by distance, so a callback that wants the nearest hit has to compare
// results itself.
void physics_terrain_collider_query(const TerrainCollider* t, i32 col0, i32 row0, i32 col1, i32 row1, i32 hmin,
                                    i32 hmax, PhysicsTerrainQueryFn fn, void* user) {
    if (col1 > t->cols - 1) col1 = t->cols - 1;
    if (row1 > t->rows - 1) row1 = t->rows - 1;
    if (col0 < 0) col0 = 0;
    if (row0 < 0) row0 = 0;
    if (col0 > col1 || row0 > row1 || !t->patches) return;
    const TerrainWalk w = {t, col0, row0, col1, row1, hmin, hmax, fn, user};
    const TerrainSummary* top = nullptr;
    i32 rows = 0, per_row = 0, level = 0;
    // Starts at the coarsest level that exists, where one section spans 4096 cells a side. Without
    // any level above the patches, the patches under the rectangle are visited directly.
    if (t->sections && t->section_rows > 0) top = t->sections, rows = t->section_rows, per_row = t->sections_per_row, level = 3;
    else if (t->quarters && t->quarter_rows > 0) top = t->quarters, rows = t->quarter_rows, per_row = t->quarters_per_row, level = 2;
    else if (t->tiles && t->tile_rows > 0) top = t->tiles, rows = t->tile_rows, per_row = t->tiles_per_row, level = 1;
    if (!top) {
        for (i32 pr = row0 / 8; pr <= row1 / 8 && pr < t->patch_rows; ++pr)
            for (i32 pc = col0 / 8; pc <= col1 / 8 && pc < t->patches_per_row; ++pc)
                visit_patch(w, &t->patches[(i64)pr * t->patches_per_row + pc]);
        return;
    }
    for (i64 i = 0; i < (i64)rows * per_row; ++i) {
        const TerrainSummary* n = &top[i];
        // Only heights and presence are tested on the top nodes; descend compares their children
        // with the rectangle.
        if (n->min <= hmax && n->max >= hmin && (n->tri0_bits | n->tri1_bits)) descend(w, n, level);
    }
}

// Runs per(triangle collider, triangle index, user) over the present triangles of the cells.
template <typename Per>
struct TerrainCells {
    const TerrainCollider* t;
    Per* per;
    static void run(const TerrainSummary* p, u64 mask, void* user) {
        TerrainCells* self = (TerrainCells*)user;
        const TerrainCollider* t = self->t;
        while (mask) {
            // Takes the lowest set bit and clears it, so a mask of binary 1010 visits cells 1 and
            // 3 and then ends.
            const i32 b = __builtin_ctzll(mask);
            mask &= mask - 1;
            const i32 row = p->z0 + b / 8, col = p->x0 + b % 8;
            if (row >= t->rows || col >= t->cols) continue;
            TriangleCollider tri[2];
            physics_terrain_cell_triangles(t, row, col, (p->flip_bits >> b) & 1u, &tri[0], &tri[1]);
            // Two indices per cell, the second triangle on the odd one, so index / 2 gives back
            // the cell and index % 2 the triangle.
            const i32 base = (row * t->cols + col) * 2;
            if ((p->tri0_bits >> b) & 1u) (*self->per)(tri[0], base);
            if ((p->tri1_bits >> b) & 1u) (*self->per)(tri[1], base + 1);
        }
    }
};

// lo and hi are in the terrain's frame. With scale.x = 0.5, x from 1.2 to 2.9 covers columns 2 to
// 5. Per is held by value for the length of the call, so it must capture by reference whatever it
// wants to hand back.
template <typename Per>
static void terrain_each_triangle(const TerrainCollider* t, vec3 lo, vec3 hi, Per per) {
    const f32 ix = inverse_of(t->scale.x), iy = inverse_of(t->scale.y), iz = inverse_of(t->scale.z);
    TerrainCells<Per> cells = {t, &per};
    physics_terrain_collider_query(t, cell_floor(lo.x * ix), cell_floor(lo.z * iz), cell_floor(hi.x * ix),
                                   cell_floor(hi.z * iz), height_clamp(floorf(lo.y * iy)),
                                   height_clamp(ceilf(hi.y * iy)), TerrainCells<Per>::run, &cells);
}

// Clearing the whole collider first leaves no field outside the triangle undefined.
static inline Collider as_collider(const TriangleCollider& tri) {
    Collider c;
    memset(&c, 0, sizeof(c));
    c.type = ColliderType_Triangle;
    c.triangle = tri;
    return c;
}

// ---------------------------------------------------------------------------
// Raycast and point contact

// The segment start + f d, f in [0, limit], against a cell rectangle [x0, x1] x [z0, z1] of the
// local frame and the heights [y0, y1]: 0 when the part of the segment over the rectangle stays
// above or below them. Conservative by a small slop, so that it never drops a triangle the
// segment could touch.
static b32 segment_may_touch(vec3 start, vec3 d, f32 limit, f32 x0, f32 x1, f32 z0, f32 z1, f32 y0, f32 y1) {
    const f32 slop = 1e-4f * (1.0f + fabsf(x1) + fabsf(z1));
    f32 lo = 0.0f, hi = limit;
    const f32 a[2] = {start.x, start.z}, v[2] = {d.x, d.z};
    const f32 mins[2] = {x0 - slop, z0 - slop}, maxs[2] = {x1 + slop, z1 + slop};
    for (i32 k = 0; k < 2; ++k) {
        // Without motion on this axis there is no t to solve for: the segment is over the strip
        // for its whole length or not at all.
        if (v[k] == 0.0f) {
            if (a[k] < mins[k] || a[k] > maxs[k]) return 0;
            continue;
        }
        const f32 inv = 1.0f / v[k];
        f32 t0 = (mins[k] - a[k]) * inv, t1 = (maxs[k] - a[k]) * inv;
        if (t0 > t1) {
            const f32 x = t0;
            t0 = t1;
            t1 = x;
        }
        if (t0 > lo) lo = t0;
        if (t1 < hi) hi = t1;
        if (lo > hi) return 0;
    }
    // Height changes linearly along the segment, so the two ends of the clipped part bound it.
    // Falling from y = 10 to 0 over x = 0 to 10, a segment is between about 6 and 5 over x = 4 to
    // 5 and skips a cell whose top is at 4.
    const f32 ya = start.y + lo * d.y, yb = start.y + hi * d.y;
    const f32 ymin = fminf(ya, yb), ymax = fmaxf(ya, yb);
    const f32 yslop = 1e-4f * (1.0f + fabsf(y0) + fabsf(y1));
    return !(ymin > y1 + yslop || ymax < y0 - yslop);
}

// The raycast's walk: the box query's patches, then only the patches and cells the segment itself
// passes over at their heights (a line of sight crosses a few dozen of the thousand cells under
// its box), then the triangles of those cells.
struct TerrainRay {
    const TerrainCollider* t;
    vec3 start;
    vec3 d;  // end - start
    // Pulled in to the nearest hit so far, so that later triangles are tested against a shorter
    // segment.
    vec3 cur_end;
    f32 run_scale;  // the fraction of the whole segment that cur_end is
    b32 found;
    PhysicsRayHit best;

    void triangle(const TriangleCollider& tri) {
        const Collider c = as_collider(tri);
        PhysicsRayHit h;
        if (!collider_raycast(start, cur_end, &c, pv3(0, 0, 0), TERRAIN_IDENTITY, 1.0f, &h)) return;
        // h.fraction counts along the shortened segment, and run_scale turns it back into a
        // fraction of the whole. After a hit at 0.5, a hit at 0.8 of what remains is 0.4. cur_end
        // and run_scale must change together for this to hold.
        const f32 f = h.fraction * run_scale;
        if (found && !(f < best.fraction)) return;
        cur_end = h.point;
        run_scale = f;
        h.fraction = f;
        best = h;
        found = 1;
    }

    static void patch(const TerrainSummary* p, u64 mask, void* user) {
        TerrainRay* self = (TerrainRay*)user;
        const TerrainCollider* t = self->t;
        const vec3 sc = t->scale;
        // Passing run_scale as the limit drops patches that lie wholly beyond the nearest hit, and
        // the cell test below does the same at a finer grain.
        if (!segment_may_touch(self->start, self->d, self->run_scale, (f32)p->x0 * sc.x, (f32)(p->x0 + 8) * sc.x,
                               (f32)p->z0 * sc.z, (f32)(p->z0 + 8) * sc.z, (f32)p->min * sc.y, (f32)p->max * sc.y))
            return;
        while (mask) {
            const i32 b = __builtin_ctzll(mask);
            mask &= mask - 1;
            const i32 row = p->z0 + b / 8, col = p->x0 + b % 8;
            if (row >= t->rows || col >= t->cols) continue;
            if (!segment_may_touch(self->start, self->d, self->run_scale, (f32)col * sc.x, (f32)(col + 1) * sc.x,
                                   (f32)row * sc.z, (f32)(row + 1) * sc.z, (f32)p->child_min[b] * sc.y,
                                   (f32)p->child_max[b] * sc.y))
                continue;
            TriangleCollider tri[2];
            physics_terrain_cell_triangles(t, row, col, (p->flip_bits >> b) & 1u, &tri[0], &tri[1]);
            if ((p->tri0_bits >> b) & 1u) self->triangle(tri[0]);
            if ((p->tri1_bits >> b) & 1u) self->triangle(tri[1]);
        }
    }
};

// Both ends are in the terrain's frame. out is written only on a hit, and its subshape is -1, so
// the triangle that was struck is not reported.
b32 physics_terrain_collider_raycast(vec3 start, vec3 end, const TerrainCollider* t, PhysicsRayHit* out) {
    TerrainRay ray;
    ray.t = t;
    ray.start = start;
    ray.d = pv3_sub(end, start);
    ray.cur_end = end;
    ray.run_scale = 1.0f;
    ray.found = 0;
    const vec3 lo = pv3_min(start, end), hi = pv3_max(start, end);
    const f32 ix = inverse_of(t->scale.x), iy = inverse_of(t->scale.y), iz = inverse_of(t->scale.z);
    // A scale that is not positive leaves the culling nothing to go on: every cell of the box.
    if (t->scale.x > 0.0f && t->scale.y > 0.0f && t->scale.z > 0.0f) {
        physics_terrain_collider_query(t, cell_floor(lo.x * ix), cell_floor(lo.z * iz), cell_floor(hi.x * ix),
                                       cell_floor(hi.z * iz), height_clamp(floorf(lo.y * iy)),
                                       height_clamp(ceilf(hi.y * iy)), TerrainRay::patch, &ray);
    } else {
        terrain_each_triangle(t, lo, hi, [&](const TriangleCollider& tri, i32) { ray.triangle(tri); });
    }
    if (!ray.found) return 0;
    ray.best.subshape = -1;
    *out = ray.best;
    return 1;
}

b32 physics_terrain_collider_point_contact(vec3 point, const TerrainCollider* t, f32 margin, ColliderContact* out) {
    f32 cur = margin;
    b32 found = 0;
    ColliderContact best;
    const vec3 m = pv3(margin, margin, margin);
    terrain_each_triangle(t, pv3_sub(point, m), pv3_add(point, m), [&](const TriangleCollider& tri, i32) {
        const Collider c = as_collider(tri);
        ColliderContact r;
        memset(&r, 0, sizeof(r));
        // cur shrinks to the best distance, so later triangles are asked for closer contacts only;
        // the comparison after it keeps the earlier triangle on a tie.
        if (!physics_point_contact(point, &c, pv3(0, 0, 0), TERRAIN_IDENTITY, 1.0f, cur, &r)) return;
        if (found && !(r.distance < best.distance)) return;
        best = r;
        cur = r.distance;
        found = 1;
    });
    if (!found) return 0;
    best.subshape = -1;
    *out = best;
    return 1;
}

// ---------------------------------------------------------------------------
// Contact

static inline vec3 upward_normal(const TriangleCollider& tri) {
    // Not normalised: the length is twice the triangle's area, which lets callers recognise
    // degenerate triangles. A vertical triangle has n.y = 0 and keeps the direction of its
    // winding.
    vec3 n = pv3_cross(pv3_sub(tri.point_b, tri.point_a), pv3_sub(tri.point_c, tri.point_a));
    return n.y < 0.0f ? pv3_neg(n) : n;
}

// The sign tells on which side of the line p to q the point m lies, seen along y; zero is on the
// line. p = (0, 0), q = (1, 0) and m = (0, 1) in x and z give 1.
static inline f32 side_xz(vec3 p, vec3 q, vec3 m) { return (q.x - p.x) * (m.z - p.z) - (q.z - p.z) * (m.x - p.x); }

static inline f32 core_radius(const Collider* c) {
    if (c->type == ColliderType_Sphere) return c->sphere.radius;
    if (c->type == ColliderType_Capsule) return c->capsule.radius;
    return 0.0f;
}

// Works in the terrain's frame and returns the one contact of smallest distance, which is the
// deepest when shapes overlap. A shape whose box centre has sunk below a triangle's plane is
// measured against that plane, so it is pushed back up; otherwise the ordinary pair test decides.
b32 physics_terrain_collider_collide(const Collider* shape, vec3 position, quat rotation, f32 scale,
                                     const TerrainCollider* t, f32 margin, ColliderContact* out) {
    aabb box;
    collider_compute_aabb(&box, shape, position, rotation, scale);
    const vec3 m = pv3_scale(pv3_add(box.min, box.max), 0.5f);
    f32 cur = margin;
    b32 found = 0;
    ColliderContact best;
    const vec3 lo = pv3_sub(box.min, pv3(margin, margin, margin));
    vec3 hi = pv3_add(box.max, pv3(margin, margin, margin));
    hi.y = INFINITY;  // every triangle reaching the shape's lowest point counts
    terrain_each_triangle(t, lo, hi, [&](const TriangleCollider& tri, i32) {
        const vec3 n = upward_normal(tri);
        ColliderContact r;
        memset(&r, 0, sizeof(r));
        if (pv3_dot(pv3_sub(m, tri.point_a), n) < 0.0f) {
            if (!(pv3_len_sq(n) >= 1e-12f)) return;
            // Below the plane, a triangle counts only if the centre is straight under it. Zero
            // passes for both signs, so a centre under a shared edge is not lost between two
            // triangles.
            const f32 s0 = side_xz(tri.point_a, tri.point_b, m), s1 = side_xz(tri.point_b, tri.point_c, m),
                      s2 = side_xz(tri.point_c, tri.point_a, m);
            if (!((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0))) return;
            const vec3 nh = pv3_scale(n, 1.0f / pv3_len(n));
            ConvexSupport sup;
            collider_support(&sup, shape, pv3_neg(nh), pv3(0, 0, 0), rotation);
            // The shape's lowest point along the normal, with the radius of a sphere or capsule
            // added beyond the support point. Support is taken about the origin, so scale applies
            // before position.
            const vec3 d = pv3_add(position, pv3_scale(pv3_sub(sup.point, pv3_scale(nh, core_radius(shape))), scale));
            // Negative under the plane: a sphere of radius 0.5 whose centre is 0.2 below flat
            // ground gives -0.7. Subtracting depth along the normal puts point_b on the plane.
            const f32 depth = pv3_dot(nh, pv3_sub(d, tri.point_a));
            r.point_a = d;
            r.point_b = pv3_sub(d, pv3_scale(nh, depth));
            r.normal_a = pv3_neg(nh);
            r.normal_b = nh;
            r.distance = depth;
            r.subshape = 0;
        } else {
            const Collider c = as_collider(tri);
            if (!collider_collide(shape, position, rotation, scale, &c, pv3(0, 0, 0), TERRAIN_IDENTITY, 1.0f, cur, &r))
                return;
        }
        if (found && !(r.distance < best.distance)) return;
        best = r;
        cur = r.distance;
        found = 1;
    });
    if (!found) return 0;
    *out = best;
    return 1;
}

// ---------------------------------------------------------------------------
// Normals and active edges

vec3 physics_terrain_triangle_normal(const TerrainCollider* t, i32 row, i32 col, i32 tri_index) {
    // A cell outside the grid, an absent triangle and one without area all give the zero vector,
    // which the active edge test in the cast takes as having no neighbour.
    if (row < 0 || col < 0 || row >= t->rows || col >= t->cols) return pv3(0, 0, 0);
    if (!((physics_terrain_cell_tri_bits(t, row, col) >> tri_index) & 1u)) return pv3(0, 0, 0);
    TriangleCollider tri[2];
    physics_terrain_cell_triangles(t, row, col, physics_terrain_cell_flip(t, row, col), &tri[0], &tri[1]);
    const vec3 n = upward_normal(tri[tri_index]);
    const f32 l2 = pv3_len_sq(n);
    if (l2 < 1e-20f) return pv3(0, 0, 0);
    return pv3_scale(n, 1.0f / sqrtf(l2));
}

enum TerrainSide { SIDE_LEFT, SIDE_RIGHT, SIDE_UPPER, SIDE_LOWER, SIDE_DIAGONAL };

// Indexed by flip, triangle and edge k, where edge k runs from corner k to the next. Upper is the
// side towards row - 1 and lower the side towards row + 1.
static const u8 EDGE_SIDE[2][2][3] = {
    {{SIDE_LEFT, SIDE_LOWER, SIDE_DIAGONAL}, {SIDE_DIAGONAL, SIDE_RIGHT, SIDE_UPPER}},
    {{SIDE_LEFT, SIDE_DIAGONAL, SIDE_UPPER}, {SIDE_LOWER, SIDE_RIGHT, SIDE_DIAGONAL}},
};

// Whatever the flip, a cell's left side belongs to its first triangle and its right side to its
// second. The triangle on an upper or lower side depends on the neighbour's own flip, so that is
// read after the bounds check, as the lookup needs a valid cell.
vec3 physics_terrain_edge_neighbour_normal(const TerrainCollider* t, i32 row, i32 col, b32 flip, i32 tri, i32 k) {
    switch (EDGE_SIDE[flip ? 1 : 0][tri][k]) {
        case SIDE_LEFT:
            return physics_terrain_triangle_normal(t, row, col - 1, 1);
        case SIDE_RIGHT:
            return physics_terrain_triangle_normal(t, row, col + 1, 0);
        case SIDE_UPPER:
            if (row - 1 < 0 || col < 0 || col >= t->cols) return pv3(0, 0, 0);
            return physics_terrain_triangle_normal(t, row - 1, col, physics_terrain_cell_flip(t, row - 1, col) ? 1 : 0);
        case SIDE_LOWER:
            if (row + 1 >= t->rows || col < 0 || col >= t->cols) return pv3(0, 0, 0);
            return physics_terrain_triangle_normal(t, row + 1, col, physics_terrain_cell_flip(t, row + 1, col) ? 0 : 1);
        default:
            return physics_terrain_triangle_normal(t, row, col, 1 - tri);
    }
}

vec3 physics_terrain_active_edge_normal(const TriangleCollider* tri, vec3 nf, u32 bits, vec3 p, vec3 nc) {
    if (bits == 0) return nf;
    // nf is a unit vector, so multiplying by the length of nc compares the cosine without
    // normalising nc. A normal this close to the face's is kept whichever feature was hit.
    if (pv3_dot(nc, nf) > 0.999848f * pv3_len(nc)) return nc;
    const vec3 e1 = pv3_sub(tri->point_b, tri->point_a), e2 = pv3_sub(tri->point_c, tri->point_a);
    const f32 d11 = pv3_dot(e1, e1), d22 = pv3_dot(e2, e2), d12 = pv3_dot(e1, e2);
    const f32 det = d11 * d22 - d12 * d12;
    if (det < 1e-20f) return nc;
    const vec3 ap = pv3_sub(p, tri->point_a);
    const f32 p1 = pv3_dot(ap, e1), p2 = pv3_dot(ap, e2);
    // Barycentric weights of p: near 1 at their own corner and 0 on the opposite edge.
    const f32 wb = (p1 * d22 - p2 * d12) / det, wc = (p2 * d11 - p1 * d12) / det, wa = 1.0f - wb - wc;
    u32 feature;
    // Bit k is the edge from corner k to the next, so a corner has two bits. Corners are tested
    // before edges because two weights are near 0 there. Weights (0.5, 0.5, 0) pick edge ab, bit
    // 1; a point inside the triangle takes the face normal.
    if (wa > 0.9999f) feature = 1u | 4u;
    else if (wb > 0.9999f) feature = 1u | 2u;
    else if (wc > 0.9999f) feature = 2u | 4u;
    else if (wa < 1e-4f) feature = 2u;
    else if (wb < 1e-4f) feature = 4u;
    else if (wc < 1e-4f) feature = 1u;
    else return nf;
    return (feature & bits) ? nc : nf;
}

// ---------------------------------------------------------------------------
// Cast

// Entry parameter of the ray o + t d into the box, FLT_MAX for none.
static f32 slab_entry(vec3 o, vec3 d, vec3 lo, vec3 hi) {
    f32 enter = -FLT_MAX, leave = FLT_MAX;
    for (i32 a = 0; a < 3; ++a) {
        const f32 oa = pv3_comp(o, a), da = pv3_comp(d, a), la = pv3_comp(lo, a), ha = pv3_comp(hi, a);
        if (fabsf(da) < 1e-12f) {
            if (oa < la || oa > ha) return FLT_MAX;
            continue;
        }
        // The clamp keeps an overflowing quotient finite, so it can still be compared with the
        // starting bounds.
        f32 t0 = pclampf((la - oa) / da, -FLT_MAX, FLT_MAX), t1 = pclampf((ha - oa) / da, -FLT_MAX, FLT_MAX);
        if (t0 > t1) {
            const f32 s = t0;
            t0 = t1;
            t1 = s;
        }
        if (t0 > enter) enter = t0;
        if (t1 < leave) leave = t1;
    }
    // A box behind the origin is no entry. An origin inside the box gives a negative value, and an
    // entry beyond the end of the motion is left to the caller to reject.
    if (leave < enter || leave < 0.0f) return FLT_MAX;
    return enter;
}

b32 physics_terrain_collider_cast(const Collider* a, vec3 start, quat qa, f32 sa, vec3 end, const Collider* b,
                                  vec3 pb, quat qb, f32 sb, PhysicsCastHit* out) {
    if (a->type == ColliderType_Terrain && b->type == ColliderType_Terrain) return 0;
    // A moving terrain is handled as the other shape moving the opposite way against a resting
    // terrain. That hit lies where the terrain started, so its point is carried along by the
    // distance travelled, and the two normals trade places.
    if (a->type == ColliderType_Terrain) {
        const vec3 m = pv3_sub(end, start);
        const f32 len = pv3_len(m);
        if (len < 1e-10f) return 0;
        PhysicsCastHit h;
        if (!physics_terrain_collider_cast(b, pb, qb, sb, pv3_sub(pb, m), a, start, qa, sa, &h)) return 0;
        h.point = pv3_add(h.point, pv3_scale(m, h.distance / len));
        const vec3 n = h.normal;
        h.normal = h.target_normal;
        h.target_normal = n;
        *out = h;
        return 1;
    }
    const TerrainCollider* t = &b->terrain;
    const quat nqb = pq_normalize(qb);
    vec3 ls, le;
    // The whole cast runs in the terrain's frame, where cells are aligned to the axes. sb must not
    // be zero, since the relative scale divides by it.
    physics_inverse_transform_point(&ls, start, pb, qb, sb);
    physics_inverse_transform_point(&le, end, pb, qb, sb);
    const quat lq = pq_mul(pq_conj(nqb), qa);
    const f32 lscale = sa / sb;
    const vec3 delta = pv3_sub(le, ls);
    const f32 len = pv3_len(delta);
    if (len < 1e-10f) return 0;
    aabb box;
    collider_compute_aabb(&box, a, ls, lq, lscale);
    const vec3 c0 = pv3_scale(pv3_add(box.min, box.max), 0.5f), ext = pv3_scale(pv3_sub(box.max, box.min), 0.5f);
    // Spans the shape's box at both ends of the motion, which covers what it passes through in
    // between.
    const vec3 lo = pv3_min(box.min, pv3_add(box.min, delta)), hi = pv3_max(box.max, pv3_add(box.max, delta));
    b32 found = 0;
    PhysicsCastHit best;
    const f32 ix = inverse_of(t->scale.x), iy = inverse_of(t->scale.y), iz = inverse_of(t->scale.z);
    // The callback is a plain function pointer, so the lambda cannot capture and gets its state
    // through the user pointer.
    struct Ctx {
        const TerrainCollider* t;
        const Collider* a;
        vec3 ls, le, delta, c0, ext;
        quat lq;
        f32 lscale, len;
        b32* found;
        PhysicsCastHit* best;
    } ctx = {t, a, ls, le, delta, c0, ext, lq, lscale, len, &found, &best};
    physics_terrain_collider_query(
        t, cell_floor(lo.x * ix), cell_floor(lo.z * iz), cell_floor(hi.x * ix), cell_floor(hi.z * iz),
        height_clamp(floorf(lo.y * iy)), height_clamp(ceilf(hi.y * iy)),
        [](const TerrainSummary* p, u64 mask, void* user) {
            Ctx& c = *(Ctx*)user;
            const TerrainCollider* t = c.t;
            while (mask) {
                const i32 bit = __builtin_ctzll(mask);
                mask &= mask - 1;
                const i32 row = p->z0 + bit / 8, col = p->x0 + bit % 8;
                if (row >= t->rows || col >= t->cols) continue;
                // Growing the cell by the shape's half extents lets the moving box be tested as
                // its centre alone.
                const vec3 cell_lo = {(f32)col * t->scale.x - c.ext.x, (f32)p->child_min[bit] * t->scale.y - c.ext.y,
                                      (f32)row * t->scale.z - c.ext.z};
                const vec3 cell_hi = {(f32)(col + 1) * t->scale.x + c.ext.x,
                                      (f32)p->child_max[bit] * t->scale.y + c.ext.y,
                                      (f32)(row + 1) * t->scale.z + c.ext.z};
                const f32 te = slab_entry(c.c0, c.delta, cell_lo, cell_hi);
                // te * len is the earliest distance at which the boxes can meet, so a cell that
                // cannot beat the best hit is skipped before its triangles are built.
                if (te > 1.0f || (*c.found && !(te * c.len < c.best->distance))) continue;
                TriangleCollider tri[2];
                physics_terrain_cell_triangles(t, row, col, (p->flip_bits >> bit) & 1u, &tri[0], &tri[1]);
                for (i32 k = 0; k < 2; ++k) {
                    if (!(((k ? p->tri1_bits : p->tri0_bits) >> bit) & 1u)) continue;
                    // Triangles block from above only: motion along the upward normal passes
                    // through.
                    if (pv3_dot(upward_normal(tri[k]), c.delta) > 0.0f) continue;
                    const Collider tc = as_collider(tri[k]);
                    PhysicsCastHit h;
                    if (!collider_cast(c.a, c.ls, c.lq, c.lscale, c.le, &tc, pv3(0, 0, 0), TERRAIN_IDENTITY, 1.0f, &h))
                        continue;
                    if (*c.found && !(h.distance < c.best->distance)) continue;
                    // Packs cell and triangle into one number, unpacked after the walk. With cols
                    // = 10, row 2, column 3 and the second triangle give 47, and 47 >> 1 = 23
                    // leads back to row 2, column 3.
                    h.subshape = (row * t->cols + col) * 2 + k;
                    *c.best = h;
                    *c.found = 1;
                }
            }
        },
        &ctx);
    if (!found) return 0;
    // Active edges: a hit on an edge shared with a coplanar or concave neighbour reports the face.
    const i32 tri_index = best.subshape & 1, cell = best.subshape >> 1;
    const i32 row = cell / t->cols, col = cell % t->cols;
    const b32 flip = physics_terrain_cell_flip(t, row, col);
    TriangleCollider tris[2];
    physics_terrain_cell_triangles(t, row, col, flip, &tris[0], &tris[1]);
    const TriangleCollider& tri = tris[tri_index];
    const vec3 cr = pv3_cross(pv3_sub(tri.point_b, tri.point_a), pv3_sub(tri.point_c, tri.point_a));
    const f32 s = cr.y < 0.0f ? -1.0f : 1.0f;
    const f32 crl = pv3_len(cr);
    const vec3 nf = crl > 0.0f ? pv3_scale(cr, s / crl) : pv3(0, 0, 0);
    const vec3 corners[3] = {tri.point_a, tri.point_b, tri.point_c};
    u32 active = 0;
    for (i32 k = 0; k < 3; ++k) {
        // Reversing the edges together with the normal keeps them running the same way round nf,
        // which the sign of the triple product below depends on.
        const vec3 e = pv3_scale(pv3_sub(corners[(k + 1) % 3], corners[k]), s);
        const vec3 nn = physics_terrain_edge_neighbour_normal(t, row, col, flip, tri_index, k);
        const f32 d = pv3_dot(nf, nn);
        // An edge is active when the neighbour bends away convexly by enough, or folds back almost
        // onto the face. A missing neighbour has a zero normal, giving d = 0 and a product of 0,
        // so border edges are active. An equal normal gives d = 1 and is not.
        if (d < -0.999848f || (pv3_dot(pv3_cross(nf, nn), e) >= 0.0f && d < 0.996195f)) active |= 1u << k;
    }
    // With three active edges the cast's own normal stands. Otherwise the choice needs best.point
    // in the terrain's frame, so it must come before the transforms below.
    if (active != 7u) {
        vec3 n = physics_terrain_active_edge_normal(&tri, nf, active, best.point, best.target_normal);
        const f32 nl = pv3_len(n);
        if (nl > 0.0f) n = pv3_scale(n, 1.0f / nl);
        best.target_normal = n;
        best.normal = pv3_neg(n);
    }
    // Back to the caller's frame: the point takes scale, rotation and position, the normals just
    // the rotation, so they keep their length, and the distance just the scale.
    physics_transform_point(&best.point, best.point, pb, nqb, sb);
    physics_quat_rotate(&best.normal, best.normal, nqb);
    physics_quat_rotate(&best.target_normal, best.target_normal, nqb);
    best.distance *= sb;
    *out = best;
    return 1;
}
