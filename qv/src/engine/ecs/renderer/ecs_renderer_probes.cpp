// Reflection-capture volumes: one probe of the reflection-probe feature per entity with
// EcsReflectionProbe, and the render lists handed to the feature as its capture lists.
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"

#include "qv/src/engine/ecs/ecs_table.h"

EcsReflectionProbe ecs_reflection_probe_default() {
    RendererReflectionProbeDesc d;
    renderer_reflection_probe_desc_defaults(&d);
    EcsReflectionProbe p = {};
    p.size = d.size;
    p.origin_offset = d.origin_offset;
    p.intensity = d.intensity;
    p.blend_distance = d.blend_distance;
    p.max_distance = d.max_distance;
    p.projection_size = d.projection_size;
    p.box_projection = d.box_projection;
    p.interior = d.interior;
    p.enable_shadows = d.enable_shadows;
    p.ambient_mode = (RendererReflectionProbeAmbient)d.ambient_mode;
    p.ambient_color = ColorF32{d.ambient_color.x, d.ambient_color.y, d.ambient_color.z, 0.0f};
    p.ambient_color_energy = d.ambient_color_energy;
    p.cull_mask = d.cull_mask;
    p.update_mode = (RendererReflectionProbeUpdate)d.update_mode;
    return p;
}

RendererReflectionProbeDesc ecs_reflection_probe_desc(const EcsReflectionProbe* p, const WorldTransform* at) {
    RendererReflectionProbeDesc d = {};
    d.position = at->position;
    d.size = p->size;
    d.origin_offset = p->origin_offset;
    d.intensity = p->intensity;
    d.blend_distance = p->blend_distance;
    d.max_distance = p->max_distance;
    d.projection_size = p->projection_size;
    d.box_projection = p->box_projection;
    d.interior = p->interior;
    d.enable_shadows = p->enable_shadows;
    d.ambient_mode = p->ambient_mode;
    d.ambient_color = vec3{p->ambient_color.r, p->ambient_color.g, p->ambient_color.b};
    d.ambient_color_energy = p->ambient_color_energy;
    d.cull_mask = p->cull_mask;
    d.update_mode = p->update_mode;
    return d;
}

// Creates the entity's probe on its first synchronisation, updates it afterwards (the feature
// decides whether the change needs another capture). Without the feature the entity holds 0.
void sync_reflection_probes_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    ECS_BRIDGE_COLUMNS(kReflectionProbeTerms, col);
    const EcsReflectionProbe* probes = (const EcsReflectionProbe*)col[0];
    const WorldTransform* world = (const WorldTransform*)col[1];
    const EcsReflectionProbeInstance* held = (const EcsReflectionProbeInstance*)col[2];
    Renderer* r = (Renderer*)col[3];
    if (!r) return;
    const u64 instance_id = ECS_COMPONENT_ID(it->world, EcsReflectionProbeInstance);
    for (u32 i = 0; i < it->count; ++i) {
        const RendererReflectionProbeDesc d = ecs_reflection_probe_desc(&probes[i], &world[i]);
        if (held) {
            renderer_update_reflection_probe(r, held[i].probe, &d);
            continue;
        }
        const EcsReflectionProbeInstance made = {renderer_create_reflection_probe(r, &d)};
        ecs_set(it->world, it->entities[i], instance_id, &made);
    }
}

// Every render list whose version moved since it was last handed over (all 32 the first time)
// becomes the feature's capture list of the same index; the feature keeps the pointer, which the
// lists' resource keeps valid until the list's version moves again.
void sync_reflection_probe_lists_system(EcsIter* it) {
    ECS_BRIDGE_COLUMNS(kReflectionProbeListsTerms, col);
    const EcsRenderListsResource* lists = (const EcsRenderListsResource*)col[0];
    EcsReflectionProbeLists* seen = (EcsReflectionProbeLists*)col[1];
    Renderer* r = (Renderer*)col[2];
    if (!lists || !seen || !r) return;
    for (u32 i = 0; i < ECS_RENDER_LIST_COUNT; ++i) {
        if (seen->primed && lists->versions[i] == seen->seen_versions[i]) continue;
        const RendererReflectionProbeCaptureList list = {lists->lists[i].items, lists->lists[i].count};
        renderer_reflection_probes_set_capture_list(r, i, &list);
        seen->seen_versions[i] = lists->versions[i];
    }
    seen->primed = 1;
}
