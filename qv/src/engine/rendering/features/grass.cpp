// Grass fields on camera rings: fields, ring grids, snapping and visible-tile selection.
#include "qv/src/engine/rendering/features/grass.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/lib/thread_context.h"

static void* grass_alloc(GrassSystem* g, u64 size) { return g->allocator.alloc(g->allocator.user, size, 16, 1); }
static void grass_free(GrassSystem* g, void* p) {
    if (p && g->allocator.free) g->allocator.free(g->allocator.user, p);
}

GrassSystem* grass_system_create(const Allocator* allocator, const GrassSystemDesc* desc) {
    const GrassSystemDesc d = desc ? *desc : GrassSystemDesc{};
    GrassSystem* g = (GrassSystem*)allocator->alloc(allocator->user, sizeof(GrassSystem), 16, 1);
    g->allocator = *allocator;
    g->field_capacity = d.max_fields ? d.max_fields : 4u;
    g->fields = (GrassField**)grass_alloc(g, sizeof(GrassField*) * g->field_capacity);
    g->max_visible_tiles = d.max_visible_tiles_per_frame ? d.max_visible_tiles_per_frame : 4096u;
    g->lattice_size = d.lattice_size > 0.0f ? d.lattice_size : 1.0f;
    g->records = (GrassTileRecord*)grass_alloc(g, sizeof(GrassTileRecord) * g->max_visible_tiles);
    g->far_lod = 1;
    g->density_scale = g->distance_scale = 1.0f;
    return g;
}

static void field_free(GrassSystem* g, GrassField* f) {
    for (u32 r = 0; r < f->desc.ring_count; ++r) {
        grass_free(g, f->rings[r].local_origins);
        grass_free(g, f->rings[r].world_origins);
    }
    grass_free(g, f->visible);
    grass_free(g, f);
}

void grass_system_destroy(GrassSystem* g) {
    if (!g) return;
    for (u32 i = 0; i < g->field_count; ++i)
        if (g->fields[i]) field_free(g, g->fields[i]);
    grass_free(g, g->fields);
    grass_free(g, g->records);
    Allocator a = g->allocator;
    if (a.free) a.free(a.user, g);
}

f32 grass_system_lattice_size(const GrassSystem* g) { return g->lattice_size; }

u32 grass_field_create(GrassSystem* g, const GrassFieldDesc* desc) {
    QV_ASSERT_MSG(desc, "GrassFieldDesc required");
    GrassFieldDesc d = *desc;
    if (d.ring_count == 0) d.ring_count = 1;
    QV_ASSERT_MSG(d.ring_count <= GRASS_MAX_RINGS, "too many rings");
    for (u32 r = 0; r < d.ring_count; ++r) {
        GrassRingDesc* ring = &d.rings[r];
        if (!(ring->tile_size > 0.0f)) ring->tile_size = 7.0f;
        if (!(ring->outer > 0.0f)) ring->outer = 100.0f;
        if (ring->max_blades_per_tile == 0) ring->max_blades_per_tile = 256;
        if (ring->min_blades_per_tile == 0) ring->min_blades_per_tile = ring->max_blades_per_tile / 4;
        if (!(ring->density_falloff_exp > 0.0f)) ring->density_falloff_exp = 2.0f;
        QV_ASSERT_MSG(ring->outer > ring->inner, "ring outer > inner required");
        QV_ASSERT_MSG(ring->max_blades_per_tile <= GRASS_MAX_BLADES_PER_TILE,
                      "ring max_blades_per_tile exceeds bucket capacity");
        QV_ASSERT_MSG(ring->max_blades_per_tile >= ring->min_blades_per_tile, "max >= min");
    }
    if (!(d.cull_max_y > d.cull_min_y)) d.cull_max_y = d.cull_min_y + 4.0f;
    if (!(d.bounds_max.x > d.bounds_min.x)) {
        d.bounds_min = vec3{-10000.0f, 0.0f, -10000.0f};
        d.bounds_max = vec3{10000.0f, 0.0f, 10000.0f};
    }
    if (d.mesh_kind_capacity == 0) d.mesh_kind_capacity = 8;

    GrassField* f = (GrassField*)grass_alloc(g, sizeof(GrassField));
    f->desc = d;
    for (u32 r = 0; r < d.ring_count; ++r) {
        const GrassRingDesc* rd = &d.rings[r];
        GrassRing* ring = &f->rings[r];
        u32 n = (u32)ceilf(2.0f * rd->outer / rd->tile_size);
        n += n & 1u;
        ring->tiles_per_side = n;
        ring->tile_count = n * n;
        ring->local_origins = (vec2*)grass_alloc(g, sizeof(vec2) * ring->tile_count);
        ring->world_origins = (vec2*)grass_alloc(g, sizeof(vec2) * ring->tile_count);
        for (u32 row = 0; row < n; ++row)
            for (u32 col = 0; col < n; ++col)
                ring->local_origins[col + row * n] =
                    vec2{((f32)col - (f32)(n / 2)) * rd->tile_size, ((f32)row - (f32)(n / 2)) * rd->tile_size};
        f->total_tiles += ring->tile_count;
    }
    f->visible = (GrassVisibleTile*)grass_alloc(g, sizeof(GrassVisibleTile) * f->total_tiles);

    for (u32 i = 0; i < g->field_count; ++i) {
        if (!g->fields[i]) {
            g->fields[i] = f;
            return i;
        }
    }
    if (g->field_count == g->field_capacity) {
        const u32 cap = g->field_capacity * 2;
        GrassField** grown = (GrassField**)grass_alloc(g, sizeof(GrassField*) * cap);
        memcpy(grown, g->fields, sizeof(GrassField*) * g->field_count);
        grass_free(g, g->fields);
        g->fields = grown;
        g->field_capacity = cap;
    }
    g->fields[g->field_count] = f;
    return g->field_count++;
}

GrassField* grass_get_field(GrassSystem* g, u32 field) {
    QV_ASSERT_MSG(field < g->field_count && g->fields[field], "grass field index out of range");
    return g->fields[field];
}

void grass_field_destroy(GrassSystem* g, u32 field) {
    if (field >= g->field_count || !g->fields[field]) return;
    field_free(g, g->fields[field]);
    g->fields[field] = nullptr;
}

u32 grass_field_ring_count(GrassSystem* g, u32 field) { return grass_get_field(g, field)->desc.ring_count; }

u32 grass_ring_cells_per_tile(const GrassSystem* g, const GrassRingDesc* ring) {
    const u32 c = (u32)(ring->tile_size / g->lattice_size);
    return c ? c : 1u;
}

f32 grass_field_lod0_blades_per_cell(GrassSystem* g, u32 field) {
    const GrassField* f = grass_get_field(g, field);
    if (f->desc.ring_count == 0) return 1.0f;
    const u32 c = grass_ring_cells_per_tile(g, &f->desc.rings[0]);
    return fmaxf(1.0f, (f32)f->desc.rings[0].max_blades_per_tile / (f32)(c * c));
}

void grass_field_snap_rings(GrassSystem* g, u32 field, vec3 position) {
    GrassField* f = grass_get_field(g, field);
    for (u32 r = 0; r < f->desc.ring_count; ++r) {
        const f32 t = f->desc.rings[r].tile_size;
        GrassRing* ring = &f->rings[r];
        const i32 gx = (i32)floorf(position.x / t + 0.5f), gz = (i32)floorf(position.z / t + 0.5f);
        if (ring->snapped && gx == ring->step_x && gz == ring->step_z) continue;
        for (u32 i = 0; i < ring->tile_count; ++i)
            ring->world_origins[i] = vec2{ring->local_origins[i].x + gx * t, ring->local_origins[i].y + gz * t};
        ring->step_x = gx;
        ring->step_z = gz;
        ring->snapped = 1;
    }
}

u32 grass_bucket_of(u32 blades) {
    if (blades <= 1) return 0;
    const u32 b = 31u - (u32)__builtin_clz(blades - 1);
    return b < GRASS_BUCKETS - 1 ? b : GRASS_BUCKETS - 1;
}

struct GrassKept {
    GrassTileRecord record;
    u32 bucket;
    f32 distance2;
};

static int kept_nearer(const void* a, const void* b) {
    const f32 da = ((const GrassKept*)a)->distance2, db = ((const GrassKept*)b)->distance2;
    return da < db ? -1 : (da > db ? 1 : 0);
}

static void select_field(GrassSystem* g, GrassField* f, vec3 p, const f32 (*planes)[4]) {
    f->visible_list_count = 0;
    memset(f->bucket_tiles, 0, sizeof(f->bucket_tiles));
    memset(f->bucket_slots, 0, sizeof(f->bucket_slots));
    f->first_record = g->record_count;
    f->visible_count = 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GrassKept* kept = (GrassKept*)scratch.allocator.alloc(scratch.allocator.user, sizeof(GrassKept) * f->total_tiles,
                                                          16, 0);
    u32 count = 0;
    for (u32 r = 0; r < f->desc.ring_count; ++r) {
        const GrassRing* ring = &f->rings[r];
        if (!ring->snapped) continue;
        const GrassRingDesc* rd = &f->desc.rings[r];
        const f32 t = rd->tile_size;
        const u32 c = grass_ring_cells_per_tile(g, rd);
        u32 next_density = 0;
        if (r + 1 < f->desc.ring_count) {
            const u32 cn = grass_ring_cells_per_tile(g, &f->desc.rings[r + 1]);
            next_density = f->desc.rings[r + 1].max_blades_per_tile / (cn * cn);
        }
        const f32 span = fmaxf(rd->outer - rd->inner, 1.0f), h = t * 0.7071f;
        for (u32 i = 0; i < ring->tile_count; ++i) {
            const vec2 o = ring->world_origins[i];
            const f32 dx = o.x + t * 0.5f - p.x, dz = o.y + t * 0.5f - p.z;
            const f32 d = sqrtf(dx * dx + dz * dz);
            if (d + h < rd->inner || d - h >= rd->outer) continue;
            if (planes) {
                b32 outside = 0;
                for (u32 k = 0; k < 6 && !outside; ++k) {
                    const f32* pl = planes[k];
                    const f32 px = pl[0] > 0 ? o.x + t : o.x, py = pl[1] > 0 ? f->desc.cull_max_y : f->desc.cull_min_y;
                    const f32 pz = pl[2] > 0 ? o.y + t : o.y;
                    outside = pl[0] * px + pl[1] * py + pl[2] * pz < -pl[3];
                }
                if (outside) continue;
            }
            const f32 fall = powf(fminf(fmaxf((d - rd->inner) / span, 0.0f), 1.0f), rd->density_falloff_exp);
            const u32 n = (u32)ceilf(fall * ((f32)rd->min_blades_per_tile - (f32)rd->max_blades_per_tile) +
                                     (f32)rd->max_blades_per_tile);
            const u32 per_cell = n / (c * c);
            const u32 blades = (per_cell ? per_cell : 1u) * c * c;
            GrassKept* k = &kept[count++];
            k->record = GrassTileRecord{{o.x, o.y}, blades, next_density, t, rd->inner, rd->outer, 0};
            k->bucket = grass_bucket_of(blades);
            k->distance2 = d * d;
            f->visible[f->visible_list_count++] = GrassVisibleTile{o, t, d * d};
        }
    }
    // The records are shared by every field: a field that would run past them keeps its nearest tiles.
    const u32 room = g->max_visible_tiles - g->record_count;
    if (count > room) {
        if (!f->overflow_warned) {
            QV_WARN("rendering", "grass: % visible tiles, % records left of max_visible_tiles_per_frame %; dropping the farthest",
                    count, room, g->max_visible_tiles);
            f->overflow_warned = 1;
        }
        qsort(kept, count, sizeof(GrassKept), kept_nearer);
        count = room;
    }
    for (u32 i = 0; i < count; ++i) f->bucket_tiles[kept[i].bucket]++;
    u32 next[GRASS_BUCKETS];
    u32 start = f->first_record;
    for (u32 b = 0; b < GRASS_BUCKETS; ++b) {
        next[b] = start;
        start += f->bucket_tiles[b];
        f->bucket_slots[b] = f->bucket_tiles[b] << (b + 1);
    }
    for (u32 i = 0; i < count; ++i) g->records[next[kept[i].bucket]++] = kept[i].record;
    f->visible_count = count;
    g->record_count += count;
    tctx_temp_end(&scratch.temp);
}

void grass_system_select_tiles(GrassSystem* g, vec3 position, const f32 (*planes)[4]) {
    g->record_count = 0;
    for (u32 i = 0; i < g->field_count; ++i) {
        if (!g->fields[i]) continue;
        grass_field_snap_rings(g, i, position);
        select_field(g, g->fields[i], position, planes);
    }
}

void grass_system_update(GrassSystem* g, Renderer* renderer, const Camera* camera) {
    g->renderer = renderer;
    f32 planes[6][4];
    static_assert(sizeof(camera->frustum.planes) == sizeof(f32) * 24, "six planes of four floats");
    memcpy(planes, camera->frustum.planes, sizeof(camera->frustum.planes));
    grass_system_select_tiles(g, camera->pos, planes);
}
