// Wall time of one empty renderer frame at 1280x720 on lavapipe (clear, final pass, overlay,
// read-back of the output) against a hand-recorded clear of the same target and the same
// read-back, then the renderer's frame pass by pass. Goal: renderer <= 2x hand-recorded, for a
// hardware GPU: on the CPU driver the ratio prices the driver's final pass and is not judged. The
// CPU side of the same frames is judged: the seconds each takes to record. Goal: the renderer's
// at most 10x the hand-recorded clear's (the renderer records its sky, decal, final and overlay
// passes where the hand records one clear).
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/engine/rendering/renderer.h"

namespace {

const u32 WIDTH = 1280, HEIGHT = 720;

}  // namespace

int main() {
    bench_gpu_start();
    GpuRenderTarget rt = bench_gpu_output_target(WIDTH, HEIGHT);
    RendererInitDesc rd = bench_gpu_renderer_desc(rt, WIDTH, HEIGHT);
    Renderer* r = renderer_init(&rd);
    RendererFrameDesc frame = {};
    frame.clear_color[0] = 0.25f;
    frame.clear_alpha = 1.0f;
    frame.frame_time = 1.0f / 60;
    std::vector<u8> pixels(WIDTH * HEIGHT * 4);

    // The frame's read-back, once it ended and was waited for.
    auto check = [&](u8 expected_red) {
        u32 w = 0, h = 0;
        BENCH_CHECK(gpu_get_render_target_read(rt, pixels.data(), &w, &h) && w == WIDTH && h == HEIGHT,
                    "the output could not be read back");
        BENCH_CHECK(pixels[0] >= expected_red - 3 && pixels[0] <= expected_red + 3, "the frame did not clear the output");
    };
    BenchGpuRecordRuns recorded(2);  // the renderer's frame's recording, the hand-recorded one's
    auto renderer_frame = [&] {
        recorded.add(0, bench_gpu_record_frame([&] {
            renderer_update(r, &frame);
            gpu_queue_render_target_read(rt, nullptr);
        }));
        check(13);  // sRGB 0.25 is linear 0.051
    };
    auto hand_frame = [&] {
        recorded.add(1, bench_gpu_record_frame([&] {
            GpuPassDesc pass = {};
            pass.render_target = rt;
            pass.clear_color[0] = 0.051f;
            pass.clear_color[3] = 1.0f;
            gpu_begin_pass(&pass);
            gpu_end_pass();
            gpu_queue_render_target_read(rt, nullptr);
        }));
        check(13);
    };
    renderer_frame();  // warm-up
    hand_frame();
    recorded.on = 1;
    BenchRuns runs = bench_alternate(15, renderer_frame, hand_frame);
    recorded.on = 0;
    bench_print("renderer_empty_frame_1280x720", runs.median(0) * 1e3, "ms");
    bench_print("hand_clear_readback_1280x720", runs.median(1) * 1e3, "ms");
    bench_print_ratio("renderer_empty_frame_vs_hand", runs, 0, 1,
                      "peer a hand-recorded clear and the same read-back", bench_for_hardware_gpu(bench_at_most(2)));
    bench_print("renderer_empty_frame_1280x720_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("hand_clear_readback_1280x720_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print_ratio("renderer_empty_frame_vs_hand_recording", recorded.runs, 0, 1,
                      "CPU side; peer the hand-recorded clear's and read-back's recording", bench_at_most(10));
    // Where the renderer's frame goes: its pass scopes timed on the GPU (a profiled frame is
    // slower by the timestamps' own cost).
    perf_frame_begin();
    QvCommandResult result;
    qv_command_run_line(&result, "gpu_profile 1");
    for (u32 i = 0; i < PERF_HISTORY + 4; ++i) {
        perf_frame_begin();
        renderer_frame();
        perf_frame_end();
    }
    BENCH_CHECK(perf_gpu_scope_count() > 0, "no pass scope was timed");
    for (u32 i = 0; i < perf_gpu_scope_count(); ++i)
        bench_print(std::string("renderer_empty_frame_scope ") + perf_gpu_scope_name(i), perf_gpu_scope_mean_ms(i), "ms");
    qv_command_run_line(&result, "gpu_profile 0");
    renderer_destroy(r);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
