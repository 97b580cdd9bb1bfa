// GPU time of 1,000 standard-lit sphere instances at 320x180 on lavapipe against the same
// draws with the flat-colour pipeline (same vertex work, no lighting). Goal: lit <= 3x flat.
#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "tests/qv/engine/rendering/standard_scene.h"

namespace {

const u32 WIDTH = 320, HEIGHT = 180;

struct Variant {
    GpuPipelineDesc desc;
    GpuPipeline pipeline{};
    GpuTimer timer{};
};

}  // namespace

int main() {
    bench_gpu_start();
    // 40 x 25 spheres over the view, each with its own material.
    std::vector<StandardInstance> instances;
    std::vector<f32> words;
    for (u32 y = 0; y < 25; ++y)
        for (u32 x = 0; x < 40; ++x) {
            const u32 offset = (u32)words.size();
            words.resize(words.size() + STANDARD_MAT_WORDS, 0.0f);
            words[offset + 0] = 0.2f + 0.02f * (f32)(x % 30);
            words[offset + 1] = 0.3f + 0.02f * (f32)(y % 30);
            words[offset + 2] = 0.5f;
            words[offset + 3] = 1.0f;
            words[offset + STANDARD_MAT_METALLIC] = (f32)(x % 2);
            words[offset + STANDARD_MAT_SMOOTHNESS] = (f32)(y % 10) / 10.0f;
            instances.push_back(standard_test_instance(-1.95f + 0.1f * (f32)x, -1.2f + 0.1f * (f32)y, 0.0f, 0.06f,
                                                       offset));
        }
    StandardTestScene scene;
    scene.make(standard_test_sphere(12, 24), instances, words);
    StandardSceneParams params = standard_test_scene(1.25f);
    params.view_proj[0] = 1.0f / (1.25f * (f32)WIDTH / (f32)HEIGHT);
    params.light_count = 2;
    params.lights[0] = {{-0.4f, -0.5f, -0.77f}, 0, {1.0f, 0.9f, 0.8f}, 1.2f};
    params.lights[1] = {{0.6f, 0.2f, -0.4f}, 0, {0.2f, 0.3f, 1.0f}, 0.5f};
    params.ambient_color[0] = params.ambient_color[1] = params.ambient_color[2] = 0.2f;
    params.ambient_intensity = 1.0f;

    GpuRenderTarget rt = standard_test_target(WIDTH, HEIGHT);
    Variant lit{standard_test_pipeline(standard_lit_desc())};
    Variant flat{standard_test_pipeline(standard_flat_desc())};
    for (Variant* v : {&lit, &flat}) {
        v->pipeline = gpu_make_pipeline_counted(&v->desc);
        v->timer = gpu_timer_create(v->desc.name);
        BENCH_CHECK(gpu_pipeline_status(v->pipeline) == GPU_PIPELINE_READY, "a pipeline could not be made");
    }
    BENCH_CHECK(rt.id && scene.vertices.id && scene.white.generation, "the target or the scene could not be made");
    for (int i = 0; i < 2; ++i) {  // uploads become sampleable
        gpu_begin_frame();
        gpu_end_frame();
    }

    // One frame of the draws under the variant's timer; its GPU milliseconds once measured.
    auto frame = [&](Variant* v) -> double {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = rt;
        gpu_timer_begin(v->timer);
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(v->pipeline);
        scene.draw(&v->desc, params);
        gpu_end_pass();
        gpu_timer_end(v->timer);
        gpu_end_frame();
        gpu_wait_idle();
        for (int i = 0; i < 3; ++i) {  // timer results arrive three frames later
            gpu_begin_frame();
            if (i == 0) {
                const GpuFrameStats stats = gpu_get_frame_stats();  // of the measured frame
                BENCH_CHECK(stats.draws == 1 && stats.triangles == scene.index_count / 3 * scene.instance_count,
                            "the frame did not draw every instance");
            }
            gpu_end_frame();
        }
        gpu_wait_idle();
        const double ms = gpu_timer_ms(v->timer);
        BENCH_CHECK(ms > 0.0 && !gpu_is_device_lost(), "the draws were not measured");
        return ms;
    };
    frame(&lit);  // warm-up
    frame(&flat);
    BenchRuns runs = bench_alternate(9, [&] { return frame(&lit); }, [&] { return frame(&flat); });
    bench_print("lit_1000_instances_320x180", runs.median(0), "ms");
    bench_print("flat_1000_instances_320x180", runs.median(1), "ms");
    bench_print_ratio("lit_cost_vs_flat", runs, 0, 1, nullptr);

    for (Variant* v : {&lit, &flat}) {
        gpu_timer_destroy(v->timer);
        gpu_destroy_pipeline_counted(v->pipeline);
    }
    scene.destroy();
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
