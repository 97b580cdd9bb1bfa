// The asset cooks:
// - GPU BC1 encoding of a 2048 x 2048 image (a mip batch, level 0 as the figure's work) against
//   stb_dxt on one thread over the same pixels. Goal: ratio 0.5 or less, ours / peer in seconds,
//   for a hardware GPU: the encode is a few hundred thousand independent 4x4 blocks, the kind of
//   work a GPU does many times faster than one core, so half the core's time leaves room for the
//   16 MB upload and the read-back. On the CPU driver the ratio prices the driver's compute and is
//   not judged.
// - The batch's CPU cost: the CPU seconds of every thread of the process while it runs (the
//   upload, the recording, the copy out, and on the CPU driver the driver's threads encoding),
//   against stb_dxt's CPU seconds over the same pixels. Goal for a hardware GPU: stb_dxt takes >= 5x
//   as long: what stays on the CPU there is a 16 MB copy at memory speed and a few commands, while
//   stb_dxt spends its time on every block's endpoint search. On the CPU driver the process also
//   does the encode itself, so the figure is the CPU driver's and is not judged.
// - Cooking a 10,000-entity chunk text against qvtext_cook_blob of a document of equal size (goal:
//   ratio 3 or less: the same bytes of the same text format, each entity record asking more of
//   the reader than a document's plain fields), with the share of the chunk cook spent in the
//   entity text reader.
// Variants alternate rep by rep; ratios are medians of the per-rep ratios.
#include <string>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "tests/qv/lib/formats/ref_decoder.h"

static void bench_bc1() {
    const u32 side = 2048;
    const refdec::Image img = refdec::make_test_image((int)side, (int)side, 7);
    Arena* arena = arena_create(QV_GB(1), QV_MB(1), __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    std::vector<u8> peer(8ull * (side / 4) * (side / 4));
    tex_mipgen_init();
    b32 ok = 1;
    u64 encoded = 0;
    BenchGpuRecordRuns cpu(2);  // each side's CPU seconds over all the process's threads: ours, stb_dxt
    auto encode = [&] {
        const double t0 = bench_process_seconds();
        {
            TempScope t;
            arena_temp_begin(&t, arena);
            TexBcLevelList levels = {};
            TexBcItem item = {};
            item.pixels = img.rgba.data();
            item.width = item.height = side;
            item.encode_mode = TEX_BC_MODE_BC1;
            item.bc_levels = &levels;
            item.allocator = &al;
            ok &= tex_mipgen_build_bc_batch(&item, 1, &al);
            encoded += levels.count ? levels.levels[0].size : 0;
            arena_temp_end(&t);
        }
        cpu.add(0, bench_process_seconds() - t0);
    };
    auto stb = [&] {
        const double t0 = bench_process_seconds();
        bc_compress_rgba8(img.rgba.data(), side, side, peer.data(), 8, 0);
        cpu.add(1, bench_process_seconds() - t0);
    };
    encode();  // warm-up: the encode's pipelines
    cpu.on = 1;
    const BenchRuns runs = bench_alternate(5, encode, stb);
    cpu.on = 0;
    BENCH_CHECK(ok && encoded, "the GPU batch failed");
    const double mpix = (double)side * side / 1e6;
    bench_print("bc1_gpu_batch_2048", mpix / runs.median(0), "MP/s");
    bench_print("bc1_stb_dxt_1thread_2048", mpix / runs.median(1), "MP/s");
    bench_print_ratio("bc1_gpu_vs_stb_dxt_time_ratio", runs, 0, 1,
                      "peer stb_dxt on one thread", bench_for_hardware_gpu(bench_at_most(0.5)));
    bench_print("bc1_gpu_batch_2048_process_cpu", cpu.runs.median(0) * 1e3, "ms");
    bench_print("bc1_stb_dxt_1thread_2048_cpu", cpu.runs.median(1) * 1e3, "ms");
    bench_print_ratio("bc1_gpu_batch_process_cpu_speedup_vs_stb_dxt", cpu.runs, 1, 0,
                      "CPU seconds of every thread of the process, the driver's included: on the CPU driver the "
                      "encode itself; peer stb_dxt's CPU seconds on one thread",
                      bench_for_hardware_gpu(bench_at_least(5)));
    tex_mipgen_shutdown();
    arena_destroy(arena);
}

static void bench_chunk() {
    std::string chunk = "type EntityChunkBlobAsset\nversion 23\n---\n";
    for (u32 i = 1; i <= 10000; ++i) {
        chunk += "entity " + std::to_string(i) + "\ncomponent EcsStableId\n  id " + std::to_string(i) + "\n";
        if (i % 3 == 0) chunk += "component EcsParent\n  parent " + std::to_string(i - 1) + "\n";
    }
    // A document of the same size: a scene listing chunks (an array of records with references).
    std::string doc = "type SceneBlobAsset\nversion 23\n---\nscene_dir \"levels/bench\"\n";
    std::string body;
    u32 n = 0;
    while (doc.size() + body.size() < chunk.size()) {
        body += "  chunk \"levels/bench/chunk_" + std::to_string(n) +
                ".qvt\" EntityChunkBlobAsset\n  bounds_min 1 2 3\n  bounds_max 4 5 6\n\n";
        ++n;
    }
    doc += "chunks " + std::to_string(n) + "\n" + body;
    const TypeRecord* doc_type = type_table_get("SceneBlobAsset");
    BENCH_CHECK(doc_type, "the document type is not registered");
    Arena* arena = arena_create(QV_GB(1), QV_MB(1), __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    b32 ok = 1;
    const BenchRuns runs = bench_alternate(
        9,
        [&] {
            TempScope t;
            arena_temp_begin(&t, arena);
            u32 size = 0;
            ok &= scene_cook_text("bench", chunk.data(), (u32)chunk.size(), &size, &al) != nullptr;
            arena_temp_end(&t);
            tctx_reset_arenas();
        },
        [&] {
            TempScope t;
            arena_temp_begin(&t, arena);
            u32 size = 0;
            ok &= qvtext_cook_blob(doc.data(), (u32)doc.size(), doc_type, &size, &al) != nullptr;
            arena_temp_end(&t);
            tctx_reset_arenas();
        },
        [&] {  // the entity text reader alone, to show where the chunk cook's time goes
            TempScope t;
            arena_temp_begin(&t, arena);
            u32 size = 0;
            ok &= scene_text_read_chunk(chunk.data(), (u32)chunk.size(), &al, &size, nullptr) != nullptr;
            arena_temp_end(&t);
            tctx_reset_arenas();
        });
    BENCH_CHECK(ok, "a cook failed");
    u32 check_size = 0;
    const EntityChunkBlobAsset* c = (const EntityChunkBlobAsset*)scene_cook_text("bench", chunk.data(), (u32)chunk.size(), &check_size, &al);
    BENCH_CHECK(c && c->entity_count == 10000, "the chunk did not cook whole");
    const double mb = (double)chunk.size() / 1e6;
    bench_print("chunk_cook_10k_entities", mb / runs.median(0), "MB/s");
    bench_print("qvtext_cook_blob_equal_size", mb / runs.median(1), "MB/s");
    bench_print_ratio("chunk_cook_vs_qvtext_time_ratio", runs, 0, 1,
                      "peer qvtext_cook_blob of an equal-sized document", bench_at_most(3));
    bench_print("chunk_cook_share_in_text_reader", 100.0 * runs.median(2) / runs.median(0), "%");
    arena_destroy(arena);
}

int main() {
    bench_gpu_start();
    // The cooks take their scratch from the lane's temporary arenas: room for a large chunk.
    static ThreadContext big;
    tctx_create(&big, 0, 1, nullptr, nullptr, QV_GB(1), QV_MB(1));
    tctx_set(&big);
    engine_register_types();
    type_table_finalize();
    bench_chunk();
    bench_bc1();
    gpu_shutdown();
    return 0;
}
