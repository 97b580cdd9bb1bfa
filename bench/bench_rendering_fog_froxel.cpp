// The height fog's froxel pass on lavapipe, per frame of 10 runs (begin frame, the runs, end
// frame, wait for the device), against one tex_mip_downsample pass of a 2D target the size of the
// output the volume serves (1280 x 720 into 640 x 360), alternating rep by rep:
//   froxel: the volume of a 1280 x 720 output at quality 2 (160 x 90 x 64 froxels), temporal on
//           with a valid history (the reprojection and the blend), the sun in-scatter with the
//           phase function, no cascades and no scene depth;
//   q3:     the same at quality 3 (128 slices), to show the slice count's share.
// Goal: froxel <= 4 x the downsample, for a hardware GPU (on the CPU driver the ratio prices the
// driver's compute and is not judged). The CPU side of the same frames is judged: the seconds the
// ten runs take to record. Goal: froxel <= 3x the downsample (a froxel run records its own
// dispatches and uniform block where the downsample records one dispatch).
// Then what the froxel pass wrote is checked in both volumes: along every column the optical depth
// and the in-scattered light start at zero or more and never fall from slice to slice (both add
// up from the eye), every value is finite, the optical depth stays under the densest fog's over
// the volume's depth and is above zero at the far slice. One more run at twice the density must
// raise every column's far optical depth (the history blends in the new extinction).
#include <math.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_texels.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/render_helpers.h"

namespace {

const u32 W = 1280, H = 720, RUNS = 10;

struct Volume {
    HeightFogVolume v = {};
    HeightFogSlices slices = {};
    FogFroxelParams block = {};
    GpuTexture depth = {};
};

void make_volume(Volume* out, u32 slices, const RendererView* view, const HeightFogParams* p) {
    u32 grid[3];
    height_fog_grid(W, H, 8, slices, grid);
    height_fog_volume_create(&out->v, grid);
    out->slices = height_fog_slices(view->near_plane, view->far_plane, p->volume_distance, p->slice_uniformity);
    out->depth = gpu_get_render_target_depth_texture(out->v.fallback_depth);
}

// One run: the block of this frame (the history valid from the second run on), then the pass.
void run(Volume* vol, const RendererView* view, const HeightFogParams* p) {
    height_fog_froxel_params(&vol->block, p, view, &vol->v, &vol->slices);
    vol->block.sun_toward[0] = 0.3f;
    vol->block.sun_toward[1] = 0.5f;
    vol->block.sun_toward[2] = -0.81f;
    vol->block.sun_illuminance[0] = vol->block.sun_illuminance[1] = vol->block.sun_illuminance[2] = 2.0f;
    height_fog_dispatch(&vol->v, &vol->block, vol->depth, vol->depth, &vol->slices);
}

// The far slice's optical depth per column of the volume, after checking every froxel (see the
// comment at the top).
std::vector<f32> check_volume(const Volume* vol, const HeightFogParams* p, const Camera* camera, const char* what) {
    const HeightFogVolume& v = vol->v;
    const u32 columns = v.width * v.height;
    std::vector<u16> slice((size_t)columns * 4);
    std::vector<f32> last((size_t)columns * 4, 0.0f);  // the slice before: in-scatter rgb, optical depth
    // The volume's depth along the view axis; a column's ray is longer by its slant (through the
    // froxel centre's tangents).
    const f32 tan_x = 1.0f / camera->proj.m[0], tan_y = 1.0f / camera->proj.m[5];
    for (u32 z = 0; z < v.slices; ++z) {
        BENCH_CHECK(gpu_read_texture(v.volume, 0, z, slice.data(), (u32)(slice.size() * 2)),
                    "the %s volume's slice %u could not be read back", what, z);
        for (u32 c = 0; c < columns; ++c)
            for (u32 k = 0; k < 4; ++k) {
                const f32 x = bench_half_to_float(slice[(size_t)c * 4 + k]);
                const f32 before = last[(size_t)c * 4 + k];
                // A step of the half's rounding at the value may go either way.
                BENCH_CHECK(isfinite(x) && x >= before - fabsf(before) * 2e-3f - 1e-4f,
                            "the %s volume falls from %f to %f at column %u, slice %u, channel %u", what, before, x, c,
                            z, k);
                last[(size_t)c * 4 + k] = x;
            }
    }
    std::vector<f32> far(columns);
    for (u32 c = 0; c < columns; ++c) {
        const f32 sx = tan_x * (2.0f * ((f32)(c % v.width) + 0.5f) / (f32)v.width - 1.0f);
        const f32 sy = tan_y * (2.0f * ((f32)(c / v.width) + 0.5f) / (f32)v.height - 1.0f);
        const f32 bound = p->density * v.far_distance * sqrtf(1.0f + sx * sx + sy * sy) * 1.02f + 1e-3f;
        far[c] = last[(size_t)c * 4 + 3];
        BENCH_CHECK(far[c] > 0.0f && far[c] <= bound, "the %s volume's far optical depth at column %u is %f (bound %f)",
                    what, c, far[c], bound);
    }
    return far;
}

}  // namespace

int main() {
    bench_gpu_start();
    tex_mipgen_init();
    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0, 2, 6};
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, W, H);
    RendererView view;
    renderer_view_from_camera(&view, &camera, &camera.proj, W, H, 0, nullptr);
    // A still camera with a history: every froxel reprojects into the last frame's volume.
    view.prev_view_proj = view.view_proj;
    view.prev_position = view.position;
    view.history_reset = 0;
    HeightFogParams params;
    height_fog_params_default(&params);
    params.density = 0.05f;
    params.anisotropy = 0.4f;
    Volume q2, q3;
    make_volume(&q2, 64, &view, &params);
    make_volume(&q3, 128, &view, &params);

    std::vector<u8> pixels((size_t)W * H * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (u8)(i * 7);
    const GpuTexture source = gpu_make_texture_rgba8(W, H, pixels.data(), 0);
    const GpuTexture chain =
        render_storage_texture("bench: downsample", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_R32U, W, H, 2);
    const GpuComputePipeline mip = tex_mipgen_pipeline(0);

    for (u32 i = 0; i < 1500 && !(height_fog_volume_ready(&q2.v) && height_fog_volume_ready(&q3.v) &&
                                  gpu_compute_pipeline_status(mip) == GPU_PIPELINE_READY && gpu_texture_is_ready(source));
         ++i) {
        gpu_begin_frame();
        gpu_end_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    BENCH_CHECK(height_fog_volume_ready(&q2.v) && height_fog_volume_ready(&q3.v), "the froxel pass could not be made");
    BENCH_CHECK(gpu_compute_pipeline_status(mip) == GPU_PIPELINE_READY && gpu_texture_is_ready(source),
                "the downsample could not be made");

    BenchGpuRecordRuns recorded(3);  // quality 2, the downsample, quality 3
    auto froxels = [&](Volume* vol) {
        const u32 before = vol->v.frame_counter;
        recorded.add(vol == &q2 ? 0 : 2, bench_gpu_record_frame([&] {
            for (u32 i = 0; i < RUNS; ++i) run(vol, &view, &params);
        }));
        BENCH_CHECK(vol->v.frame_counter == before + RUNS && vol->v.history_valid && !gpu_is_device_lost(),
                    "a froxel pass did not record");
    };
    auto downsample = [&] {
        recorded.add(1, bench_gpu_record_frame([&] {
            gpu_texture_transition(source, GPU_RESOURCE_USAGE_READ);
            for (u32 i = 0; i < RUNS; ++i) {
                gpu_apply_compute_pipeline(mip);
                const u32 p[4] = {W / 2, H / 2, 0, 0};
                gpu_apply_compute_uniforms(0, p, sizeof p);
                GpuComputeBindings b = {};
                b.textures[b.texture_count++] = source;
                b.storage_textures[b.storage_texture_count++] = {chain, 0};
                b.storage_textures[b.storage_texture_count++] = {chain, 1};
                gpu_apply_compute_bindings(&b);
                gpu_dispatch((W / 2 + 7) / 8, (H / 2 + 7) / 8, 1);
            }
        }));
        BENCH_CHECK(!gpu_is_device_lost(), "the downsample did not run");
    };
    froxels(&q2);  // warm-up, and the history becomes valid
    froxels(&q3);
    downsample();

    recorded.on = 1;
    const BenchRuns runs = bench_alternate(11, [&] { froxels(&q2); }, [&] { downsample(); }, [&] { froxels(&q3); });
    recorded.on = 0;

    // What the pass wrote, then one more run at twice the density.
    const std::vector<f32> far_q2 = check_volume(&q2, &params, &camera, "quality 2");
    const std::vector<f32> far_q3 = check_volume(&q3, &params, &camera, "quality 3");
    HeightFogParams denser = params;
    denser.density = 2.0f * params.density;
    gpu_begin_frame();
    run(&q2, &view, &denser);
    run(&q3, &view, &denser);
    gpu_end_frame();
    gpu_wait_idle();
    BENCH_CHECK(!gpu_is_device_lost(), "the checked froxel passes did not run");
    const std::vector<f32> far_q2_denser = check_volume(&q2, &denser, &camera, "quality 2 (denser)");
    const std::vector<f32> far_q3_denser = check_volume(&q3, &denser, &camera, "quality 3 (denser)");
    for (u32 c = 0; c < (u32)far_q2.size(); ++c) {
        BENCH_CHECK(far_q2_denser[c] >= far_q2[c] * 1.05f && far_q3_denser[c] >= far_q3[c] * 1.05f,
                    "twice the density took column %u's far optical depth from %f to %f (quality 3: %f to %f)", c,
                    far_q2[c], far_q2_denser[c], far_q3[c], far_q3_denser[c]);
    }

    bench_print("fog_froxel_160x90x64_frame_of_10", runs.median(0) * 1e3, "ms");
    bench_print("mip_downsample_1280x720_frame_of_10", runs.median(1) * 1e3, "ms");
    bench_print("fog_froxel_160x90x128_frame_of_10", runs.median(2) * 1e3, "ms");
    bench_print_ratio("fog_froxel_vs_downsample", runs, 0, 1,
                      "peer: one tex_mip_downsample of 1280x720", bench_for_hardware_gpu(bench_at_most(4)));
    bench_print_ratio("fog_froxel_q3_vs_downsample", runs, 2, 1, BENCH_CPU_DRIVER_RATIO("128 slices"));
    bench_print("fog_froxel_160x90x64_frame_of_10_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("mip_downsample_1280x720_frame_of_10_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print("fog_froxel_q3_frame_of_10_recording", recorded.runs.median(2) * 1e6, "us");
    bench_print_ratio("fog_froxel_vs_downsample_recording", recorded.runs, 0, 1,
                      "CPU side; peer the downsample's recording", bench_at_most(3));

    height_fog_volume_destroy(&q2.v);
    height_fog_volume_destroy(&q3.v);
    gpu_destroy_texture(source);
    gpu_destroy_texture(chain);
    gpu_shutdown();
    return 0;
}
