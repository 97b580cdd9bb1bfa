// Grass fields on camera rings: each field covers the ground around the camera with up to eight
// concentric rings of square tiles; per frame the tiles inside a ring's distance band and the
// frustum are picked, given a blade count that fades from the ring's inner to its outer edge, and
// written bucketed by blade count into the system's visible-tile records, each field into its
// own range.
//
//   GrassSystem* g = grass_system_create(&allocator, nullptr);
//   GrassFieldDesc d = {};  d.rings[0].inner = 0;       // defaults: tile 7, outer 100, 256/64 blades
//   u32 field = grass_field_create(g, &d);
//   grass_system_select_tiles(g, camera_position, planes);  // snaps rings, fills the records
//
// Main thread only.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct Camera;
struct Renderer;

#define GRASS_MAX_RINGS 8u
#define GRASS_BUCKETS 12u
#define GRASS_MAX_BLADES_PER_TILE 4096u

struct GrassSystemDesc {
    u32 max_fields;                   // initial field slots; 0 = 4
    u32 max_visible_tiles_per_frame;  // visible-tile records; 0 = 4096
    f32 lattice_size;                 // blade cell edge; not positive = 1
};

struct GrassRingDesc {
    f32 tile_size;               // not positive = 7
    f32 inner;
    f32 outer;                   // not positive = 100
    u32 max_blades_per_tile;     // 0 = 256; at most 4096
    u32 min_blades_per_tile;     // 0 = max / 4
    f32 density_falloff_exp;     // not positive = 2
};

struct GrassFieldDesc {
    GrassRingDesc rings[GRASS_MAX_RINGS];
    u32 ring_count;  // 0 = 1; at most 8
    u64 heightmap;   // GPU texture handle; 0 = flat ground
    vec3 bounds_min, bounds_max;
    f32 height_scale;
    f32 cull_min_y, cull_max_y;
    u32 mesh_kind_capacity;  // 0 = 8
};

// One visible tile as the blade scatter reads it (32 bytes).
struct GrassTileRecord {
    f32 origin[2];
    u32 blades;
    u32 next_ring_blades_per_cell;
    f32 tile_size;
    f32 inner, outer;
    u32 zero;
};
static_assert(sizeof(GrassTileRecord) == 32, "GrassTileRecord is 32 bytes");

struct GrassVisibleTile {
    vec2 origin;
    f32 tile_size;
    f32 distance2;
};

struct GrassRing {
    u32 tiles_per_side, tile_count;
    vec2* local_origins;
    vec2* world_origins;
    i32 step_x, step_z;
    b32 snapped;
};

struct GrassField {
    GrassFieldDesc desc;
    GrassRing rings[GRASS_MAX_RINGS];
    u32 total_tiles;
    GrassVisibleTile* visible;  // the frame's visible tiles (capacity total_tiles)
    u32 visible_list_count;
    u32 bucket_tiles[GRASS_BUCKETS];
    u32 bucket_slots[GRASS_BUCKETS];
    u32 first_record;  // this frame's first record in the system's visible-tile records
    u32 visible_count;
    b32 overflow_warned;
};

struct GrassSystem {
    Allocator allocator;
    GrassField** fields;
    u32 field_count, field_capacity;
    u32 max_visible_tiles;
    f32 lattice_size;
    GrassTileRecord* records;  // the frame's visible-tile records, fields one after another
    u32 record_count;
    u32 far_lod;
    f32 density_scale, distance_scale;
    Renderer* renderer;  // the last one passed to the update
};

GrassSystem* grass_system_create(const Allocator* allocator, const GrassSystemDesc* desc);
void grass_system_destroy(GrassSystem* g);
f32 grass_system_lattice_size(const GrassSystem* g);

u32 grass_field_create(GrassSystem* g, const GrassFieldDesc* desc);
void grass_field_destroy(GrassSystem* g, u32 field);
GrassField* grass_get_field(GrassSystem* g, u32 field);
u32 grass_field_ring_count(GrassSystem* g, u32 field);
// Cells per tile of a ring: tile_size / lattice_size truncated, 0 as 1.
u32 grass_ring_cells_per_tile(const GrassSystem* g, const GrassRingDesc* ring);
f32 grass_field_lod0_blades_per_cell(GrassSystem* g, u32 field);
// Moves each ring's grid in whole tiles so that it stays centred on the camera within half a tile.
void grass_field_snap_rings(GrassSystem* g, u32 field, vec3 position);
// Bucket of a tile of P blades: 0 for P <= 1, else floor(log2(P - 1)), at most 11.
u32 grass_bucket_of(u32 blades);
// Snaps every field's rings and selects its visible tiles (planes: six (a, b, c, w) or null) into
// the system's records, each field in its own range. When the records run out the nearest tiles
// are kept and the rest dropped, with one warning per field.
void grass_system_select_tiles(GrassSystem* g, vec3 position, const f32 (*planes)[4]);
// The frame's CPU work with the camera's position and frustum (once per frame, before drawing).
void grass_system_update(GrassSystem* g, Renderer* renderer, const Camera* camera);
