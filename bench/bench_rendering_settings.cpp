// The renderer's per-frame uniform assembly and the adapter tier lookup.
//   lighting: four directional lights and all fourteen lighting slots set, then the _QvLighting
//   block and the scene block assembled into this frame's uniform memory, against copying the
//   same bytes into the same amount of uniform memory. Goal: <= 10x the copy.
//   tier: gpu_tier_classify of an adapter name against an exact-name hash-map lookup over the
//   same rows. Goal: <= 50 us a call.
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/rendering/renderer.h"

namespace {

// Entry i here pairs with entry i of the size table below, and the position also fixes where the
// slot's bytes are read from in the source buffer, so both tables must be reordered or extended
// together.
const char* const k_slots[RENDERER_LIGHTING_SLOT_COUNT] = {
    "_QvFogInput",   "_QvAerialPerspective", "_QvClusters",    "_QvDecals",         "_QvAmbientInput",
    "_QvReflectionInput", "_QvClouds",      "_QvShadowInput", "_QvCloudShadow",    "_QvAoInput",
    "_QvBloomInput", "_QvExposureInput",    "_QvLensFlareInput", "_QvGodRaysInput"};
// Byte sizes, which add up to 1328. The running sum gives each slot's offset: 0, 160, 192, 240 and
// so on, up to 1312 for the last slot, the number the check after the timed loop relies on.
const u32 k_sizes[RENDERER_LIGHTING_SLOT_COUNT] = {160, 32, 48, 16, 32, 32, 448, 384, 48, 48, 32, 16, 16, 16};
const u32 ITERATIONS = 100;  // per rep, inside one GPU frame

}  // namespace

int main() {
    bench_gpu_start();
    GpuRenderTarget rt = bench_gpu_output_target(64, 64);
    RendererInitDesc rd = bench_gpu_renderer_desc(rt, 64, 64);
    Renderer* r = renderer_init(&rd);
    // The feature has a name and no callbacks; it is added for its handle, which every slot write
    // below has to pass.
    RendererFeatureDesc fd = {};
    fd.name = "bench_feature";
    const RendererFeatureHandle feature = renderer_add_feature(&r->features, &fd);
    renderer_features_update(r);

    RendererDirectionalLight lights[4] = {};
    for (u32 i = 0; i < 4; ++i) {
        lights[i].direction[1] = -1.0f;
        lights[i].color[0] = lights[i].color[1] = lights[i].color[2] = 0.25f * (f32)(i + 1);
        lights[i].intensity = (f32)(i + 1);
    }
    std::vector<u8> source(RENDERER_LIGHTING_BLOCK_BYTES, 0x5A);
    u32 offsets[RENDERER_LIGHTING_SLOT_COUNT];
    // The comma expression adds the size of the slot just placed before i advances; swapping the
    // two steps would shift every offset and read past the size table at the end.
    for (u32 i = 0, o = 0; i < RENDERER_LIGHTING_SLOT_COUNT; o += k_sizes[i], ++i) offsets[i] = o;
    std::vector<u8> scene_source(RENDERER_SCENE_BLOCK_BYTES, 0x3C);

    // Returns seconds per iteration. Beginning and ending the GPU frame stay outside the clock,
    // while setting the lights and slots counts along with assembling the two blocks.
    auto ours = [&]() -> double {
        gpu_begin_frame();
        const double t0 = bench_seconds();
        for (u32 n = 0; n < ITERATIONS; ++n) {
            renderer_set_directional_lights(r, lights, 4);
            for (u32 i = 0; i < RENDERER_LIGHTING_SLOT_COUNT; ++i)
                renderer_set_uniforms(r, feature, k_slots[i], source.data() + offsets[i], k_sizes[i]);
            const GpuUniformRef a = renderer_lighting_uniforms(r);
            const GpuUniformRef b = renderer_scene_uniforms(r);
            BENCH_CHECK(a.size && b.size, "the uniform blocks were not assembled");
        }
        const double t = bench_seconds() - t0;
        gpu_end_frame();
        // 1312 is the last slot's offset, so finding the fill byte there shows that its data
        // reached the assembled block. Changing a slot size moves this index.
        BENCH_CHECK(r->settings->lighting[1312] == 0x5A, "the last slot was not assembled");
        return t / ITERATIONS;
    };
    // The peer takes the same two block sizes from uniform memory in each iteration, so allocation
    // is paid here too and the ratio isn't against a bare memcpy.
    auto copy = [&]() -> double {
        gpu_begin_frame();
        const double t0 = bench_seconds();
        for (u32 n = 0; n < ITERATIONS; ++n) {
            void* a = nullptr;
            void* b = nullptr;
            gpu_alloc_uniforms(RENDERER_LIGHTING_BLOCK_BYTES, &a);
            gpu_alloc_uniforms(RENDERER_SCENE_BLOCK_BYTES, &b);
            BENCH_CHECK(a && b, "no uniform memory");
            memcpy(a, source.data(), RENDERER_LIGHTING_BLOCK_BYTES);
            memcpy(b, scene_source.data(), RENDERER_SCENE_BLOCK_BYTES);
            // Reads a different byte each iteration, so the copied data has a use.
            bench_consume(((u8*)a)[n % RENDERER_LIGHTING_BLOCK_BYTES]);
        }
        const double t = bench_seconds() - t0;
        gpu_end_frame();
        return t / ITERATIONS;
    };
    // One unmeasured run of each variant comes before the alternated reps.
    ours();
    copy();
    BenchRuns runs = bench_alternate(21, ours, copy);
    bench_print("lighting_scene_assembly", runs.median(0) * 1e6, "us");
    bench_print("memcpy_same_bytes", runs.median(1) * 1e6, "us");
    bench_print_ratio("lighting_scene_assembly_vs_memcpy", runs, 0, 1, bench_at_most(10));

    // Tier classification against an exact-name map over the same rows.
    const GpuTierTableBlob* table = gpu_tier_table();
    const GpuTierEntryBlob* entries = (const GpuTierEntryBlob*)blob_ptr_get(
        &table->entries, "GpuTierEntryBlob", reflect_type_hash("GpuTierEntryBlob"), sizeof(GpuTierEntryBlob));
    const u32 count = blob_ptr_count(&table->entries);
    std::unordered_map<std::string, f32> by_name;
    // A name that occurs twice keeps the value of its last row; only the presence of the key
    // matters to the lookup.
    for (u32 i = 0; i < count; ++i) by_name[blob_string_get(&entries[i].name)] = entries[i].fps_1080p;
    const char* names[] = {"NVIDIA GeForce RTX 3080 Laptop GPU", "Intel(R) UHD Graphics 620", "AMD Radeon RX 580 Series",
                           "llvmpipe (LLVM 15.0.6, 256 bits)"};
    const u32 CALLS = 200;
    auto classify = [&]() -> double {
        const double t0 = bench_seconds();
        u64 sum = 0;
        for (u32 n = 0; n < CALLS; ++n) sum += gpu_tier_classify(table, names[n % 4], 0);
        const double t = bench_seconds() - t0;
        // The four names are expected in tiers 4, 2, 4 and 0, so 200 calls give 50 * 10 = 500.
        // CALLS must stay a multiple of four for this sum to hold.
        BENCH_CHECK(sum == (u64)(CALLS / 4) * (4 + 2 + 4 + 0), "unexpected tiers");
        return t / CALLS;
    };
    auto lookup = [&]() -> double {
        const double t0 = bench_seconds();
        u64 found = 0;
        char buf[GPU_TIER_NAME_CAPACITY];
        for (u32 n = 0; n < CALLS; ++n) {
            // Normalising is part of the timed lookup, as is the temporary std::string that count
            // builds from the buffer.
            gpu_tier_normalize(names[n % 4], buf, sizeof buf);
            found += by_name.count(buf);
        }
        const double t = bench_seconds() - t0;
        bench_consume(found);
        return t / CALLS;
    };
    classify();
    BenchRuns tiers = bench_alternate(21, classify, lookup);
    bench_print("tier_classify_per_call", tiers.median(0) * 1e6, "us");
    bench_print("exact_name_lookup_per_call", tiers.median(1) * 1e6, "us");
    bench_print_ratio("tier_classify_vs_lookup", tiers, 0, 1);
    // The medians are in seconds, so 50e-6 is the 50 us goal. The ratio printed above carries no
    // limit; this absolute bound is what is judged.
    BENCH_CHECK(tiers.median(0) < 50e-6, "classification above 50 us a call");

    renderer_destroy(r);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
