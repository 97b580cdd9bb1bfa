// The pool vertex layout: a few 32-bit words per vertex (quantised position, octahedral normal,
// packed tangent, quantised UV, then optional second UV set, colours, aux word, outline normal
// and skin), written by geometry_pack_vertices and read by the built-in vertex shaders with the
// quantisation ranges of the submesh.
//
//   PackedSubmesh p;
//   geometry_encode_submesh(&p, &desc, &alloc);                 // run-time arrays
//   geometry_decode_mesh_vertices(&p, blob, nullptr, &alloc);   // a cooked submesh (null: bad blob)
//
// Pure functions; any thread.
#pragma once

#include "qv/src/engine/rendering/geometry_decode.h"

// Argument of geometry_pack_vertices. vec4 arrays are 4 floats per vertex.
struct MeshPackVerticesDesc {
    u32 vertex_count;
    const vec3* positions;        // required
    const vec3* normals;          // required
    const f32* tangents;          // null = (1, 0, 0, 1)
    const vec2* uvs;              // null = (0, 0)
    const vec2* uvs1;             // second UV set or null
    const f32* colors;            // rgba or null
    b32 colors_f16;               // colours as halves instead of RGBA8
    const u32* aux;               // one raw word per vertex or null
    const vec3* outline_normals;  // or null
    const u16* joint_indices;     // four per vertex, or null
    const f32* joint_weights;     // four per vertex, with joint_indices
    u32 joint_index_bits;         // 16 keeps 16-bit indices, any other value stores the low bytes
    vec3 pos_min;
    vec3 pos_extent;              // at least 0.000001 per axis
    vec2 uv_min;
    vec2 uv_extent;               // at least 0.000001 per axis
};

// The optional streams of a packed layout.
struct GeometryVertexFormat {
    u32 skinned;
    u32 joint_index_bits;  // 0, 8 or 16
    u32 has_uv1;
    u32 has_colors;
    u32 colors_f16;
    u32 has_aux;
    u32 has_outline_normals;
};

// Where a submesh's layout and quantisation ranges travel (GeometryRange repeats these fields).
struct GeometryLayout {
    u32 index_count;
    u32 vertex_count;
    u32 words_per_vertex;
    u32 joint_index_bits;
    u32 has_uv1;
    u32 has_colors;
    u32 colors_f16;
    u32 has_aux;
    u32 has_outline_normals;
    vec3 aabb_min;
    vec3 aabb_max;
    vec2 uv_min;
    vec2 uv_extent;
};

// Result of both producers.
struct PackedSubmesh {
    u32* vertices;
    const u16* indices;
    GeometryLayout layout;
};

#define GEOMETRY_MIN_EXTENT 0.000001f

// 4 + uv1 + colour words (1, or 2 as halves) + aux + outline + skin words (2 with 8-bit, 3 with 16-bit joints).
u32 geometry_words_per_vertex(const GeometryVertexFormat* format);
// Writes vertex_count vertices at word i * words-per-vertex of dst.
void geometry_pack_vertices(u32* dst, const MeshPackVerticesDesc* desc);
// Reads the optional streams back: colours (1, 1, 1, 1 without them), aux words as float bits (0 without),
// outline normals ((0, 0, 0) without). Each output may be null; colours are 4 floats per vertex.
void geometry_unpack_vertex_extras(const u32* words, u32 vertex_count, const GeometryVertexFormat* format,
                                   f32* out_colors, f32* out_aux, vec3* out_outline_normals);

// Two rounded snorm16 of the folded octahedral point (u low, v high).
u32 octahedral_encode(vec3 n);
// The unit direction of two snorm16 (a zero vector stays zero).
vec3 octahedral_decode(u32 packed);
// Four unorm8 weights summing to 255 (0 when the weights do not sum above 0).
u32 pack_joint_weights(const f32 w[4]);
// clamp to [-1, 1], * 32767, rounded half away from zero, as 16 bits.
u16 float_to_snorm16(f32 x);
u32 float_to_unorm8(f32 x);
u32 float_to_unorm16(f32 x);

// A cooked submesh decoded and packed; vertex words into dst when given, else from allocator.
// Null (after the decoder's error) when the blob fails a check.
PackedSubmesh* geometry_decode_mesh_vertices(PackedSubmesh* out, const SubMeshBlobAsset* blob, u32* dst,
                                             Allocator* allocator);
// geometry_decode_submesh_blob with the four streams every submesh has (positions, normals,
// tangents, texture coordinates) packed as they decode into the first four words of each vertex,
// stride words apart in dst, as geometry_pack_vertices packs them with ranges' pos_min, pos_extent,
// uv_min and uv_extent. *base_written is then 1 and out has no arrays of those four; it is 0, with
// the arrays there, where that packing does not run (a build without the vector path, a submesh
// without vertex streams or with fewer than 2048 vertices). The words past the fourth are left to
// the caller, and so are the words begun of a submesh refused after its base streams.
SubMeshDesc* geometry_decode_submesh_packing(SubMeshDesc* out, const SubMeshBlobAsset* blob, u32* dst, u32 stride,
                                             const MeshPackVerticesDesc* ranges, b32* base_written,
                                             Allocator* allocator);
// A run-time submesh packed into zeroed words from allocator; indices stay the desc's own.
PackedSubmesh* geometry_encode_submesh(PackedSubmesh* out, const SubMeshDesc* desc, Allocator* allocator);
// Decode and pack into the given words and copy the indices into index_dst; 0 when the blob fails.
b32 geometry_decode_mesh_into(const SubMeshBlobAsset* blob, u32* vertex_dst, u16* index_dst, Allocator* allocator);
// Decode and pack into new memory from allocator (all zero when the blob fails).
PackedSubmesh geometry_decode_mesh_copy(const SubMeshBlobAsset* blob, Allocator* allocator);

// Interleaved CPU vertex records (tightly packed).
struct InterleavedVertex {
    vec3 pos;
    vec3 normal;
    f32 tangent[4];
    vec2 uv;
};
struct SkinnedInterleavedVertex {
    vec3 pos;
    vec3 normal;
    f32 tangent[4];
    vec2 uv;
    u8 joint_indices[4];  // the low byte of each 16-bit index
    f32 joint_weights[4];
};
static_assert(sizeof(InterleavedVertex) == 48 && sizeof(SkinnedInterleavedVertex) == 68, "tightly packed");
// vertex_count zeroed records from allocator; missing streams stay zero.
InterleavedVertex* submesh_desc_interleave(const SubMeshDesc* desc, Allocator* allocator);
SkinnedInterleavedVertex* submesh_desc_interleave_skinned(const SubMeshDesc* desc, Allocator* allocator);

// The layout a cooked submesh gets (counts, flags, ranges), without decoding it.
GeometryLayout geometry_layout_from_blob(const SubMeshBlobAsset* blob);
GeometryVertexFormat geometry_layout_format(const GeometryLayout* layout);
