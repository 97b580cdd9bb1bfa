// Cooked submesh decoding: one SubMeshBlobAsset (compressed indices and predicted, entropy-coded
// vertex streams) becomes plain arrays in a SubMeshDesc, ready for the vertex packer.
//
//   ScratchScope s; tctx_scratch_begin(&s, nullptr);
//   SubMeshDesc d;
//   if (geometry_decode_submesh_blob(&d, blob, &s.allocator)) { ...pack or copy out... }
//   tctx_temp_end(&s.temp);
//
// Every read stays inside the blob's arrays; a submesh that fails a check logs one error and
// decodes to nothing. Any thread: memory comes from the given Allocator only (and entropy
// decoding from the lane's other temporary arena).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/mesh_blob.h"

struct Allocator;
struct MaterialDesc;

// Exact texts (tag "rendering"); the first % is the submesh name.
#define GEOMETRY_MSG_DECODE_COUNTS "geometry_decode_submesh_blob: '%' has % vertices and % indices; nothing is uploaded"
#define GEOMETRY_MSG_ARRAY_TYPE \
    "%: '%' %: elements of % bytes with type hash %, expected % of % bytes; nothing is uploaded"
#define GEOMETRY_MSG_DECODE_INDEX_STREAM \
    "geometry_decode_submesh_blob: '%' index stream of % bytes is malformed; nothing is uploaded"
#define GEOMETRY_MSG_DECODE_INDEX_RANGE \
    "geometry_decode_submesh_blob: '%' has an index not below its % vertices; nothing is uploaded"
#define GEOMETRY_MSG_DECODE_CONTAINER \
    "geometry_decode_submesh_blob: '%' vertex container of % bytes is malformed; nothing is uploaded"

#define GEOMETRY_MAX_SUBMESH_VERTICES 65536u
// The most indices a submesh may declare (32 MiB of 16-bit indices, over 5 million triangles):
// a submesh without index stream declares its count freely, and the decode allocates and walks it.
#define GEOMETRY_MAX_SUBMESH_INDICES (1u << 24)

// A run-time submesh: plain arrays owned by the caller. vec4 arrays are 4 floats per vertex.
struct SubMeshDesc {
    u32 vertex_count;
    u32 index_count;
    u32 index_format;            // GpuIndexFormat; the pool takes 16-bit indices only
    const void* indices;
    const vec3* positions;       // required
    const vec3* normals;         // required for packing
    const f32* tangents;         // xyz and handedness w; null = (1, 0, 0, 1)
    const vec2* uvs;             // null = (0, 0)
    const vec2* uvs1;            // second UV set or null
    const f32* colors;           // rgba or null
    b32 colors_f16;              // store colours as halves
    const u32* aux;              // one free word per vertex or null
    const vec3* outline_normals; // or null
    const u16* joint_indices;    // four per vertex, or null
    const f32* joint_weights;    // four per vertex; required with joint_indices
    aabb bounds;                 // the box positions are quantised in
    const MaterialDesc* material;
};

// The vertex-stream slots present for flags (SUBMESH_FLAG_*): the count a well-formed container holds.
u32 geometry_stream_count(u32 flags);
// dq(q) = q * (1 / (2^bits - 1)) in single precision for q = 0 .. 2^bits - 1 (out holds 2^bits).
void geometry_dequant_table(u32 bits, f32* out);
// The elements of a cooked array (null when empty); 0 after logging when its element type or size is
// not type_name / type_size. call, owner and field name the array in the message.
b32 geometry_blob_array(const BlobPtr* p, const char* type_name, u32 type_size, const char* call, const char* owner,
                        const char* field, const void** out);
// The checks that need no decoding (counts, array types, index stream and container sizes); logs the
// first failure.
b32 geometry_check_submesh_blob(const SubMeshBlobAsset* blob);
// Fills out from blob; returns out, or null after logging why when the blob fails a check
// (no vertices or indices, a mistyped array, a malformed index stream or container, an index out
// of range, a vertex stream whose bytes do not decode; an empty one reads as zeros). Arrays, corner table and scratch all come from
// allocator.
SubMeshDesc* geometry_decode_submesh_blob(SubMeshDesc* out, const SubMeshBlobAsset* blob, Allocator* allocator);
// Undoes the prediction of one stream: residuals and values are point-major (components per point).
// Returns 1 when no value needed wrapping.
b32 geometry_decode_attribute(const i16* residuals, u32 point_count, u32 components, u32 bits,
                              const MeshCornerTable* table, const u32* point_of_vertex,
                              const u32* corner_of_point, u32* out_values);
// The 16-bit joint stream (two u32 plane sizes, then the low and high byte planes) into
// vertex_count * components u16; 0 when it does not fit its length (out then zero).
b32 geometry_decode_joints16(const u8* stream, u32 length, u32 vertex_count, u32 components, u16* out);
// entropy16_decode of one stream into residuals (point_count * components), then
// geometry_decode_attribute; the AND of both results.
b32 geometry_decode_attribute_stream(const u8* stream, u32 length, i16* residuals, u32 point_count, u32 components,
                                     u32 bits, const MeshCornerTable* table, const u32* point_of_vertex,
                                     const u32* corner_of_point, u32* out_values, const Allocator* allocator);
