// One reflection probe's capture (six faces through view passes, the face copies, the mip chain,
// the octahedral prefilter and the harmonics) in a renderer frame, against the same frame whose
// test feature draws six view passes of the same scene from the same six face views into a target
// of the same layout directly, through the same face-view path, alternated rep by rep. The main
// view is small, so the faces are most of each frame.
// - GPU side: capture <= 1.3x the six plain view passes, for a hardware GPU: the copies, mips,
//   prefilter and harmonics touch a 128-pixel cube, little beside rasterising six views of 144
//   spheres. On the CPU driver the ratio prices the driver's rasteriser and is not judged.
// - CPU side, judged: the seconds renderer_update takes to record each frame, recording against
//   recording. Goal: the capture's frame <= 1.5x the six passes'. Both record the same main view
//   and the same six face passes (some 870 draws); the capture adds under a hundred commands (six
//   face copies, a 7-level mip chain per face, the prefilter's mips, the harmonics' dispatches and
//   their barriers), each costing a few draws' recording at most, so half as much again is the
//   most the extra work should cost.
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/reflection_probes.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_scene.h"

namespace {

const u32 WIDTH = 64, HEIGHT = 36, FACE = 128, SIDE = 12;  // SIDE x SIDE spheres around the probe

// The peer: six view passes of the capture views into its own target, when armed.
struct DirectFaces {
    GpuRenderTarget target;
    RendererReflectionProbeDesc probe;
    const std::vector<u64>* instances;
    b32 armed;
    u32 drawn;
};

void draw_direct(Renderer* r, void*, void* user) {
    DirectFaces* f = (DirectFaces*)user;
    if (!f->armed) return;
    f->armed = 0;
    for (u32 face = 0; face < 6; ++face) {
        RendererView view;
        reflection_probe_face_view(r, &f->probe, face, FACE, &view);
        reflection_probe_begin_face(r, f->target);
        reflection_probe_draw_instances(r, &view, f->instances->data(), (u32)f->instances->size(), 0);
        renderer_end_view_pass(&r->view_pass);
        f->drawn++;
    }
}

}  // namespace

int main() {
    bench_gpu_start();
    GpuRenderTarget rt = bench_gpu_output_target(WIDTH, HEIGHT);
    RendererInitDesc rd = bench_gpu_renderer_desc(rt, WIDTH, HEIGHT);
    rd.reflection_probes_enabled = 1;
    rd.reflection_probes.reflection_size = FACE;
    rd.reflection_probes.reflection_count = 1;
    Renderer* r = renderer_init(&rd);
    ReflectionProbesState* probes = renderer_reflection_probes_state(r);
    BENCH_CHECK(probes, "the renderer has no reflection-probe feature");

    const LitScene::Mesh sphere = LitScene::make_sphere(16, 32);
    const u64 mesh = create_submesh(r, &sphere.desc);
    const u64 material = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    std::vector<u64> instances;
    for (u32 i = 0; i < SIDE * SIDE; ++i) {
        RendererInstanceDesc d = {};
        d.submesh = mesh;
        d.material = material;
        d.position = {((f32)(i % SIDE) - SIDE / 2.0f) * 1.5f, (f32)(i % 3) - 1.0f, ((f32)(i / SIDE) - SIDE / 2.0f) * 1.5f};
        d.rotation = quat{0, 0, 0, 1};
        d.scale = {0.5f, 0.5f, 0.5f};
        instances.push_back(renderer_instantiate(r, &d));
        BENCH_CHECK(instances.back(), "sphere %u could not be made", i);
    }
    RendererDirectionalLight l = {};
    l.direction[0] = 0.5f;
    l.direction[1] = -1.0f;
    l.direction[2] = 0.3f;
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 3.0f;
    renderer_set_directional_lights(r, &l, 1);

    RendererReflectionProbeDesc pd;
    renderer_reflection_probe_desc_defaults(&pd);
    pd.position = vec3{0.3f, 0.2f, 0.1f};
    pd.max_distance = 30.0f;
    const RendererReflectionProbeCaptureList list = {instances.data(), (u32)instances.size()};
    renderer_reflection_probes_set_capture_list(r, 0, &list);
    const u64 probe = renderer_create_reflection_probe(r, &pd);
    BENCH_CHECK(probe, "the probe could not be made");

    DirectFaces direct = {};
    RendererTargetLayout layout;
    renderer_get_phase_target_layout(&layout, r, RENDERER_PHASE_HDR_OPAQUE);
    GpuRenderTargetDesc td = {};
    td.name = "bench: direct faces";
    td.width = td.height = FACE;
    td.color_count = layout.color_count;
    for (u32 i = 0; i < layout.color_count; ++i) td.color_formats[i] = layout.color_formats[i];
    td.sample_count = layout.sample_count;
    direct.target = gpu_make_render_target(&td);
    BENCH_CHECK(direct.target.id, "the direct target could not be made");
    direct.probe = pd;
    direct.instances = &instances;
    RendererFeatureDesc f = {};
    f.name = "bench_direct_faces";
    f.user_data = &direct;
    f.record[RENDERER_PHASE_AFTER_SHADOWS] = draw_direct;
    f.order = -999999;  // after the probes, in the same phase
    BENCH_CHECK(renderer_add_feature(&r->features, &f), "the peer feature could not be added");

    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0, 6, 14};
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, WIDTH, HEIGHT);
    RendererFrameDesc frame = {};
    frame.camera = &camera;
    frame.clear_alpha = 1.0f;
    frame.frame_time = 1.0f / 60;
    BenchGpuRecordRuns recorded(3);
    auto run = [&](u32 variant) { recorded.add(variant, bench_gpu_record_frame([&] { renderer_update(r, &frame); })); };
    // Pipelines compile in the background: frames until the first capture went through.
    for (u32 i = 0; i < 3000 && !probes->captures_finished; ++i) run(0);
    BENCH_CHECK(probes->captures_finished == 1, "the probe never captured (a pipeline failed or still compiles)");
    direct.armed = 1;
    run(0);
    BENCH_CHECK(direct.drawn == 6, "the peer's passes did not run");

    auto capture = [&] {
        const u64 before = probes->captures_finished;
        renderer_reflection_probe_request_capture(r, probe);
        run(0);
        BENCH_CHECK(probes->captures_finished == before + 1, "a capture did not finish in its frame");
    };
    auto plain = [&] {
        const u32 before = direct.drawn;
        direct.armed = 1;
        run(1);
        BENCH_CHECK(direct.drawn == before + 6, "the six view passes did not run");
    };
    auto idle = [&] { run(2); };
    recorded.on = 1;
    const BenchRuns runs = bench_alternate(15, capture, plain, idle);
    recorded.on = 0;
    bench_print("probe_capture_frame_face_128", runs.median(0) * 1e3, "ms");
    bench_print("six_view_passes_frame_face_128", runs.median(1) * 1e3, "ms");
    bench_print("frame_without_either", runs.median(2) * 1e3, "ms");
    bench_print_ratio("probe_capture_vs_six_view_passes", runs, 0, 1,
                      "peer: the same six views drawn directly in the same frame", bench_for_hardware_gpu(bench_at_most(1.3)));
    bench_print("probe_capture_frame_face_128_recording", recorded.runs.median(0) * 1e3, "ms");
    bench_print("six_view_passes_frame_face_128_recording", recorded.runs.median(1) * 1e3, "ms");
    bench_print("frame_without_either_recording", recorded.runs.median(2) * 1e3, "ms");
    bench_print_ratio("probe_capture_vs_six_view_passes_recording", recorded.runs, 0, 1,
                      "CPU side; peer the six direct view passes' frame's recording", bench_at_most(1.5));

    renderer_destroy(r);
    gpu_destroy_render_target(direct.target);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
