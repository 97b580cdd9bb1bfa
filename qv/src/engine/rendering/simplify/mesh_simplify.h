// Mesh simplification: reduces an indexed triangle list toward a target index count by
// iterated edge collapses ranked with quadric error metrics, optionally weighing per-vertex
// attributes (normals, texture coordinates), keeping borders and attribute seams intact,
// honouring per-vertex locks, and dropping small disconnected pieces. Vertices are never moved
// or created: the result is a subset-and-remap of the input indices into the caller's vertices.
//
//   TempScope t; arena_temp_begin(&t, scratch_arena);
//   Allocator a; arena_allocator(&a, scratch_arena);
//   f32 err;
//   u32 n = ms_simplify(dst, idx, idx_count, &pos[0].x, vcount, 12, nullptr, 0, nullptr, 0, nullptr,
//                       idx_count / 2 / 3 * 3, 0.01f, 0, &err, &a);
//   arena_temp_end(&t);                       // the simplifier frees nothing
//
// Contract violations are assertions (messages below). A vertex whose position is not finite
// never moves and is ignored by the scale. CPU only; no renderer or GPU state.
#pragma once

#include "qv/src/engine/rendering/simplify/mesh_topology.h"

#define MS_MSG_INDEX_MULTIPLE "ms: index count must be a multiple of 3"
#define MS_MSG_POSITION_STRIDE "ms: bad position stride"
#define MS_MSG_POSITION_ALIGN "ms: position stride must be float aligned"
#define MS_MSG_TARGET_ABOVE "ms: target above input"
#define MS_MSG_NEGATIVE_ERROR "ms: negative target error"
#define MS_MSG_TOO_MANY_ATTRIBUTES "ms: too many attributes"
#define MS_MSG_NEGATIVE_WEIGHT "ms: negative attribute weight"
#define MS_MSG_ATTRIBUTE_STRIDE "ms: bad attribute stride"
#define MS_MSG_ATTRIBUTE_ALIGN "ms: attribute stride must be float aligned"
#define MS_MSG_DUAL_OVERFLOW "ms: dual count overflow"
#define MS_MSG_HISTOGRAM "ms: histogram mismatch"

#define MS_MAX_ATTRIBUTES 32u

// E(p) = p^T A p + 2 b.p + c with accumulated weight w.
struct MsQuadric {
    f32 a00, a11, a22, a10, a20, a21;
    f32 b0, b1, b2;
    f32 c;
    f32 w;
};

// The weighted gradient of one attribute.
struct MsQuadricGrad {
    f32 gx, gy, gz, gw;
};

// One candidate collapse: source moves onto target. The third word holds 1 for a two-way
// collapse while picking and the f32 error once ranked.
struct MsCollapse {
    u32 source;
    u32 target;
    union {
        u32 bidirectional;
        f32 error;
    };
};

// Writes the simplified indices (may be the input array) and returns their count, a multiple of
// 3 between 0 and index_count. out_error (optional) receives the error reached: relative to the
// mesh extent, or in position units with MS_ABSOLUTE_ERROR. Strides in bytes; attributes
// optional (attribute_count f32 at the start of each record, weighted; weight 0 = ignored);
// vertex_flags optional (MS_VERTEX_*); options MS_* bits. Every work array comes from the
// allocator; nothing is freed.
u32 ms_simplify(u32* destination, const u32* indices, u32 index_count, const f32* positions, u32 vertex_count,
                u32 position_stride, const f32* attributes, u32 attribute_stride, const f32* attribute_weights,
                u32 attribute_count, const u8* vertex_flags, u32 target_index_count, f32 target_error, u32 options,
                f32* out_error, Allocator* allocator);
// The largest extent of the positions' bounding box (finite positions only), 0 for none: the
// factor between relative and absolute errors.
f32 ms_mesh_scale(const f32* positions, u32 vertex_count, u32 position_stride);
// The same measure under the name the procedural geometry uses.
static inline f32 ms_simplify_scale(const f32* positions, u32 vertex_count, u32 position_stride) {
    return ms_mesh_scale(positions, vertex_count, position_stride);
}
