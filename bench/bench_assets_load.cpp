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
//
// Then a small read (2 KB) started right behind a large one (128 MB) on the same thread, 32 small
// reads one after another (each started once the one before ended, as a loader reading a document
// and then what it names) and 32 started at once behind a large one, each beside the same reads
// alone, rep by rep. Goal: behind the large read at most twice the time alone, judged: a pool with a free worker
// runs the small reads at once on another worker instead of after the large read, which leaves
// them only the memory traffic of its copy to share.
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
#include "qv/src/lib/memory.h"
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

static const u32 LARGE_BYTES = 128u << 20;
static const u32 SMALL_BYTES = 2048;
static const u32 SMALL_CHAIN = 32;
static const u32 BEHIND_REPS = 15;
static std::vector<std::string> g_small_paths;
static u32 g_behind_runs, g_behind_in_flight;  // reps behind the large read; in how many it was still running

// Waits for a thread-pool read and hands its buffer over; fails the bench unless it read size bytes.
static const u8* end_pool_read(OsHandle* h, u32 size) {
    BENCH_CHECK(h, "a thread-pool read did not start");
    u32 state = os_read_file_poll(h);
    while (state == OS_FILE_READ_PENDING) state = os_read_file_wait(h, 1000);
    OsFileData f = {};
    if (state != OS_FILE_READ_DONE || !os_read_file_finish_nocopy(h, &f)) {
        os_read_file_release(h);
        bench_fail("a thread-pool read failed");
    }
    BENCH_CHECK(f.size == size, "a thread-pool read got %llu bytes, not %u", (unsigned long long)f.size, size);
    return f.data;
}

static void check_small(const u8* d, u32 i) {
    BENCH_CHECK(d[0] == (u8)i && d[SMALL_BYTES - 1] == (u8)(i + 1), "small file %u read wrong bytes", i);
}

// Seconds for `count` small reads, from the start of the first to the end of the last: one after
// another, or all started at once and then waited for (`at_once`); started right behind a large
// read when `behind` (its time is not counted). The arena is given back at the end.
static double small_reads(Arena* arena, u32 count, b32 at_once, b32 behind) {
    Allocator al;
    arena_allocator(&al, arena);
    OsHandle* large = behind ? os_start_read_file_v2("large.bin", &al) : nullptr;
    const double t0 = bench_seconds();
    if (at_once) {
        OsHandle* reads[SMALL_CHAIN];
        for (u32 i = 0; i < count; i++) reads[i] = os_start_read_file_v2(g_small_paths[i].c_str(), &al);
        for (u32 i = 0; i < count; i++) check_small(end_pool_read(reads[i], SMALL_BYTES), i);
    } else {
        for (u32 i = 0; i < count; i++) {
            check_small(end_pool_read(os_start_read_file_v2(g_small_paths[i].c_str(), &al), SMALL_BYTES), i);
        }
    }
    const double seconds = bench_seconds() - t0;
    if (behind) {
        g_behind_runs++;
        g_behind_in_flight += os_read_file_poll(large) == OS_FILE_READ_PENDING;
        const u8* d = end_pool_read(large, LARGE_BYTES);
        BENCH_CHECK(d[0] == 0xA5 && d[LARGE_BYTES - 1] == 0x5A, "the large file read wrong bytes");
    }
    arena_reset(arena);
    return seconds;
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

static std::string g_dir;

// The bench's folder goes at exit, also after a failure (it holds a 128 MB file).
static void remove_bench_dir() { os_directory_remove_tree(g_dir.c_str(), 0); }

int main() {
    os_init();
    const char* tmp = getenv("TMPDIR");
    std::string& dir = g_dir;
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-assets-XXXXXX";
    if (!mkdtemp(dir.data())) bench_fail("mkdtemp failed");
    atexit(remove_bench_dir);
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

    // Small reads behind a large one.
    {
        std::vector<u8> large(LARGE_BYTES, 0x33);
        large.front() = 0xA5;
        large.back() = 0x5A;
        BENCH_CHECK(os_write_file("large.bin", large.data(), large.size()), "writing large.bin failed");
        for (u32 i = 0; i < SMALL_CHAIN; i++) {
            std::vector<u8> small(SMALL_BYTES, (u8)i);
            small.back() = (u8)(i + 1);
            g_small_paths.push_back("small" + std::to_string(i) + ".bin");
            BENCH_CHECK(os_write_file(g_small_paths.back().c_str(), small.data(), small.size()), "writing %s failed",
                        g_small_paths.back().c_str());
        }
    }
    Arena* arena = QV_ARENA_CREATE((u64)LARGE_BYTES + QV_MB(16), 0);
    arena->name = "bench: small reads behind a large one";
    const BenchRuns behind = bench_alternate(
        BEHIND_REPS, [&] { return small_reads(arena, 1, 0, 1); }, [&] { return small_reads(arena, 1, 0, 0); },
        [&] { return small_reads(arena, SMALL_CHAIN, 0, 1); }, [&] { return small_reads(arena, SMALL_CHAIN, 0, 0); },
        [&] { return small_reads(arena, SMALL_CHAIN, 1, 1); }, [&] { return small_reads(arena, SMALL_CHAIN, 1, 0); });
    arena_destroy(arena);
    // Each group: the median time behind the large read and alone, the slowest rep of each (a read
    // that waited for the large one shows there first), and the judged ratio.
    const char* groups[] = {"pool_read_2kb", "pool_reads_32x2kb_one_after_another", "pool_reads_32x2kb_at_once"};
    for (u32 g = 0; g < 3; g++) {
        const u32 b = 2 * g, a = 2 * g + 1;
        const double scale = g == 0 ? 1e6 : 1e3;
        const char* unit = g == 0 ? "us" : "ms";
        std::vector<double> slowest_b = behind.figures[b], slowest_a = behind.figures[a];
        bench_print(bench_name("%s_behind_128mb_read", groups[g]), behind.median(b) * scale, unit);
        bench_print(bench_name("%s_alone", groups[g]), behind.median(a) * scale, unit);
        bench_print(bench_name("%s_behind_128mb_read_slowest_rep", groups[g]),
                    bench_quantile(&slowest_b, 1.0) * scale, unit);
        bench_print(bench_name("%s_alone_slowest_rep", groups[g]), bench_quantile(&slowest_a, 1.0) * scale, unit);
        bench_print_ratio(bench_name("%s_behind_128mb_read_time_vs_alone", groups[g]), behind, b, a,
                          "peer the same reads alone", bench_at_most(2));
    }
    // A small read that waited for the large one ends after it: in a rep of its own, whatever the
    // machine's load did to the times.
    bench_print_goal("small_reads_ending_before_the_128mb_read_share_of_reps",
                     (double)g_behind_in_flight / (double)g_behind_runs, "", bench_at_least(0.95), 3,
                     bench_name("%u of %u reps", g_behind_in_flight, g_behind_runs).c_str());
    return 0;
}
