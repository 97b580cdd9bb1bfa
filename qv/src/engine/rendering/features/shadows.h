// Directional-light shadows: the shadow atlas with up to four cascades of the main light, the
// cascade fit against a view (or around a fixed box), caster culling per cascade, the static-caster
// cache, and the "qv_shadows" feature that makes all of it the renderer's shadow provider and
// publishes the atlas depth as "qv_shadow" / "qv_shadow_raw".
//
//   ShadowSystem s; shadow_system_init(&s, nullptr);          // 4 cascades, 2048x2048 D16 atlas
//   ShadowCascades c; shadow_fit_cascades(&s, dir, &view, shadow_cascade_count(&s), &c);
//   shadow_apply_cascades(&s, &c);                             // c becomes the current state
//   u32 mask = shadow_caster_cascade_mask(&s, bounds);         // the cascades a caster draws into
//
//   renderer_shadows_add(r, &allocator, &settings);            // renderer start-up does this
//
// Light-space depth runs 0 (far from the light) to 1 (nearest the light); the atlas clears to 0
// and casters keep the greater depth, like the renderer's own depth.
#pragma once

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/shadow_settings.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/math_types.h"

struct Allocator;
struct Renderer;

#define SHADOW_MSG_BAD_SPLITS "shadows: cascade splits must increase strictly inside (0,1); using log split"
#define SHADOW_MSG_ZERO_LIGHT "shadows: the shadow light's direction is zero; no shadow views until it has one"

#define SHADOW_MAX_CASCADES 4u

// "_QvShadowInput": 384 bytes, the shadow slot of the lighting block.
struct ShadowInput {
    mat4 cascade_matrix[4];     // world (relative to the view's integer origin) -> cascade clip
    f32 split_far[4];
    f32 atlas_rect[4][4];       // scale x, scale y, offset x, offset y
    f32 texel_scale[2];         // 1 / atlas width, 1 / atlas height
    u32 cascade_count;
    u32 atlas_index;            // the atlas depth texture's shader-visible index
    f32 color[3];               // linear
    f32 strength;
    f32 bias_scale;
    u32 filter_mode;            // 0 one tap, 1 3x3 bilinear PCF, 2 blocker search + widened PCF
    f32 light_angle;            // tan of half the light's angular size (widens filter 2)
    u32 light_index;            // the directional light the shadow belongs to
};
static_assert(sizeof(ShadowInput) == 384, "_QvShadowInput is 384 bytes");

// Compared bytewise by the static cache: equal placements give the same texels.
struct ShadowCascadePlacement {
    f64 x_cell, y_cell, depth;
    f32 radius, texel_size, extend_positive, extend_negative;
    f32 light_direction[3];
    f32 zero;
};
static_assert(sizeof(ShadowCascadePlacement) == 56, "cascade placement is 56 bytes");

struct ShadowCascades {
    u32 count;
    f32 split_far[4];
    mat4 cascade_matrix[4];
    mat4 caster_matrix[4];
    vec4 caster_planes[4][6];   // inside where n . p + d >= 0; zero when degenerate
    f32 depth_centre[4];
    f32 reference_depth[4];
    f32 atlas_rect[4][4];
    vec4 centre[4];
    f32 radius[4];
    f32 texel_size[4];
    ShadowCascadePlacement placement[4];
    u32 resolution[4];
    mat4 light_basis;           // rows r, u, -d
    vec4 inner_rect[4];         // light-space {min x, min y, max x, max y}
    u32 inner_mask;
};

struct ShadowSystem {
    u32 cell_size;
    u32 cascade_resolution[4];
    GpuRenderTarget atlas;
    u32 cells_x, cells_y;
    u32 depth16;
    ShadowInput input;
    mat4 caster_matrix[4];
    vec4 caster_planes[4][6];
    u32 fit_applied;
    f32 split_distance[4];
    f32 max_distance;
    f32 strength, bias, normal_bias, bias_scale;
    u32 explicit_splits;
    u32 configured_count;
    u32 requested_count;        // 0 = none
    u32 count_override;         // 0 = none
    f32 split_fraction[3];
    vec4 cascade_centre[4];
    f32 cascade_radius[4];
    mat4 light_basis;
    vec4 inner_rect[4];
    u32 inner_mask;
    u32 static_cache_mask;
    u32 sticky_mask;
    f32 sticky_margin;
    f32 sticky_depth_extension;
    f32 sticky_centre[4][3];
    i32 sticky_origin[3];
    f32 shadow_color[4];        // linear
};

struct ShadowStaticCache {
    u32 cached_mask;
    u32 budget;                 // 0 = unlimited
    u32 valid_mask;
    u32 dirty_mask;
    u32 cascade_count;
    ShadowCascades cascades;    // the entries of each cached cascade
    i32 origin[4][3];
    f32 bias_pair[4][4];
};

// ---------------------------------------------------------------------------
// Atlas and cascades

void shadow_system_init(ShadowSystem* s, const ShadowSystemDesc* desc);
// 1 when it made a new atlas (the cell grid for `count` differs from the current one).
u32 shadow_atlas_ensure(ShadowSystem* s, u32 count);
void shadow_atlas_destroy(ShadowSystem* s);
GpuTexture shadow_atlas_depth_texture(const ShadowSystem* s);
GpuRenderTarget shadow_static_cache_target_make(const ShadowSystem* s, const char* label);
void shadow_set_cascade_splits(ShadowSystem* s, u32 requested, const f32 fractions[3]);
void shadow_set_max_distance(ShadowSystem* s, f32 distance);
void shadow_set_cascade_override(ShadowSystem* s, u32 count);
void shadow_set_split_distances(ShadowSystem* s, const f32* distances, u32 count);
void shadow_compute_cascade_splits(ShadowSystem* s);
void shadow_log_splits(ShadowSystem* s, u32 count);
u32 shadow_cascade_count(const ShadowSystem* s);
void shadow_set_filter_mode(ShadowSystem* s, ShadowFilterQuality quality);
u32 shadow_filter_mode(const ShadowSystem* s);
// Filter radius in texels of a filter mode: 0 -> 1, 2 -> 4, else 3.
u32 shadow_filter_radius(u32 mode);
// Rows r, u and -d of the normalised direction (up = Y, or X when |d.y| > 0.99); zero for zero.
mat4 shadow_light_basis(vec3 direction);
void shadow_fit_cascades(const ShadowSystem* s, vec3 light_direction, const RendererView* view, u32 count,
                         ShadowCascades* out);
void shadow_fit_bounds(const ShadowSystem* s, vec3 light_direction, const aabb* box, const i32 origin[3],
                       f32 border_texels, f32 widening, ShadowCascades* out);
// One cascade's matrices, rectangle and placement (both fits). o = the light-space origin.
void shadow_cascade_projection(const ShadowSystem* s, ShadowCascades* c, u32 j, vec3 centre, f32 radius,
                               b32 whole_snap, f32 extend_positive, f32 extend_negative, u32 resolution,
                               const f64 origin_light[3]);
void shadow_cascade_planes(const mat4* m, vec4 out[6]);
void shadow_apply_cascades(ShadowSystem* s, const ShadowCascades* c);
void shadow_update_from_camera(ShadowSystem* s, vec3 light_direction, const Camera* camera, u32 count);
void shadow_cascade_copy(ShadowCascades* dst, const ShadowCascades* src, u32 j);
const ShadowInput* shadow_input_data(const ShadowSystem* s);
// The viewport of cascade j in the atlas: x, y, width, height, min depth, max depth.
void shadow_cascade_viewport(const ShadowSystem* s, u32 j, f32 out[6]);
// Passes on the atlas (inside the GPU frame).
void shadow_begin_atlas_pass(const ShadowSystem* s);
void shadow_begin_cascade_pass(const ShadowSystem* s, u32 j);
void shadow_clear_atlas(const ShadowSystem* s);
void shadow_end_pass();
// Geometric split: out[4..8) splits decreasing, out[19..23) blend starts, out[34..38) splits increasing.
void shadow_split_distances_geometric(u32 count, f32 total, f32 ratio, f32* out);

// ---------------------------------------------------------------------------
// Caster culling and the static cache. Bounds: {min x, min y, min z, max x, max y, max z}.

u32 shadow_caster_cascade_mask(const ShadowSystem* s, const f32 bounds[6]);
u32 shadow_caster_in_cascade(const ShadowSystem* s, u32 j, const f32 bounds[6]);
u32 shadow_caster_inner_cull(const ShadowSystem* s, u32 mask, const f32 bounds[6]);
u32 shadow_cull_cascade_mask(const mat4* basis, const vec4 inner_rect[4], u32 inner_mask, u32 mask,
                             const f32 bounds[6]);
u32 shadow_cascades_touching_bounds(const ShadowCascades* c, const f32 bounds[6]);
// 1 when the box touches the volume of six planes (inside: n . p + d >= 0).
b32 shadow_box_touches_planes(const vec4 planes[6], const f32 bounds[6]);
void shadow_cache_configure(ShadowStaticCache* c, u32 mask, u32 budget);
void shadow_cache_mark_dirty(ShadowStaticCache* c, u32 mask);
void shadow_cache_invalidate_bounds(ShadowStaticCache* c, const f32 bounds[6], const i32 origin[3]);
void shadow_cache_invalidate_all(ShadowStaticCache* c);
// The cascades to rebuild; a changed cascade past the budget keeps its cached entries in `fit`.
u32 shadow_cache_select(ShadowStaticCache* c, ShadowCascades* fit, const i32 origin[3], const f32 (*bias_pairs)[4]);
void shadow_cache_store(ShadowStaticCache* c, const ShadowCascades* fit, const i32 origin[3],
                        const f32 (*bias_pairs)[4], u32 mask);
void shadow_set_sticky_cascades(ShadowSystem* s, u32 mask, f32 margin, f32 extension);
u32 shadow_sticky_cascades_moved(const ShadowSystem* s, const RendererView* view);
void shadow_sticky_cascades_recentre(ShadowSystem* s, u32 mask, const RendererView* view);

// ---------------------------------------------------------------------------
// The "qv_shadows" feature

RendererFeatureHandle renderer_shadows_add(Renderer* r, Allocator* allocator, const ShadowSystemDesc* settings);
void renderer_set_shadows_enabled(Renderer* r, u32 on);
void renderer_set_shadow_filter(Renderer* r, ShadowFilterQuality filter);
ShadowFilterQuality renderer_get_shadow_filter(Renderer* r);
void renderer_set_shadow_light_params(Renderer* r, f32 strength, f32 bias, f32 normal_bias);
void renderer_set_shadow_light_angle(Renderer* r, f32 degrees);
void renderer_set_shadow_scene(Renderer* r, const f32 color[4], u32 cascade_count, const f32 splits[3],
                               f32 max_distance);
void renderer_set_shadow_fit_bounds(Renderer* r, const aabb* bounds);
void renderer_get_shadow_fit_bounds(aabb* out, Renderer* r);
void renderer_set_shadow_static_cascades(Renderer* r, u32 mask);
void renderer_set_shadow_static_distance(Renderer* r, f32 distance);
GpuTexture renderer_get_shadow_atlas(Renderer* r);
// The feature's state record (null without the feature): its system and cache, for tools and tests.
struct ShadowFeatureState;
ShadowFeatureState* renderer_shadows_state(Renderer* r);
ShadowSystem* shadow_feature_system(ShadowFeatureState* f);
ShadowStaticCache* shadow_feature_cache(ShadowFeatureState* f);
u32 shadow_feature_cached_mask(const ShadowFeatureState* f);
