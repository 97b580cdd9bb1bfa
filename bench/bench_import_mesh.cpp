// Mesh import of a 1,000,000-triangle grid on one lane (split into 16-bit pieces, vertex-cache
// order, index stream, predicted vertex streams) against zstd level 3 of the raw 32-bit indices
// and the raw float attributes (positions, normals, first texture coordinates).
#include <math.h>
#include <string.h>
#include <zstd.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/import/mesh_codec.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/thread_context.h"

// Builds a wavy grid with normals and texture coordinates, then alternates two ways of shrinking
// it: the engine's split and submesh import, and zstd over the same indices and attributes. The
// primitive only points into the vectors, so they must stay alive and unresized through the reps.
// Both sides leave their byte counts in captured variables, which hold the last rep's values when
// the size ratios are printed.
int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(2), QV_MB(1));
    tctx_set(&ctx);

    // Gives 708 * 708 = 501,264 vertices, far more than 16-bit indices can address, so the import
    // has to split the grid.
    const u32 side = 708;  // 2 * 707^2 = 999,698 triangles
    const u32 n = side * side;
    std::vector<f32> pos(n * 3), nrm(n * 3), uv(n * 2);
    for (u32 y = 0; y < side; ++y)
        for (u32 x = 0; x < side; ++x) {
            u32 v = y * side + x;
            f32 fx = (f32)x / (side - 1), fy = (f32)y / (side - 1);
            f32 h = 0.05f * sinf(fx * 12.0f) * cosf(fy * 9.0f);
            pos[v * 3] = fx * 10.0f, pos[v * 3 + 1] = h, pos[v * 3 + 2] = fy * 10.0f;
            f32 nx = -0.6f * cosf(fx * 12.0f) * cosf(fy * 9.0f), nz = 0.45f * sinf(fx * 12.0f) * sinf(fy * 9.0f);
            // The constant 1 keeps the length at 1 or more, so the divisions below cannot hit
            // zero.
            f32 l = sqrtf(nx * nx + 1 + nz * nz);
            nrm[v * 3] = nx / l, nrm[v * 3 + 1] = 1 / l, nrm[v * 3 + 2] = nz / l;
            uv[v * 2] = fx, uv[v * 2 + 1] = fy;
        }
    std::vector<u32> idx;
    idx.reserve((size_t)(side - 1) * (side - 1) * 6);
    for (u32 y = 0; y + 1 < side; ++y)
        for (u32 x = 0; x + 1 < side; ++x) {
            // Both triangles share the edge b-c and wind the same way. The first cell has a = 0, b
            // = 1, c = 708, d = 709 and gives (0, 708, 1) and (1, 708, 709).
            u32 a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    GltfPrimitive prim = {};
    prim.mode = GLTF_MODE_TRIANGLES;
    prim.vertex_count = n;
    prim.index_count = (u32)idx.size();
    prim.indices_32bit = 1;
    // The indices are sized in bytes, while the attribute streams below are sized in floats.
    prim.indices = {(u32)idx.size() * 4, idx.data()};
    prim.positions = {(u32)pos.size(), pos.data()};
    prim.normals = {(u32)nrm.size(), nrm.data()};
    prim.texcoords0 = {(u32)uv.size(), uv.data()};
    prim.material = GLTF_NONE;

    Arena* pieces_arena = arena_create_raw(QV_GB(1), 0);
    u64 index_bytes = 0, vertex_bytes = 0;
    auto ours = [&] {
        arena_reset(pieces_arena);
        Allocator a;
        arena_allocator(&a, pieces_arena);
        u32 count = gltf_split_primitive_count(&prim);
        GltfPrimitive* pieces = (GltfPrimitive*)a.alloc(a.user, count * sizeof(GltfPrimitive), 16, 1);
        // The array is sized by the count asked for beforehand; from here on only the number of
        // pieces actually made is used.
        u32 made = gltf_split_primitive(&prim, pieces, &a);
        BlobBuilder b;
        blob_builder_begin_with(&b, 0, nullptr);
        // This pointer is used while the builder is handed to each submesh import, so it relies on
        // the builder's memory staying in place.
        SubMeshBlobAsset* subs = (SubMeshBlobAsset*)blob_builder_alloc(&b, made * sizeof(SubMeshBlobAsset), 8);
        // Reset in every rep, so the totals describe one import and not the sum of all reps.
        index_bytes = vertex_bytes = 0;
        for (u32 i = 0; i < made; ++i) {
            gltf_import_submesh(&b, &subs[i], &pieces[i], nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            index_bytes += subs[i].compressed_indices.size;
            vertex_bytes += subs[i].compressed_vertices.size;
            BENCH_CHECK(subs[i].compressed_vertices.size > 0, "mesh import: piece %u has no vertex streams", i);
        }
        blob_builder_end(&b);
    };
    // Whole streams one after another, positions, normals, then texture coordinates: 501,264
    // vertices * 8 floats * 4 bytes = 16,040,448 bytes.
    std::vector<u8> attributes;
    for (const std::vector<f32>* s : {&pos, &nrm, &uv})
        attributes.insert(attributes.end(), (const u8*)s->data(), (const u8*)(s->data() + s->size()));
    const size_t raw_indices = idx.size() * 4;
    // Sized for the larger of the two inputs, because both compressions write to this buffer in
    // turn and only their sizes are kept.
    std::vector<u8> zout(ZSTD_compressBound(std::max(raw_indices, attributes.size())));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    size_t z_index = 0, z_vertex = 0;
    auto peer = [&] {
        z_index = ZSTD_compressCCtx(cctx, zout.data(), zout.size(), idx.data(), raw_indices, 3);
        z_vertex = ZSTD_compressCCtx(cctx, zout.data(), zout.size(), attributes.data(), attributes.size(), 3);
    };
    BenchRuns runs = bench_alternate(7, ours, peer);
    // zstd returns errors as size_t values too, so they are ruled out before the sizes serve as
    // divisors.
    BENCH_CHECK(!ZSTD_isError(z_index) && !ZSTD_isError(z_vertex), "zstd: compression failed");
    BENCH_CHECK(index_bytes > 0 && vertex_bytes > 0, "mesh import wrote nothing");
    ZSTD_freeCCtx(cctx);
    arena_destroy(pieces_arena);

    bench_print("mesh_import_1m_tris", runs.median(0) * 1e3, "ms");
    bench_print("mesh_import_1m_tris_zstd3", runs.median(1) * 1e3, "ms");
    bench_print_ratio("mesh_import_time_vs_zstd3", runs, 0, 1, bench_at_most(4));
    bench_print("mesh_index_bytes", (double)index_bytes, "bytes", 0);
    bench_print("mesh_index_bytes_zstd3", (double)z_index, "bytes", 0);
    bench_print_goal("mesh_index_bytes_vs_zstd3", (double)index_bytes / (double)z_index, "x", bench_at_most(0.5));
    bench_print("mesh_vertex_bytes", (double)vertex_bytes, "bytes", 0);
    bench_print("mesh_vertex_bytes_zstd3", (double)z_vertex, "bytes", 0);
    bench_print_goal("mesh_vertex_bytes_vs_zstd3", (double)vertex_bytes / (double)z_vertex, "x", bench_at_most(0.6));
    return 0;
}
