// Scatter: many static mesh instances of a few species, grouped in at most 8 fields per world.
// This file holds the block's state, field creation, species resolution, the quality levels and
// the LOD distance ranges they select, and the per-field accessors.
//
//   scatter_init(w);                                          // main lane, once per world
//   ScatterFieldDesc d = {}; d.species = species; d.species_count = 3; d.follow_camera = 1;
//   d.quality = -1;                                           // the renderer's current quality
//   u32 field = scatter_field_create(w, renderer, &d);
//   ScatterState* s = scatter_state_get(w);
//   scatter_field_set_viewer(s, field, vec3{0, 0, 0});
//
// Quality levels are 0..3 and select one entry of every four-entry per-quality array. Distances
// are measured in the XZ plane; LOD ranges are kept squared, near inclusive and far exclusive.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/engine/procgen/geometry/pg_scatter.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct Renderer;

#define SCATTER_MAX_FIELDS 8u
#define SCATTER_MAX_SPECIES 32u
#define SCATTER_MAX_LODS 2u
#define SCATTER_LOD_NEVER 1e15f  // a far distance that does not end, and the near end of a missing LOD

#define SCATTER_MSG_NO_STATE "scatter: call scatter_init first"
#define SCATTER_MSG_TOO_MANY_FIELDS "scatter: more than % fields"
#define SCATTER_MSG_SPECIES_COUNT "scatter: % species"
#define SCATTER_MSG_LODS "scatter: species % has % LODs, the limit is %"
#define SCATTER_MSG_ENDLESS_DESC "scatter: an endless field needs a cell size, a radius, pg species and pool sizes"
#define SCATTER_MSG_NO_FIELD "scatter: field % was never created"
#define SCATTER_MSG_NOT_ENDLESS "scatter: field % is not endless"
#define SCATTER_MSG_IS_ENDLESS "scatter: field % is endless"
#define SCATTER_MSG_SPECIES_INDEX "scatter: placement % names species % of the field's %"
#define SCATTER_MSG_VARIANT_INDEX "scatter: placement % names variant % of the species' %"
#define SCATTER_MSG_POOL_SHORT "scatter: endless species % wants % placements, its pool holds %"

// A collider of a placement: kind 0 none, 1 capsule, 2 sphere, 3 box.
struct ScatterColliderDesc {
    u32 kind;
    vec3 offset;  // from the placement position, world axes
    f32 radius;   // capsule, sphere
    f32 height;   // capsule
    vec3 half_extents;
};

struct ScatterPart {
    u64 submesh;
    u64 material;
    u32 casts_shadow;
    u32 instance_flags;
};

struct ScatterPartList {
    const ScatterPart* parts;
    u32 count;
};

struct ScatterSpeciesDesc {
    u32 variants_a;  // 0 counts as 1
    u32 variants_b;
    u32 lod_count;   // 0 counts as 1; at most 2
    // One per (variant, LOD) at ((va * b) + vb) * lods + lod.
    const ScatterPartList* part_lists;
    const char* material_param;  // null, or a vec4 property each placed instance sets
    f32 lod0_distance[4];        // per quality: where LOD 0 ends; <= 0 never
    f32 lod1_distance[4];
    f32 lod_overlap;             // LOD 1 starts this much before LOD 0 ends
    f32 density_scale[4];        // endless fields; all zero = 1
    ScatterColliderDesc collider;
};

// The window of an endless field's regeneration, given to the cell callback.
struct ScatterCellArea {
    vec2 min;  // (x, z)
    vec2 max;
    i32 cell_x;
    i32 cell_z;
};

struct ScatterEndless;
struct ScatterPlacement;

// What the cell callback adds to: its placement list and the window's scatter grid.
struct ScatterCellContext {
    ScatterEndless* endless;
    PgScatterGrid* grid;
    u32 capacity;
    u32 count;
    u32 limit;  // 0: none
    ScatterPlacement* items;
    Allocator* allocator;  // the cell arena's
};

typedef void (*ScatterCellFn)(void* user, const ScatterCellArea* area, ScatterCellContext* context);

struct ScatterFieldDesc {
    b32 endless;
    const ScatterSpeciesDesc* species;
    u32 species_count;  // 1 to 32
    b32 follow_camera;
    i32 quality;        // < 0: the renderer's current quality
    f32 lod_margin;
    f32 refresh_interval;  // <= 0 or NaN: 0.4 s
    f32 refresh_distance;  // <= 0: 10
    // Endless fields only.
    f32 cell_size;
    i32 radius_cells;
    u32 seed;
    const PgScatterSpecies* pg_species;
    const u32* pool_sizes;
    PgScatterHeightFn sample_height;  // handed to the procedural scatter unchanged
    PgScatterNormalFn sample_normal;
    void* sample_user;
    ScatterCellFn cell_fn;
    void* cell_user;
};

struct ScatterSpecies {
    u32 variants_a;
    u32 variants_b;
    u32 lod_count;
    f32 lod0_distance[4];
    f32 lod1_distance[4];
    f32 lod_overlap;
    f32 density_scale[4];
    ScatterColliderDesc collider;
};

// One endless field's records: a persistent arena, a cell arena reset by every regeneration, the
// procedural species, the pools and the placement table the pools show.
struct ScatterEndless {
    Arena* persistent_arena;
    Allocator persistent;
    Arena* cell_arena;
    Allocator cell;
    f32 cell_size;
    i32 radius_cells;
    u32 seed;
    PgScatterSpecies* pg_species;
    u32* pool_sizes;
    PgScatterHeightFn sample_height;
    PgScatterNormalFn sample_normal;
    void* sample_user;
    ScatterCellFn cell_fn;
    void* cell_user;
    ScatterPlacement* placements;  // sum of pool_sizes
    u32* species_start;            // species_count + 1
    i32 cell_x;
    i32 cell_z;
    b32 has_cell;
    u32 generation;
    u32 regen_count;
    f32 last_regen_us;
    f32 max_regen_us;
};

struct ScatterField {
    u32 in_use;
    b32 endless;
    b32 follow_camera;
    i32 quality;
    f32 lod_margin;
    f32 refresh_interval;
    f32 refresh_distance;
    u32 species_count;
    ScatterSpecies* species;
    f32* lod_near_sq;  // species * 2 + lod
    f32* lod_far_sq;
    i32 applied_quality;  // -1 forces a rebuild
    b32 viewer_set;
    vec3 viewer;
    f32 refresh_timer;
    vec3 refresh_position;
    b32 refreshed;
    b32 dirty;
    b32 cull_now;
    b32 clear_requested;
    f32 cull_x;
    f32 cull_z;
    u32 instance_count;
    ScatterEndless* endless_state;
};

struct ScatterState {
    ScatterField* fields;  // SCATTER_MAX_FIELDS
    u32 field_count;
    Allocator allocator;   // over `arena`
    b32 camera_valid;
    vec3 camera_position;
    Arena* arena;          // the block's arena; released by the next scatter_init
};

// One instance of a species.
struct ScatterPlacement {
    u32 species;
    vec3 position;
    quat rotation;
    vec3 scale;
    u32 variant_a;  // below the species' variant counts
    u32 variant_b;
    vec4 material_value;  // the species' material_param on the instance's own material
    f32 extra[4];         // values of the procedural scatter (endless fields)
    ScatterColliderDesc collider;  // kind 0: the species collider
};

// One instance part of a placed field (component).
struct ScatterRow {
    f32 x;
    f32 z;
    u32 field;
    u32 species;
    u32 lod;
};

// One pooled instance of an endless field (component).
struct ScatterPoolSlot {
    u32 field;
    u32 species;
    u32 slot;
    u32 generation;  // the endless generation shown; 0 at spawn
};

// On every collider entity of a placed field (component).
struct ScatterCollision {
    u32 field;
};

// Main lane. A second call releases the earlier state's arena and starts empty.
void scatter_init(EcsWorld* world);
ScatterState* scatter_state_get(EcsWorld* world);
// Main lane; returns the new field's index.
u32 scatter_field_create(EcsWorld* world, Renderer* renderer, const ScatterFieldDesc* desc);

void scatter_species_resolve(ScatterField* field, Allocator* allocator, const ScatterSpeciesDesc* species, u32 count);
// 0..3 from the setting: min(setting, 3), or for a negative setting the renderer's quality (above 3: 2).
i32 scatter_quality_resolve(i32 setting, const Renderer* renderer);
void scatter_field_apply_quality(ScatterField* field, i32 quality);

// Queues the block's systems for this frame (main lane; elsewhere nothing): camera, tick, cull,
// row clear, collision clear, clear done.
void scatter_schedule(EcsWorld* world);
void scatter_camera_system(EcsIter* it);
void scatter_tick_system(EcsIter* it);
void scatter_cull_system(EcsIter* it);
void scatter_pool_system(EcsIter* it);
void scatter_row_clear_system(EcsIter* it);
void scatter_collision_clear_system(EcsIter* it);
void scatter_clear_done_system(EcsIter* it);
u64 scatter_row_component(EcsWorld* world);
u64 scatter_collision_component(EcsWorld* world);
u64 scatter_pool_component(EcsWorld* world);

// Endless fields: the window around cell (cx, cz) regenerated (the tick system calls it).
void scatter_endless_regenerate(ScatterField* field, i32 cx, i32 cz);
void scatter_cell_add(ScatterCellContext* context, const ScatterPlacement* placement);
void scatter_cell_block_box(ScatterCellContext* context, f32 x, f32 z, f32 half_width, f32 half_depth, f32 angle);
void scatter_cell_block_circle(ScatterCellContext* context, f32 x, f32 z, f32 radius);
// The placement table and its used length (species_start[species_count]).
const ScatterPlacement* scatter_field_endless_placements(ScatterState* state, u32 index, u32* count);
u32 scatter_field_regen_count(ScatterState* state, u32 index);
void scatter_field_endless_timing(ScatterState* state, u32 index, f32* last, f32* largest);

// Placed fields. Main lane: every part of every LOD of every placement becomes a row entity
// (hidden until the next culling refresh); colliders become static bodies. Returns the rows spawned.
u32 scatter_field_add(EcsWorld* world, Renderer* renderer, u32 field, const ScatterSpeciesDesc* species,
                      const ScatterPlacement* placements, u32 count);
const ScatterPartList* scatter_part_list(const ScatterSpeciesDesc* species, u32 variant_a, u32 variant_b, u32 lod);
// The placement's own collider, or the species collider scaled by the placement's scale (the
// offset by the signed scale, the sizes by its magnitude, so a mirrored placement gets a sound shape).
ScatterColliderDesc scatter_placement_collider(const ScatterPlacement* p, const ScatterSpecies* species);
ColliderBody scatter_collider_body(const ScatterPlacement* p, const ScatterColliderDesc* collider);
// 0 when n < 2, else min(n - 1, floor(n * u)).
u32 scatter_variant_index(u32 n, f32 u);
// A procedural placement as a scatter placement: transform and extra values copied, variants from
// the first two extra values (the descriptor may be null).
ScatterPlacement scatter_placement_from_pg(const PgScatterInstance* instance, const ScatterSpeciesDesc* species);

ScatterField* scatter_field_get(ScatterState* state, u32 index);
void scatter_field_clear(ScatterState* state, u32 index);
void scatter_field_set_viewer(ScatterState* state, u32 index, vec3 position);
void scatter_field_set_quality(ScatterState* state, u32 index, i32 quality);
u32 scatter_field_instance_count(ScatterState* state, u32 index);
