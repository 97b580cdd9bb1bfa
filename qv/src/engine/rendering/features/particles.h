// GPU particles: per-material pools, emitters that own contiguous particle ranges, bursts, the
// per-frame preparation that turns them into emit commands and five compute passes (emit, kickoff,
// simulate, cull, finish), and the "particles" render feature that draws each pool with one
// indirect draw in HDR_TRANSPARENT.
//
//   ParticleSystemInitDesc d = {}; d.renderer = r;
//   ParticleSystem* ps = particle_system_create(&d);
//   particle_system_add_feature(ps, r);
//   ParticleEmitterDesc e = {}; e.max_particles = 256; e.rate = 60; e.life = 1; e.speed = 2;
//   u64 em = particle_emitter_create(ps, &e);                  // a pool of the default material
//   particle_emitter_burst_at(ps, em, 40, &position, 0.0f);
//   each frame: particle_system_prepare(ps, &args); then the renderer draws.
//
// Every particle lives only in GPU buffers. The default material's particle record (96 bytes,
// 24 words): 0-2 position, 3 size now, 4-6 velocity, 7 age, 8 life (0 = dead), 9 colour RGBA8,
// 10 emitter slot, 11 size at birth, 12 size at death, 13 angle, 14 spin, 15-23 reserved.
// Spawning: a command's random source is hash(emitter slot, index, seed word) (particle_hash);
// simulation is explicit Euler: velocity += gravity dt, velocity *= e^(-drag dt), position +=
// velocity dt (particle_cpu_step is the same step on the CPU).
//
// Main lane only.
#pragma once

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/slot_ranges.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/rng.h"

struct AssetSystem;
struct Renderer;

#define PARTICLES_MSG_EMPTY_RECT "particle_system_set_floor: empty height rect (% %)..(% %); using the plane alone"
#define PARTICLES_MSG_NO_TEXTURE_PROPERTY "particle material texture '%' has no matching MAT_PROP_TEXTURE"
#define PARTICLES_MSG_INVALID_POOL "particle_emitter_create: invalid material handle"
#define PARTICLES_MSG_POOL_OVERFLOW "particle pool overflow for material"
#define PARTICLES_MSG_TOO_MANY_EMITTERS \
    "too many emitters per material - raise ParticleSystemInitDesc.max_emitters_per_material"

#define PARTICLE_MATERIAL_WORDS 131072u
#define PARTICLE_MATERIAL_RESERVE_WORDS 524288u  // the material buffer grows in place up to this
#define PARTICLE_EMITTER_PARAM_WORDS 44u
#define PARTICLE_BURST_ORIGIN_BYTES 80u
#define PARTICLE_MAX_ORIGINS 65535u
#define PARTICLE_DEFAULT_STRIDE 24u  // words of the default material's record
#define PARTICLE_NO_TEXTURE 0xFFFFFFFFu

struct ParticleSystemInitDesc {
    GpuRenderTarget render_target;   // without a renderer: the render pipelines' colour target
    u32 sample_count;                // 0 = default 1 (without a renderer)
    u32 default_capacity;            // 0 = default 8192
    u32 max_emitters;                // 0 = default 64
    u32 max_materials;               // 0 = default 72
    u32 max_emitters_per_material;   // 0 = default 64
    Renderer* renderer;              // null: pipelines follow render_target
};

struct ParticlePoolDesc {
    GpuComputePipelineDesc* sim_pipeline;  // null for none
    GpuPipelineDesc* render_pipeline;      // null for none
    u32 particle_stride;     // words; 0 = the simulation's first read-write buffer stride / 4, else 8
    u32 material_data_size;  // words; 0 = 4
    u32 property_count;
    MaterialPropertyDesc properties[MATERIAL_MAX_PROPERTIES];
    u32 texture_count;
    MaterialTextureDesc textures[MATERIAL_MAX_TEXTURES];
    u32 capacity;  // particles; 0 = default_capacity
};

struct ParticleFloorDesc {
    f32 plane_y;
    GpuTexture height_texture;
    vec2 rect_min, rect_max;  // x and z
    f32 height_min, height_max;
};

struct ParticleEmitterDesc {
    u32 max_particles;
    f32 rate;
    f32 life;
    f32 life_random;
    vec2 size;
    vec2 size_max;
    b32 size_link;
    f32 param_0;
    f32 speed;
    f32 param_1;
    vec3 gravity;
    f32 drag;
    f32 param_2;
    f32 speed_random;
    f32 param_3;
    u32 shape;
    f32 radius;
    f32 param_4;
    f32 spread;
    f32 param_5, param_6;
    f32 spin;
    f32 spin_random;
    quat orientation;  // all zero = identity
    b32 param_7;
    vec4 color;
    f32 color_over_life[8][5];  // r, g, b (sRGB), a, time
    u32 color_over_life_count;  // more than 8 counts as 8
    GpuTexture albedo;
    vec4 tint;  // all zero = (1, 1, 1, 1)
    f32 emissive, velocity_stretch, soft_fade;
    b32 collide;
    f32 restitution, friction;
    u64 pool;  // 0 = a pool of its own
    u32 param_8;
    f32 param_9[2];
    f32 param_10;
    vec2 param_range;
    f32 linger;  // 0 = (1 + life_random / 2) x life
    vec3 position;
    // Runtime words (callers pass zeros): continuous-emission carry, extra particles for the next
    // frame, the first and last 1-based index of the emitter's frame-burst list.
    f32 carry;
    u32 extra;
    u32 burst_first, burst_last;
};

struct ParticleEmitter {
    u32 range_first;
    u32 counters_offset;  // slot x 4 + 1
    u32 slot;
    u32 max_particles;
    u64 pool;
    b32 owns_pool;
    ParticleEmitterDesc desc;
};

struct ParticleBurstDesc {
    u32 count;
    vec3 position;
    quat orientation;  // all zero = the emitter's
    f32 scale;         // <= 0 = 1
    vec4 color;        // all zero = the emitter's
    f32 delay;         // > 0 queues the burst
    vec4 extra;
    f32 factor_a, factor_b, factor_c, factor_d;  // <= 0 = 1, times scale
};

struct ParticleQueuedBurst {
    u64 emitter;
    ParticleBurstDesc desc;
    f32 wait_or_next;  // pending: seconds left; frame list: 1-based index of the emitter's next burst
};

struct ParticleFrameArgs {
    f32 dt;
    const Camera* camera;
    b32 load;
    vec4 clear_color;  // sRGB with alpha
};

struct ParticleEmitCommand {
    u32 slot;
    u32 origin_index;  // (origin + 1) << 16 | (i & 0xFFFF)
};

struct ParticleBurstOrigin {
    vec3 position;
    f32 factor_b;
    quat orientation;
    u32 count;
    u32 color;
    f32 factor_a;
    f32 factor_d;
    vec4 extra;
    f32 factor_c;
    u32 zero[3];
};
static_assert(sizeof(ParticleBurstOrigin) == PARTICLE_BURST_ORIGIN_BYTES, "burst origins are 80 bytes");

struct ParticleProperty {
    u32 name_hash;
    u32 type;
    u32 offset;
    u32 array_count;
    u32 texture_kind;
    GpuTexture texture;
    const char* name;
};

struct ParticleRetiring {
    u32 slot, first, count;
    f32 seconds;
};

struct ParticlePool {
    ParticleProperty properties[MATERIAL_MAX_PROPERTIES];
    u32 property_count;
    u32 texture_property[MATERIAL_MAX_TEXTURES];  // per texture, its property index
    u32 texture_count;
    u32 data_first, data_token, data_words;
    GpuComputePipeline sim_pipeline;
    GpuPipeline render_pipeline;
    u32 capacity, stride;
    SlotRanges ranges;  // free particle ranges and the bump top
    u32 alive_flag;     // 0: alive a is current
    u32 origin_limit;
    Arena* arena;          // "particle: material"
    Allocator* allocator;  // over the arena, kept in it (pools move inside their handle array)
    u64* slots;         // emitter handle by slot
    u32 slots_used;
    u32* free_slots;
    u32 free_slot_count;
    ParticleRetiring* retiring;
    u32 retiring_count, retiring_capacity;
    u32 emit_count;
    GpuBuffer particles, alive[2], visible, merged, dispatch_args, draw_args, commands, origins;
    GpuStagedBuffer dead, counters, params;
};

struct ParticleSystem {
    Arena* arena;  // "particle: system struct"
    Allocator allocator;
    ParticleSystemInitDesc desc;
    Arena* emitter_arena;
    Allocator emitter_allocator;
    HandleArray emitters;  // ParticleEmitter
    Arena* pool_arena;
    Allocator pool_allocator;
    HandleArray pools;  // ParticlePool
    struct PipelineEntry {
        u32 name_hash;
        u64 pipeline;
    } *sim_cache, *render_cache;
    u32 sim_cache_count, render_cache_count;
    Arena* sim_cache_arena;  // "particle: sim pipeline cache"
    Allocator sim_cache_allocator;
    Arena* render_cache_arena;  // "particle: render pipeline cache"
    Allocator render_cache_allocator;
    Arena* texture_arena;  // "particle: texture cache"
    Allocator texture_allocator;
    struct TextureEntry {
        u64 asset;
        GpuTexture texture;
    } *texture_cache;
    u32 texture_cache_count, texture_cache_capacity;
    Arena* pending_arena;  // "particle: pending bursts"
    Allocator pending_allocator;
    Arena* burst_arena;  // "particle: frame bursts"
    Allocator burst_allocator;
    ParticleQueuedBurst* pending;
    u32 pending_count, pending_capacity;
    ParticleQueuedBurst* frame_bursts;
    u32 frame_burst_count, frame_burst_capacity;
    Arena* material_arena;
    Allocator material_allocator;
    GpuStagedBuffer materials;  // "particle materials"
    GpuComputePipeline emit_pipeline, kickoff_pipeline, cull_pipeline, finish_pipeline;
    GpuTexture white, zero_height;
    Rng rng;
    f32 density;
    ParticleFloorDesc floor;
    u32 floor_mode;
    RendererFeatureHandle feature;
    u64 default_pool;
    GpuBuffer debug_readback;
    u32 frame_seed;  // advances every prepared frame
};

ParticleSystem* particle_system_create(const ParticleSystemInitDesc* desc);
void particle_system_destroy(ParticleSystem* system);
u64 particle_pool_create(ParticleSystem* system, const ParticlePoolDesc* desc);
void particle_pool_destroy(ParticleSystem* system, u64 pool);
ParticlePoolDesc* particle_pool_desc_default(ParticleSystem* system);
u64 particle_system_default_pool(ParticleSystem* system);
void particle_pool_desc_default_state(ParticlePoolDesc* desc);
b32 particle_pool_has_room(ParticleSystem* system, u64 pool, u32 particles);
void particle_pool_set_float(ParticleSystem* s, u64 pool, const char* name, f32 v);
void particle_pool_set_float_at(ParticleSystem* s, u64 pool, const char* name, u32 index, f32 v);
void particle_pool_set_uint(ParticleSystem* s, u64 pool, const char* name, u32 v);
void particle_pool_set_uint_at(ParticleSystem* s, u64 pool, const char* name, u32 index, u32 v);
void particle_pool_set_vec2(ParticleSystem* s, u64 pool, const char* name, vec2 v);
void particle_pool_set_vec3(ParticleSystem* s, u64 pool, const char* name, vec3 v);
void particle_pool_set_vec4(ParticleSystem* s, u64 pool, const char* name, vec4 v);
void particle_pool_set_vec4_at(ParticleSystem* s, u64 pool, const char* name, u32 index, vec4 v);
void particle_pool_set_texture(ParticleSystem* s, u64 pool, const char* name, GpuTexture texture);
void particle_pool_set_raw(ParticleSystem* s, u64 pool, u32 word_offset, const void* bytes, u32 length);
b32 particle_pool_find_property(ParticleSystem* s, u64 pool, const char* name, ParticlePool** out_pool,
                                ParticleProperty** out_property);
// The pool's material data words (the CPU copy).
u32* particle_pool_words(ParticleSystem* s, u64 pool);
f32 particle_system_get_density(ParticleSystem* system);
void particle_system_set_floor(ParticleSystem* system, const ParticleFloorDesc* floor);

u64 particle_emitter_create(ParticleSystem* system, const ParticleEmitterDesc* desc);
// Writes an emitter's pool-wide values (tint, forces, sizes, colour over life, albedo) into a pool
// of the default material's layout; emitters without a pool get them this way.
void particle_pool_apply_emitter_desc(ParticleSystem* system, u64 pool, const ParticleEmitterDesc* desc);
void particle_emitter_destroy(ParticleSystem* system, u64 emitter);
void particle_emitter_burst(ParticleSystem* system, u64 emitter, const ParticleBurstDesc* burst);
void particle_emitter_burst_at(ParticleSystem* system, u64 emitter, u32 count, const vec3* position, f32 delay);
void particle_emitter_set_rate(ParticleSystem* system, u64 emitter, f32 rate);
void particle_emitter_set_position(ParticleSystem* system, u64 emitter, const vec3* position);
void particle_emitter_emit(ParticleSystem* system, u64 emitter, u32 count);
// The emitter's 44-word GPU record as the next preparation writes it (seed word 15 from the caller).
void particle_emitter_params(const ParticleSystem* system, const ParticleEmitter* emitter, f32 seed,
                             u32 out[PARTICLE_EMITTER_PARAM_WORDS]);

void particle_system_prepare(ParticleSystem* system, const ParticleFrameArgs* args);
RendererFeatureHandle particle_system_add_feature(ParticleSystem* system, Renderer* renderer);
void particle_system_remove_feature(ParticleSystem* system, Renderer* renderer);
void particle_system_record(Renderer* renderer, void* phase_context, void* system);
struct ParticleDepthInfo {
    u32 depth_index;  // shader-visible index of the depth texture; 0xFFFFFFFF = none
    f32 near_plane, far_plane;
    u32 width, height;
};
void particle_system_draw(ParticleSystem* system, const mat4* view_proj, vec3 right, vec3 up,
                          const ParticleDepthInfo* depth);
void particle_system_draw_camera(ParticleSystem* system, const Camera* camera);
void particle_system_draw_basis(ParticleSystem* system, const mat4* view_proj, vec3 right, vec3 up);
void particle_system_render(ParticleSystem* system, const ParticleFrameArgs* args);
void particle_emitter_request_counters(ParticleSystem* system, u64 emitter);
b32 particle_system_read_counters(ParticleSystem* system, u32 out[4]);

// The emit shaders' random source and the CPU form of one simulation step (tests and benchmarks).
u32 particle_hash(u32 a, u32 b, u32 c);
// A spawned particle of the default material: position, velocity and life from its command.
struct ParticleCpu {
    vec3 position;
    vec3 velocity;
    f32 age, life;
};
ParticleCpu particle_cpu_spawn(const u32 params[PARTICLE_EMITTER_PARAM_WORDS], u32 index);
void particle_cpu_step(ParticleCpu* p, vec3 gravity, f32 drag, f32 dt);
