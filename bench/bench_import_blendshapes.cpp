// Blendshape encoding of 100,000 moved vertices (a smooth bump over half of a 200,000-vertex
// grid, one target) on one lane against zstd level 3 of the same target as the file
// holds it: the raw f32 displacements of every vertex.
#include <math.h>
#include <zstd.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/thread_context.h"

int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(1), QV_MB(1));
    tctx_set(&ctx);

    // A 500 x 400 grid; the target raises the first 200 rows (100,000 vertices) with a smooth
    // bump, as a face target moves a region with a falloff around its centre.
    const u32 cols = 500, rows = 400, n = cols * rows;
    std::vector<f32> delta((size_t)n * 3, 0.0f);
    for (u32 y = 0; y < rows / 2; ++y)
        for (u32 x = 0; x < cols; ++x) {
            f32 dx = (f32)x - 250.0f, dy = (f32)y - 100.0f;
            f32 g = 0.02f * (expf(-(dx * dx + dy * dy) / (2.0f * 60.0f * 60.0f)) + 0.001f);
            f32* d = &delta[((size_t)y * cols + x) * 3];
            d[0] = 0.2f * g * dx / 250.0f;
            d[1] = g;
            d[2] = -0.1f * g;
        }
    GltfMorphTarget target = {};
    target.positions = {(u32)delta.size(), delta.data()};
    GltfPrimitive prim = {};
    prim.vertex_count = n;
    prim.target_count = 1;
    prim.targets = &target;

    Arena* arena = arena_create_raw(QV_MB(256), 0);
    u64 bytes = 0;
    u32 moved = 0;
    auto ours = [&] {
        arena_reset(arena);
        Allocator a;
        arena_allocator(&a, arena);
        GltfBlendshapePendingList pending = {};
        gltf_import_blendshape_deltas(&prim, 0, nullptr, n, &pending, &a);
        BENCH_CHECK(pending.count == 1, "blendshapes: no entry for the target");
        moved = pending.items[0].vertex_count;
        bytes = pending.items[0].indices_size + pending.items[0].deltas_size;
    };
    const u8* raw_bytes = (const u8*)delta.data();
    std::vector<u8> raw(raw_bytes, raw_bytes + delta.size() * 4);
    std::vector<u8> zout(ZSTD_compressBound(raw.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    size_t z = 0;
    auto peer = [&] { z = ZSTD_compressCCtx(cctx, zout.data(), zout.size(), raw.data(), raw.size(), 3); };
    BenchRuns runs = bench_alternate(9, ours, peer);
    BENCH_CHECK(!ZSTD_isError(z), "zstd: compression failed");
    BENCH_CHECK(moved == 100000, "blendshapes: %u vertices moved, expected 100000", moved);
    ZSTD_freeCCtx(cctx);
    arena_destroy(arena);

    bench_print("blendshape_encode_100k", runs.median(0) * 1e3, "ms");
    bench_print("blendshape_encode_100k_zstd3", runs.median(1) * 1e3, "ms");
    bench_print_ratio("blendshape_time_vs_zstd3", runs, 0, 1, "peer zstd level 3", bench_at_most(2));
    bench_print("blendshape_bytes", (double)bytes, "bytes", 0);
    bench_print("blendshape_bytes_zstd3", (double)z, "bytes", 0);
    bench_print_goal("blendshape_bytes_vs_zstd3", (double)bytes / (double)z, "x", bench_at_most(0.3), 2, "peer zstd level 3");
    return 0;
}
