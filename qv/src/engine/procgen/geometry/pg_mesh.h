// The procedural mesh record: an indexed triangle list with fixed per-vertex streams
// (positions, normals, uvs, weather), optional streams switched on by attribute bits
// (colours, aux words, outline normals), a second uv set for the atlas, and charts
// (runs of consecutive vertices that form one uv island).
//
//   PgMesh m; pg_mesh_init(&m, arena, 0, 0);
//   u32 start = pg_mesh_vertex_count(&m);
//   u32 a = pg_mesh_add_vertex(&m, p0, n, uv0); ...; pg_mesh_add_triangle(&m, a, b, c);
//   pg_mesh_add_chart(&m, start);               // the vertices added since start are one island
//
// All storage comes from the arena given to pg_mesh_init, through the record's own
// allocator field; nothing is freed piece by piece, the mesh lives until the arena is reset.
// The record must not move after pg_mesh_init (its streams point at its allocator).
// A mesh belongs to one lane at a time. Indices are trusted.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

// Optional streams (PgMesh::attributes).
#define PG_MESH_ATTR_COLOR 1u           // colors: default (1, 1, 1, 1)
#define PG_MESH_ATTR_AUX 2u             // aux: default 0
#define PG_MESH_ATTR_OUTLINE_NORMAL 4u  // outline_normals: default a copy of the vertex normal

// A growable array: doubles its capacity (8 when empty) through the allocator's realloc,
// never shrinks. max_capacity 0 = unbounded (every PgMesh stream leaves it 0).
template <typename T>
struct PgArray {
    u32 capacity;
    u32 count;
    u32 max_capacity;
    T* data;
    Allocator* allocator;
};

// Grows the array's storage to hold at least `need` elements of `elem_size` bytes (alignment 16).
void pg_array_reserve_bytes(void** data, u32* capacity, u32 max_capacity, Allocator* allocator, u32 need,
                            u32 elem_size);

template <typename T>
inline void pg_array_reserve(PgArray<T>* a, u32 need) {
    if (need > a->capacity)
        pg_array_reserve_bytes((void**)&a->data, &a->capacity, a->max_capacity, a->allocator, need, (u32)sizeof(T));
}

template <typename T>
inline void pg_array_push(PgArray<T>* a, T v) {
    if (a->count + 1 > a->capacity) pg_array_reserve(a, a->count + 1);
    a->data[a->count++] = v;
}

// Storage for `capacity` elements (zero-filled), count 0.
template <typename T>
inline void pg_array_init(PgArray<T>* a, Allocator* allocator, u32 capacity) {
    a->capacity = 0;
    a->count = 0;
    a->max_capacity = 0;
    a->data = nullptr;
    a->allocator = allocator;
    if (capacity) {
        a->data = (T*)allocator->alloc(allocator->user, (u64)capacity * sizeof(T), 16, 1);
        a->capacity = capacity;
    }
}

struct PgChart {
    u32 first_vertex;
    u32 vertex_count;
};

struct PgMesh {
    Arena* arena;                     // owns every stream
    Allocator allocator;              // arena_allocator over `arena`
    PgArray<vec3> positions;          // its count is the vertex count
    PgArray<vec3> normals;            // unit vertex normals
    PgArray<vec2> uvs;                // chart-space lengths, scaled at upload
    PgArray<vec2> uvs1;               // atlas coordinates; meaningful only while count == vertex count
    PgArray<vec4> weather;            // weathering masks in 0..1, zero for every new vertex
    PgArray<u32> indices;             // three per triangle
    PgArray<PgChart> charts;          // uv islands
    u32 has_weather;                  // 1 once an operation wrote `weather`
    PgArray<vec4> colors;             // PG_MESH_ATTR_COLOR
    PgArray<u32> aux;                 // PG_MESH_ATTR_AUX
    PgArray<vec3> outline_normals;    // PG_MESH_ATTR_OUTLINE_NORMAL
    u32 attributes;                   // PG_MESH_ATTR_* bits of the optional streams that exist
};

// Fills a caller-provided record over the arena: vertex streams hold max(vertex_capacity, 8),
// indices max(index_capacity, 8), charts 16; everything empty.
void pg_mesh_init(PgMesh* mesh, Arena* arena, u32 vertex_capacity, u32 index_capacity);
// Switches on optional streams (PG_MESH_ATTR_*); existing vertices get the defaults, streams
// already on keep their contents.
void pg_mesh_enable_attributes(PgMesh* mesh, u32 bits);
// Appends one vertex (the normal is stored as given) and returns its index.
u32 pg_mesh_add_vertex(PgMesh* mesh, vec3 position, vec3 normal, vec2 uv);
void pg_mesh_add_triangle(PgMesh* mesh, u32 a, u32 b, u32 c);
// Adds the triangles of an index list (three per triangle) offset by base; flip swaps the last two
// corners of each (the other winding).
void pg_mesh_add_triangles(PgMesh* mesh, u32 base, const u32* indices, u32 index_count, b32 flip);
// Records the vertices from first_vertex to the end as one chart; nothing when none were added.
void pg_mesh_add_chart(PgMesh* mesh, u32 first_vertex);
// Appends all of src (vertices, streams, triangles, charts) to dst; src's atlas is not carried.
void pg_mesh_append(PgMesh* dst, const PgMesh* src);
// Adds a flat convex polygon as a fan with a planar uv and one chart; nothing below 3 points.
void pg_mesh_add_polygon(PgMesh* mesh, const vec3* points, u32 count);
// Switches on the colour (aux) stream and sets it for every vertex from start to the end.
void pg_mesh_set_color(PgMesh* mesh, u32 start, vec4 color);
void pg_mesh_set_aux(PgMesh* mesh, u32 start, u32 value);
// Five RGBA colours of a fixed palette chosen by type (1, 2, 3, anything else).
void pg_palette_preset(u32 type, vec4 out[5]);
// Copies colour, aux word and outline normal of one vertex onto another (streams that are on).
void pg_mesh_copy_attributes(PgMesh* mesh, u32 dst_vertex, u32 src_vertex);
// Sets the count of every optional stream that is on, after vertices were compacted in place.
void pg_mesh_set_attribute_count(PgMesh* mesh, u32 count);
// Componentwise min and max of the positions (NaN ignored); an empty mesh gives min 3.4028235e38
// and max its negation.
aabb pg_mesh_bounds(const PgMesh* mesh);
u32 pg_mesh_vertex_count(const PgMesh* mesh);
u32 pg_mesh_triangle_count(const PgMesh* mesh);
// Room for that many more vertices (every stream that grows with them) and indices, so that a
// builder that knows its size adds without regrowing.
void pg_mesh_reserve(PgMesh* mesh, u32 more_vertices, u32 more_indices);
// Counts `count` vertices that a builder wrote in place after pg_mesh_reserve: their positions,
// normals and uvs are in the streams past the vertex count; their weather is zeroed and the optional
// streams that are on get the defaults pg_mesh_add_vertex gives. Returns the first one's index.
u32 pg_mesh_add_written_vertices(PgMesh* mesh, u32 count);
