// Scatter collision grid and the species scatter.
#include "qv/src/engine/procgen/geometry/pg_scatter.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Collision grid

// floor of v as a cell number, held inside the i32 range.
static i32 cell_of(f32 v) {
    // Both tests come before the cast, as converting an out-of-range float to i32 is undefined.
    // The first is negated so that NaN also ends at the low bound. Stopping at 2^30 leaves
    // headroom for the small cell offsets added later.
    const f32 f = floorf(v);
    if (!(f > -1073741824.f)) return -1073741824;
    if (f > 1073741824.f) return 1073741824;
    return (i32)f;
}

// Each cell heads a linked list in links, with -1 for an empty one. The extra cell per axis gives
// the far edge a cell of its own: a range of 16 with cell size 8 makes 3 cells, and 16 itself
// falls into cell 2.
PgScatterGrid* pg_scatter_grid_create(Allocator* allocator, vec2 min, vec2 max, f32 cell_size) {
    QV_ASSERT_MSG(cell_size > 0.f, PG_SCATTER_MSG_CELL_SIZE);
    PgScatterGrid* g = (PgScatterGrid*)allocator->alloc(allocator->user, sizeof(PgScatterGrid), 16, 1);
    g->alloc = *allocator;
    g->origin[0] = min.x;
    g->origin[1] = min.y;
    g->cell_size = cell_size;
    g->cells_x = (u32)ceilf((max.x - min.x) / cell_size) + 1;
    g->cells_z = (u32)ceilf((max.y - min.y) / cell_size) + 1;
    const u64 cells = (u64)g->cells_x * g->cells_z;
    g->heads = (i32*)allocator->alloc(allocator->user, cells * sizeof(i32), 16, 0);
    for (u64 i = 0; i < cells; ++i) g->heads[i] = -1;
    pg_array_init(&g->shapes, &g->alloc, 256);
    pg_array_init(&g->links, &g->alloc, 512);
    return g;
}

// Returns 0 and leaves out alone when the rectangle misses the grid completely. Otherwise the
// range is clamped and inclusive at both ends, so callers can index heads with it directly.
b32 pg_scatter_grid_cell_range(const PgScatterGrid* g, f32 x0, f32 x1, f32 z0, f32 z1, PgScatterCellRange* out) {
    PgScatterCellRange r;
    r.x0 = cell_of((x0 - g->origin[0]) / g->cell_size);
    r.x1 = cell_of((x1 - g->origin[0]) / g->cell_size);
    r.z0 = cell_of((z0 - g->origin[1]) / g->cell_size);
    r.z1 = cell_of((z1 - g->origin[1]) / g->cell_size);
    if (r.x1 < 0 || r.z1 < 0 || r.x0 >= (i32)g->cells_x || r.z0 >= (i32)g->cells_z) return 0;
    if (r.x0 < 0) r.x0 = 0;
    if (r.z0 < 0) r.z0 = 0;
    if (r.x1 > (i32)g->cells_x - 1) r.x1 = (i32)g->cells_x - 1;
    if (r.z1 > (i32)g->cells_z - 1) r.z1 = (i32)g->cells_z - 1;
    *out = r;
    return 1;
}

// A shape is stored once in shapes and linked from each cell its bounding rectangle touches, the
// newest link in front. One lying wholly outside the grid is dropped, so later tests never see it.
void pg_scatter_grid_insert(PgScatterGrid* g, const PgScatterShape* shape) {
    f32 ex = shape->half_x, ez = shape->half_z;
    if (shape->is_box) {
        const f32 c = fabsf(shape->cos), s = fabsf(shape->sin);
        // Half extents of the rotated box along the axes. Half sizes of 2 and 1 turned a quarter,
        // with sin 1 and cos 0, give ex = 1 and ez = 2.
        ex = c * shape->half_x + s * shape->half_z;
        ez = s * shape->half_x + c * shape->half_z;
    }
    PgScatterCellRange r;
    if (!pg_scatter_grid_cell_range(g, shape->x - ex, shape->x + ex, shape->z - ez, shape->z + ez, &r)) return;
    const i32 index = (i32)g->shapes.count;
    pg_array_push(&g->shapes, *shape);
    for (i32 z = r.z0; z <= r.z1; ++z) {
        for (i32 x = r.x0; x <= r.x1; ++x) {
            i32* head = &g->heads[(u64)z * g->cells_x + (u64)x];
            pg_array_push(&g->links, PgScatterLink{index, *head});
            *head = (i32)g->links.count - 1;
        }
    }
}

void pg_scatter_grid_add_circle(PgScatterGrid* g, f32 x, f32 z, f32 radius) {
    const PgScatterShape s = {x, z, radius, radius, 0.f, 1.f, 0};
    pg_scatter_grid_insert(g, &s);
}

void pg_scatter_grid_add_box(PgScatterGrid* g, f32 x, f32 z, f32 half_x, f32 half_z, f32 angle) {
    const PgScatterShape s = {x, z, half_x, half_z, sinf(angle), cosf(angle), 1};
    pg_scatter_grid_insert(g, &s);
}

static f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Touching does not count as overlap, because both tests are strict. For a box the circle's centre
// is turned into the box's frame and measured against the nearest point of the box: with half
// sizes 1, a circle of radius 1 at distance 2 along an axis gives ex = 1, and 1 > 1 fails.
b32 pg_scatter_shape_overlaps(const PgScatterShape* s, f32 x, f32 z, f32 radius) {
    const f32 dx = x - s->x, dz = z - s->z;
    if (!s->is_box) {
        const f32 r = radius + s->half_x;
        return r * r > dx * dx + dz * dz;
    }
    const f32 u = s->cos * dx + s->sin * dz, v = s->cos * dz - s->sin * dx;
    const f32 ex = u - clampf(u, -s->half_x, s->half_x), ez = v - clampf(v, -s->half_z, s->half_z);
    return radius * radius > ex * ex + ez * ez;
}

// A circle wholly outside the grid is reported free, which matches insert dropping such shapes. A
// shape spanning several cells may be tested more than once, with the same answer.
b32 pg_scatter_grid_is_free(const PgScatterGrid* g, f32 x, f32 z, f32 radius) {
    PgScatterCellRange r;
    if (!pg_scatter_grid_cell_range(g, x - radius, x + radius, z - radius, z + radius, &r)) return 1;
    for (i32 cz = r.z0; cz <= r.z1; ++cz) {
        for (i32 cx = r.x0; cx <= r.x1; ++cx) {
            for (i32 l = g->heads[(u64)cz * g->cells_x + (u64)cx]; l >= 0; l = g->links.data[l].next)
                if (pg_scatter_shape_overlaps(&g->shapes.data[g->links.data[l].shape], x, z, radius)) return 0;
        }
    }
    return 1;
}

// Test and insert are separate steps on unsynchronised arrays, so a grid must be used by one
// thread at a time.
b32 pg_scatter_grid_try_add_circle(PgScatterGrid* g, f32 x, f32 z, f32 radius) {
    if (!pg_scatter_grid_is_free(g, x, z, radius)) return 0;
    pg_scatter_grid_add_circle(g, x, z, radius);
    return 1;
}

// ---------------------------------------------------------------------------
// Hashes

static inline u32 mix(u32 h) {
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

u32 pg_scatter_hash2(u32 h, u32 v) { return mix(h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2))); }
// Keeping the top 24 bits lets an f32 hold the number exactly, so the result stays below 1: the
// largest is 16777215 / 16777216.
f32 pg_scatter_hash2_unit(u32 h, u32 v) { return (f32)(pg_scatter_hash2(h, v) >> 8) * (1.f / 16777216.f); }
// Depends on nothing but its arguments, so a lane can work out any cell, neighbours included, in
// any order. The species index takes part, so reordering the species changes the placement.
u32 pg_scatter_cell_hash(u32 seed, u32 species, i32 cx, i32 cz) {
    return pg_scatter_hash2(pg_scatter_hash2(pg_scatter_hash2(seed ^ 0x2545F491u, species), (u32)cx), (u32)cz);
}

// ---------------------------------------------------------------------------
// Candidates

vec3* pg_scatter_normal_at(vec3* out, const PgScatterDesc* d, f32 x, f32 z) {
    if (d->normal_fn) {
        vec3 n = {0, 1, 0};
        // The callback may fill n, return a vector of its own, or return null, in which case n is
        // used as it stands, straight up unless it was changed.
        const vec3* r = d->normal_fn(&n, d->user, x, z);
        *out = r ? *r : n;
        return out;
    }
    if (d->height_fn) {
        // Height differences across a span of 0.5, with that span as the y part, form the
        // unnormalised normal, so l is at least 0.5 and never a zero divisor. On ground rising by
        // 1 per unit of x, dx = -0.5 and the normal is about (-0.71, 0.71, 0).
        const f32 dx = d->height_fn(d->user, x - 0.25f, z) - d->height_fn(d->user, x + 0.25f, z);
        const f32 dz = d->height_fn(d->user, x, z - 0.25f) - d->height_fn(d->user, x, z + 0.25f);
        const f32 l = sqrtf(dx * dx + 0.25f + dz * dz);
        *out = vec3{dx / l, 0.5f / l, dz / l};
        return out;
    }
    *out = vec3{0, 1, 0};
    return out;
}

static quat quat_mul(quat a, quat b) {
    return quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The candidate of a cell before thinning; 0 when a test fails.
static b32 candidate_core(const PgScatterDesc* d, u32 j, i32 cx, i32 cz, b32 neighbour_check, f32 s,
                          PgScatterInstance* out) {
    const PgScatterSpecies* sp = &d->species[j];
    const u32 e = pg_scatter_cell_hash(d->seed, j, cx, cz);
    f32 u[10];  // u_10 only decides a weighted keep
    u[0] = pg_scatter_hash2_unit(e, 0);
    u[1] = pg_scatter_hash2_unit(e, 1);
    // One candidate per square cell of side 1 / s, which gives the density. For density 4, s is 2
    // and a cell is 0.5 wide, so cell 3 with u[0] = 0.5 lands on x = 1.75.
    const f32 x = ((f32)cx + u[0]) / s, z = ((f32)cz + u[1]) / s;
    // The upper bounds are exclusive, so regions sharing an edge do not both keep a candidate on
    // it. Neighbour checks skip this test, so candidates just outside still thin those inside.
    if (!neighbour_check && !(x >= d->region_min.x && x < d->region_max.x && z >= d->region_min.y && z < d->region_max.y))
        return 0;
    for (u32 k = 2; k < 10; ++k) u[k] = pg_scatter_hash2_unit(e, k);
    const f32 h = d->height_fn ? d->height_fn(d->user, x, z) : 0.f;
    // Equal limits, such as both zero, switch the height test off. It looks at the ground height,
    // before y_offset is added.
    if (sp->height_max > sp->height_min && !(h >= sp->height_min && h <= sp->height_max)) return 0;
    vec3 n;
    pg_scatter_normal_at(&n, d, x, z);
    if (sp->min_normal_y > 0.f && !(n.y >= sp->min_normal_y)) return 0;
    vec3 scale = {1, 1, 1};
    // An all-zero scale_max leaves the scale at 1. The uniform case draws from the x range alone.
    if (sp->scale_max.x != 0.f || sp->scale_max.y != 0.f || sp->scale_max.z != 0.f) {
        scale.x = sp->scale_min.x + u[2] * (sp->scale_max.x - sp->scale_min.x);
        if (sp->uniform_scale) {
            scale.y = scale.z = scale.x;
        } else {
            scale.y = sp->scale_min.y + u[3] * (sp->scale_max.y - sp->scale_min.y);
            scale.z = sp->scale_min.z + u[4] * (sp->scale_max.z - sp->scale_min.z);
        }
    }
    const f32 yaw = (sp->yaw_min == 0.f && sp->yaw_max == 0.f) ? u[5] * PG_TAU
                                                               : sp->yaw_min + u[5] * (sp->yaw_max - sp->yaw_min);
    const quat yq = {0.f, sinf(yaw * 0.5f), 0.f, cosf(yaw * 0.5f)};
    quat rotation = yq;
    if (sp->align > 0.f) {
        // Blends from straight up to the ground normal: align 0.5 goes half way before
        // normalising, 1 takes the normal itself.
        vec3 v = {sp->align * n.x, 1.f + sp->align * (n.y - 1.f), sp->align * n.z};
        const f32 vl = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
        if (vl > 0.f) v = vec3{v.x / vl, v.y / vl, v.z / vl};
        const f32 c = v.y;
        quat tilt;
        // tilt is the shortest rotation from +y to v, built from their cross product (v.z, 0,
        // -v.x) and 1 + c. As c nears -1 the divisor r goes to zero, so a half turn around z is
        // used there instead.
        if (c >= 1.f) {
            tilt = quat{0, 0, 0, 1};
        } else if (c <= -0.999999f) {
            tilt = quat{0, 0, 1, -4.37113883e-8f};
        } else {
            const f32 r = sqrtf(2.f * (1.f + c));
            tilt = quat{v.z / r, 0.f, -v.x / r, r * 0.5f};
            const f32 ql = sqrtf(tilt.x * tilt.x + tilt.z * tilt.z + tilt.w * tilt.w);
            tilt = quat{tilt.x / ql, 0.f, tilt.z / ql, tilt.w / ql};
        }
        // The right-hand factor applies first: yaw, then tilt, so the instance spins around its
        // own tilted axis.
        rotation = quat_mul(tilt, yq);
    }
    out->species = j;
    out->position = vec3{x, h + sp->y_offset, z};
    out->normal = n;
    out->rotation = rotation;
    out->scale = scale;
    out->random[0] = u[6];
    out->random[1] = u[7];
    out->random[2] = u[8];
    out->random[3] = u[9];
    out->seed = e;
    out->radius = sp->radius;
    // Called once out is filled, since the callback receives it. A weight of 0.25 keeps roughly
    // one candidate in four; 1 or more keeps it without a draw.
    if (sp->weight_fn) {
        const f32 w = sp->weight_fn(sp->user, out);
        if (w <= 0.f) return 0;
        if (w < 1.f && !(pg_scatter_hash2_unit(e, 10) < w)) return 0;
    }
    return 1;
}

// Thins by rank: a candidate falls when a neighbour closer than min_distance passes the tests and
// ranks higher. Such a neighbour counts even if it is thinned away itself, so the outcome needs no
// recursion or shared state and does not depend on the order in which cells are visited.
b32 pg_scatter_candidate(const PgScatterDesc* d, u32 j, i32 cx, i32 cz, b32 neighbour_check, PgScatterInstance* out) {
    const PgScatterSpecies* sp = &d->species[j];
    const f32 s = sqrtf(sp->density);
    if (!candidate_core(d, j, cx, cz, neighbour_check, s, out)) return 0;
    if (neighbour_check || !(sp->min_distance > 0.f)) return 1;
    const f32 md = sp->min_distance;
    // Cells to look at on each side: with density 1 and min_distance 1.5 the reach is 2, a block
    // of 5 x 5 with 24 neighbours. The cap limits the work to 80 neighbours.
    i32 reach = (i32)ceilf(s * md);
    if (reach > 4) reach = 4;
    const u32 p = pg_scatter_hash2(out->seed, 99);
    const f32 x = out->position.x, z = out->position.z;
    for (i32 dz = -reach; dz <= reach; ++dz) {
        for (i32 dx = -reach; dx <= reach; ++dx) {
            if (dx == 0 && dz == 0) continue;
            const i32 nx = cx + dx, nz = cz + dz;
            // Position and rank follow from the hash alone, so they are tested first, and
            // candidate_core with its callbacks runs only for neighbours that could win. The
            // position formula has to match the one in candidate_core.
            const u32 e2 = pg_scatter_cell_hash(d->seed, j, nx, nz);
            const f32 px = ((f32)nx + pg_scatter_hash2_unit(e2, 0)) / s - x;
            const f32 pz = ((f32)nz + pg_scatter_hash2_unit(e2, 1)) / s - z;
            if (!(px * px + pz * pz < md * md)) continue;
            const u32 p2 = pg_scatter_hash2(e2, 99);
            // Equal ranks are settled by direction: of two tied cells, one sees the other at a
            // positive offset and is itself seen at a negative one, so exactly one gives way.
            if (!(p2 > p || (p2 == p && (dz > 0 || (dz == 0 && dx > 0))))) continue;
            PgScatterInstance other;
            if (candidate_core(d, j, nx, nz, 1, s, &other)) return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The scatter

namespace {

struct SpeciesCells {
    i32 cx0, cz0;
    u32 width;
    u64 cells;
};

SpeciesCells species_cells(const PgScatterDesc* d, u32 j) {
    const f32 density = d->species[j].density;
    QV_ASSERT_MSG(density > 0.f, PG_SCATTER_MSG_NO_DENSITY, j);
    const f32 s = sqrtf(density);
    SpeciesCells c;
    c.cx0 = cell_of(s * d->region_min.x);
    c.cz0 = cell_of(s * d->region_min.y);
    const i32 cx1 = cell_of(s * d->region_max.x), cz1 = cell_of(s * d->region_max.y);
    // Widened to i64 because the difference of two clamped cell numbers can pass the i32 range. An
    // inverted region gives 0 cells, so no chunk is made and a width of 0 is never used as a
    // divisor.
    const i64 w = cx1 >= c.cx0 ? (i64)cx1 - c.cx0 + 1 : 0, h = cz1 >= c.cz0 ? (i64)cz1 - c.cz0 + 1 : 0;
    c.width = (u32)w;
    c.cells = (u64)w * (u64)h;
    QV_ASSERT_MSG(c.cells < 2147483647ull, PG_SCATTER_MSG_TOO_MANY_CELLS, j, c.cells);
    return c;
}

void scatter_setup(const PgScatterDesc* d, Allocator* allocator, PgScatterResult* result) {
    QV_ASSERT_MSG(d->species_count <= PG_SCATTER_MAX_SPECIES, PG_SCATTER_MSG_SPECIES_LIMIT, d->species_count,
                  PG_SCATTER_MAX_SPECIES);
    PgScatterWork* w = (PgScatterWork*)allocator->alloc(allocator->user, sizeof(PgScatterWork), 16, 1);
    w->alloc = *allocator;
    w->candidates =
        (PgScatterInstance*)allocator->alloc(allocator->user, PG_SCATTER_CHUNK * sizeof(PgScatterInstance), 16, 0);
    w->flags = (u8*)allocator->alloc(allocator->user, PG_SCATTER_CHUNK, 16, 1);
    // The grid before the instances: from an arena the instance array is then the latest
    // allocation and grows in place while no footprint is added.
    w->grid = d->grid ? d->grid : pg_scatter_grid_create(allocator, d->region_min, d->region_max, 8.f);
    pg_array_init(&w->instances, &w->alloc, 256);
    // Clearing also sets species_start[0] to 0, which no later step writes.
    memset(result, 0, sizeof(*result));
    result->work = w;
}

// Writes nothing but entries lo to hi - 1 of the given arrays, so separate ranges can be computed
// side by side. With width 10, cell 23 becomes column 3 of row 2.
void candidates_range(const PgScatterDesc* d, u32 j, const SpeciesCells* c, u64 chunk_start, u32 lo, u32 hi,
                      PgScatterInstance* candidates, u8* flags) {
    for (u32 k = lo; k < hi; ++k) {
        const u64 cell = chunk_start + k;
        const i32 cx = c->cx0 + (i32)(cell % c->width), cz = c->cz0 + (i32)(cell / c->width);
        flags[k] = (u8)pg_scatter_candidate(d, j, cx, cz, 0, &candidates[k]);
    }
}

// Must run in cell order on one thread, because each accepted footprint decides what still fits:
// earlier species and cells win. With a caller's grid, shapes already in it block instances, and
// the new footprints remain there afterwards.
void accept_chunk(const PgScatterDesc* d, u32 j, u32 n, const PgScatterInstance* candidates, const u8* flags,
                  PgScatterWork* w) {
    const PgScatterSpecies* sp = &d->species[j];
    for (u32 k = 0; k < n; ++k) {
        if (!flags[k]) continue;
        const PgScatterInstance* inst = &candidates[k];
        // The veto comes before the footprint test, so the callback may approve an instance that
        // the grid then refuses.
        if (sp->accept_fn && sp->accept_fn(sp->user, inst) == 0) continue;
        if (inst->radius > 0.f) {
            if (!pg_scatter_grid_is_free(w->grid, inst->position.x, inst->position.z, inst->radius)) continue;
            pg_scatter_grid_add_circle(w->grid, inst->position.x, inst->position.z, inst->radius);
        }
        pg_array_push(&w->instances, *inst);
    }
}

void scatter_finish(const PgScatterDesc* d, PgScatterResult* result) {
    PgScatterWork* w = result->work;
    // Unused species get the final count as their start, so their ranges are empty.
    for (u32 j = d->species_count + 1; j <= PG_SCATTER_MAX_SPECIES; ++j) result->species_start[j] = w->instances.count;
    // Taken at the end, as a push may move the array.
    result->instances = w->instances.data;
    result->count = w->instances.count;
}

}  // namespace

void pg_scatter(const PgScatterDesc* d, Allocator* allocator, PgScatterResult* result) {
    scatter_setup(d, allocator, result);
    PgScatterWork* w = result->work;
    for (u32 j = 0; j < d->species_count; ++j) {
        const SpeciesCells c = species_cells(d, j);
        for (u64 first = 0; first < c.cells; first += PG_SCATTER_CHUNK) {
            const u32 n = (u32)(c.cells - first < PG_SCATTER_CHUNK ? c.cells - first : PG_SCATTER_CHUNK);
            candidates_range(d, j, &c, first, 0, n, w->candidates, w->flags);
            accept_chunk(d, j, n, w->candidates, w->flags, w);
        }
        result->species_start[j + 1] = w->instances.count;
    }
    scatter_finish(d, result);
}

// The shared side of pg_scatter_lanes: chunks of every species in one sequence, claimed one at a time
// by any lane whose ring slot is free, computed into that slot and accepted by lane 0 in sequence, so
// that no lane waits for the others between chunks. Every word that changes hands sits on its own line.
struct PgScatterRingSlot {
    alignas(64) u32 ready;  // event word: chunk index + 1 once that chunk's candidates are in the slot
    u32 ready_sleepers;
    PgScatterInstance* candidates;  // PG_SCATTER_CHUNK
    u8* flags;                      // PG_SCATTER_CHUNK
    u32 kept;  // PG_SCATTER_NOT_COMPACTED, or the candidates kept, compacted to the front
};

// A chunk of a species that accepts every candidate (no accept function, no footprint) is compacted
// by the lane that computed it, and lane 0 appends it whole.
#define PG_SCATTER_NOT_COMPACTED 0xFFFFFFFFu

struct PgScatterRing {
    alignas(64) u32 cursor;  // next chunk to claim
    alignas(64) u32 accepted;  // event word: chunks lane 0 has accepted
    u32 accepted_sleepers;
    alignas(64) u32 slot_count;
    u32 total;  // chunks of all species
    u32 chunk_start[PG_SCATTER_MAX_SPECIES + 1];  // first chunk of each species, then total
    PgScatterRingSlot* slots;
};

namespace {

// Chunks of species j start at chunk_start[j]; the last entry is the total.
void ring_chunks(const PgScatterDesc* d, PgScatterRing* ring) {
    u64 total = 0;
    for (u32 j = 0; j < d->species_count; ++j) {
        ring->chunk_start[j] = (u32)total;
        total += (species_cells(d, j).cells + PG_SCATTER_CHUNK - 1) / PG_SCATTER_CHUNK;
    }
    // Slots publish g + 1 in a u32, so the total must stay below the point where that would wrap
    // to 0.
    QV_ASSERT(total < 0xFFFFFFFFull);
    ring->chunk_start[d->species_count] = (u32)total;
    ring->total = (u32)total;
}

// The candidates of chunk g into its ring slot, then published.
void ring_compute(const PgScatterDesc* d, PgScatterRing* ring, u32 g) {
    // Species without chunks share their start with the next one and are passed over: with starts
    // 0, 3, 3, 5, chunk 3 belongs to species 2.
    u32 j = 0;
    while (ring->chunk_start[j + 1] <= g) ++j;
    const SpeciesCells c = species_cells(d, j);
    const u64 first = (u64)(g - ring->chunk_start[j]) * PG_SCATTER_CHUNK;
    const u32 n = (u32)(c.cells - first < PG_SCATTER_CHUNK ? c.cells - first : PG_SCATTER_CHUNK);
    PgScatterRingSlot* slot = &ring->slots[g % ring->slot_count];
    candidates_range(d, j, &c, first, 0, n, slot->candidates, slot->flags);
    // Set anew for each chunk, since a reused slot still holds the value of the one before.
    slot->kept = PG_SCATTER_NOT_COMPACTED;
    const PgScatterSpecies* sp = &d->species[j];
    if (!sp->accept_fn && !(sp->radius > 0.f)) {
        u32 kept = 0;
        for (u32 k = 0; k < n; ++k) {
            if (!slot->flags[k]) continue;
            // kept never exceeds k, so a copy lands on an entry that has already been read.
            if (kept != k) slot->candidates[kept] = slot->candidates[k];
            kept += 1;
        }
        slot->kept = kept;
    }
    // Posted last: lane 0 reads the slot as soon as it sees g + 1.
    lane_post_store(&slot->ready, g + 1, &slot->ready_sleepers);
}

}  // namespace

// Each lane of the group calls this with the same result. Lane 0 alone touches the grid, the
// instance array and species_start; the others just fill ring slots, so the height, normal and
// weight callbacks can run on several lanes at once. Acceptance follows chunk order, which gives
// the instances the same order as pg_scatter.
void pg_scatter_lanes(const PgScatterDesc* d, Allocator* allocator, PgScatterResult* result) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "pg_scatter_lanes: needs a lane context");
    const b32 main_lane = ctx->lane == 0;
    if (ctx->lane_count == 1) {
        pg_scatter(d, allocator, result);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        return;
    }
    if (main_lane) {
        // The ring before the set-up, so that the instance array stays the latest allocation.
        const u32 slot_count = ctx->lane_count * 2 < 32 ? ctx->lane_count * 2 : 32;
        PgScatterRing* ring = (PgScatterRing*)allocator->alloc(allocator->user, sizeof(PgScatterRing), 64, 1);
        ring->slots = (PgScatterRingSlot*)allocator->alloc(allocator->user, slot_count * sizeof(PgScatterRingSlot), 64, 1);
        ring->slot_count = slot_count;
        for (u32 i = 0; i < slot_count; ++i) {
            ring->slots[i].candidates = (PgScatterInstance*)allocator->alloc(
                allocator->user, PG_SCATTER_CHUNK * sizeof(PgScatterInstance), 16, 0);
            ring->slots[i].flags = (u8*)allocator->alloc(allocator->user, PG_SCATTER_CHUNK, 16, 0);
        }
        ring_chunks(d, ring);
        scatter_setup(d, allocator, result);
        result->work->ring = ring;
    }
    // Lane 0 writes result->work and the ring before this point, and the other lanes read them
    // after it.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    PgScatterWork* w = result->work;
    PgScatterRing* ring = w->ring;
    const u32 slots = ring->slot_count;
    if (!main_lane) {
        for (;;) {
            // Each claim yields a chunk number of its own. The cursor may run past total, which is
            // what ends this loop, so lane 0 compares it with total before claiming.
            const u32 g = atomic_fetch_add(&ring->cursor, 1u);
            if (g >= ring->total) break;
            // The slot is free once lane 0 has accepted the chunk that used it before.
            for (u32 a; (a = atomic_load_acquire(&ring->accepted)) + slots <= g;) {
                // With 8 slots, chunk 11 needs slot 3, last used by chunk 3, and so waits until
                // accepted reaches 4.
                lane_wait(&ring->accepted, a, &ring->accepted_sleepers, "the scatter's acceptance of a chunk");
            }
            ring_compute(d, ring, g);
        }
    } else {
        u32 j = 0;
        for (u32 g = 0; g < ring->total; ++g) {
            PgScatterRingSlot* slot = &ring->slots[g % slots];
            for (u32 r; (r = atomic_load_acquire(&slot->ready)) != g + 1;) {
                // While the next chunk is not ready, lane 0 computes one whose slot is free.
                u32 h = atomic_load_acquire(&ring->cursor);
                // Here g chunks are accepted, so a chunk below g + slots has a free slot. The
                // claim is a compare-and-swap and not an add, because lane 0 must not take a chunk
                // whose slot is still in use: it would wait for an acceptance that only it can
                // make.
                if (h < ring->total && h < g + slots && atomic_cas(&ring->cursor, &h, h + 1)) {
                    ring_compute(d, ring, h);
                    continue;
                }
                if (h < ring->total && h < g + slots) continue;  // lost the claim: look again
                // The cursor is past g by now, so chunk g is in another lane's hands and that lane
                // will post it.
                lane_wait(&slot->ready, r, &slot->ready_sleepers, "the scatter's candidates of a chunk");
            }
            while (ring->chunk_start[j + 1] <= g) result->species_start[++j] = w->instances.count;
            const u32 first = g - ring->chunk_start[j];
            const u64 cells = species_cells(d, j).cells - (u64)first * PG_SCATTER_CHUNK;
            const u32 n = (u32)(cells < PG_SCATTER_CHUNK ? cells : PG_SCATTER_CHUNK);
            if (slot->kept == PG_SCATTER_NOT_COMPACTED) {
                accept_chunk(d, j, n, slot->candidates, slot->flags, w);
            } else if (slot->kept) {
                // Nothing here depends on instances already accepted, so the kept ones are
                // appended in one block.
                pg_array_reserve(&w->instances, w->instances.count + slot->kept);
                memcpy(w->instances.data + w->instances.count, slot->candidates,
                       (u64)slot->kept * sizeof(PgScatterInstance));
                w->instances.count += slot->kept;
            }
            // Hands the slot back to the other lanes, so it must come after the last read from it.
            lane_post_store(&ring->accepted, g + 1, &ring->accepted_sleepers);
        }
        // Species with no chunks (and those after the last chunk) end where the instances end.
        while (j < d->species_count) result->species_start[++j] = w->instances.count;
        scatter_finish(d, result);
    }
    // Keeps the lanes together until lane 0 has finished the result.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
}

// ---------------------------------------------------------------------------
// Width

// The work of one cell in units of a plain candidate: a thinned species also tests its neighbours'
// candidates (about a ninth of a candidate each). Lane 0's acceptance of a kept candidate: its copy
// into the result, which first touches the result's memory (0.4), or, through the grid or a veto,
// its footprint test (1).
#define PG_SCATTER_NEIGHBOUR_UNITS 0.11f
#define PG_SCATTER_COPY_UNITS 0.4f
#define PG_SCATTER_ACCEPT_UNITS 1.0f

// Estimates how many lanes pay off; the number affects speed, not the order of acceptance.
u32 pg_scatter_width(const PgScatterDesc* d, u32 capacity) {
    u64 chunks = 0;
    f32 candidate = 0.f, accept = 0.f;
    for (u32 j = 0; j < d->species_count; ++j) {
        const PgScatterSpecies* sp = &d->species[j];
        const u64 cells = species_cells(d, j).cells;
        chunks += (cells + PG_SCATTER_CHUNK - 1) / PG_SCATTER_CHUNK;
        f32 units = 1.f, kept = 1.f;
        if (sp->min_distance > 0.f) {
            i32 reach = (i32)ceilf(sqrtf(sp->density) * sp->min_distance);
            if (reach > 4) reach = 4;
            // A reach of 2 means 24 neighbours, so a cell costs 1 + 0.11 * 24 = 3.64 units.
            units += PG_SCATTER_NEIGHBOUR_UNITS * (f32)((2 * reach + 1) * (2 * reach + 1) - 1);
            // A candidate survives when none of the n neighbours within reach outranks it: 1 / (n + 1).
            kept = 1.f / (1.f + 3.14159265f * sp->min_distance * sp->min_distance * sp->density);
        }
        candidate += units * (f32)cells;
        accept += (sp->accept_fn || sp->radius > 0.f ? PG_SCATTER_ACCEPT_UNITS : PG_SCATTER_COPY_UNITS) * kept *
                  (f32)cells;
    }
    u64 width = chunks / PG_SCATTER_MIN_CHUNKS_PER_LANE;
    // Past candidate / accept lanes beside lane 0, the others wait for its acceptance.
    const f32 keep_busy = accept > 0.f ? 1.f + candidate / accept : 1.f;
    // With density 1, min_distance 1 and neither footprint nor veto, a cell costs 1.88 units and
    // its acceptance about 0.4 * 0.24 = 0.097, which keeps about 20 lanes busy.
    if ((f32)width > keep_busy) width = (u64)keep_busy;
    if (width > capacity) width = capacity;
    return width > 1 ? (u32)width : 1u;
}

namespace {

struct ScatterJob {
    const PgScatterDesc* desc;
    Allocator* allocator;
    PgScatterResult* result;
};

void scatter_job_body(void* user) {
    const ScatterJob* job = (const ScatterJob*)user;
    pg_scatter_lanes(job->desc, job->allocator, job->result);
}

}  // namespace

void pg_scatter_job(const PgScatterDesc* d, Allocator* allocator, PgScatterResult* result) {
    // The job sits on this stack frame and the lanes read it through a pointer, so it relies on
    // lane_job_run returning after they are done.
    ScatterJob job = {d, allocator, result};
    lane_job_run(pg_scatter_width(d, lane_job_capacity()), scatter_job_body, &job);
}
