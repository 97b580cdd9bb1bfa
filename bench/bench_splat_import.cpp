// Splat import of a 1M-splat PLY file stepped on 16 lanes against the same import on 1 lane
// (goal: 16 lanes at least 6 times as fast). Both variants run the whole job (reads, decoding,
// ordering, packing, orientation and the cache write) and alternate rep by rep; the cache file is
// removed after each import so that every rep imports in full.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/rendering/features/splat_import.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static const u32 kSplats = 1u << 20;
static SplatImport* g_job;
static u32 g_result;

static void lane_entry(u32) {
    u32 r;
    do r = splat_import_step(g_job);
    while (r == 0);
    if (tctx_get()->lane == 0) g_result = r;
}

static std::vector<u8> make_ply() {
    std::string h = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(kSplats) + "\n";
    const char* names[14] = {"x",       "y",       "z",       "f_dc_0", "f_dc_1", "f_dc_2", "opacity",
                             "scale_0", "scale_1", "scale_2", "rot_0",  "rot_1",  "rot_2",  "rot_3"};
    for (const char* n : names) h += std::string("property float ") + n + "\n";
    h += "end_header\n";
    std::vector<u8> out(h.begin(), h.end());
    out.resize(h.size() + (size_t)kSplats * 56);
    BenchRng rng{0x1234567u};
    f32* row = (f32*)(out.data() + h.size());
    for (u32 i = 0; i < kSplats; ++i, row += 14) {
        const bool ground = rng.next(0, 1) < 0.5f;
        row[0] = rng.next(-20, 20);
        row[1] = ground ? 0.0f : rng.next(-6, -0.5f);
        row[2] = rng.next(-20, 20);
        for (u32 k = 3; k < 14; ++k) row[k] = rng.next(-1, 1);
        row[10] = 1.0f;
    }
    return out;
}

int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), 0);
    tctx_set(&ctx);
    os_read_queue_init();
    char dir[] = "/tmp/bench_splat_XXXXXX";
    BENCH_CHECK(mkdtemp(dir) != nullptr, "no temporary folder");
    setenv("LOCALAPPDATA", dir, 1);
    const std::string path = std::string(dir) + "/scene.ply";
    const std::vector<u8> ply = make_ply();
    BENCH_CHECK(os_write_file(path.c_str(), ply.data(), ply.size()), "could not write %s", path.c_str());
    Arena* arena = QV_ARENA_CREATE(QV_GB(4), QV_MB(64));
    Allocator allocator;
    arena_allocator(&allocator, arena);
    const std::string cache = splat_cache_path(path.c_str(), &allocator);  // before the arena is reset
    std::vector<u8> first;
    auto import_on = [&](u32 lanes) {
        arena_reset(arena);
        g_job = splat_import_begin(path.c_str(), SPLAT_SRC_PLY, &allocator);
        BENCH_CHECK(g_job, "import did not start");
        const LanePlan plan = bench_lane_plan(lanes, lanes);
        const double t0 = bench_seconds();
        mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);
        const double t = bench_seconds() - t0;
        BENCH_CHECK(g_result == 1 && g_job->splat_count == kSplats && !g_job->from_cache, "import failed");
        const u8* p = g_job->output + SPLAT_CACHE_HEADER_BYTES;
        if (first.empty()) first.assign(p, p + g_job->payload_size);
        BENCH_CHECK(first.size() == g_job->payload_size && memcmp(first.data(), p, first.size()) == 0,
                    "lane counts disagree");
        os_delete_file(cache.c_str());
        return t;
    };
    const BenchRuns runs = bench_alternate(7, [&] { return import_on(WIDE_LANES); }, [&] { return import_on(1); });
    bench_print(bench_name("splat_import_1m_%u_lanes", WIDE_LANES), runs.median(0) * 1e3, "ms");
    bench_print("splat_import_1m_1_lane", runs.median(1) * 1e3, "ms");
    bench_print_ratio(bench_name("splat_import_%u_lanes_speedup", WIDE_LANES), runs, 1, 0, bench_at_least(6));
    os_delete_file(path.c_str());
    rmdir(dir);
    arena_destroy(arena);
    return 0;
}
