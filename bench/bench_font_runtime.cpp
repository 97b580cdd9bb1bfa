// The font runtime: glyphs per second through its render step on 1, 4 and 16 lanes (batches of 64,
// rendered by all lanes, placed by the main lane) against the MSDF generator called directly on one
// thread over the same glyphs; and opening a font with a warm disk cache (catalogue and a page of
// 64 rendered glyphs read back) against a cold one that catalogues the font and renders those
// glyphs on one thread, so both end in the same state; the opening alone is printed beside it.
// The cold open once more as a frame of running lanes does it: the main lane opens the font and
// queues the glyphs, every lane takes part in the render step, the main lane uploads (timed on the
// main lane from the opening to the upload, the lanes being up already as in the engine's frame).
// Variants alternate rep by rep; ratios are medians of per-rep ratios.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_log.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

#define FONT_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define GLYPHS 320u  // five batches
#define REPS 7u

static struct {
    std::vector<u8> font;
    FontRuntime* rt;
    double seconds;
    u32 placed;
    const char* cold_dir;  // the lanes' cold open
    u32 first;
} g;

// Every lane: render steps until the queue is empty; the main lane uploads between them.
static void lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    lane_sync(ctx, __FILE__, __LINE__);
    const double t0 = bench_seconds();
    for (;;) {
        font_runtime_render_lanes(g.rt);
        if (slot == 0) g.placed += font_runtime_upload(g.rt);
        lane_sync(ctx, __FILE__, __LINE__);
        const b32 done = g.rt->queue_count == 0;
        lane_sync(ctx, __FILE__, __LINE__);
        if (done) break;
    }
    if (slot == 0) g.seconds = bench_seconds() - t0;
}

// Every lane: the main lane opens the font with an empty cache folder and queues 64 glyphs; all
// lanes render them; the main lane places them.
static void lane_open_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    lane_sync(ctx, __FILE__, __LINE__);
    const double t0 = bench_seconds();
    if (slot == 0) {
        g.rt = font_runtime_create_cached(g.font.data(), (u32)g.font.size(), g.cold_dir, 1);
        BENCH_CHECK(g.rt, "font runtime creation failed");
        for (u32 i = 0; i < 64; ++i) font_runtime_request_glyph(g.rt, g.first + i);
    }
    lane_sync(ctx, __FILE__, __LINE__);
    font_runtime_render_lanes(g.rt);
    if (slot == 0) {
        g.placed = font_runtime_upload(g.rt);
        g.seconds = bench_seconds() - t0;
    }
    lane_sync(ctx, __FILE__, __LINE__);
}

static double open_cold_lanes(const char* dir, u32 first, u32 lanes) {
    g.cold_dir = dir;
    g.first = first;
    g.placed = 0;
    const LanePlan plan = bench_lane_plan(lanes, lanes);
    mcr_run(&plan, QV_MB(256), QV_KB(64), lane_open_entry);
    BENCH_CHECK(g.rt->next_cell > 32, "only %u glyphs resident", g.rt->next_cell);
    g.rt->caching = 0;  // leave the folder as it was
    font_runtime_destroy(g.rt);
    return g.seconds;
}

static FontRuntime* fresh_runtime(u32 first) {
    FontRuntime* rt = font_runtime_create(g.font.data(), (u32)g.font.size());
    BENCH_CHECK(rt, "font runtime creation failed");
    for (u32 i = 0; i < GLYPHS; ++i) font_runtime_request_glyph(rt, first + i);
    BENCH_CHECK(rt->queue_count == GLYPHS, "queued %u glyphs of %u", rt->queue_count, GLYPHS);
    return rt;
}

static double runtime_lanes(u32 lanes, u32 first) {
    g.rt = fresh_runtime(first);
    g.placed = 0;
    const LanePlan plan = bench_lane_plan(lanes, lanes);
    mcr_run(&plan, QV_MB(256), QV_KB(64), lane_entry);
    BENCH_CHECK(g.placed > GLYPHS / 2, "placed %u glyphs of %u", g.placed, GLYPHS);
    font_runtime_destroy(g.rt);
    return g.seconds;
}

static double direct(u32 first) {
    FontRuntime* rt = fresh_runtime(first);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32 drawn = 0;
    const double t0 = bench_seconds();
    for (u32 i = 0; i < GLYPHS; ++i) {
        TempScope t;
        arena_temp_begin(&t, tctx_scratch(nullptr));
        MsdfGlyphGeometry geo = {};
        u8* image = nullptr;
        if (msdf_glyph_generate(&rt->source, rt->glyphs[first + i].codepoint, rt->em_scale, &geo, &image,
                                &s.allocator) == 1 && image)
            drawn += 1;
        arena_temp_end(&t);
    }
    const double seconds = bench_seconds() - t0;
    tctx_temp_end(&s.temp);
    BENCH_CHECK(drawn > GLYPHS / 2, "drew %u glyphs of %u", drawn, GLYPHS);
    font_runtime_destroy(rt);
    return seconds;
}

// Opens the font with a cache folder; with `render`, then renders and places the warm cache's
// glyphs (idle ones only: a warm cache has them already), so both variants end in the same state.
static double open_cached(const char* dir, u32 first, b32 render) {
    const double t0 = bench_seconds();
    FontRuntime* rt = font_runtime_create_cached(g.font.data(), (u32)g.font.size(), dir, 1);
    BENCH_CHECK(rt, "font runtime creation failed");
    if (render) {
        for (u32 i = 0; i < 64; ++i) font_runtime_request_glyph(rt, first + i);
        font_runtime_render(rt);
        font_runtime_upload(rt);
    }
    const double seconds = bench_seconds() - t0;
    BENCH_CHECK(rt->next_cell > 32, "only %u glyphs resident", rt->next_cell);
    rt->caching = 0;  // leave the folders as they were
    font_runtime_destroy(rt);
    return seconds;
}

int main() {
    g.font = bench_read_file(FONT_PATH);
    BENCH_CHECK(!g.font.empty(), "cannot read %s", FONT_PATH);
    ThreadContext main_ctx;
    tctx_create(&main_ctx, 0, 1, nullptr, nullptr, QV_MB(256), 0);
    tctx_set(&main_ctx);
    log_set_min_level(LOG_WARN);

    // Glyphs from 'A' on, in table order.
    FontRuntime* probe = font_runtime_create(g.font.data(), (u32)g.font.size());
    BENCH_CHECK(probe, "font runtime creation failed");
    const u32 first = font_runtime_find_glyph(probe, 'A');
    BENCH_CHECK(first != 0xFFFFFFFFu && first + GLYPHS <= probe->glyph_count, "too few glyphs");
    font_runtime_destroy(probe);

    const u32 lane_counts[3] = {1, 4, WIDE_LANES};
    std::vector<double> peer, lanes[3];
    for (u32 rep = 0; rep < REPS; ++rep) {
        for (u32 k = 0; k < 4; ++k) {
            const u32 v = (rep + k) % 4;
            if (v == 0) peer.push_back(direct(first));
            else lanes[v - 1].push_back(runtime_lanes(lane_counts[v - 1], first));
        }
    }
    bench_print("glyphs_direct_one_thread", GLYPHS / bench_median(peer), "glyphs/s", 0);
    for (u32 i = 0; i < 3; ++i) {
        bench_print(bench_name("glyphs_runtime_%u_lanes", lane_counts[i]), GLYPHS / bench_median(lanes[i]), "glyphs/s",
                    0);
        const std::string name = bench_name("runtime_%u_lanes_speedup_vs_direct", lane_counts[i]);
        if (i == 2) bench_print_goal(name, bench_median_ratio(peer, lanes[i]), "x", bench_at_least(8));
        else bench_print(name, bench_median_ratio(peer, lanes[i]), "x");
    }

    // Warm: a cache with the catalogue and one page of rendered glyphs. Cold: an empty folder.
    char warm[] = "/tmp/qv-bench-fontcache-XXXXXX";
    BENCH_CHECK(mkdtemp(warm), "cannot make a cache folder");
    FontRuntime* rt = font_runtime_create_cached(g.font.data(), (u32)g.font.size(), warm, 1);
    BENCH_CHECK(rt, "font runtime creation failed");
    for (u32 i = 0; i < 64; ++i) font_runtime_request_glyph(rt, first + i);
    font_runtime_render(rt);
    font_runtime_upload(rt);
    font_runtime_destroy(rt);
    const std::string cold_root = std::string(warm) + "-cold";
    std::vector<double> cold_s, warm_s, cold_open_s, warm_open_s, cold_lanes_s[2];
    for (u32 rep = 0; rep < REPS; ++rep) {
        const std::string cold = cold_root + std::to_string(rep);
        auto run_cold = [&] { cold_s.push_back(open_cached(cold.c_str(), first, 1)); };
        auto run_warm = [&] { warm_s.push_back(open_cached(warm, first, 1)); };
        if (rep % 2) run_cold(), run_warm();
        else run_warm(), run_cold();
        rmdir(cold.c_str());
    }
    // The cold open on lanes in a loop of its own: a burst of busy lanes slows the one-thread
    // variants that follow it on this machine (by about a third), so they do not alternate.
    const u32 open_lanes[2] = {4, WIDE_LANES};
    for (u32 rep = 0; rep < REPS; ++rep) {
        const std::string cold = cold_root + std::to_string(rep);
        for (u32 k = 0; k < 2; ++k) {
            const u32 v = (rep + k) % 2;
            cold_lanes_s[v].push_back(open_cold_lanes(cold.c_str(), first, open_lanes[v]));
        }
        rmdir(cold.c_str());
    }
    // The opening alone, without glyphs to render: cataloguing against reading the cache back.
    for (u32 rep = 0; rep < 3 * REPS; ++rep) {
        const std::string cold = cold_root + std::to_string(rep);
        auto run_cold = [&] {
            const double t0 = bench_seconds();
            FontRuntime* rt = font_runtime_create_cached(g.font.data(), (u32)g.font.size(), cold.c_str(), 1);
            cold_open_s.push_back(bench_seconds() - t0);
            BENCH_CHECK(rt, "font runtime creation failed");
            font_runtime_destroy(rt);
        };
        auto run_warm = [&] {
            const double t0 = bench_seconds();
            FontRuntime* rt = font_runtime_create_cached(g.font.data(), (u32)g.font.size(), warm, 1);
            warm_open_s.push_back(bench_seconds() - t0);
            BENCH_CHECK(rt && rt->next_cell > 32, "the warm cache did not load (%u resident)", rt ? rt->next_cell : 0u);
            font_runtime_destroy(rt);
        };
        if (rep % 2) run_cold(), run_warm();
        else run_warm(), run_cold();
        rmdir(cold.c_str());
    }
    char path[600];
    snprintf(path, sizeof path, "%s/font_1.qva", warm);
    unlink(path);
    snprintf(path, sizeof path, "%s/font_1.p000.qva", warm);
    unlink(path);
    rmdir(warm);
    bench_print("open_with_64_glyphs_cold", bench_median(cold_s) * 1e3, "ms", 3);
    bench_print("open_with_64_glyphs_warm", bench_median(warm_s) * 1e3, "ms", 3);
    bench_print_goal("open_with_64_glyphs_warm_speedup_vs_cold", bench_median_ratio(cold_s, warm_s), "x", bench_at_least(20));
    for (u32 i = 0; i < 2; ++i)
        if (i == 1) bench_print_goal(bench_name("open_with_64_glyphs_cold_%u_lanes", open_lanes[i]),
                                     bench_median(cold_lanes_s[i]) * 1e3, "ms", bench_at_most(20), 3);
        else bench_print(bench_name("open_with_64_glyphs_cold_%u_lanes", open_lanes[i]),
                         bench_median(cold_lanes_s[i]) * 1e3, "ms", 3);
    bench_print("open_only_cold", bench_median(cold_open_s) * 1e3, "ms", 3);
    bench_print("open_only_warm", bench_median(warm_open_s) * 1e3, "ms", 3);
    bench_print("open_only_warm_speedup_vs_cold", bench_median_ratio(cold_open_s, warm_open_s), "x");
    return 0;
}
