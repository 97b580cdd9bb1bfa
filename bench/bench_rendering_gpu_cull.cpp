// GPU culling: 100,000 boxes against 4 views with gpu_cull_run (clear, cull and finalize passes),
// the whole frame from its opening to its fence (recording, submission, execution, the counters'
// read-back), against cpu_cull_run of the same boxes on 16 lanes (or the processors the process
// may use when fewer). Goal: the frame takes <= 2x the CPU cull, for a hardware GPU: the cull is a
// box-in-frustum test per box and view, memory-bound on both sides, and the frame adds a
// submission and a wait to the GPU's much wider pass; twice the lanes' time leaves the frame those
// fixed costs while freeing the lanes for the rest of the frame. On the CPU driver the frame is
// the driver's compute on the same cores: the CPU driver's figure, not judged. The recording
// alone is printed beside it without a goal: it is not the cull's work. Lane 0 owns the device;
// rep by rep it runs the GPU frame while the other lanes wait, then all lanes cull on the CPU; the
// starting side alternates. The per-view visible counts of both must agree every rep. The driver's
// own worker threads share the cores with the lanes: medians of per-rep ratios.
#include <string.h>

#include <vector>

#include "bench/bench_cull_scene.h"
#include "bench/bench_gpu.h"
#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/engine/rendering/features/gpu_cull.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lavapipe.h"

static const u32 BOXES = 100000;
static const u32 VIEWS = 4;
static const u32 LANES = bench_lanes_up_to(16);
static const int REPS = 15;

struct Shared {
    CpuCullFrusta frusta;
    std::vector<aabb> boxes;
    std::vector<GpuCullInstance> instances;
    std::vector<std::vector<u32>> lists;
    std::vector<u32*> list_ptrs;
    u32 counts[VIEWS];
    std::vector<u32> lane_counts;
    std::vector<double> gpu_s, cpu_s, empty_s, passes_s;
    std::vector<double> gpu_record_s;  // the GPU frame's recording, of the same reps as gpu_s
    u32 mismatches, gpu_failed;
    GpuCull* cull;
    GpuBuffer instance_buffer;
    GpuCullView views[VIEWS];
    Arena* arena;
    Allocator allocator;
};

static Shared g;

static void make_scene() {
    bench_cull_scene(&g.frusta, VIEWS, &g.boxes, BOXES);
    g.instances.resize(BOXES);
    for (u32 v = 0; v < VIEWS; ++v) {
        g.views[v].frustum = g.frusta.views[v];
        g.views[v].view_bits = v << 24;
    }
    for (u32 i = 0; i < BOXES; ++i) g.instances[i] = GpuCullInstance{g.boxes[i].min, i % 8, g.boxes[i].max, i};
    g.lists.assign(VIEWS, std::vector<u32>(BOXES));
    for (auto& l : g.lists) g.list_ptrs.push_back(l.data());
    g.lane_counts.assign(LANES * 8, 0);
}

// Lane 0: the device, the culling context (8 draws of 12,500 instances) and the instance buffer.
static void gpu_start() {
    test_use_lavapipe();
    GpuInitDesc init = {};
    if (!gpu_init(&init)) bench_fail("no Vulkan device");
    if (gpu_get_device_info().adapter_kind == GPU_ADAPTER_SOFTWARE) gpu_set_wait_timeout(120000u);
    g.arena = arena_create_raw(QV_MB(16), 0);
    arena_allocator(&g.allocator, g.arena);
    GpuCullDraw draws[8];
    for (GpuCullDraw& d : draws) d = GpuCullDraw{36, 0, 0, BOXES / 8};
    GpuCullDesc desc = {draws, 8, VIEWS};
    g.cull = gpu_cull_create(&desc, &g.allocator);
    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.size = BOXES * (u32)sizeof(GpuCullInstance);
    bd.stride = 4;
    bd.data = g.instances.data();
    g.instance_buffer = gpu_make_buffer(&bd);
    for (int i = 0; i < 2; ++i) {  // the upload lands and the pipelines warm up
        gpu_begin_frame();
        gpu_end_frame();
    }
    gpu_wait_idle();
}

static double gpu_rep() {
    const double t0 = bench_seconds();
    g.gpu_record_s.push_back(bench_gpu_record_frame([] {
        gpu_cull_run(g.cull, g.instance_buffer, BOXES, g.views, VIEWS, 0);
        gpu_cull_read_counters(g.cull);
    }));
    const double t = bench_seconds() - t0;
    u32 counters[VIEWS * 8];
    if (!gpu_get_buffer_read(g.cull->counters, 0, counters, sizeof counters)) {
        g.gpu_failed++;
        return t;
    }
    for (u32 v = 0; v < VIEWS; ++v) {
        u32 total = 0;
        for (u32 d = 0; d < 8; ++d) total += counters[v * 8 + d];
        if (total != g.counts[v]) g.mismatches++;
    }
    return t;
}

static void lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    if (slot == 0) gpu_start();
    CpuCullJob job = {&g.frusta, (const u8*)g.boxes.data(), (u32)sizeof(aabb), BOXES, g.list_ptrs.data(), g.counts,
                      g.lane_counts.data()};
    cpu_cull_run(&job);  // the counts the GPU must match
    for (int rep = 0; rep < REPS; ++rep) {
        for (int side = 0; side < 2; ++side) {
            if ((side + rep) % 2 == 0) {
                if (slot == 0) {
                    g.gpu_s.push_back(gpu_rep());
                    const double t0 = bench_seconds();  // the frame's own cost, for attribution
                    gpu_begin_frame();
                    gpu_end_frame();
                    gpu_wait_idle();
                    g.empty_s.push_back(bench_seconds() - t0);
                    const double t1 = bench_seconds();  // the passes without instances
                    gpu_begin_frame();
                    gpu_cull_run(g.cull, g.instance_buffer, 0, g.views, VIEWS, 0);
                    gpu_end_frame();
                    gpu_wait_idle();
                    g.passes_s.push_back(bench_seconds() - t1);
                }
                lane_sync(ctx, __FILE__, __LINE__);
            } else {
                const double t0 = bench_seconds();
                cpu_cull_run(&job);  // ends on the all-lane barrier
                if (slot == 0) g.cpu_s.push_back(bench_seconds() - t0);
            }
        }
    }
    if (slot == 0) {
        gpu_destroy_buffer(g.instance_buffer);
        gpu_cull_destroy(g.cull);
        gpu_shutdown();
        arena_destroy(g.arena);
    }
    lane_sync(ctx, __FILE__, __LINE__);
}

int main() {
    log_set_min_level(LOG_WARN);
    make_scene();
    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);
    BENCH_CHECK(!g.gpu_failed, "gpu_cull_readback_failures: %u", g.gpu_failed);
    BENCH_CHECK(!g.mismatches, "gpu_cull_count_mismatches: %u", g.mismatches);
    BENCH_CHECK(g.counts[0] > 1000 && g.counts[0] < BOXES / 2, "gpu_cull_fixture_visible: %u", g.counts[0]);
    bench_print("gpu_cull_run_100k_4_views_lavapipe", bench_median(g.gpu_s) * 1e3, "ms", 3);
    bench_print("gpu_empty_frame_submit_and_wait", bench_median(g.empty_s) * 1e3, "ms", 3);
    bench_print("gpu_cull_run_0_instances_4_views_lavapipe", bench_median(g.passes_s) * 1e3, "ms", 3);
    bench_print(bench_name("cpu_cull_run_100k_4_views_%u_lanes", LANES), bench_median(g.cpu_s) * 1e3, "ms", 3);
    bench_print_spread(bench_name("gpu_cull_frame_to_fence_vs_cpu_cull_%u_lanes", LANES),
                       bench_ratio_spread(g.gpu_s, g.cpu_s), "x", 3,
                       bench_name("the whole frame from its opening to its fence, the CPU driver's figure; peer "
                                  "cpu_cull_run on %u lanes", LANES).c_str(),
                       bench_for_hardware_gpu(bench_at_most(2)));
    bench_print("gpu_cull_run_100k_4_views_recording", bench_median(g.gpu_record_s) * 1e3, "ms", 3);
    return 0;
}
