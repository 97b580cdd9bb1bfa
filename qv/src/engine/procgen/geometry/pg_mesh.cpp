// The procedural mesh record: streams, the attribute switch and the building operations.
#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"

// Stores a mesh as parallel streams in which one index names the same vertex, plus an index list
// and charts that are vertex ranges. Storage comes from an arena through one growth routine.
// Colour, aux and outline normal streams are off until switched on; they are then filled for the
// vertices already there, and later additions push to them as well. Vertices come one at a time,
// by appending another mesh, or by writing into reserved storage and then raising the counts.
void pg_array_reserve_bytes(void** data, u32* capacity, u32 max_capacity, Allocator* allocator, u32 need,
                            u32 elem_size) {
    if (need <= *capacity) return;
    // Doubling in 64 bits cannot wrap: a capacity of 8 with need 20 goes to 16, then 32. A need
    // above 2^31 reaches 2^32 and trips the assertion below unless a maximum has cut it down.
    u64 cap = *capacity ? (u64)*capacity * 2 : 8;
    while (cap < need) cap *= 2;
    // A maximum of 0 means no limit. The assertion has shown that need fits, so cutting cap to the
    // maximum still leaves enough room.
    if (max_capacity) {
        QV_ASSERT_MSG(need <= max_capacity, "pg_array: % elements exceed the maximum capacity %", need,
                      max_capacity);
        if (cap > max_capacity) cap = max_capacity;
    }
    QV_ASSERT_MSG(cap <= 0xFFFFFFFFull, "pg_array: capacity % does not fit 32 bits", cap);
    void* grown;
    if (*data) {
        // Growth may move the block, so raw pointers into an array must be fetched again after any
        // reserve or push.
        grown = allocator->realloc(allocator->user, *data, cap * elem_size, 1);
    } else {
        grown = allocator->alloc(allocator->user, cap * elem_size, 16, 1);
    }
    *data = grown;
    *capacity = (u32)cap;
}

// Capacities below 8 are raised to 8. uvs1 and the optional streams start with capacity 0, and the
// optional ones get theirs when they are enabled.
void pg_mesh_init(PgMesh* mesh, Arena* arena, u32 vertex_capacity, u32 index_capacity) {
    mesh->arena = arena;
    arena_allocator(&mesh->allocator, arena);
    Allocator* al = &mesh->allocator;
    const u32 vc = vertex_capacity > 8 ? vertex_capacity : 8;
    const u32 ic = index_capacity > 8 ? index_capacity : 8;
    pg_array_init(&mesh->positions, al, vc);
    pg_array_init(&mesh->normals, al, vc);
    pg_array_init(&mesh->uvs, al, vc);
    pg_array_init(&mesh->uvs1, al, 0);
    pg_array_init(&mesh->weather, al, vc);
    pg_array_init(&mesh->indices, al, ic);
    pg_array_init(&mesh->charts, al, 16);
    mesh->has_weather = 0;
    pg_array_init(&mesh->colors, al, 0);
    pg_array_init(&mesh->aux, al, 0);
    pg_array_init(&mesh->outline_normals, al, 0);
    mesh->attributes = 0;
}

void pg_mesh_enable_attributes(PgMesh* mesh, u32 bits) {
    // Only known bits that are not yet on, so enabling a stream twice leaves its data alone. With
    // colour on, a request for colour and aux sets up aux alone.
    const u32 fresh = bits & ~mesh->attributes & (PG_MESH_ATTR_COLOR | PG_MESH_ATTR_AUX | PG_MESH_ATTR_OUTLINE_NORMAL);
    const u32 n = mesh->positions.count;
    const u32 cap = n > 8 ? n : 8;
    if (fresh & PG_MESH_ATTR_COLOR) {
        // The capacity covers the existing vertices, so the fill can write straight into data.
        // White is also what pg_mesh_add_vertex gives by default.
        pg_array_init(&mesh->colors, &mesh->allocator, cap);
        for (u32 i = 0; i < n; ++i) mesh->colors.data[i] = v4(1, 1, 1, 1);
        mesh->colors.count = n;
    }
    if (fresh & PG_MESH_ATTR_AUX) {
        pg_array_init(&mesh->aux, &mesh->allocator, cap);
        mesh->aux.count = n;  // zero-filled storage
    }
    if (fresh & PG_MESH_ATTR_OUTLINE_NORMAL) {
        pg_array_init(&mesh->outline_normals, &mesh->allocator, cap);
        // A copy of the normals as they are now; changing a normal later does not change it.
        for (u32 i = 0; i < n; ++i) mesh->outline_normals.data[i] = mesh->normals.data[i];
        mesh->outline_normals.count = n;
    }
    // Unknown bits are masked out, so a non-zero attributes value means that at least one optional
    // stream is on.
    mesh->attributes |= bits & (PG_MESH_ATTR_COLOR | PG_MESH_ATTR_AUX | PG_MESH_ATTR_OUTLINE_NORMAL);
}

// One element on each optional stream that is on.
static void push_optional(PgMesh* mesh, vec4 color, u32 aux, vec3 outline) {
    if (mesh->attributes & PG_MESH_ATTR_COLOR) pg_array_push(&mesh->colors, color);
    if (mesh->attributes & PG_MESH_ATTR_AUX) pg_array_push(&mesh->aux, aux);
    if (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) pg_array_push(&mesh->outline_normals, outline);
}

// Returns the index the new vertex got. Optional streams receive white, 0 and the vertex normal,
// which keeps them in step with positions.
u32 pg_mesh_add_vertex(PgMesh* mesh, vec3 position, vec3 normal, vec2 uv) {
    const u32 index = mesh->positions.count;
    pg_array_push(&mesh->positions, position);
    pg_array_push(&mesh->normals, normal);
    pg_array_push(&mesh->uvs, uv);
    pg_array_push(&mesh->weather, v4(0, 0, 0, 0));
    if (mesh->attributes) push_optional(mesh, v4(1, 1, 1, 1), 0, normal);
    return index;
}

void pg_mesh_add_triangle(PgMesh* mesh, u32 a, u32 b, u32 c) {
    pg_array_reserve(&mesh->indices, mesh->indices.count + 3);
    // Taken after the reserve, which may have moved the data.
    u32* out = mesh->indices.data + mesh->indices.count;
    out[0] = a;
    out[1] = b;
    out[2] = c;
    mesh->indices.count += 3;
}

void pg_mesh_add_triangles(PgMesh* mesh, u32 base, const u32* indices, u32 index_count, b32 flip) {
    pg_array_reserve(&mesh->indices, mesh->indices.count + index_count);
    // Leftover indices that do not fill a triangle are dropped: 7 indices give 2 triangles.
    for (u32 t = 0; t + 2 < index_count; t += 3) {
        const u32 a = base + indices[t], b = base + indices[t + 1], c = base + indices[t + 2];
        // Swapping the last two corners turns the face over: 0, 1, 2 with base 10 becomes 10, 12,
        // 11.
        if (flip) pg_mesh_add_triangle(mesh, a, c, b);
        else pg_mesh_add_triangle(mesh, a, b, c);
    }
}

// The chart runs from first_vertex to the current end, so call this before adding vertices that
// belong to another chart. With 24 vertices and first_vertex 16 it is {16, 8}; an empty range adds
// nothing.
void pg_mesh_add_chart(PgMesh* mesh, u32 first_vertex) {
    const u32 n = mesh->positions.count;
    if (first_vertex < n) pg_array_push(&mesh->charts, PgChart{first_vertex, n - first_vertex});
}

void pg_mesh_append(PgMesh* dst, const PgMesh* src) {
    // dst gains every optional stream that src has, so no attribute is lost; its older vertices
    // get the defaults.
    pg_mesh_enable_attributes(dst, src->attributes);
    const u32 base = dst->positions.count;
    const u32 n = src->positions.count;
    const u32 need = base + n;
    // Reserving up front keeps these streams in place during the loop, which matters when src and
    // dst are the same mesh and each push reads from the stream it extends.
    pg_array_reserve(&dst->positions, need);
    pg_array_reserve(&dst->normals, need);
    pg_array_reserve(&dst->uvs, need);
    pg_array_reserve(&dst->weather, need);
    // The weather stream may differ in length from positions; it is then not read, and the new
    // vertices get zeros.
    const b32 src_weather = src->weather.count == n;
    for (u32 i = 0; i < n; ++i) {
        pg_array_push(&dst->positions, src->positions.data[i]);
        pg_array_push(&dst->normals, src->normals.data[i]);
        pg_array_push(&dst->uvs, src->uvs.data[i]);
        pg_array_push(&dst->weather, src_weather ? src->weather.data[i] : v4(0, 0, 0, 0));
        // dst may have streams that src lacks, and those get the defaults. Values are read into
        // locals first because a push may move the stream they come from.
        if (dst->attributes) {
            const vec4 c = (src->attributes & PG_MESH_ATTR_COLOR) ? src->colors.data[i] : v4(1, 1, 1, 1);
            const u32 x = (src->attributes & PG_MESH_ATTR_AUX) ? src->aux.data[i] : 0;
            const vec3 o = (src->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) ? src->outline_normals.data[i]
                                                                           : src->normals.data[i];
            push_optional(dst, c, x, o);
        }
    }
    // Counts are taken first so that appending a mesh to itself copies it once.
    const u32 index_count = src->indices.count, chart_count = src->charts.count;
    pg_array_reserve(&dst->indices, dst->indices.count + index_count);
    // Indices are shifted past dst's old vertices: 3 with base 100 becomes 103.
    for (u32 i = 0; i < index_count; ++i) dst->indices.data[dst->indices.count++] = src->indices.data[i] + base;
    for (u32 i = 0; i < chart_count; ++i) {
        // Copied out first, since the push may move the array being read when a mesh is appended
        // to itself.
        const PgChart c = src->charts.data[i];
        pg_array_push(&dst->charts, PgChart{c.first_vertex + base, c.vertex_count});
    }
    if (src->has_weather) dst->has_weather = 1;
}

// The triangles fan out from the first point, which suits convex outlines. The normal comes from
// the first three points alone, so they should not lie on one line, and the rest should share
// their plane.
void pg_mesh_add_polygon(PgMesh* mesh, const vec3* points, u32 count) {
    if (count < 3) return;
    const vec3 n = v3_norm0(v3_face(points[0], points[1], points[2]));
    const f32 ax = fabsf(n.x), ay = fabsf(n.y), az = fabsf(n.z);
    const u32 first = mesh->positions.count;
    for (u32 i = 0; i < count; ++i) {
        const vec3 p = points[i];
        vec2 uv;
        // Drops the axis the normal leans on most, so uv is in mesh units with the least stretch.
        // Ties go to y, then z: a normal of (0, 0, 1) gives (x, y).
        if (ay >= ax && ay >= az) uv = v2(p.x, p.z);
        else if (az >= ax && az >= ay) uv = v2(p.x, p.y);
        else uv = v2(p.z, p.y);
        pg_mesh_add_vertex(mesh, p, n, uv);
    }
    // Five points give 0 1 2, 0 2 3 and 0 3 4.
    for (u32 i = 1; i + 1 < count; ++i) pg_mesh_add_triangle(mesh, first, first + i, first + i + 1);
    pg_mesh_add_chart(mesh, first);
}

// Colours from start to the current end, so note the vertex count before building a piece and call
// this after it. If the stream was off, vertices before start become white; vertices added later
// are white too.
void pg_mesh_set_color(PgMesh* mesh, u32 start, vec4 color) {
    pg_mesh_enable_attributes(mesh, PG_MESH_ATTR_COLOR);
    for (u32 i = start; i < mesh->colors.count; ++i) mesh->colors.data[i] = color;
}

void pg_mesh_set_aux(PgMesh* mesh, u32 start, u32 value) {
    pg_mesh_enable_attributes(mesh, PG_MESH_ATTR_AUX);
    for (u32 i = start; i < mesh->aux.count; ++i) mesh->aux.data[i] = value;
}

void pg_palette_preset(u32 type, vec4 out[5]) {
    static const f32 k_palettes[4][5][3] = {
        {{0.98f, 1.0f, 1.0f}, {0.62f, 0.86f, 1.0f}, {0.3f, 0.6f, 0.92f}, {0.05f, 0.12f, 0.3f}, {0.55f, 0.62f, 0.72f}},
        {{1.0f, 0.97f, 0.88f}, {1.0f, 0.72f, 0.28f}, {0.88f, 0.36f, 0.12f}, {0.24f, 0.07f, 0.04f}, {0.32f, 0.24f, 0.22f}},
        {{1.0f, 0.99f, 0.93f}, {1.0f, 0.86f, 0.46f}, {0.86f, 0.62f, 0.2f}, {0.3f, 0.19f, 0.05f}, {0.42f, 0.36f, 0.28f}},
        {{0.99f, 0.96f, 1.0f}, {0.72f, 0.52f, 1.0f}, {0.44f, 0.26f, 0.82f}, {0.12f, 0.06f, 0.26f}, {0.3f, 0.26f, 0.38f}},
    };
    // Any type outside 1 to 3 falls back to the first row, so 7 gives the same colours as 0.
    const u32 t = (type >= 1 && type <= 3) ? type : 0;
    for (u32 i = 0; i < 5; ++i) out[i] = v4(k_palettes[t][i][0], k_palettes[t][i][1], k_palettes[t][i][2], 1.0f);
}

// Overwrites existing elements and never grows a stream, so both indices must already lie within
// the enabled streams.
void pg_mesh_copy_attributes(PgMesh* mesh, u32 dst_vertex, u32 src_vertex) {
    if (mesh->attributes & PG_MESH_ATTR_COLOR) mesh->colors.data[dst_vertex] = mesh->colors.data[src_vertex];
    if (mesh->attributes & PG_MESH_ATTR_AUX) mesh->aux.data[dst_vertex] = mesh->aux.data[src_vertex];
    if (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL)
        mesh->outline_normals.data[dst_vertex] = mesh->outline_normals.data[src_vertex];
}

// Sets the length of the enabled optional streams only, without growing them or filling new
// elements. Raise the capacity with pg_mesh_reserve first, then write the added elements, for
// instance with pg_mesh_copy_attributes.
void pg_mesh_set_attribute_count(PgMesh* mesh, u32 count) {
    if (mesh->attributes & PG_MESH_ATTR_COLOR) {
        QV_ASSERT_MSG(count <= mesh->colors.capacity, "pg_mesh_set_attribute_count: % exceeds the capacity %",
                      count, mesh->colors.capacity);
        mesh->colors.count = count;
    }
    if (mesh->attributes & PG_MESH_ATTR_AUX) {
        QV_ASSERT_MSG(count <= mesh->aux.capacity, "pg_mesh_set_attribute_count: % exceeds the capacity %", count,
                      mesh->aux.capacity);
        mesh->aux.count = count;
    }
    if (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) {
        QV_ASSERT_MSG(count <= mesh->outline_normals.capacity,
                      "pg_mesh_set_attribute_count: % exceeds the capacity %", count, mesh->outline_normals.capacity);
        mesh->outline_normals.count = count;
    }
}

aabb pg_mesh_bounds(const PgMesh* mesh) {
    aabb b;
    // Starts inside out so that the first point sets both corners. An empty mesh returns this box
    // with min above max, which callers can test for.
    b.min = v3(FLT_MAX, FLT_MAX, FLT_MAX);
    b.max = v3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (u32 i = 0; i < mesh->positions.count; ++i) {
        const vec3 p = mesh->positions.data[i];
        b.min = v3(pg_run_min(b.min.x, p.x), pg_run_min(b.min.y, p.y), pg_run_min(b.min.z, p.z));
        b.max = v3(pg_run_max(b.max.x, p.x), pg_run_max(b.max.y, p.y), pg_run_max(b.max.z, p.z));
    }
    return b;
}

u32 pg_mesh_vertex_count(const PgMesh* mesh) { return mesh->positions.count; }
u32 pg_mesh_triangle_count(const PgMesh* mesh) { return mesh->indices.count / 3; }

// The amounts are added to the current counts. Only optional streams already on are covered, so
// enable attributes before reserving.
void pg_mesh_reserve(PgMesh* mesh, u32 more_vertices, u32 more_indices) {
    const u32 v = mesh->positions.count + more_vertices;
    pg_array_reserve(&mesh->positions, v);
    pg_array_reserve(&mesh->normals, v);
    pg_array_reserve(&mesh->uvs, v);
    pg_array_reserve(&mesh->weather, v);
    if (mesh->attributes & PG_MESH_ATTR_COLOR) pg_array_reserve(&mesh->colors, v);
    if (mesh->attributes & PG_MESH_ATTR_AUX) pg_array_reserve(&mesh->aux, v);
    if (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) pg_array_reserve(&mesh->outline_normals, v);
    pg_array_reserve(&mesh->indices, mesh->indices.count + more_indices);
}

// For callers that fill positions, normals and uvs directly: reserve, write past the current
// count, then call this to make the vertices part of the mesh. It writes none of those three
// streams itself.
u32 pg_mesh_add_written_vertices(PgMesh* mesh, u32 count) {
    const u32 first = mesh->positions.count;
    QV_ASSERT(mesh->normals.count == first && mesh->uvs.count == first && first + count <= mesh->positions.capacity &&
              first + count <= mesh->normals.capacity && first + count <= mesh->uvs.capacity);
    mesh->positions.count = mesh->normals.count = mesh->uvs.count = first + count;
    // The weather stream is appended to where it ends, as one vertex at a time would be.
    pg_array_reserve(&mesh->weather, mesh->weather.count + count);
    // Storage past the count may hold old values, so the new elements are cleared explicitly.
    memset(mesh->weather.data + mesh->weather.count, 0, (u64)count * sizeof(vec4));
    mesh->weather.count += count;
    // Runs once the normals are written, because the outline stream takes its default from them.
    if (mesh->attributes)
        for (u32 i = first; i < first + count; ++i) push_optional(mesh, v4(1, 1, 1, 1), 0, mesh->normals.data[i]);
    return first;
}
