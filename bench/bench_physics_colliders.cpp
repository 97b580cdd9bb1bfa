// Terrain, triangle-mesh and spatial-grid benchmarks:
// - nearest-hit line-of-sight raycasts on a hilly 1024 x 1024 terrain against a brute-force loop
//   over both triangles of every cell under the segment's box (goal: the terrain at least 10x
//   faster);
// - box queries on a 100,000-triangle mesh against a brute-force box-triangle bounds loop over
//   every triangle (goal: the mesh query at least 50x faster);
// - a 100,000-point spatial grid built on 16 lanes against std::sort of the points by cell on one
//   lane (goal: the grid at least 4x faster).
// Both sides of each comparison must agree on their results, or the bench fails. Figures are
// medians of per-rep ratios of variants alternated rep by rep, the starting variant rotating.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_spatial_grid.h"
#include "qv/src/engine/physics/physics_terrain.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"

static const u32 REPS = 11;
// Identity rotation, stored as x, y, z, w. With it, a zero position and scale 1, collider space
// and world space coincide in every raycast here.
static const quat kId = {0, 0, 0, 1};

typedef BenchRng Rng;

// ---------------------------------------------------------------------------
// Terrain raycasts

static void bench_terrain() {
    const i32 N = 1024, RAYS = 2000;
    // N cells along a side need N + 1 corner samples, so the row stride is 1025, not 1024. Sample
    // (r, c) sits at r * 1025 + c, with c running along x and r along z.
    std::vector<i16> heights((size_t)(N + 1) * (N + 1));
    for (i32 r = 0; r <= N; ++r)
        for (i32 c = 0; c <= N; ++c)
            heights[(size_t)r * (N + 1) + c] = (i16)(3000.0f * sinf((f32)c * 0.05f) * cosf((f32)r * 0.03f));
    Arena* arena = arena_create_raw(QV_MB(256), 0);
    Collider terrain;
    // The stored heights reach +-3000, which y scale 0.01 turns into +-30 units. With x and z
    // scale 1, one cell is one unit wide, and both ground() and the brute-force loop rely on that.
    const vec3 scale = {1.0f, 0.01f, 1.0f};
    collider_make_terrain(&terrain, heights.data(), N, N, scale, nullptr, nullptr, nullptr, arena);
    std::vector<vec3> from(RAYS), to(RAYS);
    Rng rng{12345};
    // Lines of sight between two points 1.7 m above the ground up to 40 cells apart, over hills of
    // +-30 m: the rays a game casts most between characters on a terrain.
    auto ground = [&](f32 x, f32 z) {
        // Truncation picks the sample at the low corner of the cell without interpolating, so the
        // 1.7 is measured from that corner. It is a floor only because x and z are never negative
        // here.
        return (f32)heights[(size_t)(i32)z * (N + 1) + (size_t)(i32)x] * scale.y;
    };
    for (i32 i = 0; i < RAYS; ++i) {
        const f32 x = rng.next(50, 970), z = rng.next(50, 970);
        // The margins keep both ends on the terrain: 50 - 40 = 10 and 970 + 40 = 1010, inside
        // 0..1024. Widening the offsets without moving the start range could make ground() read
        // outside the heights.
        const f32 x1 = x + rng.next(-40, 40), z1 = z + rng.next(-40, 40);
        from[(size_t)i] = {x, ground(x, z) + 1.7f, z};
        to[(size_t)i] = {x1, ground(x1, z1) + 1.7f, z1};
    }
    // One result per ray: the hit fraction along the segment, or 2.0 for a miss. The value lies
    // above any real fraction, so it also serves as the starting best in the brute-force loop.
    std::vector<f32> ours((size_t)RAYS), peer((size_t)RAYS);
    auto run_ours = [&] {
        for (i32 i = 0; i < RAYS; ++i) {
            PhysicsRayHit h;
            ours[(size_t)i] = collider_raycast(from[(size_t)i], to[(size_t)i], &terrain, {0, 0, 0}, kId, 1.0f, &h)
                                  ? h.fraction : 2.0f;
        }
    };
    auto run_peer = [&] {
        for (i32 i = 0; i < RAYS; ++i) {
            const vec3 a = from[(size_t)i], b = to[(size_t)i];
            // Columns come from x and rows from z, the last cell included: x from 10.3 to 12.8
            // visits columns 10, 11 and 12. The clamp to 0..N - 1 keeps the cell index valid at
            // the border.
            const i32 c0 = std::max(0, (i32)floorf(fminf(a.x, b.x))), c1 = std::min(N - 1, (i32)floorf(fmaxf(a.x, b.x)));
            const i32 r0 = std::max(0, (i32)floorf(fminf(a.z, b.z))), r1 = std::min(N - 1, (i32)floorf(fmaxf(a.z, b.z)));
            f32 best = 2.0f;
            for (i32 r = r0; r <= r1; ++r)
                for (i32 c = c0; c <= c1; ++c) {
                    TriangleCollider t[2];
                    physics_terrain_cell_triangles(&terrain.terrain, r, c, 0, &t[0], &t[1]);
                    for (const TriangleCollider& tri : t) {
                        // Each triangle is wrapped in a collider of its own, so both sides go
                        // through collider_raycast and differ only in how they find candidate
                        // triangles.
                        Collider k = {};
                        k.type = ColliderType_Triangle;
                        k.triangle = tri;
                        PhysicsRayHit h;
                        // Cells are visited in row order, not along the ray, so the first hit need
                        // not be the nearest and the loop has to go through all of them.
                        if (collider_raycast(a, b, &k, {0, 0, 0}, kId, 1.0f, &h) && h.fraction < best) best = h.fraction;
                    }
                }
            peer[(size_t)i] = best;
        }
    };
    const BenchRuns runs = bench_alternate(REPS, run_ours, run_peer);
    i32 hits = 0;
    for (i32 i = 0; i < RAYS; ++i) {
        // Each rep overwrites both arrays, so this compares the results of the last one. On a
        // segment 40 units long the tolerance is 0.004 units. A hit against a miss differs by at
        // least 1 and fails.
        BENCH_CHECK(fabsf(ours[(size_t)i] - peer[(size_t)i]) < 1e-4f, "terrain ray %d: %g against %g", i,
                    (double)ours[(size_t)i], (double)peer[(size_t)i]);
        hits += ours[(size_t)i] <= 1.0f;
    }
    // Agreement alone would also pass if every ray missed or every ray hit, so the scene must give
    // both: 201 to 1999 hits.
    BENCH_CHECK(hits > RAYS / 10 && hits < RAYS, "terrain: %d of %d rays hit", hits, RAYS);
    bench_print("terrain_raycasts_1024", (double)RAYS / runs.median(0), "rays/s", 0);
    bench_print("terrain_raycasts_1024_brute_force", (double)RAYS / runs.median(1), "rays/s", 0);
    bench_print_ratio("terrain_raycasts_1024_speedup", runs, 1, 0, bench_at_least(10));
    arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// Mesh box queries

static void bench_mesh() {
    const i32 N = 100000, QUERIES = 2000;
    std::vector<vec3> verts;
    std::vector<i32> idx;
    Rng rng{777};
    // Triangles share no vertices: each adds three of its own, every corner within 2 units of a
    // random centre on each axis, for 300,000 vertices in all.
    for (i32 t = 0; t < N; ++t) {
        const vec3 a = {rng.next(-500, 500), rng.next(-20, 20), rng.next(-500, 500)};
        for (i32 k = 0; k < 3; ++k) {
            verts.push_back({a.x + rng.next(-2, 2), a.y + rng.next(-2, 2), a.z + rng.next(-2, 2)});
            idx.push_back((i32)verts.size() - 1);
        }
    }
    Arena* arena = arena_create_raw(QV_MB(256), 0);
    Allocator al;
    arena_allocator(&al, arena);
    const TriMeshColliderBlob* blob = physics_mesh_collider_bake(verts.data(), (i32)verts.size(), idx.data(), N, &al);
    // The count must equal N before the brute-force loop runs, because that loop reads N entries
    // straight from the baked triangles.
    BENCH_CHECK(blob && physics_mesh_triangle_count(blob) == N, "mesh bake failed");
    std::vector<aabb> boxes((size_t)QUERIES);
    for (aabb& b : boxes) {
        const vec3 c = {rng.next(-500, 500), rng.next(-20, 20), rng.next(-500, 500)};
        const f32 h = rng.next(1, 8);
        b = {{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}};
    }
    // The brute-force side reads the blob's own triangles, so both sides test the same stored
    // coordinates. Only counts are compared, so the order in the blob doesn't matter.
    const TriangleCollider* tris = physics_mesh_triangles(blob);
    std::vector<i64> ours((size_t)QUERIES), peer((size_t)QUERIES);
    auto run_ours = [&] {
        for (i32 q = 0; q < QUERIES; ++q) {
            i64 n = 0;
            // The lambda captures nothing, so the counter travels through the user pointer. The
            // counts can match brute force only if returning 1 lets the query go on.
            physics_mesh_collider_query(blob, &boxes[(size_t)q], [](i32, void* u) {
                ++*(i64*)u;
                return 1;
            }, &n);
            ours[(size_t)q] = n;
        }
    };
    auto run_peer = [&] {
        for (i32 q = 0; q < QUERIES; ++q) {
            const aabb& b = boxes[(size_t)q];
            i64 n = 0;
            for (i32 k = 0; k < N; ++k) {
                const TriangleCollider& t = tris[k];
                const f32 x0 = fminf(fminf(t.point_a.x, t.point_b.x), t.point_c.x);
                const f32 x1 = fmaxf(fmaxf(t.point_a.x, t.point_b.x), t.point_c.x);
                const f32 y0 = fminf(fminf(t.point_a.y, t.point_b.y), t.point_c.y);
                const f32 y1 = fmaxf(fmaxf(t.point_a.y, t.point_b.y), t.point_c.y);
                const f32 z0 = fminf(fminf(t.point_a.z, t.point_b.z), t.point_c.z);
                const f32 z1 = fmaxf(fmaxf(t.point_a.z, t.point_b.z), t.point_c.z);
                // This tests the triangle's bounds, not its exact shape, and touching faces count
                // as overlap. The query has to follow the same convention, or the exact comparison
                // of counts below fails.
                n += x0 <= b.max.x && x1 >= b.min.x && y0 <= b.max.y && y1 >= b.min.y && z0 <= b.max.z && z1 >= b.min.z;
            }
            peer[(size_t)q] = n;
        }
    };
    // One brute-force pass makes 2000 * 100,000 = 200 million bounds tests, hence a rep count of
    // its own instead of REPS.
    const BenchRuns runs = bench_alternate(5, run_ours, run_peer);
    i64 total = 0;
    for (i32 q = 0; q < QUERIES; ++q) {
        BENCH_CHECK(ours[(size_t)q] == peer[(size_t)q], "mesh query %d: %lld against %lld", q,
                    (long long)ours[(size_t)q], (long long)peer[(size_t)q]);
        total += ours[(size_t)q];
    }
    BENCH_CHECK(total > 0, "mesh: no query found a triangle");
    bench_print("mesh_box_queries_100k", (double)QUERIES / runs.median(0), "queries/s", 0);
    bench_print("mesh_box_queries_100k_brute_force", (double)QUERIES / runs.median(1), "queries/s", 0);
    bench_print_ratio("mesh_box_queries_100k_speedup", runs, 1, 0, bench_at_least(50));
    arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// Spatial grid

static const u32 GRID_LANES = bench_lanes_up_to(16);
static const i32 GRID_POINTS = 100000;

struct GridShared {
    PhysicsSpatialGrid grid;
    PhysicsSpatialGridInput input;
    double seconds;
};
// The lane entry function receives only a u32, so the grid, its input and the measured time reach
// the lanes through this static.
static GridShared gs;

static void grid_entry(u32) {
    ThreadContext* ctx = tctx_get();
    const i32 lane = ctx->lane, lanes = ctx->lane_count;
    // All lanes meet here before the clock starts, so lane start-up stays out of the figure.
    lane_sync_current();
    const double t0 = bench_seconds();
    if (lane == 0) physics_spatial_grid_set_inputs(&gs.grid, &gs.input, 1);
    // Each sync closes a phase: inputs, count, prefix and scatter all build on what the previous
    // step wrote. Without it, a lane could read data another lane is still writing. The
    // single-lane steps need it just as much.
    lane_sync_current();
    physics_spatial_grid_count(&gs.grid, lane, lanes);
    lane_sync_current();
    if (lane == 0) physics_spatial_grid_prefix(&gs.grid, lanes);
    lane_sync_current();
    physics_spatial_grid_scatter(&gs.grid, lane, lanes);
    lane_sync_current();
    // Lane 0 reads the clock after the last sync, so the time covers the slowest lane. It alone
    // writes seconds, and run_ours reads it once mcr_run has returned.
    if (lane == 0) gs.seconds = bench_seconds() - t0;
}

static void bench_grid() {
    std::vector<vec3> pos((size_t)GRID_POINTS);
    std::vector<u64> ids((size_t)GRID_POINTS);
    Rng rng{99};
    for (i32 i = 0; i < GRID_POINTS; ++i) {
        pos[(size_t)i] = {rng.next(-500, 500), rng.next(-50, 50), rng.next(-500, 500)};
        ids[(size_t)i] = (u64)i;
    }
    Arena* arena = arena_create_raw(QV_MB(256), 0);
    Allocator al;
    arena_allocator(&al, arena);
    PhysicsSpatialGridDesc d = {};
    // The box matches the range the points are drawn from. Its 64 * 4 * 64 = 16,384 cells measure
    // 15.625 x 25 x 15.625 units and hold about 6 points each.
    d.box = {{-500, -50, -500}, {500, 50, 500}};
    d.cells_x = 64;
    d.cells_y = 4;
    d.cells_z = 64;
    physics_spatial_grid_init(&gs.grid, &d, GRID_POINTS, 64, &al);
    // The input holds raw pointers into pos and ids, so neither vector may be resized or destroyed
    // while the lanes run.
    gs.input = PhysicsSpatialGridInput{pos.data(), (i32)sizeof(vec3), ids.data(), GRID_POINTS, nullptr, 0};
    std::vector<PhysicsSpatialGridItem> sorted((size_t)GRID_POINTS);
    std::vector<std::pair<i32, i32>> keys((size_t)GRID_POINTS);
    auto run_ours = [&]() -> double {
        const LanePlan plan = bench_lane_plan(GRID_LANES, GRID_LANES);
        mcr_run(&plan, QV_MB(4), QV_KB(64), grid_entry);
        return gs.seconds;
    };
    auto run_peer = [&]() -> double {
        const double t0 = bench_seconds();
        // The keys are refilled inside the timed part, so every rep sorts unsorted input. Pairs
        // compare by cell, then by index, which keeps points of one cell in input order.
        for (i32 i = 0; i < GRID_POINTS; ++i)
            keys[(size_t)i] = {physics_spatial_grid_cell_of(&gs.grid, pos[(size_t)i]), i};
        std::sort(keys.begin(), keys.end());
        // Gathering the items is timed too, since the grid also delivers whole items in cell order
        // and not just sorted keys.
        for (i32 s = 0; s < GRID_POINTS; ++s) {
            const i32 i = keys[(size_t)s].second;
            const vec3 p = pos[(size_t)i];
            sorted[(size_t)s] = PhysicsSpatialGridItem{ids[(size_t)i], p.x, p.y, p.z, (u32)s};
        }
        return bench_seconds() - t0;
    };
    const BenchRuns runs = bench_alternate(REPS, run_ours, run_peer);
    // This check comes first because the loop below reads GRID_POINTS items.
    BENCH_CHECK(gs.grid.used == GRID_POINTS, "grid placed %d points", gs.grid.used);
    for (i32 s = 0; s < GRID_POINTS; ++s) {
        const PhysicsSpatialGridItem& it = gs.grid.items[s];
        const i32 cell = physics_spatial_grid_cell_of(&gs.grid, {it.x, it.y, it.z});
        // Only the cell of each slot is compared, not the id, so the order of points within a cell
        // may differ. The keys are those left sorted by the last peer run.
        BENCH_CHECK(cell == keys[(size_t)s].first, "grid slot %d holds cell %d, the sort cell %d", s, cell,
                    keys[(size_t)s].first);
    }
    bench_print(bench_name("spatial_grid_100k_%u_lanes", GRID_LANES), runs.median(0) * 1e3, "ms", 3);
    bench_print("spatial_grid_100k_std_sort_1_lane", runs.median(1) * 1e3, "ms", 3);
    bench_print_ratio("spatial_grid_100k_speedup", runs, 1, 0, bench_at_least(4));
    // The grid's storage came from this arena, so the checks above have to finish before it goes.
    arena_destroy(arena);
}

int main() {
    static ThreadContext main_ctx;
    tctx_create(&main_ctx, 0, 1, nullptr, nullptr, QV_MB(256), 0);
    tctx_set(&main_ctx);
    bench_terrain();
    bench_mesh();
    bench_grid();
    return 0;
}
