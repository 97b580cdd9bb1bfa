// GPU particles: system, pools, emitters, bursts, the frame's passes and drawing (particles.h).
#include "qv/src/engine/rendering/features/particles.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/thread_context.h"

namespace {

// Keeps pools and emitters on the CPU and spawns, simulates, culls and draws their particles on
// the GPU. A pool owns the particle buffers and a run of words in the shared material buffer; an
// emitter holds a slot and a contiguous particle range inside one pool. Bursts and rates collect
// between frames, then particle_system_prepare turns them into emit commands and records the
// compute passes pool by pool. Drawing reads the visible list and indirect arguments those passes
// left behind, so prepare must come first in a frame. Handles are looked up again at each call,
// and most calls on a dead one do nothing.
struct Uniform224 {
    u32 w[56];
};

Arena* named_arena(u64 reserve, const char* name) {
    Arena* a = QV_ARENA_CREATE(reserve, 64ull << 10);
    a->name = name;
    arena_audit_register(a);
    if (a->audit_registered) mem_audit_label_arena(a->audit_id, a, a->name);
    return a;
}

// Makes room for one more item by doubling, for example 8, 16, 32. The list may move, so pointers
// into it must not be kept across a call.
template <typename T>
void grow_list(Allocator* al, T** items, u32 count, u32* capacity, u32 initial) {
    if (count < *capacity) return;
    const u32 cap = *capacity ? *capacity * 2 : initial;
    *items = (T*)al->realloc(al->user, *items, (u64)cap * sizeof(T), 1);
    *capacity = cap;
}

inline ParticlePool* pool_of(ParticleSystem* s, u64 h) {
    return h ? (ParticlePool*)handle_array_get(&s->pools, sizeof(ParticlePool), h) : nullptr;
}
inline ParticleEmitter* emitter_of(ParticleSystem* s, u64 h) {
    return h ? (ParticleEmitter*)handle_array_get(&s->emitters, sizeof(ParticleEmitter), h) : nullptr;
}

// A storage buffer: written by shaders (GPU_BUFFER_GPU_WRITE) or rewritten by the CPU each frame.
GpuBuffer make_buffer(u32 usage, u32 bytes, u32 stride, const char* label, b32 readback = 0) {
    GpuBufferDesc d = {};
    d.kind = 3;
    d.usage = usage;
    d.size = bytes;
    d.stride = stride;
    d.label = label;
    d.allow_readback = readback;
    return gpu_make_buffer(&d);
}

GpuBuffer rw_buffer(u32 bytes, u32 stride, const char* label, b32 readback = 0) {
    return make_buffer(GPU_BUFFER_GPU_WRITE, bytes, stride, label, readback);
}

GpuBuffer cpu_buffer(u32 bytes, u32 stride, const char* label) { return make_buffer(GPU_BUFFER_CPU_WRITE, bytes, stride, label); }

// Claims the whole buffer in a single allocation and drops the token, since these words are
// released together with the buffer and not piece by piece.
void staged(GpuStagedBuffer* sb, u32 words, const char* name, b32 uav) {
    GpuStagedBufferDesc d = {};
    d.kind = 3;
    d.stride = 4;
    d.count = words;
    d.uav = uav;
    d.name = name;
    gpu_staged_buffer_create(sb, &d);
    u32 token;
    gpu_staged_buffer_alloc(sb, words, &token);
}

// The CPU copy of the buffer. A write through this pointer has to be paired with
// gpu_staged_buffer_mark_dirty, and the buffer flushed, before a pass relies on it.
u32* staged_words(GpuStagedBuffer* sb) { return (u32*)gpu_staged_buffer_ptr(sb); }

// Copies the bits instead of converting the value, so 1.0f becomes 0x3F800000; float parameters
// travel in u32 arrays this way.
u32 f2u(f32 f) {
    u32 u;
    memcpy(&u, &f, 4);
    return u;
}

u32 rgba8(vec4 c) { return color_to_rgba8(ColorF32{c.x, c.y, c.z, c.w}); }

// An all-zero quaternion is no rotation, which lets a zero-filled description mean "not set".
// vec4_zero plays the same part for colours and tints.
b32 quat_zero(quat q) { return q.x == 0.f && q.y == 0.f && q.z == 0.f && q.w == 0.f; }
b32 vec4_zero(vec4 v) { return v.x == 0.f && v.y == 0.f && v.z == 0.f && v.w == 0.f; }

// Gribb-Hartmann planes of view_proj (column-major), normalised; zero below the smallest normal f32.
void frustum_planes(const mat4* m, vec4 out[6]) {
    // Element (row r, column c) sits at m[4 * c + r], hence the stride of 4. Plane pairs are row 3
    // plus and minus rows 0, 1 and 2; an identity matrix gives (1, 0, 0, 1) first, which holds
    // points with x >= -1. Dividing by the normal's length makes a plane's dot product a true
    // distance.
    auto row = [&](u32 r) { return vec4{m->m[r], m->m[4 + r], m->m[8 + r], m->m[12 + r]}; };
    const vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    const vec4 src[6] = {{r3.x + r0.x, r3.y + r0.y, r3.z + r0.z, r3.w + r0.w},
                         {r3.x - r0.x, r3.y - r0.y, r3.z - r0.z, r3.w - r0.w},
                         {r3.x + r1.x, r3.y + r1.y, r3.z + r1.z, r3.w + r1.w},
                         {r3.x - r1.x, r3.y - r1.y, r3.z - r1.z, r3.w - r1.w},
                         {r3.x + r2.x, r3.y + r2.y, r3.z + r2.z, r3.w + r2.w},
                         {r3.x - r2.x, r3.y - r2.y, r3.z - r2.z, r3.w - r2.w}};
    for (u32 i = 0; i < 6; ++i) {
        const f32 l = sqrtf(src[i].x * src[i].x + src[i].y * src[i].y + src[i].z * src[i].z);
        out[i] = l < 1.17549435e-38f ? vec4{0, 0, 0, 0} : vec4{src[i].x / l, src[i].y / l, src[i].z / l, src[i].w / l};
    }
}

// Pipelines are told apart by name hash alone, so descriptions that share a name share the
// pipeline made for the first of them. 0 means not cached yet.
u64 cached_pipeline(ParticleSystem::PipelineEntry* cache, u32* count, u32 hash) {
    for (u32 i = 0; i < *count; ++i)
        if (cache[i].name_hash == hash) return cache[i].pipeline;
    return 0;
}

// Entries stay until the system is destroyed. Pools merely borrow them, which is why destroying a
// pool leaves its pipelines alone.
void cache_pipeline(Allocator* al, ParticleSystem::PipelineEntry** cache, u32* count, u32 hash, u64 pipeline) {
    *cache = (ParticleSystem::PipelineEntry*)al->realloc(al->user, *cache,
                                                         (u64)(*count + 1) * sizeof(ParticleSystem::PipelineEntry), 1);
    (*cache)[(*count)++] = {hash, pipeline};
}

// offset counts 4-byte words from the start of the pool's own material data: with data_first 40
// and offset 4 the write begins at word 44 of the shared buffer.
void write_words(ParticleSystem* s, ParticlePool* p, u32 offset, const void* data, u32 words) {
    u32* dst = staged_words(&s->materials) + p->data_first + offset;
    memcpy(dst, data, words * 4);
    gpu_staged_buffer_mark_dirty(&s->materials, p->data_first + offset, words);
}

ParticleProperty* find_property(ParticlePool* p, const char* name) {
    const u32 h = fnv1a32_cstr(name);
    for (u32 i = 0; i < p->property_count; ++i)
        if (p->properties[i].name_hash == h) return &p->properties[i];
    return nullptr;
}

// An unknown pool or property name is ignored, so one set of calls can serve materials that lack
// some properties. Array setters pass the element size in words: index 3 of a vec4 array lands 12
// words past the property's offset.
void set_words(ParticleSystem* s, u64 pool, const char* name, u32 element_words, u32 index, const void* v, u32 words) {
    ParticlePool* p = pool_of(s, pool);
    if (!p) return;
    ParticleProperty* prop = find_property(p, name);
    if (!prop) return;
    write_words(s, p, prop->offset + element_words * index, v, words);
}

// Draws a fresh random seed on each call and so advances the system's generator; two records for
// the same emitter differ. The record's word 3 comes out as 0, so a spawn count has to be stored
// after this call.
void write_emitter_record(ParticleSystem* s, ParticlePool* p, ParticleEmitter* e) {
    u32 rec[PARTICLE_EMITTER_PARAM_WORDS];
    particle_emitter_params(s, e, rng_range_f32(&s->rng, 0.0f, 1000.0f), rec);
    u32* words = staged_words(&p->params) + e->slot * PARTICLE_EMITTER_PARAM_WORDS;
    memcpy(words, rec, sizeof rec);
    gpu_staged_buffer_mark_dirty(&p->params, e->slot * PARTICLE_EMITTER_PARAM_WORDS, PARTICLE_EMITTER_PARAM_WORDS);
}

// The ranges and the retiring list live in the pool's arena, so the arena is destroyed last. The
// material words go back to the shared buffer through their token.
void destroy_pool_resources(ParticleSystem* s, ParticlePool* p) {
    if (p->data_token != GPU_STAGED_NO_TOKEN) gpu_staged_buffer_free(&s->materials, p->data_token);
    GpuBuffer* buffers[] = {&p->particles, &p->alive[0], &p->alive[1], &p->visible, &p->merged,
                            &p->dispatch_args, &p->draw_args, &p->commands, &p->origins};
    for (GpuBuffer* b : buffers)
        if (b->id) gpu_destroy_buffer(*b);
    gpu_staged_buffer_destroy(&p->dead);
    gpu_staged_buffer_destroy(&p->counters);
    gpu_staged_buffer_destroy(&p->params);
    slot_ranges_release(&p->ranges);
    arena_destroy(p->arena);
}

// Frees a retired slot and range; the range merges with its neighbours and lowers the top.
void retire(ParticlePool* p, const ParticleRetiring* r) {
    p->free_slots[p->free_slot_count++] = r->slot;
    slot_ranges_free(&p->ranges, r->first, r->count);
}

void age_retiring(ParticleSystem* s, f32 dt) {
    for (u32 i = 0; i < s->pools.count; ++i) {
        ParticlePool* p = (ParticlePool*)s->pools.items + i;
        for (u32 k = 0; k < p->retiring_count;) {
            p->retiring[k].seconds -= dt;
            if (p->retiring[k].seconds <= 0.0f) {
                retire(p, &p->retiring[k]);
                // The last entry fills the gap, so k stays put and that entry is aged in the same
                // sweep.
                p->retiring[k] = p->retiring[--p->retiring_count];
            } else {
                ++k;
            }
        }
    }
}

// Appends a burst to its emitter's list, which is threaded through frame_bursts by 1-based indices
// with 0 as the end. If an emitter owns entries 0 and 2, burst_first is 1, entry 0 links to 3 and
// burst_last is 3. The burst passed in must not point into frame_bursts, because growing may move
// that list.
void link_frame_burst(ParticleSystem* s, const ParticleQueuedBurst* b) {
    ParticleEmitter* e = emitter_of(s, b->emitter);
    if (!e) return;
    grow_list(&s->burst_allocator, &s->frame_bursts, s->frame_burst_count, &s->frame_burst_capacity, 256);
    ParticleQueuedBurst* q = &s->frame_bursts[s->frame_burst_count++];
    *q = *b;
    // The field held the remaining delay while the burst was pending; from here on it is the link,
    // and a leftover time would be read as an index.
    q->wait_or_next = 0.0f;
    const u32 index = s->frame_burst_count;  // 1-based
    if (e->desc.burst_last) s->frame_bursts[e->desc.burst_last - 1].wait_or_next = (f32)index;
    else e->desc.burst_first = index;
    e->desc.burst_last = index;
}

}  // namespace

// Mixes three words into one, with the same inputs giving the same result. Arithmetic wraps at 32
// bits. The constants added to b and c keep a zero in either from dropping out of the mix.
u32 particle_hash(u32 a, u32 b, u32 c) {
    u32 h = (a * 0x9E3779B1u) ^ ((b + 0x7F4A7C15u) * 0x85EBCA77u) ^ ((c + 0x165667B1u) * 0xC2B2AE3Du);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Keeps the top 24 bits, which an f32 holds exactly, and divides by 2^24. The largest result is
// 16777215 / 16777216, so the range is [0, 1) with no rounding up to 1.
static f32 hash_unit(u32 seed, u32 k) { return (f32)(particle_hash(seed, k, 0x68E31DA4u) >> 8) * (1.0f / 16777216.0f); }

// Spawns a particle on the CPU from the words particle_emitter_params writes. Each random quantity
// uses its own index k from 1 to 7, so changing how one is drawn does not disturb the rest. The
// same parameters and index reproduce the same particle.
ParticleCpu particle_cpu_spawn(const u32 params[PARTICLE_EMITTER_PARAM_WORDS], u32 index) {
    f32 w[PARTICLE_EMITTER_PARAM_WORDS];
    memcpy(w, params, sizeof w);
    // Undoes counters_offset = slot * 4 + 1: an offset of 9 is slot 2. Integer words are read from
    // params and floats from the bit copy w.
    const u32 slot = (params[2] - 1) / 4;
    const u32 seed = particle_hash(slot, index, params[15]);
    const f32 theta = w[16] * hash_unit(seed, 1), phi = 6.2831853f * hash_unit(seed, 2);
    const f32 st = sinf(theta);
    // A unit vector within w[16] radians of local +Y; the emitter's quaternion then turns that
    // cone to its facing.
    const vec3 local = {st * cosf(phi), cosf(theta), st * sinf(phi)};
    const quat q = {w[20], w[21], w[22], w[23]};
    const vec3 dir = quat_rotate(q, local);
    // The random term spans -1 to 1, so a speed of 10 with randomness 0.2 gives 8 to 12.
    const f32 speed = w[9] * (1.0f + w[13] * (2.0f * hash_unit(seed, 3) - 1.0f));
    const f32 radius = w[19];
    ParticleCpu p = {};
    // Offsets are drawn per axis, which fills a cube of half-edge radius and not a ball.
    p.position = {w[4] + radius * (2.0f * hash_unit(seed, 4) - 1.0f), w[5] + radius * (2.0f * hash_unit(seed, 5) - 1.0f),
                  w[6] + radius * (2.0f * hash_unit(seed, 6) - 1.0f)};
    p.velocity = {dir.x * speed, dir.y * speed, dir.z * speed};
    // The floor of a millisecond keeps the lifetime above zero even when the random term cancels
    // it.
    p.life = fmaxf(w[7] * (1.0f + w[11] * (2.0f * hash_unit(seed, 7) - 1.0f)), 1e-3f);
    return p;
}

// Updates velocity first and moves with the new value. From rest with gravity -10, no drag and dt
// 0.1, velocity becomes -1 and the particle moves -0.1. The exponential makes drag alone decay
// equally however the time is split into steps. Age is advanced but not compared with life; that
// is left to the caller.
void particle_cpu_step(ParticleCpu* p, vec3 gravity, f32 drag, f32 dt) {
    p->age += dt;
    const f32 k = expf(-drag * dt);
    p->velocity = {(p->velocity.x + gravity.x * dt) * k, (p->velocity.y + gravity.y * dt) * k,
                   (p->velocity.z + gravity.z * dt) * k};
    p->position = {p->position.x + p->velocity.x * dt, p->position.y + p->velocity.y * dt,
                   p->position.z + p->velocity.z * dt};
}

ParticleSystem* particle_system_create(const ParticleSystemInitDesc* in) {
    Arena* arena = named_arena(64ull << 10, "particle: system struct");
    // The system lives inside its own arena, and the member allocators are used by address, so the
    // struct must stay where it is.
    ParticleSystem* s = (ParticleSystem*)arena_push(arena, sizeof(ParticleSystem), 16, 1);
    s->arena = arena;
    arena_allocator(&s->allocator, arena);
    // Defaults are filled into this copy, leaving the caller's description unchanged.
    s->desc = *in;
    ParticleSystemInitDesc* d = &s->desc;
    if (!d->sample_count) d->sample_count = 1;
    if (!d->default_capacity) d->default_capacity = 8192;
    if (!d->max_emitters) d->max_emitters = 64;
    if (!d->max_materials) d->max_materials = 72;
    if (!d->max_emitters_per_material) d->max_emitters_per_material = 64;
    // Reserves the array's full layout plus 64 KB. Initial and maximum counts are equal, so the
    // emitter array does not have to grow later; the pool array below is set up the same way.
    s->emitter_arena = named_arena(handle_array_layout(d->max_emitters, sizeof(ParticleEmitter)).total + (64u << 10),
                                   "particle: emitters");
    arena_allocator(&s->emitter_allocator, s->emitter_arena);
    handle_array_init(&s->emitters, sizeof(ParticleEmitter), d->max_emitters, d->max_emitters, &s->emitter_allocator);
    s->pool_arena = named_arena(handle_array_layout(d->max_materials, sizeof(ParticlePool)).total + (64u << 10),
                                "particle: materials");
    arena_allocator(&s->pool_allocator, s->pool_arena);
    handle_array_init(&s->pools, sizeof(ParticlePool), d->max_materials, d->max_materials, &s->pool_allocator);
    s->sim_cache_arena = named_arena(1ull << 20, "particle: sim pipeline cache");
    arena_allocator(&s->sim_cache_allocator, s->sim_cache_arena);
    s->render_cache_arena = named_arena(1ull << 20, "particle: render pipeline cache");
    arena_allocator(&s->render_cache_allocator, s->render_cache_arena);
    s->texture_arena = named_arena(1ull << 20, "particle: texture cache");
    arena_allocator(&s->texture_allocator, s->texture_arena);
    s->pending_arena = named_arena(1ull << 20, "particle: pending bursts");
    arena_allocator(&s->pending_allocator, s->pending_arena);
    s->burst_arena = named_arena(4ull << 20, "particle: frame bursts");
    arena_allocator(&s->burst_allocator, s->burst_arena);
    s->material_arena = named_arena(1ull << 20, "particle: material_buffer bookkeeping");
    arena_allocator(&s->material_allocator, s->material_arena);
    GpuStagedBufferDesc md = {};
    md.kind = 3;
    md.stride = 4;
    md.count = PARTICLE_MATERIAL_WORDS;
    md.reserve = PARTICLE_MATERIAL_RESERVE_WORDS;
    // One allocation per pool is enough, as a pool takes its material words in a single run.
    md.max_allocs = d->max_materials;
    md.name = "particle materials";
    md.allocator = &s->material_allocator;
    gpu_staged_buffer_create(&s->materials, &md);
    s->emit_pipeline = gpu_make_compute_pipeline_counted(particle_emit_desc());
    s->kickoff_pipeline = gpu_make_compute_pipeline_counted(particle_kickoff_desc());
    s->cull_pipeline = gpu_make_compute_pipeline_counted(particle_cull_desc());
    s->finish_pipeline = gpu_make_compute_pipeline_counted(particle_finish_desc());
    const u32 white = 0xFFFFFFFFu;
    // Stands in for the albedo when a pool has no texture on the path without bindless.
    // zero_height below fills the simulation's height slot in the same manner when no height map
    // is in use.
    s->white = gpu_make_texture_rgba8(1, 1, &white, 0);
    const u16 zero = 0;
    s->zero_height = gpu_make_texture_r16(1, 1, &zero);
    // A fixed seed makes the emitter seeds repeat from run to run for the same sequence of calls.
    rng_seed(&s->rng, 12345);
    s->density = 1.0f;
    return s;
}

// Accepts null. Pools go before the material buffer because each returns its words to it, and the
// arenas go after the GPU objects whose handles they hold.
void particle_system_destroy(ParticleSystem* s) {
    if (!s) return;
    while (s->pools.count) {
        const u32 slot = s->pools.item_slots[0];
        // Rebuilds the handle of the first live pool as generation << 32 | slot. Removing it
        // shortens the array, which ends the loop.
        particle_pool_destroy(s, (u64)s->pools.slots[slot].generation << 32 | slot);
    }
    gpu_staged_buffer_destroy(&s->materials);
    if (s->debug_readback.id) gpu_destroy_buffer(s->debug_readback);
    for (u32 i = 0; i < s->sim_cache_count; ++i) gpu_destroy_compute_pipeline_counted(GpuComputePipeline{s->sim_cache[i].pipeline});
    for (u32 i = 0; i < s->render_cache_count; ++i) gpu_destroy_pipeline_counted(gpu_pipeline_from_id(s->render_cache[i].pipeline));
    for (GpuComputePipeline p : {s->emit_pipeline, s->kickoff_pipeline, s->cull_pipeline, s->finish_pipeline})
        if (p.id) gpu_destroy_compute_pipeline_counted(p);
    gpu_destroy_texture(s->white);
    gpu_destroy_texture(s->zero_height);
    for (u32 i = 0; i < s->texture_cache_count; ++i) gpu_destroy_texture(s->texture_cache[i].texture);
    arena_destroy(s->material_arena);
    arena_destroy(s->burst_arena);
    arena_destroy(s->pending_arena);
    arena_destroy(s->texture_arena);
    arena_destroy(s->render_cache_arena);
    arena_destroy(s->sim_cache_arena);
    arena_destroy(s->pool_arena);
    arena_destroy(s->emitter_arena);
    // This arena holds the system itself, so it has to be the last thing released.
    arena_destroy(s->arena);
}

// Fills a local pool, adds it to the handle array and then works on the stored copy. Identical
// pipeline names reuse the cached pipelines. The texture names of the description must each match
// a texture property, which is asserted.
u64 particle_pool_create(ParticleSystem* s, const ParticlePoolDesc* desc) {
    ParticlePool p = {};
    p.capacity = desc->capacity ? desc->capacity : s->desc.default_capacity;
    p.stride = desc->particle_stride;
    if (!p.stride) {
        const GpuComputePipelineDesc* sim = desc->sim_pipeline;
        // The stride is in words: a first writable buffer with 32-byte elements gives 8, which is
        // also the fallback when no stride can be read.
        p.stride = sim && sim->uav_buffer_count ? sim->uav_buffers[0].element_stride / 4 : 8;
        if (!p.stride) p.stride = 8;
    }
    p.data_words = desc->material_data_size ? desc->material_data_size : 4;
    p.data_first = gpu_staged_buffer_alloc(&s->materials, p.data_words, &p.data_token);
    if (desc->sim_pipeline) {
        const u32 h = fnv1a32_cstr(desc->sim_pipeline->name ? desc->sim_pipeline->name : "");
        u64 id = cached_pipeline(s->sim_cache, &s->sim_cache_count, h);
        if (!id) {
            id = gpu_make_compute_pipeline_counted(desc->sim_pipeline).id;
            cache_pipeline(&s->sim_cache_allocator, &s->sim_cache, &s->sim_cache_count, h, id);
        }
        p.sim_pipeline = GpuComputePipeline{id};
    }
    if (desc->render_pipeline) {
        const u32 h = fnv1a32_cstr(desc->render_pipeline->name ? desc->render_pipeline->name : "");
        u64 id = cached_pipeline(s->render_cache, &s->render_cache_count, h);
        if (!id) {
            // Adapts a copy to the place it will be drawn in: the renderer's transparent HDR phase
            // when there is a renderer, otherwise the system's sample count and the colour format
            // of its render target.
            GpuPipelineDesc rd = *desc->render_pipeline;
            if (s->desc.renderer) {
                renderer_pipeline_desc_for_phase(s->desc.renderer, RENDERER_PHASE_HDR_TRANSPARENT, &rd);
                for (u32 i = 0; i < rd.texture_binding_count; ++i)
                    if (rd.texture_bindings[i].bind_mode & 1u) rd.vs_uses_bindless = 1;
            } else {
                rd.sample_count = s->desc.sample_count;
                if (s->desc.render_target.id) {
                    rd.color_attachment_count = 1;
                    rd.color_formats[0] = gpu_get_render_target_format(s->desc.render_target, 0);
                }
            }
            id = gpu_pipeline_id(gpu_make_pipeline_counted(&rd));
            cache_pipeline(&s->render_cache_allocator, &s->render_cache, &s->render_cache_count, h, id);
        }
        p.render_pipeline = gpu_pipeline_from_id(id);
    }
    p.arena = named_arena(64ull << 10, "particle: material");
    // The allocator sits in the arena and not in p because p is copied into the handle array
    // below; the ranges keep using this address after that copy.
    p.allocator = (Allocator*)arena_push(p.arena, sizeof(Allocator), 16, 1);
    arena_allocator(p.allocator, p.arena);
    const u32 slots = s->desc.max_emitters_per_material;
    p.slots = (u64*)arena_push(p.arena, (u64)slots * 8, 8, 1);
    p.free_slots = (u32*)arena_push(p.arena, (u64)slots * 4, 4, 1);
    slot_ranges_init(&p.ranges, p.capacity, 0, p.allocator);
    p.origin_limit = p.capacity < PARTICLE_MAX_ORIGINS ? p.capacity : PARTICLE_MAX_ORIGINS;
    const u32 stride_bytes = p.stride * 4;
    p.particles = rw_buffer(p.capacity * stride_bytes, stride_bytes, "particle: particles", 1);
    p.alive[0] = rw_buffer(p.capacity * 4, 4, "particle: alive a");
    p.alive[1] = rw_buffer(p.capacity * 4, 4, "particle: alive b");
    // The dead list and the counters are seeded by the CPU when an emitter is created and updated
    // by the passes afterwards, hence staged buffers that shaders may also write.
    staged(&p.dead, p.capacity, "particle: dead list", 1);
    // Word 0 stands apart, then come four words per emitter slot. With 64 slots that is 257 words,
    // and slot 2 owns words 9 to 12.
    staged(&p.counters, 1 + 4 * slots, "particle: counters", 1);
    p.visible = rw_buffer(p.capacity * 4, 4, "particle: visible indices");
    p.merged = rw_buffer(p.capacity * 4, 4, "particle: merged alive");
    p.dispatch_args = rw_buffer(16, 4, "particle: dispatch args");
    p.draw_args = rw_buffer(16, 4, "particle: draw indirect");
    p.commands = cpu_buffer(p.capacity * 8, 8, "particle: emit commands");
    p.origins = cpu_buffer(p.origin_limit * PARTICLE_BURST_ORIGIN_BYTES, PARTICLE_BURST_ORIGIN_BYTES,
                           "particle: burst origins");
    staged(&p.params, PARTICLE_EMITTER_PARAM_WORDS * slots, "particle: emitter params", 0);
    // The material: properties by name hash; every texture must name a texture property.
    p.property_count = desc->property_count;
    for (u32 i = 0; i < desc->property_count; ++i) {
        const MaterialPropertyDesc& m = desc->properties[i];
        p.properties[i] = ParticleProperty{fnv1a32_cstr(m.name), m.type, m.offset, m.array_count, m.texture_kind, {},
                                           m.name};
    }
    p.texture_count = desc->texture_count;
    for (u32 t = 0; t < desc->texture_count; ++t) {
        const u32 h = fnv1a32_cstr(desc->textures[t].name);
        u32 found = ~0u;
        for (u32 i = 0; i < p.property_count && found == ~0u; ++i)
            if (p.properties[i].name_hash == h && p.properties[i].type == MAT_PROP_TEXTURE) found = i;
        QV_ASSERT_MSG(found != ~0u, PARTICLES_MSG_NO_TEXTURE_PROPERTY, desc->textures[t].name);
        p.texture_property[t] = found;
    }
    const u64 handle = handle_array_add(&s->pools, sizeof(ParticlePool), &p);
    ParticlePool* pool = pool_of(s, handle);
    // Gives the material words a known start: zeros for numbers, and for textures the same marker
    // that particle_pool_set_texture writes for an empty handle.
    for (u32 i = 0; i < pool->property_count; ++i) {
        const ParticleProperty& prop = pool->properties[i];
        const u32 n = prop.array_count ? prop.array_count : 1;
        u32 zeros[16] = {};
        switch (prop.type) {
            case MAT_PROP_FLOAT:
            case MAT_PROP_UINT: write_words(s, pool, prop.offset, zeros, 1); break;
            case MAT_PROP_VEC2: write_words(s, pool, prop.offset, zeros, 2); break;
            case MAT_PROP_VEC3: write_words(s, pool, prop.offset, zeros, 3); break;
            case MAT_PROP_VEC4:
                for (u32 k = 0; k < n; ++k) write_words(s, pool, prop.offset + 4 * k, zeros, 4);
                break;
            case MAT_PROP_TEXTURE: {
                const u32 none = PARTICLE_NO_TEXTURE;
                write_words(s, pool, prop.offset, &none, 1);
                break;
            }
            default: break;
        }
    }
    return handle;
}

// Takes effect at once, live particles included. Clearing default_pool lets
// particle_system_default_pool build a new one on its next call.
void particle_pool_destroy(ParticleSystem* s, u64 pool) {
    ParticlePool* p = pool_of(s, pool);
    if (!p) return;
    destroy_pool_resources(s, p);
    handle_array_remove(&s->pools, sizeof(ParticlePool), pool);
    if (s->default_pool == pool) s->default_pool = 0;
}

void particle_pool_desc_default_state(ParticlePoolDesc* desc) {
    GpuPipelineDesc* r = desc->render_pipeline;
    if (!r) return;
    r->cull_mode = GPU_CULL_NONE;
    r->depth_test = 1;
    r->depth_write = 0;
    // Premultiplied-alpha blending: colour is added as it is and alpha decides how much of the
    // background remains, so alpha 0 is purely additive. With depth tested but not written, solid
    // geometry hides particles while particles do not cut into one another.
    r->blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                             GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
}

// Returns a static description that the next call overwrites, so it should be adjusted and used
// straight away. The render pipeline description is copied too, which keeps state changes out of
// the built-in one.
ParticlePoolDesc* particle_pool_desc_default(ParticleSystem* s) {
    (void)s;
    static ParticlePoolDesc d;
    static GpuPipelineDesc render;
    const ParticleMaterialDesc* m = particle_default_material_desc();
    memset(&d, 0, sizeof d);
    d.sim_pipeline = m->sim_pipeline;
    // The per-binding variant matches the branch in particle_system_draw that binds the albedo
    // directly when bindless is not supported.
    render = gpu_bindless_supported() ? *m->render_pipeline : *default_per_binding_desc();
    d.render_pipeline = &render;
    d.material_data_size = m->material_data_size;
    d.property_count = m->property_count;
    memcpy(d.properties, m->properties, sizeof d.properties);
    d.texture_count = m->texture_count;
    memcpy(d.textures, m->textures, sizeof d.textures);
    particle_pool_desc_default_state(&d);
    return &d;
}

u64 particle_system_default_pool(ParticleSystem* s) {
    if (!pool_of(s, s->default_pool)) s->default_pool = particle_pool_create(s, particle_pool_desc_default(s));
    return s->default_pool;
}

// Answers whether particle_emitter_create would find a slot and a contiguous range, which that
// function asserts. With capacity 8192 and a top of 8000, a request for 500 needs a freed range of
// at least 500. Ranges still waiting in the retiring list do not count as room.
b32 particle_pool_has_room(ParticleSystem* s, u64 pool, u32 particles) {
    ParticlePool* p = pool_of(s, pool);
    if (!p) return 0;
    if (!p->free_slot_count && p->slots_used >= s->desc.max_emitters_per_material) return 0;
    if (p->ranges.top + particles <= p->capacity) return 1;
    for (u32 i = 0; i < p->ranges.free_count; ++i)
        if (p->ranges.free_list[i].count >= particles) return 1;
    return 0;
}

// The plain setters pass an element size of 0 and so write at the property's own offset; the _at
// forms step by the element size.
void particle_pool_set_float(ParticleSystem* s, u64 pool, const char* name, f32 v) { set_words(s, pool, name, 0, 0, &v, 1); }
void particle_pool_set_float_at(ParticleSystem* s, u64 pool, const char* name, u32 index, f32 v) {
    set_words(s, pool, name, 1, index, &v, 1);
}
void particle_pool_set_uint(ParticleSystem* s, u64 pool, const char* name, u32 v) { set_words(s, pool, name, 0, 0, &v, 1); }
void particle_pool_set_uint_at(ParticleSystem* s, u64 pool, const char* name, u32 index, u32 v) {
    set_words(s, pool, name, 1, index, &v, 1);
}
void particle_pool_set_vec2(ParticleSystem* s, u64 pool, const char* name, vec2 v) { set_words(s, pool, name, 0, 0, &v, 2); }
void particle_pool_set_vec3(ParticleSystem* s, u64 pool, const char* name, vec3 v) { set_words(s, pool, name, 0, 0, &v, 3); }
void particle_pool_set_vec4(ParticleSystem* s, u64 pool, const char* name, vec4 v) { set_words(s, pool, name, 0, 0, &v, 4); }
void particle_pool_set_vec4_at(ParticleSystem* s, u64 pool, const char* name, u32 index, vec4 v) {
    set_words(s, pool, name, 4, index, &v, 4);
}

// Stores the shader-visible index in the material words and also keeps the handle in the property,
// since drawing without bindless needs the texture itself. An empty handle writes
// PARTICLE_NO_TEXTURE.
void particle_pool_set_texture(ParticleSystem* s, u64 pool, const char* name, GpuTexture texture) {
    ParticlePool* p = pool_of(s, pool);
    if (!p) return;
    ParticleProperty* prop = find_property(p, name);
    if (!prop) return;
    u32 index = PARTICLE_NO_TEXTURE;
    if (texture.generation)
        index = prop->texture_kind == 1 ? gpu_get_descriptor_index(texture) : gpu_get_texture_srv_index(texture);
    prop->texture = texture;
    write_words(s, p, prop->offset, &index, 1);
}

void particle_pool_set_raw(ParticleSystem* s, u64 pool, u32 word_offset, const void* bytes, u32 length) {
    ParticlePool* p = pool_of(s, pool);
    if (!p) return;
    memcpy(staged_words(&s->materials) + p->data_first + word_offset, bytes, length);
    // The offset is in words but length is in bytes, so the dirty range is rounded up: 10 bytes
    // mark 3 words.
    gpu_staged_buffer_mark_dirty(&s->materials, p->data_first + word_offset, (length + 3) / 4);
}

// On failure both outputs are set to null, even when the pool exists and just the property is
// missing. Either output pointer may be null.
b32 particle_pool_find_property(ParticleSystem* s, u64 pool, const char* name, ParticlePool** out_pool,
                                ParticleProperty** out_property) {
    ParticlePool* p = pool_of(s, pool);
    ParticleProperty* prop = p ? find_property(p, name) : nullptr;
    if (out_pool) *out_pool = prop ? p : nullptr;
    if (out_property) *out_property = prop;
    return prop != nullptr;
}

// Gives direct access to the pool's material words. Whoever writes through the pointer must mark
// the range dirty themselves.
u32* particle_pool_words(ParticleSystem* s, u64 pool) {
    ParticlePool* p = pool_of(s, pool);
    return p ? staged_words(&s->materials) + p->data_first : nullptr;
}

// The quality callback sets this factor to 0.3, 0.6 or 1. Rates and bursts are not scaled by it
// here, so a caller that wants fewer particles applies it to its own counts.
f32 particle_system_get_density(ParticleSystem* s) { return s->density; }

// Mode 0 is no floor, 1 a flat plane and 2 a height texture over a rectangle. A height texture
// with an empty rectangle is logged and falls back to the plane. Null switches the floor off.
void particle_system_set_floor(ParticleSystem* s, const ParticleFloorDesc* floor) {
    QV_ASSERT(is_main_thread());
    if (!floor) {
        s->floor_mode = 0;
        return;
    }
    s->floor = *floor;
    s->floor_mode = 1;
    if (floor->height_texture.generation) {
        if (floor->rect_max.x <= floor->rect_min.x || floor->rect_max.y <= floor->rect_min.y)
            QV_ERROR("rendering", PARTICLES_MSG_EMPTY_RECT, floor->rect_min.x, floor->rect_min.y, floor->rect_max.x,
                     floor->rect_max.y);
        else s->floor_mode = 2;
    }
}

// ---- Emitters and bursts

void particle_emitter_params(const ParticleSystem* s, const ParticleEmitter* e, f32 seed,
                             u32 w[PARTICLE_EMITTER_PARAM_WORDS]) {
    const ParticleEmitterDesc& d = e->desc;
    const ParticlePool* p =
        (const ParticlePool*)handle_array_get(&s->pools, sizeof(ParticlePool), e->pool);
    // Words not assigned below must read as zero. That includes word 3, which
    // particle_system_prepare fills with the frame's continuous spawn count.
    memset(w, 0, PARTICLE_EMITTER_PARAM_WORDS * 4);
    w[0] = e->range_first;
    w[1] = e->range_first;
    w[2] = e->counters_offset;
    w[4] = f2u(d.position.x), w[5] = f2u(d.position.y), w[6] = f2u(d.position.z);
    w[7] = f2u(d.life), w[8] = f2u(d.param_0), w[9] = f2u(d.speed), w[10] = f2u(d.param_1);
    w[11] = f2u(d.life_random), w[12] = f2u(d.param_2), w[13] = f2u(d.speed_random), w[14] = f2u(d.param_3);
    w[15] = f2u(seed);
    w[16] = f2u(d.spread), w[17] = f2u(d.param_5), w[18] = f2u(d.param_6), w[19] = f2u(d.radius);
    // An unset orientation becomes the identity, so the shader receives a valid rotation.
    const quat q = quat_zero(d.orientation) ? quat{0, 0, 0, 1} : d.orientation;
    w[20] = f2u(q.x), w[21] = f2u(q.y), w[22] = f2u(q.z), w[23] = f2u(q.w);
    w[24] = f2u(d.param_4), w[25] = f2u(d.spin), w[26] = d.shape, w[27] = d.param_7 ? 1u : 0u;
    w[28] = rgba8(d.color);
    // Tells the shader where this pool's words begin in the shared material buffer, and its
    // particle stride in words.
    w[29] = p ? p->data_first : 0;
    w[30] = p ? p->stride : 0;
    w[31] = d.max_particles;
    w[32] = f2u(d.spin_random), w[33] = f2u(1.0f), w[34] = d.param_8;
    // The range is sent as a minimum in word 43 and an extent here: 2 to 5 becomes 2 and 3, and a
    // reversed range gets extent 0.
    w[35] = f2u(fmaxf(d.param_range.y - d.param_range.x, 0.0f));
    w[40] = f2u(d.param_9[0]), w[41] = f2u(d.param_9[1]), w[42] = f2u(d.param_10), w[43] = f2u(d.param_range.x);
}

void particle_pool_apply_emitter_desc(ParticleSystem* s, u64 pool, const ParticleEmitterDesc* desc) {
    // A zero tint would make everything black and is read as "not set", hence white.
    const vec4 tint = vec4_zero(desc->tint) ? vec4{1, 1, 1, 1} : desc->tint;
    particle_pool_set_vec4(s, pool, "tint", tint);
    particle_pool_set_float(s, pool, "emissive", desc->emissive);
    if (desc->albedo.generation) particle_pool_set_texture(s, pool, "albedo", desc->albedo);
    particle_pool_set_vec3(s, pool, "gravity", desc->gravity);
    particle_pool_set_float(s, pool, "drag", desc->drag);
    particle_pool_set_float(s, pool, "velocity_stretch", desc->velocity_stretch);
    particle_pool_set_float(s, pool, "soft_fade", desc->soft_fade);
    particle_pool_set_uint(s, pool, "collide", desc->collide ? 1u : 0u);
    particle_pool_set_float(s, pool, "restitution", desc->restitution);
    particle_pool_set_float(s, pool, "friction", desc->friction);
    particle_pool_set_vec2(s, pool, "size_range", desc->size);
    // The material stores the spread above the base size: 0.2 with a maximum of 0.5 gives 0.3. A
    // maximum of 0 means no variation on that axis.
    const vec2 random = {desc->size_max.x != 0.0f ? desc->size_max.x - desc->size.x : 0.0f,
                         desc->size_max.y != 0.0f ? desc->size_max.y - desc->size.y : 0.0f};
    particle_pool_set_vec2(s, pool, "size_random", random);
    particle_pool_set_float(s, pool, "size_link", desc->size_link ? 1.0f : 0.0f);
    // The material has room for eight colour keys, so later ones are ignored. A key holds sRGB r,
    // g and b, then alpha, which is not converted, and its time in k[4].
    const u32 keys = desc->color_over_life_count < 8 ? desc->color_over_life_count : 8;
    particle_pool_set_uint(s, pool, "color_over_life_count", keys);
    for (u32 i = 0; i < keys; ++i) {
        const f32* k = desc->color_over_life[i];
        particle_pool_set_vec4_at(s, pool, "color_over_life", i,
                                  vec4{renderer_srgb_to_linear(k[0]), renderer_srgb_to_linear(k[1]),
                                       renderer_srgb_to_linear(k[2]), k[3]});
        particle_pool_set_float_at(s, pool, "color_over_life_times", i, k[4]);
    }
}

// Without a pool in the description the emitter gets a private one, sized to max_particles and
// destroyed with it. In a shared pool the material settings of the description are not applied,
// because they belong to the pool and its other emitters.
u64 particle_emitter_create(ParticleSystem* s, const ParticleEmitterDesc* desc) {
    u64 pool = desc->pool;
    b32 owns = 0;
    if (!pool) {
        ParticlePoolDesc* pd = particle_pool_desc_default(s);
        pd->capacity = desc->max_particles;
        pool = particle_pool_create(s, pd);
        owns = 1;
        particle_pool_apply_emitter_desc(s, pool, desc);
    }
    ParticlePool* p = pool_of(s, pool);
    QV_ASSERT_MSG(p, PARTICLES_MSG_INVALID_POOL);
    u32 first = 0;
    QV_ASSERT_MSG(slot_ranges_alloc(&p->ranges, desc->max_particles, &first), PARTICLES_MSG_POOL_OVERFLOW);
    u32 slot;
    // Slots that finished retiring are reused before the high-water mark rises. slots_used does
    // not fall again, and the passes and loops cover that many slots.
    if (p->free_slot_count) {
        slot = p->free_slots[--p->free_slot_count];
    } else {
        QV_ASSERT_MSG(p->slots_used < s->desc.max_emitters_per_material, PARTICLES_MSG_TOO_MANY_EMITTERS);
        slot = p->slots_used++;
    }
    ParticleEmitter e = {};
    e.range_first = first;
    e.counters_offset = slot * 4 + 1;
    e.slot = slot;
    e.max_particles = desc->max_particles;
    e.pool = pool;
    e.owns_pool = owns;
    e.desc = *desc;
    e.desc.pool = pool;
    const u64 handle = handle_array_add(&s->emitters, sizeof(ParticleEmitter), &e);
    p->slots[slot] = handle;
    // At the start the whole range is free: with first 100 and 50 particles, dead[100] to
    // dead[149] hold 100 to 149. counters[1] starts at the same 50, matching the entries in the
    // list.
    u32* dead = staged_words(&p->dead);
    for (u32 i = 0; i < desc->max_particles; ++i) dead[first + i] = first + i;
    gpu_staged_buffer_mark_dirty(&p->dead, first, desc->max_particles);
    u32* counters = staged_words(&p->counters) + e.counters_offset;
    counters[0] = 0;
    counters[1] = desc->max_particles;
    counters[2] = counters[3] = 0;
    gpu_staged_buffer_mark_dirty(&p->counters, e.counters_offset, 4);
    write_emitter_record(s, p, emitter_of(s, handle));
    return handle;
}

// An owned pool disappears together with its particles. In a shared pool the slot and range are
// held back for a while, so that a new emitter does not take them over while old particles are
// still being simulated.
void particle_emitter_destroy(ParticleSystem* s, u64 emitter) {
    ParticleEmitter* e = emitter_of(s, emitter);
    if (!e) return;
    if (e->owns_pool) {
        particle_pool_destroy(s, e->pool);
    } else if (ParticlePool* p = pool_of(s, e->pool)) {
        grow_list(p->allocator, &p->retiring, p->retiring_count, &p->retiring_capacity, 8);
        // Without an explicit linger time the wait comes from the lifetime: life 2 with randomness
        // 0.4 gives (0.2 + 1) * 2 = 2.4 seconds.
        const f32 seconds = e->desc.linger > 0.0f ? e->desc.linger : (e->desc.life_random * 0.5f + 1.0f) * e->desc.life;
        p->retiring[p->retiring_count++] = ParticleRetiring{e->slot, e->range_first, e->max_particles, seconds};
    }
    handle_array_remove(&s->emitters, sizeof(ParticleEmitter), emitter);
}

// A delayed burst waits in the pending list; others join this frame's list directly. Zero counts
// are refused because a count of 0 in the frame list marks a burst that was already used.
void particle_emitter_burst(ParticleSystem* s, u64 emitter, const ParticleBurstDesc* burst) {
    if (!emitter_of(s, emitter) || burst->count == 0) return;
    ParticleQueuedBurst q = {emitter, *burst, 0.0f};
    if (burst->delay > 0.0f) {
        grow_list(&s->pending_allocator, &s->pending, s->pending_count, &s->pending_capacity, 64);
        q.wait_or_next = burst->delay;
        s->pending[s->pending_count++] = q;
        return;
    }
    link_frame_burst(s, &q);
}

// Leaves the remaining fields zero, which make_origin replaces with the emitter's orientation and
// colour and with factors of 1.
void particle_emitter_burst_at(ParticleSystem* s, u64 emitter, u32 count, const vec3* position, f32 delay) {
    ParticleBurstDesc b = {};
    b.count = count;
    b.position = *position;
    b.delay = delay;
    particle_emitter_burst(s, emitter, &b);
}

void particle_emitter_set_rate(ParticleSystem* s, u64 emitter, f32 rate) {
    if (ParticleEmitter* e = emitter_of(s, emitter)) e->desc.rate = rate;
}

void particle_emitter_set_position(ParticleSystem* s, u64 emitter, const vec3* position) {
    if (ParticleEmitter* e = emitter_of(s, emitter)) e->desc.position = *position;
}

// Requests add up until the next prepare, which takes them together with the rate and caps the sum
// at max_particles.
void particle_emitter_emit(ParticleSystem* s, u64 emitter, u32 count) {
    if (ParticleEmitter* e = emitter_of(s, emitter)) e->desc.extra += count;
}

// ---- The frame

namespace {

ParticleBurstOrigin make_origin(const ParticleEmitter* e, const ParticleBurstDesc* b, u32 count) {
    ParticleBurstOrigin o = {};
    const f32 scale = b->scale > 0.0f ? b->scale : 1.0f;
    // Factors of zero or less count as 1 before scaling: with scale 2, an unset factor becomes 2
    // and a factor of 0.5 becomes 1. The position has no such fallback and is used as given.
    auto factor = [&](f32 f) { return (f > 0.0f ? f : 1.0f) * scale; };
    o.position = b->position;
    o.factor_b = factor(b->factor_b);
    o.orientation = !quat_zero(b->orientation)        ? b->orientation
                    : !quat_zero(e->desc.orientation) ? e->desc.orientation
                                                      : quat{0, 0, 0, 1};
    o.count = count;
    o.color = rgba8(vec4_zero(b->color) ? e->desc.color : b->color);
    o.factor_a = factor(b->factor_a);
    o.factor_d = factor(b->factor_d);
    o.extra = b->extra;
    o.factor_c = factor(b->factor_c);
    return o;
}

// Drops used bursts and those of dead emitters, then relinks the rest for the next frame. What
// survives is mainly bursts that found no free origin record. It has to run after the command loop
// of all pools, because that loop follows the old links.
void compact_frame_bursts(ParticleSystem* s) {
    for (u32 i = 0; i < s->emitters.count; ++i) {
        ParticleEmitter* e = (ParticleEmitter*)s->emitters.items + i;
        e->desc.burst_first = e->desc.burst_last = 0;
    }
    const u32 n = s->frame_burst_count;
    s->frame_burst_count = 0;
    for (u32 i = 0; i < n; ++i) {
        // Taken by value, since relinking writes into the same array at or before the position
        // being read.
        const ParticleQueuedBurst b = s->frame_bursts[i];
        if (b.desc.count == 0 || !emitter_of(s, b.emitter)) continue;
        link_frame_burst(s, &b);
    }
}

// Records one pool's passes in a fixed order: emit, kickoff, simulate, cull, finish. Later passes
// take their sizes and inputs from what earlier ones wrote, so the order and the transitions
// between them must be kept. The CPU-side edits are flushed first.
void record_pool_passes(ParticleSystem* s, ParticlePool* p, const u32* sim_uniforms, const vec4 planes[6]) {
    gpu_staged_buffer_flush(&p->dead);
    gpu_staged_buffer_flush(&p->counters);
    gpu_staged_buffer_flush(&p->params);
    // The two alive buffers trade places each frame: emission and kickoff work on the current one
    // while the simulation fills the other.
    const GpuBuffer current = p->alive[p->alive_flag], next = p->alive[p->alive_flag ^ 1u];
    const GpuBuffer dead = gpu_staged_buffer_handle(&p->dead), counters = gpu_staged_buffer_handle(&p->counters),
                    params = gpu_staged_buffer_handle(&p->params);
    GpuComputeBindings b = {};
    if (p->emit_count) {
        const u32 emit[4] = {p->emit_count, 0, 0, 0};
        gpu_apply_compute_pipeline(s->emit_pipeline);
        particle_emit_Bindings eb = {p->commands, params, p->origins, p->particles, current, dead, counters};
        // The binding struct is reused, and clearing it keeps entries of the previous pass out of
        // the next.
        b = {};
        gpu_apply_compute_bindings(particle_emit_bindings(&b, eb));
        gpu_apply_compute_uniforms(0, emit, sizeof emit);
        // One group handles 64 commands, so 130 commands need 3 groups.
        gpu_dispatch((p->emit_count + 63) / 64, 1, 1);
    }
    const u32 kickoff[4] = {p->slots_used, 0, 0, 0};
    gpu_apply_compute_pipeline(s->kickoff_pipeline);
    particle_kickoff_Bindings kb = {params, current, counters, p->merged, p->dispatch_args};
    b = {};
    gpu_apply_compute_bindings(particle_kickoff_bindings(&b, kb));
    gpu_apply_compute_uniforms(0, kickoff, sizeof kickoff);
    gpu_dispatch(1, 1, 1);
    // The arguments feed the indirect dispatches below, so they leave the writable state first.
    // The GPU sizes that work itself, and the CPU needs no count of live particles.
    gpu_buffer_transition(p->dispatch_args, GPU_RESOURCE_USAGE_INDIRECT);
    gpu_buffer_transition(p->merged, GPU_RESOURCE_USAGE_READ);

    gpu_apply_compute_pipeline(p->sim_pipeline);
    default_cs_Bindings sb = {params, p->merged, p->dispatch_args, gpu_staged_buffer_handle(&s->materials), p->origins,
                              p->particles, next, dead, counters,
                              s->floor_mode == 2 ? s->floor.height_texture : s->zero_height};
    b = {};
    gpu_apply_compute_bindings(default_cs_bindings(&b, sb));
    gpu_apply_compute_uniforms(0, sim_uniforms, 224);
    gpu_dispatch_indirect(p->dispatch_args, 0);
    // The list just written becomes the current one for the next frame.
    p->alive_flag ^= 1u;
    gpu_buffer_transition(p->particles, GPU_RESOURCE_USAGE_READ);

    u32 cull[28] = {};
    // Six planes of four floats take words 0 to 23; the particle stride follows in word 25.
    memcpy(cull, planes, 96);
    cull[24] = 1;
    cull[25] = p->stride;
    gpu_apply_compute_pipeline(s->cull_pipeline);
    particle_cull_Bindings cb = {p->merged, p->dispatch_args, p->particles, counters, p->visible};
    b = {};
    gpu_apply_compute_bindings(particle_cull_bindings(&b, cb));
    gpu_apply_compute_uniforms(0, cull, sizeof cull);
    gpu_dispatch_indirect(p->dispatch_args, 0);
    gpu_buffer_transition(counters, GPU_RESOURCE_USAGE_READ);

    gpu_apply_compute_pipeline(s->finish_pipeline);
    particle_finish_Bindings fb = {counters, p->draw_args};
    b = {};
    gpu_apply_compute_bindings(particle_finish_bindings(&b, fb));
    gpu_dispatch(1, 1, 1);
    gpu_buffer_transition(p->draw_args, GPU_RESOURCE_USAGE_INDIRECT);
    gpu_buffer_transition(p->visible, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(p->particles, GPU_RESOURCE_USAGE_READ);
}

}  // namespace

// Does a frame's CPU work and records its passes; it must run outside a render pass and on the
// main thread. Without emitters just the retiring ranges age, and pending bursts keep their
// remaining delay.
void particle_system_prepare(ParticleSystem* s, const ParticleFrameArgs* args) {
    if (!is_main_thread()) return;
    const f32 dt = args->dt;
    if (s->emitters.count) {
        // Pending bursts age; due ones join the frame list.
        for (u32 i = 0; i < s->pending_count;) {
            s->pending[i].wait_or_next -= dt;
            if (s->pending[i].wait_or_next <= 0.0f) {
                // Copied first, because the next line overwrites this entry with the last one.
                const ParticleQueuedBurst due = s->pending[i];
                s->pending[i] = s->pending[--s->pending_count];
                link_frame_burst(s, &due);
            } else {
                ++i;
            }
        }
        vec4 planes[6] = {};
        const Camera* cam = args->camera;
        if (cam) frustum_planes(&cam->view_proj, planes);
        gpu_staged_buffer_flush(&s->materials);
        for (u32 pi = 0; pi < s->pools.count; ++pi) {
            ParticlePool* p = (ParticlePool*)s->pools.items + pi;
            if (!p->slots_used) continue;
            p->emit_count = 0;
            ScratchScope scratch;
            tctx_scratch_begin(&scratch, nullptr);
            Allocator* al = &scratch.allocator;
            // Capacity is enough for the commands: an emitter adds at most max_particles, and live
            // emitters hold separate ranges of the pool.
            ParticleEmitCommand* cmds = (ParticleEmitCommand*)al->alloc(al->user, (u64)p->capacity * 8, 8, 0);
            // No more origins are needed than there are queued bursts, and at least one is
            // allocated so that the upload below has a record to send.
            u32 origin_room = s->frame_burst_count < p->origin_limit ? s->frame_burst_count : p->origin_limit;
            if (!origin_room) origin_room = 1;
            ParticleBurstOrigin* origins = (ParticleBurstOrigin*)al->alloc(al->user, (u64)origin_room * 80, 16, 1);
            u32 origin_count = 0;
            for (u32 slot = 0; slot < p->slots_used; ++slot) {
                ParticleEmitter* e = emitter_of(s, p->slots[slot]);
                // The slot's emitter is gone, either retiring or already retired; it spawns
                // nothing new.
                if (!e) continue;
                // Rewritten each frame, which is how changes made through the setters reach the
                // GPU and how the seed changes between frames.
                write_emitter_record(s, p, e);
                u32 n = e->desc.extra;
                e->desc.extra = 0;
                if (e->desc.rate > 0.0f) {
                    // The fraction carries over so that low rates still emit. At 100 per second
                    // and dt 0.016 the first frame wants 1.6 and spawns 1; the next wants 2.2 and
                    // spawns 2.
                    const f32 want = e->desc.rate * dt + e->desc.carry;
                    const f32 whole = floorf(want);
                    n += (u32)whole;
                    e->desc.carry = want - whole;
                }
                if (n > e->max_particles) n = e->max_particles;
                u32* rec = staged_words(&p->params) + slot * PARTICLE_EMITTER_PARAM_WORDS;
                // Needs no dirty mark of its own: write_emitter_record has just marked the whole
                // record, and the flush comes later in record_pool_passes.
                rec[3] = n;
                for (u32 i = 0; i < n; ++i) cmds[p->emit_count++] = ParticleEmitCommand{slot, i & 0xFFFFu};
                // Bursts share what the continuous spawn left. With room for 100 and 30 already
                // spawned, a burst of 90 gets 70 and the other 20 are dropped.
                u32 budget = e->max_particles - n;
                for (u32 bi = e->desc.burst_first; bi && origin_count < origin_room;) {
                    ParticleQueuedBurst* q = &s->frame_bursts[bi - 1];
                    const u32 m = q->desc.count < budget ? q->desc.count : budget;
                    // Marks the burst as used, even if the budget granted it nothing. When the
                    // origin records run out the loop ends early, and the untouched bursts remain
                    // queued.
                    q->desc.count = 0;
                    budget -= m;
                    if (m) {
                        origins[origin_count] = make_origin(e, &q->desc, m);
                        for (u32 i = 0; i < m; ++i)
                            cmds[p->emit_count++] = ParticleEmitCommand{slot, (origin_count + 1) << 16 | (i & 0xFFFFu)};
                        ++origin_count;
                    }
                    // Follows the 1-based link stored as a float; 0 ends the list.
                    bi = (u32)q->wait_or_next;
                }
            }
            if (p->emit_count) gpu_update_buffer(p->commands, cmds, p->emit_count * 8);
            gpu_update_buffer(p->origins, origins, (origin_count ? origin_count : 1) * PARTICLE_BURST_ORIGIN_BYTES);
            tctx_temp_end(&scratch.temp);
        }
        compact_frame_bursts(s);
        // The simulation's 224 bytes: view-projection, camera right with dt in word 19, camera up,
        // six planes from word 24 and the floor from word 48. Without a camera the matrix, axes
        // and planes stay zero.
        u32 sim[56] = {};
        if (cam) {
            memcpy(sim, cam->view_proj.m, 64);
            vec3 right, up;
            camera_right(&right, cam);
            camera_up(&up, cam);
            memcpy(&sim[16], &right, 12);
            sim[19] = f2u(dt);
            memcpy(&sim[20], &up, 12);
            memcpy(&sim[24], planes, 96);
        } else {
            sim[19] = f2u(dt);
        }
        sim[48] = f2u(s->floor.rect_min.x), sim[49] = f2u(s->floor.rect_min.y);
        sim[50] = f2u(s->floor.rect_max.x), sim[51] = f2u(s->floor.rect_max.y);
        sim[52] = f2u(s->floor.plane_y), sim[53] = f2u(s->floor.height_min);
        // Height is sent as a minimum and an extent, so -2 to 6 becomes -2 and 8.
        sim[54] = f2u(s->floor.height_max - s->floor.height_min), sim[55] = s->floor_mode;
        for (u32 pi = 0; pi < s->pools.count; ++pi) {
            ParticlePool* p = (ParticlePool*)s->pools.items + pi;
            if (p->slots_used) record_pool_passes(s, p, sim, planes);
        }
    }
    // Outside the emitter check, so ranges left by the last destroyed emitter still become free.
    age_retiring(s, dt);
}

// ---- Drawing

void particle_system_draw(ParticleSystem* s, const mat4* view_proj, vec3 right, vec3 up, const ParticleDepthInfo* depth) {
    // Draws what the last prepare produced, so it can be called for another view, although culling
    // used the camera given to prepare.
    if (!is_main_thread() || !s->emitters.count) return;
    u32 u[28] = {};
    memcpy(u, view_proj->m, 64);
    memcpy(&u[16], &right, 12);
    memcpy(&u[20], &up, 12);
    u[19] = f2u(depth ? depth->near_plane : 0.1f);
    u[23] = f2u(depth ? depth->far_plane : 1000.0f);
    // Without depth information the index is all ones and near and far fall back to 0.1 and 1000;
    // a zero width or height yields 0 in place of a division by zero.
    u[24] = depth ? depth->depth_index : 0xFFFFFFFFu;
    u[26] = f2u(depth && depth->width ? 1.0f / (f32)depth->width : 0.0f);
    u[27] = f2u(depth && depth->height ? 1.0f / (f32)depth->height : 0.0f);
    u64 last = 0;
    for (u32 pi = 0; pi < s->pools.count; ++pi) {
        ParticlePool* p = (ParticlePool*)s->pools.items + pi;
        const u64 pipeline = gpu_pipeline_id(p->render_pipeline);
        if (!p->slots_used || !pipeline) continue;
        // Neighbouring pools often share a cached pipeline, and this saves applying it again.
        if (pipeline != last) {
            gpu_apply_pipeline(p->render_pipeline);
            last = pipeline;
        }
        GpuBindings b = {};
        b.srv_buffer_count = 3;
        b.srv_buffers[0] = p->visible;
        b.srv_buffers[1] = p->particles;
        b.srv_buffers[2] = gpu_staged_buffer_handle(&s->materials);
        if (!gpu_bindless_supported()) {
            GpuTexture albedo = s->white;
            for (u32 t = 0; t < p->texture_count; ++t) {
                const GpuTexture tex = p->properties[p->texture_property[t]].texture;
                // The last texture that is set wins, since this path binds a single one.
                if (tex.generation) albedo = tex;
            }
            b.texture_count = 1;
            b.textures[0] = albedo;
        }
        if (!gpu_apply_bindings(&b)) continue;
        gpu_apply_uniform_data(0, u, sizeof u);
        // Pools share one material buffer, so the shader learns from this constant where the
        // pool's words begin.
        gpu_set_push_constants(&p->data_first, 4);
        gpu_draw_indirect(p->draw_args, 0);
    }
}

void particle_system_draw_basis(ParticleSystem* s, const mat4* view_proj, vec3 right, vec3 up) {
    particle_system_draw(s, view_proj, right, up, nullptr);
}

void particle_system_draw_camera(ParticleSystem* s, const Camera* camera) {
    vec3 right, up;
    camera_right(&right, camera);
    camera_up(&up, camera);
    particle_system_draw(s, &camera->view_proj, right, up, nullptr);
}

// The phase callback: passes the HDR target's depth texture on, or the "none" index when there is
// none, together with the camera's planes and the phase's size.
void particle_system_record(Renderer* r, void* phase_context, void* user) {
    ParticleSystem* s = (ParticleSystem*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    if (!p || !p->camera) return;
    vec3 right, up;
    camera_right(&right, p->camera);
    camera_up(&up, p->camera);
    ParticleDepthInfo depth = {};
    const GpuTexture d = gpu_get_render_target_depth_texture(r->hdr_target);
    depth.depth_index = d.generation ? gpu_get_texture_srv_index(d) : 0xFFFFFFFFu;
    depth.near_plane = p->camera->near_plane;
    depth.far_plane = p->camera->far_plane;
    depth.width = p->width;
    depth.height = p->height;
    particle_system_draw(s, &p->camera->view_proj, right, up, &depth);
}

static void particle_system_on_quality(Renderer*, u32 quality, void* user) {
    ((ParticleSystem*)user)->density = quality == 0 ? 0.3f : quality == 1 ? 0.6f : 1.0f;
}

// Registers drawing and quality changes, not simulation, so the owner still calls
// particle_system_prepare each frame. The callbacks keep s as user data and no destroy callback is
// set, so the feature must be removed before the system is destroyed.
RendererFeatureHandle particle_system_add_feature(ParticleSystem* s, Renderer* r) {
    RendererFeatureDesc d = {};
    d.name = "particles";
    d.user_data = s;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = particle_system_record;
    d.set_quality = particle_system_on_quality;
    d.view_mask = 1;
    s->feature = renderer_add_feature(&r->features, &d);
    return s->feature;
}

void particle_system_remove_feature(ParticleSystem* s, Renderer* r) {
    renderer_remove_feature(&r->features, s->feature);
    s->feature = 0;
}

// Path for use without a renderer feature. The compute passes are recorded before the render pass
// opens. With no emitters or no camera it returns before the pass, so the target is not cleared
// either.
void particle_system_render(ParticleSystem* s, const ParticleFrameArgs* args) {
    if (!is_main_thread() || !s->emitters.count || !args->camera) return;
    particle_system_prepare(s, args);
    GpuPassDesc pass = {};
    pass.render_target = s->desc.render_target;
    pass.load_color = args->load;
    pass.load_depth = args->load;
    pass.per_target_clear = 1;
    pass.clear_colors[0][0] = renderer_srgb_to_linear(args->clear_color.x);
    pass.clear_colors[0][1] = renderer_srgb_to_linear(args->clear_color.y);
    pass.clear_colors[0][2] = renderer_srgb_to_linear(args->clear_color.z);
    pass.clear_colors[0][3] = args->clear_color.w;
    gpu_begin_pass(&pass);
    particle_system_draw_camera(s, args->camera);
    gpu_end_pass();
}

// Copies the emitter's four counters for a later read: slot 2 starts at word 9, which is byte 36.
// There is one read-back buffer for the whole system, so requests for several emitters overwrite
// one another.
void particle_emitter_request_counters(ParticleSystem* s, u64 emitter) {
    ParticleEmitter* e = emitter_of(s, emitter);
    ParticlePool* p = e ? pool_of(s, e->pool) : nullptr;
    if (!p) return;
    if (!s->debug_readback.id) s->debug_readback = rw_buffer(16, 4, "particle: debug counters readback", 1);
    gpu_copy_buffer_region(s->debug_readback, 0, gpu_staged_buffer_handle(&p->counters), e->counters_offset * 4, 16);
    gpu_queue_buffer_read(s->debug_readback);
}

// Returns 0 before the first request and while the data is not back yet, so callers poll it over
// later frames.
b32 particle_system_read_counters(ParticleSystem* s, u32 out[4]) {
    return s->debug_readback.id && gpu_get_buffer_read(s->debug_readback, 0, out, 16);
}
