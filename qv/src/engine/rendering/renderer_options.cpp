/*
 * Turns render-scale, quality and console changes into state that targets, features and shaders
 * pick up. Work arriving mid-frame is parked in pending flags: a resize waits in resize_pending
 * until renderer_apply_pending_resize runs outside a frame, and a quality change waits in its slot
 * until renderer_dispatch_quality. The mip bias is derived from the current sizes and temporal
 * feature data, and raises uniforms_dirty when it moves. renderer_rperf parses one key=value
 * option and routes it into these same paths or writes a setting directly.
 */
#include "qv/src/engine/rendering/renderer_options.h"

#include <math.h>
#include <string.h>

static void feature_sizes(RendererViewSettings* s, RendererFeatureSizes* z) {
    z->render_width = s->render_width;
    z->render_height = s->render_height;
    // The final size equals the render size unless the hook reports an upscaler output; w and h
    // count only when it returns nonzero.
    z->final_width = s->render_width;
    z->final_height = s->render_height;
    u32 w = 0, h = 0;
    if (s->hooks.upscaler_output && s->hooks.upscaler_output(s->hooks.user, &w, &h)) {
        z->final_width = w;
        z->final_height = h;
    }
}

void renderer_apply_resize(RendererViewSettings* s) {
    // Keep the old size, because the hook below writes the new one into s.
    const u32 w = s->render_width, h = s->render_height;
    if (s->hooks.compute_render_size) s->hooks.compute_render_size(s->hooks.user, s);
    // Cleared before the size check, so a request that leaves the size unchanged is also finished.
    s->resize_pending = 0;
    if (s->render_width == w && s->render_height == h) return;
    if (s->hooks.resize_targets) s->hooks.resize_targets(s->hooks.user, s->render_width, s->render_height);
    if (s->gbuffer) s->view_history_valid = 0;
    RendererFeatureSizes sizes;
    feature_sizes(s, &sizes);
    RendererFeatureRegistry* reg = s->features;
    if (!reg) return;
    for (u32 i = 0; i < reg->slot_count; ++i)
        if (reg->slots[i].in_use && reg->slots[i].resize)
            reg->slots[i].resize(reg->renderer, &sizes, reg->slots[i].user_data);
    renderer_broadcast_camera_cut(reg, RENDERER_CAMERA_CUT_RESIZE);
}

void renderer_apply_pending_resize(RendererViewSettings* s) {
    if (s->resize_pending && !s->in_draw_frame) renderer_apply_resize(s);
}

// The data of a live feature by name: "qv_taa" then "qv_taau" for the temporal one.
static u8* feature_data(RendererViewSettings* s, const char* name, const char* fallback) {
    if (!s->features) return nullptr;
    RendererFeatureHandle h = renderer_find_feature(s->features, name);
    if (!h && fallback) h = renderer_find_feature(s->features, fallback);
    return h ? (u8*)renderer_get_feature_data(s->features, h) : nullptr;
}

void renderer_update_mip_bias(RendererViewSettings* s) {
    const u32 o = s->output_width, r = s->render_width;
    f32 b = 0.0f;
    // Rendering 960 wide for a 1920 output gives log2(0.5) = -1, one mip sharper. A ratio of 1 or
    // more, or a zero width, leaves 0.
    if (o && r && (f32)r / (f32)o < 1.0f) b = log2f((f32)r / (f32)o);
    if (s->jitter_source) {
        // An explicit bias replaces the default instead of adding to it; the separate flag lets an
        // explicit 0 count as set.
        if (s->temporal_mip_bias_set) {
            b += s->temporal_mip_bias;
        } else {
            const u8* taa = feature_data(s, "qv_taa", "qv_taau");
            u32 flags = 0;
            if (taa) memcpy(&flags, taa + RENDERER_TEMPORAL_FLAGS_OFFSET, 4);
            // With the half-width example, the total becomes -1.5.
            if (flags) b += RENDERER_TEMPORAL_DEFAULT_MIP_BIAS;
        }
    }
    if (b != s->lod_bias) {
        s->lod_bias = b;
        s->uniforms_dirty = 1;
    }
}

void renderer_set_temporal_mip_bias(RendererViewSettings* s, f32 bias) {
    if (bias > 0.0f) {
        QV_ERROR("rendering", RENDERER_MSG_MIP_BIAS_POSITIVE, bias);
        return;
    }
    s->temporal_mip_bias = bias;
    s->temporal_mip_bias_set = 1;
    renderer_update_mip_bias(s);
}

void renderer_dispatch_quality(RendererViewSettings* s) {
    RendererFeatureRegistry* reg = s->features;
    if (!reg) return;
    for (u32 i = 0; i < reg->slot_count; ++i) {
        RendererFeatureSlot* f = &reg->slots[i];
        if (!f->in_use || !f->quality_pending) continue;
        // Cleared before the callback, so a request raised during it stays pending for a later
        // dispatch.
        f->quality_pending = 0;
        if (f->set_quality) f->set_quality(reg->renderer, reg->quality, f->user_data);
    }
}

static void set_switch(RendererViewSettings* s, const char* name, const char* fallback, b32 on) {
    u8* data = feature_data(s, name, fallback);
    if (!data) return;
    b32 v = on ? 1 : 0;
    memcpy(data, &v, 4);  // feature data begin with their enable switch
}

static u32 hook_count(u32 (*fn)(void*), void* user) { return fn ? fn(user) : 0; }

void renderer_rperf(RendererViewSettings* s, const char* arg) {
    if (!arg) return;
    const char* eq = strchr(arg, '=');
    if (!eq) return;
    const char* p = eq + 1;
    while (*p == ' ' || *p == '\t') ++p;
    // Requires a digit, so a sign or an empty value drops the option; text after the digits is
    // ignored.
    if (*p < '0' || *p > '9') return;
    u64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (u64)(*p - '0');
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;  // saturates: large values are out of every range
    }
    const u64 key_len = (u64)(eq - arg);
    // Comparing lengths first keeps a mere prefix such as "sha" from matching "shadows".
    auto key_is = [&](const char* k) { return strlen(k) == key_len && memcmp(arg, k, key_len) == 0; };
    if (key_is("shadows")) {
        set_switch(s, "qv_shadows", nullptr, value != 0);
    } else if (key_is("bloom")) {
        set_switch(s, "qv_bloom", nullptr, value != 0);
    } else if (key_is("scenecopy")) {
        s->scene_copy = value != 0;
    } else if (key_is("transparent")) {
        // Inverted: transparent=0 turns skipping on.
        s->skip_transparent = value == 0;
    } else if (key_is("taa")) {
        set_switch(s, "qv_taa", "qv_taau", value != 0);
    } else if (key_is("mipbias")) {
        // The value is in hundredths and negated: mipbias=50 gives -0.5.
        renderer_set_temporal_mip_bias(s, (f32)value * -0.01f);
    } else if (key_is("scale")) {
        const f32 scale = (f32)value * 0.01f;
        // Accepts 1 to 100 percent; other values leave the scale and mode untouched.
        if (scale > 0.0f && scale <= 1.0f) {
            s->custom_scale = scale;
            s->scale_mode = RENDERER_SCALE_MODE_CUSTOM;
            s->resize_pending = 1;
            // During a frame the pending flag stays set for renderer_apply_pending_resize.
            if (!s->in_draw_frame) renderer_apply_resize(s);
        }
    } else if (key_is("stats")) {
        QV_INFO("rendering", RENDERER_MSG_RPERF_STATS, hook_count(s->hooks.opaque_draw_calls, s->hooks.user),
                hook_count(s->hooks.binding_sets, s->hooks.user), hook_count(s->hooks.texture_count, s->hooks.user),
                s->render_width, s->render_height, s->lod_bias);
    } else {
        QV_WARN("rendering", RENDERER_MSG_RPERF_UNKNOWN, arg);
        return;
    }
    QV_INFO("rendering", RENDERER_MSG_RPERF_DONE, arg, s->render_width, s->render_height);
}
