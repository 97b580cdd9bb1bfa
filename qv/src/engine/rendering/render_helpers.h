// Small shared routines of the render effects on top of the renderer (grass, terrain, particles):
// the grass kind's albedo texture load, the terrain height grid and min/max pyramid addressing,
// the terrain containment test, the terrain feature's prepare hook, 8-bit colour packing and the
// set-up of a full-screen pass's pipeline.
//
//   TerrainCell c;  terrain_cell_at(&c, &grid, x, z);        // c.x, c.z, c.fx, c.fz
//   u32 rgba = color_to_rgba8(ColorF32{1, 0.5f, 0, 1});     // 0xFF007FFF
//
// Pure arithmetic runs on any thread; the texture and prepare hooks on the main lane.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_material.h"  // ColorF32
#include "qv/src/lib/base.h"

struct AssetSystem;
struct AssetReadyInfo;
struct Renderer;

// The height grid: resolution samples per side (resolution - 1 cells), origin and world extent.
struct TerrainHeightGrid {
    u32 resolution;
    f32 origin_x, origin_z;
    f32 size_x, size_z;
};

struct TerrainCell {
    u32 x, z;
    f32 fx, fz;
};

#define TERRAIN_MINMAX_MAX_LEVELS 16u
struct TerrainMinMaxPyramid {
    u32 level_first[TERRAIN_MINMAX_MAX_LEVELS];  // index of the level's first cell in the shared array
    u32 level_width[TERRAIN_MINMAX_MAX_LEVELS];  // cells per row
};

// What the terrain feature's prepare hook reads and clears on the terrain system.
struct TerrainFeatureState {
    u32 bounds_changed;
    f32 changed_box[6];  // min x, y, z, max x, y, z, widened by the terrain code
    u32 shadow_split_pending;
    f32 pending_shadow_distance;
    f32 pending_split_ratio;
    void* view;          // the terrain's view record
    // The terrain's shadow-split rebuild.
    void (*rebuild_shadow_split)(TerrainFeatureState* terrain, void* view, f32 distance, f32 ratio);
};

// The grass kind's share: the asset system it was made with and its albedo texture.
struct GrassMeshAlbedo {
    AssetSystem* assets;
    GpuTexture albedo;
};

// Each channel clamped to [0, 1] (NaN as 0), times 255, truncated; r in the low byte.
u32 color_to_rgba8(ColorF32 c);
// A copy of a graphics record set up for full-screen triangles into a single-sample target of one
// colour of `format` (GpuTextureFormat): no culling, no depth test or write.
GpuPipelineDesc render_fullscreen_desc(const GpuPipelineDesc* record, u32 format);
// A storage texture of `kind` (GPU_TEXTURE_KIND_2D, or _CUBE with height = width), mips 0 = 1.
GpuTexture render_storage_texture(const char* name, u32 kind, u32 format, u32 width, u32 height, u32 mips);
// A GPU-written structured buffer of `size` bytes and `stride`-byte elements, filled from `data`
// when given, read back to the CPU when `readback`.
GpuBuffer render_storage_buffer(u32 size, u32 stride, const void* data, b32 readback, const char* label);
TerrainCell* terrain_cell_at(TerrainCell* out, const TerrainHeightGrid* grid, f32 x, f32 z);
// Inclusive bounds shrunk by margin; NaN is outside.
u32 terrain_contains_xz(const TerrainHeightGrid* grid, f32 x, f32 z, f32 margin);
u32 terrain_minmax_cell_index(const TerrainMinMaxPyramid* pyramid, u32 level, u32 x, u32 z);
// The "terrain" feature's prepare: reports changed terrain to the shadow provider's caster-bounds
// hook, then runs a pending shadow-split rebuild. user = the TerrainFeatureState.
void terrain_feature_prepare(Renderer* r, const void* params, void* user);
// Requests the albedo texture at path (nothing for a null or empty path); 0 when nothing was asked.
u64 grass_mesh_albedo_load(GrassMeshAlbedo* kind, const char* path);
// The on-ready function of that request: the kind's albedo texture from the ready texture asset.
void grass_mesh_albedo_ready(AssetSystem* assets, const AssetReadyInfo* info);
