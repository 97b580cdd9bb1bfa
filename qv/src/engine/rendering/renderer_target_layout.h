// The layout of the targets a pass draws into, as pipelines must match it: colour formats, sample
// count and depth. The renderer gives the layout of each of its phases; a feature's view pass
// names the layout of its own target, for which the instances' pipelines are adapted.
#pragma once

#include "qv/src/lib/base.h"

#define RENDERER_LAYOUT_MAX_COLORS 6u

struct RendererTargetLayout {
    u32 color_count;       // 0..RENDERER_LAYOUT_MAX_COLORS
    u32 color_formats[8];  // GpuTextureFormat; the first color_count are used
    u32 sample_count;      // 0 reads as 1
    u32 depth_enabled;     // a depth target is bound
    u32 depth_format;      // GpuDepthFormat, when depth is enabled
    u32 transparent;       // the HDR_TRANSPARENT pass
    u32 normals_prepass;   // the depth pre-pass writing normals
};
