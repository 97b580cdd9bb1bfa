// Terrain node data: terrain_update of 16 chunks of 1025 × 1025 samples (6 levels, patches of 32
// cells) on 16 lanes against the same work on one lane, alternating rep by rep in one process.
// Each rep starts from fresh pending chunks; the time includes starting the lane threads.
#include <math.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/rendering/features/terrain.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static const u32 RES = 1025, CHUNKS = 16;
static std::vector<u16> g_heights;
static TerrainSystem* g_system;

static void update_entry(u32) { terrain_update(g_system, nullptr); }

// The finished chunks' per-level errors, summed: both lane counts must agree.
static double run(u32 lanes, double* error_sum) {
    Arena* arena = arena_create_raw(QV_MB(256), 0);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    g_system = terrain_system_create(&allocator, TerrainSystemDesc{});
    for (u32 i = 0; i < CHUNKS; ++i) {
        TerrainChunkDesc d = {};
        d.heights = g_heights.data();
        d.resolution = RES;
        d.world_width = d.world_depth = 1024.0f;
        d.height_scale = 200.0f;
        d.origin = vec2{1024.0f * (f32)(i % 4), 1024.0f * (f32)(i / 4)};
        BENCH_CHECK(terrain_chunk_create(g_system, &d) == i, "chunk %u refused", i);
    }
    const LanePlan plan = bench_lane_plan(lanes, lanes);
    const double t0 = bench_seconds();
    mcr_run(&plan, QV_MB(16), QV_KB(64), update_entry);
    const double seconds = bench_seconds() - t0;
    BENCH_CHECK(terrain_is_ready(g_system), "the chunks were not finished on %u lanes", lanes);
    *error_sum = 0;
    for (u32 i = 0; i < CHUNKS; ++i)
        for (u32 k = 0; k < 6; ++k) *error_sum += terrain_get_chunk(g_system, i)->level_error[k];
    terrain_system_destroy(g_system);
    arena_destroy(arena);
    return seconds;
}

int main() {
    g_heights.resize((size_t)RES * RES);
    for (u32 j = 0; j < RES; ++j)
        for (u32 i = 0; i < RES; ++i)
            g_heights[i + (size_t)j * RES] =
                (u16)(30000.0 + 12000.0 * sin(i * 0.013) * cos(j * 0.021) + 3000.0 * sin(i * 0.21 + j * 0.17));
    double e1 = 0, e16 = 0;
    const BenchRuns runs = bench_alternate(5, [&] { return run(1, &e1); }, [&] { return run(WIDE_LANES, &e16); });
    BENCH_CHECK(e1 == e16 && e1 > 0, "one lane and sixteen lanes disagree: %f against %f", e1, e16);
    bench_print("terrain_update_16x1025_1_lane", runs.median(0) * 1e3, "ms");
    bench_print(bench_name("terrain_update_16x1025_%u_lanes", WIDE_LANES), runs.median(1) * 1e3, "ms");
    bench_print_ratio(bench_name("terrain_update_%u_lanes_speedup_vs_1_lane", WIDE_LANES), runs, 0, 1, bench_at_least(6));
    return 0;
}
