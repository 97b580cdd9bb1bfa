// The particle frame: 65,536 particles of the default material, one frame of the GPU passes
// (kickoff, simulate, cull, finish) from its opening to its fence (uploads, recording, submission,
// execution, the wait), against the CPU reference step (particle_cpu_step of the live particles
// plus the same sphere-in-frustum cull) of the same particles on 16 threads kept waiting between
// reps: the same step computed on both sides. Goal: ours <= 1x the peer's time, for a hardware
// GPU: each particle's step and test is independent work of a few dozen operations, which a GPU
// runs far wider than 16 threads, so the frame must at least keep up with them, its submission
// and wait included. On the CPU driver the frame is the driver's compute on the same cores: the
// CPU driver's figure, not judged. The recording alone is printed without a goal: it is not the
// step's work. No particle may be lost on the GPU (goal 0).
// The machine is shared with other builds: figures are medians over alternating reps.
// Lives end within the run (0.3-0.5 s, the run is 24 steps of 1/60 s): every particle lives
// through the first 18 steps, about half of them die by the end. Both sides take one step per rep
// from the same spawn, so the peer is the CPU reference at the end: the GPU's live count, its
// particles' positions and the cull's visible count must match it.
#include <math.h>

#include <string.h>

#include <barrier>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_lanes.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/features/particles.h"

namespace {

constexpr u32 kParticles = 65536;
constexpr u32 kMaxThreads = 16;
// The peer's threads: 16, or the processors the process may use when fewer.
const u32 kThreads = bench_lanes_up_to(kMaxThreads);
constexpr f32 kDt = 1.0f / 60.0f;
constexpr f32 kLife = 0.4f, kLifeRandom = 0.25f;  // lives from 0.3 to 0.5 s
constexpr u32 kWarmFrames = 3;
constexpr u32 kReps = 21;
constexpr u32 kRecordWords = 24;  // the default material's particle record
constexpr f32 kSize = 0.1f;

// Whether the sphere of radius r at p touches the frustum (the GPU cull's test).
b32 in_frustum(const vec4 planes[6], vec3 p, f32 r) {
    for (u32 k = 0; k < 6; ++k)
        if (planes[k].x * p.x + planes[k].y * p.y + planes[k].z * p.z + planes[k].w < -r) return 0;
    return 1;
}

// The smallest distance of p's sphere test from any plane's threshold: a particle this close to a
// plane may fall either side by the GPU's rounding.
f32 frustum_margin(const vec4 planes[6], vec3 p, f32 r) {
    f32 m = 1e30f;
    for (u32 k = 0; k < 6; ++k) {
        const f32 d = fabsf(planes[k].x * p.x + planes[k].y * p.y + planes[k].z * p.z + planes[k].w + r);
        if (d < m) m = d;
    }
    return m;
}

// The peer: 16 threads, each stepping and culling its share, started and joined by a barrier.
struct CpuPeer {
    std::vector<ParticleCpu> particles;
    vec4 planes[6];
    vec3 gravity = {0, -9.8f, 0};
    f32 drag = 0.3f;
    u32 visible[kMaxThreads] = {};
    std::barrier<> start{kThreads + 1}, done{kThreads + 1};
    std::vector<std::thread> threads;
    bool quit = false;

    // One step of particles [from, to): the live ones move and age, those whose life ends die (and
    // stay where they were, as on the GPU); the survivors in the frustum count as visible.
    u32 step_range(u32 from, u32 to) {
        u32 seen = 0;
        for (u32 i = from; i < to; ++i) {
            ParticleCpu& p = particles[i];
            if (p.age >= p.life) continue;
            ParticleCpu next = p;
            particle_cpu_step(&next, gravity, drag, kDt);
            if (next.age >= p.life) {
                p.age = next.age;
                continue;
            }
            p = next;
            seen += in_frustum(planes, p.position, 0.5f * kSize);
        }
        return seen;
    }
    void work(u32 t) {
        const u32 per = kParticles / kThreads;
        for (;;) {
            start.arrive_and_wait();
            if (quit) return;
            visible[t] = step_range(t * per, t + 1 == kThreads ? kParticles : (t + 1) * per);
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

// The GPU did the work: after the same steps its particles are the peer's. Every live GPU
// particle (found by its random seed word) has the reference's age and position, the live count
// and the last cull's visible count match, up to the particles whose end of life or frustum test
// lies within rounding. A record that stopped ageing before the end is a particle the GPU lost
// (it left the alive lists while it lived): their count is a figure of its own, and any fails the
// run.
u32 check_against_peer(ParticleSystem* ps, u64 em, const ParticlePool* pool,
                       const u32 params[PARTICLE_EMITTER_PARAM_WORDS], const CpuPeer& peer) {
    // Word 0 of the pool's counters is the cull's visible count; a copy of it is read back.
    GpuBufferDesc bd = {};
    bd.kind = 3;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = 16;
    bd.stride = 4;
    bd.allow_readback = 1;
    bd.label = "bench: visible count";
    const GpuBuffer visible_copy = gpu_make_buffer(&bd);
    BENCH_CHECK(visible_copy.id, "the read-back buffer could not be made");
    BENCH_CHECK(pool->stride == kRecordWords, "the particle record has %u words, expected %u", pool->stride,
                kRecordWords);
    gpu_begin_frame();
    particle_emitter_request_counters(ps, em);
    gpu_copy_buffer_region(visible_copy, 0, gpu_staged_buffer_handle((GpuStagedBuffer*)&pool->counters), 0, 16);
    gpu_queue_buffer_read(visible_copy);
    gpu_queue_buffer_read(pool->particles);
    gpu_end_frame();
    gpu_wait_idle();
    u32 counters[4] = {};
    BENCH_CHECK(particle_system_read_counters(ps, counters), "the counters could not be read back");
    std::vector<u32> words((size_t)kParticles * kRecordWords);
    BENCH_CHECK(gpu_get_buffer_read(pool->particles, 0, words.data(), (u32)(words.size() * 4)),
                "the particles could not be read back");
    u32 gpu_visible = 0;
    BENCH_CHECK(gpu_get_buffer_read(visible_copy, 0, &gpu_visible, 4), "the visible count could not be read back");
    gpu_destroy_buffer(visible_copy);

    const u32 slot = (params[2] - 1) / 4;
    std::unordered_map<u32, u32> by_seed;  // seed word -> particle index; a shared seed is left out
    std::vector<u8> shared_seed(kParticles, 0);
    for (u32 i = 0; i < kParticles; ++i) {
        const auto [it, fresh] = by_seed.emplace(particle_hash(slot, i, params[15]), i);
        if (!fresh) shared_seed[i] = shared_seed[it->second] = 1;
    }
    u32 cpu_alive = 0, cpu_visible = 0, near_death = 0, near_plane = 0, shared = 0;
    for (u32 i = 0; i < kParticles; ++i) {
        const ParticleCpu& p = peer.particles[i];
        if (fabsf(p.age - p.life) < 1e-4f || fabsf(p.age + kDt - p.life) < 1e-4f) ++near_death;
        shared += shared_seed[i];
        if (p.age >= p.life) continue;
        ++cpu_alive;
        cpu_visible += in_frustum(peer.planes, p.position, 0.5f * kSize);
        if (frustum_margin(peer.planes, p.position, 0.5f * kSize) < 1e-3f) ++near_plane;
    }
    BENCH_CHECK(cpu_alive > kParticles / 5 && cpu_alive < kParticles * 4 / 5,
                "%u of %u particles alive at the end: lives did not end within the run", cpu_alive, kParticles);
    BENCH_CHECK(cpu_visible > 0 && cpu_visible < cpu_alive, "%u of %u live particles visible: the cull was not tested",
                cpu_visible, cpu_alive);

    u32 matched = 0, moved = 0, lost = 0;
    for (u32 k = 0; k < kParticles; ++k) {
        const u32* w = &words[(size_t)k * kRecordWords];
        f32 life, age, pos[3], size;
        memcpy(&life, &w[8], 4);
        if (life <= 0.0f) continue;  // dead
        const auto it = by_seed.find(w[15]);
        BENCH_CHECK(it != by_seed.end(), "GPU particle %u has no spawn in the reference", k);
        const u32 i = it->second;
        if (shared_seed[i]) continue;
        const ParticleCpu& c = peer.particles[i];
        memcpy(&age, &w[7], 4);
        if (fabsf(age - c.age) > 1e-4f) {
            ++lost;
            continue;
        }
        if (c.age >= c.life) {
            BENCH_CHECK(fabsf(c.age - c.life) < 1e-4f, "particle %u lives on the GPU, died at %.4f s on the CPU", i,
                        c.life);
            continue;
        }
        memcpy(pos, w, 12);
        memcpy(&size, &w[3], 4);
        BENCH_CHECK(fabsf(size - kSize) < 1e-5f, "particle %u has size %f, expected %f", i, size, kSize);
        const f32 d = fabsf(pos[0] - c.position.x) + fabsf(pos[1] - c.position.y) + fabsf(pos[2] - c.position.z);
        BENCH_CHECK(d < 1e-3f, "particle %u at (%f, %f, %f) on the GPU, (%f, %f, %f) on the CPU", i, pos[0], pos[1],
                    pos[2], c.position.x, c.position.y, c.position.z);
        ++matched;
        moved += fabsf(particle_cpu_spawn(params, i).position.y - c.position.y) > 0.1f;
    }
    BENCH_CHECK(lost == 0, "the GPU lost %u live particles", lost);
    BENCH_CHECK(moved > matched / 2, "%u of %u particles moved: they were not simulated", moved, matched);
    const auto diff = [](u32 a, u32 b) { return a > b ? a - b : b - a; };
    BENCH_CHECK(diff(counters[0], matched) <= near_death + shared, "%u particles alive on the GPU, %u of them found",
                counters[0], matched);
    BENCH_CHECK(diff(cpu_alive, counters[0]) <= near_death + shared + lost,
                "%u particles alive on the GPU, %u in the CPU reference", counters[0], cpu_alive);
    BENCH_CHECK(counters[1] == kParticles - counters[0], "%u particles in the dead list, %u expected", counters[1],
                kParticles - counters[0]);
    BENCH_CHECK(diff(gpu_visible, cpu_visible) <= near_plane + near_death + shared + lost,
                "the GPU cull kept %u particles, the CPU reference %u", gpu_visible, cpu_visible);
    u32 seen = 0;
    for (u32 t = 0; t < kThreads; ++t) seen += peer.visible[t];
    BENCH_CHECK(seen == cpu_visible, "the peer's last step saw %u particles, its state %u", seen, cpu_visible);
    return lost;
}
}  // namespace

int main() {
    bench_gpu_start();
    Camera cam;
    CameraDesc cd = {};
    // Close to the cloud and looking past its centre: about an eighth of it is outside the view.
    cd.position = vec3{0, 1, 4};
    cd.target = vec3{2.5f, 0.5f, 0};
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, 1280, 720);

    ParticleSystemInitDesc sd = {};
    sd.max_emitters_per_material = 4;
    ParticleSystem* ps = particle_system_create(&sd);
    ParticleEmitterDesc e = {};
    e.max_particles = kParticles;
    e.life = kLife;
    e.life_random = kLifeRandom;
    e.speed = 3.0f;
    e.spread = 1.5f;
    e.radius = 1.0f;
    e.gravity = vec3{0, -9.8f, 0};
    e.drag = 0.3f;
    e.size = vec2{kSize, kSize};
    const u64 em = particle_emitter_create(ps, &e);
    const ParticleEmitter* pe = (const ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), em);
    const ParticlePool* pool = (const ParticlePool*)handle_array_get(&ps->pools, sizeof(ParticlePool), pe->pool);
    ParticleFrameArgs args = {};
    args.dt = kDt;
    args.camera = &cam;
    BenchGpuRecordRuns recorded(2);  // the GPU frame's recording, the peer's step
    auto gpu_frame = [&] { recorded.add(0, bench_gpu_record_frame([&] { particle_system_prepare(ps, &args); })); };
    // The passes compile in the background: frames without particles until they are ready.
    const double until = bench_seconds() + 300.0;
    auto ready = [&] {
        for (GpuComputePipeline p : {pool->sim_pipeline, ps->emit_pipeline, ps->kickoff_pipeline, ps->cull_pipeline,
                                     ps->finish_pipeline})
            if (gpu_compute_pipeline_status(p) != GPU_PIPELINE_READY) return false;
        return true;
    };
    while (!ready() && bench_seconds() < until) gpu_frame();
    BENCH_CHECK(ready(), "the particle passes could not be made");
    // The spawn, its frame's emitter record (the seed the particles were made from) and the warm-up.
    particle_emitter_emit(ps, em, kParticles);
    gpu_frame();
    u32 params[PARTICLE_EMITTER_PARAM_WORDS];
    memcpy(params, (const u32*)gpu_staged_buffer_ptr((GpuStagedBuffer*)&pool->params), sizeof params);
    for (u32 i = 1; i < kWarmFrames; ++i) gpu_frame();

    // The peer starts from the same spawned particles.
    CpuPeer peer;
    peer.particles.resize(kParticles);
    for (u32 i = 0; i < kParticles; ++i) peer.particles[i] = particle_cpu_spawn(params, i);
    const Frustum& f = cam.frustum;
    for (u32 k = 0; k < 6; ++k) peer.planes[k] = f.planes[k];
    // The peer catches up with the GPU's warm-up steps.
    for (u32 i = 0; i < kWarmFrames; ++i) peer.step_range(0, kParticles);
    peer.begin();
    // Variant 2: a frame with no work at all, the submission and fence wait every GPU frame pays.
    recorded.on = 1;
    const BenchRuns runs = bench_alternate(
        kReps, [&] { gpu_frame(); },
        [&] {
            const double t0 = bench_seconds();
            peer.step();
            recorded.add(1, bench_seconds() - t0);
        },
        [&] {
            gpu_begin_frame();
            gpu_end_frame();
            gpu_wait_idle();
        });
    recorded.on = 0;
    peer.end();

    const u32 lost = check_against_peer(ps, em, pool, params, peer);

    bench_print("particle_frame_65536_gpu", runs.median(0) * 1e3, "ms", 3);
    bench_print(bench_name("particle_frame_65536_cpu_%u_threads", kThreads), runs.median(1) * 1e3, "ms", 3);
    bench_print("gpu_empty_frame", runs.median(2) * 1e3, "ms", 3);
    bench_print_ratio(bench_name("particle_frame_to_fence_vs_cpu_%u_threads", kThreads), runs, 0, 1,
                      bench_name("the whole frame from its opening to its fence, the CPU driver's figure; peer "
                                 "particle_cpu_step on %u threads", kThreads).c_str(),
                      bench_for_hardware_gpu(bench_at_most(1)));
    bench_print("particle_frame_65536_gpu_recording", recorded.runs.median(0) * 1e3, "ms", 3);
    bench_print_goal("particle_frame_lost_on_gpu", lost, "particles (of 65536)", bench_at_most(0), 0);
    particle_system_destroy(ps);
    gpu_shutdown();
    return 0;
}
