// Ground-truth ambient occlusion on lavapipe at 320x180, per frame of 20 runs (begin frame, the
// runs, end frame, wait for the device), the two variants alternating rep by rep:
//   half: the deinterleaved path at HALF resolution with the 5-tap upsample pass;
//   half_inline: the same without the upsample pass (the lighting upsamples inline), to show
//         the full-size pass's share;
//   full: the full-resolution path (depth chain, horizon search, one denoise) - the peer doing
//         the same occlusion at every pixel. Goal: half <= 0.4 x full, for a hardware GPU (on
//         the CPU driver the ratio prices the driver's shaders and is not judged).
// The CPU side of the same frames is judged: the seconds the 20 runs take to record. Goal: half
// <= 2.5x full (the half path records its deinterleaving and the upsample pass besides the same
// search and denoise).
// Both at the default quality (2 slices, 2 steps) over the same depth and normals: a plane seen
// at an angle, cleared into a pre-pass-like target.
// Then what the three wrote is checked: visibility within [0, 1] everywhere and the same on
// average on all three paths; and after one more run of each over the same depth with normals that
// face the eye (a plane facing the camera, which nothing occludes), near 1 on average (the image's
// border, where samples leave the screen, stays lower) and above what the tilted normals gave.
#include <math.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_texels.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/gtao.h"

namespace {

const u32 W = 320, H = 180, RUNS = 20;

// Clears the pre-pass target to one normal (encoded as n / 2 + 1/2) over a far depth.
void clear_prepass(GpuRenderTarget prepass, f32 nx, f32 ny, f32 nz) {
    GpuPassDesc pass = {};
    pass.render_target = prepass;
    pass.per_target_clear = 1;
    pass.clear_colors[0][0] = nx;
    pass.clear_colors[0][1] = ny;
    pass.clear_colors[0][2] = nz;
    pass.clear_colors[0][3] = 1.0f;
    pass.clear_depth = 0.05f;
    gpu_begin_pass(&pass);
    gpu_end_pass();
}

// The visibility a state's output holds: its smallest and mean value over the image, each value
// checked to lie within [0, 1]. The full-size outputs are RGBA8, the inline one (half the size)
// RGBA16F with the visibility in red.
struct Visibility {
    f32 min, mean;
};
Visibility read_visibility(const GtaoState* s, const char* what) {
    const GpuTexture t = gtao_output(s);
    const b32 inline_half = s->divisor != 1 && s->upsample_mode == GTAO_UPSAMPLE_INLINE;
    const u32 w = inline_half ? s->ao_width : s->full_width, h = inline_half ? s->ao_height : s->full_height;
    const u32 bpp = inline_half ? 8 : 4;
    std::vector<u8> texels((size_t)w * h * bpp);
    BENCH_CHECK(gpu_read_texture_mip(t, 0, texels.data(), (u32)texels.size()), "the %s output could not be read back",
                what);
    Visibility v = {1e30f, 0.0f};
    double sum = 0.0;
    for (u32 i = 0; i < w * h; ++i) {
        const u8* p = &texels[(size_t)i * bpp];
        const f32 x = inline_half ? bench_half_to_float((u32)p[0] | (u32)p[1] << 8) : (f32)p[0] / 255.0f;
        BENCH_CHECK(x >= 0.0f && x <= 1.0f, "the %s output holds visibility %f", what, x);
        v.min = x < v.min ? x : v.min;
        sum += x;
    }
    v.mean = (f32)(sum / (double)(w * h));
    return v;
}

b32 ready(const GtaoState* s) {
    for (const GpuComputePipeline& p : s->pipelines)
        if (gpu_compute_pipeline_status(p) != GPU_PIPELINE_READY) return 0;
    return 1;
}

}  // namespace

int main() {
    bench_gpu_start();
    GpuRenderTargetDesc td = {};
    td.name = "bench: pre-pass";
    td.width = W;
    td.height = H;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    const GpuRenderTarget prepass = gpu_make_render_target(&td);
    BENCH_CHECK(prepass.id, "the pre-pass target could not be made");
    gpu_begin_frame();
    clear_prepass(prepass, 0.5f, 0.85f, 0.85f);  // a normal tilted up toward the eye
    gpu_end_frame();
    const GpuTexture normals = gpu_get_render_target_color_texture(prepass, 0);
    const GpuTexture depth = gpu_get_render_target_depth_texture(prepass);

    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0, 2, 4};
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, W, H);
    const f32 view_params[3] = {2.0f, 1.0f, 0.0f};

    GtaoSettings hs = {}, is = {}, fs = {};
    hs.resolution = is.resolution = GTAO_RESOLUTION_HALF;
    is.upsample = GTAO_UPSAMPLE_INLINE;
    fs.resolution = GTAO_RESOLUTION_FULL;
    GtaoState half = {}, half_inline = {}, full = {};
    gtao_init(&half, &hs, W, H);
    gtao_init(&half_inline, &is, W, H);
    gtao_init(&full, &fs, W, H);

    u32 frame_index = 0;
    BenchGpuRecordRuns recorded(3);  // half, full, half inline
    auto frame_of = [&](GtaoState* s) {
        u32 done = 0;
        recorded.add(s == &half ? 0 : s == &full ? 1 : 2, bench_gpu_record_frame([&] {
            for (u32 i = 0; i < RUNS; ++i) done += gtao_render(s, &camera, depth, normals, frame_index++, view_params);
        }));
        BENCH_CHECK(done == RUNS, "a run could not record (a pipeline failed or still compiles)");
    };

    // The pipelines compile in the background: wait until both variants can run.
    for (u32 i = 0; i < 600 && !(ready(&half) && ready(&half_inline) && ready(&full)); ++i) {
        gpu_begin_frame();
        gpu_end_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    frame_of(&half);  // warm-up
    frame_of(&half_inline);
    frame_of(&full);

    recorded.on = 1;
    const BenchRuns runs =
        bench_alternate(15, [&] { frame_of(&half); }, [&] { frame_of(&full); }, [&] { frame_of(&half_inline); });
    recorded.on = 0;

    // What the runs wrote, and what one more run of each writes for a plane facing the eye.
    GtaoState* states[3] = {&half, &full, &half_inline};
    const char* names[3] = {"half", "full", "half inline"};
    Visibility tilted[3], facing[3];
    for (u32 k = 0; k < 3; ++k) tilted[k] = read_visibility(states[k], names[k]);
    gpu_begin_frame();
    clear_prepass(prepass, 0.5f, 0.5f, 1.0f);
    gpu_end_frame();
    for (u32 k = 0; k < 3; ++k) {
        u32 done = 0;
        gpu_begin_frame();
        done += gtao_render(states[k], &camera, depth, normals, frame_index++, view_params);
        gpu_end_frame();
        gpu_wait_idle();
        BENCH_CHECK(done == 1, "the checked %s run could not record", names[k]);
        facing[k] = read_visibility(states[k], names[k]);
    }
    for (u32 k = 0; k < 3; ++k) {
        BENCH_CHECK(facing[k].mean >= 0.95f, "the %s path occludes a plane facing the eye (mean visibility %.3f)",
                    names[k], facing[k].mean);
        BENCH_CHECK(tilted[k].mean <= facing[k].mean - 0.05f,
                    "the %s path gives the tilted normals mean visibility %.3f, the facing ones %.3f", names[k],
                    tilted[k].mean, facing[k].mean);
        BENCH_CHECK(fabsf(tilted[k].mean - tilted[1].mean) <= 0.06f && fabsf(facing[k].mean - facing[1].mean) <= 0.06f,
                    "the %s path's mean visibility %.3f / %.3f differs from the full path's %.3f / %.3f", names[k],
                    tilted[k].mean, facing[k].mean, tilted[1].mean, facing[1].mean);
    }

    bench_print("gtao_half_320x180_frame_of_20", runs.median(0) * 1e3, "ms");
    bench_print("gtao_full_320x180_frame_of_20", runs.median(1) * 1e3, "ms");
    bench_print("gtao_half_inline_320x180_frame_of_20", runs.median(2) * 1e3, "ms");
    bench_print_ratio("gtao_half_vs_full", runs, 0, 1,
                      "peer: the full-resolution path", bench_for_hardware_gpu(bench_at_most(0.4)));
    bench_print_ratio("gtao_half_inline_vs_full", runs, 2, 1, BENCH_CPU_DRIVER_RATIO("without the upsample pass"));
    bench_print("gtao_half_320x180_frame_of_20_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("gtao_full_320x180_frame_of_20_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print("gtao_half_inline_320x180_frame_of_20_recording", recorded.runs.median(2) * 1e6, "us");
    bench_print_ratio("gtao_half_vs_full_recording", recorded.runs, 0, 1,
                      "CPU side; peer the full-resolution path's recording", bench_at_most(2.5));

    gtao_destroy(&half);
    gtao_destroy(&half_inline);
    gtao_destroy(&full);
    gpu_destroy_render_target(prepass);
    gpu_shutdown();
    return 0;
}
