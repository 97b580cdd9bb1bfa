// GPU particles: pools (defaults, shared pipelines, burst origins, properties), emitters (ranges,
// slots, retiring, records), bursts and the per-frame emission counts, and the GPU simulation
// against the CPU step.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/features/particles.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Runs the particle system on a GPU device without a renderer. A test calls start, makes pools and
// emitters, and advances time with frame, which does nothing but the per-frame preparation; then
// it looks into the system's own pool and emitter records, or reads the particle buffer back. The
// system lives on the device of the base fixture, so it is created after SetUp and destroyed
// before the base TearDown. The last two tests compare simulated particles with a CPU version of
// the step and with the floor plane.
class ParticleTest : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        CameraDesc cd = {};
        cd.position = vec3{0, 2, 8};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, 320, 180);
    }
    void TearDown() override {
        particle_system_destroy(ps);
        GpuDeviceTest::TearDown();
    }
    void start(u32 default_capacity = 0) {
        ParticleSystemInitDesc d = {};
        d.default_capacity = default_capacity;
        ps = particle_system_create(&d);
    }
    // Advances the system by dt seconds. The preparation records its work between the frame's
    // begin and end; nothing is drawn.
    void frame(f32 dt) {
        ParticleFrameArgs a = {};
        a.dt = dt;
        a.camera = &camera;
        gpu_begin_frame();
        particle_system_prepare(ps, &a);
        gpu_end_frame();
    }
    ParticlePool* pool(u64 h) { return (ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), h); }
    ParticleEmitter* emitter(u64 h) { return (ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), h); }
    u64 shared_pool(u32 capacity) {
        ParticlePoolDesc* d = particle_pool_desc_default(ps);
        d->capacity = capacity;
        return particle_pool_create(ps, d);
    }
    // A pool handle of 0 would give the emitter a pool of its own, as the tests with a plain
    // descriptor use.
    u64 emitter_in(u64 in_pool, u32 max_particles, f32 life = 1.0f, f32 linger = 0.0f) {
        ParticleEmitterDesc e = {};
        e.max_particles = max_particles;
        e.life = life;
        e.linger = linger;
        e.pool = in_pool;
        return particle_emitter_create(ps, &e);
    }
    // The CPU copy of an emitter's 44-word record as the last preparation wrote it.
    const u32* staged_words_for_test(const ParticleEmitter* e) {
        // Records lie in slot order: slot 2 starts at word 88.
        return (const u32*)gpu_staged_buffer_ptr(&pool(e->pool)->params) + e->slot * PARTICLE_EMITTER_PARAM_WORDS;
    }
    // The first `count` particle records of the emitter's pool, read back from the GPU.
    std::vector<u32> read_particles(u64 em, u32 count) {
        const ParticlePool* p = pool(emitter(em)->pool);
        // The copy is queued inside a frame and fetched once the GPU is idle. The stride counts
        // words, so 64 particles of 24 words make 1536 words or 6144 bytes.
        gpu_begin_frame();
        gpu_queue_buffer_read(p->particles);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u32> words((size_t)count * p->stride);
        EXPECT_TRUE(gpu_get_buffer_read(p->particles, 0, words.data(), (u32)words.size() * 4));
        return words;
    }
    f32 material_float(u64 p, u32 word) {
        f32 f;
        // Copies the bits: the words are u32, and reading them through a cast f32 pointer would
        // break the aliasing rules.
        memcpy(&f, particle_pool_words(ps, p) + word, 4);
        return f;
    }

    Camera camera;
    ParticleSystem* ps = nullptr;
};

TEST_F(ParticleTest, PoolsTakeTheirDefaultsAndSharePipelinesByName) {
    start(512);
    const u64 a = shared_pool(0);
    ASSERT_NE(pool(a), nullptr);
    EXPECT_EQ(pool(a)->capacity, 512u) << "capacity 0 takes default_capacity";
    EXPECT_EQ(pool(a)->stride, 24u) << "the simulation's first written buffer: 96 bytes";
    EXPECT_EQ(pool(a)->data_words, 75u);
    const u64 b = shared_pool(70000);
    // The two pools differ in capacity alone, so they share one simulation and one render
    // pipeline, and both caches hold one entry.
    EXPECT_EQ(pool(b)->sim_pipeline.id, pool(a)->sim_pipeline.id);
    EXPECT_EQ(gpu_pipeline_id(pool(b)->render_pipeline), gpu_pipeline_id(pool(a)->render_pipeline));
    EXPECT_EQ(ps->sim_cache_count, 1u);
    EXPECT_EQ(ps->render_cache_count, 1u);
    // Origins stop at 65535 although the pool is asked to hold 70000 particles; at 80 bytes each
    // the buffer takes 5242800 bytes.
    EXPECT_EQ(pool(b)->origin_limit, 65535u);
    EXPECT_EQ(gpu_get_buffer_size(pool(b)->origins), 65535u * 80u);

    ParticlePoolDesc bare = {};
    const u64 c = particle_pool_create(ps, &bare);
    EXPECT_EQ(pool(c)->stride, 8u) << "no simulation pipeline: 8 words";
    EXPECT_EQ(pool(c)->data_words, 4u);

    // Properties start at zero, textures at none; unknown names and stale pools change nothing.
    EXPECT_EQ(particle_pool_words(ps, a)[5], PARTICLE_NO_TEXTURE);
    EXPECT_EQ(material_float(a, 9), 0.0f);
    std::vector<u32> before(particle_pool_words(ps, a), particle_pool_words(ps, a) + 75);
    particle_pool_set_float(ps, a, "no_such_property", 3.0f);
    particle_pool_set_float(ps, 0xDEAD00000001ull, "drag", 3.0f);
    EXPECT_EQ(std::vector<u32>(particle_pool_words(ps, a), particle_pool_words(ps, a) + 75), before);
    particle_pool_set_float(ps, a, "drag", 0.5f);
    // Array properties are laid out by element: the colours start at word 17 with four words each,
    // so element 2 begins at 17 + 8 = 25. The times follow at 17 + 8 x 4 = 49, one word each, and
    // element 3 is word 52.
    particle_pool_set_vec4_at(ps, a, "color_over_life", 2, vec4{1, 2, 3, 4});
    particle_pool_set_float_at(ps, a, "color_over_life_times", 3, 0.75f);
    EXPECT_EQ(material_float(a, 9), 0.5f);
    EXPECT_EQ(material_float(a, 17 + 8), 1.0f);
    EXPECT_EQ(material_float(a, 17 + 11), 4.0f);
    EXPECT_EQ(material_float(a, 49 + 3), 0.75f);
    particle_pool_set_texture(ps, a, "albedo", ps->white);
    EXPECT_NE(particle_pool_words(ps, a)[5], PARTICLE_NO_TEXTURE);
    particle_pool_set_texture(ps, a, "albedo", GpuTexture{});
    EXPECT_EQ(particle_pool_words(ps, a)[5], PARTICLE_NO_TEXTURE);
    EXPECT_FALSE(particle_pool_has_room(ps, 0xDEAD00000001ull, 1));
}

TEST_F(ParticleTest, AFloorNeedsANonEmptyRectangleForItsHeightTexture) {
    start();
    ParticleFloorDesc f = {};
    f.height_texture = ps->white;
    // min.x 2 is greater than max.x 1, so the rectangle is empty. The call logs it and still sets
    // a floor, as mode 1; with max.x 3 the mode becomes 2.
    f.rect_min = vec2{2, 0};
    f.rect_max = vec2{1, 5};
    TestLogCapture log;
    particle_system_set_floor(ps, &f);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(PARTICLES_MSG_EMPTY_RECT, 2.0f, 0.0f, 1.0f, 5.0f));
    EXPECT_EQ(ps->floor_mode, 1u);
    f.rect_max = vec2{3, 5};
    particle_system_set_floor(ps, &f);
    EXPECT_EQ(ps->floor_mode, 2u);
    particle_system_set_floor(ps, nullptr);
    EXPECT_EQ(ps->floor_mode, 0u);
}

TEST_F(ParticleTest, EmittersTakeFreeRangesFirstFitAndRetireAfterTheirLinger) {
    start();
    const u64 p = shared_pool(400);
    // The four emitters fill the pool: a takes 0 to 49, b 50 to 199, c 200 to 299 and the unnamed
    // one 300 to 399. That last one matters: without it c's range would touch the top and lower it
    // on retiring, instead of joining the free list.
    const u64 a = emitter_in(p, 50, 1.0f, 0.1f), b = emitter_in(p, 150), c = emitter_in(p, 100, 1.0f, 0.1f);
    emitter_in(p, 100);
    EXPECT_EQ(emitter(b)->range_first, 50u);
    EXPECT_EQ(emitter(c)->range_first, 200u);
    particle_emitter_destroy(ps, a);
    particle_emitter_destroy(ps, c);
    frame(0.2f);
    ASSERT_EQ(pool(p)->ranges.free_count, 2u);
    const u64 e = emitter_in(p, 100);
    EXPECT_EQ(emitter(e)->range_first, 200u) << "the range {200, 100} holds it; {0, 50} does not";
    EXPECT_EQ(pool(p)->ranges.free_count, 1u) << "the emptied range is removed";
    EXPECT_EQ(emitter(e)->slot, 2u) << "a retired slot is reused";
    // The top is at the full 400 and the one range left is {0, 50}, so 50 is the largest request
    // that fits.
    EXPECT_FALSE(particle_pool_has_room(ps, p, 51));
    EXPECT_TRUE(particle_pool_has_room(ps, p, 50));
}

TEST_F(ParticleTest, ARetiredPoolLowersItsTopAndFitsItsFullCapacityAgain) {
    start();
    const u64 p = shared_pool(100);
    ParticleEmitterDesc d = {};
    d.max_particles = 60;
    d.life = 2.0f;
    d.life_random = 0.5f;
    d.pool = p;
    const u64 a = particle_emitter_create(ps, &d);
    d.max_particles = 40;
    d.linger = 0.5f;
    const u64 b = particle_emitter_create(ps, &d);
    particle_emitter_destroy(ps, a);
    particle_emitter_destroy(ps, b);
    ASSERT_EQ(pool(p)->retiring_count, 2u);
    EXPECT_EQ(pool(p)->retiring[0].seconds, 2.5f) << "linger 0: (1 + life_random / 2) x life";
    // b, with 0.5 s, runs out here, while a has 2.5 - 2.375 = 0.125 s left. These times are exact
    // in binary, so the next frame lands on zero without a rounding remainder.
    frame(2.375f);
    EXPECT_EQ(pool(p)->retiring_count, 1u) << "the one with linger 0.5 is gone";
    EXPECT_EQ(pool(p)->ranges.top, 60u) << "the freed range at the top lowers it; 60 are still held";
    frame(0.125f);
    EXPECT_EQ(pool(p)->retiring_count, 0u);
    EXPECT_EQ(pool(p)->ranges.top, 0u);
    EXPECT_EQ(pool(p)->ranges.free_count, 0u);
    EXPECT_TRUE(particle_pool_has_room(ps, p, 100));
    EXPECT_NE(emitter_in(p, 100), 0u);
}

TEST_F(ParticleTest, EmitterRecordsAndOwnPoolMaterial) {
    start();
    ParticleEmitterDesc d = {};
    d.max_particles = 16;
    d.life = 1.0f;
    d.color = vec4{1.5f, 0.5f, 0.0f, 1.0f};
    d.position = vec3{1, 2, 3};
    d.color_over_life_count = 12;
    for (u32 i = 0; i < 8; ++i) {
        d.color_over_life[i][0] = 0.5f;
        d.color_over_life[i][3] = 1.0f;
        d.color_over_life[i][4] = (f32)i / 8.0f;
    }
    d.size = vec2{0.5f, 0.25f};
    d.size_max = vec2{1.5f, 0.0f};
    const u64 e = particle_emitter_create(ps, &d);
    const ParticleEmitter* em = emitter(e);
    ASSERT_NE(em, nullptr);
    EXPECT_TRUE(em->owns_pool);
    const u32* rec = staged_words_for_test(em);
    EXPECT_EQ(rec[20], 0u);
    EXPECT_EQ(rec[23], 0x3F800000u) << "an all-zero orientation is written as (0, 0, 0, 1)";
    // Red sits in the lowest byte: 1.5 is clamped to 255, green 0.5 x 255 = 127.5 is cut to 127
    // (0x7F), blue is 0 and alpha 255.
    EXPECT_EQ(rec[28], 0xFF007FFFu);
    EXPECT_EQ(rec[2], em->slot * 4 + 1);
    EXPECT_EQ(rec[31], 16u);
    EXPECT_EQ(particle_pool_words(ps, em->pool)[16], 8u) << "more than 8 keys count as 8";
    // Key 7 starts at word 17 + 28 = 45. Its sRGB 0.5 is stored as linear, about 0.214, unlike the
    // packed colour above.
    EXPECT_NEAR(material_float(em->pool, 17 + 4 * 7), renderer_srgb_to_linear(0.5f), 1e-6f);
    EXPECT_EQ(material_float(em->pool, 49 + 7), 7.0f / 8.0f);
    EXPECT_EQ(material_float(em->pool, 0), 1.0f) << "an all-zero tint is white";
    EXPECT_EQ(material_float(em->pool, 12), 1.0f) << "size_random x: size_max - size";
    EXPECT_EQ(material_float(em->pool, 13), 0.0f) << "size_max y 0: no spread";
    // The handle is kept by value because em points at the emitter that the next line destroys.
    const u64 owned = em->pool;
    particle_emitter_destroy(ps, e);
    EXPECT_EQ(pool(owned), nullptr) << "an owned pool dies with its emitter";
}

TEST_F(ParticleTest, ContinuousEmissionCarriesItsFraction) {
    start();
    ParticleEmitterDesc d = {};
    d.max_particles = 64;
    // 10 a second x 0.016 s adds 0.16 a frame. The seventh frame reaches 1.12, emits one particle
    // and keeps 0.12, so the eighth has 0.28 and emits none.
    d.rate = 10.0f;
    d.life = 5.0f;
    const u64 e = particle_emitter_create(ps, &d);
    const u64 p = emitter(e)->pool;
    std::vector<u32> counts;
    for (u32 f = 0; f < 8; ++f) {
        frame(0.016f);
        counts.push_back(pool(p)->emit_count);
    }
    EXPECT_EQ(counts, (std::vector<u32>{0, 0, 0, 0, 0, 0, 1, 0})) << "carry 0.16, 0.32, ... 1.12";
}

TEST_F(ParticleTest, BurstsWaitForTheirDelayAndAreCutToTheEmitterBudget) {
    start();
    ParticleEmitterDesc d = {};
    d.max_particles = 50;
    d.life = 5.0f;
    const u64 e = particle_emitter_create(ps, &d);
    const u64 p = emitter(e)->pool;
    const vec3 at = {0, 0, 0};
    particle_emitter_burst_at(ps, e, 0, &at, 0.0f);
    EXPECT_EQ(ps->frame_burst_count + ps->pending_count, 0u) << "count 0 is ignored";
    // Two frames of 0.125 s add up to 0.25 exactly, so the burst is due in the second.
    particle_emitter_burst_at(ps, e, 5, &at, 0.25f);
    frame(0.125f);
    EXPECT_EQ(pool(p)->emit_count, 0u);
    frame(0.125f);
    EXPECT_EQ(pool(p)->emit_count, 5u) << "due once 0.25 s of dt have passed";
    // 80 is cut to max_particles, 50. The 5 particles still alive are not subtracted from this
    // count.
    particle_emitter_burst_at(ps, e, 80, &at, 0.0f);
    frame(0.016f);
    EXPECT_EQ(pool(p)->emit_count, 50u);
    frame(0.016f);
    EXPECT_EQ(pool(p)->emit_count, 0u) << "the 30 that did not fit are lost";
    EXPECT_EQ(ps->frame_burst_count, 0u);
    particle_emitter_burst_at(ps, e, 5, &at, 0.0f);
    const u64 other = particle_emitter_create(ps, &d);
    particle_emitter_destroy(ps, e);
    frame(0.016f);
    EXPECT_EQ(ps->frame_burst_count, 0u) << "a burst of a destroyed emitter is dropped";
    EXPECT_EQ(pool(emitter(other)->pool)->emit_count, 0u);
}

// 64 particles spawned in one frame move 30 frames on the GPU; each ends within 1e-4 of the same
// spawn and Euler steps on the CPU (particles found by their random seed word).
TEST_F(ParticleTest, TheGpuStepFollowsTheCpuStep) {
    start();
    ParticleEmitterDesc d = {};
    d.max_particles = 64;
    d.life = 10.0f;
    d.speed = 2.0f;
    d.speed_random = 0.5f;
    d.spread = 1.2f;
    d.radius = 0.3f;
    d.gravity = vec3{0.0f, -9.8f, 0.5f};
    d.drag = 0.7f;
    d.position = vec3{0.5f, 1.0f, -0.5f};
    const u64 e = particle_emitter_create(ps, &d);
    particle_emitter_emit(ps, e, 64);
    const f32 dt = 1.0f / 60.0f;
    frame(dt);
    // Taken right after the spawning frame, since later preparations write the staged record
    // again. The CPU spawn needs the words the GPU spawned from, among them word 15, which enters
    // the seed.
    u32 params[PARTICLE_EMITTER_PARAM_WORDS];
    memcpy(params, staged_words_for_test(emitter(e)), sizeof params);
    for (u32 f = 1; f < 30; ++f) frame(dt);
    std::vector<ParticleCpu> cpu;
    for (u32 i = 0; i < 64; ++i) {
        ParticleCpu c = particle_cpu_spawn(params, i);
        // Thirty steps match the one frame above plus the 29 that followed: a particle is already
        // stepped in the frame that spawns it.
        for (u32 f = 0; f < 30; ++f) particle_cpu_step(&c, d.gravity, d.drag, dt);
        cpu.push_back(c);
    }
    const std::vector<u32> words = read_particles(e, 64);
    u32 matched = 0;
    for (u32 i = 0; i < 64; ++i) {
        const u32 seed = particle_hash(0, i, params[15]);
        for (u32 k = 0; k < 64; ++k) {
            const u32* w = &words[k * 24];
            // The GPU may place a particle at a different index than the CPU, so pairs are found
            // by the seed in word 15.
            if (w[15] != seed) continue;
            ++matched;
            // Words 0 to 2 hold the position and word 7 the age, here 30 / 60 = 0.5 s.
            f32 pos[3], age;
            memcpy(pos, w, 12);
            memcpy(&age, &w[7], 4);
            EXPECT_NEAR(pos[0], cpu[i].position.x, 1e-4f) << "particle " << i;
            EXPECT_NEAR(pos[1], cpu[i].position.y, 1e-4f) << "particle " << i;
            EXPECT_NEAR(pos[2], cpu[i].position.z, 1e-4f) << "particle " << i;
            EXPECT_NEAR(age, 30 * dt, 1e-5f);
        }
    }
    EXPECT_EQ(matched, 64u);
    // The debug read-back of the emitter's counters: 64 alive, none left in its dead list.
    gpu_begin_frame();
    particle_emitter_request_counters(ps, e);
    gpu_end_frame();
    gpu_wait_idle();
    u32 counters[4] = {};
    ASSERT_TRUE(particle_system_read_counters(ps, counters));
    EXPECT_EQ(counters[0], 64u);
    EXPECT_EQ(counters[1], 0u);
}

// Colliding particles fall onto the floor plane and stay on or above it.
TEST_F(ParticleTest, CollidingParticlesStayAboveTheFloor) {
    start();
    ParticleEmitterDesc d = {};
    d.max_particles = 64;
    d.life = 10.0f;
    d.speed = 1.0f;
    d.spread = 0.5f;
    d.gravity = vec3{0.0f, -20.0f, 0.0f};
    d.position = vec3{0.0f, 1.0f, 0.0f};
    d.collide = 1;
    d.restitution = 0.3f;
    d.friction = 0.5f;
    const u64 e = particle_emitter_create(ps, &d);
    ParticleFloorDesc floor = {};
    floor.plane_y = 0.25f;
    particle_system_set_floor(ps, &floor);
    particle_emitter_emit(ps, e, 64);
    // One second is ample: from height 1 with at most speed 1 upwards, gravity 20 brings a
    // particle to 0.25 within 0.33 s. It arrives at about 5.6 and rebounds at 0.3 of that, 1.7,
    // which lifts it about 0.07, well under the 0.6 limit.
    for (u32 f = 0; f < 60; ++f) frame(1.0f / 60.0f);
    const std::vector<u32> words = read_particles(e, 64);
    for (u32 k = 0; k < 64; ++k) {
        f32 y;
        memcpy(&y, &words[k * 24 + 1], 4);
        EXPECT_GE(y, 0.25f) << "particle " << k;
        EXPECT_LT(y, 0.6f) << "particle " << k << " has fallen to the floor";
    }
}

}  // namespace
