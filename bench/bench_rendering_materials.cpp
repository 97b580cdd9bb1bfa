// Materials and pipeline rows on the CPU side.
// 1. Setters plus interning over 10,000 materials (each rep changes every material, so shared
//    records are copied on write, then two interning passes merge them again), ns per material,
//    against std::unordered_map<u64, u32> find-or-insert of the same content hashes.
//    Goal: <= 2x the map.
// 2. Finding an existing pipeline row (state hash and the scan over 64 rows) against the same
//    key computation and a find in std::unordered_map<u64, u32>. Goal: <= 1.5x the map.
#include <unordered_map>
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/json_parser.h"

namespace {

const u32 MATERIALS = 10000;
const u32 DISTINCT = 10000;
const u32 ROWS = 64;
const u32 LOOKUPS = 100;

GpuPipeline counted_pipeline(GpuPipelineDesc*) {
    static u32 n = 0;
    return GpuPipeline{++n, 1};
}

f32 value_of(u32 i, u32 rep) { return (f32)(i % DISTINCT) + (f32)(rep % 2) * 1000.0f; }

}  // namespace

int main() {
    bench_gpu_start();
    Arena* arena = arena_create_raw(QV_MB(256), 0);
    Allocator al;
    arena_allocator(&al, arena);
    RendererPipelineRegistry rows;
    renderer_pipeline_registry_init(&rows, &al, 0);
    rows.make_pipeline = counted_pipeline;
    RendererMaterialsDesc md = {};
    md.pipelines = &rows;
    md.max_materials = 16384;
    md.data_words = 1u << 20;
    RendererMaterials m;
    renderer_materials_init(&m, &md, &al);

    static MaterialDesc desc;
    desc.pipeline.name = "bench_material";
    desc.material_data_size = 8;
    desc.property_count = 2;
    desc.properties[0] = {"color", MAT_PROP_COLOR4, 0, 0, 0, 0, 0, 0, 0};
    desc.properties[1] = {"rough", MAT_PROP_FLOAT, 0, 0, 4, 0, 0, 0, 0};
    std::vector<u64> handles(MATERIALS);
    for (u32 i = 0; i < MATERIALS; ++i) handles[i] = renderer_create_material(&m, &desc);

    // The content hashes of each parity's records, for the peer.
    std::vector<u64> hashes[2];
    auto ours = [&](u32 rep) {
        for (u32 i = 0; i < MATERIALS; ++i) material_set_float(&m, handles[i], "rough", value_of(i, rep));
        renderer_materials_intern_pass(&m);
        renderer_materials_intern_pass(&m);
    };
    for (u32 parity = 0; parity < 2; ++parity) {
        ours(parity);
        BENCH_CHECK(m.shared.count == DISTINCT && m.pending_count == 0, "the materials did not merge");
        for (u32 i = 0; i < MATERIALS; ++i) hashes[parity].push_back(renderer_material_shared(&m, handles[i])->content_hash);
    }
    std::unordered_map<u64, u32> map;
    map.reserve(2 * md.max_materials);
    u32 rep_ours = 0, rep_peer = 0;
    BenchRuns runs = bench_alternate(
        31, [&] { ours(rep_ours++); },
        [&] {
            map.clear();
            const std::vector<u64>& h = hashes[rep_peer++ % 2];
            for (u32 i = 0; i < MATERIALS; ++i) map.try_emplace(h[i], i);
            bench_consume(map.size());
        });
    BENCH_CHECK(m.shared.count == DISTINCT && map.size() == DISTINCT, "the runs did not end merged");
    bench_print("material_set_and_intern", runs.median(0) / MATERIALS * 1e9, "ns per material");
    bench_print("material_set_and_intern_unordered_map", runs.median(1) / MATERIALS * 1e9, "ns per material");
    bench_print_ratio("material_set_and_intern_vs_unordered_map", runs, 0, 1, "peer std::unordered_map", bench_at_most(2));

    // Pipeline rows: 64 registered rows differing in depth bias only.
    std::vector<GpuPipelineDesc> descs(ROWS);
    std::unordered_map<u64, u32> row_map;
    const u32 name_hash = fnv1a32_cstr("bench_row");
    auto key_of = [&](const GpuPipelineDesc* d) {
        return (renderer_pipeline_state_hash(d, 0) * 0x100000001b3ull) ^ name_hash;  // variant 0
    };
    for (u32 i = 0; i < ROWS; ++i) {
        descs[i] = GpuPipelineDesc{};
        descs[i].name = "bench_row";
        descs[i].depth_bias = (f32)i;
        const u32 row = renderer_register_pipeline(&rows, name_hash, 0, &descs[i], &descs[i], 0, &desc);
        row_map[key_of(&descs[i])] = row;
    }
    BENCH_CHECK(rows.count == ROWS + 1, "the rows were not all made");
    const u32 made = rows.count;
    BenchRuns find = bench_alternate(
        21,
        [&] {
            u64 sum = 0;
            for (u32 n = 0; n < LOOKUPS; ++n)
                for (u32 i = 0; i < ROWS; ++i) sum += renderer_register_pipeline(&rows, name_hash, 0, &descs[i], &descs[i], 0, &desc);
            bench_consume(sum);
        },
        [&] {
            u64 sum = 0;
            for (u32 n = 0; n < LOOKUPS; ++n)
                for (u32 i = 0; i < ROWS; ++i) sum += row_map.find(key_of(&descs[i]))->second;
            bench_consume(sum);
        });
    BENCH_CHECK(rows.count == made, "a lookup made a row");
    bench_print("pipeline_row_find", find.median(0) / (ROWS * LOOKUPS) * 1e9, "ns per lookup");
    bench_print("pipeline_row_find_unordered_map", find.median(1) / (ROWS * LOOKUPS) * 1e9, "ns per lookup");
    bench_print_ratio("pipeline_row_find_vs_unordered_map", find, 0, 1, "peer std::unordered_map", bench_at_most(1.5));

    renderer_materials_release(&m);
    renderer_pipeline_registry_release(&rows);
    arena_destroy(arena);
    gpu_shutdown();
    return 0;
}
