// Scatter state, field creation, species, quality levels and LOD ranges, field accessors.
#include "gameplay_blocks/src/gameplay/scatter/scatter.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/thread_context.h"

static u64 g_state_cache;

static u32 state_id(EcsWorld* w, b32 create) {
    if (g_state_cache && (u32)(g_state_cache >> 32) == w->world_id) return (u32)g_state_cache;
    u32 id = ecs_resource_find(w, "ScatterState");
    if (!id && create) id = ecs_resource_register(w, sizeof(ScatterState), 16, "ScatterState");
    if (id) g_state_cache = ((u64)w->world_id << 32) | id;
    return id;
}

void scatter_init(EcsWorld* w) {
    QV_ASSERT(is_main_thread());
    ScatterState* s = (ScatterState*)ecs_resource_get_or_alloc(w, state_id(w, 1));
    // The earlier state's fields go with its arena; their entities stay in the world, and the
    // systems skip rows and pool slots whose field is not created in the new state.
    if (s->arena) arena_destroy(s->arena);
    memset(s, 0, sizeof(*s));
    s->arena = arena_create(QV_MB(2), QV_KB(64), __FILE__, __LINE__);
    arena_allocator(&s->allocator, s->arena);
    s->fields = (ScatterField*)arena_push(s->arena, sizeof(ScatterField) * SCATTER_MAX_FIELDS, 16, 1);
}

ScatterState* scatter_state_get(EcsWorld* w) {
    const u32 id = state_id(w, 0);
    ScatterState* s = id ? (ScatterState*)ecs_resource_get(w, id) : nullptr;
    QV_ASSERT_MSG(s && s->fields, SCATTER_MSG_NO_STATE);
    return s;
}

void scatter_species_resolve(ScatterField* f, Allocator* al, const ScatterSpeciesDesc* species, u32 count) {
    f->species_count = count;
    f->species = (ScatterSpecies*)al->alloc(al->user, sizeof(ScatterSpecies) * count, 16, 1);
    f->lod_near_sq = (f32*)al->alloc(al->user, sizeof(f32) * 2 * count, 16, 1);
    f->lod_far_sq = (f32*)al->alloc(al->user, sizeof(f32) * 2 * count, 16, 1);
    for (u32 i = 0; i < count; ++i) {
        const ScatterSpeciesDesc* d = &species[i];
        const u32 lods = d->lod_count ? d->lod_count : 1u;
        QV_ASSERT_MSG(lods <= SCATTER_MAX_LODS, SCATTER_MSG_LODS, i, lods, SCATTER_MAX_LODS);
        ScatterSpecies* s = &f->species[i];
        s->variants_a = d->variants_a ? d->variants_a : 1u;
        s->variants_b = d->variants_b ? d->variants_b : 1u;
        s->lod_count = lods;
        memcpy(s->lod0_distance, d->lod0_distance, sizeof(s->lod0_distance));
        memcpy(s->lod1_distance, d->lod1_distance, sizeof(s->lod1_distance));
        s->lod_overlap = d->lod_overlap;
        memcpy(s->density_scale, d->density_scale, sizeof(s->density_scale));
        s->collider = d->collider;
    }
}

i32 scatter_quality_resolve(i32 setting, const Renderer* renderer) {
    if (setting >= 0) return setting < 3 ? setting : 3;
    const u32 q = renderer ? renderer_get_quality(renderer) : 2u;
    return q > 3 ? 2 : (i32)q;
}

void scatter_field_apply_quality(ScatterField* f, i32 q) {
    const f32 m = f->lod_margin;
    for (u32 s = 0; s < f->species_count; ++s) {
        const ScatterSpecies* sp = &f->species[s];
        const f32 end0 = sp->lod0_distance[q];
        const f32 far0 = end0 > 0.f ? end0 + m : SCATTER_LOD_NEVER;
        f->lod_near_sq[2 * s] = 0.f;
        f->lod_far_sq[2 * s] = far0 * far0;
        if (sp->lod_count >= 2) {
            f32 near1 = end0 - sp->lod_overlap - m;
            near1 = near1 > 0.f ? near1 : 0.f;
            const f32 end1 = sp->lod1_distance[q];
            const f32 far1 = end1 > 0.f ? end1 + m : SCATTER_LOD_NEVER;
            f->lod_near_sq[2 * s + 1] = near1 * near1;
            f->lod_far_sq[2 * s + 1] = far1 * far1;
        } else {
            f->lod_near_sq[2 * s + 1] = SCATTER_LOD_NEVER;
            f->lod_far_sq[2 * s + 1] = 0.f;
        }
    }
    f->applied_quality = q;
    f->dirty = 1;
}

u32 scatter_field_create(EcsWorld* w, const Renderer* renderer, const ScatterFieldDesc* d) {
    QV_ASSERT(is_main_thread());
    ScatterState* s = scatter_state_get(w);
    QV_ASSERT_MSG(s->field_count < SCATTER_MAX_FIELDS, SCATTER_MSG_TOO_MANY_FIELDS, SCATTER_MAX_FIELDS);
    QV_ASSERT_MSG(d->species && d->species_count && d->species_count <= SCATTER_MAX_SPECIES, SCATTER_MSG_SPECIES_COUNT,
                  d->species_count);
    const u32 index = s->field_count++;
    ScatterField* f = &s->fields[index];
    memset(f, 0, sizeof(*f));
    f->in_use = 1;
    f->endless = d->endless;
    f->follow_camera = d->follow_camera;
    f->quality = d->quality;
    f->lod_margin = d->lod_margin;
    f->refresh_interval = d->refresh_interval > 0.f ? d->refresh_interval : 0.4f;  // NaN fails the test too
    f->refresh_distance = d->refresh_distance > 0.f ? d->refresh_distance : 10.f;
    f->applied_quality = -1;
    f->dirty = 1;
    scatter_species_resolve(f, &s->allocator, d->species, d->species_count);
    scatter_field_apply_quality(f, scatter_quality_resolve(d->quality, renderer));
    if (!d->endless) return index;
    QV_ASSERT_MSG(d->cell_size > 0.f && d->radius_cells >= 1 && d->pg_species && d->pool_sizes,
                  SCATTER_MSG_ENDLESS_DESC);
    QV_ASSERT_MSG(0, SCATTER_MSG_ENDLESS_UNAVAILABLE);
    return index;
}

ScatterField* scatter_field_get(ScatterState* s, u32 index) {
    QV_ASSERT_MSG(index < s->field_count, SCATTER_MSG_NO_FIELD, index);
    return &s->fields[index];
}

void scatter_field_clear(ScatterState* s, u32 index) { scatter_field_get(s, index)->clear_requested = 1; }

void scatter_field_set_viewer(ScatterState* s, u32 index, vec3 position) {
    ScatterField* f = scatter_field_get(s, index);
    f->viewer = position;
    f->viewer_set = 1;
}

void scatter_field_set_quality(ScatterState* s, u32 index, i32 quality) {
    ScatterField* f = scatter_field_get(s, index);
    f->quality = quality;
    f->applied_quality = -1;
}

u32 scatter_field_instance_count(ScatterState* s, u32 index) { return scatter_field_get(s, index)->instance_count; }
