// 10,000 small blob assets requested, loaded and committed in one asset frame on 16
// lanes, beside os_read_file of the same files one after another on one thread (into a
// reused arena), the thread-pool reads alone of the same files and a plain parallel read of
// them (os_read_file on each lane, its share one after another). Reps rotate the variants;
// ratios are medians of per-rep time ratios.
//
// Goal: the frame at most 0.25 of the one-thread reads (sixteen lanes should open and read small
// files several times faster than one thread), judged. Every blob file of the frame is read
// through the platform's thread-pool whole-file read, which opens on the lane and hands the read
// to a pool worker; the plain parallel read on the same lanes is the rate the files themselves
// allow here, the bound printed beside the goal: the goal retires only when that bound is itself
// past it. The pool reads alone and the plain parallel read are printed from 1, 4 and 16 lanes,
// so the pool's scaling is read beside the files' own.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"

static const u32 LANES = bench_lanes_up_to(16);
static const u32 FILES = 10000;
static const u32 REPS = 9;

static std::vector<std::string> g_paths;
static BenchRuns g_runs;
static b32 g_failed;

// What a variant does, and on how many of the lanes (the others wait at the closing sync).
enum VariantKind : u32 { FRAME, POOL, PLAIN };
struct Variant {
    VariantKind kind;
    u32 width;
};
// Variant 0 the frame, 1 the one-thread reads; then the pool's and the plain reads' widths.
static const Variant VARIANTS[] = {{FRAME, 0}, {PLAIN, 1}, {POOL, 16}, {PLAIN, 16}, {POOL, 4}, {PLAIN, 4}, {POOL, 1}};
static const u32 VARIANT_COUNT = sizeof VARIANTS / sizeof VARIANTS[0];
enum : u32 { V_FRAME = 0, V_ONE_THREAD = 1, V_POOL_WIDE = 2, V_PLAIN_WIDE = 3, V_POOL_4 = 4, V_PLAIN_4 = 5, V_POOL_1 = 6 };

static u32 width_of(const Variant& v) { return v.width > LANES || v.width == 0 ? LANES : v.width; }

// A 128-byte blob of a type the asset system publishes as it is.
static std::vector<u8> make_blob(u32 i) {
    std::vector<u8> b(128, 0);
    const u64 magic = BLOB_ASSET_MAGIC, size = b.size(), type = reflect_type_hash("BenchSmallBlob");
    const u32 version = BLOB_ASSET_VERSION;
    memcpy(&b[0], &magic, 8);
    memcpy(&b[8], &size, 8);
    memcpy(&b[16], &type, 8);
    memcpy(&b[24], &version, 4);
    memcpy(&b[64], &i, 4);
    return b;
}

// The reads alone, as the asset frame issues them: each of the first `width` lanes reads its
// share of the files through the thread-pool whole-file read (the one the asset system uses for
// blob files), keeping as many in flight as an asset lane does, with no requests, checks or commit.
static void bare_pool_reads(ThreadContext* ctx, u32 width, u32 in_flight) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsHandle* reads[64];
    u32 files[64];
    u64 sum = 0;
    if (in_flight > 64) in_flight = 64;
    for (u32 next = ctx->lane; next < FILES;) {
        u32 n = 0;
        for (; n < in_flight && next < FILES; ++n, next += width) {
            files[n] = next;
            reads[n] = os_start_read_file_v2(g_paths[next].c_str(), &s.allocator);
            if (!reads[n]) g_failed = 1;
        }
        for (u32 k = 0; k < n; ++k) {
            if (!reads[k]) continue;
            u32 state = os_read_file_poll(reads[k]);
            while (state == OS_FILE_READ_PENDING) state = os_read_file_wait(reads[k], 1000);
            // Finishing hands the buffer over and frees the handle; a read that failed is released.
            OsFileData f = {};
            if (state != OS_FILE_READ_DONE || !os_read_file_finish_nocopy(reads[k], &f)) {
                os_read_file_release(reads[k]);
                g_failed = 1;
                continue;
            }
            if (f.size != 128 || memcmp(f.data + 64, &files[k], 4) != 0) g_failed = 1;
            sum += f.data[64];
        }
    }
    bench_consume(sum);
    tctx_temp_end(&s.temp);
}

// The plain read: each of the first `width` lanes reads its share one file after another with
// os_read_file into its scratch arena, which is given back at the end.
static void plain_reads(ThreadContext* ctx, u32 width) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u64 sum = 0;
    for (u32 i = ctx->lane; i < FILES; i += width) {
        OsFileData f = {};
        os_read_file(&f, g_paths[i].c_str(), &s.allocator);
        if (!f.ok || f.size != 128 || memcmp(f.data + 64, &i, 4) != 0) g_failed = 1;
        sum += f.ok ? f.data[64] : 0;
    }
    bench_consume(sum);
    tctx_temp_end(&s.temp);
}

static void lane_entry(u32) {
    static AssetSystem* assets;
    static AssetHandle handles[FILES];
    ThreadContext* ctx = tctx_get();
    const b32 main_lane = ctx->lane == 0;
    if (main_lane) {
        AssetSystemDesc d = {};
        d.bare = 1;
        d.no_mappers = 1;
        assets = asset_system_create(&d);
        g_runs.figures.assign(VARIANT_COUNT, {});
    }
    lane_sync(ctx, __FILE__, __LINE__);
    for (u32 rep = 0; rep < REPS; rep++) {
        for (u32 k = 0; k < VARIANT_COUNT; k++) {
            const u32 variant = (rep + k) % VARIANT_COUNT;
            const Variant& v = VARIANTS[variant];
            const u32 width = width_of(v);
            lane_sync(ctx, __FILE__, __LINE__);
            const double t0 = bench_seconds();
            if (v.kind == FRAME) {
                if (main_lane) {
                    for (u32 i = 0; i < FILES; i++) {
                        AssetLoadDesc desc = {};
                        desc.path = g_paths[i].c_str();
                        handles[i] = asset_load(assets, &desc);
                    }
                }
                lane_sync(ctx, __FILE__, __LINE__);
                asset_system_run_frame(assets);
            } else if (ctx->lane < width) {
                if (v.kind == POOL) bare_pool_reads(ctx, width, assets->loads_per_lane);
                else plain_reads(ctx, width);
            }
            lane_sync(ctx, __FILE__, __LINE__);
            if (main_lane) {
                g_runs.figures[variant].push_back(bench_seconds() - t0);
                if (v.kind == FRAME) {
                    for (u32 i = 0; i < FILES; i++) {
                        const u8* data = (const u8*)asset_get_data(assets, handles[i]);
                        if (!data || memcmp(data + 64, &i, 4) != 0) g_failed = 1;
                        asset_release(assets, handles[i]);
                    }
                }
            }
            lane_sync(ctx, __FILE__, __LINE__);
            tctx_reset_arenas();
        }
    }
    lane_sync(ctx, __FILE__, __LINE__);
    if (main_lane) asset_system_destroy(assets);
}

int main() {
    os_init();
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-assets-XXXXXX";
    if (!mkdtemp(dir.data())) bench_fail("mkdtemp failed");
    if (chdir(dir.c_str()) != 0) bench_fail("chdir failed");
    for (u32 i = 0; i < FILES; i++) {
        const std::string folder = "cooked/b" + std::to_string(i / 500);
        if (i % 500 == 0) os_directory_create(folder.c_str());
        g_paths.push_back(folder + "/" + std::to_string(i) + ".qva");
        const std::vector<u8> blob = make_blob(i);
        BENCH_CHECK(os_write_file(g_paths.back().c_str(), blob.data(), blob.size()), "writing %s failed",
                    g_paths.back().c_str());
    }
    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(256), QV_KB(64), lane_entry);
    os_directory_remove_tree(dir.c_str(), 0);
    BENCH_CHECK(!g_failed, "a blob did not load, or loaded the wrong bytes");

    bench_print(bench_name("asset_frame_10000_blobs_%u_lanes", LANES), g_runs.median(V_FRAME) * 1e3, "ms");
    bench_print("os_read_file_10000_blobs_1_thread", g_runs.median(V_ONE_THREAD) * 1e3, "ms");
    for (u32 k = V_POOL_WIDE; k < VARIANT_COUNT; k++) {
        const Variant& v = VARIANTS[k];
        bench_print(bench_name("%s_10000_blobs_%u_lanes", v.kind == POOL ? "pool_reads" : "plain_parallel_reads",
                               width_of(v)),
                    g_runs.median(k) * 1e3, "ms");
    }
    // The pool's reads against the plain ones at each width: what the hand-off to the workers costs.
    bench_print_ratio("pool_reads_1_lane_time_vs_os_read_file", g_runs, V_POOL_1, V_ONE_THREAD,
                      "the thread-pool reads alone, one lane starting them");
    bench_print_ratio("pool_reads_4_lanes_time_vs_plain_parallel_reads", g_runs, V_POOL_4, V_PLAIN_4);
    bench_print_ratio(bench_name("pool_reads_%u_lanes_time_vs_plain_parallel_reads", LANES), g_runs, V_POOL_WIDE,
                      V_PLAIN_WIDE);
    bench_print_ratio("pool_reads_time_vs_os_read_file", g_runs, V_POOL_WIDE, V_ONE_THREAD,
                      "the thread-pool reads alone");
    bench_print_ratio("plain_parallel_reads_time_vs_os_read_file", g_runs, V_PLAIN_WIDE, V_ONE_THREAD,
                      "the files' own rate on these lanes");
    bench_print_ratio("asset_frame_time_vs_os_read_file", g_runs, V_FRAME, V_ONE_THREAD,
                      bench_retired(bench_at_most(0.25), g_runs.ratio(V_PLAIN_WIDE, V_ONE_THREAD),
                                    "a plain parallel read of the same files on the same lanes"));
    bench_print_ratio("asset_frame_time_vs_pool_reads", g_runs, V_FRAME, V_POOL_WIDE, "the frame beyond its own reads");
    return 0;
}
