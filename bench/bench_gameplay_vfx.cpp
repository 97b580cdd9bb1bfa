// The effects world's request path: 4096 plays of a four-element burst effect queued through
// vfx_request and drained by one vfx_update, against calling particle_emitter_burst for the same
// 16384 bursts directly on the same emitters (each burst filled from a kept one per element, as
// a caller that knows its bursts would). Goal: ours <= 1.5x the peer's time. The machine is
// shared with other builds: figures are medians over alternating reps.
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "gameplay_blocks/src/gameplay/vfx/vfx.h"

namespace {

constexpr u32 kPlays = 4096;
constexpr u32 kElements = 4;

// Forgets the frame's bursts as a frame's preparation does, so every rep starts alike.
void drop_frame_bursts(ParticleSystem* ps, const u64* emitters) {
    ps->frame_burst_count = 0;
    for (u32 i = 0; i < kElements; ++i) {
        ParticleEmitter* e = (ParticleEmitter*)handle_array_get(&ps->emitters, sizeof(ParticleEmitter), emitters[i]);
        e->desc.burst_first = e->desc.burst_last = 0;
    }
}

}  // namespace

int main() {
    bench_gpu_start();
    ParticleSystemInitDesc sd = {};
    ParticleSystem* ps = particle_system_create(&sd);
    BENCH_CHECK(ps, "particle_system_create failed");
    VfxWorldDesc wd = {};
    wd.particles = ps;
    VfxWorld* w = vfx_world_create(&wd);
    VfxDef def = {};
    def.name = "hit";
    def.count = kElements;
    for (u32 i = 0; i < kElements; ++i) {
        VfxElem& e = def.elements[i];
        e.kind = VFX_ELEM_PARTICLES;
        e.count = 4 + (f32)i;
        e.life = vec2{0.3f, 0.6f};
        e.speed = vec2{1, 3};
        e.size = vec2{0.05f, 0.01f};
        e.pool = 256;
    }
    const u64 fx = vfx_define(w, &def);
    const VfxDefSlot* slot = vfx_def_slot(w, fx);
    u64 emitters[kElements];
    for (u32 i = 0; i < kElements; ++i) {
        BENCH_CHECK(slot->runtime[i].emitter_created, "element %u has no emitter", i);
        emitters[i] = slot->runtime[i].emitter;
    }
    std::vector<VfxPlacement> placements(kPlays);
    for (u32 i = 0; i < kPlays; ++i) {
        placements[i].position = vec3{(f32)(i % 64), 0, (f32)(i / 64)};
        placements[i].direction = vec3{0, 1, 0};
    }
    // The peer is a caller that knows its four bursts: it keeps one filled burst per element (the
    // count, rotation and channels the world forms, taken from the burst the world hands over) and
    // sets each play's position before calling the particle system.
    ParticleBurstDesc bursts[kElements];
    drop_frame_bursts(ps, emitters);
    vfx_play(w, fx, &placements[0]);
    BENCH_CHECK(ps->frame_burst_count == kElements, "a play queued %u bursts", ps->frame_burst_count);
    for (u32 k = 0; k < kElements; ++k) bursts[k] = ps->frame_bursts[k].desc;
    auto ours = [&]() -> double {
        drop_frame_bursts(ps, emitters);
        const double t0 = bench_seconds();
        for (u32 i = 0; i < kPlays; ++i) vfx_request(w->requests, fx, &placements[i]);
        vfx_update(w, nullptr, 0.0f);
        const double t = bench_seconds() - t0;
        BENCH_CHECK(ps->frame_burst_count == kPlays * kElements, "the update queued %u bursts", ps->frame_burst_count);
        // The peer's bursts are these: the last play's, element by element, at its position.
        for (u32 k = 0; k < kElements; ++k) {
            ParticleBurstDesc b = bursts[k];
            b.position = placements[kPlays - 1].position;
            const ParticleQueuedBurst& q = ps->frame_bursts[(kPlays - 1) * kElements + k];
            BENCH_CHECK(q.emitter == emitters[k] && memcmp(&q.desc, &b, sizeof b) == 0,
                        "the last play's burst %u is not the peer's", k);
        }
        return t;
    };
    auto peer = [&]() -> double {
        drop_frame_bursts(ps, emitters);
        const double t0 = bench_seconds();
        for (u32 i = 0; i < kPlays; ++i)
            for (u32 k = 0; k < kElements; ++k) {
                ParticleBurstDesc b = bursts[k];
                b.position = placements[i].position;
                particle_emitter_burst(ps, emitters[k], &b);
            }
        const double t = bench_seconds() - t0;
        BENCH_CHECK(ps->frame_burst_count == kPlays * kElements, "the peer queued %u bursts", ps->frame_burst_count);
        return t;
    };
    const BenchRuns runs = bench_alternate(41, ours, peer);
    bench_print("vfx_requests_4096_plays", runs.median(0) * 1e6, "us");
    bench_print("vfx_direct_bursts_16384", runs.median(1) * 1e6, "us");
    bench_print_goal("vfx_requests_vs_direct", runs.ratio(0, 1), "x", bench_at_most(1.5));
    drop_frame_bursts(ps, emitters);
    vfx_world_destroy(w);
    particle_system_destroy(ps);
    return 0;
}
