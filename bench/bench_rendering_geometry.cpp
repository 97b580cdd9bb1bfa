// Cooked submesh decoding and vertex packing. Decode: 16 imported 128 x 128 grids (16-bit
// indices, normals, tangents, texture coordinates) decoded and packed on 1, 4 and 16 lanes, each
// lane doing the whole set, against zstd level-3 decompression of the same vertex attributes as
// raw floats (one decompression context per lane). Each lane packs every mesh into a buffer of
// that mesh's own, as a loader keeps them, while zstd writes the whole set's floats; both outputs
// are written anew every rep. MB/s count the raw float attribute bytes.
// Packing: geometry_pack_vertices of decoded float streams against memcpy of those streams.
// The decode's goal (>= 0.5 of zstd's rate on a lane) is bounded by two of its stages, timed alone
// against zstd on one lane and printed: the residuals' entropy decoding (one rANS state per stream,
// each step waiting on the last, as the format has it) and the connectivity (index codec with the
// corner table, point order with the predictors), which zstd has no counterpart for; their sum
// alone gives the bound printed.
#include <math.h>
#include <string.h>
#include <zstd.h>

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/engine/rendering/vertex_pack.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/thread_context.h"
#include "bench/bench_lanes.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

struct CookedSubmesh {
    std::vector<u32> words;  // the record with its arrays behind it
    const SubMeshBlobAsset* get() const { return (const SubMeshBlobAsset*)words.data(); }
};

static CookedSubmesh cook(u32 side, f32 phase, std::vector<u8>* raw) {
    const u32 n = side * side;
    std::vector<f32> pos(n * 3), nrm(n * 3), tan(n * 4), uv(n * 2);
    for (u32 y = 0; y < side; ++y)
        for (u32 x = 0; x < side; ++x) {
            const u32 v = y * side + x;
            const f32 fx = (f32)x / (side - 1), fy = (f32)y / (side - 1);
            const f32 h = 0.05f * sinf(fx * 12.0f + phase) * cosf(fy * 9.0f);
            pos[v * 3] = fx * 10.0f, pos[v * 3 + 1] = h, pos[v * 3 + 2] = fy * 10.0f;
            const f32 nx = -0.6f * cosf(fx * 12.0f + phase), nz = 0.45f * sinf(fy * 9.0f);
            const f32 l = sqrtf(nx * nx + 1 + nz * nz);
            nrm[v * 3] = nx / l, nrm[v * 3 + 1] = 1 / l, nrm[v * 3 + 2] = nz / l;
            tan[v * 4] = 1 / l, tan[v * 4 + 1] = -nx / l, tan[v * 4 + 2] = 0, tan[v * 4 + 3] = 1;
            uv[v * 2] = fx, uv[v * 2 + 1] = fy;
        }
    std::vector<u16> idx;
    for (u32 y = 0; y + 1 < side; ++y)
        for (u32 x = 0; x + 1 < side; ++x) {
            const u16 a = (u16)(y * side + x), b = (u16)(a + 1), c = (u16)(a + side), d = (u16)(c + 1);
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    for (const std::vector<f32>* s : {&pos, &nrm, &tan, &uv})
        raw->insert(raw->end(), (const u8*)s->data(), (const u8*)(s->data() + s->size()));
    GltfPrimitive prim = {};
    prim.mode = GLTF_MODE_TRIANGLES;
    prim.vertex_count = n;
    prim.index_count = (u32)idx.size();
    prim.indices = {(u32)idx.size() * 2, idx.data()};
    prim.positions = {(u32)pos.size(), pos.data()};
    prim.normals = {(u32)nrm.size(), nrm.data()};
    prim.tangents = {(u32)tan.size(), tan.data()};
    prim.texcoords0 = {(u32)uv.size(), uv.data()};
    prim.material = GLTF_NONE;
    BlobBuilder b = blob_builder_begin(0);
    SubMeshBlobAsset* s = (SubMeshBlobAsset*)blob_builder_alloc(&b, sizeof(SubMeshBlobAsset), 8);
    gltf_import_submesh(&b, s, &prim, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    const SubMeshBlobAsset* r = (const SubMeshBlobAsset*)blob_builder_linearize(&b);
    const u32 il = r->compressed_indices.size, vl = r->compressed_vertices.size, ipad = (il + 3) & ~3u;
    CookedSubmesh out;
    out.words.assign((sizeof(SubMeshBlobAsset) + ipad + vl) / 4 + 2, 0);
    u8* base = (u8*)out.words.data();
    SubMeshBlobAsset h = *r;
    memcpy(base + sizeof h, (const u8*)&r->compressed_indices + r->compressed_indices.offset, il);
    memcpy(base + sizeof h + ipad, (const u8*)&r->compressed_vertices + r->compressed_vertices.offset, vl);
    h.name = {};
    h.compressed_indices.offset = (i32)(sizeof h - offsetof(SubMeshBlobAsset, compressed_indices));
    h.compressed_vertices.offset = (i32)(sizeof h + ipad - offsetof(SubMeshBlobAsset, compressed_vertices));
    memcpy(base, &h, sizeof h);
    blob_builder_end(&b);
    return out;
}

// Lanes as the engine keeps them: threads started once, placed as the lane plan places them, that
// run one piece of work at a call and wait for the next, so a rep times the work and not a
// thread's start or the processor the system happens to start it on.
struct LanePool {
    std::mutex m;
    std::condition_variable go, done;
    std::function<void(u32)> work;
    u32 generation = 0, running = 0;
    bool stop = false;
    std::vector<std::thread> threads;
    const LanePlan plan;

    // Thread i takes lane slot i's placement from the lane plan the game would build for `count`
    // lanes (unplaced unless QV_LANE_PLACEMENT is on, and never outside the process's mask).
    explicit LanePool(u32 count, ThreadContext* contexts) : plan(bench_lane_plan(count, count)) {
        for (u32 i = 0; i < count; ++i)
            threads.emplace_back([this, i, contexts] {
                lane_place_thread(&plan, i);
                tctx_set(&contexts[i]);
                u32 seen = 0;
                for (;;) {
                    std::function<void(u32)> job;
                    {
                        std::unique_lock<std::mutex> l(m);
                        go.wait(l, [&] { return stop || generation != seen; });
                        if (stop) break;
                        seen = generation;
                        job = work;
                    }
                    if (job) job(i);
                    std::lock_guard<std::mutex> l(m);
                    if (--running == 0) done.notify_all();
                }
                tctx_set(nullptr);
            });
    }
    // The work on the first count lanes, the others idle; returns once all of them finished.
    void run(u32 count, const std::function<void(u32)>& f) {
        std::unique_lock<std::mutex> l(m);
        work = [count, &f](u32 lane) {
            if (lane < count) f(lane);
        };
        running = (u32)threads.size();
        ++generation;
        go.notify_all();
        done.wait(l, [&] { return running == 0; });
        work = nullptr;
    }
    ~LanePool() {
        {
            std::lock_guard<std::mutex> l(m);
            stop = true;
        }
        go.notify_all();
        for (std::thread& t : threads) t.join();
    }
};

int main() {
    static ThreadContext main_ctx;
    tctx_create(&main_ctx, 0, 1, nullptr, nullptr, QV_GB(1), QV_MB(1));
    tctx_set(&main_ctx);

    std::vector<CookedSubmesh> meshes;
    std::vector<u8> raw;
    for (u32 i = 0; i < 16; ++i) meshes.push_back(cook(128, (f32)i * 0.37f, &raw));
    const double mb = (double)raw.size() / 1e6;
    std::vector<u8> compressed(ZSTD_compressBound(raw.size()));
    const size_t zsize = ZSTD_compress(compressed.data(), compressed.size(), raw.data(), raw.size(), 3);
    BENCH_CHECK(!ZSTD_isError(zsize), "zstd: compression failed");

    // Per lane: a context with its own arenas, each mesh's packed vertices where a loader would keep
    // them (a buffer of its own, as the peer's output is its own bytes) and a decompression context.
    static ThreadContext lanes[16];
    std::vector<std::vector<std::vector<u32>>> packed(16);
    std::vector<std::vector<u8>> unpacked(16, std::vector<u8>(raw.size()));
    std::vector<ZSTD_DCtx*> dctx(16);
    for (u32 i = 0; i < 16; ++i) {
        tctx_create(&lanes[i], (u8)i, 16, nullptr, nullptr, QV_MB(512), QV_MB(1));
        if (i < WIDE_LANES)
            for (const CookedSubmesh& m : meshes) {
                const GeometryLayout l = geometry_layout_from_blob(m.get());
                packed[i].emplace_back((u64)l.vertex_count * l.words_per_vertex + 16);
            }
        dctx[i] = ZSTD_createDCtx();
    }
    std::vector<int> failures(16);
    LanePool pool(WIDE_LANES, lanes);
    auto run_lanes = [&](u32 count, const std::function<void(u32)>& work) { pool.run(count, work); };
    auto decode = [&](u32 lane) {
        ScratchScope s;
        for (u32 k = 0; k < (u32)meshes.size(); ++k) {
            tctx_scratch_begin(&s, nullptr);
            PackedSubmesh p;
            if (!geometry_decode_mesh_vertices(&p, meshes[k].get(), packed[lane][k].data(), &s.allocator))
                failures[lane]++;
            tctx_temp_end(&s.temp);
        }
    };
    auto peer = [&](u32 lane) {
        size_t got = ZSTD_decompressDCtx(dctx[lane], unpacked[lane].data(), raw.size(), compressed.data(), zsize);
        if (got != raw.size()) failures[lane]++;
    };
    for (u32 count : {1u, 4u, WIDE_LANES}) {
        BenchRuns runs = bench_alternate(
            21, [&] { run_lanes(count, decode); }, [&] { run_lanes(count, peer); });
        for (u32 i = 0; i < count; ++i) BENCH_CHECK(failures[i] == 0, "lane %u: a decode failed", i);
        const double work = mb * count;
        bench_print(bench_name("mesh_decode_%u_lanes", count), work / runs.median(0), "MB/s");
        bench_print(bench_name("mesh_decode_%u_lanes_zstd3", count), work / runs.median(1), "MB/s");
        bench_print_ratio(bench_name("mesh_decode_%u_lanes_vs_zstd3", count), runs, 1, 0, "peer zstd level 3",
                          bench_at_least(0.5));
    }
    BENCH_CHECK(memcmp(unpacked[0].data(), raw.data(), raw.size()) == 0, "zstd: round trip differs");

    // What bounds one lane: two stages of the same decode timed alone against zstd, rep by rep.
    // The residuals' entropy decoding is one rANS state per stream, each step waiting on the last
    // (the format's), and the connectivity (the index codec, the corner table and the traversal
    // that orders the points and finds their predictors) is work the peer has no counterpart for;
    // together with the prediction, the quantised values' floats and the packing they make the decode.
    auto entropy_only = [&] {
        ScratchScope es;
        for (const CookedSubmesh& m : meshes) {
            tctx_scratch_begin(&es, nullptr);
            const SubMeshBlobAsset* b = m.get();
            const u8* c = (const u8*)&b->compressed_vertices + b->compressed_vertices.offset;
            const u32 comps[4] = {3, 3, 4, 2};
            const u8* data[4];
            u32 lengths[4], counts[4];
            i16* outs[4];
            b32 ok[4];
            u32 at = 4 + 4 * 4;
            for (u32 k = 0; k < 4; ++k) {
                memcpy(&lengths[k], c + 4 + 4 * k, 4);
                data[k] = c + at;
                at += lengths[k];
                counts[k] = b->vertex_count * comps[k];
                outs[k] = (i16*)es.allocator.alloc(es.allocator.user, (u64)counts[k] * 2, 16, 0);
            }
            if (!entropy16_decode_streams(4, data, lengths, outs, counts, ok, &es.allocator)) failures[0]++;
            tctx_temp_end(&es.temp);
        }
    };
    auto connectivity_only = [&] {
        ScratchScope cs;
        for (const CookedSubmesh& m : meshes) {
            tctx_scratch_begin(&cs, nullptr);
            const SubMeshBlobAsset* b = m.get();
            const u32 vc = b->vertex_count, ic = b->index_count;
            u16* idx = (u16*)cs.allocator.alloc(cs.allocator.user, (u64)ic * 2, 16, 0);
            const u8* is = (const u8*)&b->compressed_indices + b->compressed_indices.offset;
            MeshCornerTable table;
            u32* pov = (u32*)cs.allocator.alloc(cs.allocator.user, (u64)vc * 4, 16, 0);
            u32* cop = (u32*)cs.allocator.alloc(cs.allocator.user, (u64)vc * 4, 16, 0);
            u16* pred = (u16*)cs.allocator.alloc(cs.allocator.user, (u64)vc * 8, 16, 0);
            // As the decode does it: the corner table built as the indices decode, then the point
            // order with each point's predictor.
            if (mesh_decode_connectivity(is, b->compressed_indices.size, ic, vc, idx, &table, &cs.allocator) !=
                    MESH_CONNECTIVITY_OK ||
                mesh_traversal_order_packed(&table, vc, pov, cop, &cs.allocator, pred) != vc)
                failures[0]++;
            tctx_temp_end(&cs.temp);
        }
    };
    tctx_set(&lanes[0]);
    BenchRuns stages = bench_alternate(7, [&] { decode(0); }, entropy_only, connectivity_only, [&] { peer(0); });
    tctx_set(&main_ctx);
    BENCH_CHECK(failures[0] == 0, "a stage of the decode failed");
    bench_print_ratio("mesh_decode_1_lane_time_vs_zstd3", stages, 0, 3, "the whole decode");
    bench_print_ratio("mesh_decode_1_lane_entropy_time_vs_zstd3", stages, 1, 3,
                      "the residuals' entropy decoding alone: one rANS chain per stream");
    bench_print_ratio("mesh_decode_1_lane_connectivity_time_vs_zstd3", stages, 2, 3,
                      "the index codec, corner table, point order and predictors alone");
    // The rate ratio the decode could reach were everything but these two stages free: what bounds
    // the goal of 0.5 on this machine.
    const double bound = 1.0 / (stages.ratio(1, 3) + stages.ratio(2, 3));
    bench_print("mesh_decode_1_lane_bound_vs_zstd3", bound, "x (entropy and connectivity alone, the bound beside the "
                "goal of 0.5)", 3);

    // Packing one decoded grid against copying its float streams.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    SubMeshDesc d;
    BENCH_CHECK(geometry_decode_submesh_blob(&d, meshes[0].get(), &s.allocator), "decode failed");
    const u32 n = d.vertex_count;
    MeshPackVerticesDesc p = {};
    p.vertex_count = n;
    p.positions = d.positions;
    p.normals = d.normals;
    p.tangents = d.tangents;
    p.uvs = d.uvs;
    p.pos_min = d.bounds.min;
    p.pos_extent = {10, 0.1f, 10};
    p.uv_extent = {1, 1};
    const u64 stream_bytes = (u64)n * (12 + 12 + 16 + 8);
    std::vector<u8> copy(stream_bytes);
    std::vector<u32> words(n * 4);
    BenchRuns pack_runs = bench_alternate(
        15,
        [&] {
            for (u32 r = 0; r < 8; ++r) geometry_pack_vertices(words.data(), &p);
            bench_consume(words[n - 1]);
        },
        [&] {
            for (u32 r = 0; r < 8; ++r) {
                u8* o = copy.data();
                memcpy(o, d.positions, (u64)n * 12), o += (u64)n * 12;
                memcpy(o, d.normals, (u64)n * 12), o += (u64)n * 12;
                memcpy(o, d.tangents, (u64)n * 16), o += (u64)n * 16;
                memcpy(o, d.uvs, (u64)n * 8);
            }
            bench_consume(copy[stream_bytes - 1]);
        });
    tctx_temp_end(&s.temp);
    const double pack_mb = 8.0 * (double)stream_bytes / 1e6;
    bench_print("vertex_pack", pack_mb / pack_runs.median(0), "MB/s");
    bench_print("vertex_pack_memcpy", pack_mb / pack_runs.median(1), "MB/s");
    bench_print_ratio("vertex_pack_vs_memcpy", pack_runs, 1, 0, "peer memcpy", bench_at_least(0.1));
    for (ZSTD_DCtx* z : dctx) ZSTD_freeDCtx(z);
    return 0;
}
