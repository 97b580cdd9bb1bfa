// Revolve of a profile around the y axis.
#include "qv/src/engine/procgen/geometry/pg_revolve.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// Turns a 2D profile into a grid of vertices, one column per angle step, and joins neighbouring
// columns with two triangles per profile edge. A first pass works out running length, edge normals
// and largest radius in scratch memory; point normals are blended from the edge normals and turned
// with each column. The triangle loop relies on columns being added whole and in order, so that
// column k starts at base + k * count.
static vec2 norm2(vec2 v) {
    const f32 l = sqrtf(v.x * v.x + v.y * v.y);
    return l > 0.f ? v2(v.x / l, v.y / l) : v2(0, 0);
}

void pg_revolve(PgMesh* mesh, const vec2* profile, u32 count, u32 segments, f32 start_angle, f32 sweep) {
    QV_ASSERT_MSG(count >= 2, PG_REVOLVE_MSG_SHORT_PROFILE);
    f32 sw = sweep == 0.f ? PG_TAU : sweep;
    // A negative sweep becomes 0, not a turn the other way.
    sw = sw < 0.f ? 0.f : (sw > PG_TAU ? PG_TAU : sw);
    const u32 s = segments < 1 ? 1 : segments;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, mesh->arena);
    f32* arc = (f32*)pg_scratch_array(&scratch, count, 4);
    vec2* seg = (vec2*)pg_scratch_array(&scratch, count, sizeof(vec2));
    vec2* nrm = (vec2*)pg_scratch_array(&scratch, count, sizeof(vec2));
    f32 rmax = 0.f;
    for (u32 i = 0; i < count; ++i) {
        rmax = pg_maxf(rmax, profile[i].x);
        if (i > 0) {
            const f32 dx = profile[i].x - profile[i - 1].x, dy = profile[i].y - profile[i - 1].y;
            arc[i] = arc[i - 1] + sqrtf(dx * dx + dy * dy);
        }
        // The edge turned by a quarter and left unnormalised, so that longer edges weigh more in
        // the blend. An edge going up, (0, 1), gives (1, 0), away from the axis.
        if (i + 1 < count)
            seg[i] = v2(profile[i + 1].y - profile[i].y, profile[i].x - profile[i + 1].x);
    }
    nrm[0] = norm2(seg[0]);
    for (u32 i = 1; i + 1 < count; ++i) nrm[i] = norm2(v2(seg[i - 1].x + seg[i].x, seg[i - 1].y + seg[i].y));
    nrm[count - 1] = norm2(seg[count - 2]);
    const u32 base = mesh->positions.count;
    for (u32 k = 0; k <= s; ++k) {
        const f32 t = (f32)k / (f32)s * sw;
        // A full turn ends on the first angle exactly: the seam repeats the first column bit for bit.
        const f32 a = (sw >= PG_TAU && k == s ? 0.f : t) + start_angle;
        const f32 sn = sinf(a), cs = cosf(a);
        for (u32 i = 0; i < count; ++i) {
            const vec2 p = profile[i], n = nrm[i];
            // A profile point on the axis is one point, whatever the angle.
            const vec3 pos = p.x == 0.f ? v3(0.f, p.y, 0.f) : v3(p.x * sn, p.y, p.x * cs);
            // u comes from t and not from a, so it runs on to sw * rmax at the seam, where the
            // position repeats.
            pg_mesh_add_vertex(mesh, pos, v3(n.x * sn, n.y, n.x * cs), v2(t * rmax, arc[i]));
        }
    }
    for (u32 k = 0; k < s; ++k)
        for (u32 i = 0; i + 1 < count; ++i) {
            const u32 a = base + k * count + i, b = base + (k + 1) * count + i;
            pg_mesh_add_triangle(mesh, a, b, a + 1);
            pg_mesh_add_triangle(mesh, b + 1, a + 1, b);
        }
    tctx_temp_end(&scratch.temp);
    pg_mesh_add_chart(mesh, base);
}
