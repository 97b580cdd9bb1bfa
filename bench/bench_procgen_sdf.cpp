// Distance-field meshers on a costly field (a sphere displaced by six octaves of sine noise):
// - dual contouring and the level-set mesher on one lane against a plain loop evaluating the field
//   at as many points as the mesher evaluated it (goal: at most 2x the loop);
// - both meshers as a 16-lane job against their one-lane form (goal: at least 8x faster);
// - the triangle budget against the bare simplifier call on the same mesh (goal: at most 1.5x).
// Ratios are medians of per-rep ratios, the variants alternating rep by rep.
#include <math.h>
#include <string.h>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_simplify.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_budget.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static u64 g_evals;
static b32 g_counting;

static f32 noisy_sphere(const vec3* p, void*) {
    if (g_counting) atomic_fetch_add(&g_evals, 1);
    f32 d = sqrtf(p->x * p->x + p->y * p->y + p->z * p->z) - 0.8f;
    f32 amp = 0.06f, f = 3.f;
    for (u32 o = 0; o < 6; ++o) {
        d += amp * sinf(f * p->x + 0.3f * (f32)o) * sinf(f * p->y + 1.1f) * sinf(f * p->z + 0.7f * (f32)o);
        amp *= 0.5f;
        f *= 2.03f;
    }
    return d;
}

static void plain_loop(u64 points) {
    f32 sum = 0;
    for (u64 i = 0; i < points; ++i) {
        const vec3 p = {-1.f + 2.f * (f32)(i % 97) / 97.f, -1.f + 2.f * (f32)((i / 97) % 89) / 89.f,
                        -1.f + 2.f * (f32)((i / 8633) % 101) / 101.f};
        sum += noisy_sphere(&p, nullptr);
    }
    bench_consume((u64)(sum != sum));
}

static PgMesh g_lane_mesh;
static PgSdf g_dc_desc;
static PgLevelsetDesc g_ls_desc;
static PgDcContext g_dc_ctx;
static PgLevelsetContext g_ls_ctx;
static u32 g_which;

// The lane form as one job over every lane the run has.
static void lane_job_body(void*) {
    if (g_which == 0) pg_dc_lanes(&g_lane_mesh, &g_dc_ctx, &g_dc_desc);
    else pg_levelset_lanes(&g_lane_mesh, &g_ls_ctx, &g_ls_desc);
}

int main() {
    log_set_min_level(LOG_WARN);
    TestLaneScope lane;
    Arena* a1 = QV_ARENA_CREATE(QV_GB(4), QV_MB(1));
    Arena* a2 = QV_ARENA_CREATE(QV_GB(4), QV_MB(1));
    const aabb bounds = {{-1.1f, -1.1f, -1.1f}, {1.1f, 1.1f, 1.1f}};
    g_dc_desc = PgSdf{};
    g_dc_desc.sdf = noisy_sphere;
    g_dc_desc.bounds = bounds;
    g_dc_desc.resolution = 96;
    g_ls_desc = PgLevelsetDesc{};
    g_ls_desc.sdf = noisy_sphere;
    g_ls_desc.bounds = bounds;
    g_ls_desc.edge_length = 0.02f;
    g_ls_desc.refine_tolerance = 1e-4f;

    // Evaluation counts of each mesher, counted once.
    PgMesh m1;
    g_counting = 1;
    pg_mesh_init(&m1, a1, 0, 0);
    const PgDcStats dc_stats = pg_dc(&m1, &g_dc_desc);
    const u64 dc_evals = g_evals;
    g_counting = 0;
    arena_reset(a1);
    pg_mesh_init(&m1, a1, 0, 0);
    const PgLevelsetStats ls_stats = pg_levelset(&m1, &g_ls_desc);
    if (dc_stats.tris < 10000 || ls_stats.tris < 10000) bench_fail("the meshers made too few triangles");
    bench_print("sdf_dc_tris", dc_stats.tris, "tris", 0);
    bench_print("sdf_levelset_tris", ls_stats.tris, "tris", 0);

    BenchRuns dc = bench_alternate(
        5,
        [&] {
            arena_reset(a1);
            pg_mesh_init(&m1, a1, 0, 0);
            pg_dc(&m1, &g_dc_desc);
        },
        [&] { plain_loop(dc_evals); });
    bench_print("sdf_dc_one_lane", dc.median(0) * 1e3, "ms");
    bench_print_goal("sdf_dc_vs_plain_loop", dc.ratio(0, 1), "x", bench_at_most(2));
    BenchRuns ls = bench_alternate(
        5,
        [&] {
            arena_reset(a1);
            pg_mesh_init(&m1, a1, 0, 0);
            pg_levelset(&m1, &g_ls_desc);
        },
        [&] { plain_loop(ls_stats.sdf_evals); });
    bench_print("sdf_levelset_one_lane", ls.median(0) * 1e3, "ms");
    bench_print_goal("sdf_levelset_vs_plain_loop", ls.ratio(0, 1), "x", bench_at_most(2));

    // The lane form runs as the engine runs lane work: a job started from the one-lane scope of a
    // run whose other 15 threads are idle job lanes; the one-lane form runs on a run of one thread.
    // Each figure is the mesher's call alone, without the run's thread start.
    for (u32 which = 0; which < 2; ++which) {
        u32 one_tris = 0, many_tris = 0;
        BenchRuns lanes = bench_alternate(
            5,
            [&] {
                return bench_lanes_run(1, [&] {
                    arena_reset(a1);
                    pg_mesh_init(&m1, a1, 0, 0);
                    if (which == 0) pg_dc(&m1, &g_dc_desc);
                    else pg_levelset(&m1, &g_ls_desc);
                    one_tris = pg_mesh_triangle_count(&m1);
                });
            },
            [&] {
                return bench_lanes_run(WIDE_LANES, [&] {
                    arena_reset(a2);
                    pg_mesh_init(&g_lane_mesh, a2, 0, 0);
                    g_which = which;
                    lane_job_run(lane_job_capacity(), lane_job_body, nullptr);
                    many_tris = pg_mesh_triangle_count(&g_lane_mesh);
                });
            });
        const u32 verts = pg_mesh_vertex_count(&m1);
        if (one_tris != many_tris || verts != pg_mesh_vertex_count(&g_lane_mesh) ||
            memcmp(m1.indices.data, g_lane_mesh.indices.data, (u64)one_tris * 12) != 0 ||
            memcmp(m1.positions.data, g_lane_mesh.positions.data, (u64)verts * sizeof(vec3)) != 0 ||
            memcmp(m1.normals.data, g_lane_mesh.normals.data, (u64)verts * sizeof(vec3)) != 0)
            bench_fail("the lane mesh differs from the one-lane mesh");
        const char* name = which == 0 ? "sdf_dc" : "sdf_levelset";
        bench_print(bench_name("%s_%u_lanes", name, WIDE_LANES), lanes.median(1) * 1e3, "ms");
        bench_print_goal(bench_name("%s_%u_lanes_speedup_vs_one_lane", name, WIDE_LANES), lanes.ratio(0, 1), "x", bench_at_least(8));
    }

    // The budget against the bare simplifier, each on a fresh copy of the level-set mesh.
    arena_reset(a1);
    pg_mesh_init(&m1, a1, 0, 0);
    pg_levelset(&m1, &g_ls_desc);
    const u32 budget = pg_mesh_triangle_count(&m1) / 4;
    PgMesh work;
    u32 budget_tris = 0, bare_tris = 0;
    BenchRuns b = bench_alternate(
        5,
        [&] {
            arena_reset(a2);
            pg_mesh_init(&work, a2, 0, 0);
            pg_mesh_append(&work, &m1);
            budget_tris = pg_budget(&work, budget, 0.02f, 0).tris;
        },
        [&] {
            arena_reset(a2);
            pg_mesh_init(&work, a2, 0, 0);
            pg_mesh_append(&work, &m1);
            PgSimplifyDesc d = {};
            d.target_triangles = budget;
            d.max_error_rel = 0.02f;
            d.lock_border = 1;
            PgSimplifyStats st;
            bare_tris = pg_mesh_simplify(&st, &work, &d)->triangles_after;
        });
    if (budget_tris != bare_tris) bench_fail("the budget and the bare simplifier reached different counts");
    bench_print("sdf_budget", b.median(0) * 1e3, "ms");
    bench_print_goal("sdf_budget_vs_bare_simplifier", b.ratio(0, 1), "x", bench_at_most(1.5));
    return 0;
}
