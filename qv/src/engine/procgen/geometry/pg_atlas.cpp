// UV atlas packing: chart bounds, shelf packing with a shrinking scale, placement.
#include "qv/src/engine/procgen/geometry/pg_atlas.h"

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

#define PG_ATLAS_ATTEMPTS 32u
#define PG_ATLAS_SHRINK 0.8f

PgAtlasDesc pg_atlas_desc_defaults(const PgAtlasDesc* desc) {
    PgAtlasDesc d = desc ? *desc : PgAtlasDesc{};
    if (d.resolution == 0) d.resolution = 1024;
    if (!(d.texels_per_metre > 0.f)) d.texels_per_metre = 256.f;
    if (d.margin == 0) d.margin = 2;
    return d;
}

// One walk of the shelves at scale s: 1 when every cell fits; area gets the covered texels.
static b32 atlas_try(const u32* order, const vec2* cell, u32 n, f32 a, f32 s, f32* area) {
    f32 x = 0.f, shelf_y = 0.f, shelf_h = 0.f;
    *area = 0.f;
    for (u32 k = 0; k < n; ++k) {
        const f32 w = s * cell[order[k]].x, h = s * cell[order[k]].y;
        // Once w <= a holds, the wrap below can happen only with x > 0, so no shelf is left
        // without a cell.
        if (w > a || h > a) return 0;
        if (x + w > a) shelf_y += shelf_h, x = 0.f, shelf_h = 0.f;
        if (shelf_y + h > a) return 0;
        *area += w * h;
        x += w;
        shelf_h = pg_maxf(shelf_h, h);
    }
    return 1;
}

f32 pg_mesh_atlas_pack(PgMesh* mesh, const PgAtlasDesc* desc) {
    const PgAtlasDesc d = pg_atlas_desc_defaults(desc);
    const f32 a = (f32)d.resolution, density = d.texels_per_metre, g = (f32)d.margin;
    const u32 nv = mesh->positions.count;
    if (mesh->uvs1.count < nv) {
        pg_array_reserve(&mesh->uvs1, nv);
        // The placement below writes only vertices that belong to a chart, so the added entries
        // need a defined value here.
        for (u32 i = mesh->uvs1.count; i < nv; ++i) mesh->uvs1.data[i] = vec2{0, 0};
    }
    mesh->uvs1.count = nv;

    const u32 n = mesh->charts.count;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    u32* order = (u32*)pg_scratch_array(&s, n ? n : 1, sizeof(u32));
    vec2* lo = (vec2*)pg_scratch_array(&s, n ? n : 1, sizeof(vec2));
    vec2* hi = (vec2*)pg_scratch_array(&s, n ? n : 1, sizeof(vec2));
    vec2* cell = (vec2*)pg_scratch_array(&s, n ? n : 1, sizeof(vec2));
    for (u32 i = 0; i < n; ++i) {
        const PgChart c = mesh->charts.data[i];
        // A chart without vertices keeps these bounds; its negative extent is raised to 1e-4
        // below, so it still gets a small cell.
        vec2 mn = {1e30f, 1e30f}, mx = {-1e30f, -1e30f};
        for (u32 v = c.first_vertex; v < c.first_vertex + c.vertex_count && v < nv; ++v) {
            const vec2 uv = mesh->uvs.data[v];
            mn.x = pg_minf(mn.x, uv.x), mn.y = pg_minf(mn.y, uv.y);
            mx.x = pg_maxf(mx.x, uv.x), mx.y = pg_maxf(mx.y, uv.y);
        }
        lo[i] = mn, hi[i] = mx;
        // Extent times texels per metre gives texels, plus a margin on both sides: 4 m at 256 with
        // margin 2 needs 1028.
        cell[i] = vec2{pg_maxf(mx.x - mn.x, 1e-4f) * density + 2.f * g, pg_maxf(mx.y - mn.y, 1e-4f) * density + 2.f * g};
        // Stable insertion by height, tallest first.
        u32 k = i;
        while (k > 0 && cell[order[k - 1]].y < cell[i].y) order[k] = order[k - 1], --k;
        order[k] = i;
    }

    f32 scale = 1.f, area = 0.f;
    for (u32 attempt = 0; attempt < PG_ATLAS_ATTEMPTS; ++attempt) {
        // The scale covers the whole cell, margins included. A cell of 1028 fails in a 1024 atlas
        // at scale 1 and fits at 0.8 as 822.4.
        if (atlas_try(order, cell, n, a, scale, &area)) break;
        scale *= PG_ATLAS_SHRINK;
    }

    // This walk has to repeat the order and the sums of atlas_try, or cells could land where the
    // fit was not tested.
    f32 x = 0.f, shelf_y = 0.f, shelf_h = 0.f;
    for (u32 k = 0; k < n; ++k) {
        const u32 i = order[k];
        const f32 w = scale * cell[i].x, h = scale * cell[i].y;
        if (x + w > a) shelf_y += shelf_h, x = 0.f, shelf_h = 0.f;
        // The margin keeps its full texel width at every scale, so the chart alone gives up the
        // room: a cell of 822.4 with margin 2 leaves 818.4. When the cell is narrower than both
        // margins, the chart gets zero size on that axis.
        const f32 sx = pg_maxf(w - 2.f * g, 0.f) / pg_maxf(hi[i].x - lo[i].x, 1e-6f);
        const f32 sy = pg_maxf(h - 2.f * g, 0.f) / pg_maxf(hi[i].y - lo[i].y, 1e-6f);
        const PgChart c = mesh->charts.data[i];
        for (u32 v = c.first_vertex; v < c.first_vertex + c.vertex_count && v < nv; ++v) {
            const vec2 uv = mesh->uvs.data[v];
            mesh->uvs1.data[v] = vec2{(x + g + (uv.x - lo[i].x) * sx) / a, (shelf_y + g + (uv.y - lo[i].y) * sy) / a};
        }
        x += w;
        shelf_h = pg_maxf(shelf_h, h);
    }
    // Cells count with their margins, so this is more than the share the charts themselves cover.
    // A mesh without charts gives 0.
    const f32 occupancy = area / (a * a);
    tctx_temp_end(&s.temp);
    QV_INFO("procgen", PG_ATLAS_MSG_SUMMARY, n, d.resolution, d.resolution, scale * density, occupancy * 100.f);
    return occupancy;
}
