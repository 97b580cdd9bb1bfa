// (1) GPU time of 1,000 standard-lit sphere instances at 320x180 on lavapipe against the same
// draws with the flat-colour pipeline (same vertex work, no lighting). Goal: lit <= 3x flat, for a
// hardware GPU: on the CPU driver the ratio prices the driver's shaders and is not judged. The CPU
// side of the same frames is judged: the seconds the pass takes to record (its bindings, the
// lighting block's upload, the one instanced draw). Goal: lit <= 2x flat (the lit pass binds the
// environment and uploads the lighting block besides the flat pass's work).
// (2) The lit frame: wall time of one whole renderer frame of the same 1,000 spheres (renderer_update
// into an RGBA8 output, submitted and waited for) against the same shading drawn by hand through
// the GPU layer: the standard lit records, with the lighting terms the renderer compiles out
// compiled out and the renderer's one light, into an HDR target of the renderer's format
// (R11G11B10F with depth), then the plain final pass the renderer draws from it into an RGBA8
// output, submitted and waited for. The peer does what the renderer's frame must do at the least,
// so the ratio prices the renderer's own overhead, not its shading. Goal: renderer <= 1.5x. Both outputs must show the
// spheres.
#include <math.h>

#include <algorithm>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "tests/qv/engine/rendering/standard_scene.h"

namespace {

const u32 WIDTH = 320, HEIGHT = 180;

struct Variant {
    GpuPipelineDesc desc;
    GpuPipeline pipeline{};
    GpuTimer timer{};
};

const f32 EXTENT = 1.25f;  // half the view's height in world units
const u32 MATERIALS = 35;
const f32 CLEAR = 0.25f;  // sRGB grey of both outputs' clear

// The pixels of an RGBA8 output of W x H bright enough to be a lit sphere (the clear grey, or a
// black background, is not).
u32 drawn_pixels(GpuRenderTarget rt) {
    std::vector<u8> px((size_t)WIDTH * HEIGHT * 4);
    u32 w = 0, h = 0;
    BENCH_CHECK(gpu_get_render_target_read(rt, px.data(), &w, &h) && w == WIDTH && h == HEIGHT,
                "an output could not be read back");
    u32 drawn = 0;
    for (u32 i = 0; i < WIDTH * HEIGHT; ++i) drawn += std::max(std::max(px[i * 4], px[i * 4 + 1]), px[i * 4 + 2]) > 100;
    return drawn;
}

// (2) The lit frame: the renderer against the same shading and final pass by hand.
void lit_frame(const StandardTestMesh& sphere, const std::vector<StandardInstance>& instances,
               const StandardTestScene& scene, const StandardSceneParams& params, const std::vector<f32>& words) {
    // Ours: a renderer with the spheres as instances of standard materials, seen from far away
    // through a narrow lens, which frames them as the orthographic scene does.
    const GpuRenderTarget output = bench_gpu_output_target(WIDTH, HEIGHT);
    RendererInitDesc rd = bench_gpu_renderer_desc(output, WIDTH, HEIGHT);
    Renderer* r = renderer_init(&rd);
    BENCH_CHECK(r, "the renderer could not be made");
    const u64 mesh = standard_test_submesh(r, sphere.vertices, sphere.indices, aabb{vec3{-1, -1, -1}, vec3{1, 1, 1}});
    BENCH_CHECK(mesh, "the renderer refused the sphere");
    std::vector<u64> materials;
    for (u32 c = 0; c < MATERIALS; ++c) {
        const u64 m = renderer_create_builtin_material(&r->materials, "standard_static", standard_static_variant_blob(),
                                                       material_shader_blob_standard());
        BENCH_CHECK(m, "the standard material could not be made");
        const f32* w = &words[(size_t)instances[c].material_offset];
        const ColorF32 color = {w[0], w[1], w[2], 1.0f};
        material_set_color4(&r->materials, m, "color", &color);
        materials.push_back(m);
    }
    for (u32 i = 0; i < (u32)instances.size(); ++i) {
        const StandardInstance& s = instances[i];
        RendererInstanceDesc d = {};
        d.submesh = mesh;
        d.material = materials[i % MATERIALS];
        d.position = vec3{s.position[0], s.position[1], s.position[2]};
        d.rotation = quat{0, 0, 0, 1};
        d.scale = vec3{s.scale, s.scale, s.scale};
        BENCH_CHECK(renderer_instantiate(r, &d), "the renderer refused instance %u", i);
    }
    RendererDirectionalLight sun = {};
    memcpy(sun.direction, params.lights[0].direction, sizeof sun.direction);
    memcpy(sun.color, params.lights[0].color, sizeof sun.color);
    // Ten times the scene block's light brings the renderer's picture near the peer's brightness
    // at an exposure of 1 (the cost of a pixel does not depend on its brightness).
    sun.intensity = 10.0f * params.lights[0].intensity;
    renderer_set_directional_lights(r, &sun, 1);
    renderer_set_exposure_ev100(r, log2f(0.8333333f));  // an exposure of 1, as the peer's scene block has
    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0, 0, 100};
    cd.fov = 2.0f * atanf(EXTENT / 100.0f) * 180.0f / 3.14159265f;
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, WIDTH, HEIGHT);
    RendererFrameDesc frame = {};
    frame.camera = &camera;
    frame.clear_color[0] = frame.clear_color[1] = frame.clear_color[2] = CLEAR;
    frame.clear_alpha = 1.0f;
    frame.frame_time = 1.0f / 60;
    const double until = bench_seconds() + 300.0;
    while ((renderer_material_pipeline_state(r, materials[0]).status != 1 || !renderer_pipelines_ready(r)) &&
           bench_seconds() < until) {
        gpu_begin_frame();
        renderer_update(r, &frame);
        gpu_end_frame();
        gpu_wait_idle();
    }
    BENCH_CHECK(renderer_material_pipeline_state(r, materials[0]).status == 1 && renderer_pipelines_ready(r),
                "the renderer's pipelines never compiled");

    // The peer: the lit records into the HDR target, the final pass into its own output.
    GpuRenderTargetDesc hd = {};
    hd.name = "bench: peer hdr";
    hd.width = WIDTH;
    hd.height = HEIGHT;
    hd.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    const GpuRenderTarget hdr = gpu_make_render_target(&hd);
    const GpuRenderTarget peer_output = bench_gpu_output_target(WIDTH, HEIGHT);
    // The renderer's frame compiles out the lighting terms its lighting block switches off and, with
    // every final step but the exposure neutral and no bloom drawn, draws the plain final pass: the
    // peer draws the same shader variant and the same final pass.
    renderer_lighting_uniforms(r);  // the block as this frame's draws read it
    const u32 terms = renderer_lit_terms(r);
    i32 bloom_texture = 0;
    memcpy(&bloom_texture, renderer_lighting_slot(r, "_QvBloomInput") + 16, 4);
    BENCH_CHECK(bloom_texture < 0, "the renderer's frame drew bloom, which the peer's plain final pass does not");
    GpuPipelineDesc lit = *standard_lit_desc();
    lit.color_attachment_count = 1;
    lit.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    lit.sample_count = 1;
    if (terms != RENDERER_LIT_ALL) {
        lit.fs_constant_count = 1;
        lit.fs_constants[0] = terms;
    }
    const GpuPipeline lit_pipeline = gpu_make_pipeline_counted(&lit);
    GpuPipelineDesc final_desc = render_fullscreen_desc(standard_final_plain_desc(0), GPU_TEXTURE_FORMAT_RGBA8);
    const GpuPipeline final_pipeline = gpu_make_pipeline_counted(&final_desc);
    BENCH_CHECK(hdr.id && gpu_pipeline_status(lit_pipeline) == GPU_PIPELINE_READY &&
                    gpu_pipeline_status(final_pipeline) == GPU_PIPELINE_READY,
                "the peer's target or pipelines could not be made");
    // The renderer lights the spheres with the scene block's first light alone.
    StandardSceneParams one_light = params;
    one_light.light_count = 1;
    // The final pass's neutral inputs: an identity grade table, no motion.
    std::vector<f32> lut(1024 * 32 * 4);
    for (u32 b = 0; b < 32; ++b)
        for (u32 g = 0; g < 32; ++g)
            for (u32 x = 0; x < 32; ++x) {
                f32* px = &lut[(g * 1024 + b * 32 + x) * 4];
                px[0] = (f32)x / 31.0f, px[1] = (f32)g / 31.0f, px[2] = (f32)b / 31.0f, px[3] = 1.0f;
            }
    const GpuTexture grade = gpu_make_texture_rgba_float(1024, 32, lut.data(), 1);
    const f32 zero[4] = {};
    const GpuTexture still = gpu_make_texture_rgba_float(1, 1, zero, 1);
    const StandardFinalParams final_params = standard_final_params_neutral(WIDTH, HEIGHT);
    u8 final_lighting[RENDERER_LIGHTING_BLOCK_BYTES] = {};
    const i32 none = -1;  // no bloom, no god rays, no lens flare
    memcpy(&final_lighting[1248 + 16], &none, 4);
    memcpy(&final_lighting[1312 + 4], &none, 4);
    memcpy(&final_lighting[1296 + 4], &none, 4);
    for (int i = 0; i < 2; ++i) {  // uploads become sampleable
        gpu_begin_frame();
        gpu_end_frame();
    }
    auto peer_frame = [&](b32 read) {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = hdr;
        pass.clear_colors[0][0] = pass.clear_colors[0][1] = pass.clear_colors[0][2] = 0.0508761f;  // CLEAR, linear
        pass.clear_colors[0][3] = 1.0f;
        pass.per_target_clear = 1;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(lit_pipeline);
        scene.draw(&lit, one_light);
        gpu_end_pass();
        const GpuTexture hdr_color = gpu_get_render_target_color_texture(hdr, 0);
        gpu_texture_transition(hdr_color, GPU_RESOURCE_USAGE_READ);
        GpuPassDesc fp = {};
        fp.render_target = peer_output;
        gpu_begin_pass(&fp);
        gpu_apply_pipeline(final_pipeline);
        GpuBindings b = {};
        const GpuTexture all[] = {hdr_color, grade, still, grade};
        b.texture_count = final_desc.texture_binding_count;
        for (u32 i = 0; i < b.texture_count; ++i) b.textures[i] = i < 4 ? all[i] : grade;
        BENCH_CHECK(gpu_apply_bindings(&b), "the final pass's bindings were refused");
        gpu_apply_uniform_data(0, &final_params, sizeof final_params);
        for (u32 i = 0; i < final_desc.uniform_block_count; ++i)
            if (final_desc.uniform_blocks[i].binding == 1)
                gpu_apply_uniform_data(1, final_lighting, sizeof final_lighting);
        gpu_draw(3, 1);
        gpu_end_pass();
        if (read) gpu_queue_render_target_read(peer_output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
    };
    auto ours_frame = [&](b32 read) {
        gpu_begin_frame();
        renderer_update(r, &frame);
        if (read) gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
    };
    ours_frame(1);
    const u32 ours_drawn = drawn_pixels(output);
    peer_frame(1);
    const u32 peer_drawn = drawn_pixels(peer_output);
    // The lit spheres cover much of the view on both sides.
    BENCH_CHECK(ours_drawn > WIDTH * HEIGHT / 3 && peer_drawn > WIDTH * HEIGHT / 3,
                "the renderer drew %u pixels, the peer %u, of %u", ours_drawn, peer_drawn, WIDTH * HEIGHT);
    BENCH_CHECK(!gpu_is_device_lost(), "the device was lost");
    const BenchRuns runs = bench_alternate(9, [&] { ours_frame(0); }, [&] { peer_frame(0); });
    bench_print("lit_frame_1000_instances_320x180", runs.median(0) * 1e3, "ms");
    bench_print("lit_frame_1000_same_shading_and_final_320x180", runs.median(1) * 1e3, "ms");
    bench_print_ratio("lit_frame_vs_same_shading_and_final", runs, 0, 1,
                      "peer the renderer's lit variant and one light into an R11G11B10F target and the plain final pass, by hand", bench_at_most(1.5));

    gpu_wait_idle();
    gpu_destroy_pipeline_counted(lit_pipeline);
    gpu_destroy_pipeline_counted(final_pipeline);
    gpu_destroy_texture(grade);
    gpu_destroy_texture(still);
    gpu_destroy_render_target(hdr);
    gpu_destroy_render_target(peer_output);
    renderer_destroy(r);
    gpu_destroy_render_target(output);
}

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
    const StandardTestMesh sphere = standard_test_sphere(12, 24);
    scene.make(sphere, instances, words);
    StandardSceneParams params = standard_test_scene(EXTENT);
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

    // One frame of the draws under the variant's timer; its GPU milliseconds once measured, its
    // recording's seconds to `recorded` (lit 0, flat 1).
    BenchGpuRecordRuns recorded(2);
    auto frame = [&](Variant* v) -> double {
        recorded.add(v == &lit ? 0 : 1, bench_gpu_record_frame([&] {
            GpuPassDesc pass = {};
            pass.render_target = rt;
            gpu_timer_begin(v->timer);
            gpu_begin_pass(&pass);
            gpu_apply_pipeline(v->pipeline);
            scene.draw(&v->desc, params);
            gpu_end_pass();
            gpu_timer_end(v->timer);
        }));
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
    recorded.on = 1;
    BenchRuns runs = bench_alternate(9, [&] { return frame(&lit); }, [&] { return frame(&flat); });
    recorded.on = 0;
    bench_print("lit_1000_instances_320x180", runs.median(0), "ms");
    bench_print("flat_1000_instances_320x180", runs.median(1), "ms");
    bench_print_ratio("lit_cost_vs_flat", runs, 0, 1, "GPU time", bench_for_hardware_gpu(bench_at_most(3)));
    bench_print("lit_1000_instances_320x180_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("flat_1000_instances_320x180_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print_ratio("lit_recording_vs_flat", recorded.runs, 0, 1, "CPU side; peer the flat pass's recording", bench_at_most(2));

    for (Variant* v : {&lit, &flat}) {
        gpu_timer_destroy(v->timer);
        gpu_destroy_pipeline_counted(v->pipeline);
    }

    lit_frame(sphere, instances, scene, params, words);
    scene.destroy();
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
