// Procedural files and bakes against plain peers doing the same work:
// - writing a 10k-triangle mesh as GLB (views, JSON, container, the file written to a temporary,
//   flushed and renamed) against fwrite of the same bytes with the same flush and rename
//   (goal: at most 1.5x the peer's time);
// - a 1024 material bake on lavapipe (surface, normal and both mip chains) against a
//   hand-recorded clear of the same targets and mips (goal: at most 3x, for a hardware GPU: on the
//   CPU driver the ratio prices the driver's shaders and is not judged), each to the GPU's idle.
//   The CPU side of the same frames is judged: the seconds each takes to make its targets and
//   record its passes. Goal: the bake at most 1.5x the clear (the same targets, and about as many
//   passes, each with its pipeline and bindings where a clear has none).
// Ratios are time ours / time peer, medians of per-rep ratios.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench_procgen_files_shaders.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/procgen/geometry/pg_glb.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/engine/procgen/texture/pg_bake.h"
#include "qv_shaders.h"

static void bench_glb(Arena* arena) {
    PgMesh mesh;
    pg_mesh_init(&mesh, arena, 0, 0);
    PgSphereDesc sd = {};
    sd.radius = 1.f, sd.segments = 100, sd.rings = 50;
    pg_sphere(&mesh, &sd);
    PgGlbPart part = {};
    part.mesh = &mesh;
    PgGlbDoc doc = {};
    doc.parts = &part;
    doc.part_count = 1;
    char dir[] = "/tmp/bench_pg_glb_XXXXXX";
    if (!mkdtemp(dir)) bench_fail("no temporary folder");
    const std::string ours = std::string(dir) + "/ours.glb", peer = std::string(dir) + "/peer.glb",
                      peer_tmp = peer + ".tmp";
    Arena* scratch = QV_ARENA_CREATE(QV_MB(256), QV_MB(1));
    Allocator al;
    arena_allocator(&al, scratch);
    if (!pg_glb_write(ours.c_str(), &doc, &al)) bench_fail("pg_glb_write failed");
    std::vector<u8> bytes;
    {
        FILE* f = fopen(ours.c_str(), "rb");
        if (!f) bench_fail("cannot read the written file");
        fseek(f, 0, SEEK_END);
        bytes.resize((size_t)ftell(f));
        fseek(f, 0, SEEK_SET);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bench_fail("short read");
        fclose(f);
    }
    BenchRuns runs = bench_alternate(
        41,
        [&] {
            arena_reset(scratch);
            if (!pg_glb_write(ours.c_str(), &doc, &al)) bench_fail("pg_glb_write failed");
        },
        [&] {
            FILE* f = fopen(peer_tmp.c_str(), "wb");
            if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) bench_fail("fwrite failed");
            fflush(f);
            fsync(fileno(f));
            fclose(f);
            if (rename(peer_tmp.c_str(), peer.c_str()) != 0) bench_fail("rename failed");
        });
    bench_print("glb_bytes", (double)bytes.size(), "B", 0);
    bench_print("glb_write", runs.median(0) * 1e3, "ms");
    bench_print("glb_fwrite_peer", runs.median(1) * 1e3, "ms");
    bench_print_ratio("glb_write_vs_fwrite", runs, 0, 1, "peer fwrite of the same bytes", bench_at_most(1.5));
    remove(ours.c_str());
    remove(peer.c_str());
    rmdir(dir);
    arena_destroy(scratch);
}

static void bench_bake() {
    PgBakeState st = {};
    pg_bake_init(&st);
    if (!pg_bake_ready(&st)) bench_fail("the bake pipelines are not ready");
    GpuPipelineDesc pd = {};
    pd.name = "bench surface";
    pd.vs_code = qv_shaders_fullscreen_vs;
    pd.fs_code = bench_procgen_files_shaders_test_surface_ps;
    pg_bake_surface_desc_preset(&pd);
    const GpuPipeline surface = gpu_make_pipeline_counted(&pd);
    if (gpu_pipeline_status(surface) != GPU_PIPELINE_READY) bench_fail("the test material pipeline failed");
    PgBakeMaterialDesc d = {};
    d.pipeline = surface;
    const u32 size = 1024, mips = pg_bake_mip_count(size);
    GpuRenderTargetDesc sdsc = {};
    sdsc.name = "clear surface";
    sdsc.width = sdsc.height = size;
    sdsc.color_count = 2;
    sdsc.mip_levels = mips;
    sdsc.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    sdsc.color_formats[1] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTargetDesc ndsc = sdsc;
    ndsc.name = "clear normal";
    ndsc.color_count = 1;
    ndsc.color_formats[0] = GPU_TEXTURE_FORMAT_RG8;
    // Each side makes its targets in its frame, as the bake does; the recording seconds go to
    // `recorded` (the bake 0, the clear 1).
    BenchGpuRecordRuns recorded(2);
    auto bake = [&] {
        PgBakedMaterial m;
        recorded.add(0, bench_gpu_record_frame([&] { pg_bake_material(&m, &st, &d); }));
        if (m.mips != mips) bench_fail("the bake made no result");
        pg_bake_material_release(&m);
    };
    auto clear = [&] {
        GpuRenderTarget s = {}, n = {};
        recorded.add(1, bench_gpu_record_frame([&] {
            s = gpu_make_render_target(&sdsc);
            n = gpu_make_render_target(&ndsc);
            if (!s.id || !n.id) bench_fail("render target creation failed");
            for (const GpuRenderTarget t : {s, n})
                for (u32 k = 0; k < mips; ++k) {
                    GpuPassDesc pass = {};
                    pass.render_target = t;
                    pass.mip_level = k;
                    pass.clear_color[0] = 0.5f;
                    gpu_begin_pass(&pass);
                    gpu_end_pass();
                }
        }));
        gpu_destroy_render_target(s);
        gpu_destroy_render_target(n);
    };
    bake();  // warm-up
    clear();
    recorded.on = 1;
    BenchRuns runs = bench_alternate(7, bake, clear);
    recorded.on = 0;
    bench_print("bake_material_1024", runs.median(0) * 1e3, "ms");
    bench_print("clear_targets_1024", runs.median(1) * 1e3, "ms");
    bench_print_ratio("bake_material_vs_clear", runs, 0, 1,
                      "peer a recorded clear of the same targets", bench_for_hardware_gpu(bench_at_most(3)));
    bench_print("bake_material_1024_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("clear_targets_1024_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print_ratio("bake_material_vs_clear_recording", recorded.runs, 0, 1,
                      "CPU side: the targets made and the passes recorded; peer the clear's", bench_at_most(1.5));
    gpu_destroy_pipeline_counted(surface);
    pg_bake_shutdown(&st);
}

int main() {
    bench_gpu_start();
    Arena* arena = QV_ARENA_CREATE(QV_MB(512), QV_MB(1));
    bench_glb(arena);
    bench_bake();
    gpu_shutdown();
    return 0;
}
