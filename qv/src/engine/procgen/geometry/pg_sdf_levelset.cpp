// The level-set mesher: lattice, sampling, crossing table, surface vertices, marching
// tetrahedra, and the driver of both forms.
#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_levelset.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/os/os_thread.h"

// All bits set, the value that the 0xff fill in ls_table_clear leaves in a key.
#define LS_EMPTY_KEY (~0ull)

// Neighbour rows {dx, dy, dz, dparity}; row j + 7 is row j reversed; rows 0..6 are forward.
static const i32 kLsRows[14][4] = {{0, 0, 0, 1},   {1, 0, 0, 0},   {0, 1, 0, 0},  {0, 0, 1, 0},  {-1, 0, 0, 1},
                                   {0, -1, 0, 1},  {0, 0, -1, 1},  {-1, -1, -1, 1}, {-1, 0, 0, 0}, {0, -1, 0, 0},
                                   {0, 0, -1, 0},  {0, -1, -1, 1}, {-1, 0, -1, 1}, {-1, -1, 0, 1}};

// A point of two interleaved cubic lattices: parity 1 sits on the grid points, parity 0 half a
// spacing before them along the three axes.
struct LsPoint {
    i32 c[3];
    i32 parity;
};

static inline LsPoint ls_step(LsPoint p, u32 row) {
    LsPoint q = {{p.c[0] + kLsRows[row][0], p.c[1] + kLsRows[row][1], p.c[2] + kLsRows[row][2]},
                 p.parity + kLsRows[row][3]};
    // Leaving parity 1 by another half step lands on the parity 0 lattice one cell further on.
    // From (3, 3, 3) with parity 1, row 0 gives (4, 4, 4) with parity 0, which lies at 3.5
    // spacings.
    if (q.parity == 2) {
        q.parity = 0;
        q.c[0]++, q.c[1]++, q.c[2]++;
    }
    return q;
}

// Zero counts as outside, so samples forced to 0.0 are never inside.
static inline b32 ls_inside(f64 v) { return v > 0.0; }

// x takes the highest bits, then y, z and the parity bit, so ascending keys walk the lattice in
// slabs of x. With three bits for y and z, (1, 2, 3) with parity 1 packs to 128 + 32 + 6 + 1 =
// 167. Coordinates must be non-negative and fit their widths, or they spill into the neighbouring
// field.
u64 pg_levelset_key(const PgLevelsetContext* c, u32 x, u32 y, u32 z, u32 parity) {
    return ((u64)x << (c->bits[2] + c->bits[1] + 1)) | ((u64)y << (c->bits[2] + 1)) | ((u64)z << 1) | parity;
}

static inline LsPoint ls_decode(const PgLevelsetContext* c, u64 key) {
    LsPoint p;
    p.parity = (i32)(key & 1);
    p.c[2] = (i32)((key >> 1) & ((1ull << c->bits[2]) - 1));
    p.c[1] = (i32)((key >> (c->bits[2] + 1)) & ((1ull << c->bits[1]) - 1));
    // x is the top field and needs no mask.
    p.c[0] = (i32)(key >> (c->bits[2] + c->bits[1] + 1));
    return p;
}

static inline u64 ls_key(const PgLevelsetContext* c, LsPoint p) {
    return pg_levelset_key(c, (u32)p.c[0], (u32)p.c[1], (u32)p.c[2], (u32)p.parity);
}

static inline u64 ls_sample_index(const PgLevelsetContext* c, LsPoint p) {
    // Samples are stored shifted by one along each axis, so that neighbours at coordinate -1 have
    // an index of their own.
    return pg_levelset_key(c, (u32)(p.c[0] + 1), (u32)(p.c[1] + 1), (u32)(p.c[2] + 1), (u32)p.parity);
}

static inline f64 ls_sample(const PgLevelsetContext* c, LsPoint p) {
    const u64 i = ls_sample_index(c, p);
    QV_ASSERT_MSG(i < c->sample_count, PG_LEVELSET_MSG_VOXEL_RANGE);
    return c->samples[i];
}

static inline PgVec3d ls_position(const PgLevelsetContext* c, LsPoint p) {
    const f64 o = p.parity ? 0.0 : -0.5;
    return PgVec3d{c->origin[0] + ((f64)p.c[0] + o) * c->spacing[0], c->origin[1] + ((f64)p.c[1] + o) * c->spacing[1],
                   c->origin[2] + ((f64)p.c[2] + o) * c->spacing[2]};
}

static inline PgVec3d ls_clamp_box(const PgLevelsetContext* c, PgVec3d p) {
    f64* v[3] = {&p.x, &p.y, &p.z};
    for (u32 a = 0; a < 3; ++a) {
        // The last grid point, n - 1 spacings from the origin, is the far face of the bounds.
        // Parity 0 points reach half a spacing outside, so vertices placed near them are pulled
        // back.
        const f64 lo = c->origin[a], hi = c->origin[a] + (f64)(c->n[a] - 1) * c->spacing[a];
        if (*v[a] < lo) *v[a] = lo;
        if (*v[a] > hi) *v[a] = hi;
    }
    return p;
}

// Evaluations of the calling thread since the last flush: counted here rather than in the
// context, whose per-lane counters share cache lines, and added to the lane's counter at the end
// of every step.
static thread_local u64 t_ls_evals;

static void ls_flush_evals(PgLevelsetContext* c) {
    ThreadContext* t = tctx_get();
    // Adds to the counter instead of setting it, since a lane flushes after many blocks and steps.
    // A thread without a lane context counts on lane 0.
    c->lane_evals[t ? t->lane : 0] += t_ls_evals;
    t_ls_evals = 0;
}

// The field value v = -d - iso_offset, counted on the calling lane.
static f64 ls_eval(PgLevelsetContext* c, PgVec3d p) {
    t_ls_evals++;
    f64 d;
    // The double-precision field wins when both are given; the other one gets the point narrowed
    // to f32.
    if (c->desc.sdf_f64) {
        d = c->desc.sdf_f64(&p, c->desc.user);
    } else {
        const vec3 q = {(f32)p.x, (f32)p.y, (f32)p.z};
        d = (f64)c->desc.sdf(&q, c->desc.user);
    }
    // The sign is turned so that inside is positive, and a positive offset moves the surface
    // inwards: with an offset of 0.1, d = -0.3 gives 0.2, inside, while d = -0.05 gives -0.05,
    // outside.
    return -d - c->iso_offset;
}

static u32 ls_bits(u64 v) {
    u32 b = 0;
    while (v) {
        b++;
        v >>= 1;
    }
    return b;
}

// Derives the lattice from the bounds, checks that its coordinates fit one 64-bit key, and
// allocates the samples and the first table. The context is wiped first, so counters and per-lane
// slots start at zero.
void pg_levelset_setup(PgLevelsetContext* c, const PgLevelsetDesc* d, Allocator* al) {
    QV_ASSERT_MSG(d && (d->sdf || d->sdf_f64), PG_LEVELSET_MSG_NO_FIELD);
    QV_ASSERT_MSG(d->edge_length > 0.f, PG_LEVELSET_MSG_EDGE_LENGTH);
    memset(c, 0, sizeof(*c));
    c->desc = *d;
    // Without a tolerance the value is so large that ls_refine settles for a single interpolation
    // and evaluates nothing.
    c->tolerance = d->refine_tolerance > 0.f ? (f64)d->refine_tolerance : 1.7976931348623157e308;
    c->iso_offset = (f64)d->iso_offset;
    const f64 mins[3] = {d->bounds.min.x, d->bounds.min.y, d->bounds.min.z};
    const f64 maxs[3] = {d->bounds.max.x, d->bounds.max.y, d->bounds.max.z};
    i64 n[3];
    for (u32 a = 0; a < 3; ++a) {
        const f64 e = maxs[a] - mins[a];
        QV_ASSERT_MSG(e > 0.0, PG_LEVELSET_MSG_EMPTY_BOUNDS);
        // The number of edges that fit, plus one: an extent of 1 with edge length 0.3 gives 4
        // points and a spacing of 0.333, so edges stretch to fill the box. The upper limit is
        // applied before the cast, which a huge quotient would overflow.
        const f64 q = e / (f64)d->edge_length + 1.0;
        n[a] = q < 2.0 ? 2 : (q >= 4294967296.0 ? (i64)4294967296ll : (i64)q);  // at least two points
    }
    // One bit for the parity plus room for coordinates up to n + 2 on each axis, the largest value
    // after the shift by one.
    u32 total = 1;
    for (u32 a = 0; a < 3; ++a) total += ls_bits((u64)n[a] + 2);
    QV_ASSERT_MSG(total <= 64 && n[0] < 0x7fffffff && n[1] < 0x7fffffff && n[2] < 0x7fffffff,
                  PG_LEVELSET_MSG_KEY_BITS, n[0], n[1], n[2], total);
    for (u32 a = 0; a < 3; ++a) {
        c->n[a] = (i32)n[a];
        // At least two points per axis keep this divisor from being zero.
        c->spacing[a] = (maxs[a] - mins[a]) / (f64)(n[a] - 1);
        c->origin[a] = mins[a];
        c->bits[a] = ls_bits((u64)n[a] + 2);
    }
    // The packed key serves as the array index, so the size follows from the key of the far padded
    // corner. With 5 points per axis that is (7, 7, 7) in three-bit fields, 1023 in all. Where n +
    // 2 does not fill its field, some indices stand for no lattice point.
    c->sample_count = pg_levelset_key(c, (u32)c->n[0] + 2, (u32)c->n[1] + 2, (u32)c->n[2] + 2, 1);
    c->samples = (f64*)al->alloc(al->user, c->sample_count * sizeof(f64), 16, 0);
    c->stats.grid_bytes = 8 * c->sample_count;
    const u64 a2 = c->sample_count > 0x7fffffffull ? 0x7fffffffull : 2 * c->sample_count;
    // A first guess that may prove too small, in which case the table is grown during the build:
    // 1023 samples give 319 slots, rounded up to 512 by the table.
    u64 s = (u64)floor(10.0 * sqrt((f64)c->sample_count));
    if (s > a2) s = a2;
    if (s == 0) s = 1;
    pg_ls_table_init(&c->table, (u32)s, al);
    c->stats.table_bytes = 80ull * c->table.capacity;
}

void pg_levelset_sample(PgLevelsetContext* c, u64 first, u64 end) {
    for (u64 i = first; i < end; ++i) {
        const LsPoint s = ls_decode(c, i);
        // Undoes the shift by one that ls_sample_index applies.
        const LsPoint p = {{s.c[0] - 1, s.c[1] - 1, s.c[2] - 1}, s.parity};
        b32 valid = 1, boundary = 0;
        for (u32 a = 0; a < 3; ++a) {
            // Parity 0 starts half a spacing before the box and therefore needs one more point to
            // pass the far face.
            const i32 last = p.parity ? c->n[a] - 1 : c->n[a];
            if (p.c[a] < 0 || p.c[a] > last) valid = 0;
            if (p.c[a] == 0 || p.c[a] == last) boundary = 1;
        }
        // Padding and unused key values get 0.0, outside, without calling the field.
        if (!valid) {
            c->samples[i] = 0.0;
            continue;
        }
        f64 v = ls_eval(c, ls_position(c, p));
        // Points on the outer layer are kept from being inside, so a solid that runs out of the
        // box is closed off there: a value of 0.7 becomes 0.0.
        if (boundary && v > 0.0) v = 0.0;
        c->samples[i] = v;
    }
    ls_flush_evals(c);
}

// ---------------------------------------------------------------------------
// The crossing table

static const PgLsEntry kLsEmptyEntry = {0.0, 0, -1, {0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1}};

// An empty table's arrays, not yet cleared.
static void ls_table_alloc(PgLsTable* t, u32 slots, Allocator* al) {
    u64 cap = 1;
    while (cap < (slots ? slots : 1)) cap <<= 1;
    t->capacity = (u32)cap;
    t->step = 1;
    t->count = 0;
    t->keys = (u64*)al->alloc(al->user, cap * sizeof(u64), 16, 0);
    t->entries = (PgLsEntry*)al->alloc(al->user, cap * sizeof(PgLsEntry), 16, 0);
}

// Empties slots [first, end).
static void ls_table_clear(PgLsTable* t, u32 first, u32 end) {
    memset(t->keys + first, 0xff, (u64)(end - first) * sizeof(u64));
    for (u32 i = first; i < end; ++i) t->entries[i] = kLsEmptyEntry;
}

void pg_ls_table_init(PgLsTable* t, u32 slots, Allocator* al) {
    ls_table_alloc(t, slots, al);
    ls_table_clear(t, 0, t->capacity);
}

// Safe calls from several lanes rest on the compare-and-swap, which gives a slot to one key; a
// failed swap leaves the occupant in seen, and a key already present keeps its first entry. The
// entry is written after its key becomes visible, so lookups have to wait until the inserting
// lanes have synchronised.
void pg_ls_table_insert(PgLsTable* t, u64 key, const PgLsEntry* e) {
    QV_ASSERT_MSG(key != LS_EMPTY_KEY, PG_LS_TABLE_MSG_SENTINEL);
    const u32 mask = t->capacity - 1;
    u32 slot = (u32)pg_ls_hash(key) & mask;
    for (;;) {
        // Past half full the entry is dropped without a sign. The callers notice by comparing
        // capacity and count: at capacity 512, a count of 257 closes the table.
        if ((u64)t->capacity < 2 * atomic_load_acquire(&t->count)) return;
        u64 seen = LS_EMPTY_KEY;
        if (atomic_cas(&t->keys[slot], &seen, key)) {
            atomic_fetch_add(&t->count, 1);
            t->entries[slot] = *e;
            return;
        }
        if (seen == key) return;
        slot = (slot + t->step) & mask;
    }
}

PgLsEntry* pg_ls_table_find(PgLsTable* t, u64 key) {
    const u32 mask = t->capacity - 1;
    u32 slot = (u32)pg_ls_hash(key) & mask;
    for (;;) {
        const u64 k = atomic_load_acquire(&t->keys[slot]);
        // A missing key returns the entry of the empty slot that ended the probe, which was
        // cleared to kLsEmptyEntry. The result is thus never null, and it must not be written for
        // an absent key.
        if (k == key || k == LS_EMPTY_KEY) return &t->entries[slot];
        slot = (slot + t->step) & mask;
    }
}

void pg_ls_table_grow(PgLsTable* t, Allocator* al) {
    // The sign test makes sure that doubling still fits 32 bits.
    QV_ASSERT_MSG((i32)t->capacity > 0, PG_LEVELSET_MSG_TABLE_OVERFLOW);
    // The contents are not carried over; the caller has to insert its entries again.
    pg_ls_table_init(t, t->capacity * 2, al);
}

// The table's entry of a lattice point, or the empty entry for a point off the lattice.
static const PgLsEntry* ls_find_point(PgLevelsetContext* c, LsPoint p) {
    // A coordinate outside the lattice would pack into the key of some other point, so it must be
    // caught before packing.
    if (p.c[0] < 0 || p.c[1] < 0 || p.c[2] < 0) return &kLsEmptyEntry;
    if (p.c[0] > c->n[0] + 1 || p.c[1] > c->n[1] + 1 || p.c[2] > c->n[2] + 1) return &kLsEmptyEntry;
    return pg_ls_table_find(&c->table, ls_key(c, p));
}

// Finds the sign change between a and b, whose values must lie on different sides, so fa - fb is
// not zero. The bracket shrinks by interpolated steps that are held close to the pace of
// bisection, and a last interpolation inside it gives the point.
static PgVec3d ls_refine(PgLevelsetContext* c, PgVec3d a, f64 fa, PgVec3d b, f64 fb) {
    if (fa == 0.0) return a;
    if (fb == 0.0) return b;
    const f64 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    // The tolerance as a fraction of the edge, because width below is also measured in edge
    // lengths.
    const f64 tol = 2.0 * c->tolerance / sqrt(dx * dx + dy * dy + dz * dz);
    // The negated test also catches a NaN from a bad length. Values 1 and -3 put the point a
    // quarter of the way from a.
    if (!(tol < 1.0)) return PgVec3d{a.x + dx * fa / (fa - fb), a.y + dy * fa / (fa - fb), a.z + dz * fa / (fa - fb)};
    f64 width = 1.0, half = 1.0;
    const b32 side_a = ls_inside(fa);
    do {
        f64 t = fa / (fa - fb);
        // Pulls the estimate a tenth of the way to the middle, so a crossing close to one end is
        // soon enclosed from both sides: values 9 and -1 give 0.9, moved to 0.86.
        t += 0.1 * (0.5 - t);
        const f64 m = half / width;
        // half is the width that bisection would have by now. Limiting t to between 1 - m and m
        // keeps the larger remaining part within half, whichever side survives. After a first step
        // that left 0.95 of the edge, m = 0.5 / 0.95 = 0.526, so t is held within 0.474 and 0.526.
        if (fabs(t - 0.5) >= m - 0.5) t = t < 0.5 ? 1.0 - m : m;
        const PgVec3d p = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
        const f64 v = ls_eval(c, p);
        // The new point replaces the end on its own side, so the bracket keeps its sign change.
        if (ls_inside(v) == side_a) {
            a = p;
            fa = v;
            width *= 1.0 - t;
        } else {
            b = p;
            fb = v;
            width *= t;
        }
        half *= 0.5;
    } while (width > tol);
    const f64 s = fa / (fa - fb);
    return PgVec3d{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}

PgVec3d pg_levelset_refine_crossing(PgLevelsetContext* c, PgVec3d a, f64 fa, PgVec3d b, f64 fb) {
    const PgVec3d p = ls_refine(c, a, fa, b, fb);
    ls_flush_evals(c);
    return p;
}

static b32 ls_build_table(PgLevelsetContext* c, u64 first, u64 end);

b32 pg_levelset_build_table(PgLevelsetContext* c, u64 first, u64 end) {
    const b32 fits = ls_build_table(c, first, end);
    ls_flush_evals(c);
    return fits;
}

// The entry of the lattice point of key, if the table is to hold it (1): a point on a crossing
// forward edge, or one that snaps onto the surface.
static b32 ls_point_entry(PgLevelsetContext* c, u64 key, PgLsEntry* out) {
    const LsPoint p = ls_decode(c, key);
    // Key fields can hold values beyond the lattice; these keys are skipped.
    if (p.c[0] > c->n[0] || p.c[1] > c->n[1] || p.c[2] > c->n[2]) return 0;
    const f64 f = ls_sample(c, p);
    const b32 side = ls_inside(f);
    PgLsEntry e = kLsEmptyEntry;
    b32 forward = 0;
    u32 opposed = 0;
    i32 cand = -1;
    f64 best = 0.0;
    for (u32 j = 0; j < 7; ++j) {
        const f64 u = ls_sample(c, ls_step(p, j));
        const f64 F = ls_sample(c, ls_step(p, j + 7));
        // Only the seven forward edges belong to the point, so an edge is recorded by one of its
        // two ends. -2 marks a vertex still to be placed.
        if (ls_inside(u) != side) {
            e.edge_vertex[j] = -2;
            forward = 1;
            if (ls_inside(F) != side) opposed++;
            // By linear estimate, a neighbour value over three times the point's own puts the
            // crossing in the first quarter of the edge: 0.1 against -0.5 crosses at 0.17. The
            // neighbour with the largest value becomes the snap direction.
            if (fabs(u) > 3.0 * fabs(f) && fabs(u) > fabs(best)) {
                cand = (i32)j;
                best = u;
            }
        } else if (ls_inside(F) != side) {
            if (fabs(F) > 3.0 * fabs(f) && fabs(F) > fabs(best)) {
                cand = (i32)(j + 7);
                best = F;
            }
        }
    }
    e.value = f;
    e.present = 1;
    // No snap when no neighbour qualifies, or when the surface lies on both sides of the point
    // along more than three of the seven lines. The slots may be reset here, since
    // pg_levelset_place_edge_vertices works them out again for entries that do not snap.
    if (cand < 0 || opposed > 3) {
        if (!forward) return 0;
        for (u32 j = 0; j < 7; ++j) e.edge_vertex[j] = -1;
        *out = e;
        return 1;
    }
    const PgVec3d pos = ls_position(c, p);
    const PgVec3d q = ls_refine(c, pos, f, ls_position(c, ls_step(p, (u32)cand)), best);
    // The refined crossing has to be within a quarter of the spacing on all three axes. The
    // pending -2 slots are kept, as ls_place_snapped turns them into the point's own vertex.
    if (fabs(q.x - pos.x) < 0.25 * c->spacing[0] && fabs(q.y - pos.y) < 0.25 * c->spacing[1] &&
        fabs(q.z - pos.z) < 0.25 * c->spacing[2]) {
        e.vertex = -2;
        e.snap_position = ls_clamp_box(c, q);
        *out = e;
        return 1;
    }
    // Crossings on backward edges alone are recorded by the points behind; this one would be
    // needed only as a snapped vertex.
    if (!forward) return 0;
    *out = e;
    return 1;
}

static b32 ls_build_table(PgLevelsetContext* c, u64 first, u64 end) {
    PgLsTable* t = &c->table;
    for (u64 key = first; key < end; ++key) {
        // Stops early once the table is over half full, because the whole range has to be run
        // again after growing.
        if ((u64)t->capacity < 2 * atomic_load_acquire(&t->count)) return 0;
        PgLsEntry e;
        if (ls_point_entry(c, key, &e)) pg_ls_table_insert(t, key, &e);
    }
    // The last insertions may have pushed the count over the limit, so success is decided here.
    return (u64)t->capacity >= 2 * atomic_load_acquire(&t->count);
}

// The lane form's first pass over keys [first, end): every entry goes into the lane's lists and,
// while the table has room, into the table. A pass after a growth inserts the lists again
// instead of evaluating the points once more.
static void ls_build_listed(PgLevelsetContext* c, u64 first, u64 end, PgArray<u64>* keys,
                            PgArray<PgLsEntry>* entries) {
    for (u64 key = first; key < end; ++key) {
        PgLsEntry e;
        if (!ls_point_entry(c, key, &e)) continue;
        pg_array_push(keys, key);
        pg_array_push(entries, e);
        pg_ls_table_insert(&c->table, key, &e);
    }
    ls_flush_evals(c);
}

// Sorts in place by key and keeps the order of equal keys. scratch must hold count pairs, as it
// serves as the temporary key array.
void pg_ls_sort_pairs(PgLsPair* pairs, u32 count, PgLsPair* scratch) {
    if (count < 2) return;
    // Keys and payloads apart for the library sort; the scratch pairs hold both temporaries.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u64* keys = (u64*)pg_scratch_array(&s, count, sizeof(u64));
    u32* vals = (u32*)pg_scratch_array(&s, count, sizeof(u32));
    u64* tmp_keys = (u64*)scratch;
    u32* tmp_vals = (u32*)pg_scratch_array(&s, count, sizeof(u32));
    for (u32 i = 0; i < count; ++i) {
        keys[i] = pairs[i].key;
        vals[i] = pairs[i].value;
    }
    // Only the bits some key has take part: fewer, wider digits give the same stable order.
    u64 used = 0;
    for (u32 i = 0; i < count; ++i) used |= keys[i];
    // With all keys zero the pairs are already in order, and counting the leading zeros of 0 is
    // undefined.
    if (used == 0) {
        tctx_temp_end(&s.temp);
        return;
    }
    RadixSortDesc rd = {};
    // Sorts up to the highest bit in use: keys that combine to 21 need five bits.
    rd.hi_bit = 64 - (u32)__builtin_clzll(used);
    const RadixSortResult r = radix_sort_u64(keys, vals, tmp_keys, tmp_vals, count, &rd);
    // The result may lie in either buffer, so it is copied back from the returned pointers.
    const u64* sk = (const u64*)r.keys;
    for (u32 i = 0; i < count; ++i) {
        pairs[i].key = sk[i];
        pairs[i].value = r.payload[i];
    }
    tctx_temp_end(&s.temp);
}

// The value of the far end of a forward edge: its entry's when present, else its sample.
static inline f64 ls_far_value(PgLevelsetContext* c, LsPoint q, const PgLsEntry** entry) {
    const PgLsEntry* e = ls_find_point(c, q);
    *entry = e;
    return e->present ? e->value : ls_sample(c, q);
}

// The table's entries sorted by lattice key, with room for their first vertex indices.
static void ls_sort_entries(PgLevelsetContext* c, Allocator* al) {
    PgLsTable* t = &c->table;
    const u32 count = (u32)t->count;
    c->entries = (PgLsPair*)al->alloc(al->user, (u64)(count ? count : 1) * sizeof(PgLsPair), 16, 0);
    PgLsPair* scratch = (PgLsPair*)al->alloc(al->user, (u64)(count ? count : 1) * sizeof(PgLsPair), 16, 0);
    u32 k = 0;
    // Slot order depends on the hash and on which lane inserted first. Sorting by key removes
    // that, so vertex numbers follow the lattice. The stored slot number holds as long as the
    // table is not grown again.
    for (u32 s = 0; s < t->capacity; ++s)
        if (t->keys[s] != LS_EMPTY_KEY) c->entries[k++] = PgLsPair{t->keys[s], s};
    pg_ls_sort_pairs(c->entries, k, scratch);
    c->entry_count = k;
    c->stats.grid_verts = k;
    // One extra element receives the total, so that first_vertex[i + 1] bounds the block of the
    // last entry too.
    c->first_vertex = (u32*)al->alloc(al->user, (u64)(k + 1) * sizeof(u32), 16, 0);
}

// Vertices of sorted entry i: one for a snapped point, else one per crossing forward edge whose
// far end is not snapped.
static u32 ls_entry_vertices(PgLevelsetContext* c, u32 i) {
    // Must count exactly the vertices that pg_levelset_place_edge_vertices creates. It recognises
    // snapped points by -2, so counting has to finish before ls_place_snapped replaces that mark.
    // An entry with four crossings, one of them to a snapped point, counts three.
    const PgLsEntry* e = &c->table.entries[c->entries[i].value];
    if (e->vertex == -2) return 1;
    const LsPoint p = ls_decode(c, c->entries[i].key);
    u32 n = 0;
    for (u32 j = 0; j < 7; ++j) {
        const PgLsEntry* fe;
        const f64 fv = ls_far_value(c, ls_step(p, j), &fe);
        if (ls_inside(fv) != ls_inside(e->value) && fe->vertex != -2) n++;
    }
    return n;
}

// First vertex indices of the sorted entries [first, end), from next on; returns the next.
static u32 ls_number_entries(PgLevelsetContext* c, u32 first, u32 end, u32 next) {
    for (u32 i = first; i < end; ++i) {
        c->first_vertex[i] = next;
        next += ls_entry_vertices(c, i);
    }
    return next;
}

static void ls_alloc_surface(PgLevelsetContext* c, u32 total, Allocator* al) {
    c->first_vertex[c->entry_count] = total;
    c->surface_count = total;
    c->surface = (PgVec3d*)al->alloc(al->user, (u64)(total ? total : 1) * sizeof(PgVec3d), 16, 0);
}

// The snapped entries of [first, end) take their vertex and place it.
static void ls_place_snapped(PgLevelsetContext* c, u32 first, u32 end) {
    for (u32 i = first; i < end; ++i) {
        PgLsEntry* e = &c->table.entries[c->entries[i].value];
        if (e->vertex != -2) continue;
        e->vertex = (i32)c->first_vertex[i];
        c->surface[c->first_vertex[i]] = e->snap_position;
        // The crossings on a snapped point's own edges shrink into its vertex; triangles that end
        // up with a repeated corner are dropped at emission.
        for (u32 j = 0; j < 7; ++j)
            if (e->edge_vertex[j] == -2) e->edge_vertex[j] = e->vertex;
    }
}

void pg_levelset_number_vertices(PgLevelsetContext* c, Allocator* al) {
    ls_sort_entries(c, al);
    ls_alloc_surface(c, ls_number_entries(c, 0, c->entry_count, 0), al);
    ls_place_snapped(c, 0, c->entry_count);
}

void pg_levelset_place_edge_vertices(PgLevelsetContext* c, u32 first, u32 end) {
    for (u32 k = first; k < end; ++k) {
        PgLsEntry* e = &c->table.entries[c->entries[k].value];
        // Snapped entries were finished by ls_place_snapped, which has to be done for the whole
        // table, since the far ends are read below.
        if (e->vertex >= 0) continue;
        u32 j = c->first_vertex[k];
        const LsPoint p = ls_decode(c, c->entries[k].key);
        const PgVec3d pos = ls_position(c, p);
        for (u32 l = 0; l < 7; ++l) {
            const LsPoint q = ls_step(p, l);
            const PgLsEntry* fe;
            const f64 fv = ls_far_value(c, q, &fe);
            if (ls_inside(fv) == ls_inside(e->value)) {
                e->edge_vertex[l] = -1;
                continue;
            }
            // The far end was snapped onto the surface, so the edge takes its vertex and creates
            // none.
            if (fe->vertex >= 0) {
                e->edge_vertex[l] = fe->vertex;
                continue;
            }
            const PgVec3d v = ls_refine(c, pos, e->value, ls_position(c, q), fv);
            // A failure here means that this loop and ls_entry_vertices disagree, and the write
            // would land in the next entry's block.
            QV_ASSERT_MSG(j < c->first_vertex[k + 1], PG_LEVELSET_MSG_VERTEX_BLOCK);
            c->surface[j] = ls_clamp_box(c, v);
            e->edge_vertex[l] = (i32)j++;
        }
    }
    ls_flush_evals(c);
}

// ---------------------------------------------------------------------------
// Marching tetrahedra

// Per case: two triangles as triples of local edges; 0xff = none.
static const u8 kLsTetCases[16][2][3] = {
    {{0xff, 0, 0}, {0xff, 0, 0}}, {{0, 3, 4}, {0xff, 0, 0}}, {{0, 1, 5}, {0xff, 0, 0}}, {{1, 5, 3}, {3, 4, 1}},
    {{1, 4, 2}, {0xff, 0, 0}},    {{1, 0, 3}, {3, 2, 1}},    {{2, 5, 0}, {0, 4, 2}},    {{5, 3, 2}, {0xff, 0, 0}},
    {{2, 3, 5}, {0xff, 0, 0}},    {{0, 5, 2}, {2, 4, 0}},    {{3, 0, 1}, {1, 2, 3}},    {{2, 4, 1}, {0xff, 0, 0}},
    {{3, 5, 1}, {1, 4, 3}},       {{5, 1, 0}, {0xff, 0, 0}}, {{4, 3, 0}, {0xff, 0, 0}}, {{0xff, 0, 0}, {0xff, 0, 0}}};

void pg_levelset_emit_triangle(PgArray<u32>* list, const u8 row[3], const i32 ev[6]) {
    if (row[0] == 0xff) return;
    const i32 a = ev[row[0]], b = ev[row[1]], c = ev[row[2]];
    // Snapping lets several edges share a vertex; a triangle such as 7, 7, 9 has no area and is
    // left out.
    if (a == b || b == c || a == c) return;
    pg_array_push(list, (u32)a);
    pg_array_push(list, (u32)b);
    pg_array_push(list, (u32)c);
}

// The triangles of the sorted entries [first, end), appended to list.
static void ls_emit_range(PgLevelsetContext* c, u32 first, u32 end, PgArray<u32>* list_out) {
    // Visits the six tetrahedra round the edge from P to P', two per axis. Their other corners are
    // all forward neighbours of P, so a point without a forward crossing has its tetrahedra wholly
    // on one side, and visiting the table's entries misses no triangle.
    PgArray<u32>& list = *list_out;
    // The axes before and after A in cyclic order: A = 0 takes I = 2 and J = 1.
    static const u32 kI[3] = {2, 0, 1}, kJ[3] = {1, 2, 0};
    for (u32 k = first; k < end; ++k) {
        const PgLsEntry* e = &c->table.entries[c->entries[k].value];
        const LsPoint p = ls_decode(c, c->entries[k].key);
        const LsPoint pp = ls_step(p, 0);
        const b32 in_p = ls_inside(e->value);
        // A corner is on P's side when P's slot towards it is -1.
        auto side = [&](u32 slot) -> b32 { return e->edge_vertex[slot] == -1 ? in_p : !in_p; };
        for (u32 A = 0; A < 3; ++A) {
            const u32 I = kI[A], J = kJ[A];
            // Q is P' moved back along I, which is also P's neighbour by row 4 + I; that is why
            // side(4 + I) below gives its side without a lookup.
            LsPoint q = pp;
            q.c[I]--;
            const PgLsEntry* qe = q.c[I] < 0 ? &kLsEmptyEntry : ls_find_point(c, q);
            const PgLsEntry* ae = ls_find_point(c, ls_step(p, 1 + A));
            const PgLsEntry* je = ls_find_point(c, ls_step(p, 1 + J));
            const b32 s_pp = side(0), s_a = side(1 + A), s_j = side(1 + J), s_q = side(4 + I);
            // T1 = (P', P, P + e_A, Q).
            const i32 ev1[6] = {e->edge_vertex[0],      e->edge_vertex[1 + A], qe->edge_vertex[4 + J],
                                qe->edge_vertex[1 + I], ae->edge_vertex[4 + A], e->edge_vertex[4 + I]};
            // One bit per corner, in the order of the corner list from the lowest. With P alone
            // inside the case is 2, whose row 0, 1, 5 names the three edges at P.
            const u32 case1 = (s_q ? 8u : 0u) | (s_a ? 4u : 0u) | (in_p ? 2u : 0u) | (s_pp ? 1u : 0u);
            pg_levelset_emit_triangle(&list, kLsTetCases[case1][0], ev1);
            pg_levelset_emit_triangle(&list, kLsTetCases[case1][1], ev1);
            // T2 = (P', P, Q, P + e_J).
            const i32 ev2[6] = {e->edge_vertex[0],      e->edge_vertex[4 + I], qe->edge_vertex[4 + A],
                                je->edge_vertex[4 + J], qe->edge_vertex[1 + I], e->edge_vertex[1 + J]};
            const u32 case2 = (s_j ? 8u : 0u) | (s_q ? 4u : 0u) | (in_p ? 2u : 0u) | (s_pp ? 1u : 0u);
            pg_levelset_emit_triangle(&list, kLsTetCases[case2][0], ev2);
            pg_levelset_emit_triangle(&list, kLsTetCases[case2][1], ev2);
        }
    }
}

void pg_levelset_emit_tets(PgLevelsetContext* c, u32 first, u32 end, u32 lane, Allocator* al) {
    PgArray<u32> list;
    pg_array_init(&list, al, 0);
    ls_emit_range(c, first, end, &list);
    c->lane_tris[lane] = list.data;
    c->lane_tri_count[lane] = list.count;
}

static void ls_gather_alloc(PgLevelsetContext* c, u64 total, Allocator* al) {
    c->tris = (u32*)al->alloc(al->user, (total ? total : 1) * sizeof(u32), 16, 0);
    c->tri_count = c->tri_count_again = (u32)(total / 3);
    c->stats.raw_verts = c->surface_count;
    c->stats.raw_tris = c->tri_count;
}

void pg_levelset_gather(PgLevelsetContext* c, u32 lanes, Allocator* al) {
    u64 total = 0;
    for (u32 l = 0; l < lanes; ++l) total += c->lane_tri_count[l];
    ls_gather_alloc(c, total, al);
    u64 at = 0;
    for (u32 l = 0; l < lanes; ++l) {
        // A lane without triangles may have no array, so it is skipped. Copying in lane order
        // gives entry order when the lanes took ascending ranges.
        if (c->lane_tri_count[l]) memcpy(c->tris + at, c->lane_tris[l], (u64)c->lane_tri_count[l] * sizeof(u32));
        at += c->lane_tri_count[l];
    }
}

// The lane form's gathering of claimed blocks of entries: the blocks' triangles in block order,
// which is entry order.
static void ls_gather_blocks(PgLevelsetContext* c, u32 lanes, Allocator* al) {
    u64 total = 0;
    for (u32 l = 0; l < lanes; ++l) total += c->lane_tri_count[l];
    ls_gather_alloc(c, total, al);
    u64 at = 0;
    // Blocks may have been taken by lanes in any order, so each one is found through its record:
    // with block 0 and 2 from lane 1 and block 1 from lane 0, the copies alternate between the two
    // lists.
    for (u32 b = 0; b < c->emit_block_count; ++b) {
        const PgLsEmitBlock* k = &c->emit_blocks[b];
        if (k->count) memcpy(c->tris + at, c->lane_tris[k->lane] + k->first, (u64)k->count * sizeof(u32));
        at += k->count;
    }
}

// ---------------------------------------------------------------------------
// Output and driver

void pg_levelset_output(const PgHalfedgeMesh* he, const PgArray<PgVec3d>* verts, PgMesh* mesh, PgLevelsetStats* st,
                        f32 uv_scale, Allocator* al) {
    // The mesh may already hold vertices; normals, texture coordinates and the chart below cover
    // those from first on.
    const u32 first = pg_mesh_vertex_count(mesh);
    // Goes through three states: -1 for unreferenced, 0 as a mark for referenced, then the index
    // in the mesh. If vertex 1 of four is unreferenced and the mesh holds 10 vertices, the map
    // becomes 10, -1, 11, 12.
    i32* remap = (i32*)al->alloc(al->user, (u64)(verts->count ? verts->count : 1) * sizeof(i32), 16, 0);
    for (u32 v = 0; v < verts->count; ++v) remap[v] = -1;
    for (u32 h = 0; h < he->vertex.count; ++h)
        if (he->vertex.data[h] >= 0) remap[he->vertex.data[h]] = 0;
    u32 added = 0;
    for (u32 v = 0; v < verts->count; ++v) {
        if (remap[v] < 0) continue;
        const PgVec3d p = verts->data[v];
        // The normal and the texture coordinates are placeholders, replaced further down.
        remap[v] = (i32)pg_mesh_add_vertex(mesh, v3((f32)p.x, (f32)p.y, (f32)p.z), v3(0, 1, 0), v2(0, 0));
        added++;
    }
    st->verts = added;
    st->unreferenced = verts->count - added;
    u32 tris = 0;
    for (u32 h = 0; h + 2 < he->vertex.count; h += 3) {
        // One corner is enough to test, because triangles are deleted whole.
        if (he->vertex.data[h] < 0) continue;
        pg_mesh_add_triangle(mesh, (u32)remap[he->vertex.data[h]], (u32)remap[he->vertex.data[h + 1]],
                             (u32)remap[he->vertex.data[h + 2]]);
        tris++;
    }
    st->tris = tris;
    pg_mesh_smooth_normals(mesh, first);
    for (u32 v = first; v < pg_mesh_vertex_count(mesh); ++v) {
        const vec3 n = mesh->normals.data[v], p = mesh->positions.data[v];
        const f32 ax = fabsf(n.x), ay = fabsf(n.y), az = fabsf(n.z);
        vec2 uv;
        // Projects along the axis where the normal is largest, with ties going to y first and then
        // to x: a normal of (0.2, 0.9, 0.1) maps by x and z.
        if (ay >= ax && ay >= az) uv = v2(p.x, p.z);
        else if (az <= ax) uv = v2(p.z, p.y);
        else uv = v2(p.x, p.y);
        mesh->uvs.data[v] = v2(uv.x * uv_scale, uv.y * uv_scale);
    }
    pg_mesh_add_chart(mesh, first);
}

void pg_levelset_log_stats(const PgLevelsetStats* s) {
    QV_INFO("procgen", PG_LEVELSET_MSG_SUMMARY, s->grid_verts, s->verts, s->tris, s->raw_verts, s->raw_tris,
            s->pinched_split, s->edges_deduped, s->dedupe_connected, s->dedupe_separate, s->opposed, s->unreferenced,
            s->resizes, s->sdf_evals, s->seconds * 1000.0);
}

static u64 ls_key_end(const PgLevelsetContext* c) {
    // An exclusive end. The key left out is the far corner with parity 1, which lies past the last
    // parity 1 point, so no lattice point is lost.
    return pg_levelset_key(c, (u32)c->n[0], (u32)c->n[1], (u32)c->n[2], 1);
}

// Step 8 after the halfedge build: the opposed count and the repair's vertex list.
static void ls_repair_verts(PgLevelsetContext* c, u32 pairs, PgArray<PgVec3d>* verts, Allocator* al) {
    // The build counts halfedge pairs, three for each opposed pair of triangles.
    c->stats.opposed = pairs / 3;
    u32 cap = 8;
    while (cap < c->surface_count) cap <<= 1;
    pg_array_init(verts, al, cap);
    // The repair appends vertices, so it works on a growable copy of the surface array.
    if (c->surface_count) memcpy(verts->data, c->surface, (u64)c->surface_count * sizeof(PgVec3d));
    verts->count = c->surface_count;
}

// Step 8 and 9 (main lane): repair over al, then output; fills the statistics.
static void ls_repair_and_output(PgLevelsetContext* c, PgMesh* mesh, Allocator* al) {
    PgHalfedgeMesh he;
    const u32 pairs = pg_halfedge_build(&he, c->tris, c->tri_count, c->surface_count, 0, al);
    PgArray<PgVec3d> verts;
    ls_repair_verts(c, pairs, &verts, al);
    pg_levelset_cleanup(&he, &verts, &c->stats, al);
    pg_levelset_output(&he, &verts, mesh, &c->stats, 1.f, al);
}

static void ls_finish_stats(PgLevelsetContext* c, u32 lanes, u64 start_ns) {
    c->stats.sdf_evals = 0;
    // Slots of lanes that took no part are still zero from setup, so the sum can run over the full
    // array. The lanes must have flushed their counts before this.
    for (u32 l = 0; l < QV_MAX_LANES; ++l) c->stats.sdf_evals += c->lane_evals[l];
    c->stats.lanes = lanes;
    c->stats.seconds = os_ns_to_ms(os_time_diff_ns(os_time_ns(), start_ns)) * 0.001;
}

// The single-lane form: runs the steps in sequence with the context and work arrays in scratch
// memory, and appends the result to the mesh.
PgLevelsetStats pg_levelset(PgMesh* mesh, const PgLevelsetDesc* desc) {
    const u64 start = os_time_ns();
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    Allocator* al = &s.allocator;
    PgLevelsetContext* c = (PgLevelsetContext*)pg_scratch_array(&s, 1, sizeof(PgLevelsetContext));
    pg_levelset_setup(c, desc, al);
    pg_levelset_sample(c, 0, c->sample_count);
    const u64 keys = ls_key_end(c);
    // Growing empties the table, so each pass covers the full key range again; the lattice samples
    // are reused, but the snap tests evaluate the field anew and add to the count.
    while (!pg_levelset_build_table(c, 0, keys)) {
        pg_ls_table_grow(&c->table, al);
        c->stats.resizes++;
        c->stats.table_bytes = 80ull * c->table.capacity;
    }
    pg_levelset_number_vertices(c, al);
    pg_levelset_place_edge_vertices(c, 0, c->entry_count);
    pg_levelset_emit_tets(c, 0, c->entry_count, 0, al);
    pg_levelset_gather(c, 1, al);
    ls_repair_and_output(c, mesh, al);
    ls_finish_stats(c, 1, start);
    // The context lives in the scratch memory released on the next line, so the statistics are
    // copied out first.
    const PgLevelsetStats st = c->stats;
    tctx_temp_end(&s.temp);
    pg_levelset_log_stats(&st);
    return st;
}

// Lane's equal chunk of [0, m): ceil(m / lanes) each, the last lanes may get nothing.
static inline void ls_chunk(u32 lane, u32 lanes, u64 m, u64* lo, u64* hi) {
    // Ten items on four lanes give 3, 3, 3, 1; five items give 2, 2, 1, 0. Both bounds are cut at
    // m.
    const u64 per = (m + lanes - 1) / lanes;
    *lo = (u64)lane * per < m ? (u64)lane * per : m;
    *hi = (u64)(lane + 1) * per < m ? (u64)(lane + 1) * per : m;
}

// The same steps split across lanes. Each lane calls it with the same shared context, and the
// syncs separate the steps that read what others wrote. The main lane does the allocating from the
// mesh's allocator, while each lane keeps its lists in scratch memory of its own. The main lane
// returns the statistics, the others an empty record.
PgLevelsetStats pg_levelset_lanes(PgMesh* mesh, PgLevelsetContext* c, const PgLevelsetDesc* desc) {
    const u64 start = os_time_ns();
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "pg_levelset_lanes: needs a lane context");
    QV_ASSERT_MSG(ctx->lane_count <= QV_MAX_LANES, PG_LEVELSET_MSG_TOO_MANY_LANES);
    const u32 lane = ctx->lane, lanes = ctx->lane_count;
    const b32 main_lane = is_main_thread();
    Allocator* mal = &mesh->allocator;
    if (main_lane) pg_levelset_setup(c, desc, mal);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    u64 lo, hi;
    // Block claiming counts in 32 bits; a larger lattice falls back to fixed equal chunks.
    if (c->sample_count <= 0xFFFFFFFFull) {
        // Claimed in blocks, as the distance-field samples of the dual-contouring mesher are.
        LaneClaim claim;
        lane_claim_begin_scope(&claim, (u32)c->sample_count, pg_sdf_claim_block((u32)c->sample_count, lanes));
        LaneRange r;
        while (lane_claim_next(&claim, &r)) pg_levelset_sample(c, r.min, r.max);
    } else {
        ls_chunk(lane, lanes, c->sample_count, &lo, &hi);
        pg_levelset_sample(c, lo, hi);
    }
    // The table build reads neighbouring samples, which may belong to another lane's block.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // The crossing table: one pass evaluates every key once, each lane keeping its entries in
    // lists of its own. A pass over the keys fails exactly when the capacity is below twice the
    // number of entries, so the main lane grows the table at once as often as failing passes
    // would have grown it, and the lanes insert their lists into the grown table.
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    PgArray<u64> listed_keys;
    PgArray<PgLsEntry> listed;
    pg_array_init(&listed_keys, &s.allocator, 0);
    pg_array_init(&listed, &s.allocator, 0);
    const u64 keys = ls_key_end(c);
    if (keys <= 0xFFFFFFFFull) {
        // Claimed in blocks as well: the keys near the surface, which refine their snap test,
        // gather in a few slabs of the key range.
        LaneClaim claim;
        lane_claim_begin_scope(&claim, (u32)keys, pg_sdf_claim_block((u32)keys, lanes));
        LaneRange r;
        while (lane_claim_next(&claim, &r)) ls_build_listed(c, r.min, r.max, &listed_keys, &listed);
    } else {
        ls_chunk(lane, lanes, keys, &lo, &hi);
        ls_build_listed(c, lo, hi, &listed_keys, &listed);
    }
    c->lane_entry_count[lane] = listed.count;
    LaneRange r;
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (main_lane) {
        u64 total = 0;
        for (u32 l = 0; l < lanes; ++l) total += c->lane_entry_count[l];
        u32 capacity = c->table.capacity;
        // Keys are visited once, so the list lengths add up to the exact number of entries: 700
        // entries in 512 slots need 1400, which takes two doublings to 2048 and counts two
        // resizes.
        while ((u64)capacity < 2 * total) {
            QV_ASSERT_MSG((i32)capacity > 0, PG_LEVELSET_MSG_TABLE_OVERFLOW);
            capacity *= 2;
            c->stats.resizes++;
        }
        c->grow = capacity != c->table.capacity;
        if (c->grow) {
            ls_table_alloc(&c->table, capacity, mal);
            c->stats.table_bytes = 80ull * c->table.capacity;
        }
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // The flag was set before the sync, so the lanes agree on entering this branch and pass the
    // same number of syncs.
    if (c->grow) {
        r = lane_slice(lane, lanes, c->table.capacity);
        ls_table_clear(&c->table, r.min, r.max);
        // An insertion may probe any slot, so the whole table has to be cleared before the first
        // one.
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        for (u32 i = 0; i < listed.count; ++i) pg_ls_table_insert(&c->table, listed_keys.data[i], &listed.data[i]);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
    }
    // Vertex numbering: the main lane sorts the entries; every lane counts the vertices of its
    // slice of them, then offsets its slice by the counts of the slices before it and places its
    // snapped vertices once the main lane has the surface array.
    if (main_lane) {
        ls_sort_entries(c, mal);
        // Emission is claimed in blocks of entries, each block's triangles kept apart.
        c->emit_block = pg_sdf_claim_block(c->entry_count, lanes);
        c->emit_block_count = (c->entry_count + c->emit_block - 1) / c->emit_block;
        c->emit_blocks = (PgLsEmitBlock*)mal->alloc(
            mal->user, (u64)(c->emit_block_count ? c->emit_block_count : 1) * sizeof(PgLsEmitBlock), 16, 1);
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    r = lane_slice(lane, lanes, c->entry_count);
    // Counts from zero within the slice; the true start is known once the other lanes have
    // published their totals.
    c->lane_vertex_count[lane] = ls_number_entries(c, r.min, r.max, 0);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    u32 offset = 0, total = 0;
    for (u32 l = 0; l < lanes; ++l) {
        // With counts 5, 0 and 7, lane 2 adds an offset of 5 and the lanes agree on a total of 12.
        if (l < lane) offset += c->lane_vertex_count[l];
        total += c->lane_vertex_count[l];
    }
    if (offset)
        for (u32 i = r.min; i < r.max; ++i) c->first_vertex[i] += offset;
    // Writes the element after the last entry, which belongs to no slice, so it does not collide
    // with lanes still adding their offsets.
    if (main_lane) ls_alloc_surface(c, total, mal);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    ls_place_snapped(c, r.min, r.max);
    // Edge placement looks at the vertex of far ends, so the snapped entries must be finished on
    // all lanes.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // Edge vertices and triangles are claimed in blocks: the refinement and the crossing count
    // vary from entry to entry.
    {
        LaneClaim claim;
        LaneRange b;
        lane_claim_begin_scope(&claim, c->entry_count, pg_sdf_claim_block(c->entry_count, lanes));
        while (lane_claim_next(&claim, &b)) pg_levelset_place_edge_vertices(c, b.min, b.max);
        // Emission reads the edge slots of neighbouring entries, which other lanes may have
        // filled.
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        PgArray<u32> list;
        pg_array_init(&list, &s.allocator, 0);
        lane_claim_begin_scope(&claim, c->entry_count, c->emit_block);
        while (lane_claim_next(&claim, &b)) {
            // The claim uses the block size that emit_blocks was sized with, so the start of a
            // range identifies its record.
            PgLsEmitBlock* k = &c->emit_blocks[b.min / c->emit_block];
            k->lane = lane;
            // An offset rather than a pointer, because the list may move while it grows.
            k->first = list.count;
            ls_emit_range(c, b.min, b.max, &list);
            k->count = list.count - k->first;
        }
        c->lane_tris[lane] = list.data;
        c->lane_tri_count[lane] = list.count;
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (main_lane) ls_gather_blocks(c, lanes, mal);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // The halfedge build (its radix path) and the repair input's consistency test run on every
    // lane; the rest of the repair and the output on the main lane.
    PgHalfedgeMesh* he = &c->repair;
    u32 pairs = 0;
    if (c->surface_count < PG_HALFEDGE_RADIX_VERTICES) {
        pairs = pg_halfedge_build_lanes(he, c->tris, c->tri_count, mal, &c->repair_build);
    } else {
        // At this size mode 0 takes the bucket order, which runs on one lane. The other lanes keep
        // pairs at zero; the count is used on the main lane alone.
        if (main_lane) pairs = pg_halfedge_build(he, c->tris, c->tri_count, c->surface_count, 0, mal);
        lane_sync(ctx, __FILE__, (u32)__LINE__);
    }
    const u32 halfedges = he->vertex.count;
    // The test follows successors within a triangle and so needs complete triples; a remainder is
    // reported by the check after the sync.
    if (halfedges % 3 == 0) {
        r = lane_slice(lane, lanes, halfedges);
        c->lane_consistent[lane] = pg_halfedge_is_consistent_range(he, r.min, r.max);
    }
    // Can run while other lanes are still testing, because it touches the surface and the vertex
    // list but not the halfedges.
    if (main_lane) ls_repair_verts(c, pairs, &c->repair_verts, mal);
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (halfedges) {
        b32 consistent = halfedges % 3 == 0;
        for (u32 l = 0; l < lanes; ++l) consistent = consistent && c->lane_consistent[l];
        QV_ASSERT_MSG(consistent, PG_LEVELSET_MSG_INCONSISTENT);
    }
    pg_levelset_repair_lanes(he, &c->repair_verts, &c->stats, mal, mesh->arena, &c->repair_lanes);
    PgLevelsetStats st = {};
    if (main_lane) {
        pg_levelset_output(he, &c->repair_verts, mesh, &c->stats, 1.f, mal);
        ls_finish_stats(c, lanes, start);
        st = c->stats;
        pg_levelset_log_stats(&st);
    }
    // Holds the lanes until the main lane has finished the output, so the mesh is complete when
    // any of them returns.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    tctx_temp_end(&s.temp);
    return st;
}
