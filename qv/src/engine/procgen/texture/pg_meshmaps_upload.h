// Mesh-map textures: the maps of a bake (pg_meshmaps) as five GPU textures that the prop bake
// samples. Runs where GPU objects may be created; the caller owns the textures.
//
//   PgMeshMapTextures tex;
//   pg_meshmaps_upload(&tex, &maps);
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/procgen/geometry/pg_meshmaps.h"

struct PgMeshMapTextures {
    GpuTexture maps;       // RGBA8: the texels map (occlusion, curvature, 255, thickness)
    GpuTexture positions;  // RGBA32F: position, w 1 where covered (after dilation), else 0
    GpuTexture uvs;        // RGBA32F: first uv set, 0, 0
    GpuTexture normals;    // RGBA8: 0.5 n + 0.5, alpha 255
    GpuTexture weather;    // RGBA8: the four weathering masks
    u32 resolution;
};

// Builds the five texel arrays in a temporary scope and makes the textures in the order maps,
// positions, uvs, normals, weather. Returns out.
PgMeshMapTextures* pg_meshmaps_upload(PgMeshMapTextures* out, const PgMeshMaps* maps);
