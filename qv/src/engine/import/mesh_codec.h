// Geometry coding of imported meshes: the cut of large primitives into pieces with
// 16-bit indices, the triangle order for a 16-entry vertex cache, the compressed index
// stream and the quantised, predicted vertex streams that the geometry pool decodes.
//
//   u32 n = gltf_split_primitive_count(&prim);
//   GltfPrimitive* pieces = ...n records...;  n = gltf_split_primitive(&prim, pieces, &alloc);
//   mesh_optimize_vertex_cache(idx, count, verts, &temp);
//   u8* s = ...mesh_index_buffer_bound(count) bytes...;  u32 len = mesh_encode_index_buffer(idx, count, s, &temp);
//
// Every stream written here is a file format: the renderer rebuilds the same corner table
// and traversal from the decoded indices, so their rules (quirks included) are fixed.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/mesh_blob.h"

struct Allocator;
struct GltfPrimitive;

#define MESH_SPLIT_MAX_VERTICES 65535u

#define MESH_MSG_PARTIAL_TRIANGLE "glb: primitive index count % is not a multiple of 3; the last % indices are dropped"

// ---------------------------------------------------------------------------
// Primitive split

// Pieces gltf_split_primitive writes for prim (at least 1). Scratch from the lane's temporary arena.
u32 gltf_split_primitive_count(const GltfPrimitive* prim);
// Cuts prim into pieces of at most 65535 vertices with 16-bit indices; returns the pieces written
// (always gltf_split_primitive_count). A primitive without indices is cut over the list 0, 1, 2, ...;
// a trailing partial triangle is dropped with one WARN. Arrays of the pieces come from allocator.
u32 gltf_split_primitive(const GltfPrimitive* prim, GltfPrimitive* out_pieces, Allocator* allocator);
// Writes one piece: the vertices whose map entry is not 0xFFFFFFFF, compacted to their entry.
void gltf_split_emit_piece(const GltfPrimitive* prim, const u32* vertex_map, const u16* piece_indices,
                           u32 index_count, u32 vertex_count, Allocator* allocator, GltfPrimitive* out_piece);

// ---------------------------------------------------------------------------
// Index stream

// Reorders whole triangles in place for a 16-entry vertex cache; corners and winding stay.
void mesh_optimize_vertex_cache(u16* indices, u32 index_count, u32 vertex_count, Allocator* allocator);

// ---------------------------------------------------------------------------
// Vertex streams

// Clamps x to [0, 1] and rounds x * (2^bits - 1).
u32 mesh_quantize_unorm(f32 x, u32 bits);
// Residuals of quantised values laid out by position (count * components), as the stream stores them.
void mesh_predict_residuals(const i32* values, u32 count, u32 components, u32 bits, const u32* corners,
                            const u32* positions, const MeshCornerTable* table, i16* out);
// Quantises (values - minimum) / range to bits, predicts and entropy-codes into out; returns its size.
u32 mesh_encode_vertex_stream(const f32* values, u32 count, u32 components, f32 minimum, f32 range, u32 bits,
                              const u32* positions, const u32* corners, u32 position_count,
                              const MeshCornerTable* table, u8* out, Allocator* allocator);
// The 16-bit joint payload: sizes of the low and high planes, then both planes.
u32 mesh_encode_u16_stream(const u16* values, u32 count, u32 components, u8* out, Allocator* allocator);
// Capacity of a vertex container of count vertices.
u32 mesh_vertex_buffer_bound(u32 count, b32 skinned);
