// The description of one renderer submesh: vertex streams and 16-bit indices that the
// renderer's submesh creation encodes into its geometry pool during the call (the caller's
// arrays may be released afterwards). Every array pointer may be null when the stream is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

struct SubMeshDesc {
    u32 vertex_count;
    u32 index_count;
    u32 index_format;              // GpuIndexFormat; submeshes take GPU_INDEX_FORMAT_U16 only
    const void* indices;           // index_count indices of index_format
    const vec3* positions;
    const vec3* normals;
    const vec4* tangents;          // w: handedness, +1 or -1
    const vec2* uvs;
    const vec2* uvs1;
    const vec4* colors;
    b32 colors_f16;                // 1: the colours are stored at half precision
    const u32* aux;                // one free word per vertex
    const vec3* outline_normals;
    const u16* joint_indices;
    const vec4* joint_weights;
    aabb bounds;
    u64 material;                  // 0 = the renderer's default material
};
