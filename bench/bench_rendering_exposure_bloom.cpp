// Auto exposure and bloom on a 320 x 180 HDR frame, each a GPU frame of its passes waited for,
// against as many full-screen blit_simple passes into a 320 x 180 target in the same kind of
// frame (exposure: its two dispatches; bloom: its prefilter, blurs and upsamples). Goal: <= 3x,
// for a hardware GPU: on the CPU driver the ratio prices the driver's shaders and is not judged.
// The CPU side of the same frames is: the seconds their passes take to record (bindings, uniforms
// and commands), against the blits' recording. Goals: exposure <= 2x its two blits (two dispatches
// with their histogram clear and uniforms against two draws), bloom <= 3x as many blits (as many full-screen passes, but each into a target of its
// own with its own pipeline and uniforms, where the blits keep one of each).
// The machine is shared: medians of alternated reps, ratios per rep.
#include <math.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/bloom.h"
#include "qv/src/engine/rendering/features/exposure.h"
#include "qv/src/engine/rendering/render_helpers.h"

namespace {

const u32 W = 320, H = 180, REPS = 21;

void idle_frame() {
    gpu_begin_frame();
    gpu_end_frame();
}

}  // namespace

int main() {
    bench_gpu_start();
    // The source: a horizontal ramp of luminance 0.05 .. 4 with a few bright spots.
    std::vector<f32> rgba((size_t)W * H * 4);
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            f32* p = &rgba[((size_t)y * W + x) * 4];
            const f32 v = 0.05f + 3.95f * (f32)x / (f32)(W - 1) + (((x * 7 + y * 13) % 97) == 0 ? 30.0f : 0.0f);
            p[0] = p[1] = p[2] = v;
            p[3] = 1.0f;
        }
    const GpuTexture source = gpu_make_texture_rgba_float(W, H, rgba.data(), 0);
    BENCH_CHECK(source.generation, "the source texture could not be made");

    // The peer: blit_simple into a target of the bloom chain's format.
    GpuRenderTargetDesc td = {};
    td.name = "bench: blit target";
    td.width = W;
    td.height = H;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    const GpuRenderTarget target = gpu_make_render_target(&td);
    GpuPipelineDesc bd = render_fullscreen_desc(blit_simple_desc(), GPU_TEXTURE_FORMAT_R11G11B10F);
    const GpuPipeline blit = gpu_make_pipeline_counted(&bd);

    AutoExposureState exposure = {};
    auto_exposure_init(&exposure, AUTO_EXPOSURE_HISTOGRAM);
    BloomState bloom = {};
    bloom.enabled = 1;
    const BloomParams bp = {W, H, 0, 0};
    bloom_init(&bloom, &bp);
    for (u32 i = 0; i < 2000; ++i) {
        const b32 ready = auto_exposure_ready(&exposure) && gpu_pipeline_status(blit) == GPU_PIPELINE_READY &&
                          gpu_pipeline_status(bloom.prefilter) == GPU_PIPELINE_READY &&
                          gpu_pipeline_status(bloom.blur_h) == GPU_PIPELINE_READY &&
                          gpu_pipeline_status(bloom.blur_v) == GPU_PIPELINE_READY &&
                          gpu_pipeline_status(bloom.upsample) == GPU_PIPELINE_READY;
        if (ready) break;
        idle_frame();
    }
    BENCH_CHECK(auto_exposure_ready(&exposure), "the exposure pipelines did not compile");
    BENCH_CHECK(gpu_pipeline_status(blit) == GPU_PIPELINE_READY, "blit_simple did not compile");

    BenchGpuRecordRuns recorded(2);
    // Returns the frame's seconds; its recording's go to `recorded` as the peer's (variant 1).
    auto blits = [&](u32 count) {
        const double t0 = bench_seconds();
        recorded.add(1, bench_gpu_record_frame([&] {
            gpu_texture_transition(source, GPU_RESOURCE_USAGE_READ);
            for (u32 i = 0; i < count; ++i) {
                GpuPassDesc pass = {};
                pass.render_target = target;
                gpu_begin_pass(&pass);
                gpu_apply_pipeline(blit);
                blit_simple_Bindings b = {};
                b.source_texture = source;
                blit_simple_apply_bindings(b);
                gpu_draw(3, 1);
                gpu_end_pass();
            }
        }));
        return bench_seconds() - t0;
    };
    // The draws the last frame recorded, read in the frame after it.
    auto last_draws = [&] {
        gpu_begin_frame();
        const u32 draws = gpu_get_frame_stats().draws;
        gpu_end_frame();
        gpu_wait_idle();
        return draws;
    };

    // Exposure: the histogram and its reduction.
    auto measure = [&] {
        const double t0 = bench_seconds();
        recorded.add(0, bench_gpu_record_frame(
                            [&] { auto_exposure_dispatch(&exposure, source, W, H, 1.0f, 1.0f / 60.0f); }));
        return bench_seconds() - t0;
    };
    measure();
    blits(2);
    BENCH_CHECK(last_draws() == 2, "the blits' frame did not record its two draws");
    recorded.on = 1;
    const BenchRuns ex = bench_alternate(REPS, measure, [&] { return blits(2); });
    recorded.on = 0;
    const BenchRuns ex_cpu = recorded.runs;
    recorded = BenchGpuRecordRuns(2);
    gpu_begin_frame();
    gpu_queue_buffer_read(exposure.state);
    gpu_end_frame();
    gpu_wait_idle();
    f32 state[4] = {};
    for (u32 i = 0; i < 8 && !gpu_get_buffer_read(exposure.state, 0, state, sizeof state); ++i) idle_frame();
    BENCH_CHECK(state[3] > 0.0f && isfinite(state[1]) && state[1] > 0.0f && state[1] < 6.0f,
                "the exposure measured nothing (count %f, EV100 %f)", state[3], state[1]);
    bench_print("exposure_320x180", ex.median(0) * 1e3, "ms");
    bench_print("blit_simple_2_passes_320x180", ex.median(1) * 1e3, "ms");
    bench_print_ratio("exposure_vs_blits", ex, 0, 1, "peer 2 blit_simple passes", bench_for_hardware_gpu(bench_at_most(3)));
    bench_print("exposure_320x180_recording", ex_cpu.median(0) * 1e6, "us");
    bench_print("blit_simple_2_passes_320x180_recording", ex_cpu.median(1) * 1e6, "us");
    bench_print_ratio("exposure_recording_vs_blits", ex_cpu, 0, 1,
                      "CPU side; peer the 2 blit_simple passes' recording", bench_at_most(2));

    // Bloom: prefilter, two blurs a level below the first, an upsample a level.
    const u32 passes = 1 + 3 * (bloom.level_count - 1);
    const BloomSettings settings = {1.0f, 0.7f, 65472.0f};
    auto glow = [&] {
        const double t0 = bench_seconds();
        recorded.add(0, bench_gpu_record_frame([&] { bloom_render(&bloom, source, &settings); }));
        return bench_seconds() - t0;
    };
    glow();
    const u32 glow_draws = last_draws();
    BENCH_CHECK(glow_draws == passes, "the glow's frame recorded %u draws, not its %u passes", glow_draws, passes);
    blits(passes);
    BENCH_CHECK(last_draws() == passes, "the blits' frame did not record its %u draws", passes);
    recorded.on = 1;
    const BenchRuns bl = bench_alternate(REPS, glow, [&] { return blits(passes); });
    recorded.on = 0;
    std::vector<u32> texels((size_t)bloom.base_width * bloom.base_height);
    BENCH_CHECK(gpu_read_texture(bloom_result_texture(&bloom), 0, 0, texels.data(), (u32)texels.size() * 4),
                "the glow could not be read back");
    u64 lit = 0;
    for (u32 t : texels) lit += t != 0;
    BENCH_CHECK(lit > texels.size() / 2, "the glow is empty");
    bench_print("bloom_320x180", bl.median(0) * 1e3, "ms");
    bench_print(bench_name("blit_simple_%u_passes_320x180", passes), bl.median(1) * 1e3, "ms");
    bench_print_ratio("bloom_vs_blits", bl, 0, 1, "peer as many blit_simple passes", bench_for_hardware_gpu(bench_at_most(3)));
    bench_print("bloom_320x180_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print(bench_name("blit_simple_%u_passes_320x180_recording", passes), recorded.runs.median(1) * 1e6, "us");
    bench_print_ratio("bloom_recording_vs_blits", recorded.runs, 0, 1,
                      "CPU side; peer as many blit_simple passes' recording", bench_at_most(3));

    auto_exposure_destroy(&exposure);
    bloom_destroy(&bloom);
    gpu_destroy_pipeline_counted(blit);
    gpu_destroy_render_target(target);
    gpu_destroy_texture(source);
    gpu_shutdown();
    return 0;
}
