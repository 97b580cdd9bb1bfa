// The effects world: effects defined once (particle bursts, local lights, trails, beams, decals)
// and played at positions the game names, with delayed elements and a request buffer that any
// lane may fill for the next frame update.
//
//   VfxWorldDesc d = {}; d.particles = ps; d.renderer = r; d.trails = ts;
//   vfx_world_install(ecs, &d);                       // main thread, once
//   VfxWorld* w = vfx_world_get(ecs);
//   u64 hit = vfx_define(w, &def);
//   vfx_play(w, hit, &placement);                     // main thread
//   vfx_request(w->requests, hit, &placement);        // any lane
//   every frame: vfx_world_update(ecs, &camera, dt); then the trail and particle preparation.
#pragma once

#include "qv/shaders/vfx_render_modes.hlsli"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/decals.h"
#include "qv/src/engine/rendering/features/particles.h"
#include "qv/src/engine/rendering/features/trails.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/memory.h"

struct AssetSystem;
struct EcsWorld;
struct Renderer;

#define VFX_ELEM_MAX 32u
#define VFX_STOP_MAX 8u
#define VFX_TABLE_MATERIALS 32u
#define VFX_TABLE_ROWS 128u
#define VFX_TABLE_ROW_ENTRIES 20u
#define VFX_CACHE_ENTRIES 128u
#define VFX_AMBIENT_VOLUMES 4u
#define VFX_ELEM_CAPACITY_MAX (1u << 20)  // particles one element's estimate may ask for

#define VFX_ELEM_PARTICLES 0u
#define VFX_ELEM_LIGHT 1u
#define VFX_ELEM_TRAIL 2u
#define VFX_ELEM_BEAM 3u
#define VFX_ELEM_DECAL 4u

#define VFX_TAG "vfx"
#define VFX_MSG_NO_PARTICLES "vfx_world_create: VfxWorldDesc.particles is required"
#define VFX_MSG_DROPPED "vfx: % plays past the % the request buffer holds this frame were dropped"
#define VFX_MSG_TOO_MANY_ELEMENTS "vfx: '%' has % elements, VFX_ELEM_MAX is %; the tail is dropped"
#define VFX_MSG_LIGHT_NO_RENDERER "vfx: '%' has a light element but VfxWorldDesc.renderer is NULL"
#define VFX_MSG_TRAIL_NO_TRAILS "vfx: '%' has a trail element but VfxWorldDesc.trails is NULL"
#define VFX_MSG_BEAM_NO_TRAILS "vfx: '%' has a beam element but VfxWorldDesc.trails is NULL"
#define VFX_MSG_DECAL_NO_RENDERER "vfx: '%' has a decal element but VfxWorldDesc.renderer is NULL"
#define VFX_MSG_TABLES_FULL "vfx: % table materials are full (% rows each), the element is dropped"
#define VFX_MSG_TOO_MANY_LOOPS "vfx: % loops live, dropping '%'"
#define VFX_MSG_BLOB_TOO_MANY "vfx: '%' authors % elements, VFX_ELEM_MAX is % -- dropping the tail"
#define VFX_MSG_BLOB_REFUSED "vfx: '%' is refused: % does not hold % records"
#define VFX_MSG_BLOB_BAD_REF "vfx: '%' is refused: element % refers to a % where a % belongs"
#define VFX_MSG_MATERIAL_NOT_LOADED "vfx: particle material '%' is not loaded; the element falls back to the default"
#define VFX_MSG_AMBIENT_FULL "vfx: % ambient volumes are live"
#define VFX_MSG_DELAYED_FULL "vfx: % delayed elements waiting, '%' element % is dropped"

// Table material properties: offsets (in floats) inside the table block of a pool's material data.
#define VFX_TABLE_FLOATS 10263u
#define VFX_TABLE_VEC4S 2560u

// Effect blobs: the file form of a definition (little-endian; the layout is the format).
QV_REFLECT() struct VfxStopBlob {
    f32 t;
    vec4 color;
};

QV_REFLECT() struct VfxElemBlob {
    u32 kind;
    BlobAssetRef texture;  // TextureBlobAsset
    f32 additive;
    BlobPtr color;  // VfxStopBlob
    f32 delay, count, rate;
    vec2 life, speed, size;
    f32 size_ease;
    vec2 size_max;
    b32 size_linked;
    vec3 dir;
    vec2 spread_deg;
    vec3 gravity;
    f32 drag, radius;
    vec3 plane_right, plane_up;
    f32 velocity_align;
    vec2 spin, rotation;
    f32 z_offset;
    u32 shape, pool;
    f32 emissive, velocity_stretch, soft_fade;
    b32 collide;
    f32 restitution, friction;
    u32 render;
    f32 ring_width, lit, damping;
    vec2 vspeed, height;
    f32 back, scatter;
    b32 uniform_angle;
    u32 scale_mask;
    vec3 light_color;
    f32 light_intensity, light_radius, light_life, light_curve;
    vec3 light_offset;
    f32 trail_width;
    vec2 trail_width_scale;
    vec4 trail_color;
    f32 trail_life, trail_fade, trail_length, trail_speed, trail_min_distance;
    u32 trail_max_points, trail_orientation;
    b32 trail_fade_over_age;
    BlobAssetRef material;  // ParticleMaterialBlobAsset
};

QV_REFLECT() struct VfxBlobAsset {
    BlobAssetHeader header;
    StringBlob name;
    BlobPtr elements;  // VfxElemBlob
};

static_assert(sizeof(VfxStopBlob) == 20, "stop records are 20 bytes");
static_assert(sizeof(VfxElemBlob) == 392 && offsetof(VfxElemBlob, material) == 368 &&
                  offsetof(VfxElemBlob, trail_color) == 320 && offsetof(VfxElemBlob, size_ease) == 84,
              "element records are 392 bytes");
static_assert(sizeof(VfxBlobAsset) == 80 && offsetof(VfxBlobAsset, elements) == 64, "effect blobs start with 80 bytes");

struct VfxAmbientDesc {
    u32 count;        // 0 = 900
    f32 volume[4];    // each else 70, 5, 2.5, 0.8
    f32 size_px[2];   // each else 70, 24
    vec3 day_color;
    vec3 night_color;
    f32 glint[3];     // z else 5
};

struct VfxAmbientEnv {
    f32 time;
    f32 night;
    f32 unit;  // else 1
    vec3 sun_dir;
    vec3 sun_color;
    vec3 wind;
};

struct VfxAmbientVolume {
    u32 active;
    u64 pool;
    u64 emitter;
    VfxAmbientDesc desc;
    VfxAmbientEnv env;
};

struct VfxCacheEntry {
    u64 asset;
    u64 value;  // GpuTexture bits or a particle pool
};

struct VfxWorldDesc {
    ParticleSystem* particles;  // required
    Renderer* renderer;         // null disables light and decal elements
    TrailSystem* trails;        // null disables trail and beam elements
    u32 max_loops;              // 0 = 32
    u32 max_delayed;            // 0 = 4096; also plays per frame of the request buffer
    u32 max_lights;             // 0 = 16
    u32 table_pool_particles;   // 0 = 8192
};

struct VfxStop {
    f32 t;
    vec4 color;
};

struct VfxElem {
    u32 kind;
    GpuTexture texture;
    f32 additive;
    VfxStop stops[VFX_STOP_MAX];
    u32 stop_count;
    b32 no_stop_tint;
    f32 delay;
    f32 count;
    f32 rate;
    vec2 life;
    vec2 speed;
    vec2 size;
    vec2 size_max;
    b32 size_linked;
    f32 size_ease;
    vec3 dir;
    vec2 spread_deg;
    vec3 gravity;
    f32 drag;  // else 1; the velocity slows by e^(-k dt), k the larger of drag and damping
    f32 radius;
    vec3 plane_right, plane_up;
    f32 velocity_align;  // above 0: the quad turns along the velocity seen on its plane
    vec2 spin;
    vec2 rotation;
    f32 z_offset;
    u32 shape;
    u32 pool;
    f32 emissive;
    f32 velocity_stretch;  // above 0: a streak along the velocity, longer by this per unit of speed
    f32 soft_fade;
    b32 collide;
    f32 restitution, friction;
    u64 material;
    b32 absolute_count;
    u32 render;  // VFX_RENDER_…
    f32 ring_width;
    f32 lit;
    f32 damping;  // slows the velocity (with drag, the larger of the two) and the spin
    vec2 vspeed;
    vec2 height;
    f32 back;
    f32 scatter;
    b32 uniform_angle;
    u32 scale_mask;
    u32 material_row;
    vec3 light_color;
    f32 light_intensity;
    f32 light_radius;
    f32 light_life;
    f32 light_curve;
    vec3 light_offset;
    f32 trail_width;
    vec2 trail_width_scale;
    vec4 trail_color;
    f32 trail_life;
    f32 trail_fade;
    f32 trail_length;
    f32 trail_speed;
    f32 trail_min_distance;
    u32 trail_max_points;
    u32 trail_orientation;
    b32 trail_fade_over_age;
    f32 trail_fade_start;
    f32 trail_option;
    b32 trail_multiply;
    u64 decal_textures[4];  // texture assets of the decal system
    u32 decal_texture_count;
    vec2 decal_size;
    f32 decal_depth;
    vec4 decal_color;
    f32 decal_emissive;
    f32 decal_decay;
    f32 decal_fade_start, decal_fade_end;
    b32 decal_random_rotation;
    u8 decal_layer_byte;
};

struct VfxDef {
    const char* name;  // "?" in log lines when null
    VfxElem elements[VFX_ELEM_MAX];
    u32 count;
    u32 instances;  // 0 = 1
};

// A beam: a two-point trail made at define time, growing from start to end and fading.
struct VfxBeam {
    u64 trail;
    u32 active;
    u32 held;  // by a loop
    f32 age, life;
    vec3 start, end;
    f32 width, width_head, width_tail;
    f32 fade, length, speed;
    vec4 color;
};

struct VfxDecal {
    u64 decal;
    u32 created;
    u32 active;
    f32 age;
    DecalDesc desc;
    vec4 base_color;
    f32 base_emissive;
    f32 decay;
    f32 fade_start, fade_end;
    f32 last_alpha;
};

struct VfxElemRuntime {
    u64 emitter;
    u32 emitter_created;
    quat base_rotation;
    u32 table_material;
    VfxBeam* beams;
    u32 beam_count;
    VfxDecal* decals;
    u32 decal_count;
    u32 decal_cursor;
    quat launch_rotation;  // the base rotation as the particle system receives it (see vfx_burst_desc)
};

// One slot of the definitions pool.
struct VfxDefSlot {
    VfxDef def;
    VfxElemRuntime runtime[VFX_ELEM_MAX];
};

struct VfxPlacement {
    vec3 position;
    vec3 direction;     // zero keeps the emitter's orientation
    f32 roll;           // radians about +Y after the direction
    f32 scale;          // else 1
    f32 count_scale;    // else 1
    vec4 tint;          // burst colour when non-zero
    f32 burst_extra[4];
    f32 channel[4];     // each else 1
    f32 intensity;      // else 1
    vec3 end_point;     // a beam's far end
};

struct VfxRequest {
    u64 effect;
    VfxPlacement placement;
};

struct VfxWorld;

struct VfxRequestBuffer {
    u32 capacity;
    u32 count;  // atomic
    VfxRequest* entries;
    u32 dropped;  // atomic
    VfxWorld* world;
};

#define VFX_LOOP_POINTS 8u

struct VfxLoopPoint {
    vec3 position;
    vec3 tag;  // the trail system's tagged-point vector
    f32 alpha;
    u32 cut;
};

struct VfxLoop {
    u64 effect;
    vec3 position;
    vec3 end_point;
    u32 end_set;
    VfxPlacement placement;
    f32 rate;
    f32 carry[VFX_ELEM_MAX];
    u64 trails[VFX_ELEM_MAX];
    VfxBeam* beams[VFX_ELEM_MAX];
    VfxLoopPoint points[VFX_LOOP_POINTS];
    u32 point_count;
    u32 stop;
};

struct VfxTableMaterial {
    GpuTexture texture;
    u64 pool;
    u32 rows_used;
    u32 lit;
};

struct VfxLighting {
    vec3 sun_dir;
    vec3 sun_color;
    vec3 ambient;
    vec3 fog_color;
    vec3 fog_sun_color;
    vec2 fog;
};

// A fading local light of a play: the renderer light is made once per slot and reused.
struct VfxLight {
    u64 light;
    u32 created;
    u32 active;
    f32 age, life, curve;
    vec3 position, color;
    f32 intensity, radius;
};

struct VfxDelayed {
    f32 remaining;
    u64 effect;
    u32 element;
    u32 serial;
    VfxPlacement placement;
};

struct VfxRetiringTrail {
    u64 trail;
    f32 remaining;
};

struct VfxWorld {
    ParticleSystem* particles;
    Renderer* renderer;
    TrailSystem* trails;
    Arena* arena;
    Allocator allocator;
    HandleArray defs;   // VfxDefSlot
    HandleArray loops;  // VfxLoop
    u32 max_loops;
    u32 table_pool_particles;
    VfxTableMaterial tables[VFX_TABLE_MATERIALS];
    u32 table_count;
    VfxLight* lights;
    u32 light_count;
    VfxDelayed* delayed;
    u32 delayed_count, delayed_capacity;
    VfxRetiringTrail* retiring;
    u32 retiring_count, retiring_capacity;
    u32 active;
    f32 intensity_scale;
    VfxLighting lighting;
    vec3 camera_pos;
    u32 play_serial;
    VfxAmbientVolume ambient[VFX_AMBIENT_VOLUMES];
    VfxCacheEntry textures[VFX_CACHE_ENTRIES];
    u32 texture_count;
    VfxCacheEntry materials[VFX_CACHE_ENTRIES];
    u32 material_count;
    VfxRequestBuffer* requests;  // the "VfxRequests" cell
    EcsWorld* installed_in;      // the ECS world whose resource points at the cell, if any
    VfxRequestBuffer request_buffer;
};

// World
VfxWorld* vfx_world_create(const VfxWorldDesc* desc);
void vfx_world_destroy(VfxWorld* world);
// Main thread: creates a world and publishes it as the ECS resource "VfxRequests".
VfxWorld* vfx_world_install(EcsWorld* ecs, const VfxWorldDesc* desc);
// The installed world; null when none is installed or the installed one was destroyed
// (vfx_world_destroy clears the resource of the ECS world it was installed in).
VfxWorld* vfx_world_get(EcsWorld* ecs);
void vfx_world_update(EcsWorld* ecs, const Camera* camera, f32 dt);
void vfx_update(VfxWorld* world, const Camera* camera, f32 dt);
// Any lane: 1 when queued for the next update, 0 when the buffer was full.
u32 vfx_request(VfxRequestBuffer* buffer, u64 effect, const VfxPlacement* placement);
void vfx_set_intensity_scale(VfxWorld* world, f32 scale);
u32 vfx_loop_count(VfxWorld* world);

// Definitions
u64 vfx_define(VfxWorld* world, const VfxDef* def);
void vfx_undefine(VfxWorld* world, u64 effect);
VfxDefSlot* vfx_def_slot(VfxWorld* world, u64 effect);
u32 vfx_elem_capacity(const VfxElem* elem, u32 instances);
void vfx_def_jitter(VfxDef* def, u32 seed, f32 amount);
u32 vfx_scaled_count(VfxWorld* world, f32 count);
quat vfx_emitter_rotation(const VfxElem* elem);

// Table materials
VfxTableMaterial* vfx_table_material_acquire(VfxWorld* world, GpuTexture texture, u32 capacity);
void vfx_table_rows_write(VfxWorld* world, VfxTableMaterial* table, u32 row, const VfxElem* elem);
void vfx_table_row_set(VfxWorld* world, VfxTableMaterial* table, u32 row, u32 entry, vec4 value);
void vfx_table_material_set_lighting(VfxWorld* world, VfxTableMaterial* table);
void vfx_set_lighting(VfxWorld* world, const VfxLighting* lighting);
// The row entries an element writes (entries 0-18; entry 19 stays zero).
void vfx_table_row_values(const VfxElem* elem, vec4 out[VFX_TABLE_ROW_ENTRIES]);

// Playing
void vfx_play(VfxWorld* world, u64 effect, const VfxPlacement* placement);
void vfx_play_at(VfxWorld* world, u64 effect, vec3 position);
void vfx_spawn_element(VfxWorld* world, VfxDefSlot* slot, u32 element, const VfxPlacement* placement, u32 serial);
// The burst of a play (rotation, channels), without emitting it. The particle system receives
// its rotation after a quarter turn about +X: effects launch along local +Z, its emit pass along +Y.
ParticleBurstDesc vfx_burst_desc(const VfxDefSlot* slot, u32 element, const VfxPlacement* placement, vec3 position,
                                 u32 count);
void vfx_particles_burst(VfxWorld* world, VfxDefSlot* slot, u32 element, const VfxPlacement* placement, vec3 position,
                         u32 count);
// The burst count of a particle element for a placement, at most the element's capacity.
u32 vfx_burst_count(VfxWorld* world, const VfxElem* elem, const VfxPlacement* placement, u32 instances);
void vfx_delayed_update(VfxWorld* world, f32 dt);

// Lights, beams and decals
void vfx_light_spawn(VfxWorld* world, const VfxElem* elem, const VfxPlacement* placement, vec3 position);
void vfx_lights_update(VfxWorld* world, f32 dt);
VfxBeam* vfx_beam_acquire(VfxWorld* world, VfxElemRuntime* runtime);
void vfx_beam_start(VfxBeam* beam, const VfxElem* elem, const VfxPlacement* placement, vec3 start, vec3 end);
void vfx_beam_spawn(VfxWorld* world, VfxElemRuntime* runtime, const VfxElem* elem, const VfxPlacement* placement,
                    vec3 start);
// Head and tail distances along the beam at its age, its alpha factor and width.
struct VfxBeamShape {
    f32 head, tail, alpha, width;
};
VfxBeamShape vfx_beam_shape(const VfxBeam* beam);
void vfx_beam_draw(VfxWorld* world, VfxBeam* beam);
void vfx_beam_trail_desc(TrailDesc* out, const VfxElem* elem, b32 beam);
void vfx_decal_spawn(VfxWorld* world, VfxElemRuntime* runtime, const VfxElem* elem, const VfxPlacement* placement,
                     vec3 position, u32 serial);
// A decal's alpha at its age (decay and fade window) times its base alpha.
f32 vfx_decal_alpha(const VfxDecal* decal);
void vfx_beams_decals_update(VfxWorld* world, f32 dt);
void vfx_retired_trails_update(VfxWorld* world, f32 dt);

// Loops
u64 vfx_loop_start(VfxWorld* world, u64 effect, vec3 position);
void vfx_loop_stop(VfxWorld* world, u64 loop);
void vfx_loop_set_position(VfxWorld* world, u64 loop, vec3 position);
void vfx_loop_set_end(VfxWorld* world, u64 loop, vec3 end);
void vfx_loop_set_placement(VfxWorld* world, u64 loop, const VfxPlacement* placement);
void vfx_loop_set_rate(VfxWorld* world, u64 loop, f32 rate);
// The tag reaches tagged trail points (orientation 2).
void vfx_loop_add_point(VfxWorld* world, u64 loop, vec3 position, vec3 tag, f32 alpha);
void vfx_loop_cut(VfxWorld* world, u64 loop);
void vfx_loop_clear(VfxWorld* world, u64 loop);
VfxLoop* vfx_loop_get(VfxWorld* world, u64 loop);
void vfx_loop_release(VfxWorld* world, VfxLoop* loop);
void vfx_loops_remove_stopped(VfxWorld* world);
void vfx_loops_update(VfxWorld* world, f32 dt);

// Blob effects. A blob whose element or stop arrays hold other records, or whose references name
// other asset types, is refused with one ERROR naming it (handle 0).
u64 vfx_define_blob(VfxWorld* world, AssetSystem* assets, const VfxBlobAsset* blob);
GpuTexture vfx_texture_get(VfxWorld* world, AssetSystem* assets, const BlobAssetRef* ref);
u64 vfx_particle_material_get(VfxWorld* world, AssetSystem* assets, const BlobAssetRef* ref);

// Ambient volumes: long-lived particle pools around the camera (at most 4; ids 1 to 4).
u32 vfx_ambient_add(VfxWorld* world, const VfxAmbientDesc* desc);
void vfx_ambient_remove(VfxWorld* world, u32 id);
void vfx_ambient_set_environment(VfxWorld* world, u32 id, const VfxAmbientEnv* env);
void vfx_ambient_update(VfxWorld* world, const Camera* camera);
// The camera's forward vector (its rotation applied to (0, 0, -1)); a zero rotation gives zero.
vec3 vfx_camera_forward(quat rotation);
