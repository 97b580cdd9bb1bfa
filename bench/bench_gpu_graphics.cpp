// Graphics on lavapipe. (1) CPU cost of recording a draw with its bindings: a
// vertex buffer, a frame uniform block and the draw itself, 10,000 per frame,
// timed from the first bind to the last draw (GPU execution not counted); no
// peer, the figure is the layer's own recording cost. (2) Pipeline creation
// with a warm cache (the pipeline's key is cached) against a cold one (a new
// key each time, compiled by the driver), alternated rep by rep; the ratio is
// the median of per-rep ratios.
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "bench_gpu_graphics_shaders.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_pipeline_cache.h"
#include "qv/src/engine/gpu/gpu_render_target.h"

static GpuPipelineDesc triangle_desc(u32 variant) {
    GpuPipelineDesc d = {};
    d.name = "bench triangle";
    d.vs_code = bench_gpu_graphics_shaders_triangle_vs;
    d.fs_code = bench_gpu_graphics_shaders_color_ps;
    d.uniform_block_count = 1;
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
    d.vertex_layout.stride = 8;
    d.vertex_layout.attr_count = 1;
    d.vertex_layout.attrs[0] = {GPU_VERTEX_FORMAT_FLOAT2, 0, 0};
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.depth_bias = (f32)variant;  // a different key per variant
    return d;
}

int main() {
    // The pipeline cache writes to the per-user folder: a temporary one for the run.
    char dir[] = "/tmp/bench_gpu_graphics.XXXXXX";
    BENCH_CHECK(mkdtemp(dir) != nullptr, "no temporary folder");
    setenv("LOCALAPPDATA", dir, 1);
    bench_gpu_start();

    GpuRenderTargetDesc td = {};
    td.name = "bench";
    td.width = td.height = 64;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    GpuPipelineDesc pd = triangle_desc(0);
    GpuPipeline p = gpu_make_pipeline_counted(&pd);
    f32 tri[6] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
    GpuBufferDesc bd = {};
    bd.kind = 0;
    bd.size = sizeof(tri);
    bd.data = tri;
    GpuBuffer vb = gpu_make_buffer(&bd);
    BENCH_CHECK(rt.id && gpu_pipeline_status(p) == GPU_PIPELINE_READY && vb.id, "the target, pipeline or buffer could not be made");
    gpu_register_frame_uniform_block(0, 32);

    const u32 n = 10000;
    std::vector<double> draws;
    for (int rep = 0; rep < 9; ++rep) {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = rt;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        f32 params[8] = {1, 0, 0, 1, 0.5f, 0, 0, 0};
        GpuBindings b = {};
        b.vertex_buffer = vb;
        b32 ok = 1;
        const double t0 = bench_seconds();
        for (u32 i = 0; i < n; ++i) {
            ok &= gpu_apply_bindings(&b);
            params[0] = (f32)(i & 1);
            gpu_apply_uniform_data(0, params, sizeof(params));
            gpu_draw(3, 1);
        }
        const double t1 = bench_seconds();
        gpu_end_pass();
        gpu_end_frame();
        gpu_wait_idle();
        BENCH_CHECK(ok && !gpu_is_device_lost(), "a draw could not be recorded");
        draws.push_back((t1 - t0) * 1e9 / n);
    }
    gpu_begin_frame();
    GpuFrameStats stats = gpu_get_frame_stats();
    gpu_end_frame();
    BENCH_CHECK(stats.draws == n, "the frame did not count its draws");
    bench_print("gpu_record_draw_with_bindings", bench_median(draws), "ns", 1);

    // Pipeline creation: a cached key against a new one.
    u32 next_cold = 1;
    GpuPipelineDesc warm_desc = triangle_desc(0);
    BenchRuns runs = bench_alternate(
        15,
        [&] {
            GpuPipelineDesc d = warm_desc;
            const double t0 = bench_seconds();
            GpuPipeline x = gpu_make_pipeline(&d);
            const double t = bench_seconds() - t0;
            BENCH_CHECK(gpu_pipeline_status(x) == GPU_PIPELINE_READY, "a cached pipeline could not be made");
            gpu_destroy_pipeline(x);
            return t;
        },
        [&] {
            GpuPipelineDesc d = triangle_desc(1000 + next_cold++);
            const double t0 = bench_seconds();
            GpuPipeline x = gpu_make_pipeline(&d);
            const double t = bench_seconds() - t0;
            BENCH_CHECK(gpu_pipeline_status(x) == GPU_PIPELINE_READY, "a new pipeline could not be made");
            gpu_destroy_pipeline(x);
            return t;
        });
    BENCH_CHECK(gpu_pipeline_cache_new_count() >= 15, "the cache did not keep the new pipelines");
    bench_print("gpu_pipeline_create_warm_cache", runs.median(0) * 1e6, "us", 1);
    bench_print("gpu_pipeline_create_cold_cache", runs.median(1) * 1e6, "us", 1);
    bench_print_ratio("gpu_pipeline_warm_speedup_vs_cold", runs, 1, 0, nullptr);

    gpu_destroy_pipeline_counted(p);
    gpu_destroy_buffer(vb);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
