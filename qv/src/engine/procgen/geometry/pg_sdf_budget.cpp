// Triangle budgets: simplification with topology back-off, and the level-set edge length that
// meets a budget.
#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_simplify.h"
#include "qv/src/engine/procgen/geometry/pg_sdf_budget.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"

// Fits meshes to a triangle budget, either by simplifying a finished mesh or by choosing a longer
// level-set edge before meshing. Simplification works against a snapshot: each attempt that
// worsens the topology is rolled back and retried with a looser target. The edge length is found
// by repeatedly estimating the triangle count from sign changes of the field. pg_levelset_budget
// chains both, since the estimate is rough and simplification then works on the real count.
static void* snap_copy(Allocator* al, const void* src, u32 count, u32 elem) {
    void* p = al->alloc(al->user, (u64)(count ? count : 1) * elem, 16, 0);
    if (count) memcpy(p, src, (u64)count * elem);
    return p;
}

// Normals, uvs and the optional per-vertex streams are copied with the position count, so they
// must be at least that long. An optional stream the mesh lacks stays null, which tells
// pg_mesh_restore to skip it.
PgMeshSnapshot pg_mesh_snapshot(const PgMesh* m, Allocator* al) {
    PgMeshSnapshot s = {};
    const u32 n = m->positions.count;
    s.vertex_count = n;
    s.index_count = m->indices.count;
    s.uvs1_count = m->uvs1.count;
    s.weather_count = m->weather.count;
    s.chart_count = m->charts.count;
    s.attributes = m->attributes;
    s.positions = (vec3*)snap_copy(al, m->positions.data, n, sizeof(vec3));
    s.normals = (vec3*)snap_copy(al, m->normals.data, n, sizeof(vec3));
    s.uvs = (vec2*)snap_copy(al, m->uvs.data, n, sizeof(vec2));
    s.uvs1 = (vec2*)snap_copy(al, m->uvs1.data, s.uvs1_count, sizeof(vec2));
    s.weather = (vec4*)snap_copy(al, m->weather.data, s.weather_count, sizeof(vec4));
    s.indices = (u32*)snap_copy(al, m->indices.data, s.index_count, sizeof(u32));
    s.charts = (PgChart*)snap_copy(al, m->charts.data, s.chart_count, sizeof(PgChart));
    if (m->attributes & PG_MESH_ATTR_OUTLINE_NORMAL)
        s.outline_normals = (vec3*)snap_copy(al, m->outline_normals.data, n, sizeof(vec3));
    if (m->attributes & PG_MESH_ATTR_COLOR) s.colors = (vec4*)snap_copy(al, m->colors.data, n, sizeof(vec4));
    if (m->attributes & PG_MESH_ATTR_AUX) s.aux = (u32*)snap_copy(al, m->aux.data, n, sizeof(u32));
    return s;
}

template <typename T>
static void restore_stream(PgArray<T>* a, const T* src, u32 count) {
    pg_array_reserve(a, count);
    if (count) memcpy(a->data, src, (u64)count * sizeof(T));
    a->count = count;
}

// Overwrites whole streams and their counts, so the snapshot's memory must still be alive. The
// mesh's attribute flags are left alone; an optional stream returns only when both the snapshot
// and the mesh have it.
void pg_mesh_restore(PgMesh* m, const PgMeshSnapshot* s) {
    const u32 n = s->vertex_count;
    restore_stream(&m->positions, s->positions, n);
    restore_stream(&m->normals, s->normals, n);
    restore_stream(&m->uvs, s->uvs, n);
    restore_stream(&m->uvs1, s->uvs1, s->uvs1_count);
    restore_stream(&m->weather, s->weather, s->weather_count);
    restore_stream(&m->indices, s->indices, s->index_count);
    restore_stream(&m->charts, s->charts, s->chart_count);
    if (s->outline_normals && (m->attributes & PG_MESH_ATTR_OUTLINE_NORMAL))
        restore_stream(&m->outline_normals, s->outline_normals, n);
    if (s->colors && (m->attributes & PG_MESH_ATTR_COLOR)) restore_stream(&m->colors, s->colors, n);
    if (s->aux && (m->attributes & PG_MESH_ATTR_AUX)) restore_stream(&m->aux, s->aux, n);
}

static const f32 kBudgetFactors[4] = {1.0f, 1.4f, 2.0f, 3.0f};

// Tries the budget times each factor in turn. With budget 1000 and 1800 triangles the targets are
// 1000 and 1400; 2000 would remove nothing, so the loop ends and the original is kept.
PgBudgetResult pg_budget(PgMesh* mesh, u32 budget, f32 max_error_rel, u32 first_vertex) {
    PgBudgetResult r = {};
    r.tris_before = r.tris = mesh->indices.count / 3;
    if (budget == 0 || budget >= r.tris_before) return r;
    PgMeshTopology entry;
    pg_mesh_check_topology(&entry, mesh, first_vertex);
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    const PgMeshSnapshot snap = pg_mesh_snapshot(mesh, &s.allocator);
    for (u32 i = 0; i < 4; ++i) {
        const f32 f = kBudgetFactors[i];
        const u32 target = (u32)((f32)budget * f);
        if (target >= r.tris_before) break;
        PgSimplifyDesc d = {};
        d.target_triangles = target;
        d.max_error_rel = max_error_rel > 0.f ? max_error_rel : 0.02f;
        d.lock_border = 1;
        PgSimplifyStats st;
        pg_mesh_simplify(&st, mesh, &d);
        PgMeshTopology now;
        pg_mesh_check_topology(&now, mesh, first_vertex);
        // Only an increase counts as damage, so a mesh that was already open or non-manifold on
        // entry can still be simplified.
        if (now.open_edges > entry.open_edges || now.non_manifold_edges > entry.non_manifold_edges ||
            now.over_shared_edges > entry.over_shared_edges) {
            pg_mesh_restore(mesh, &snap);
            continue;
        }
        // Zero means the first target held; otherwise this is the factor that did.
        r.backoff = i ? f : 0.f;
        tctx_temp_end(&s.temp);
        r.tris = mesh->indices.count / 3;
        if (r.backoff != 0.f)
            QV_WARN("procgen", PG_BUDGET_MSG_BACKED_OFF, budget, r.tris, fmt_float_p(r.backoff, 2));
        r.simplified = 1;
        r.error = st.error;
        // Judged against the budget itself, not the loosened target: 1390 triangles from a target
        // of 1400 do not meet 1000.
        r.met = r.tris <= budget ? 1u : 0u;
        if (!r.met && r.backoff == 0.f)
            QV_WARN("procgen", PG_BUDGET_MSG_NOT_REACHED, budget, r.tris, fmt_float_p(r.error, 3));
        return r;
    }
    pg_mesh_restore(mesh, &snap);
    r.tris = r.tris_before;
    r.kept_original = 1;
    r.met = 0;
    QV_WARN("procgen", PG_BUDGET_MSG_KEPT_ORIGINAL, budget, fmt_float_p(kBudgetFactors[3], 2), r.tris_before);
    // The scratch memory holds the snapshot, so it is released only after the last restore.
    tctx_temp_end(&s.temp);
    return r;
}

static f32 budget_extent(const aabb* b) {
    return pg_maxf(pg_maxf(b->max.x - b->min.x, b->max.y - b->min.y), b->max.z - b->min.z);
}

// Counts sign changes along x lines of a coarse grid and scales them by the squared ratio of probe
// cell to edge length. For extent 8 and t 0.125, n is cut from 64 to 48, a/t is 4/3, and 100
// crossings give 1066.
u32 pg_budget_estimate_tris(const PgLevelsetDesc* d, f32 t) {
    const f32 e = budget_extent(&d->bounds);
    // Written as negations so that NaN is rejected too.
    if (!(e > 0.f) || !(t > 0.f)) return 0;
    i64 n = (i64)floorf(e / t);
    // The upper clamp bounds the cost at 49 x 49 x 49 field calls per estimate.
    n = n < 4 ? 4 : (n > 48 ? 48 : n);
    const f32 a = e / (f32)n;
    u64 crossings = 0;
    for (i64 k = 0; k <= n; ++k)
        for (i64 j = 0; j <= n; ++j) {
            b32 prev = 0;
            for (i64 i = 0; i <= n; ++i) {
                const vec3 p = {d->bounds.min.x + (f32)i * a, d->bounds.min.y + (f32)j * a,
                                d->bounds.min.z + (f32)k * a};
                const f32 v = d->sdf ? d->sdf(&p, d->user) : 0.f;
                const b32 in = v < 0.f;
                // The first sample of a line only sets prev; a line that starts inside adds no
                // crossing there.
                if (i >= 1 && in != prev) crossings++;
                prev = in;
            }
        }
    const f64 est = floor((f64)crossings * 6.0 * ((f64)a / t) * ((f64)a / t));
    // Saturates, because converting a larger double to u32 is undefined.
    return est >= 4294967295.0 ? 0xFFFFFFFFu : (u32)est;
}

f32 pg_budget_edge_length(const PgLevelsetDesc* d, u32 budget) {
    QV_ASSERT_MSG(d && (d->sdf || d->sdf_f64), PG_BUDGET_MSG_NO_SDF);
    if (budget == 0 || !(d->edge_length > 0.f)) return d->edge_length;
    const f32 half = 0.5f * budget_extent(&d->bounds);
    f32 t = d->edge_length;
    for (u32 i = 0; i < 5; ++i) {
        const u32 v = pg_budget_estimate_tris(d, t);
        if (v <= budget) return t;
        // The count falls with the square of the edge length, so 4000 estimated against 1000
        // doubles t. The 1.05 minimum keeps t growing when the estimate is only just over.
        t *= pg_maxf(sqrtf((f32)v / (f32)budget), 1.05f);
        if (t > half) return half;
    }
    return t;
}

// The returned statistics describe the mesh before simplification. The budget applies to every
// triangle in the mesh.
PgLevelsetStats pg_levelset_budget(PgMesh* mesh, const PgLevelsetDesc* desc, u32 budget, f32 max_error_rel) {
    if (budget == 0) return pg_levelset(mesh, desc);
    PgLevelsetDesc d = *desc;
    d.edge_length = pg_budget_edge_length(desc, budget);
    const PgLevelsetStats st = pg_levelset(mesh, &d);
    pg_budget(mesh, budget, max_error_rel, 0);
    return st;
}
