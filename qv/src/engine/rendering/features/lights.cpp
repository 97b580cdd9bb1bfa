// The clustered local lights feature: converts the public light descriptions into the shaders'
// records and drives the cluster back end at its two phases.
#include "qv/src/engine/rendering/features/lights.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"

// Gives the renderer its point and spot lights by joining the public light calls to the cluster
// back end. One LightsFeature, found by feature name, holds the state those calls and the phase
// callbacks share. Light calls turn a description into a ClusterLight and store it in the back
// end; nothing is dispatched until the phases run. In a frame, record_depth_range leaves a depth
// range which record_build then uses up, before it sets the uniforms and publishes the buffers for
// the lit shaders.
#define LIGHTS_ARENA_RESERVE (4ull << 20)
#define LIGHTS_ARENA_CHUNK (4ull << 10)
#define LIGHTS_HALF_PI 1.5707964f

namespace {

LightsFeature* state_of(Renderer* r) {
    if (!r) return nullptr;
    const RendererFeatureHandle h = renderer_find_feature(&r->features, LIGHTS_FEATURE_NAME);
    return h ? (LightsFeature*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// A resize can replace the bitmask buffer, so ids published earlier may name a destroyed one. Both
// ids are therefore published again after registration, after a resize and after a build.
void publish(Renderer* r, LightsFeature* f) {
    renderer_feature_publish_buffer(&r->features, f->handle, "_ClusterLights",
                                    cluster_lights_gpu_light_buffer(&f->clusters).id);
    renderer_feature_publish_buffer(&r->features, f->handle, "_ClusterBitmask",
                                    cluster_lights_gpu_bitmask_buffer(&f->clusters).id);
}

void record_depth_range(Renderer*, void* phase_context, void* user) {
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    LightsFeature* f = (LightsFeature*)user;
    // No test for a null camera or a missing depth texture is needed here, as the back end returns
    // early on both.
    cluster_lights_gpu_depth_range(&f->clusters, p->camera, p->scene_depth);
}

void record_build(Renderer* r, void* phase_context, void* user) {
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    LightsFeature* f = (LightsFeature*)user;
    if (!p->camera) return;
    // Must come before the build: a changed scale rewrites the live lights into the stream buffer,
    // which the build flushes. An exposure multiplier of 2 gives a scale of about 0.637.
    cluster_lights_gpu_set_intensity_scale(&f->clusters, r->exposure_multiplier * LIGHTS_INTENSITY_PER_EXPOSURE);
    const b32 built = cluster_lights_gpu_build(&f->clusters, p->camera);
    ClusterParams params;
    // Read after the build, which stores the camera's near plane and the clamped far plane that
    // these parameters carry.
    cluster_lights_gpu_params(&params, &f->clusters);
    if (!built) params.bitmask_words = 0;  // nothing assigned: the lit shaders read no light
    renderer_set_uniforms(r, f->handle, "_QvClusters", &params, sizeof params);
    publish(r, f);
    // While no light slot exists the request stays set, so it is served in a later frame that has
    // lights.
    if (f->stats_requested && cluster_lights_gpu_slot_count(&f->clusters)) {
        cluster_lights_gpu_queue_stats_read(&f->clusters);
        f->stats_requested = 0;
    }
}

void resize(Renderer* r, const RendererFeatureSizes* sizes, void* user) {
    LightsFeature* f = (LightsFeature*)user;
    cluster_lights_gpu_resize(&f->clusters, sizes->final_width, sizes->final_height, 1.0f);
    publish(r, f);
    // Until the next build fills the new bitmask, the lit shaders read no light.
    ClusterParams params;
    cluster_lights_gpu_params(&params, &f->clusters);
    params.bitmask_words = 0;
    renderer_set_uniforms(r, f->handle, "_QvClusters", &params, sizeof params);
}

void destroy(Renderer*, void* user) {
    LightsFeature* f = (LightsFeature*)user;
    cluster_lights_gpu_destroy(&f->clusters);
    // Has to be last, because f and the back end's bookkeeping live in this arena.
    arena_destroy(f->arena);  // holds the state itself
}

}  // namespace

// Starts as a zeroed point light and becomes a spot only in the last step, so an early return
// leaves spot_offset at 0, which the cluster math reads as a point light. A bad radius is logged
// but still stored; such a light gets a negative bounding radius and meets no cluster.
ClusterLight renderer_local_light_record(const RendererLocalLightDesc* d) {
    ClusterLight l = {};
    memcpy(l.position, &d->position, sizeof l.position);
    l.radius = d->radius;
    // Written as a negated comparison so that a NaN radius is reported too.
    if (!(d->radius > 0.0f)) QV_ERROR("features", LIGHTS_MSG_RADIUS, d->radius);
    const f32 srgb[4] = {d->color.x, d->color.y, d->color.z, 1.0f};
    f32 linear[4];
    color_srgb_to_linear(srgb, linear);
    memcpy(l.color, linear, sizeof l.color);
    l.intensity = d->intensity;
    if (d->cone_outer == 0.0f) return l;
    if (!(d->cone_outer > 0.0f)) {
        QV_ERROR("features", LIGHTS_MSG_CONE_NEGATIVE, d->cone_outer);
        return l;
    }
    const vec3 a = d->direction;
    const f32 len = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
    // Tested before the division below; a NaN length also fails and falls back to a point light.
    if (!(len > 1e-6f)) {
        QV_ERROR("features", LIGHTS_MSG_NO_DIRECTION);
        return l;
    }
    f32 outer = d->cone_outer;
    if (outer > LIGHTS_HALF_PI) {
        QV_WARN("features", LIGHTS_MSG_CONE_CLAMPED, d->cone_outer);
        outer = LIGHTS_HALF_PI;
    }
    f32 inner = d->cone_inner > 0.0f ? d->cone_inner : 0.0f;
    // Keeps cos(inner) at or above cos(outer). An inner angle of 0.8 with an outer of 0.6 becomes
    // 0.6, a cone with a nearly hard edge.
    if (inner > outer) inner = outer;
    const f32 axis[3] = {a.x / len, a.y / len, a.z / len};
    // cos(pi/2) rounds below 0 in f32; the cone's cosine is never negative.
    cluster_light_set_spot(&l, axis, cosf(inner), fmaxf(cosf(outer), 0.0f));
    return l;
}

RendererFeatureHandle renderer_lights_add(Renderer* r, u32 max_lights) {
    Arena* arena = QV_ARENA_CREATE(LIGHTS_ARENA_RESERVE, LIGHTS_ARENA_CHUNK);
    arena->name = "renderer: qv_lights";
    arena_audit_register(arena);
    if (arena->audit_registered) mem_audit_label_arena(arena->audit_id, arena, arena->name);
    LightsFeature* f = (LightsFeature*)arena_push(arena, sizeof(LightsFeature), 16, 1);
    f->arena = arena;
    arena_allocator(&f->allocator, arena);

    ClusterLightsGpuDesc cd = {};
    cd.allocator = &f->allocator;
    cd.width = r->view.output_width;
    cd.height = r->view.output_height;
    cd.size_scale = 1.0f;
    cd.max_lights = max_lights;
    cluster_lights_gpu_init(&f->clusters, &cd);

    RendererFeatureDesc d = {};
    d.name = LIGHTS_FEATURE_NAME;
    d.user_data = f;
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = record_depth_range;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = record_build;
    d.resize = resize;
    d.destroy = destroy;
    d.order = -1000000;
    f->handle = renderer_add_feature(&r->features, &d);
    // Without a registered feature the destroy callback has no owner to call it, so the same
    // teardown is done by hand, in the same order.
    if (!f->handle) {
        cluster_lights_gpu_destroy(&f->clusters);
        arena_destroy(arena);
        return 0;
    }
    // Publishing needs the feature's handle, so it can't happen before registration.
    publish(r, f);
    return f->handle;
}

LightsFeature* renderer_lights_state(Renderer* r) { return state_of(r); }

// A description that logs an error still takes a slot and returns a handle; a later update can
// correct it.
u64 renderer_create_light(Renderer* r, const RendererLocalLightDesc* desc) {
    LightsFeature* f = state_of(r);
    if (!f) return 0;
    const ClusterLight l = renderer_local_light_record(desc);
    return cluster_lights_gpu_add_light(&f->clusters, &l);
}

void renderer_update_light(Renderer* r, u64 light, const RendererLocalLightDesc* desc) {
    LightsFeature* f = state_of(r);
    // The handle is tested before the conversion, so a dead handle doesn't log complaints about
    // the description.
    if (!f || !handle_array_is_valid(&f->clusters.entries, light)) return;
    const ClusterLight l = renderer_local_light_record(desc);
    cluster_lights_gpu_update_light(&f->clusters, light, &l);
}

void renderer_set_light_enabled(Renderer* r, u64 light, b32 enabled) {
    if (LightsFeature* f = state_of(r)) cluster_lights_gpu_set_light_enabled(&f->clusters, light, enabled);
}

void renderer_destroy_light(Renderer* r, u64 light) {
    if (LightsFeature* f = state_of(r)) cluster_lights_gpu_remove_light(&f->clusters, light);
}

// Takes effect at the next build, which reads the distance again. The slice count is unchanged, so
// no buffer is made anew.
void renderer_set_light_cluster_distance(Renderer* r, f32 distance) {
    if (LightsFeature* f = state_of(r)) cluster_lights_gpu_set_max_distance(&f->clusters, distance);
}

// Only sets a flag. record_build queues the copy and clears it, so the numbers arrive some time
// later through renderer_lights_get_stats.
void renderer_lights_request_stats(Renderer* r) {
    if (LightsFeature* f = state_of(r)) f->stats_requested = 1;
}

b32 renderer_lights_get_stats(Renderer* r, RendererLightStats* out) {
    memset(out, 0, sizeof *out);
    LightsFeature* f = state_of(r);
    if (!f) return 0;
    ClusterTileStats s;
    if (!cluster_lights_gpu_read_stats(&f->clusters, &s)) return 0;
    out->max_count = s.max_value;
    out->tiles_over_1024 = s.heavy_tiles;
    out->tiles = s.tile_count;
    return 1;
}
