// The static shadow cache: a renderer frame with 10000 static shadow casters over four cascades
// whose cached depth is restored, against the same frame with the four cascades rebuilt (every
// static caster drawn again), alternated rep by rep on lavapipe. Both frames draw the same
// scene, lights and read-back; only the shadow work differs, and the view sees few casters so
// that the shadow work is most of the frame. Goal: cached <= 0.3x rebuilt, for a hardware GPU: on
// the CPU driver the ratio prices the driver's rasteriser and is not judged. The CPU side of the
// same frames is judged: the seconds renderer_update takes to record the frame (culling the
// cascades, the draws and their uploads). Goal: cached <= 0.8x rebuilt: the cached frame records no
// static caster, but the rest of the frame, the same in both, is most of the rebuilt frame's
// recording.
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "tests/qv/engine/rendering/lit_scene.h"

namespace {

const u32 WIDTH = 320, HEIGHT = 180, SIDE = 100;  // SIDE x SIDE casters

}  // namespace

int main() {
    bench_gpu_start();
    GpuRenderTarget rt = bench_gpu_output_target(WIDTH, HEIGHT);
    RendererInitDesc rd = bench_gpu_renderer_desc(rt, WIDTH, HEIGHT);
    rd.shadows_enabled = 1;
    rd.max_submesh_instances = 16384;
    Renderer* r = renderer_init(&rd);
    ShadowFeatureState* feature = renderer_shadows_state(r);
    BENCH_CHECK(feature, "the renderer has no shadows feature");

    const LitScene::Mesh cube = LitScene::make_cube();
    const u64 mesh = create_submesh(r, &cube.desc);
    const u64 material = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    for (u32 i = 0; i < SIDE * SIDE; ++i) {
        RendererInstanceDesc d = {};
        d.submesh = mesh;
        d.material = material;
        d.position = {((f32)(i % SIDE) - SIDE / 2.0f) * 0.5f, 0.2f, ((f32)(i / SIDE) - SIDE / 2.0f) * 0.5f};
        d.rotation = quat{0, 0, 0, 1};
        d.scale = {0.15f, 0.2f, 0.15f};
        d.casts_shadow = 1;
        d.static_shadow = 1;
        BENCH_CHECK(renderer_instantiate(r, &d), "caster %u could not be made", i);
    }
    RendererDirectionalLight l = {};
    l.direction[0] = 0.5f;
    l.direction[1] = -1.0f;
    l.direction[2] = 0.3f;
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 3.0f;
    l.cast_shadows = 1;
    renderer_set_directional_lights(r, &l, 1);
    RendererSceneSettings s = {};
    s.ambient_intensity = 0.1f;
    s.max_shadow_distance = 60.0f;
    renderer_set_scene_settings(r, &s);
    renderer_set_shadow_static_cascades(r, 15);

    Camera cam;
    CameraDesc cd = {};
    // The camera stands among the casters looking up: the cascades hold them, the view hardly any,
    // so the frame is mostly its shadow work.
    cd.position = {0.0f, 1.5f, 0.0f};
    cd.target = {0.0f, 8.0f, -10.0f};
    cd.fov = 60.0f;
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, WIDTH, HEIGHT);
    RendererFrameDesc frame = {};
    frame.camera = &cam;
    frame.frame_time = 1.0f / 60;
    std::vector<u8> pixels(WIDTH * HEIGHT * 4);
    const RendererShadowFrame* shadows = nullptr;

    // One frame and its read-back; `rebuild` marks every cascade's static content changed first.
    BenchGpuRecordRuns recorded(2);
    auto run = [&](b32 rebuild) {
        if (rebuild) shadow_cache_mark_dirty(shadow_feature_cache(feature), 15u);
        recorded.add(rebuild ? 1 : 0, bench_gpu_record_frame([&] {
            renderer_update(r, &frame);
            gpu_queue_render_target_read(rt, nullptr);
        }));
        u32 w = 0, h = 0;
        BENCH_CHECK(gpu_get_render_target_read(rt, pixels.data(), &w, &h) && w == WIDTH, "no read-back");
        shadows = r->shadow_frame;
        BENCH_CHECK(shadows && shadows->views.view_count == 4, "the frame fitted no four cascades");
        const u32 rebuilt = shadows->rebuilt_views;
        BENCH_CHECK(rebuild ? rebuilt == 15u : rebuilt == 0u, "cascades rebuilt 0x%x, expected %s", rebuilt,
                    rebuild ? "all" : "none");
        BENCH_CHECK(!rebuild || shadows->drawn_values[1] >= SIDE * SIDE, "only %u static values drawn",
                    shadows->drawn_values[1]);
    };
    run(1);  // warm-up: pipelines, cache target, the first rebuild
    run(0);
    recorded.on = 1;
    BenchRuns runs = bench_alternate(
        15, [&] { run(0); }, [&] { run(1); });
    recorded.on = 0;
    bench_print("shadow_frame_4_cached_10k_static", runs.median(0) * 1e3, "ms");
    bench_print("shadow_frame_4_rebuilt_10k_static", runs.median(1) * 1e3, "ms");
    bench_print_ratio("shadow_cached_vs_rebuilt", runs, 0, 1, bench_for_hardware_gpu(bench_at_most(0.3)));
    bench_print("shadow_frame_4_cached_10k_static_recording", recorded.runs.median(0) * 1e3, "ms");
    bench_print("shadow_frame_4_rebuilt_10k_static_recording", recorded.runs.median(1) * 1e3, "ms");
    bench_print_ratio("shadow_cached_vs_rebuilt_recording", recorded.runs, 0, 1,
                      "CPU side; peer the rebuilt frame's recording", bench_at_most(0.8));
    renderer_destroy(r);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
