// Wall time of one renderer frame at 320x180 on lavapipe with the volumetric clouds at quality 2
// (level 4: the 512 top-down shadow map, three 512 cascades of cloud shadows, the quarter-size
// march and the resolve, default layers, the atmosphere's sky behind) against the same frame with
// the clouds switched off, alternating rep by rep on one renderer; each frame read back.
// Goal: clouds <= 3x the frame without them, for a hardware GPU (on the CPU driver the ratio prices
// the driver's shaders and is not judged). The CPU side of the same frames is judged: the seconds
// renderer_update takes to record each. Goal: clouds <= 2x (the frame adds the clouds' shadow map,
// three cascades, the march and the resolve to the same frame).
#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/clouds.h"
#include "qv/src/engine/rendering/renderer.h"

namespace {

const u32 WIDTH = 320, HEIGHT = 180;

}  // namespace

int main() {
    bench_gpu_start();
    GpuRenderTarget rt = bench_gpu_output_target(WIDTH, HEIGHT);
    RendererInitDesc rd = bench_gpu_renderer_desc(rt, WIDTH, HEIGHT);
    rd.clouds_enabled = 1;
    rd.atmosphere_enabled = 1;
    rd.depth_prepass = 1;
    Renderer* r = renderer_init(&rd);
    BENCH_CHECK(r, "the renderer could not start");
    renderer_set_quality(r, 2);
    RendererDirectionalLight sun = {};
    sun.direction[0] = -0.3f;
    sun.direction[1] = -0.6f;
    sun.direction[2] = 0.75f;
    sun.color[0] = sun.color[1] = sun.color[2] = 1.0f;
    sun.intensity = 3.0f;
    renderer_set_directional_lights(r, &sun, 1);
    renderer_set_exposure_ev100(r, 0.0f);
    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0.0f, 2.0f, 0.0f};
    cd.target = vec3{0.0f, 3.0f, -10.0f};
    cd.fov = 70.0f;
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, WIDTH, HEIGHT);
    RendererFrameDesc frame = {};
    frame.camera = &camera;
    frame.clear_alpha = 1.0f;
    frame.frame_time = 1.0f / 60;
    std::vector<u8> pixels(WIDTH * HEIGHT * 4);

    BenchGpuRecordRuns recorded(2);  // with the clouds, without
    auto one_frame = [&](u32 variant) {
        recorded.add(variant, bench_gpu_record_frame([&] {
            renderer_update(r, &frame);
            gpu_queue_render_target_read(rt, nullptr);
        }));
        u32 w = 0, h = 0;
        BENCH_CHECK(gpu_get_render_target_read(rt, pixels.data(), &w, &h) && w == WIDTH && h == HEIGHT,
                    "the output could not be read back");
    };
    // The pipelines compile in the background; the noise is made on the first frame after.
    const CloudsState* s = renderer_clouds_state(r);
    BENCH_CHECK(s, "start-up did not add the clouds");
    for (u32 i = 0; i < 3000 && !(renderer_pipelines_ready(r) && s->march.frame > 0); ++i) {
        one_frame(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    BENCH_CHECK(s->noise.generated && s->march.frame > 0 && s->noise.image.mode == 2u, "the clouds never marched");

    auto with_clouds = [&] {
        renderer_clouds_set_enabled(r, 1);
        const u32 before = s->march.frame;
        one_frame(0);
        BENCH_CHECK(s->march.frame == before + 1, "the clouds did not march in the frame");
    };
    auto without_clouds = [&] {
        renderer_clouds_set_enabled(r, 0);
        const u32 before = s->march.frame;
        one_frame(1);
        BENCH_CHECK(s->march.frame == before, "the clouds marched while switched off");
    };
    with_clouds();  // warm-up
    without_clouds();
    recorded.on = 1;
    BenchRuns runs = bench_alternate(9, with_clouds, without_clouds);
    recorded.on = 0;
    bench_print("clouds_q2_frame_320x180", runs.median(0) * 1e3, "ms");
    bench_print("no_clouds_frame_320x180", runs.median(1) * 1e3, "ms");
    bench_print_ratio("clouds_vs_no_clouds", runs, 0, 1,
                      "peer: the same frame without the clouds", bench_for_hardware_gpu(bench_at_most(3)));
    bench_print("clouds_q2_frame_320x180_recording", recorded.runs.median(0) * 1e3, "ms", 3);
    bench_print("no_clouds_frame_320x180_recording", recorded.runs.median(1) * 1e3, "ms", 3);
    bench_print_ratio("clouds_vs_no_clouds_recording", recorded.runs, 0, 1,
                      "CPU side; peer the frame without the clouds' recording", bench_at_most(2));
    renderer_destroy(r);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
