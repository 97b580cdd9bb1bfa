// Lights, scene settings and post-processing: from components into the renderer.
#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/reflect.h"

// Carries light, scene and post-processing components to the renderer, with one system per kind of
// component. Each system binds its term columns, returns early without rows or a renderer, builds
// a plain description for each row and hands it over. Most wait for a change in the table, but
// directional lights are sent on each run, and scene settings also run while an environment asset
// is pending. Two pieces of state outlive a run: the light handle in EcsLocalLightInstance, and
// the cubemap texture that EcsSceneSettingsRuntime owns.
EcsSceneIds ecs_scene_ids(EcsWorld* w) {
    EcsSceneIds ids;
    ids.directional_light = ECS_COMPONENT_ID(w, EcsDirectionalLight);
    ids.point_light = ECS_COMPONENT_ID(w, EcsPointLight);
    ids.spot_light = ECS_COMPONENT_ID(w, EcsSpotLight);
    ids.scene_settings = ECS_COMPONENT_ID(w, EcsSceneSettings);
    ids.post_processing = ECS_COMPONENT_ID(w, EcsPostProcessing);
    return ids;
}

// Returns the local +Z axis turned by q, which is the third column of its rotation matrix.
// Dividing by the length first lets an unnormalised quaternion still give a unit vector. The
// identity (0, 0, 0, 1) gives (0, 0, 1), and a quarter turn about Y, (0, 0.707, 0, 0.707), gives
// (1, 0, 0). An all-zero quaternion has no direction and returns the zero vector instead of
// dividing by zero.
vec3 ecs_rotation_direction(EcsQuat q) {
    const f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len == 0.0f) return vec3{0, 0, 0};
    const f32 x = q.x / len, y = q.y / len, z = q.z / len, qw = q.w / len;
    return vec3{2 * (x * z + qw * y), 2 * (y * z - qw * x), qw * qw - x * x - y * y + z * z};
}

// Alpha is dropped here and comes back as 1 in opaque, so a colour sent to the renderer and read
// back loses its own alpha.
static vec3 rgb(ColorF32 c) { return vec3{c.r, c.g, c.b}; }
static ColorF32 opaque(vec3 v) { return ColorF32{v.x, v.y, v.z, 1}; }

// ---------------------------------------------------------------------------
// Local lights

RendererLocalLightDesc ecs_point_light_desc(const EcsPointLight* p, const WorldTransform* at) {
    // Starting from zero leaves the direction and both cone angles at 0, since a point light sets
    // none of them.
    RendererLocalLightDesc d = {};
    d.position = at->position;
    d.radius = p->radius;
    d.color = rgb(p->color);
    d.intensity = p->intensity;
    return d;
}

RendererLocalLightDesc ecs_spot_light_desc(const EcsSpotLight* s, const WorldTransform* at) {
    RendererLocalLightDesc d = {};
    d.position = at->position;
    d.radius = s->radius;
    d.color = rgb(s->color);
    d.intensity = s->intensity;
    d.direction = ecs_rotation_direction(at->rotation);
    // fmaxf raises a smaller angle to the minimum and also replaces a NaN by it, because it
    // returns the operand that is a number. The clamp is done in degrees, before the conversion to
    // radians.
    d.cone_outer = fmaxf(s->outer_angle_deg, ECS_SPOT_MIN_OUTER_DEG) * ECS_DEG_TO_RAD;
    d.cone_inner = s->inner_angle_deg * ECS_DEG_TO_RAD;
    return d;
}

// Creates the entity's light or updates the one it holds.
static void send_local_light(EcsWorld* w, Renderer* r, EcsEntity e, const EcsLocalLightInstance* held,
                             const RendererLocalLightDesc* d) {
    // Updating in place keeps the handle stored on the entity valid, so nothing has to be written
    // back to the world.
    if (held) {
        renderer_update_light(r, held->light, d);
        return;
    }
    // The stored handle is what sends the next run into the update branch above. Without it, each
    // later change would create one more light for the same entity.
    const EcsLocalLightInstance made = {renderer_create_light(r, d)};
    ecs_set(w, e, ECS_COMPONENT_ID(w, EcsLocalLightInstance), &made);
}

void sync_point_lights_system(EcsIter* it) {
    // Change detection works on the whole table: one changed row sends all its rows again, and an
    // unchanged table costs only this test.
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[5];
    ecs_iter_bind_columns(it, kPointLightTerms, 5, col);
    const EcsPointLight* lights = (const EcsPointLight*)col[0];
    const WorldTransform* world = (const WorldTransform*)col[1];
    // The column is null when the table has no light instances yet, so the test on held decides
    // for all rows of the table at once.
    const EcsLocalLightInstance* held = (const EcsLocalLightInstance*)col[3];
    Renderer* r = (Renderer*)col[4];
    if (!r) return;
    for (u32 i = 0; i < it->count; ++i) {
        const RendererLocalLightDesc d = ecs_point_light_desc(&lights[i], &world[i]);
        send_local_light(it->world, r, it->entities[i], held ? &held[i] : nullptr, &d);
    }
}

// Works like the point light system, but its terms are in another order: the held light is column
// 2, and column 3 only tells whether the entities carry a point light too.
void sync_spot_lights_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[5];
    ecs_iter_bind_columns(it, kSpotLightTerms, 5, col);
    const EcsSpotLight* spots = (const EcsSpotLight*)col[0];
    const WorldTransform* world = (const WorldTransform*)col[1];
    const EcsLocalLightInstance* held = (const EcsLocalLightInstance*)col[2];
    const b32 has_point = col[3] != nullptr;
    Renderer* r = (Renderer*)col[4];
    if (!r) return;
    for (u32 i = 0; i < it->count; ++i) {
        // Both light systems keep their handle in the one EcsLocalLightInstance, so an entity has
        // room for a single local light. The warning is given only while no light is held, which
        // stops it from repeating on later changes. The spot light is still sent after it.
        if (!held && has_point) QV_WARN("renderer", ECS_RENDERER_MSG_POINT_AND_SPOT, it->entities[i]);
        const RendererLocalLightDesc d = ecs_spot_light_desc(&spots[i], &world[i]);
        send_local_light(it->world, r, it->entities[i], held ? &held[i] : nullptr, &d);
    }
}

// ---------------------------------------------------------------------------
// Directional lights

void sync_directional_lights_system(EcsIter* it) {
    // There is no change test here, so the list is rebuilt and sent on each run that has rows.
    if (!it->count) return;
    void* col[3];
    ecs_iter_bind_columns(it, kDirectionalLightTerms, 3, col);
    const EcsDirectionalLight* lights = (const EcsDirectionalLight*)col[0];
    const WorldTransform* world = (const WorldTransform*)col[1];
    Renderer* r = (Renderer*)col[2];
    if (!r) return;
    // Rows past ECS_MAX_DIRECTIONAL_LIGHTS are left out in table order. The fixed array below
    // depends on this clamp.
    const u32 n = it->count < ECS_MAX_DIRECTIONAL_LIGHTS ? it->count : ECS_MAX_DIRECTIONAL_LIGHTS;
    RendererDirectionalLight out[ECS_MAX_DIRECTIONAL_LIGHTS] = {};
    for (u32 i = 0; i < n; ++i) {
        const EcsDirectionalLight& l = lights[i];
        vec3 d = ecs_rotation_direction(world[i].rotation);
        const f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        // Normalising again removes rounding error from the direction. The test on len keeps the
        // zero vector, which a zero quaternion produces, from becoming NaN.
        if (len > 0) d = vec3{d.x / len, d.y / len, d.z / len};
        out[i].direction[0] = d.x;
        out[i].direction[1] = d.y;
        out[i].direction[2] = d.z;
        out[i].color[0] = l.color.r;
        out[i].color[1] = l.color.g;
        out[i].color[2] = l.color.b;
        out[i].intensity = l.intensity;
        out[i].cast_shadows = l.cast_shadow;
        out[i].shadow_strength = l.shadow_strength;
        out[i].shadow_bias = l.shadow_bias;
        out[i].shadow_normal_bias = l.shadow_normal_bias;
        out[i].source_angle_deg = l.source_angle_deg;
    }
    renderer_set_directional_lights(r, out, n);
}

// ---------------------------------------------------------------------------
// Scene settings

// An environment asset: its header, then the reference to its cubemap's KTX data.
struct EcsHdrEnvironmentView {
    // The members must keep the order and size of the stored blob, because scene_cubemap casts the
    // raw asset data to this struct after checking only the type hash.
    BlobAssetHeader header;
    BlobAssetRef cubemap;
};

// Cut to 32 bits for the comparison with the typehash of an asset reference.
static const u32 kHdrEnvironmentHash = (u32)reflect_type_hash("HdrEnvironmentBlobAsset");

// A null asset system or an unset handle counts as not ready, so callers pass both on without
// testing them.
static b32 env_ready(AssetSystem* assets, const BlobAssetRef* env) {
    return assets && ecs_handle_set(env->handle) && asset_is_ready(assets, env->handle);
}

// The upper 32 bits hold the texture's generation, and 0 there means no texture. Slot 0 is a
// usable slot, so the lower half says nothing about validity.
static b32 cubemap_valid(const EcsSceneSettingsRuntime* rt) { return rt && (rt->env_cubemap >> 32) != 0; }

// Undoes the packing in scene_cubemap: 0x0000000300000007 becomes slot 7, generation 3.
static GpuTexture as_texture(u64 handle) { return GpuTexture{(u32)handle, (u32)(handle >> 32)}; }

// Clearing both fields makes a second call harmless and makes env_pending treat whatever
// environment comes next as new. The pointer itself must not be null.
static void release_cubemap(EcsSceneSettingsRuntime* rt) {
    if (cubemap_valid(rt)) gpu_destroy_texture(as_texture(rt->env_cubemap));
    rt->env_cubemap = 0;
    rt->env_asset = 0;
}

// The runtime component owns its cubemap, so the textures of all count elements are destroyed
// along with the components.
void ecs_scene_settings_runtime_dtor(void* element, u32 count, const EcsComponentInfo*, EcsWorld*) {
    EcsSceneSettingsRuntime* rt = (EcsSceneSettingsRuntime*)element;
    for (u32 i = 0; i < count; ++i) release_cubemap(&rt[i]);
}

// 1 when the entity's environment needs (another) look: ready, and either not the one the
// runtime holds, or the same one still without a cubemap (its payload may have arrived since).
static b32 env_pending(AssetSystem* assets, const EcsSceneSettings* s, const EcsSceneSettingsRuntime* rt) {
    if (!env_ready(assets, &s->env)) return 0;
    // Without a runtime component nothing has been looked at yet, so a ready asset is pending.
    if (!rt || rt->env_asset != s->env.handle) return 1;
    // Only an asset of the environment type is tried again. One of another type can never yield a
    // cubemap, and asking again would repeat its warning on each run.
    return !cubemap_valid(rt) && s->env.typehash == kHdrEnvironmentHash;
}

// The cubemap of the entity's environment, made when its asset is ready; none (generation 0) while
// the asset is not ready or misses its payload, and for an asset that is not an environment
// (logged once per entity and reference).
static GpuTexture scene_cubemap(EcsWorld* w, AssetSystem* assets, EcsEntity e, const EcsSceneSettings* s,
                                EcsSceneSettingsRuntime* rt) {
    // This runs before the readiness test, so the old cubemap goes as soon as the reference
    // changes, even if the new asset is still loading or the reference was cleared.
    if (rt && rt->env_asset != s->env.handle) release_cubemap(rt);  // another environment, or none
    // With nothing pending, the held cubemap is returned only while its asset is ready. If the
    // same asset stops being ready, the runtime keeps the texture but the scene gets none for the
    // time being.
    if (!env_pending(assets, s, rt)) return rt && env_ready(assets, &s->env) ? as_texture(rt->env_cubemap) : GpuTexture{};
    EcsSceneSettingsRuntime made = {};
    const b32 retry = rt && rt->env_asset == s->env.handle;
    if (rt) release_cubemap(rt);
    // The handle is recorded even when no cubemap comes of it. That is how env_pending later tells
    // a first look from a repeated one.
    made.env_asset = s->env.handle;
    if (s->env.typehash != kHdrEnvironmentHash) {
        // Names are looked up only once the type table is finalized. Before that, or for an
        // unknown hash, the message says "unknown type".
        const TypeRecord* found = type_table_is_finalized() ? type_table_get_by_hash(s->env.typehash) : nullptr;
        if (!retry) QV_WARN("renderer", ECS_RENDERER_MSG_ENV_TYPE, e, found ? found->name : "unknown type");
    } else {
        const EcsHdrEnvironmentView* env = (const EcsHdrEnvironmentView*)asset_ref_get(assets, &s->env);
        u32 size = 0;
        const void* ktx = env ? asset_ref_get_payload(assets, &env->cubemap, &size) : nullptr;
        // A missing payload leaves env_cubemap at 0 while env_asset is set, the state that
        // env_pending reports for another try on the next run.
        if (ktx && size) {
            const GpuTexture t = gpu_make_cubemap_ktx(ktx, size);
            // The cast comes before the shift because shifting a 32-bit value by 32 bits is
            // undefined. Generation 3 and slot 7 pack to 0x0000000300000007.
            made.env_cubemap = (u64)t.generation << 32 | t.slot;
        }
    }
    if (rt) {
        *rt = made;
    } else {
        // An entity seen for the first time has no runtime component, so it is added here. From
        // then on the result is written in place.
        ecs_set(w, e, ECS_COMPONENT_ID(w, EcsSceneSettingsRuntime), &made);
    }
    return as_texture(made.env_cubemap);
}

// Sends settings, fog and skybox for each row. The cubemap is fetched first, since both the
// settings and the skybox choice depend on it.
void sync_scene_settings_system(EcsIter* it) {
    if (!it->count) return;
    void* col[4];
    ecs_iter_bind_columns(it, kSceneSettingsTerms, 4, col);
    const EcsSceneSettings* settings = (const EcsSceneSettings*)col[0];
    EcsSceneSettingsRuntime* runtime = (EcsSceneSettingsRuntime*)col[1];
    Renderer* r = (Renderer*)col[2];
    AssetSystem* assets = (AssetSystem*)col[3];
    if (!r) return;
    // An asset finishing its load does not change the component, so an unchanged table must still
    // be searched for pending environments. One hit is enough, and all rows are then sent again.
    if (!ecs_iter_changed(it)) {
        // An environment that became ready (or was swapped for another) since the last call.
        b32 pending = 0;
        for (u32 i = 0; i < it->count && !pending; ++i)
            pending = env_pending(assets, &settings[i], runtime ? &runtime[i] : nullptr);
        if (!pending) return;
    }
    for (u32 i = 0; i < it->count; ++i) {
        const EcsSceneSettings& s = settings[i];
        const GpuTexture cubemap = scene_cubemap(it->world, assets, it->entities[i], &s, runtime ? &runtime[i] : nullptr);
        RendererSceneSettings out = {};
        // The copy length is that of the destination, so the component's field must be at least as
        // large and begin with the same values. The same holds for the other copies below.
        memcpy(out.ambient_color, &s.ambient_color, sizeof out.ambient_color);
        out.ambient_intensity = s.ambient_intensity;
        memcpy(out.shadow_color, &s.shadow_color, sizeof out.shadow_color);
        out.shadow_cascade_count = s.shadow_cascade_count;
        memcpy(out.shadow_cascade_splits, &s.shadow_cascade_splits, sizeof out.shadow_cascade_splits);
        out.max_shadow_distance = s.max_shadow_distance;
        out.shadow_filter = s.shadow_filter;
        // Stops the build if the two bounds differ in size, as the copy below moves them as one
        // block.
        static_assert(sizeof out.shadow_fit_bounds == sizeof s.shadow_fit_bounds, "min xyz, max xyz");
        memcpy(out.shadow_fit_bounds, &s.shadow_fit_bounds, sizeof out.shadow_fit_bounds);
        out.env_cubemap = cubemap;
        out.env_intensity = s.env_intensity;
        out.env_specular_intensity = s.env_specular_intensity;
        out.env_specular_override = s.env_specular_override;
        out.skybox_intensity = s.skybox_intensity;
        renderer_set_scene_settings(r, &out);
        // The distance fog registers itself on first use; the height fog, when it holds the fog
        // slot, keeps its own parameters.
        RendererFogDesc fog = {};
        fog.mode = s.fog_mode;
        fog.color = s.fog_color;
        fog.density = s.fog_density;
        fog.start = s.fog_start;
        fog.end = s.fog_end;
        renderer_set_fog(r, &fog);
        // The sky's skybox behind the scene while the environment's cube is there; none otherwise.
        const b32 skybox = s.skybox && cubemap.generation != 0;
        renderer_set_skybox_material(r, skybox ? renderer_get_default_skybox_material(r) : 0);
    }
}

// ---------------------------------------------------------------------------
// Post-processing

// The fields both records share, in their order, each with the kind of its copy.
#define ECS_POST_SCALARS(X)                                                                                       \
    X(exposure) X(contrast) X(brightness) X(saturation) X(gamma) X(tonemap_mode) X(post_exposure) X(hue_shift)    \
    X(white_balance_temperature) X(white_balance_tint) X(vignette_center) X(vignette_intensity)                   \
    X(vignette_smoothness) X(vignette_rounded) X(bloom_intensity) X(bloom_threshold) X(bloom_scatter)             \
    X(bloom_clamp) X(split_shadows) X(split_highlights) X(split_balance) X(mixer_red) X(mixer_green)              \
    X(mixer_blue) X(display_saturation) X(display_shadow_tint) X(display_shadow_range) X(display_highlight_tint) \
    X(display_highlight_start) X(display_s_curve) X(vignette_mode) X(vignette_inner) X(vignette_outer)           \
    X(chromatic_aberration) X(canvas_strength) X(canvas_tile_px) X(edge_tint_amount) X(edge_tint_pulse)          \
    X(edge_tint_pulse_rate) X(edge_tint_inner) X(edge_tint_outer) X(desaturate) X(flash) X(fade) X(grain)         \
    X(dof_mode) X(dof_focus_distance) X(dof_focal_length) X(dof_aperture) X(dof_blade_count)                     \
    X(dof_blade_curvature) X(dof_blade_rotation) X(dof_max_coc_pixels) X(dof_range_start) X(dof_range_end)       \
    X(dof_range_max_radius) X(dof_quality) X(dof_debug_view) X(display_gain) X(display_lift)                      \
    X(display_midtone_tint) X(dither) X(speed_blur) X(edge_tint2_amount) X(edge_tint2_pulse)                     \
    X(edge_tint2_pulse_rate) X(edge_tint2_inner) X(edge_tint2_outer) X(debug_nan)
// These fields are ColorF32 in the component and vec3 in the parameters, so they need a conversion
// where the scalars are plainly assigned. Both copy directions expand these lists: a field added
// to the two records but not listed is carried by neither.
#define ECS_POST_COLORS(X) \
    X(color_filter) X(vignette_color) X(bloom_tint) X(edge_tint_color) X(desaturate_tint) X(flash_color) X(edge_tint2_color)

// The reverse of sync_post_processing_system, expanding the same two lists. Fields that are in
// neither list stay zero in the result.
EcsPostProcessing ecs_post_processing_from_params(const PostProcessingParams* p) {
    EcsPostProcessing out = {};
// Both macros are undefined after use because the system below defines the same names for the
// other direction.
#define COPY(f) out.f = p->f;
#define COLOR(f) out.f = opaque(p->f);
    ECS_POST_SCALARS(COPY)
    ECS_POST_COLORS(COLOR)
#undef COPY
#undef COLOR
    return out;
}

void sync_post_processing_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[2];
    ecs_iter_bind_columns(it, kPostProcessingTerms, 2, col);
    const EcsPostProcessing* post = (const EcsPostProcessing*)col[0];
    Renderer* r = (Renderer*)col[1];
    if (!r) return;
    for (u32 i = 0; i < it->count; ++i) {
        const EcsPostProcessing& c = post[i];
        // The listed fields overwrite a copy of the current parameters, so anything outside the
        // lists keeps the renderer's value.
        PostProcessingParams p = *renderer_get_post_processing(r);  // keeps canvas_texture
#define COPY(f) p.f = c.f;
#define COLOR(f) p.f = rgb(c.f);
        ECS_POST_SCALARS(COPY)
        ECS_POST_COLORS(COLOR)
#undef COPY
#undef COLOR
        renderer_set_post_processing(r, &p);
    }
}
