// Curves, ear clipping and the species scatter, each against a peer doing the bare part of the
// same work:
// - caching the arc-length table of a 3D Catmull-Rom curve and sampling it evenly at 10k points
//   against a plain loop evaluating it at 10k uniform parameters (goal <= 3x);
// - 64-bit ear clipping of a 10k-point polygon with the z-order index against the plain ear test
//   on the same polygon (goal >= 5x faster);
// - the scatter of 1M cells as the engine runs it (pg_scatter_job on lane 0 of the frame's one-lane
//   scope, runs of 1, 4 and 16 threads whose others wait as idle job lanes; the call alone is
//   timed, not the start of the run's threads) against itself on one lane (goal: 16 threads at
//   least as fast as 4, the job choosing its own width; 16 against one lane has no goal: lane 0
//   copies every kept candidate into the result in order, so the job takes at most
//   1 + candidate work / acceptance work lanes, 3 for this field, and 16 threads run it as 4 do;
//   the width it took is printed beside the figures) and, on one lane, against a
//   plain loop computing only the cell hashes (goal <= 6x); and with thinning on, 16 threads
//   against one.
// Ratios are medians of per-rep ratios.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/procgen/geometry/pg_curve.h"
#include "qv/src/engine/procgen/geometry/pg_earcut.h"
#include "qv/src/engine/procgen/geometry/pg_scatter.h"
#include "bench/bench_lanes.h"
#include "qv/src/lib/lane_job.h"
#include "tests/support/lane_context.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static void bench_curve(Arena* arena) {
    std::vector<vec3> knots;
    for (u32 i = 0; i < 16; ++i) {
        const f32 a = (f32)i * 0.37f;
        knots.push_back({cosf(a) * (3 + (f32)(i % 5)), (f32)i * 0.2f, sinf(a) * (2 + (f32)(i % 3))});
    }
    const u32 n = 10000;
    std::vector<vec3> even(n + 1), plain(n + 1);
    BenchRuns runs = bench_alternate(
        31,
        [&] {
            TempScope t;
            arena_temp_begin(&t, arena);
            Allocator al;
            arena_allocator(&al, arena);
            PgCurve3 c = pg_catmull_rom_curve(knots.data(), 16, 0, PG_CATMULL_ROM_CENTRIPETAL, 0.f);
            pg_curve3_cache_arc(&c, &al);
            pg_curve3_sample_even(&c, n, even.data());
            arena_temp_end(&t);
        },
        [&] {
            const PgCurve3 c = pg_catmull_rom_curve(knots.data(), 16, 0, PG_CATMULL_ROM_CENTRIPETAL, 0.f);
            for (u32 i = 0; i <= n; ++i) plain[i] = pg_curve3_eval(&c, (f32)i / (f32)n);
        });
    // Both end on the last knot.
    BENCH_CHECK(even[n].x == knots[15].x && plain[n].x == knots[15].x, "the samples do not end on the last knot");
    f32 lo = 1e30f, hi = 0.f;
    for (u32 i = 0; i < n; ++i) {
        const f32 dx = even[i + 1].x - even[i].x, dy = even[i + 1].y - even[i].y, dz = even[i + 1].z - even[i].z;
        const f32 d = sqrtf(dx * dx + dy * dy + dz * dz);
        lo = fminf(lo, d);
        hi = fmaxf(hi, d);
    }
    f32 plo = 1e30f, phi = 0.f;
    for (u32 i = 0; i < n; ++i) {
        const f32 dx = plain[i + 1].x - plain[i].x, dy = plain[i + 1].y - plain[i].y, dz = plain[i + 1].z - plain[i].z;
        const f32 d = sqrtf(dx * dx + dy * dy + dz * dz);
        plo = fminf(plo, d);
        phi = fmaxf(phi, d);
    }
    // The table's 200 chords bound how even the spacing gets; it must still beat uniform parameters.
    BENCH_CHECK(hi / lo < 0.5f * (phi / plo), "even samples spaced %g..%g, uniform parameters %g..%g", lo, hi, plo, phi);
    bench_print("curve3_cache_sample_even_10k_us", runs.median(0) * 1e6, "us");
    bench_print("curve3_eval_loop_10k_us", runs.median(1) * 1e6, "us");
    bench_print_goal("curve3_cache_sample_even_vs_eval_loop", runs.ratio(0, 1), "x", bench_at_most(3));
}

static void bench_earcut() {
    // A wobbly star: simple, far from convex.
    const u32 n = 10000;
    std::vector<PgVec2d> pts(n);
    for (u32 i = 0; i < n; ++i) {
        const f64 a = (f64)i / n * 6.283185307179586;
        const f64 r = 100.0 + ((i & 1) ? 20.0 : 0.0) + 10.0 * sin(a * 37.0);
        pts[i] = {r * cos(a), r * sin(a)};
    }
    std::vector<u32> indexed(3 * n), plain(3 * n);
    u32 ti = 0, tp = 0;
    BenchRuns runs = bench_alternate(
        5, [&] { ti = pg_earcut(pts.data(), n, nullptr, 0, indexed.data()); },
        [&] { tp = pg_earcut_unindexed(pts.data(), n, nullptr, 0, plain.data()); });
    BENCH_CHECK(ti == n - 2 && tp == n - 2, "triangles: indexed %u, plain %u of %u", ti, tp, n - 2);
    f64 area_i = 0, area_p = 0;
    for (u32 t = 0; t < ti; ++t) {
        for (int k = 0; k < 2; ++k) {
            const u32* tri = k == 0 ? &indexed[t * 3] : &plain[t * 3];
            const PgVec2d a = pts[tri[0]], b = pts[tri[1]], c = pts[tri[2]];
            (k == 0 ? area_i : area_p) += 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
        }
    }
    BENCH_CHECK(fabs(area_i - area_p) < 1e-6 * fabs(area_p), "areas differ: %g and %g", area_i, area_p);
    bench_print("earcut64_10k_indexed_ms", runs.median(0) * 1e3, "ms");
    bench_print("earcut64_10k_plain_ms", runs.median(1) * 1e3, "ms");
    bench_print_goal("earcut64_10k_indexed_speedup_vs_plain", runs.ratio(1, 0), "x", bench_at_least(5));
}

// The scatter job alone, timed on lane 0 of a run of `threads` threads (the engine frame's model),
// into a freshly reset arena; the lanes the job took go to *width.
static double scatter_on_threads(u32 threads, const PgScatterDesc* d, Arena* arena, Allocator* al,
                                 PgScatterResult* result, u32* width) {
    return bench_lanes_run(threads, [=]() -> double {
        arena_reset(arena);
        *width = pg_scatter_width(d, lane_job_capacity());
        const double t0 = bench_seconds();
        pg_scatter_job(d, al, result);
        return bench_seconds() - t0;
    });
}

static void bench_scatter() {
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    sp.scale_min = {0.8f, 0.8f, 0.8f};
    sp.scale_max = {1.2f, 1.5f, 1.2f};
    sp.align = 0.5f;
    PgScatterDesc d = {};
    d.region_max = {999.5f, 999.5f};  // cells 0..999 on each axis: 1M cells
    d.seed = 77;
    d.species = &sp;
    d.species_count = 1;
    const u32 lane_counts[3] = {1, 4, WIDE_LANES};
    u32 widths[3] = {};
    Arena* arenas[4];
    Allocator als[4];
    PgScatterResult results[4];
    for (u32 i = 0; i < 4; ++i) {
        arenas[i] = QV_ARENA_CREATE(QV_GB(1), QV_MB(1));
        arena_allocator(&als[i], arenas[i]);
    }
    auto on_lanes = [&](u32 v) {
        return [&, v] { return scatter_on_threads(lane_counts[v], &d, arenas[v], &als[v], &results[v], &widths[v]); };
    };
    u64 hash_sum = 0;
    BenchRuns runs = bench_alternate(
        5, on_lanes(0), on_lanes(1), on_lanes(2),
        [&] {
            // The one-lane form on the calling thread.
            arena_reset(arenas[3]);
            const double t0 = bench_seconds();
            pg_scatter(&d, &als[3], &results[3]);
            return bench_seconds() - t0;
        },
        [&] {
            // The bare part: the cell hashes of the same cells.
            u32 acc = 0;
            for (i32 cz = 0; cz < 1000; ++cz)
                for (i32 cx = 0; cx < 1000; ++cx) acc ^= pg_scatter_cell_hash(77, 0, cx, cz);
            hash_sum += acc;
        });
    bench_consume(hash_sum);
    BENCH_CHECK(results[0].count > 900000u, "the scatter placed %u instances", results[0].count);
    for (u32 v = 1; v < 4; ++v)
        BENCH_CHECK(results[v].count == results[0].count &&
                        memcmp(results[v].instances, results[0].instances,
                               (u64)results[0].count * sizeof(PgScatterInstance)) == 0,
                    "scatter run %u differs from the first", v);
    bench_print("scatter_1m_cells_1_lane_ms", runs.median(0) * 1e3, "ms");
    bench_print("scatter_1m_cells_4_lanes_ms", runs.median(1) * 1e3, "ms");
    bench_print(bench_name("scatter_1m_cells_%u_lanes_ms", WIDE_LANES), runs.median(2) * 1e3, "ms");
    bench_print("scatter_1m_cells_one_lane_form_ms", runs.median(3) * 1e3, "ms");
    bench_print("scatter_1m_cells_hash_loop_ms", runs.median(4) * 1e3, "ms");
    bench_print("scatter_4_lanes_speedup_vs_one_lane", runs.ratio(0, 1), "x");
    bench_print(bench_name("scatter_%u_lanes_speedup_vs_one_lane", WIDE_LANES), runs.ratio(0, 2),
                bench_name("x (no goal: the job's width is bounded by lane 0's acceptance, %u lanes here)", widths[2])
                    .c_str());
    bench_print_goal(bench_name("scatter_%u_lanes_speedup_vs_4_lanes", WIDE_LANES), runs.ratio(1, 2), "x", bench_at_least(1));
    for (u32 v = 0; v < 3; ++v)
        bench_print(bench_name("scatter_1m_cells_%u_lanes_job_width", lane_counts[v]), widths[v], "lanes", 0);
    bench_print_goal("scatter_one_lane_form_vs_hash_loop", runs.ratio(3, 4), "x", bench_at_most(6));
    for (u32 i = 0; i < 4; ++i) arena_destroy(arenas[i]);
}

// The same cells with thinning on (each candidate also weighs its neighbours within 1.5): the
// candidate work outweighs the chunk barriers and the serial acceptance, so this shows how the
// candidate phase itself spreads over the lanes.
static void bench_scatter_thinned() {
    PgScatterSpecies sp = {};
    sp.density = 1.f;
    sp.min_distance = 1.5f;
    PgScatterDesc d = {};
    d.region_max = {999.5f, 999.5f};
    d.seed = 78;
    d.species = &sp;
    d.species_count = 1;
    Arena* arenas[2];
    Allocator als[2];
    PgScatterResult results[2];
    for (u32 i = 0; i < 2; ++i) {
        arenas[i] = QV_ARENA_CREATE(QV_GB(1), QV_MB(1));
        arena_allocator(&als[i], arenas[i]);
    }
    u32 widths[2] = {};
    auto on_lanes = [&](u32 v, u32 lanes) {
        return [&, v, lanes] { return scatter_on_threads(lanes, &d, arenas[v], &als[v], &results[v], &widths[v]); };
    };
    BenchRuns runs = bench_alternate(3, on_lanes(0, 1), on_lanes(1, WIDE_LANES));
    BENCH_CHECK(results[0].count > 100000u && results[0].count < 900000u, "the thinned scatter placed %u instances",
                results[0].count);
    BENCH_CHECK(results[1].count == results[0].count &&
                    memcmp(results[1].instances, results[0].instances,
                           (u64)results[0].count * sizeof(PgScatterInstance)) == 0,
                "the thinned scatter on 16 lanes differs from one lane");
    bench_print("scatter_thinned_1m_cells_1_lane_ms", runs.median(0) * 1e3, "ms");
    bench_print(bench_name("scatter_thinned_1m_cells_%u_lanes_ms", WIDE_LANES), runs.median(1) * 1e3, "ms");
    bench_print(bench_name("scatter_thinned_%u_lanes_speedup_vs_one_lane", WIDE_LANES), runs.ratio(0, 1), "x");
    bench_print(bench_name("scatter_thinned_1m_cells_%u_lanes_job_width", WIDE_LANES), widths[1], "lanes", 0);
    for (u32 i = 0; i < 2; ++i) arena_destroy(arenas[i]);
}

int main() {
    TestLaneScope lane;
    Arena* arena = QV_ARENA_CREATE(QV_MB(256), QV_MB(1));
    bench_curve(arena);
    bench_earcut();
    bench_scatter();
    bench_scatter_thinned();
    arena_destroy(arena);
    return 0;
}
