// Splat level-of-detail selection: every frame, on the CPU, cull the scene's blocks against the
// view, pick a level per block from its projected size and distance, fit the total into the splat
// budget, smooth level changes with hysteresis and a cross-fade, and write the workgroup map (one
// entry per group of at most 256 records) that the preprocess pass walks.
//
//   splat_lod_set_table(&lod, table, blocks, levels, chunk_bounds);   // or a null table: all splats
//   u32 n = splat_lod_select(&lod, &mvp, camera, focal_px, height, map, capacity);
#pragma once

#include "qv/src/engine/rendering/features/splat_scene.h"

#define SPLAT_LOD_MAX_LEVELS 6u
#define SPLAT_LOD_FADE_FRAMES 8u
#define SPLAT_LOD_MSG_MAP_OVERFLOW "splat lod: workgroup map overflow (% >= %)"
#define SPLAT_LOD_MSG_OVER_MAX_VISIBLE \
    "splat lod: selected % splats exceeds max_visible % — raise SplatSystemInitDesc.max_visible"

// GPU format: the elements of the "splat lod wg map" buffer.
struct SplatWorkgroupEntry {
    u32 record_start;
    u32 record_count;  // 1 to 256; 0 only in the empty map
    f32 weight;
    u32 chunk_index;
};
static_assert(sizeof(SplatWorkgroupEntry) == 16, "SplatWorkgroupEntry is 16 bytes");

struct SplatLodState {
    const SplatLodRange* table;  // block × level_count + level; null: the whole draw count
    const f32* chunk_bounds;     // per chunk: min x y z, max x y z
    u32 block_count;
    u32 level_count;
    u32 draw_count;
    u32 budget;  // 0: none
    u32 min_level;
    u32 max_visible;
    f32 threshold;  // of the last budget search; 0 without one
    u32 selected;   // splats put into the last map
    b32 over_max_visible_warned;
    u8 stored[SPLAT_MAX_BLOCKS];
    u8 counter[SPLAT_MAX_BLOCKS];
    u8 previous[SPLAT_MAX_BLOCKS];
    u8 fade[SPLAT_MAX_BLOCKS];
};

// The entry capacity a map needs for max_visible splats.
u32 splat_lod_map_capacity(u32 max_visible);
// Sets the table (null: selection off) and clears the per-block state and the threshold.
void splat_lod_set_table(SplatLodState* s, const SplatLodRange* table, u32 block_count, u32 level_count,
                         const f32* chunk_bounds);
// One frame's selection into map (capacity entries); the entry count. mvp is the scene's
// model-view-projection (column-major), camera the camera position in scene space, focal the focal
// length in pixels (render height × projection[1][1] × 0.5).
u32 splat_lod_select(SplatLodState* s, const mat4* mvp, vec3 camera, f32 focal, f32 render_height,
                     SplatWorkgroupEntry* map, u32 capacity);
