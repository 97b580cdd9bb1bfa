// Frame settings: the renderer_set_* family, the scene uniform block and the exposure and light
// constants of the frame.
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/features/sky.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/lib/shared_funcs.h"
#include "qv/src/lib/thread_context.h"

// Keeps the settings that shape a frame and packs them into the scene uniform block. Setters store
// values and, where the shaders need them, write words of the block and mark it dirty;
// renderer_scene_uniforms then uploads a copy when the block has changed or the frame index has
// moved on. Light and ambient intensities reach the block scaled by exposure, which
// renderer_update_exposure_lights does separately from the setters. Many setters assert that they
// run outside draw_frame, while those for a frame's final image must run inside a feature's record
// function. Sudden lighting changes bump a counter.
#define QV_PI 3.14159265f

static RendererFrameSettings* S(Renderer* r) { return r->settings; }
static const RendererFrameSettings* S(const Renderer* r) { return r->settings; }

static b32 in_draw_frame(const Renderer* r) { return r->view.in_draw_frame; }
// current_feature is negative while no feature is being recorded, so being inside draw_frame is
// not enough.
static b32 in_record_fn(const Renderer* r) { return in_draw_frame(r) && r->features.current_feature >= 0; }

f32 renderer_srgb_to_linear(f32 c) {
    // The sRGB curve has a straight part near black and a power part above it; 0.5 gives about
    // 0.214.
    return c <= 0.04045f ? c * 0.07739938f : powf(c * 0.94786733f + 0.052132703f, 2.4f);
}

// Each step of 1 halves the exposure: 0 gives 0.833, 1 gives 0.417 and 3 gives 0.104.
f32 exposure_from_ev100(f32 ev100) { return 0.8333333f / exp2f(ev100); }
f32 renderer_get_exposure(const Renderer* r) { return r->exposure_multiplier; }

// ---------------------------------------------------------------------------
// Scene block

u32* renderer_scene_block(Renderer* r) {
    // Marked dirty up front because the writes go through the returned pointer unseen. A pointer
    // kept past renderer_scene_uniforms would change words without another upload, so fetch it
    // again for each batch of writes.
    S(r)->scene_dirty = 1;
    return S(r)->scene;
}

static void scene_f32(Renderer* r, u32 word, f32 v) {
    memcpy(&S(r)->scene[word], &v, 4);
    S(r)->scene_dirty = 1;
}

GpuUniformRef renderer_scene_uniforms(Renderer* r) {
    RendererFrameSettings* s = S(r);
    // Has to come before the reuse test: scene_f32 marks the block dirty, which forces a fresh
    // upload with the new bias.
    if (r->view.uniforms_dirty) {  // the mip bias changed
        r->view.uniforms_dirty = 0;
        scene_f32(r, RENDERER_SCENE_WORD_LOD_BIAS, r->view.lod_bias);
    }
    // An unchanged block is shared by all callers within one frame, but not beyond it, as the
    // reference is tied to the frame index it was allocated in.
    if (!s->scene_dirty && s->scene_ref.size && s->scene_ref.frame == gpu_get_frame_index()) return s->scene_ref;
    void* cpu = nullptr;
    const GpuUniformRef ref = gpu_alloc_uniforms(RENDERER_SCENE_BLOCK_BYTES, &cpu);
    // On a failed allocation the block stays dirty and the old reference is kept, so the next call
    // tries again.
    if (!cpu) return ref;
    memcpy(cpu, s->scene, RENDERER_SCENE_BLOCK_BYTES);
    s->scene_ref = ref;
    s->scene_dirty = 0;
    return ref;
}

f32 renderer_update_exposure_lights(Renderer* r, const Camera* camera) {
    RendererFrameSettings* s = S(r);
    const f32 exposure = exposure_from_ev100(r->ev100);
    r->exposure_multiplier = exposure;
    scene_f32(r, RENDERER_SCENE_WORD_EXPOSURE, exposure);
    // Word 7 of each eight-word light record is intensity times exposure over pi. At EV 15 the
    // exposure is about 0.0000254, so an intensity of 100000 becomes about 0.81.
    for (u32 i = 0; i < s->light_count; ++i)
        scene_f32(r, RENDERER_SCENE_WORD_LIGHTS + 8 * i + 7, s->light_intensity[i] * exposure / QV_PI);
    // The main light source may tint light 0 while its feature is live and active.
    RendererFeatureSlot* src = s->main_light_fn ? renderer_feature_slot(&r->features, s->main_light_feature) : nullptr;
    if (src && src->active && s->light_count) {
        RendererMainLight m = renderer_get_main_light(r);
        // Starts at 1 so that a callback that writes nothing leaves the colour alone. The tint
        // multiplies the stored light_color and goes to the block alone, so it does not build up
        // from frame to frame.
        f32 k[3] = {1, 1, 1};
        s->main_light_fn(s->main_light_user, &m, camera, k);
        for (u32 c = 0; c < 3; ++c) scene_f32(r, RENDERER_SCENE_WORD_LIGHTS + 4 + c, s->light_color[0][c] * k[c]);
    }
    // The stored intensity stays unscaled, so a new exposure can be applied to it at any time; the
    // scaled value is also the return value.
    const f32 ambient = s->ambient_intensity * exposure;
    scene_f32(r, RENDERER_SCENE_WORD_AMBIENT + 3, ambient);
    return ambient;
}

// ---------------------------------------------------------------------------
// Setters

void renderer_set_debug_view(Renderer* r, GpuTexture texture) {
    QV_ASSERT_MSG(in_record_fn(r), RENDERER_MSG_DEBUG_VIEW_CALLER);
    S(r)->debug_view = texture;
}

// A counter rather than a flag, so that several readers can each compare it with the value they
// last saw without having to reset it.
void renderer_note_lighting_change(Renderer* r) { ++S(r)->lighting_changes; }
u32 renderer_lighting_changes(const Renderer* r) { return r->settings->lighting_changes; }

// A value that moves by more than this share (of the larger of the two) changes the picture at
// once; smaller steps, such as a sun that wanders with the time of day, are left to the temporal
// features' own clamping.
static constexpr f32 kLightingStep = 1.0f / 32.0f;

// From 100 to 103 is no step, as 3 is below 103 / 32 = 3.22; from 100 to 104 is one, as 4 is above
// 3.25. Two zeros do not step, while going from 0 to another value does.
static b32 stepped(f32 a, f32 b) { return fabsf(a - b) > kLightingStep * fmaxf(fabsf(a), fabsf(b)); }

// The radiance of light i (linear colour times intensity) and its direction, as set.
static void light_values(const RendererFrameSettings* s, u32 i, f32 out[6]) {
    for (u32 c = 0; c < 3; ++c) {
        // Uses the stored colour and not the block's, which may carry the main light's tint and
        // would show changes that no setter made.
        out[c] = s->light_color[i][c] * s->light_intensity[i];
        memcpy(&out[3 + c], &s->scene[RENDERER_SCENE_WORD_LIGHTS + 8 * i + c], 4);
    }
}

static b32 lights_stepped(const RendererFrameSettings* s, const f32 before[][6], u32 before_count) {
    // A different count is a change in itself, and it also keeps the loop from comparing lights
    // that have no earlier values.
    if (s->light_count != before_count) return 1;
    for (u32 i = 0; i < before_count; ++i) {
        f32 now[6];
        light_values(s, i, now);
        for (u32 c = 0; c < 3; ++c)
            if (stepped(now[c], before[i][c])) return 1;
        const vec3 a = {now[3], now[4], now[5]}, b = {before[i][3], before[i][4], before[i][5]};
        const f32 la = vec3_length(&a), lb = vec3_length(&b);
        // A direction of zero length has no angle, so gaining or losing one counts as a step. Past
        // this test both lengths are zero or both are positive.
        if ((la > 0.0f) != (lb > 0.0f)) return 1;
        // A turn of more than about two degrees.
        if (la > 0.0f && vec3_dot(&a, &b) < 0.9994f * la * lb) return 1;
    }
    return 0;
}

void renderer_set_directional_lights(Renderer* r, const RendererDirectionalLight* lights, u32 count) {
    QV_ASSERT_MSG(count <= RENDERER_MAX_DIRECTIONAL_LIGHTS, RENDERER_MSG_MAX_LIGHTS, count);
    RendererFrameSettings* s = S(r);
    f32 before[RENDERER_MAX_DIRECTIONAL_LIGHTS][6];
    const u32 before_count = s->light_count;
    // Has to be captured before the loop below, which overwrites both the stored colours and the
    // directions in the block.
    for (u32 i = 0; i < before_count; ++i) light_values(s, i, before[i]);
    // Cleared on each call, so the first light that casts shadows takes the role and later casters
    // are ignored.
    s->shadow_light = -1;
    // Runs over all the slots and not just the given lights, so records past the count are zeroed
    // in the block.
    for (u32 i = 0; i < RENDERER_MAX_DIRECTIONAL_LIGHTS; ++i) {
        f32 record[8] = {};
        if (i < count) {
            const RendererDirectionalLight* l = &lights[i];
            for (u32 c = 0; c < 3; ++c) {
                record[c] = l->direction[c];
                record[4 + c] = s->light_color[i][c] = renderer_srgb_to_linear(l->color[c]);
            }
            s->light_intensity[i] = l->intensity;
            if (l->cast_shadows && r->desc.shadows_enabled && s->shadow_light < 0) {
                s->shadow_light = (i32)i;
                RendererShadowState* sh = &s->shadow;
                // A value of 0 or less keeps the earlier strength or bias, whereas the light size
                // below is always replaced and becomes 0 without an angle.
                if (l->shadow_strength > 0.0f) sh->strength = l->shadow_strength;
                if (l->shadow_bias > 0.0f) sh->bias = l->shadow_bias;
                if (l->shadow_normal_bias > 0.0f) sh->normal_bias = l->shadow_normal_bias;
                // The tangent of half the source angle: 0.53 degrees gives about 0.0046.
                sh->light_size = l->source_angle_deg > 0.0f ? tanf(l->source_angle_deg * QV_PI / 360.0f) : 0.0f;
                // The shadows feature takes the light's values (each only when above 0).
                renderer_set_shadow_light_params(r, l->shadow_strength, l->shadow_bias, l->shadow_normal_bias);
                renderer_set_shadow_light_angle(r, l->source_angle_deg);
            }
        }
        // Word 7 is written as 0 here and stays so until renderer_update_exposure_lights fills in
        // the scaled intensity. Until then renderer_get_main_light_disk reports an intensity of 0.
        memcpy(&s->scene[RENDERER_SCENE_WORD_LIGHTS + 8 * i], record, sizeof record);
    }
    s->light_count = count;
    s->scene[RENDERER_SCENE_WORD_LIGHT_COUNT] = count;
    s->scene_dirty = 1;
    // Compares against the state just stored, so it has to follow the update of the light count.
    if (lights_stepped(s, before, before_count)) renderer_note_lighting_change(r);
}

void renderer_set_exposure_ev100(Renderer* r, f32 ev100) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_EXPOSURE_CALLER);
    r->ev100 = ev100;
    // The multiplier is current at once for renderer_get_exposure, but the exposure, light and
    // ambient words in the block follow at the next renderer_update_exposure_lights.
    r->exposure_multiplier = exposure_from_ev100(ev100);
}

static b32 after_resolve_record(const Renderer* r) {
    return in_record_fn(r) && r->current_phase == RENDERER_PHASE_AFTER_RESOLVE;
}

void renderer_set_final_sharpen(Renderer* r, f32 amount, u32 mode) {
    QV_ASSERT_MSG(after_resolve_record(r), RENDERER_MSG_SHARPEN_CALLER);
    // Valid for the current frame, since renderer_settings_frame_begin sets the amount and mode
    // back to 0.
    S(r)->sharpen_amount = amount;
    S(r)->sharpen_mode = mode;
}

void renderer_set_post_color(Renderer* r, GpuTexture texture) {
    QV_ASSERT_MSG(after_resolve_record(r), RENDERER_MSG_POST_COLOR_CALLER);
    S(r)->post_color = texture;
}

void renderer_set_jitter_source(Renderer* r, RendererFeatureHandle feature, RendererJitterFn fn, void* user) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_JITTER_CALLER);
    // A handle that no longer resolves to a slot is refused, and the jitter source set before
    // stays in place.
    if (!renderer_feature_slot(&r->features, feature)) {
        QV_ERROR("rendering", RENDERER_MSG_JITTER_STALE);
        return;
    }
    RendererFrameSettings* s = S(r);
    s->jitter.feature = feature;
    s->jitter.fn = fn;
    s->jitter.user_data = user;
    r->view.jitter_source = 1;
    renderer_update_mip_bias(&r->view);
}

void renderer_set_main_light_source(Renderer* r, RendererFeatureHandle feature, RendererMainLightFn fn, void* user) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_MAIN_LIGHT_CALLER);
    const RendererFeatureHandle provider = renderer_find_lighting_slot_provider(r, RENDERER_LIGHTING_BIT_MAIN_LIGHT);
    // The caller must be the feature that the registry finds first for the main light slot. Empty
    // handles are tested as well, because with no provider two zeros would compare equal.
    if (!feature || !provider || feature != provider) {
        QV_ERROR("rendering", RENDERER_MSG_MAIN_LIGHT_SLOT);
        return;
    }
    S(r)->main_light_feature = feature;
    S(r)->main_light_fn = fn;
    S(r)->main_light_user = user;
}

void renderer_set_projection_override(Renderer* r, const RendererProjectionOverride* value) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_OVERRIDE_CALLER);
    RendererFrameSettings* s = S(r);
    // Null turns the override off, and renderer_view_constants then uses the camera's own
    // projection.
    if (!value) {
        s->override_on = 0;
        s->override_fov_degrees = s->override_depth_range = 0.0f;
        return;
    }
    // Written so that NaN fails too.
    if (!(value->fov_degrees >= 0.0f && value->fov_degrees < 180.0f && value->depth_range >= 0.0f &&
          value->depth_range < 1.0f)) {
        QV_ERROR("rendering", RENDERER_MSG_OVERRIDE_RANGE, value->fov_degrees, value->depth_range);
        return;
    }
    // Reached with values in range; a refused one has returned above and leaves the previous
    // override in force. A field of view of 0 is accepted and keeps the camera's angle while the
    // depth range still applies.
    s->override_on = 1;
    s->override_fov_degrees = value->fov_degrees;
    s->override_depth_range = value->depth_range;
}

// Outside draw_frame at once; inside, when the frame next reads the size.
static void request_resize(Renderer* r) {
    r->view.resize_pending = 1;
    renderer_apply_pending_resize(&r->view);
}

// Raises the flag without applying it; the size is worked out when a reader such as
// renderer_get_render_size applies the pending resize.
void renderer_request_render_size_update(Renderer* r) { r->view.resize_pending = 1; }

void renderer_set_quality(Renderer* r, u32 level) {
    QV_ASSERT_MSG(is_main_thread() && !in_draw_frame(r), RENDERER_MSG_QUALITY_CALLER);
    if (level > 3) level = 3;
    RendererFeatureRegistry* reg = &r->features;
    // Compared before the level is stored, so that setting the same level again does not count as
    // a lighting change. The features below are still told.
    if (level != reg->quality) renderer_note_lighting_change(r);
    reg->quality = level;
    // The two scales run in opposite directions: level 3 selects upscale mode 0 and level 0
    // selects mode 3. This also replaces a custom scale set earlier.
    if (r->upscaling) renderer_set_upscale_quality(r, 3 - level);
    for (u32 i = 0; i < reg->slot_count; ++i) {
        RendererFeatureSlot* f = &reg->slots[i];
        f->quality_pending = 0;
        if (f->in_use && f->set_quality) f->set_quality(r, level, f->user_data);
    }
}

u32 renderer_get_quality(const Renderer* r) { return r->features.quality; }

void renderer_set_upscale_quality(Renderer* r, u32 quality) {
    QV_ASSERT_MSG(r->upscaling, RENDERER_MSG_UPSCALE_NOT_ENABLED);
    // Setting the same mode again returns before a resize is requested.
    if (quality == r->upscale_quality) return;
    r->upscale_quality = quality;
    request_resize(r);
}

u32 renderer_get_upscale_quality(const Renderer* r) { return r->upscale_quality; }
b32 renderer_upscaling_enabled(const Renderer* r) { return r->upscaling; }

void renderer_set_render_scale(Renderer* r, f32 scale) {
    // The test is phrased so that NaN fails it too. A value outside the range is ignored without a
    // message.
    if (!(scale > 0.0f && scale <= 1.0f)) return;
    r->view.custom_scale = scale;
    // Custom mode is what makes the size calculation use this scale instead of the ratio table or
    // the upscaler's optimal size.
    r->upscale_quality = RENDERER_SCALE_MODE_CUSTOM;
    request_resize(r);
}

void renderer_set_scene_color_copy(Renderer* r, u32 enabled) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_SCENE_COPY_CALLER);
    r->scene_copy.requested = enabled != 0;
}

// Instance setters report the boxes of static casters that changed; the provider hears them.
static void provider_caster_bounds(void* user, const aabb* bounds) {
    // Looks the provider up through the renderer on each call, so a provider that replaces another
    // is heard without registering this function again.
    const RendererShadowProviderDesc* p = &S((Renderer*)user)->shadow_provider;
    if (p->caster_bounds_changed) p->caster_bounds_changed(p->user, &bounds->min.x);
}

void renderer_set_shadow_provider(Renderer* r, RendererFeatureHandle feature, const RendererShadowProviderDesc* desc) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_SHADOW_CALLER);
    const RendererFeatureSlot* slot = renderer_feature_slot(&r->features, feature);
    // The feature has to be live and hold the shadow slot, and the description needs both fit and
    // apply and between 1 and 4 views. A refusal leaves the current provider untouched.
    if (!r->desc.shadows_enabled || !slot || !(slot->lighting_slots & RENDERER_LIGHTING_SHADOW) || !desc || !desc->fit ||
        !desc->apply || desc->view_count < 1 || desc->view_count > 4) {
        QV_ERROR("rendering", RENDERER_MSG_SHADOW_REFUSED, 4);
        return;
    }
    RendererFrameSettings* s = S(r);
    // The first provider fixes the atlas format and the highest view count. If it had 3 views, a
    // later one with 2 and the same format is accepted, but one with 4 is refused.
    if (s->shadow_provider_fixed &&
        (desc->atlas_depth_format != s->shadow_atlas_format || desc->view_count > s->shadow_view_count)) {
        QV_ERROR("rendering", RENDERER_MSG_SHADOW_MISMATCH, slot->name, s->shadow_view_count);
        return;
    }
    if (!s->shadow_provider_fixed) {
        s->shadow_provider_fixed = 1;
        s->shadow_atlas_format = desc->atlas_depth_format;
        s->shadow_view_count = desc->view_count;
        // Materials' own shadow passes draw into the same atlas.
        r->materials.desc.shadow_depth_format = desc->atlas_depth_format;
    }
    // The description is copied, so the caller's struct may go away, but whatever its user pointer
    // refers to must last as long as the provider.
    s->shadow_provider = *desc;
    s->shadow_provider_feature = feature;
    r->caster_bounds_changed = provider_caster_bounds;
    r->caster_bounds_user = r;
}

void renderer_set_temporal_mip_bias(Renderer* r, f32 bias) { renderer_set_temporal_mip_bias(&r->view, bias); }

void renderer_set_scene_settings(Renderer* r, const RendererSceneSettings* in) {
    if (!in) return;
    RendererFrameSettings* s = S(r);
    // Measured against the old intensity, so it has to come before the new one is stored further
    // down.
    b32 ambient_stepped = stepped(s->ambient_intensity, in->ambient_intensity);
    for (u32 c = 0; c < 3; ++c) {
        f32 before;
        // The previous ambient colour is read back from the block, where it is already linear, so
        // both sides of the comparison are in the same space.
        memcpy(&before, &s->scene[RENDERER_SCENE_WORD_AMBIENT + c], 4);
        const f32 now = renderer_srgb_to_linear(in->ambient_color[c]);
        ambient_stepped |= stepped(before, now);
        scene_f32(r, RENDERER_SCENE_WORD_AMBIENT + c, now);
    }
    s->ambient_intensity = in->ambient_intensity;
    if (ambient_stepped) renderer_note_lighting_change(r);
    RendererShadowState* sh = &s->shadow;
    if (r->desc.shadows_enabled) {
        for (u32 c = 0; c < 3; ++c) sh->color[c] = renderer_srgb_to_linear(in->shadow_color[c]);
        sh->color[3] = in->shadow_color[3];
        sh->cascade_count = in->shadow_cascade_count;
        memcpy(sh->cascade_splits, in->shadow_cascade_splits, sizeof sh->cascade_splits);
        sh->max_distance = in->max_shadow_distance;
        // A filter of 0 means no choice was made and keeps the current one; the same test guards
        // the call to the shadows feature below.
        if (in->shadow_filter) sh->filter = in->shadow_filter;
        memcpy(sh->fit_bounds, in->shadow_fit_bounds, sizeof sh->fit_bounds);
        // The shadows feature takes the scene's shadow values.
        renderer_set_shadow_scene(r, sh->color, sh->cascade_count, sh->cascade_splits, sh->max_distance);
        if (in->shadow_filter) renderer_set_shadow_filter(r, (ShadowFilterQuality)in->shadow_filter);
        aabb fit = {};
        memcpy(&fit, sh->fit_bounds, sizeof fit);
        renderer_set_shadow_fit_bounds(r, &fit);
    }
    // Without a cubemap the whole environment, intensities included, stays as it was.
    if (in->env_cubemap.generation) {
        sh->env_cubemap = in->env_cubemap;
        sh->env_intensity = in->env_intensity;
        // Specular follows the environment intensity unless the override is set, in which case
        // even 0 is taken. The skybox follows it whenever its own value is not above 0.
        sh->env_specular_intensity = in->env_specular_override ? in->env_specular_intensity : in->env_intensity;
        sh->skybox_intensity = in->skybox_intensity > 0.0f ? in->skybox_intensity : in->env_intensity;
        renderer_set_environment_cubemap(r, sh->env_cubemap, sh->env_intensity, sh->env_specular_intensity,
                                         sh->skybox_intensity);
    }
}

void renderer_set_active_render_lists(Renderer* r, u8 mask) {
    // A mask of 0 would select no list and is ignored. An unchanged mask returns here too, which
    // spares the shadow provider a needless invalidation.
    if (!mask || mask == r->active_render_lists) return;
    r->active_render_lists = mask;
    const RendererShadowProviderDesc* p = &S(r)->shadow_provider;
    if (p->invalidate_all) p->invalidate_all(p->user, -1);
}

u8 renderer_get_active_render_lists(const Renderer* r) { return r->active_render_lists; }

// ---------------------------------------------------------------------------
// Light queries

// Directional light 0: as given, or (disk) from its GPU record with the per-frame intensity word x pi.
static RendererMainLight main_light(const Renderer* r, b32 disk) {
    RendererMainLight m = {};
    const RendererFrameSettings* s = S(r);
    // With no lights the result stays zeroed and valid is 0, so callers should test that first.
    if (!s->light_count) return m;
    m.valid = 1;
    memcpy(m.direction, &s->scene[RENDERER_SCENE_WORD_LIGHTS], 12);
    if (!disk) {
        memcpy(m.color, s->light_color[0], 12);
        m.intensity = s->light_intensity[0];
        return m;
    }
    // This colour comes from the block and so includes the main light's tint, unlike the stored
    // colour returned above.
    memcpy(m.color, &s->scene[RENDERER_SCENE_WORD_LIGHTS + 4], 12);
    f32 word;
    memcpy(&word, &s->scene[RENDERER_SCENE_WORD_LIGHTS + 7], 4);
    // Undoes the division by pi made for the block, leaving intensity times exposure: a word of
    // 0.81 gives about 2.54.
    m.intensity = word * 3.1415927f;
    return m;
}

RendererMainLight renderer_get_main_light(const Renderer* r) { return main_light(r, 0); }
RendererMainLight renderer_get_main_light_disk(const Renderer* r) { return main_light(r, 1); }

RendererFeatureHandle renderer_find_lighting_slot_provider(const Renderer* r, u32 bit) {
    // Takes a bit index from 1 to 7, not a mask; index 2 tests the value 4. Index 0 is not a slot.
    if (bit == 0 || bit > 7) return 0;
    const RendererFeatureRegistry* reg = &r->features;
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* f = &reg->slots[i];
        // The handle holds the generation above bit 16 and the slot index plus 1 below it, so 0
        // can mean none. Slot 4 with generation 3 gives 0x00030005.
        if (f->in_use && (f->lighting_slots & (1u << bit))) return ((u32)f->generation << 16) | (i + 1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Output

void renderer_make_final_pipeline(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    // The fx and plain variants belong to the built-in material. With a custom one their entries
    // are 0, and entries without a shared material are passed over.
    const b32 builtin = s->final_material == s->final_builtin;
    const u64 materials[4] = {s->final_material, builtin ? s->final_builtin_fx : 0,
                              builtin ? s->final_builtin_plain[0] : 0, builtin ? s->final_builtin_plain[1] : 0};
    for (u64 m : materials)
        if (const RendererMaterial* shared = renderer_material_shared(&r->materials, m))
            renderer_final_pipeline(r, shared->pipeline_index);
}

void renderer_set_output(Renderer* r, u64 target, u32 width, u32 height) {
    QV_ASSERT_MSG(!in_draw_frame(r), RENDERER_MSG_OUTPUT_CALLER);
    const b32 has_target = gpu_handle_generation(target) != 0;
    const u32 format = has_target ? gpu_get_render_target_format(GpuRenderTarget{target}, 0) : 0;
    // Has to be worked out before the fields it compares are overwritten. A change of size alone
    // does not count, so the pipelines are kept.
    const b32 layout_changed = has_target != r->has_output_target || format != r->pass_layout.output_format;
    r->output_target = GpuRenderTarget{has_target ? target : 0};
    r->has_output_target = has_target;
    r->pixel_ratio = 1.0f;
    // If either dimension is 0, the previous output size stays.
    if (width && height) {
        r->view.output_width = width;
        r->view.output_height = height;
    }
    r->pass_layout.has_output_target = has_target;
    r->pass_layout.output_format = format;
    // Requested even when the layout is unchanged, because the output size may be new.
    request_resize(r);
    if (!layout_changed) return;
    renderer_make_final_pipeline(r);
    RendererFrameSettings* s = r->settings;
    if (s->view_composite.generation) {  // made again for the new output on the next mode change
        gpu_destroy_pipeline_counted(s->view_composite);
        // Emptied right after the destroy, so that the view mode call below does not meet a handle
        // to a destroyed pipeline.
        s->view_composite = GpuPipeline{};
        if (renderer_view_mode_uses_pass(s->view_mode)) renderer_set_view_mode(r, (i32)s->view_mode);
    }
}
