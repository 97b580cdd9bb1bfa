// Gizmo lines: 100,000 segments emitted by 16 lanes at once (6,250 each, one atomic slot and one
// 48-byte record per call) and prepared by lane 0 (both layers into one array and the upload into
// this frame's buffer copy), against a memcpy of the same 100,000 finished records on one thread
// (goal: <= 4x). Rep by rep the starting side alternates; the prepared count must be 100,000.
// The machine is shared: medians of per-rep ratios.
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/features/gizmos.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lavapipe.h"

static const u32 SEGMENTS = 100000;
static const u32 LANES = bench_lanes_up_to(16);
static const int REPS = 21;

// Lane 0 alone writes these fields once the lanes run; the other lanes only read gizmos and
// source, between barriers, so nothing here needs a lock.
struct Shared {
    GizmoSystem* gizmos;
    std::vector<GizmoLine> source, copy;
    // In seconds. Each rep appends one entry to each vector, so equal indices belong to the same
    // rep and can be paired into ratios.
    std::vector<double> ours_s, peer_s, prepare_s;
    u32 wrong_counts;
    double t0;
};

static Shared g;

static void lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    if (slot == 0) {
        test_use_lavapipe();
        GpuInitDesc init = {};
        if (!gpu_init(&init)) bench_fail("no Vulkan device");
        GizmoInitDesc d = {};
        d.max_line_segments = SEGMENTS;
        g.gizmos = gizmos_create(&d);
    }
    // Publishes g.gizmos: without this barrier another lane could read the pointer before lane 0
    // has stored it.
    lane_sync(ctx, __FILE__, __LINE__);
    // The division must leave no remainder (100,000 / 16 = 6,250), since segments left over would
    // be emitted by no lane.
    const u32 per_lane = SEGMENTS / LANES;
    const Camera camera = {};
    for (int rep = 0; rep < REPS; ++rep) {
        for (int side = 0; side < 2; ++side) {
            // Rep 0 runs gizmos then memcpy, rep 1 memcpy then gizmos, so neither side always
            // inherits the other's cache state.
            if ((side + rep) % 2 == 0) {
                if (slot == 0) {
                    gpu_begin_frame();
                    // Starts after the frame has opened and before the barrier, so the measured
                    // time includes both lane waits but not gpu_begin_frame.
                    g.t0 = bench_seconds();
                }
                lane_sync(ctx, __FILE__, __LINE__);
                for (u32 i = 0; i < per_lane; ++i) {
                    // Lanes read disjoint slices: slot 3 of 16 takes records 18,750 to 24,999.
                    const GizmoLine& s = g.source[slot * per_lane + i];
                    gizmos_line(g.gizmos, s.a, s.b, s.color, s.width, 1);
                }
                // Every lane's lines must be in before lane 0 prepares them, or the count would
                // fall short.
                lane_sync(ctx, __FILE__, __LINE__);
                if (slot == 0) {
                    GizmoFlushDesc f = {};
                    f.camera = &camera;
                    const double t1 = bench_seconds();  // the preparation alone, for attribution
                    gizmos_prepare(g.gizmos, &f);
                    g.prepare_s.push_back(bench_seconds() - t1);
                    g.ours_s.push_back(bench_seconds() - g.t0);
                    if (g.gizmos->scene_line_count != SEGMENTS) g.wrong_counts++;
                    gpu_end_frame();
                }
            } else if (slot == 0) {
                const double t0 = bench_seconds();
                memcpy(g.copy.data(), g.source.data(), SEGMENTS * sizeof(GizmoLine));
                g.peer_s.push_back(bench_seconds() - t0);
                // Reading one copied record keeps the compiler from dropping the memcpy; it
                // happens after the clock has stopped.
                bench_consume((u32)g.copy[SEGMENTS / 2].kind);
            }
            // During the memcpy side the other lanes wait here, leaving the copy to one thread.
            lane_sync(ctx, __FILE__, __LINE__);
        }
    }
    if (slot == 0) {
        gizmos_destroy(g.gizmos);
        gpu_shutdown();
    }
    lane_sync(ctx, __FILE__, __LINE__);
}

int main() {
    log_set_min_level(LOG_WARN);
    // Sizing both arrays here also writes their memory once, so the first timed memcpy does not
    // pay for first-touch page faults.
    g.source.resize(SEGMENTS);
    g.copy.resize(SEGMENTS);
    for (u32 i = 0; i < SEGMENTS; ++i)
        g.source[i] = GizmoLine{{(f32)i, 0, 0}, 2.0f, {(f32)i, 1, 0}, GIZMO_LINE_SEGMENT, {1, 0.5f, 0.25f, 1}};
    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);
    BENCH_CHECK(!g.wrong_counts, "gizmo_prepared_count_wrong: %u", g.wrong_counts);
    BENCH_CHECK(g.ours_s.size() == (size_t)REPS, "gizmo_reps: %zu", g.ours_s.size());
    bench_print(bench_name("gizmo_emit_prepare_100k_%u_lanes", LANES), bench_median(g.ours_s) * 1e3, "ms", 3);
    bench_print("gizmo_prepare_100k_lane_0", bench_median(g.prepare_s) * 1e3, "ms", 3);
    bench_print("memcpy_100k_line_records", bench_median(g.peer_s) * 1e3, "ms", 3);
    bench_print_spread("gizmo_emit_prepare_time_vs_memcpy", bench_ratio_spread(g.ours_s, g.peer_s), "x", 3,
                       "peer memcpy of the same records", bench_at_most(4));
    return 0;
}
