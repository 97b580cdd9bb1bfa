// Mesh maps of a 10k-triangle mesh (two 100 x 25 spheres side by side, whose two charts fill
// the atlas, so every lane's share of texels holds surface) at 512 x 512:
// - the whole bake on 16 lanes against the same bake on one lane (goal: at least 8x faster);
// - the occlusion rays of the covered texels traced through the triangle tree against a
//   brute-force loop over all triangles for the same rays (goal: at least 20x faster).
// Ratios are medians of per-rep ratios, the variants alternating rep by rep.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/procgen/geometry/pg_atlas.h"
#include "qv/src/engine/procgen/geometry/pg_meshmaps.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static PgMesh* g_mesh;
static PgMeshMaps* g_maps;
static const PgMeshMapsDesc* g_desc;
static Allocator* g_alloc;

static void lane_entry(u32) { pg_meshmaps_lanes(g_maps, g_mesh, g_desc, g_alloc); }

// Any hit with 1e-4 < t < max over every triangle, as the tree's test does it.
static b32 brute_occluded(const PgMesh* m, vec3 o, vec3 d, f32 max_distance) {
    const u32 t = m->indices.count / 3;
    for (u32 i = 0; i < t; ++i) {
        const vec3 a = m->positions.data[m->indices.data[i * 3]], b = m->positions.data[m->indices.data[i * 3 + 1]],
                   c = m->positions.data[m->indices.data[i * 3 + 2]];
        const vec3 e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
        const vec3 p = {d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
        const f32 det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
        if (fabsf(det) < 1e-12f) continue;
        const f32 inv = 1.f / det;
        const vec3 s = {o.x - a.x, o.y - a.y, o.z - a.z};
        const f32 u = (s.x * p.x + s.y * p.y + s.z * p.z) * inv;
        if (u < 0.f || u > 1.f) continue;
        const vec3 q = {s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
        const f32 v = (d.x * q.x + d.y * q.y + d.z * q.z) * inv;
        if (v < 0.f || u + v > 1.f) continue;
        const f32 tt = (e2.x * q.x + e2.y * q.y + e2.z * q.z) * inv;
        if (tt > 1e-4f && tt < max_distance) return 1;
    }
    return 0;
}

int main() {
    log_set_min_level(LOG_WARN);
    TestLaneScope lane;
    Arena* arena = QV_ARENA_CREATE(QV_GB(2), QV_MB(1));
    PgMesh mesh;
    pg_mesh_init(&mesh, arena, 0, 0);
    PgSphereDesc sd = {};
    sd.radius = 1.f, sd.segments = 100, sd.rings = 25;
    pg_sphere(&mesh, &sd);
    const u32 second = pg_mesh_vertex_count(&mesh);
    pg_sphere(&mesh, &sd);
    for (u32 i = second; i < mesh.positions.count; ++i) mesh.positions.data[i].x += 3.f;
    PgAtlasDesc ad = {};
    ad.resolution = 512, ad.texels_per_metre = 80;
    pg_mesh_atlas_pack(&mesh, &ad);
    const u32 tris = pg_mesh_triangle_count(&mesh);
    if (tris < 9000) bench_fail("the sphere has too few triangles");
    PgMeshMapsDesc d = {};
    d.resolution = 512;

    Arena* one_arena = QV_ARENA_CREATE(QV_GB(1), QV_MB(1));
    Arena* lanes_arena = QV_ARENA_CREATE(QV_GB(1), QV_MB(1));
    Allocator one_al, lanes_al;
    arena_allocator(&one_al, one_arena);
    arena_allocator(&lanes_al, lanes_arena);
    PgMeshMaps one = {}, many = {};
    g_mesh = &mesh, g_desc = &d;
    const LanePlan plan = bench_lane_plan(WIDE_LANES, WIDE_LANES);
    BenchRuns runs = bench_alternate(
        3,
        [&] {
            arena_reset(one_arena);
            pg_meshmaps(&one, &mesh, &d, &one_al);
        },
        [&] {
            arena_reset(lanes_arena);
            g_maps = &many, g_alloc = &lanes_al;
            mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);
        });
    if (one.covered_texels == 0 || memcmp(one.texels, many.texels, (u64)one.texel_count * 4) != 0)
        bench_fail("the lane bake differs from the one-lane bake");
    bench_print("meshmaps_512_one_lane", runs.median(0) * 1e3, "ms");
    bench_print(bench_name("meshmaps_512_%u_lanes", WIDE_LANES), runs.median(1) * 1e3, "ms");
    bench_print_ratio(bench_name("meshmaps_%u_lanes_speedup_vs_one_lane", WIDE_LANES), runs, 0, 1, "peer the same bake on one lane", bench_at_least(8));

    // The first occlusion ray of every 16th covered texel, both ways.
    std::vector<vec3> origins, dirs;
    for (u32 i = 0; i < one.texel_count; i += 16) {
        if (!one.coverage[i]) continue;
        const vec3 n = one.normals[i], p = one.positions[i];
        origins.push_back({p.x + n.x * 0.001f, p.y + n.y * 0.001f, p.z + n.z * 0.001f});
        dirs.push_back({n.x * 0.6f + 0.48f, n.y * 0.6f, n.z * 0.6f + 0.64f});
    }
    u32 tree_hits = 0, brute_hits = 0;
    BenchRuns rays = bench_alternate(
        5,
        [&] {
            tree_hits = 0;
            for (size_t r = 0; r < origins.size(); ++r) tree_hits += pg_bvh_occluded(&one, origins[r], dirs[r], 1.f);
        },
        [&] {
            brute_hits = 0;
            for (size_t r = 0; r < origins.size(); ++r) brute_hits += brute_occluded(&mesh, origins[r], dirs[r], 1.f);
        });
    if (tree_hits != brute_hits) bench_fail("the tree and the brute-force loop disagree on hits");
    bench_print("meshmaps_rays", (double)origins.size(), "rays", 0);
    bench_print("meshmaps_tree_rays", rays.median(0) * 1e3, "ms");
    bench_print("meshmaps_brute_force_rays", rays.median(1) * 1e3, "ms");
    bench_print_ratio("meshmaps_tree_speedup_vs_brute_force", rays, 1, 0,
                      "peer a brute-force loop over the triangles", bench_at_least(20));
    return 0;
}
