// The clustered local lights feature "qv_lights": point and spot lights shaded through the
// cluster grid (lights_clusters.h). Renderer start-up adds it when the init desc asks for local
// lights; the public calls look the feature up by name and do nothing without it.
//
//   RendererLocalLightDesc d = {};  d.position = {0, 2, 0};  d.radius = 5;  d.color = {1, 1, 1};  d.intensity = 10;
//   u64 light = renderer_create_light(r, &d);      // 0 without the feature or with every slot taken
//   d.direction = {0, -1, 0};  d.cone_outer = 0.6f;  renderer_update_light(r, light, &d);   // now a spot
//   renderer_destroy_light(r, light);
//
// Main lane, outside draw_frame.
#pragma once

#include "qv/src/engine/rendering/features/lights_clusters.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Renderer;

#define LIGHTS_MSG_RADIUS "renderer local light: radius % must be > 0; the light is not drawn"
#define LIGHTS_MSG_CONE_NEGATIVE "renderer local light: cone_outer % must be > 0 (0 = a point light); drawn as a point"
#define LIGHTS_MSG_NO_DIRECTION "renderer local light: a spot needs a non-zero direction; drawn as a point"
#define LIGHTS_MSG_CONE_CLAMPED "renderer local light: cone_outer % past pi/2, clamped"

#define LIGHTS_FEATURE_NAME "qv_lights"
#define LIGHTS_INTENSITY_PER_EXPOSURE 0.31830987f  // 1 / pi

struct RendererLocalLightDesc {
    vec3 position;   // world space
    f32 radius;      // must be > 0
    vec3 color;      // sRGB
    f32 intensity;
    vec3 direction;  // the spot axis; need not be normalised
    f32 cone_outer;  // outer half-angle in radians; 0 = a point light; at most pi/2
    f32 cone_inner;  // inner half-angle in radians, clamped to [0, cone_outer]
};

struct RendererLightStats {
    u32 max_count;          // the largest per-tile value
    u32 tiles_over_1024;
    u32 tiles;              // 0 when no read-back was available
};

// The feature's state (allocated from its own arena, "renderer: qv_lights").
struct LightsFeature {
    Arena* arena;
    Allocator allocator;
    RendererFeatureHandle handle;
    ClusterLightsGpu clusters;
    b32 stats_requested;
};

// Adds the feature for at most max_lights live lights; 0 when registration fails.
RendererFeatureHandle renderer_lights_add(Renderer* r, u32 max_lights);
// The shaders' record of a description (logged when it is bad; never fails).
ClusterLight renderer_local_light_record(const RendererLocalLightDesc* desc);
u64 renderer_create_light(Renderer* r, const RendererLocalLightDesc* desc);
void renderer_update_light(Renderer* r, u64 light, const RendererLocalLightDesc* desc);
void renderer_set_light_enabled(Renderer* r, u64 light, b32 enabled);
void renderer_destroy_light(Renderer* r, u64 light);
// Not above 0 restores 1000.
void renderer_set_light_cluster_distance(Renderer* r, f32 distance);
// The next frame queues a read-back of the per-tile light counts.
void renderer_lights_request_stats(Renderer* r);
// 1 with the statistics of the last completed read-back; else 0 and zeros.
b32 renderer_lights_get_stats(Renderer* r, RendererLightStats* out);
// The feature's state, null without it.
LightsFeature* renderer_lights_state(Renderer* r);
