// Simplification of a procedural mesh through the renderer's simplifier, with compaction.
#include "qv/src/engine/procgen/geometry/pg_mesh_simplify.h"

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/engine/rendering/simplify/mesh_simplify.h"

// Shrinks a mesh within its own storage: the settings become a triangle target and an error bound,
// ms_simplify writes a shorter index list to scratch, and the vertices that list still uses are
// packed to the front of their streams. The mesh is written only after a non-empty list has come
// back, so the early returns leave it as it was, with equal before and after counts and error 0.
// Normals and uvs must hold an entry per position, as they are read without a count check.
PgSimplifyDesc pg_simplify_desc_defaults(const PgSimplifyDesc* desc) {
    PgSimplifyDesc d = *desc;
    if (d.ratio < 0.f) d.ratio = 0.f;
    if (d.normal_weight <= 0.f) d.normal_weight = 0.5f;
    return d;
}

// Moves element k to slot j of an array (j <= k).
template <typename T>
static void move_element(PgArray<T>* a, u32 j, u32 k) {
    a->data[j] = a->data[k];
}

PgSimplifyStats* pg_mesh_simplify(PgSimplifyStats* out, PgMesh* mesh, const PgSimplifyDesc* desc) {
    const u32 tris = mesh->indices.count / 3, verts = mesh->positions.count;
    *out = PgSimplifyStats{tris, tris, verts, verts, 0.f};
    if (tris == 0 || verts == 0) return out;
    const PgSimplifyDesc d = pg_simplify_desc_defaults(desc);
    // A ratio of 0.25 on 1000 triangles gives 250. A ratio of 0 asks for no triangles at all,
    // which leaves the error bound as the limit; a ratio of 1 or more returns just below.
    const u32 target = d.target_triangles ? d.target_triangles : (u32)(d.ratio * (f32)tris);
    if (target >= tris) return out;

    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    f32* attrs = (f32*)pg_scratch_array(&s, (u64)verts * 5, 4);
    for (u32 i = 0; i < verts; ++i) {
        const vec3 n = mesh->normals.data[i];
        const vec2 uv = mesh->uvs.data[i];
        f32* a = attrs + (size_t)i * 5;
        a[0] = n.x;
        a[1] = n.y;
        a[2] = n.z;
        a[3] = uv.x;
        a[4] = uv.y;
    }
    const f32 weights[5] = {d.normal_weight, d.normal_weight, d.normal_weight, d.uv_weight, d.uv_weight};
    const b32 absolute = d.max_error_abs > 0.f;
    const u32 options =
        (d.lock_border ? MS_KEEP_BORDERS : 0u) | (absolute ? MS_ABSOLUTE_ERROR : 0u) | (d.prune ? MS_DROP_COMPONENTS : 0u);
    const f32 bound = absolute ? d.max_error_abs : d.max_error_rel;
    const u32 index_count = mesh->indices.count;
    u32* dst = (u32*)pg_scratch_array(&s, index_count, 4);
    f32 reached = 0.f;
    const f32* positions = &mesh->positions.data[0].x;
    const u32 n = ms_simplify(dst, mesh->indices.data, index_count, positions, verts, 12, attrs, 20, weights, 5,
                              nullptr, target * 3, bound, options, &reached, &s.allocator);
    if (n == 0) {
        QV_WARN("procgen", PG_MESH_SIMPLIFY_MSG_COLLAPSED, tris);
        tctx_temp_end(&s.temp);
        return out;
    }
    // The scale is taken from the original positions, so this has to come before the compaction
    // overwrites them in place.
    const f32 error = absolute ? reached : reached * ms_simplify_scale(positions, verts, 12);

    u32* remap = (u32*)pg_scratch_array(&s, verts, 4);
    for (u32 i = 0; i < verts; ++i) remap[i] = 0xFFFFFFFFu;
    // From here 0 means "used" and 0xFFFFFFFF "dropped"; the next loop replaces each 0 by the
    // vertex's new index. If only 0, 2 and 4 of five vertices are used, they become 0, 1 and 2.
    for (u32 i = 0; i < n; ++i) remap[dst[i]] = 0;
    const b32 with_uvs1 = mesh->uvs1.count == verts, with_weather = mesh->weather.count == verts;
    u32 kept = 0;
    // Ascending order makes the in-place move work: j never passes k, so no element is overwritten
    // before it has been read.
    for (u32 k = 0; k < verts; ++k) {
        if (remap[k] == 0xFFFFFFFFu) continue;
        const u32 j = kept++;
        remap[k] = j;
        move_element(&mesh->positions, j, k);
        move_element(&mesh->normals, j, k);
        move_element(&mesh->uvs, j, k);
        if (with_uvs1) move_element(&mesh->uvs1, j, k);
        if (with_weather) move_element(&mesh->weather, j, k);
        if (mesh->attributes & PG_MESH_ATTR_COLOR) move_element(&mesh->colors, j, k);
        if (mesh->attributes & PG_MESH_ATTR_AUX) move_element(&mesh->aux, j, k);
        if (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) move_element(&mesh->outline_normals, j, k);
    }
    u32 charts = 0;
    // Survivors of a chart are consecutive, so the first new index and a count describe them. With
    // vertices 0, 2 and 4 kept, chart {2, 3} becomes {1, 2}. Charts without survivors are removed,
    // which shifts the indices of later charts.
    for (u32 c = 0; c < mesh->charts.count; ++c) {
        const PgChart ch = mesh->charts.data[c];
        u32 first = 0, survivors = 0;
        for (u32 v = ch.first_vertex; v < ch.first_vertex + ch.vertex_count && v < verts; ++v) {
            if (remap[v] == 0xFFFFFFFFu) continue;
            if (survivors++ == 0) first = remap[v];
        }
        if (survivors) mesh->charts.data[charts++] = PgChart{first, survivors};
    }
    mesh->charts.count = charts;
    for (u32 i = 0; i < n; ++i) mesh->indices.data[i] = remap[dst[i]];
    mesh->indices.count = n;
    mesh->positions.count = mesh->normals.count = mesh->uvs.count = kept;
    if (with_uvs1) mesh->uvs1.count = kept;
    if (with_weather) mesh->weather.count = kept;
    pg_mesh_set_attribute_count(mesh, kept);
    tctx_temp_end(&s.temp);
    out->triangles_after = n / 3;
    out->vertices_after = kept;
    out->error = error;
    return out;
}
