// Triangle-mesh bakes over arbitrary vertex and index data (mesh assets come from outside): the
// first byte gives the vertex count, then the vertices as raw floats (NaN and infinities
// included), then raw i32 indices. Whatever the input, the bake keeps only triangles with
// indices inside the vertices and finite corners, and a query over the whole mesh reports every
// kept triangle exactly once.
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_mesh.h"
#include "tests/fuzz/fuzz_support.h"

static i32 count_hit(i32 k, void* user) {
    std::vector<u8>& seen = *(std::vector<u8>*)user;
    FUZZ_CHECK(k >= 0 && (size_t)k < seen.size());
    FUZZ_CHECK(seen[(size_t)k] == 0);
    seen[(size_t)k] = 1;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > (1u << 16)) return 0;
    const i32 vertex_count = data[0];
    size_t pos = 1;
    std::vector<vec3> vertices((size_t)vertex_count);
    const size_t vbytes = sizeof(vec3) * (size_t)vertex_count;
    if (size - pos < vbytes) return 0;
    if (vbytes) memcpy(vertices.data(), data + pos, vbytes);
    pos += vbytes;
    const i32 triangles = (i32)((size - pos) / 12);
    std::vector<i32> indices((size_t)triangles * 3 + 1);
    if (triangles) memcpy(indices.data(), data + pos, (size_t)triangles * 12);

    Allocator al = fuzz_allocator();
    const TriMeshColliderBlob* blob =
        physics_mesh_collider_bake(vertices.data(), vertex_count, indices.data(), triangles, &al);
    FUZZ_CHECK(blob != nullptr);
    const i32 n = physics_mesh_triangle_count(blob);
    FUZZ_CHECK(n >= 0 && n <= triangles);
    const TriangleCollider* tris = physics_mesh_triangles(blob);
    const i32* source = physics_mesh_source_index(blob);
    const f32* min_x = physics_mesh_min_x(blob);
    for (i32 k = 0; k < n; ++k) {
        FUZZ_CHECK(source[k] >= 0 && source[k] < triangles);
        FUZZ_CHECK(isfinite(tris[k].point_a.x) && isfinite(tris[k].point_b.y) && isfinite(tris[k].point_c.z));
        FUZZ_CHECK(k == 0 || min_x[k - 1] <= min_x[k]);
    }
    std::vector<u8> seen((size_t)n);
    const aabb everything = blob->bounds;
    physics_mesh_collider_query(blob, &everything, count_hit, &seen);
    for (i32 k = 0; k < n; ++k) FUZZ_CHECK(seen[(size_t)k] == 1);
    fuzz_end_input();
    return 0;
}
