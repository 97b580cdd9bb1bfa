// Temporal anti-aliasing and upscaling on lavapipe, per frame of 20 passes each (begin frame,
// the passes, end frame, wait for the device), the variants alternating rep by rep:
//   taa:   the TAA resolve at 320x180 (history ping-pong, one full-screen draw) of a scene whose
//          vertical edge between a dark and a bright grey moves 4 pixels a pass;
//   blit:  as many blit_simple full-screen passes of the same scenes into an R11G11B10F target
//          (TAA's goal: <= 3x);
//   taau:  the software upscaler from 160x90 to 320x180 (scale 0.5; goal: <= 2x TAA at the same
//          output).
// Both goals are for a hardware GPU: on the CPU driver the ratios price the driver's shaders and
// are not judged. The CPU side of the same frames is judged: the seconds their passes take to
// record. Goals: TAA <= 2x the blits (one full-screen draw each, TAA's with its history and
// uniforms); the upscaler at most as many times
// TAA's as it records passes, none dearer to record than TAA's one draw. On the compute path it
// records 6 + its luma pyramid's levels (at 160x90, 8): the reconstruction, the reactive mask, the
// pyramid's first level and its downsamples, the exposure, the depth clip, the lock and the resolve,
// 14 against TAA's one.
// Then the passes' outputs are checked. The resolve, after passes over a still edge and one pass
// with the edge moved on: away from the edge it gives the scene's greys, and in the column the
// edge just left, which its history saw bright and whose neighbourhood still holds the bright
// side, it blends that history in, where a resolve that copied the frame (as the blit does) would
// give the dark grey. The upscaler's flat grey input holds its grey at every pixel; that input
// then turns to a brighter grey and one more pass moves every pixel part of the way to it, evenly
// over the image and none past the new grey.
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_texels.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/taa.h"

namespace {

const u32 W = 320, H = 180, PASSES = 20;

GpuRenderTarget inputs(const char* name, u32 w, u32 h, u32 count, const u32* formats) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = w;
    d.height = h;
    d.color_count = count;
    for (u32 i = 0; i < count; ++i) d.color_formats[i] = formats[i];
    GpuRenderTarget t = gpu_make_render_target(&d);
    BENCH_CHECK(t.id, "an input target could not be made");
    return t;
}

const f32 GREY = 0.4f, CHECK_GREY = 0.7f;
// The moving edge: dark left of it, bright from it on, at EDGE_FIRST + EDGE_STEP * k for k < EDGES.
const f32 DARK = 0.2f, BRIGHT = 0.8f;
const u32 EDGES = 8, EDGE_FIRST = 120, EDGE_STEP = 4;

// The scene colour with the edge at column `edge`.
GpuTexture edge_scene(u32 edge) {
    std::vector<f32> px((size_t)W * H * 4);
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            f32* p = &px[((size_t)y * W + x) * 4];
            p[0] = p[1] = p[2] = x < edge ? DARK : BRIGHT;
            p[3] = 1.0f;
        }
    const GpuTexture t = gpu_make_texture_rgba_float(W, H, px.data(), 0);
    BENCH_CHECK(t.generation, "an edge scene could not be made");
    return t;
}

// A grey scene colour with some depth; motion and the other attachments zero.
void clear_inputs(GpuRenderTarget t, f32 grey = GREY) {
    GpuPassDesc pass = {};
    pass.render_target = t;
    pass.per_target_clear = 1;
    pass.clear_colors[0][0] = pass.clear_colors[0][1] = pass.clear_colors[0][2] = grey;
    pass.clear_colors[0][3] = 1.0f;
    pass.clear_depth = 0.5f;
    gpu_begin_pass(&pass);
    gpu_end_pass();
}

f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The channels of an R11G11B10F texture of W x H, three a texel, every one finite.
std::vector<f32> texel_channels(GpuTexture t, const char* what) {
    std::vector<u32> texels(W * H);
    BENCH_CHECK(t.generation && gpu_read_texture_mip(t, 0, texels.data(), W * H * 4), "the %s could not be read back",
                what);
    std::vector<f32> out(texels.size() * 3);
    for (size_t i = 0; i < texels.size(); ++i) {
        bench_r11g11b10_to_float(texels[i], &out[i * 3]);
        for (u32 k = 0; k < 3; ++k)
            BENCH_CHECK(isfinite(out[i * 3 + k]), "the %s holds a value that is not finite", what);
    }
    return out;
}

// The smallest and largest channel over the texels of columns [x0, x1) of a W x H texture's channels.
void column_range(const std::vector<f32>& c, u32 x0, u32 x1, f32* lo, f32* hi) {
    *lo = 1e30f;
    *hi = -1e30f;
    for (u32 y = 0; y < H; ++y)
        for (u32 x = x0; x < x1; ++x)
            for (u32 k = 0; k < 3; ++k) {
                const f32 v = c[((size_t)y * W + x) * 3 + k];
                *lo = v < *lo ? v : *lo;
                *hi = v > *hi ? v : *hi;
            }
}

void texel_range(GpuTexture t, const char* what, f32* lo, f32* hi) { column_range(texel_channels(t, what), 0, W, lo, hi); }

// The rounding of R11G11B10F around the greys (3 % covers a step and a half of 6 mantissa bits).
const f32 TOL = 0.03f;

// Every channel of the W x H output within TOL (relative) of want.
void check_flat(GpuTexture t, const char* what, f32 want) {
    f32 lo, hi;
    texel_range(t, what, &lo, &hi);
    BENCH_CHECK(lo >= want * (1.0f - TOL) && hi <= want * (1.0f + TOL),
                "the %s holds %.4f to %.4f, expected %.4f everywhere", what, lo, hi, want);
}

// Every channel moved from GREY at least the share `at_least` of the way to CHECK_GREY, none past
// it, and the whole image within a few steps of one value.
void check_moved(GpuTexture t, const char* what, f32 at_least) {
    f32 lo, hi;
    texel_range(t, what, &lo, &hi);
    const f32 floor = GREY + at_least * (CHECK_GREY - GREY);
    BENCH_CHECK(lo >= floor * (1.0f - TOL) && lo > GREY * (1.0f + TOL) && hi <= CHECK_GREY * (1.0f + TOL) &&
                    hi - lo <= 2.0f * TOL * CHECK_GREY,
                "the %s holds %.4f to %.4f after its grey turned from %.2f to %.2f (expected at least %.4f)", what, lo,
                hi, GREY, CHECK_GREY, floor);
}

}  // namespace

int main() {
    bench_gpu_start();
    const u32 taa_formats[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8};
    const u32 taau_formats[6] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RG8,
                                 GPU_TEXTURE_FORMAT_R32F,       GPU_TEXTURE_FORMAT_R8,   GPU_TEXTURE_FORMAT_R11G11B10F};
    const GpuRenderTarget full = inputs("bench: taa inputs", W, H, 3, taa_formats);
    const GpuRenderTarget half = inputs("bench: taau inputs", W / 2, H / 2, 6, taau_formats);
    const GpuRenderTarget blit_out = inputs("bench: blit output", W, H, 1, taa_formats);
    gpu_begin_frame();
    clear_inputs(full);
    clear_inputs(half);
    gpu_end_frame();

    TaaDesc td = {};
    td.width = W;
    td.height = H;
    td.sharpen_off = 1;
    td.no_hardware = 1;
    TaaState taa;
    taa_init(&taa, &td);
    TaauDesc ud = {};
    ud.render_width = W / 2;
    ud.render_height = H / 2;
    ud.output_width = W;
    ud.output_height = H;
    ud.render_scale = 0.5f;
    ud.no_hardware = 1;
    TaauState taau;
    taau_init(&taau, &ud);
    GpuPipelineDesc bd = *blit_simple_desc();
    bd.color_attachment_count = 1;
    bd.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    bd.sample_count = 1;
    bd.cull_mode = GPU_CULL_NONE;
    bd.depth_test = bd.depth_write = 0;
    const GpuPipeline blit = gpu_make_pipeline(&bd);

    TaaInputs ti = {};
    ti.scene_color = gpu_get_render_target_color_texture(full, 0);
    ti.motion_vectors = gpu_get_render_target_color_texture(full, 1);
    ti.gbuffer2 = gpu_get_render_target_color_texture(full, 2);
    ti.depth = gpu_get_render_target_depth_texture(full);
    ti.exposure = 1.0f;
    TaauInputs ui = {};
    ui.scene_color = gpu_get_render_target_color_texture(half, 0);
    ui.motion_vectors = gpu_get_render_target_color_texture(half, 1);
    ui.linear_depth = gpu_get_render_target_color_texture(half, 3);
    ui.reactive_mask = gpu_get_render_target_color_texture(half, 4);
    ui.opaque_color = gpu_get_render_target_color_texture(half, 5);
    ui.depth = gpu_get_render_target_depth_texture(half);
    ui.frame_time_ms = 16.6f;
    ui.near_plane = 0.1f;
    ui.far_plane = 100.0f;
    ui.tan_half_x = 0.7f;
    ui.tan_half_y = 0.4f;
    ui.exposure = 1.0f;

    GpuTexture edges[EDGES];
    for (u32 k = 0; k < EDGES; ++k) edges[k] = edge_scene(EDGE_FIRST + EDGE_STEP * k);
    u32 edge_pass = 0;    // the edge of the next pass moves on by one position
    i32 edge_still = -1;  // or, from 0 on, stays at that position
    auto next_edge = [&] { return edges[edge_still >= 0 ? (u32)edge_still : edge_pass++ % EDGES]; };

    u32 done = 0;
    GpuTexture taa_out = {}, taau_out = {};
    auto taa_pass = [&] {
        ti.scene_color = next_edge();
        f32 proj[16];
        memcpy(proj, identity, sizeof proj);
        taa_jitter(&taa, proj);
        taa_out = taa_render(&taa, &ti);
        done += taa_out.generation != 0;
    };
    auto taau_pass = [&] {
        f32 proj[16], jitter[2];
        memcpy(proj, identity, sizeof proj);
        taau_jitter(&taau, proj, jitter);
        taau_out = taau_render(&taau, &ui);
        done += taau_out.generation != 0;
    };
    auto blit_pass = [&] {
        if (gpu_pipeline_status(blit) != GPU_PIPELINE_READY) return;
        ti.scene_color = next_edge();
        gpu_texture_transition(ti.scene_color, GPU_RESOURCE_USAGE_READ);
        GpuPassDesc pass = {};
        pass.render_target = blit_out;
        pass.load_color = 1;
        pass.load_depth = 1;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(blit);
        blit_simple_Bindings b = {};
        b.source_texture = ti.scene_color;
        blit_simple_apply_bindings(b);
        gpu_draw(3, 1);
        gpu_end_pass();
        ++done;
    };
    // A frame of PASSES passes of one kind; every pass must have done its work.
    BenchGpuRecordRuns recorded(3);  // taa, blit, taau
    auto frame_of = [&](auto pass, u32 variant) {
        done = 0;
        recorded.add(variant, bench_gpu_record_frame([&] {
            for (u32 i = 0; i < PASSES; ++i) pass();
        }));
        BENCH_CHECK(done == PASSES, "a pass could not run (a pipeline failed or still compiles)");
    };

    // The pipelines compile in the background: wait until every variant runs.
    for (u32 i = 0; i < 600; ++i) {
        const b32 ready = gpu_pipeline_status(blit) == GPU_PIPELINE_READY &&
                          gpu_pipeline_status(taa.taa_pipeline) == GPU_PIPELINE_READY &&
                          gpu_pipeline_status(taau.resolve_pipeline) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.depth_clip) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.tcr_autogen) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.scatter) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.luma_pyramid) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.luma_downsample) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.exposure_pass) == GPU_PIPELINE_READY &&
                          gpu_compute_pipeline_status(taau.lock) == GPU_PIPELINE_READY;
        if (ready) break;
        gpu_begin_frame();
        gpu_end_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    frame_of(taa_pass, 0);  // warm-up
    frame_of(taau_pass, 2);
    frame_of(blit_pass, 1);

    recorded.on = 1;
    const BenchRuns runs = bench_alternate(15, [&] { frame_of(taa_pass, 0); }, [&] { frame_of(blit_pass, 1); },
                                           [&] { frame_of(taau_pass, 2); });
    recorded.on = 0;

    // What the passes wrote. The resolve and the blit: passes over the still edge at its first
    // position, then one pass of each with the edge one step on.
    const u32 from = EDGE_FIRST, to = EDGE_FIRST + EDGE_STEP;
    edge_still = 0;
    for (u32 i = 0; i < 4; ++i) frame_of(taa_pass, 0);
    gpu_begin_frame();
    done = 0;
    edge_still = 1;
    taa_pass();
    blit_pass();
    gpu_end_frame();
    gpu_wait_idle();
    BENCH_CHECK(done == 2, "a checked pass could not run");
    {
        const std::vector<f32> resolved = texel_channels(taa_out, "TAA output");
        const std::vector<f32> copied = texel_channels(gpu_get_render_target_color_texture(blit_out, 0), "blit output");
        f32 lo, hi;
        // The copy is the new frame: dark up to the new edge, bright from it.
        column_range(copied, 0, to, &lo, &hi);
        BENCH_CHECK(lo >= DARK * (1.0f - TOL) && hi <= DARK * (1.0f + TOL), "the blit output left of the edge holds "
                    "%.4f to %.4f, expected %.4f", lo, hi, DARK);
        column_range(copied, to, W, &lo, &hi);
        BENCH_CHECK(lo >= BRIGHT * (1.0f - TOL) && hi <= BRIGHT * (1.0f + TOL), "the blit output right of the edge "
                    "holds %.4f to %.4f, expected %.4f", lo, hi, BRIGHT);
        // Away from both edges the resolve gives the scene's greys.
        column_range(resolved, 0, from - 8, &lo, &hi);
        BENCH_CHECK(lo >= DARK * (1.0f - TOL) && hi <= DARK * (1.0f + TOL), "the TAA output on the dark side holds "
                    "%.4f to %.4f, expected %.4f", lo, hi, DARK);
        column_range(resolved, to + 8, W, &lo, &hi);
        BENCH_CHECK(lo >= BRIGHT * (1.0f - TOL) && hi <= BRIGHT * (1.0f + TOL), "the TAA output on the bright side "
                    "holds %.4f to %.4f, expected %.4f", lo, hi, BRIGHT);
        // The column the edge just left: dark in the frame, bright in the history, its neighbourhood
        // reaching the bright side. A blend keeps much of the history there; a copy gives the dark.
        column_range(resolved, to - 1, to, &lo, &hi);
        const f32 blended = DARK + 0.25f * (BRIGHT - DARK);
        BENCH_CHECK(lo >= blended && hi <= BRIGHT * (1.0f + TOL), "the TAA output beside the moved edge holds %.4f "
                    "to %.4f where the frame is %.4f and its history %.4f: the resolve does not blend its history "
                    "(expected at least %.4f)", lo, hi, DARK, BRIGHT, blended);
        bench_print_goal("taa_moved_edge_history_share", (lo - DARK) / (BRIGHT - DARK), "of the history", bench_at_least(0.25), 3);
    }
    // The upscaler over its flat grey, then over a brighter grey.
    check_flat(taau_out, "upscaler output", GREY);
    gpu_begin_frame();
    clear_inputs(half, CHECK_GREY);
    done = 0;
    taau_pass();
    gpu_end_frame();
    gpu_wait_idle();
    BENCH_CHECK(done == 1, "a checked pass could not run");
    check_moved(taau_out, "upscaler output", 0.0f);

    bench_print("taa_320x180_frame_of_20", runs.median(0) * 1e3, "ms");
    bench_print("blit_320x180_frame_of_20", runs.median(1) * 1e3, "ms");
    bench_print("taau_160x90_to_320x180_frame_of_20", runs.median(2) * 1e3, "ms");
    bench_print_ratio("taa_vs_blit_simple", runs, 0, 1,
                      "peer: as many blit_simple passes", bench_for_hardware_gpu(bench_at_most(3)));
    bench_print_ratio("taau_vs_taa_same_output", runs, 2, 0,
                      "peer: TAA at the output size", bench_for_hardware_gpu(bench_at_most(2)));
    bench_print("taa_320x180_frame_of_20_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("blit_320x180_frame_of_20_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print("taau_160x90_to_320x180_frame_of_20_recording", recorded.runs.median(2) * 1e6, "us");
    bench_print_ratio("taa_vs_blit_simple_recording", recorded.runs, 0, 1,
                      "CPU side; peer as many blit_simple passes' recording", bench_at_most(2));
    BENCH_CHECK(!taau.mobile && !taau.hardware, "the upscaler did not take its compute path");
    const u32 taau_passes = 6 + taau.luma_mip_count;
    bench_print("taau_160x90_passes_per_upscale", taau_passes, "passes (TAA: 1)", 0);
    bench_print_ratio("taau_vs_taa_same_output_recording", recorded.runs, 2, 0,
                      "CPU side; peer TAA's recording at the output size; the goal is its passes' count",
                      bench_at_most((double)taau_passes));

    taa_destroy(&taa);
    taau_destroy(&taau);
    gpu_destroy_pipeline(blit);
    for (GpuTexture t : edges) gpu_destroy_texture(t);
    gpu_destroy_render_target(full);
    gpu_destroy_render_target(half);
    gpu_destroy_render_target(blit_out);
    gpu_shutdown();
    return 0;
}
