// A particle burst through the renderer's own frame (the "particles" feature in HDR_TRANSPARENT,
// renderer_update into the output target) against reference images, at one and four samples.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/features/particles.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lavapipe.h"

namespace {

// Draws particles into a small output target and judges the pixels, or the buffers read back from
// the GPU. Three tests start the renderer with the particle system added as a feature, make an
// emitter, wait for its pipelines, then emit and step frames at a fixed dt. In such a frame the
// particle preparation comes before renderer_update. The last test works without a renderer and
// gives the system its target directly.
constexpr u32 kParticlesW = 160, kParticlesH = 90;

// The parameter is the sample count. TEST_P reads it with GetParam; the TEST_F tests share the
// fixture and must not call GetParam, which has no value there.
class ParticleFrameGpu : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    void TearDown() override {
        // The feature leaves the renderer before the system it belongs to is destroyed, and the
        // base TearDown runs last. The check of r covers the test that starts no renderer.
        if (ps) {
            if (r) particle_system_remove_feature(ps, r);
            particle_system_destroy(ps);
        }
        RendererOutputTest::TearDown();
    }
    // Prepares, renders and ends one frame. With read set it also queues the output's copy, waits
    // for the GPU and returns RGBA bytes; otherwise it returns an empty vector without waiting, so
    // several frames can be in flight.
    std::vector<u8> frame_with_particles(f32 dt, b32 read) {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_color[0] = f.clear_color[1] = f.clear_color[2] = 0.05f;
        f.clear_alpha = 1.0f;
        ParticleFrameArgs a = {};
        a.dt = dt;
        a.camera = &camera;
        gpu_begin_frame();
        particle_system_prepare(ps, &a);
        renderer_update(r, &f);
        if (read) gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        std::vector<u8> px;
        if (!read) return px;
        gpu_wait_idle();
        px.resize((size_t)kParticlesW * kParticlesH * 4);
        u32 w = 0, h = 0;
        EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        return px;
    }

    // Starts the renderer from d, aims the camera from eye at target and adds a particle system as
    // one of the renderer's features; 0 when the feature could not be added.
    b32 start_with_particles(const RendererInitDesc& d, vec3 eye, vec3 target) {
        // The renderer must be running before the system is created, because the system's
        // descriptor takes r.
        start(d);
        CameraDesc cd = {};
        cd.position = eye;
        cd.target = target;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kParticlesW, kParticlesH);
        ParticleSystemInitDesc pd = {};
        pd.renderer = r;
        ps = particle_system_create(&pd);
        return particle_system_add_feature(ps, r) != 0u;
    }

    u64 emitter_pool(u64 emitter) {
        return ((const ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), emitter))->pool;
    }

    Camera camera;
    ParticleSystem* ps = nullptr;
};

// An additive burst of warm sparks rising and falling under gravity from the centre.
TEST_P(ParticleFrameGpu, ABurstMatchesItsReference) {
    RendererInitDesc d = desc();
    d.sample_count = GetParam();
    ASSERT_TRUE(start_with_particles(d, vec3{0, 0.5f, 5}, vec3{0, 0.5f, 0}));
    ParticleEmitterDesc e = {};
    e.max_particles = 400;
    e.life = 2.0f;
    e.speed = 2.5f;
    e.speed_random = 0.4f;
    e.spread = 0.9f;
    e.gravity = vec3{0, -3.0f, 0};
    e.drag = 0.4f;
    e.size = vec2{0.18f, 0.06f};
    e.color = vec4{1.0f, 0.55f, 0.15f, 1.0f};
    const u64 em = particle_emitter_create(ps, &e);
    particle_pool_set_float(ps, emitter_pool(em), "additive", 1.0f);
    // Waits until both pipelines are ready, or the deadline passes, before the burst. Frames run
    // while they compile could advance the burst without drawing or simulating it, and the picture
    // would no longer match the reference.
    const auto until = test_gpu_ready_deadline();
    while (std::chrono::steady_clock::now() < until) {
        const ParticlePool* p = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), emitter_pool(em));
        if (gpu_pipeline_status(p->render_pipeline) == GPU_PIPELINE_READY &&
            gpu_compute_pipeline_status(p->sim_pipeline) == GPU_PIPELINE_READY)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const vec3 origin = {0, 0, 0};
    particle_emitter_burst_at(ps, em, 300, &origin, 0.0f);
    // 24 frames here and the one read below make 25 steps, about 0.42 s of the 2 s life, so the
    // sparks are still alive.
    for (u32 i = 0; i < 24; ++i) frame_with_particles(1.0f / 60.0f, 0);
    const std::vector<u8> px = frame_with_particles(1.0f / 60.0f, 1);
    u32 lit = 0;
    // The clear colour is a neutral grey, so asking for red 20 above blue counts the sparks and
    // leaves out the background.
    for (u32 i = 0; i < kParticlesW * kParticlesH; ++i)
        if (px[i * 4] > 60 && px[i * 4] > px[i * 4 + 2] + 20) ++lit;
    EXPECT_GT(lit, 150u) << "warm sparks cover part of the picture";
    EXPECT_LT(lit, kParticlesW * kParticlesH / 2);
    rendering_expect_reference(px, kParticlesW, kParticlesH, GetParam() > 1 ? "particle_burst_4x" : "particle_burst_1x");
}

// Emitters (and the pools they own) destroyed right after they were made, between frames and
// inside a frame after it drew them, and one frame after their first burst: their buffers go only
// once no queued copy or frame in flight reads them (the validation layer stays silent), and the
// emitter that stays still draws.
TEST_F(ParticleFrameGpu, EmittersDestroyedWhileTheirFramesRunGoQuietly) {
    ASSERT_TRUE(start_with_particles(desc(), vec3{0, 0, 4}, vec3{0, 0, 0}));
    ParticleEmitterDesc e = {};
    e.max_particles = 200;
    e.life = 5.0f;
    e.speed = 0.8f;
    e.spread = 3.0f;
    e.size = vec2{0.3f, 0.3f};
    e.color = vec4{0.2f, 1.0f, 0.3f, 1.0f};
    const u64 kept = particle_emitter_create(ps, &e);
    particle_pool_set_float(ps, emitter_pool(kept), "additive", 1.0f);
    const auto until = test_gpu_ready_deadline();
    while (std::chrono::steady_clock::now() < until) {
        const ParticlePool* p = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), emitter_pool(kept));
        if (gpu_pipeline_status(p->render_pipeline) == GPU_PIPELINE_READY &&
            gpu_compute_pipeline_status(p->sim_pipeline) == GPU_PIPELINE_READY)
            break;
        frame_with_particles(1.0f / 60.0f, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    particle_emitter_emit(ps, kept, 200);
    // Earlier frames are finished here, so the cases below start without older work in flight.
    gpu_wait_idle();
    // e names no pool, so a new emitter owns one, and destroying the emitter releases that pool
    // too.
    auto burst = [&] {
        const u64 em = particle_emitter_create(ps, &e);
        particle_emitter_emit(ps, em, 100);
        return em;
    };
    particle_emitter_destroy(ps, burst());  // between frames, never drawn
    u64 em = burst();
    frame_with_particles(1.0f / 60.0f, 0);
    particle_emitter_destroy(ps, em);  // one frame later, that frame in flight
    em = burst();
    // Written out instead of calling frame_with_particles, because the destroy has to fall between
    // renderer_update and gpu_end_frame.
    RendererFrameDesc f = {};
    f.camera = &camera;
    f.clear_alpha = 1.0f;
    ParticleFrameArgs a = {};
    a.dt = 1.0f / 60.0f;
    a.camera = &camera;
    gpu_begin_frame();
    particle_system_prepare(ps, &a);
    renderer_update(r, &f);
    particle_emitter_destroy(ps, em);  // inside the frame that drew it
    gpu_end_frame();
    // The frames after the last destroy give a release that comes too early a chance to show in
    // the validation layer.
    for (u32 i = 0; i < 3; ++i) frame_with_particles(1.0f / 60.0f, 0);
    const std::vector<u8> px = frame_with_particles(1.0f / 60.0f, 1);
    u32 green = 0;
    // The background has equal red and green, so it adds nothing; the comparison counts as 1 or 0.
    for (u32 i = 0; i < kParticlesW * kParticlesH; ++i) green += px[i * 4 + 1] > px[i * 4] + 40;
    EXPECT_GT(green, 20u) << "the kept emitter still draws";
}

// A spawn that fills a large pool at once, stepped through the renderer's frame while every life
// outlasts the run: each particle is simulated exactly once a frame (its age is the frames' time),
// every one stays in the merged alive list once, and the counters still hold them all.
TEST_F(ParticleFrameGpu, ALargeSpawnSimulatesEveryParticleOnceAFrame) {
    ASSERT_TRUE(start_with_particles(desc(), vec3{0, 0.5f, 6}, vec3{0, 0.5f, 0}));
    // 65536 particles use up the emitter's whole budget. Six steps take 0.1 s, far below the life
    // of 10 s, so none may die during the run.
    constexpr u32 kCount = 65536, kSteps = 6;
    constexpr f32 kDt = 1.0f / 60.0f;
    ParticleEmitterDesc e = {};
    e.max_particles = kCount;
    e.life = 10.0f;
    e.speed = 1.0f;
    e.spread = 1.5f;
    e.radius = 1.0f;
    e.size = vec2{0.02f, 0.02f};
    e.color = vec4{1.0f, 0.6f, 0.2f, 1.0f};
    const u64 em = particle_emitter_create(ps, &e);
    const ParticlePool* pool = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), emitter_pool(em));
    ASSERT_EQ(pool->stride, 24u);
    const auto until = test_gpu_ready_deadline();
    auto ready = [&] {
        // A frame run with one of these pipelines missing could leave out a step and spoil the age
        // check, so nothing is emitted before all of them are ready.
        for (GpuComputePipeline c : {pool->sim_pipeline, ps->emit_pipeline, ps->kickoff_pipeline, ps->cull_pipeline,
                                     ps->finish_pipeline})
            if (gpu_compute_pipeline_status(c) != GPU_PIPELINE_READY) return false;
        return gpu_pipeline_status(pool->render_pipeline) == GPU_PIPELINE_READY;
    };
    while (!ready() && std::chrono::steady_clock::now() < until) {
        // Frames run while waiting hold no particles yet, so they do not add to the age.
        frame_with_particles(kDt, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready());
    particle_emitter_emit(ps, em, kCount);
    for (u32 i = 0; i < kSteps; ++i) frame_with_particles(kDt, 0);

    GpuBufferDesc bd = {};
    bd.kind = 3;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = kCount * 4;
    bd.stride = 4;
    bd.allow_readback = 1;
    bd.label = "test: merged alive copy";
    const GpuBuffer merged = gpu_make_buffer(&bd);
    ASSERT_NE(merged.id, 0u);
    // This frame queues copies without preparing the particles again, so the buffers still show
    // the state after step six. The merged list is copied into the test's buffer before that
    // buffer's read is queued.
    gpu_begin_frame();
    particle_emitter_request_counters(ps, em);
    gpu_copy_buffer_region(merged, 0, pool->merged, 0, kCount * 4);
    gpu_queue_buffer_read(merged);
    gpu_queue_buffer_read(pool->particles);
    gpu_end_frame();
    gpu_wait_idle();
    u32 counters[4] = {};
    ASSERT_TRUE(particle_system_read_counters(ps, counters));
    std::vector<u32> list(kCount), words((size_t)kCount * 24);
    ASSERT_TRUE(gpu_get_buffer_read(merged, 0, list.data(), kCount * 4));
    ASSERT_TRUE(gpu_get_buffer_read(pool->particles, 0, words.data(), (u32)(words.size() * 4)));
    gpu_destroy_buffer(merged);

    EXPECT_EQ(counters[0], kCount) << "alive after the last step";
    EXPECT_EQ(counters[1], 0u) << "free entries of the dead list";
    std::vector<u32> seen(kCount, 0);
    // An index outside the pool is skipped to keep seen in bounds. It still shows up, as the
    // particle whose place it took is then missing.
    for (u32 idx : list)
        if (idx < kCount) ++seen[idx];
    u32 missing = 0, repeated = 0, wrong_age = 0;
    for (u32 i = 0; i < kCount; ++i) {
        missing += seen[i] == 0;
        repeated += seen[i] > 1;
        f32 age;
        memcpy(&age, &words[(size_t)i * 24 + 7], 4);
        // The expected age is 6 / 60 = 0.1 s. A step left out or run twice moves it by 0.0167, far
        // beyond the tolerance.
        wrong_age += fabsf(age - kSteps * kDt) > 1e-4f;
    }
    EXPECT_EQ(missing, 0u) << "particles left out of the last step's list";
    EXPECT_EQ(repeated, 0u) << "particles listed more than once (record 0 " << seen[0] << " times)";
    EXPECT_EQ(wrong_age, 0u) << "particles not stepped exactly once a frame";
}

// Without a renderer: the standalone render clears the system's target to the clear colour and
// draws the particles into it.
TEST_F(ParticleFrameGpu, TheStandaloneRenderDrawsIntoItsTarget) {
    CameraDesc cd = {};
    cd.position = vec3{0, 0, 4};
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, kParticlesW, kParticlesH);
    ParticleSystemInitDesc pd = {};
    pd.render_target = output;
    ps = particle_system_create(&pd);
    ParticleEmitterDesc e = {};
    e.max_particles = 200;
    e.life = 5.0f;
    e.speed = 0.8f;
    e.spread = 3.0f;
    e.size = vec2{0.3f, 0.3f};
    e.color = vec4{0.2f, 1.0f, 0.3f, 1.0f};
    const u64 em = particle_emitter_create(ps, &e);
    particle_pool_set_float(ps, emitter_pool(em), "additive", 1.0f);
    particle_emitter_emit(ps, em, 200);
    ParticleFrameArgs a = {};
    a.dt = 1.0f / 60.0f;
    a.camera = &camera;
    a.clear_color = vec4{0.5f, 0.0f, 0.0f, 1.0f};
    std::vector<u8> px((size_t)kParticlesW * kParticlesH * 4);
    for (u32 i = 0; i < 100; ++i) {
        gpu_begin_frame();
        // The standalone call takes the same frame arguments, and no particle_system_prepare comes
        // before it.
        particle_system_render(ps, &a);
        gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        u32 w = 0, h = 0;
        ASSERT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        const ParticlePool* p = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), emitter_pool(em));
        // At least four frames are drawn, even when the pipeline is ready at once. 100 frames are
        // 1.67 s, so the 5 s life outlasts the loop.
        if (gpu_pipeline_status(p->render_pipeline) == GPU_PIPELINE_READY && i > 2) break;
    }
    EXPECT_NEAR(px[0], 55, 2) << "the corner keeps the clear colour: sRGB 0.5 made linear (0.214)";
    EXPECT_EQ(px[1], 0);
    u32 green = 0;
    for (u32 i = 0; i < kParticlesW * kParticlesH; ++i)
        if (px[i * 4 + 1] > 40) ++green;
    EXPECT_GT(green, 20u) << "the particles reach the target";
}

// Runs the TEST_P burst twice, with the suffixes Msaa1 and Msaa4. The TEST_F tests are registered
// once, without a parameter.
INSTANTIATE_TEST_SUITE_P(Samples, ParticleFrameGpu, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return "Msaa" + std::to_string(i.param); });

}  // namespace
