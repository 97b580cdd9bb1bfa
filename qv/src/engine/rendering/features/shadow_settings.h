// The creation settings of the directional-light shadows (the renderer's init desc carries them
// to the "qv_shadows" feature).
#pragma once

#include "qv/src/lib/base.h"

enum ShadowDepthFormat : u32 {
    SHADOW_DEPTH_DEFAULT = 0,
    SHADOW_DEPTH_D16 = 1,
    SHADOW_DEPTH_D32 = 2,
};

QV_REFLECT() enum ShadowFilterQuality : u32 {
    SHADOW_FILTER_DEFAULT = 0,
    SHADOW_FILTER_HARD = 1,
    SHADOW_FILTER_LOW = 2,
    SHADOW_FILTER_HIGH = 3,
};

struct ShadowSystemDesc {
    u32 cell_size;                    // 0 -> 1024
    u32 cascade_resolution[4];        // 0 or above the cell -> the cell
    ShadowDepthFormat depth_format;   // D32 -> 32-bit float, otherwise 16-bit
    u32 cascade_count;                // 1..4, else 4
    f32 split_distance[4];            // explicit far distances; all <= 0 = logarithmic split
    f32 max_distance;                 // <= 0 -> 200
    f32 bias_scale;                   // <= 0 -> 2
    ShadowFilterQuality filter_quality;
};
