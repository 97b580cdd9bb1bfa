// What a renderer instance carries to the GPU: the packed transform record, the 16-word submesh-
// instance record the vertex shaders read, world bounds from local bounds, bone palettes in frame
// halves, and the box routines used around instances.
//
//   u32 t[6]; pack_gpu_transform(t, position, rotation, scale);
//   aabb world = renderer_instance_world_bounds(&local, position, rotation, scale);
//
// Pure functions, except the bone buffer (main thread; written through its mapped upload copy).
#pragma once

#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/geometry_pool.h"
#include "qv/src/lib/math_types.h"

#define RENDERER_GPU_INSTANCE_WORDS 16u
#define RENDERER_GPU_TRANSFORM_WORDS 6u
#define RENDERER_BONE_FLOATS 12u  // one 3x4 matrix
#define RENDERER_NO_BONES 0xFFFFFFFFu

// Instance flags
#define RENDERER_INSTANCE_TRANSPARENT 1u
#define RENDERER_INSTANCE_CREATED 2u
#define RENDERER_INSTANCE_BORROWED_TRANSFORM 4u
#define RENDERER_INSTANCE_VISIBLE 8u
#define RENDERER_INSTANCE_STATIC_SHADOW 64u
#define RENDERER_INSTANCE_CASTS_SHADOW 128u

struct RendererInstanceDesc {
    u64 submesh;              // required
    u64 material;             // a zero generation: the submesh's material
    vec3 position;
    quat rotation;            // unit length expected
    vec3 scale;               // all three exactly 0: the identity transform
    b32 casts_shadow;         // only with shadows enabled
    b32 static_shadow;        // only with shadows enabled
    i16 sort_priority;
    u32 skinned;              // must be 0
    const aabb* local_bounds; // null: the submesh bounds
    const u32* bone_offset;   // null: not skinned
    u8 mask;                  // 0 is stored as 1
};

struct RendererTransform {
    vec3 position;
    quat rotation;
    vec3 scale;
};

// The transform an instance desc places (identity when its scale is all zero).
RendererTransform renderer_instance_transform(const RendererInstanceDesc* desc);
// The flags byte of a new instance.
u8 renderer_instance_flags(const RendererInstanceDesc* desc, b32 transparent, b32 shadows_enabled);
inline u8 renderer_instance_mask(u8 mask) { return mask ? mask : 1; }

// Position f32 x3; rotation x | y << 16 (snorm16, w made >= 0); scale x (truncated half) | rotation z << 16;
// scale y | scale z << 16.
void pack_gpu_transform(u32 out[RENDERER_GPU_TRANSFORM_WORDS], vec3 position, quat rotation, vec3 scale);
aabb renderer_instance_world_bounds(const aabb* local, vec3 position, quat rotation, vec3 scale);

// The GPU submesh-instance record of one instance.
struct RendererGpuInstanceFields {
    const GeometryRange* range;
    u32 material_view;    // first word of the material's buffer view
    u32 transform_record;
    u32 blendshape_base;  // 0xFFFFFFFF without blendshapes
    u32 weight_slot;      // 0 without blendshapes
    u32 lod_level;        // 0..7
    u32 bone_offset;      // RENDERER_NO_BONES when not skinned
};
void renderer_fill_gpu_instance(u32 out[RENDERER_GPU_INSTANCE_WORDS], const RendererGpuInstanceFields* f);

// Bone palettes: max_bones 3x4 matrices per frame, two halves with the gbuffer renderer.
struct RendererBones {
    GpuStagedBuffer buffer;
    u32 max_bones;
    b32 two_halves;
    u32 parity;
};
void renderer_bones_create(RendererBones* b, u32 max_bones, b32 two_halves);
void renderer_bones_destroy(RendererBones* b);
// Copies count matrices into this frame's half at first and marks them for upload.
void renderer_set_bones(RendererBones* b, u32 first, const f32* matrices, u32 count);
u32 renderer_bones_offset(const RendererBones* b);
u32 renderer_prev_bones_offset(const RendererBones* b);

// Boxes
aabb aabb_empty();
vec3 aabb_center(const aabb* b);
vec3 aabb_half_extents(const aabb* b);
aabb aabb_from_center_half(vec3 center, vec3 half);
aabb aabb_union(const aabb* a, const aabb* b);
f32 aabb_radius(const aabb* b);
b32 aabb_sphere_test(const aabb* b, vec3 center, f32 radius_squared);
// By an affine matrix (column-major, translation in column 3).
aabb aabb_transform(const aabb* b, const mat4* m);
// planes: (nx, ny, nz, d) each; 0 when the box lies wholly behind one.
b32 aabb_inside_planes(const aabb* b, const f32* planes, u32 count);
