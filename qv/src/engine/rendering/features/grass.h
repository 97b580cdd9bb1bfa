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
//   grass_system_attach(g, renderer);                     // the "grass" feature
//   GrassBladeKindDesc b = {};                             // defaults: 0.4-0.75 m blades
//   grass_kind_add_blades(g, field, &b);
//   grass_system_update(g, renderer, &camera);             // each frame before renderer_update
//
// Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct AssetSystem;
struct Camera;
struct GpuComputePipelineDesc;
struct MaterialBlobAsset;
struct Renderer;
struct SubMeshBlobAsset;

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

#define GRASS_BLADE_INDEX_COUNT 15u
#define GRASS_STAGE_SLOTS 32u

// Messages (tag "rendering").
#define GRASS_MSG_STAGE_REJECTED \
    "grass blade stage %: needs grass_blade_stage.glsl's buffers and a _GrassPayload of a record struct; the kind will not draw"
#define GRASS_MSG_STAGE_NO_SOURCE \
    "grass blade stage %: binding % (fnv1a) has no source; the kind draws nothing until it is set"
#define GRASS_MSG_NO_TEXTURE "grass_kind_set_blade_texture: the kind's stage declares no texture %"
#define GRASS_MSG_NO_BLOCK "grass_kind_set_blade_uniforms: the kind's stage declares no settable block % of % bytes"

// Appearance of a mesh, geometry or billboard kind.
struct GrassKindDesc {
    const MaterialBlobAsset* material;  // drawn with instead of the built-in grass material, or null
    const char* albedo_texture_path;    // a kind needs this or a material
    f32 alpha_cutoff;                   // not positive = 0.5
    f32 wind_response;
    vec3 root_color, tip_color;         // all zero = (1, 1, 1)
    u32 instances_per_tile_max;         // 0 = 256
    u32 instances_per_tile_min;         // 0 = max / 4; at most max
    f32 scale_min, scale_max;           // not positive = 0.8, 1.2
    f32 max_view_distance;              // not positive = 1e9
    f32 min_view_distance;
    f32 density_falloff_exp;            // not positive = 1
    u64 density_map;                    // GPU texture handle; 0 = full density
    u32 density_channel;
    vec3 density_min, density_max;      // the world box the density map covers (x and z)
    b32 far_lod;                        // drawn only while the far-LOD switch is on
    f32 clump_scale, clump_facing, clump_pull, clump_scale_var;
    const GpuComputePipelineDesc* blade_stage;  // kept by reference; null = none
    f32 cull_margin;                    // negative = 0
};

struct GrassBladeKindDesc {
    f32 blade_height_min, blade_height_max;  // 0.4, 0.75
    f32 blade_width_min, blade_width_max;    // 0.02, 0.045
    f32 blade_bend_min, blade_bend_max;      // 0.05, 0.3
    vec3 wind_dir;                           // all zero = (0.943858, 0, 0.33035)
    f32 wind_strength;                       // 0.18
    f32 wind_scroll_speed;                   // 4
    vec3 root_color;                         // all zero = (0.1, 0.22, 0.05)
    vec3 tip_color;                          // all zero = (0.55, 0.78, 0.3)
    f32 translucency;                        // 0.35
    u64 density_map;
    u32 density_channel;
    vec3 density_min, density_max;
};

struct GrassMeshKindDesc {
    const SubMeshBlobAsset* submesh;  // required
    GrassKindDesc kind;
};

struct GrassGeometryKindDesc {
    const vec3* positions;
    const vec2* uvs;
    u32 vertex_count;
    const u16* indices;
    u32 index_count;
    vec3 bounds_min, bounds_extent;
    GrassKindDesc kind;
};

struct GrassBillboardKindDesc {
    f32 width, height;
    const SubMeshBlobAsset* model;  // sizes the billboard when width or height is not positive; or null
    vec2 uv_min, uv_extent;
    GrassKindDesc kind;  // blade_stage is ignored: a billboard has no stage
};

// A mesh kind's tile as the mesh scatter reads it (32 bytes).
struct GrassMeshTileRecord {
    f32 origin[2];
    f32 tile_size;
    f32 zero;
    u32 instances;
    u32 unused[3];
};
static_assert(sizeof(GrassMeshTileRecord) == 32, "GrassMeshTileRecord is 32 bytes");

// The optional compute stage of a mesh or geometry kind between its scatter and its draw.
struct GrassBladeStage {
    const GpuComputePipelineDesc* desc;
    GpuComputePipeline pipeline;
    u32 payload_words;  // record size in 32-bit words
    b32 invalid, warned;
    GpuBuffer payload;
    u32 payload_capacity;  // records
    GpuBuffer draw_args;   // {index count, instances, 0, 0, 0}
    b32 payload_bound;
    GpuTexture textures[GRASS_STAGE_SLOTS];  // per declared texture
    void* uniforms[GRASS_STAGE_SLOTS];       // per declared block: the application's copy (null for _GrassBladeParams)
    u32 uniforms_set;                        // bit per block the application wrote
};

struct GrassKind {
    b32 blades, far_lod;
    GpuBuffer vertex_buffer, index_buffer;  // blade kinds: no vertices, the system's index buffer
    u32 index_count;
    vec3 bounds_min, bounds_extent;
    GrassMeshAlbedo albedo;  // the asset system and the albedo texture once it has loaded
    const MaterialBlobAsset* material_blob;
    GrassKindDesc desc;        // mesh kinds' appearance with its defaults
    GrassBladeKindDesc blade;  // blade kinds' appearance with its defaults
    GpuStreamBuffer tiles;     // mesh kinds' GrassMeshTileRecord per visible tile
    b32 has_tiles;
    GpuBuffer instances, draw_args;
    u32 instance_capacity, tile_capacity;
    u32 candidates, visible_tiles;  // this frame's
    u64 material;
    b32 buffers_bound, ground_set, material_made;
    f32 bound_radius, cull_margin;
    GrassBladeStage stage;
    char* profile_label;  // "grass.f<field>.k<kind>.<blades|far_lod|mesh>", made when GPU profiling asks
};

// The grass vertex (8 bytes): 10-bit x, y, z within the bounds; u and v as halves.
void grass_pack_vertex(u32 out[2], vec3 position, vec2 uv, vec3 bounds_min, vec3 bounds_extent);
// Float to half by truncation: e <= 112 signed zero, e >= 143 signed infinity.
u16 grass_half(f32 v);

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
    GrassKind* kinds;
    u32 kind_count;
    b32 default_kind_capacity;  // mesh_kind_capacity was 0
    Arena* kind_arena;          // holds the kind table when it is large or of the default capacity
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
    GpuBuffer blade_indices;
    GpuStreamBuffer tile_buffer;  // the visible-tile records on the GPU
    GpuComputePipeline blade_scatter, mesh_scatter;
    b32 blade_scatter_made, mesh_scatter_made;
    GpuTexture white, zero;
    u32 feature;
    vec3 camera_position;
    f32 planes[6][4];
    b32 prepare_pending;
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

// Registers the "grass" feature (draws in HDR_OPAQUE, blade stages in AFTER_SHADOWS); 0 on failure.
u32 grass_system_attach(GrassSystem* g, Renderer* renderer);
void grass_system_detach(GrassSystem* g, Renderer* renderer);
void grass_system_quality_scales(const GrassSystem* g, f32* density_scale, f32* distance_scale);
void grass_system_set_far_lod(GrassSystem* g, u32 on);
GpuBuffer grass_system_tile_buffer(GrassSystem* g);
GpuBuffer grass_system_blade_index_buffer(const GrassSystem* g);
u32 grass_system_blade_index_count(const GrassSystem* g);
u32 grass_field_kind_count(GrassSystem* g, u32 field);
u32 grass_field_is_ready(GrassSystem* g, u32 field);
GrassKind* grass_get_kind(GrassSystem* g, u32 field, u32 kind);

// Each blade kind's material when it has none (from the blade description made once for the
// program), and its instance buffer bound once; the update calls it.
void grass_field_ensure_blade_material(GrassSystem* g, u32 field, Renderer* renderer);
u32 grass_kind_add_blades(GrassSystem* g, u32 field, const GrassBladeKindDesc* desc);
u32 grass_kind_add_mesh(GrassSystem* g, u32 field, AssetSystem* assets, const GrassMeshKindDesc* desc);
u32 grass_kind_add_geometry(GrassSystem* g, u32 field, AssetSystem* assets, const GrassGeometryKindDesc* desc);
u32 grass_kind_add_billboard(GrassSystem* g, u32 field, AssetSystem* assets, const GrassBillboardKindDesc* desc);
// The blade stage's texture binding `name` (a trailing "_tex" or else "_cube" is cut).
void grass_kind_set_blade_texture(GrassSystem* g, u32 field, u32 kind, const char* name, GpuTexture texture);
// The stage's uniform block `name`, uploaded at every dispatch from then on.
void grass_kind_set_blade_uniforms(GrassSystem* g, u32 field, u32 kind, const char* name, const void* data, u32 size);
