// The particle frame: 65,536 live particles of the default material, one frame of the GPU passes
// (kickoff, simulate, cull, finish) recorded, submitted and waited for on lavapipe, against the
// CPU reference step (particle_cpu_step plus the same sphere-in-frustum cull) of the same
// particles on 16 threads kept waiting between reps. Goal: ours <= 1x the peer's time. The
// machine is shared with other builds: figures are medians over alternating reps.
#include <math.h>

#include <barrier>
#include <thread>
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/features/particles.h"

namespace {

constexpr u32 kParticles = 65536;
constexpr u32 kThreads = 16;
constexpr f32 kDt = 1.0f / 60.0f;

// The peer: 16 threads, each stepping and culling its share, started and joined by a barrier.
struct CpuPeer {
    std::vector<ParticleCpu> particles;
    vec4 planes[6];
    vec3 gravity = {0, -9.8f, 0};
    f32 drag = 0.3f;
    u32 visible[kThreads] = {};
    std::barrier<> start{kThreads + 1}, done{kThreads + 1};
    std::vector<std::thread> threads;
    bool quit = false;

    void work(u32 t) {
        const u32 per = kParticles / kThreads;
        for (;;) {
            start.arrive_and_wait();
            if (quit) return;
            u32 seen = 0;
            for (u32 i = t * per; i < (t + 1) * per; ++i) {
                ParticleCpu& p = particles[i];
                particle_cpu_step(&p, gravity, drag, kDt);
                b32 in = 1;
                for (u32 k = 0; k < 6 && in; ++k)
                    if (planes[k].x * p.position.x + planes[k].y * p.position.y + planes[k].z * p.position.z + planes[k].w <
                        -0.05f)
                        in = 0;
                seen += in;
            }
            visible[t] = seen;
            done.arrive_and_wait();
        }
    }
    void begin() {
        for (u32 t = 0; t < kThreads; ++t) threads.emplace_back([this, t] { work(t); });
    }
    void step() {
        start.arrive_and_wait();
        done.arrive_and_wait();
    }
    void end() {
        quit = true;
        start.arrive_and_wait();
        for (std::thread& t : threads) t.join();
    }
};

}  // namespace

int main() {
    bench_gpu_start();
    Camera cam;
    CameraDesc cd = {};
    cd.position = vec3{0, 2, 12};
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, 1280, 720);

    ParticleSystemInitDesc sd = {};
    sd.max_emitters_per_material = 4;
    ParticleSystem* ps = particle_system_create(&sd);
    ParticleEmitterDesc e = {};
    e.max_particles = kParticles;
    e.life = 1000.0f;
    e.speed = 3.0f;
    e.spread = 1.5f;
    e.radius = 1.0f;
    e.gravity = vec3{0, -9.8f, 0};
    e.drag = 0.3f;
    e.size = vec2{0.1f, 0.1f};
    const u64 em = particle_emitter_create(ps, &e);
    particle_emitter_emit(ps, em, kParticles);
    ParticleFrameArgs args = {};
    args.dt = kDt;
    args.camera = &cam;
    auto gpu_frame = [&] {
        gpu_begin_frame();
        particle_system_prepare(ps, &args);
        gpu_end_frame();
        gpu_wait_idle();
    };
    for (u32 i = 0; i < 3; ++i) gpu_frame();  // spawn, and compile on first use

    // The peer starts from the same spawned particles.
    const ParticleEmitter* pe = (const ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), em);
    const ParticlePool* pool = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), pe->pool);
    u32 params[PARTICLE_EMITTER_PARAM_WORDS];
    memcpy(params, (const u32*)gpu_staged_buffer_ptr((GpuStagedBuffer*)&pool->params), sizeof params);
    CpuPeer peer;
    peer.particles.resize(kParticles);
    for (u32 i = 0; i < kParticles; ++i) peer.particles[i] = particle_cpu_spawn(params, i);
    const Frustum& f = cam.frustum;
    for (u32 k = 0; k < 6; ++k) peer.planes[k] = f.planes[k];
    peer.begin();
    // Variant 2: a frame with no work at all, the submission and fence wait every GPU frame pays.
    const BenchRuns runs = bench_alternate(21, [&] { gpu_frame(); }, [&] { peer.step(); }, [&] {
        gpu_begin_frame();
        gpu_end_frame();
        gpu_wait_idle();
    });
    peer.end();

    // The GPU did the work: every particle is alive in the emitter's counters.
    gpu_begin_frame();
    particle_emitter_request_counters(ps, em);
    gpu_end_frame();
    gpu_wait_idle();
    u32 counters[4] = {};
    BENCH_CHECK(particle_system_read_counters(ps, counters), "the counters could not be read back");
    BENCH_CHECK(counters[0] == kParticles, "%u particles alive on the GPU, expected %u", counters[0], kParticles);
    u32 seen = 0;
    for (u32 t = 0; t < kThreads; ++t) seen += peer.visible[t];
    BENCH_CHECK(seen > 0, "the peer saw no particle");

    bench_print("particle_frame_65536_gpu", runs.median(0) * 1e3, "ms", 3);
    bench_print("particle_frame_65536_cpu_16_threads", runs.median(1) * 1e3, "ms", 3);
    bench_print("gpu_empty_frame", runs.median(2) * 1e3, "ms", 3);
    bench_print_ratio("particle_frame_time_vs_cpu_16_threads", runs, 0, 1,
                      "peer particle_cpu_step on 16 threads; goal <= 1");
    particle_system_destroy(ps);
    gpu_shutdown();
    return 0;
}
