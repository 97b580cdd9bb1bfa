// Blendshape encoding of 100,000 moved vertices (a smooth bulge over a 200,000-vertex mesh, one
// target) on one lane against zstd level 3 of the raw f32 displacements and 32-bit vertex numbers
// of the same moved vertices.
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

    const u32 n = 200000;
    std::vector<f32> delta((size_t)n * 3, 0.0f);
    std::vector<u32> moved_numbers;
    std::vector<f32> moved_deltas;
    for (u32 v = 0; v < n; ++v) {
        if (v % 2) continue;  // every other vertex moves: 100,000
        f32 t = (f32)v / (f32)n;
        f32 bulge = 0.02f * sinf(t * 40.0f) * cosf(t * 13.0f) + 0.03f;
        f32 d[3] = {bulge * 0.3f, bulge, bulge * -0.5f};
        for (u32 c = 0; c < 3; ++c) delta[(size_t)v * 3 + c] = d[c];
        moved_numbers.push_back(v % 65536);
        moved_deltas.insert(moved_deltas.end(), d, d + 3);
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
    std::vector<u8> raw;
    raw.insert(raw.end(), (const u8*)moved_numbers.data(), (const u8*)(moved_numbers.data() + moved_numbers.size()));
    raw.insert(raw.end(), (const u8*)moved_deltas.data(), (const u8*)(moved_deltas.data() + moved_deltas.size()));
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
    bench_print("blendshape_time_vs_zstd3", runs.ratio(0, 1), "x (goal <= 2)");
    bench_print("blendshape_bytes", (double)bytes, "bytes", 0);
    bench_print("blendshape_bytes_zstd3", (double)z, "bytes", 0);
    bench_print("blendshape_bytes_vs_zstd3", (double)bytes / (double)z, "x (goal <= 0.3)");
    return 0;
}
