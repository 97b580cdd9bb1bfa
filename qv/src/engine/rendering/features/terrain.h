// The chunked heightmap terrain: a system of chunks, each a square grid of 16-bit height samples
// stretched over a rectangle of the world, made from a terrain blob asset or from raw heights;
// the CPU queries (height, normal, ray cast); the per-chunk quadtree of nodes with its min/max
// heights and per-level geometric errors, built across the lanes; and the distance-based node
// selection with continuous morphing between levels.
//
//   TerrainSystem* t = terrain_system_create(&allocator, TerrainSystemDesc{});
//   TerrainChunkDesc d = {};  d.heights = samples;  d.resolution = 1025;  d.world_width = 1024; ...
//   u32 chunk = terrain_chunk_create(t, &d);          // TERRAIN_CHUNK_NONE when refused
//   terrain_update(t, nullptr);                         // every lane: node data, chunk ready
//   f32 h;  terrain_height_at(t, x, z, &h);
//
// Chunks keep pointers to the heights (the asset's payload or the caller's array): those must
// outlive the chunk. Creation, removal and queries run on the caller's thread.
//
// Drawing: terrain_update also makes the GPU side (each chunk's draw records and textures through
// terrain_chunk_upload; given a renderer, one grid patch and index buffer for every node and the
// material bindings), and
// terrain_attach registers the "terrain" feature, which selects the nodes of the camera given to
// terrain_set_camera in its prepare and draws them into the depth pre-pass, the opaque pass (with
// each chunk's material, e.g. one made from terrain_blend_material_desc) and the shadow maps:
//
//   u64 m = renderer_create_material(r, terrain_blend_material_desc(r));  // set its "color"
//   d.material = m;  terrain_chunk_create(t, &d);  terrain_update(t, r);  terrain_attach(t, r);
//   terrain_set_camera(t, &camera, 0, 0);  renderer_update(r, &frame);    // every frame
//
// Each chunk needs a material of its own (its placement is written into it); detach before
// destroying the system.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct AssetSystem;
struct RendererMaterials;
struct Camera;
struct Renderer;
struct TerrainBlobAsset;
struct MaterialDesc;

#define TERRAIN_MAX_LOD_LEVELS 15u
#define TERRAIN_MAX_SPLATMAPS 8u
#define TERRAIN_MAX_LAYERS 32u
#define TERRAIN_LAYER_FAST 8u
#define TERRAIN_CHUNK_NONE 0xFFFFFFFFu

struct TerrainSystemDesc {
    u32 grid_dim;        // cells along one side of a drawn patch; 0 = 32; even
    u32 lod_levels;      // 0 = 6; 1..TERRAIN_MAX_LOD_LEVELS
    u32 chunk_capacity;  // initial chunk slots; 0 = 16
    u32 max_draws;       // selected draw records per frame; 0 = 4096
};

struct TerrainChunkDesc {
    const TerrainBlobAsset* asset;  // may be null: raw heights then
    AssetSystem* assets;            // required with an asset
    const u16* heights;             // resolution² samples, row-major, rows along z
    u32 resolution;
    f32 world_width, world_depth, height_scale;  // raw heights only; the asset has its own
    vec2 origin;                                 // world x, z of sample (0, 0)
    f32 base_height;                             // world y of sample value 0
    u64 material;                                // the renderer material the chunk is drawn with
};

struct TerrainHeightfield {
    const u16* heights;
    u32 resolution;
    f32 origin_x, origin_z;
    f32 width, depth;
    f32 base_height, height_scale;
};

struct TerrainTextureSource {
    const void* payload;
    u32 size;
    b32 is_srgb;
};

struct TerrainLayerSource {
    TerrainTextureSource albedo;
    f32 uv_scale;
    TerrainTextureSource normal;
    TerrainTextureSource mask;
};

struct TerrainLodLevel {
    u32 first_node;      // index of the level's first node
    u32 nodes_per_side;  // nodes per row and per column
    u32 span;            // node side in samples
};

struct TerrainChunk {
    f32 origin_x, origin_z, base_height;
    f32 world_width, world_depth, height_scale;
    u32 resolution;
    f32 cell_x, cell_z, height_unit;
    const u16* heights;
    u64 heights_size;
    TerrainTextureSource splatmaps[TERRAIN_MAX_SPLATMAPS];
    TerrainLayerSource layers[TERRAIN_MAX_LAYERS];
    u32 splatmap_count, layer_count;
    TerrainLodLevel levels[TERRAIN_MAX_LOD_LEVELS];  // 0 = coarsest
    u32 node_count;
    u16* node_minmax;     // node_count (min, max) pairs, every level
    f32* finest_error;    // per finest node, lod_levels errors in samples (finest 0)
    f32 level_error[TERRAIN_MAX_LOD_LEVELS];  // the chunk's largest error per level, world units
    u64 material;
    b32 ready;
    Allocator* allocator;  // the system's (the upload's scratch records)
    b32 gpu_done;          // draw records, textures and material made with a renderer
    // GPU textures (null where the source is missing or could not be made).
    GpuTexture heightmap;
    GpuTexture splatmap_textures[TERRAIN_MAX_SPLATMAPS];
    GpuTexture layer_albedo[TERRAIN_MAX_LAYERS], layer_normal[TERRAIN_MAX_LAYERS], layer_mask[TERRAIN_MAX_LAYERS];
    b32 textures_made;
    // Texture arrays, made on the first request (null where nothing feeds them).
    GpuTexture albedo_array, normal_array, mask_array, splatmap_array;
    GpuBuffer node_buffer;  // the draw records: a TerrainNodeRecord per node of every level
};

// One node of the chunk's node buffer (the shadow pass draws whole nodes from it): its corner, its
// extent (span x cell size), and the finest level's node span in cells (grid_dim).
struct TerrainNodeRecord {
    f32 origin[2];
    f32 size[2];
    f32 zero[4];
    f32 grid_dim;
    f32 pad[3];
};
static_assert(sizeof(TerrainNodeRecord) == 48, "TerrainNodeRecord is 48 bytes");

// The shadow pipeline's block (slot 1): cascade matrices and biases of the shadow view.
struct TerrainShadowPassParams {
    f32 light_view_proj[4][16];  // rows first, as the scene block
    f32 light_direction[3];
    f32 zero;
    f32 cascade_bias[4][4];
    u32 pass_info;  // the shadow view's index, 0 when it is -1
    u32 pad[3];
};
static_assert(sizeof(TerrainShadowPassParams) == 352, "_TerrainShadowPassParams is 352 bytes");

// Selected node (the first 48 bytes of the draw record are its GPU element).
struct TerrainDrawRecord {
    f32 origin[2];
    f32 size[2];
    f32 morph_start;
    f32 inv_zone;        // 1 / max(end - start, 0.001)
    f32 end_over_zone;   // end / max(end - start, 0.001)
    f32 inv_zone_again;  // 1 / max(end - start, 0.001)
    f32 grid_dim;
    // The ladder of the coarser levels, so that a node's vertices morph on through the grids of
    // the levels above its own and meet a coarser neighbour's morphing edge: the parent level's
    // morph end, the LOD ratio (each level's band is the ratio times the one below) and the number
    // of levels above this one (0: none, and the node morphs toward its parent only).
    f32 parent_morph_end;
    f32 lod_ratio;
    u32 coarser_levels;
    u32 quarters[4];  // CPU only: the quadrants this node draws
};
static_assert(sizeof(TerrainDrawRecord) == 64, "TerrainDrawRecord is 64 bytes");

struct TerrainSelectRecord {
    f32 origin[2];
    f32 size[2];
    f32 morph_start, inv_zone, end_over_zone, inv_zone_again;
    u32 level;  // counted from the finest (0 = finest)
    f32 grid_dim;
    u32 quarters[4];
};

// Per selection: range[d] per depth (0 = coarsest); morph start and end per level counted from
// the finest.
struct TerrainLodRanges {
    f32 range[TERRAIN_MAX_LOD_LEVELS];
    f32 morph_start[TERRAIN_MAX_LOD_LEVELS];
    f32 morph_end[TERRAIN_MAX_LOD_LEVELS];
};

struct TerrainDrawRange {
    u32 chunk, first, count;
};

// One indexed draw of the grid patch: count indices from first.
struct TerrainIndexRange {
    u32 first, count;
};

struct TerrainSystem {
    Allocator allocator;
    u32 grid_dim, lod_levels;
    TerrainChunk** chunks;
    u32 chunk_count, chunk_capacity;
    u32 index_ranges[6];  // whole count, quadrant 0..3 first index, quadrant count
    TerrainDrawRecord* draws;
    u32 draw_count, max_draws;
    TerrainDrawRange* draw_ranges;
    u32 draw_range_count, draw_range_capacity;
    f32 dirty_box[6];  // min x, y, z, max x, y, z
    b32 dirty_valid;
    f32 max_distance, lod_ratio;
    vec3 camera_position;
    f32 camera_planes[6][4];
    f32 camera_far;
    f32 camera_distance, camera_ratio;  // as passed to terrain_set_camera
    b32 camera_pending;
    // GPU side (made by terrain_update given a renderer, and by terrain_attach)
    GpuBuffer vertex_buffer;  // "_TerrainVertices": (grid_dim + 1)² (x, z) in 0..1
    GpuBuffer index_buffer;   // quadrant-ordered 16-bit indices
    b32 grid_made;
    GpuStreamBuffer draw_stream;  // "_TerrainDraws": the first 48 bytes of each draw record
    b32 stream_made;
    u32 feature;  // RendererFeatureHandle; 0 while detached
    GpuPipeline shadow_pipeline, depth_pipeline;
    b32 shadow_made, depth_made;
};

TerrainSystem* terrain_system_create(const Allocator* allocator, TerrainSystemDesc desc);
void terrain_system_destroy(TerrainSystem* t);

// The chunk's slot index; TERRAIN_CHUNK_NONE (ERROR logged, no chunk) for heights that cannot
// make a terrain: a resolution below 2, an asset heightmap that is not square or whose payload
// does not hold width × width samples. The chunk is pending until terrain_update.
u32 terrain_chunk_create(TerrainSystem* t, const TerrainChunkDesc* desc);
void terrain_chunk_remove(TerrainSystem* t, u32 chunk);
TerrainChunk* terrain_get_chunk(TerrainSystem* t, u32 chunk);
u32 terrain_get_chunk_count(const TerrainSystem* t);
TerrainHeightfield terrain_get_heightfield(TerrainSystem* t, u32 chunk);

f32 terrain_vertex_height(const TerrainHeightfield* hf, u32 column, u32 row);
// Height of the triangulated surface (cells split along the TR-BL diagonal), clamped to the
// rectangle; the optional normal is that triangle's.
f32 terrain_heightfield_height(const TerrainHeightfield* hf, f32 x, f32 z, vec3* out_normal);
// Smooth normal by central differences.
vec3 terrain_heightfield_normal(const TerrainHeightfield* hf, f32 x, f32 z);
// t of the first hit in [0, max_t], 0 for an origin under the surface, -1 for none.
f32 terrain_heightfield_raycast(const TerrainHeightfield* hf, vec3 origin, vec3 direction, f32 max_t);
b32 terrain_height_at(TerrainSystem* t, f32 x, f32 z, f32* out_height);
b32 terrain_raycast(TerrainSystem* t, vec3 origin, vec3 direction, f32 max_t, f32* out_t);

// Node data of pending chunks built across every lane (three all-lane barriers; none for a caller
// outside a lane group); the main lane then finishes each with terrain_chunk_upload and adds its
// box to the dirty region and, given a renderer, makes the grid mesh once, makes the GPU side of
// chunks finished while no renderer was given, and binds the grid buffers to every ready chunk's
// material.
void terrain_update(TerrainSystem* t, Renderer* renderer);
u32 terrain_pending_nodes(const TerrainSystem* t);
// Finest-node data for the pending finest nodes [first, end) across pending chunks in slot order.
void terrain_build_nodes(TerrainSystem* t, u32 first, u32 end);
// 1 when at least one slot exists and every occupied slot's chunk is ready.
b32 terrain_is_ready(const TerrainSystem* t);

TerrainLodRanges terrain_lod_ranges(u32 levels, f32 max_distance, f32 ratio);
// planes: six (nx, ny, nz, d) or null. distance or ratio <= 0 takes the system's value.
u32 terrain_select_nodes(TerrainSystem* t, u32 chunk, vec3 position, const f32 (*planes)[4], f32 max_distance,
                         f32 lod_ratio, TerrainSelectRecord* out, u32 capacity);
// The first level (from the coarsest) whose chunk error is <= threshold; the finest when none is.
u32 terrain_lod_for_error(const TerrainChunk* chunk, u32 levels, f32 threshold);
// The index ranges one record draws (whole patch, or one per covered quadrant); returns the count.
u32 terrain_record_draws(const TerrainSystem* t, const u32 quarters[4], TerrainIndexRange out[4]);
// Stores the camera (position, frustum, far plane) with a distance and ratio (<= 0: see
// terrain_select_view) and marks a selection pending.
void terrain_set_camera(TerrainSystem* t, const Camera* camera, f32 max_distance, f32 lod_ratio);
// The pending selection of every ready chunk into the system's draw records and per-chunk draw
// ranges. Distance: the stored one when > 0, else the camera's far plane when it is > 0 and below
// the system's maximum, else the maximum; ratio: the stored one when > 0, else the system's.
// 0 when nothing was pending.
b32 terrain_select_view(TerrainSystem* t);
// --- The chunk's GPU side (main lane) ---

// Finishes a pending chunk whose finest-node data is built (terrain_update calls it for every
// chunk not yet ready): the min/max pyramid from the second-finest level up (each node the union
// of its up to four children, {0xFFFF, 0} without any), the per-level error bounds (the largest
// finest-node error, negatives as 0, times the height unit), the draw records, the textures and,
// given a renderer, the material; then sets the ready flag. Without a GPU device the GPU objects
// stay null.
void terrain_chunk_upload(TerrainChunk* chunk, u32 levels, Renderer* renderer);
// The draw-record buffer (once): a TerrainNodeRecord per node of every level in node-index order,
// a GPU-writable storage buffer of 48-byte elements.
void terrain_chunk_create_draw_records(TerrainChunk* chunk, u32 levels);
// The textures (once): the heightmap as R16 from the samples, every splatmap and layer map with a
// payload from its encoded bytes (splatmaps and albedos with their sRGB flag, normals and masks
// linear). A payload that does not decode leaves its texture null.
void terrain_chunk_create_textures(TerrainChunk* chunk);
// Writes the chunk's placement, heights and made textures into its material: "heightmap",
// "chunk_world_size", "chunk_world_origin", "height_base", "height_scale", "texel_size",
// "splatmap_count", "layer_count", "layer_uv_scales" (vec4 per four layers, 0 past the last),
// "splatmaps", "layers", "layer_normals", "layer_masks" (elements of made textures only), and for
// per-binding materials "splatmap0/1", "layer0..7", "layer_normal0..7" and "layer_mask_array"
// (the mask array, made only for a material with that property). Properties the material lacks
// are left out. Nothing without a renderer or when the material handle does not resolve.
void terrain_chunk_apply_material(TerrainChunk* chunk, Renderer* renderer);
// A 2D texture array of the layers' albedo (with its sRGB flag), normal or mask images, one array
// layer per terrain layer (zero where that layer has no image), made on the first request and then
// returned from the chunk's cache; null when the chunk has no layers or no layer has that image.
GpuTexture terrain_chunk_layer_albedo_array(TerrainChunk* chunk);
GpuTexture terrain_chunk_layer_normal_array(TerrainChunk* chunk);
GpuTexture terrain_chunk_layer_mask_array(TerrainChunk* chunk);
// Level 0..3: maximum distance and LOD ratio (2000/2.5, 3000/2, 4000/1.75, 6000/1.5).
void terrain_set_quality(TerrainSystem* t, u32 level);

// --- Drawing ---

// Makes the shadow pipeline and, when the renderer has a depth pre-pass, the depth pipeline (once
// each), registers the "terrain" feature (SHADOW, HDR_OPAQUE and, with a pre-pass, DEPTH_PREPASS;
// order -999999, main view only), reports every ready chunk to the shadow cache and requires the
// pipelines. Not during the renderer's draw.
void terrain_attach(TerrainSystem* t, Renderer* r);
// Removes the feature, reports every ready chunk's box to the shadow cache, clears the dirty
// region and destroys the pipelines.
void terrain_detach(TerrainSystem* t, Renderer* r);
// The feature's callbacks (prepare: report the dirty region, run the pending view selection).
void terrain_prepare(Renderer* r, void* frame_context, void* user);
void terrain_draw_prepass(Renderer* r, void* phase_context, void* user);
void terrain_draw_opaque(Renderer* r, void* phase_context, void* user);
void terrain_draw_shadow(Renderer* r, void* phase_context, void* user);

// The chunk material of the built-in terrain shader: words 0..14 as the standard lit material's
// ("color", "metallic", "smoothness", "emissive", the lighting textures), then the properties
// terrain_chunk_apply_material writes. Layers are blended by their normalised splat weights, each
// held back by its layer's mask map, and the result lit like the standard material, with its
// reflection captures, screen-space reflections, cloud shadow, clouds in front and fog
// (qv/shaders/terrain_blend_shade.hlsli). Its pipeline is the variant of the renderer's mode:
// plain, G-buffer (colour, velocity, normal) or temporal upscaler (colour, velocity, linear depth,
// opaque colour). The device must exist; built once per mode, shared.
MaterialDesc* terrain_blend_material_desc(const Renderer* r);

// Grid mesh getters (null handles before the first chunk is drawn).
u32 terrain_get_grid_dim(const TerrainSystem* t);
GpuBuffer terrain_get_vertex_buffer(const TerrainSystem* t);
GpuBuffer terrain_get_index_buffer(const TerrainSystem* t);
// Whole count, quadrant 0..3 first index, quadrant count.
void terrain_get_index_ranges(const TerrainSystem* t, u32 out[6]);

// Per-chunk getters (through terrain_get_chunk and its assertions).
vec2 terrain_get_chunk_origin(TerrainSystem* t, u32 chunk);
f32 terrain_get_chunk_base_height(TerrainSystem* t, u32 chunk);
f32 terrain_get_chunk_width(TerrainSystem* t, u32 chunk);
f32 terrain_get_chunk_depth(TerrainSystem* t, u32 chunk);
f32 terrain_get_chunk_height_scale(TerrainSystem* t, u32 chunk);
u32 terrain_get_chunk_resolution(TerrainSystem* t, u32 chunk);
GpuTexture terrain_get_chunk_heightmap(TerrainSystem* t, u32 chunk);
u32 terrain_get_splatmap_count(TerrainSystem* t, u32 chunk);
u32 terrain_get_layer_count(TerrainSystem* t, u32 chunk);
// An index at or past the count asserts "splatmap index out of range" / "layer index out of range".
GpuTexture terrain_get_splatmap(TerrainSystem* t, u32 chunk, u32 index);
GpuTexture terrain_get_layer_albedo(TerrainSystem* t, u32 chunk, u32 index);
GpuTexture terrain_get_layer_normal(TerrainSystem* t, u32 chunk, u32 index);
GpuTexture terrain_get_layer_mask(TerrainSystem* t, u32 chunk, u32 index);
f32 terrain_get_layer_uv_scale(TerrainSystem* t, u32 chunk, u32 index);
// Texture arrays of one layer per entry, made on the first call and kept until the chunk is
// removed: the chunk's terrain_chunk_layer_*_array, and the splatmaps' (with their sRGB flags)
// when a splatmap has a payload; null otherwise.
GpuTexture terrain_get_layer_albedo_array(TerrainSystem* t, u32 chunk);
GpuTexture terrain_get_layer_normal_array(TerrainSystem* t, u32 chunk);
GpuTexture terrain_get_layer_mask_array(TerrainSystem* t, u32 chunk);
GpuTexture terrain_get_splatmap_array(TerrainSystem* t, u32 chunk);
