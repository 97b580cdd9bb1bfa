// Mesh upload: tangents, uv scale, baked shading, the 16-bit split and the submesh hand-off.
#include "qv/src/engine/procgen/geometry/pg_mesh_upload.h"
#include "qv/src/engine/gpu/gpu_pipeline_desc.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// Turns a mesh into one or more submeshes with 16-bit indices and hands them to the sink's
// create_submesh. A mesh within the vertex limit goes straight to the part upload, which derives
// tangents, scaled uvs and optional baked colours in scratch memory. A larger one is cut greedily
// in triangle order: a first pass only counts the parts, a second extracts each as a small mesh of
// its own and sends it down the same path. The two passes must see the same mesh, because the
// handle array is sized from the first.
#define PG_UNMAPPED 0xFFFFFFFFu

// Each triangle is solved for the directions in which u and v grow, and these are summed
// unnormalised at its corners, so triangles with more surface per uv unit pull harder. The u sum
// is then made perpendicular to the normal and w stores the handedness. The sums are never cleared
// here, so the scratch arrays must arrive zeroed.
void pg_mesh_tangents(const PgMesh* mesh, vec4* out) {
    const u32 n = mesh->positions.count;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec3* sacc = (vec3*)pg_scratch_array(&s, n, sizeof(vec3));
    vec3* tacc = (vec3*)pg_scratch_array(&s, n, sizeof(vec3));
    const vec3* p = mesh->positions.data;
    const vec2* w = mesh->uvs.data;
    const u32 end = mesh->indices.count - mesh->indices.count % 3;
    for (u32 t = 0; t < end; t += 3) {
        const u32 i0 = mesh->indices.data[t], i1 = mesh->indices.data[t + 1], i2 = mesh->indices.data[t + 2];
        const vec3 e1 = v3_sub(p[i1], p[i0]), e2 = v3_sub(p[i2], p[i0]);
        const f32 du1 = w[i1].x - w[i0].x, dv1 = w[i1].y - w[i0].y;
        const f32 du2 = w[i2].x - w[i0].x, dv2 = w[i2].y - w[i0].y;
        const f32 det = du1 * dv2 - du2 * dv1;
        // The determinant is twice the signed uv area; a triangle with collapsed uvs has no
        // tangent direction, and dividing by it would spoil the sums of all three vertices.
        if (fabsf(det) < 1e-12f) continue;
        const vec3 sd = v3_scale(v3_sub(v3_scale(e1, dv2), v3_scale(e2, dv1)), 1.f / det);
        const vec3 td = v3_scale(v3_sub(v3_scale(e2, du1), v3_scale(e1, du2)), 1.f / det);
        sacc[i0] = v3_add(sacc[i0], sd), sacc[i1] = v3_add(sacc[i1], sd), sacc[i2] = v3_add(sacc[i2], sd);
        tacc[i0] = v3_add(tacc[i0], td), tacc[i1] = v3_add(tacc[i1], td), tacc[i2] = v3_add(tacc[i2], td);
    }
    for (u32 i = 0; i < n; ++i) {
        const vec3 nrm = mesh->normals.data[i];
        vec3 tan = v3_sub(sacc[i], v3_scale(nrm, v3_dot(nrm, sacc[i])));
        const f32 l = v3_len(tan);
        if (l >= 1e-8f) {
            tan = v3_scale(tan, 1.f / l);
        } else {
            // Reached when no triangle contributed, or when the sum cancelled out or ran along the
            // normal. The reference axis switches to x for normals near vertical so that the cross
            // product can't vanish: normal (0, 1, 0) yields (0, 0, 1).
            const vec3 ref = fabsf(nrm.y) >= 0.9f ? v3(1, 0, 0) : v3(0, 1, 0);
            tan = v3_norm0(v3_cross(ref, nrm));
        }
        // Mirrored uvs give -1. For normal +z, edges +x and +y with uv steps (-1, 0) and (0, 1)
        // give tangent -x and v direction +y; cross(normal, tangent) is -y, so the dot product is
        // negative. A zero v sum gives +1.
        const f32 hand = v3_dot(v3_cross(nrm, tan), tacc[i]) < 0.f ? -1.f : 1.f;
        out[i] = v4(tan.x, tan.y, tan.z, hand);
    }
    tctx_temp_end(&s.temp);
}

// Shaded vertex colours: a ramp along the axis times the normal-weighted direction factor.
static void shade_colors(const PgMesh* mesh, const PgUploadShading* sh, vec4* out) {
    const u32 n = mesh->positions.count;
    const u32 axis = sh->axis >= 0 && sh->axis <= 2 ? (u32)sh->axis : 1;
    f32 lo = sh->low, hi = sh->high;
    // An empty or reversed range means "measure it". The mesh is the part being uploaded, so after
    // a split the measured range is that part's own.
    if (!(lo < hi)) {
        lo = 1e30f, hi = -1e30f;
        for (u32 i = 0; i < n; ++i) {
            const f32 c = v3_get(mesh->positions.data[i], axis);
            lo = pg_minf(lo, c), hi = pg_maxf(hi, c);
        }
    }
    // Unset values turn neutral: a floor of 0 or below becomes 1, which makes the ramp constant.
    // With floor 0.4, exponent 2 and h 0.5 the ramp gives 0.25 x 0.6 + 0.4 = 0.55.
    const f32 floor_v = sh->floor > 0.f ? sh->floor : 1.f;
    const f32 expo = sh->exponent > 0.f ? sh->exponent : 1.f;
    f32 wt[6];
    for (u32 k = 0; k < 6; ++k) wt[k] = sh->weights[k] > 0.f ? sh->weights[k] : 1.f;
    for (u32 i = 0; i < n; ++i) {
        f32 h = (v3_get(mesh->positions.data[i], axis) - lo) / pg_maxf(hi - lo, 1e-6f);
        h = h < 0.f ? 0.f : (h > 1.f ? 1.f : h);
        const f32 g = powf(h, expo) * (1.f - floor_v) + floor_v;
        const vec3 nm = mesh->normals.data[i];
        // The weights are ordered +x, -x, +y, -y, +z, -z. Normal (0.6, 0.8, 0) with weights 0.5
        // for +x and 1 for +y gives (0.3 + 0.8) / 1.4, about 0.79; a zero normal gives 0, hence
        // black.
        const f32 parts[6] = {pg_maxf(nm.x, 0.f), pg_maxf(-nm.x, 0.f), pg_maxf(nm.y, 0.f),
                              pg_maxf(-nm.y, 0.f), pg_maxf(nm.z, 0.f), pg_maxf(-nm.z, 0.f)};
        f32 num = 0.f, den = 0.f;
        for (u32 k = 0; k < 6; ++k) num += parts[k] * wt[k], den += parts[k];
        const f32 v = g * (num / pg_maxf(den, 1e-6f));
        out[i] = v4(v, v, v, 1.f);
    }
}

// The descriptor points into the mesh and into scratch memory that is released right after
// create_submesh returns, so the sink must be done with the arrays by then.
u64 pg_mesh_upload_part(const PgSubmeshSink* renderer, const PgMesh* mesh, f32 uv_scale,
                        const PgUploadShading* shading) {
    const u32 n = mesh->positions.count;
    QV_ASSERT_MSG(n >= 1, PG_MESH_UPLOAD_MSG_EMPTY);
    QV_ASSERT_MSG(n <= PG_MESH_UPLOAD_MAX_VERTICES, PG_MESH_UPLOAD_MSG_TOO_LARGE);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec4* tangents = (vec4*)pg_scratch_array(&s, n, sizeof(vec4));
    pg_mesh_tangents(mesh, tangents);
    vec2* uvs = (vec2*)pg_scratch_array(&s, n, sizeof(vec2));
    // These extents are of the unscaled uvs and serve only the log line.
    f32 umin = 1e30f, umax = -1e30f, vmin = 1e30f, vmax = -1e30f;
    for (u32 i = 0; i < n; ++i) {
        const vec2 uv = mesh->uvs.data[i];
        umin = pg_run_min(umin, uv.x), umax = pg_run_max(umax, uv.x);
        vmin = pg_run_min(vmin, uv.y), vmax = pg_run_max(vmax, uv.y);
        uvs[i] = v2(uv.x * uv_scale, uv.y * uv_scale);
    }
    const b32 has_colors = (mesh->attributes & PG_MESH_ATTR_COLOR) != 0;
    const vec4* colors = has_colors ? mesh->colors.data : nullptr;
    if (shading) {
        vec4* shaded = (vec4*)pg_scratch_array(&s, n, sizeof(vec4));
        shade_colors(mesh, shading, shaded);
        if (has_colors)
            for (u32 i = 0; i < n; ++i) {
                // Shading multiplies the mesh's own colours and leaves their alpha alone.
                const vec4 c = mesh->colors.data[i];
                shaded[i] = v4(shaded[i].x * c.x, shaded[i].y * c.y, shaded[i].z * c.z, c.w);
            }
        colors = shaded;
    }
    const u32 index_count = mesh->indices.count;
    u16* indices = (u16*)pg_scratch_array(&s, index_count, sizeof(u16));
    // Narrowing loses nothing only while every index is below 65536, which the vertex limit
    // asserted above has to guarantee.
    for (u32 i = 0; i < index_count; ++i) indices[i] = (u16)(mesh->indices.data[i] & 0xFFFFu);
    QV_INFO("procgen", PG_MESH_UPLOAD_MSG_PART, n, index_count / 3, umin, umax, vmin, vmax, mesh->charts.count);
    SubMeshDesc desc;
    memset(&desc, 0, sizeof(desc));
    desc.vertex_count = n;
    desc.index_count = index_count;
    desc.index_format = GPU_INDEX_FORMAT_U16;
    desc.indices = indices;
    desc.positions = mesh->positions.data;
    desc.normals = mesh->normals.data;
    desc.tangents = &tangents->x;
    desc.uvs = uvs;
    desc.uvs1 = mesh->uvs1.count == n ? mesh->uvs1.data : nullptr;
    desc.colors = colors ? &colors->x : nullptr;
    // Follows the mesh's own colour stream, so shading baked onto a mesh without one sends colours
    // with this flag 0.
    desc.colors_f16 = has_colors;
    desc.aux = (mesh->attributes & PG_MESH_ATTR_AUX) ? mesh->aux.data : nullptr;
    desc.outline_normals = (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) ? mesh->outline_normals.data : nullptr;
    desc.bounds = pg_mesh_bounds(mesh);
    const u64 handle = renderer->create_submesh(renderer->user, &desc);
    tctx_temp_end(&s.temp);
    return handle;
}

// remap holds a part index or PG_UNMAPPED for every source vertex; mapped values must be below
// vertex_count, and new_indices must already use part numbering. The part is pushed on the source
// mesh's arena, which therefore grows with each call although the mesh is const.
PgMesh* pg_mesh_extract(const PgMesh* mesh, const u32* remap, const u32* new_indices, u32 vertex_count,
                        u32 index_count) {
    PgMesh* part = (PgMesh*)arena_push(mesh->arena, sizeof(PgMesh), 16, 1);
    pg_mesh_init(part, mesh->arena, vertex_count, index_count);
    part->has_weather = mesh->has_weather;
    pg_mesh_enable_attributes(part, mesh->attributes);
    // Placeholders: position 0, normal (0, 1, 0), uv 0, weather 0 (the storage is zero-filled and
    // sized by pg_mesh_init; the optional streams were filled by pg_mesh_enable_attributes' growth
    // rule only for existing vertices, so they get their defaults here).
    for (u32 i = 0; i < vertex_count; ++i) part->normals.data[i] = v3(0, 1, 0);
    // Elements are written by index rather than pushed, so the counts are set by hand.
    part->positions.count = part->normals.count = part->uvs.count = part->weather.count = vertex_count;
    if (part->attributes & PG_MESH_ATTR_COLOR) {
        pg_array_reserve(&part->colors, vertex_count);
        for (u32 i = 0; i < vertex_count; ++i) part->colors.data[i] = v4(1, 1, 1, 1);
        part->colors.count = vertex_count;
    }
    if (part->attributes & PG_MESH_ATTR_AUX) {
        pg_array_reserve(&part->aux, vertex_count);
        part->aux.count = vertex_count;
    }
    if (part->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) {
        pg_array_reserve(&part->outline_normals, vertex_count);
        for (u32 i = 0; i < vertex_count; ++i) part->outline_normals.data[i] = v3(0, 1, 0);
        part->outline_normals.count = vertex_count;
    }
    const u32 n = mesh->positions.count;
    // Without a full second uv set the part's uvs1 stays empty, and the upload then passes null
    // for it.
    const b32 atlas = mesh->uvs1.count == n;
    if (atlas)
        for (u32 i = 0; i < vertex_count; ++i) pg_array_push(&part->uvs1, v2(0, 0));
    const b32 weather = mesh->weather.count == n;
    for (u32 i = 0; i < n; ++i) {
        const u32 j = remap[i];
        if (j == PG_UNMAPPED) continue;
        part->positions.data[j] = mesh->positions.data[i];
        part->normals.data[j] = mesh->normals.data[i];
        part->uvs.data[j] = mesh->uvs.data[i];
        if (weather) part->weather.data[j] = mesh->weather.data[i];
        if (atlas) part->uvs1.data[j] = mesh->uvs1.data[i];
        if (mesh->attributes & PG_MESH_ATTR_COLOR) part->colors.data[j] = mesh->colors.data[i];
        if (mesh->attributes & PG_MESH_ATTR_AUX) part->aux.data[j] = mesh->aux.data[i];
        if (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) part->outline_normals.data[j] = mesh->outline_normals.data[i];
    }
    pg_array_reserve(&part->indices, index_count);
    // A copy is needed because the caller refills the same index buffer for its next part.
    memcpy(part->indices.data, new_indices, (u64)index_count * 4);
    part->indices.count = index_count;
    return part;
}

// With handles null it only counts. A vertex used by several parts is duplicated into each, and
// unreferenced vertices reach none. If the limit were 4, triangles (0,1,2) (2,1,3) would fill one
// part, and (3,4,5), needing two more, would open the next as (0,1,2).
u32 pg_mesh_split_u16(const PgMesh* mesh, const PgSubmeshSink* renderer, f32 uv_scale, const PgUploadShading* shading,
                      u64* handles, u32 capacity) {
    const u32 n = mesh->positions.count;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    u32* remap = (u32*)pg_scratch_array(&s, n, 4);
    u32* local = (u32*)pg_scratch_array(&s, mesh->indices.count, 4);
    // Filling with 0xFF bytes makes every entry PG_UNMAPPED.
    memset(remap, 0xFF, (u64)n * 4);
    u32 parts = 0, part_vertices = 0, part_indices = 0;
    const u32 end = mesh->indices.count - mesh->indices.count % 3;
    // Extraction reads remap and local, so it has to precede the reset. The part number advances
    // in both modes, which keeps the counting pass in step with the uploading one.
    auto close_part = [&]() {
        if (handles) {
            QV_ASSERT_MSG(parts < capacity, PG_MESH_UPLOAD_MSG_OVERFLOW);
            const PgMesh* part = pg_mesh_extract(mesh, remap, local, part_vertices, part_indices);
            handles[parts] = pg_mesh_upload_part(renderer, part, uv_scale, shading);
        }
        memset(remap, 0xFF, (u64)n * 4);
        part_vertices = 0;
        part_indices = 0;
        ++parts;
    };
    for (u32 t = 0; t < end; t += 3) {
        const u32* tri = mesh->indices.data + t;
        // A repeated new index is counted twice, so (7,7,8) may need 3 but add 2; that can close a
        // part early but never overfill it.
        const u32 need = (remap[tri[0]] == PG_UNMAPPED) + (remap[tri[1]] == PG_UNMAPPED) + (remap[tri[2]] == PG_UNMAPPED);
        if (part_vertices + need > PG_MESH_UPLOAD_MAX_VERTICES) close_part();
        for (u32 k = 0; k < 3; ++k) {
            if (remap[tri[k]] == PG_UNMAPPED) remap[tri[k]] = part_vertices++;
            local[part_indices++] = remap[tri[k]];
        }
    }
    // The last part is rarely full and no later triangle would close it.
    if (part_indices > 0) close_part();
    tctx_temp_end(&s.temp);
    return parts;
}

PgMeshParts pg_mesh_upload(const PgSubmeshSink* renderer, PgMesh* mesh, f32 uv_scale, const PgUploadShading* shading) {
    PgMeshParts result = {nullptr, 0};
    const u32 n = mesh->positions.count;
    // A mesh that must be split but holds no whole triangle would split into nothing: it has no
    // geometry to draw, the same as an empty one.
    if (n == 0 || (n > PG_MESH_UPLOAD_MAX_VERTICES && mesh->indices.count < 3)) {
        QV_WARN("procgen", PG_MESH_UPLOAD_MSG_NO_GEOMETRY);
        return result;
    }
    if (n <= PG_MESH_UPLOAD_MAX_VERTICES) {
        // The handle array comes from the mesh's allocator and is passed to the caller; nothing
        // here frees it.
        result.handles = (u64*)mesh->allocator.alloc(mesh->allocator.user, sizeof(u64), 16, 1);
        result.handles[0] = pg_mesh_upload_part(renderer, mesh, uv_scale, shading);
        result.count = 1;
        return result;
    }
    // This dry run creates no submesh; its result sizes the array and is the capacity of the
    // second run.
    const u32 count = pg_mesh_split_u16(mesh, renderer, uv_scale, shading, nullptr, 0);
    result.handles = (u64*)mesh->allocator.alloc(mesh->allocator.user, (u64)(count ? count : 1) * sizeof(u64), 16, 1);
    const u32 again = pg_mesh_split_u16(mesh, renderer, uv_scale, shading, result.handles, count);
    QV_ASSERT_MSG(again == count, PG_MESH_UPLOAD_MSG_COUNT_CHANGED);
    result.count = count;
    QV_INFO("procgen", PG_MESH_UPLOAD_MSG_SPLIT, n, count);
    return result;
}

PgMeshParts pg_mesh_upload_plain(const PgSubmeshSink* renderer, PgMesh* mesh, f32 uv_scale) {
    return pg_mesh_upload(renderer, mesh, uv_scale, nullptr);
}
