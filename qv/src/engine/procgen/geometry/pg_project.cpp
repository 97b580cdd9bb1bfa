// Planar uv projection.
#include "qv/src/engine/procgen/geometry/pg_project.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"

// Unit vector, the zero vector when the squared length is 0.
static vec3 unit_sq0(vec3 a) {
    const f32 sq = v3_dot(a, a);
    return sq > 0.f ? v3_scale(a, 1.f / sqrtf(sq)) : v3(0, 0, 0);
}

PgProjectDesc pg_project_desc_defaults(const PgProjectDesc* desc) {
    PgProjectDesc d = *desc;
    if (d.width == 0.f) d.width = 1.f;
    if (d.height == 0.f) d.height = 1.f;
    // Written as a negated test so that a NaN angle takes the default too.
    if (!(d.angle_deg > 0.f)) d.angle_deg = 90.f;
    return d;
}

u32 pg_project(PgMesh* mesh, const PgProjectDesc* in, u32 first_vertex) {
    QV_ASSERT_MSG(in, PG_PROJECT_MSG_NO_DESC);
    const PgProjectDesc resolved = pg_project_desc_defaults(in);
    const PgProjectDesc* desc = &resolved;
    const vec3 d = unit_sq0(desc->direction);
    if (v3_len(d) < 0.5f) return 0;
    vec3 up = v3_len(desc->up) > 0.5f ? unit_sq0(desc->up) : v3(0, 1, 0);
    // Looking straight down with the default hint gives a dot product of -1 and a cross product of
    // zero. The x axis then serves as the hint, which makes right (0, 0, -1) and vert (1, 0, 0).
    if (fabsf(v3_dot(d, up)) > 0.99f) up = v3(1, 0, 0);
    const vec3 right = unit_sq0(v3_cross(up, d));
    const vec3 vert = unit_sq0(v3_cross(d, right));
    const f32 w = desc->width, h = desc->height;
    const f32 c = cosf(desc->angle_deg * (PG_PI / 180.f));
    u32 written = 0;
    for (u32 i = first_vertex; i < mesh->positions.count; ++i) {
        if (!(-v3_dot(d, mesh->normals.data[i]) >= c)) continue;
        const vec3 q = v3_sub(mesh->positions.data[i], desc->origin);
        // Dividing by the size makes the rectangle run from -0.5 to 0.5. With width 2, a vertex
        // 0.5 along right has s = 0.25 and u = 0.75.
        const f32 s = v3_dot(right, q) / w, t = v3_dot(vert, q) / h;
        if (desc->clip && !(s >= -0.5f && s <= 0.5f && t >= -0.5f && t <= 0.5f)) continue;
        const vec2 uv = v2(s + 0.5f, 0.5f - t);
        if (desc->use_uvs1) {
            // Entries between the old count and i are filled too, so vertices skipped by the tests
            // above still have a slot and the indices stay in step with positions.
            pg_array_reserve(&mesh->uvs1, i + 1);
            while (mesh->uvs1.count <= i) mesh->uvs1.data[mesh->uvs1.count++] = v2(0, 0);
            mesh->uvs1.data[i] = uv;
        } else {
            mesh->uvs.data[i] = uv;
        }
        if (desc->mark_weather) {
            mesh->weather.data[i].w = 1.f;
            mesh->has_weather = 1;
        }
        ++written;
    }
    return written;
}
