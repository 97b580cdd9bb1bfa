// The prop part list.
#include "qv/src/engine/procgen/geometry/pg_out.h"

#include "qv/src/engine/procgen/geometry/pg_mesh_simplify.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"

// Points the copied record's streams at the copy's own allocator, so that the part does not
// depend on the caller's record staying where it was.
static void rebind(PgMesh* m) {
    // A plain struct copy leaves each stream aimed at the allocator inside the source record, so
    // this must run on every copy once it sits at its final address.
    Allocator* a = &m->allocator;
    m->positions.allocator = m->normals.allocator = m->uvs.allocator = m->uvs1.allocator = a;
    m->weather.allocator = m->indices.allocator = m->charts.allocator = a;
    m->colors.allocator = m->aux.allocator = m->outline_normals.allocator = a;
}

void pg_out_init(PgOut* out, Arena* arena) {
    out->arena = arena;
    out->count = 0;
}

void pg_out_add_tagged(PgOut* out, const PgMesh* mesh, u32 slot, u32 tag, f32 value) {
    QV_ASSERT_MSG(out->count < PG_OUT_MAX_PARTS, PG_OUT_MSG_PART_LIMIT);
    PgOutPart* p = &out->parts[out->count++];
    p->mesh = *mesh;
    rebind(&p->mesh);
    p->slot = slot;
    p->value = value;
    p->tag = tag;
}

void pg_out_add(PgOut* out, const PgMesh* mesh, u32 slot, f32 value) { pg_out_add_tagged(out, mesh, slot, 0, value); }

// Works in three passes: totals per slot, merged meshes built in a local array, then the list
// overwritten. Writing into the list while building would destroy parts that later slots still
// have to read.
void pg_out_merge_slots(PgOut* out) {
    u32 verts[PG_OUT_MERGE_SLOTS] = {}, indices[PG_OUT_MERGE_SLOTS] = {};
    b32 used[PG_OUT_MERGE_SLOTS] = {};
    for (u32 i = 0; i < out->count; ++i) {
        const PgOutPart* p = &out->parts[i];
        if (p->slot >= PG_OUT_MERGE_SLOTS) continue;
        verts[p->slot] += p->mesh.positions.count;
        indices[p->slot] += p->mesh.indices.count;
        // Kept apart from the totals so that a slot holding only empty meshes still yields a part.
        used[p->slot] = 1;
    }
    PgOutPart merged[PG_OUT_MERGE_SLOTS];
    u32 n = 0;
    for (u32 slot = 0; slot < PG_OUT_MERGE_SLOTS; ++slot) {
        if (!used[slot]) continue;
        PgOutPart* m = &merged[n++];
        // Room comes from the first pass plus 8 spare: parts of 100 and 60 vertices ask for 168.
        pg_mesh_init(&m->mesh, out->arena, verts[slot] + 8, indices[slot] + 8);
        m->slot = slot;
        m->tag = 0;
        m->value = 0.f;
        for (u32 i = 0; i < out->count; ++i) {
            const PgOutPart* p = &out->parts[i];
            if (p->slot != slot) continue;
            pg_mesh_append(&m->mesh, &p->mesh);
            m->value = p->value;
        }
    }
    for (u32 i = 0; i < n; ++i) {
        out->parts[i] = merged[i];
        // The records have just left the stack array, so their streams must be aimed at the list's
        // copies before that array goes out of scope.
        rebind(&out->parts[i].mesh);
    }
    out->count = n;
}

static u32 total_vertices(const PgOut* out) {
    u32 v = 0;
    for (u32 i = 0; i < out->count; ++i) v += out->parts[i].mesh.positions.count;
    return v;
}

u32 pg_out_triangle_count(const PgOut* out) {
    u32 t = 0;
    // Divided per part, so leftover indices never combine across parts: two parts of 4 indices
    // count 2 triangles.
    for (u32 i = 0; i < out->count; ++i) t += out->parts[i].mesh.indices.count / 3;
    return t;
}

// The limit holds for each part alone, not for the prop: three parts under a limit of 2000 may
// still total 6000.
u32 pg_out_budget(PgOut* out, u32 max_triangles) {
    u32 before = 0, after = 0;
    for (u32 i = 0; i < out->count; ++i) {
        PgMesh* m = &out->parts[i].mesh;
        const u32 tris = m->indices.count / 3;
        before += tris;
        if (tris <= max_triangles) {
            after += tris;
            continue;
        }
        PgSimplifyDesc d = {};
        d.target_triangles = max_triangles;
        d.max_error_rel = 0.015f;
        d.lock_border = 1;
        PgSimplifyStats st;
        // Adds the count the simplifier reports rather than the target, so the total reflects what
        // was reached.
        after += pg_mesh_simplify(&st, m, &d)->triangles_after;
    }
    // The vertex total is taken after the loop, so it describes the list as simplification left
    // it.
    QV_INFO("procgen", PG_OUT_MSG_BUDGET, out->count, total_vertices(out), before, after);
    return after;
}

u32 pg_out_log(const PgOut* out, const char* name) {
    const u32 tris = pg_out_triangle_count(out);
    QV_INFO("procgen", PG_OUT_MSG_LOG, name, out->count, total_vertices(out), tris);
    return tris;
}

aabb pg_out_bounds(const PgOut* out) {
    aabb b;
    // The box starts inside out so that the first vertex sets both corners. Vertices that no
    // triangle uses count too.
    b.min = v3(1e9f, 1e9f, 1e9f);
    b.max = v3(-1e9f, -1e9f, -1e9f);
    for (u32 i = 0; i < out->count; ++i) {
        const PgMesh* m = &out->parts[i].mesh;
        for (u32 k = 0; k < m->positions.count; ++k) {
            const vec3 p = m->positions.data[k];
            b.min = v3(pg_minf(b.min.x, p.x), pg_minf(b.min.y, p.y), pg_minf(b.min.z, p.z));
            b.max = v3(pg_maxf(b.max.x, p.x), pg_maxf(b.max.y, p.y), pg_maxf(b.max.z, p.z));
        }
    }
    return b;
}
