// Fog: the distance fog "qv_fog" and the height fog "qv_height_fog", both owners of the
// `_QvFogInput` lighting slot; the lit shaders evaluate the block (qv_fog_read.hlsli). The height
// fog's froxel volume: its grid, slice mapping, jitter and the froxel pass.
#include "qv/src/engine/rendering/features/fog.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"

void height_fog_params_default(HeightFogParams* out) {
    *out = HeightFogParams{};
    out->density = 0.0025f;
    out->base_height = 0.0f;
    const u32 falloff_bits = 0x3e0d787du;  // 0.13815494: the density halves every ~5 units
    // Copying the bit pattern gives exactly this float without decimal rounding, and memcpy avoids
    // the aliasing problem of a pointer cast.
    memcpy(&out->height_falloff, &falloff_bits, 4);
    out->albedo = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
    out->anisotropy = 0.0f;
    out->start_distance = 0.0f;
    out->max_opacity = 1.0f;
    out->max_distance = 5000.0f;
    out->volume_distance = 64.0f;
    // With 0.75, height_fog_slices gets k = 2 - 1.5 = 0.5, so slices are thin near the camera and
    // grow with distance.
    out->slice_uniformity = 0.75f;
}

// An sRGB colour's linear channels (alpha ignored).
static void linear_rgb(ColorF32 c, f32 out[3]) {
    out[0] = renderer_srgb_to_linear(c.r);
    out[1] = renderer_srgb_to_linear(c.g);
    out[2] = renderer_srgb_to_linear(c.b);
}

// Fields not assigned stay zero, so `volume` is 0 and no froxel data is referenced by a distance
// fog.
QvFogInput fog_input_from_desc(const RendererFogDesc* desc) {
    QvFogInput in = {};
    linear_rgb(desc->color, in.color);
    in.density = desc->density;
    in.start = desc->start;
    in.end = desc->end;
    in.mode = (u32)desc->mode;
    return in;
}

// Leaves `volume` and the inverse view matrix at zero and copies base_height unshifted;
// height_block fills in or replaces these for the renderer's main view.
QvFogInput fog_input_from_height(const HeightFogParams* p, vec3 camera_forward) {
    QvFogInput in = {};
    linear_rgb(p->albedo, in.color);
    in.density = p->density;
    in.start = p->start_distance;
    in.mode = RENDERER_FOG_HEIGHT;
    in.camera_forward[0] = camera_forward.x;
    in.camera_forward[1] = camera_forward.y;
    in.camera_forward[2] = camera_forward.z;
    in.base_height = p->base_height;
    in.height_falloff = p->height_falloff;
    in.anisotropy = p->anisotropy;
    in.max_distance = p->max_distance;
    in.max_opacity = p->max_opacity;
    return in;
}

// Splits the segment at base_height: below it the density is constant, above it the exponential
// has a closed integral. Working from the lower end and |u| makes rising and falling rays share
// one formula. With density 0.0025, base 0, falloff 0.138155, y0 = -5, u = 0.5 and s = 20, the ray
// ends at y = 5, below = 10, above = 10, m = 1, o = 0.691 and f = 0.722, so the result is 0.0025 x
// (10 + 7.22) = 0.043.
f32 height_fog_optical_depth(const HeightFogParams* p, f32 y0, f32 u, f32 s) {
    const f32 y1 = y0 + u * s;
    const f32 y_low = fminf(y0, y1);
    const f32 au = fabsf(u);
    f32 below = 0.0f;
    // A nearly level ray would divide by almost zero, so its whole length counts as below. The
    // clamp to s covers a segment that ends before it reaches the base height.
    if (p->base_height > y_low) below = au >= 1e-6f ? fminf(fmaxf((p->base_height - y_low) / au, 0.0f), s) : s;
    const f32 above = s - below;
    // Density factor at the lowest point of the part above the base; it is 1 when the segment
    // starts or ends below the base.
    const f32 m = expf(-p->height_falloff * fmaxf(y_low - p->base_height, 0.0f));
    const f32 o = p->height_falloff * au * above;
    // The mean of e^-x over 0 to o. Near zero the quotient loses precision and at o = 0 (level ray
    // or zero falloff) it is 0/0, so the series 1 - o/2 + o^2/6 takes over.
    const f32 f = o >= 0.001f ? (1.0f - expf(-o)) / o : 1.0f - (0.5f - o / 6.0f) * o;
    return p->density * (below + m * above * f);
}

// If max_distance does not exceed start_distance the segment has zero length, the optical depth is
// 0 and the result is 1. camera_y must be measured from the same origin as p->base_height.
f32 height_fog_transmittance_from(const HeightFogParams* p, f32 camera_y, vec3 direction) {
    const f32 s0 = fmaxf(p->start_distance, 0.0f);
    const f32 s = fmaxf(p->max_distance - s0, 0.0f);
    // The fog segment begins s0 along the ray, so its starting height moves with the ray: camera
    // at 10, direction y -0.5 and s0 = 4 give y0 = 8.
    const f32 y0 = camera_y + direction.y * s0;
    return fmaxf(1.0f - p->max_opacity, expf(-height_fog_optical_depth(p, y0, direction.y, s)));
}

// With g = 0 this is 3 (1 + cos^2) / (16 pi), so zero asymmetry still favours the forward and
// backward directions over the sides.
f32 height_fog_phase(f32 g, f32 cos_theta) {
    const f32 g2 = g * g;
    // The floor keeps the division finite at g = 1 and cos_theta = 1, where the base would be 0.
    // base x sqrt(base) below is its power 1.5.
    const f32 base = fmaxf(1.0f + g2 - 2.0f * g * cos_theta, 1e-6f);
    return 3.0f * (1.0f - g2) * (1.0f + cos_theta * cos_theta) /
           (8.0f * 3.14159265f * (2.0f + g2) * base * sqrtf(base));
}

// Builds both directions of the slice mapping from the same k and L, so encode and decode stay
// inverses. For a 64 unit range and uniformity 0.75, k = 0.5 and L = log2(33) = 5.04; the middle
// slice t = 0.5 lies (sqrt(33) - 1) / 0.5 = 9.5 units past the near plane.
HeightFogSlices height_fog_slices(f32 near_plane, f32 far_plane, f32 volume_distance, f32 slice_uniformity) {
    HeightFogSlices s = {};
    const f32 n = near_plane;
    s.far_distance = fminf(n + volume_distance, far_plane);
    // Uniformity 1 would give k = 0, for which log2(k) and 1 / k are not finite; the floor gives
    // an almost linear mapping instead.
    s.k = fmaxf(2.0f - 2.0f * slice_uniformity, 0.001f);
    const f32 l = log2f((s.far_distance - n) * s.k + 1.0f);
    // An empty range (far distance equal to the near plane) has l = 0; encoding then yields 0
    // rather than dividing by zero.
    const f32 inv_l = l > 0.0f ? 1.0f / l : 0.0f;
    // Follows from (d - n) k + 1 = k (d - (n - 1 / k)): the logarithm splits into log2(k) plus
    // log2(d - c), with c = n - 1 / k, and both are divided by L.
    s.encode[0] = log2f(s.k) * inv_l;
    s.encode[1] = inv_l;
    s.encode[2] = n - 1.0f / s.k;
    s.decode[0] = 1.0f / s.k;
    s.decode[1] = l;
    s.decode[2] = n - 1.0f / s.k;
    return s;
}

// A zero slice count is how the lower quality levels ask for no volume, so the all-zero grid is a
// normal result.
void height_fog_grid(u32 width, u32 height, u32 tile_size, u32 slices, u32 out[3]) {
    if (!width || !height || !tile_size || !slices) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // Rounds up so that a partial tile at the edge still gets a froxel: 1080 pixels at tile size 8
    // give 135, and 1081 give 136.
    out[0] = (width + tile_size - 1) / tile_size;
    out[1] = (height + tile_size - 1) / tile_size;
    out[2] = slices;
}

void height_fog_jitter(u32 frame_counter, b32 temporal_off, f32 out[3]) {
    // x, y on a hexagon of radius 0.34109 around the froxel centre; z = (j + 0.5) / 7, shuffled.
    static const f32 table[7][3] = {
        {0.0f, 0.0f, 0.5f},
        {-0.3294593f, -0.08827835f, 0.21428572f},
        {0.3294593f, 0.08827835f, 0.78571427f},
        {-0.08827836f, -0.32945928f, 0.35714287f},
        {0.08827836f, 0.32945928f, 0.64285713f},
        {0.24118094f, -0.24118093f, 0.071428575f},
        {-0.24118094f, 0.24118093f, 0.9285714f},
    };
    // Entry 0 is the froxel centre, which suits a single unblended frame. The other six come in
    // opposite pairs, so a full cycle of seven averages to (0, 0, 0.5) and adds no bias.
    const u32 i = temporal_off ? 0u : frame_counter % 7u;
    out[0] = table[i][0];
    out[1] = table[i][1];
    out[2] = table[i][2];
}

f32 height_fog_shadow_texel(const mat4* m, f32 cascade_width) {
    // The first row of a column-major matrix: m[0], m[4], m[8].
    const f32 l = sqrtf(m->m[0] * m->m[0] + m->m[4] * m->m[4] + m->m[8] * m->m[8]);
    // Clip space spans 2 units, so 2 / l is the cascade's world width. A cascade 40 units wide has
    // l = 0.05; over 1024 texels that gives 2 / (0.05 x 1024) = 0.039 units per texel.
    return l > 0.0f && cascade_width > 0.0f ? 2.0f / (l * cascade_width) : 0.0f;
}

// ---------------------------------------------------------------------------
// Distance fog

void renderer_set_fog(Renderer* r, const RendererFogDesc* desc) {
    if (!desc) return;
    RendererFeatureHandle h = renderer_find_feature(&r->features, FOG_FEATURE_NAME);
    if (!h) {
        // Reached when "qv_fog" is not registered: another provider of the slot, such as the
        // height fog, keeps it and the call has no effect.
        if (renderer_find_lighting_slot_provider(r, RENDERER_LIGHTING_BIT_FOG)) return;
        RendererFeatureDesc d = {};
        d.name = FOG_FEATURE_NAME;
        d.lighting_slots = RENDERER_LIGHTING_FOG;
        d.order = -1000000;
        h = renderer_add_feature(&r->features, &d);
        if (!h) return;
    }
    // Runs on each successful call, so a feature registered earlier gets the new values without
    // being added again.
    const QvFogInput in = fog_input_from_desc(desc);
    renderer_set_uniforms(r, h, FOG_INPUT_BLOCK, &in, sizeof in);
}

// ---------------------------------------------------------------------------
// Height fog

static HeightFogState* find_height(const Renderer* r) {
    // Looked up by name on each call, so the public functions hold no state pointer that could
    // outlive a removed feature.
    const RendererFeatureHandle h = renderer_find_feature(&r->features, HEIGHT_FOG_FEATURE_NAME);
    return h ? (HeightFogState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// The block for the main view; the volume's fields once the volume has run.
static QvFogInput height_block(Renderer* r, const HeightFogState* s) {
    const RendererView* v = renderer_get_main_view(r);
    QvFogInput in = fog_input_from_height(&s->params, v->forward);
    feature_sky_view_matrix(r, in.inv_view_proj_rot);
    // Moves the base height into the frame of the view's origin: base 10 with origin y 4096
    // becomes -4086. height_fog_froxel_params applies the same shift; the two must agree, or the
    // volume and the per-pixel integral would place the fog at different heights.
    in.base_height = s->params.base_height - (f32)v->origin[1];
    const HeightFogVolume* vol = &s->volume;
    // A rebuilt volume has no contents and no slice mapping until its first dispatch. Until then
    // `volume` stays 0 and the shaders use the per-pixel integral.
    if (vol->has_run && vol->width) {
        in.volume = 1;
        // These are the values saved by the last dispatch, not ones computed from the current
        // parameters, so the lookup matches how the texture was filled.
        memcpy(in.volume_encode, vol->encode, sizeof vol->encode);
        in.volume_encode[3] = (f32)vol->slices;
        in.volume_far = vol->far_distance;
        in.volume_idx = gpu_get_texture_3d_srv_index(vol->volume);
        in.volume_texel[0] = 1.0f / (f32)vol->width;
        in.volume_texel[1] = 1.0f / (f32)vol->height;
    }
    return in;
}

// Written at once when the parameters or the switch change; every frame by the record function.
static void height_fog_write(Renderer* r, HeightFogState* s) {
    if (s->enabled) {
        const QvFogInput in = height_block(r, s);
        renderer_set_uniforms(r, s->handle, FOG_INPUT_BLOCK, &in, sizeof in);
    } else {
        // A zero block has mode RENDERER_FOG_OFF. It has to be written here because otherwise the
        // last enabled block would remain in the slot.
        const QvFogInput off = {};
        renderer_set_uniforms(r, s->handle, FOG_INPUT_BLOCK, &off, sizeof off);
    }
}

// The textures stay allocated; the cleared flag makes the next froxel pass ignore their contents.
// has_run is left alone, so a volume already filled stays readable until that pass.
static void reset_history(HeightFogState* s) {
    s->volume.history_valid = 0;
    s->volume.frame_counter = 0;
}

// Clears each handle after release, so a second call finds nothing to destroy. The grid size,
// pipeline and fallback depth are left to the caller.
static void destroy_textures(HeightFogVolume* v) {
    GpuTexture* all[3] = {&v->volume, &v->history[0], &v->history[1]};
    for (GpuTexture* t : all) {
        if (t->generation) gpu_destroy_texture(*t);
        *t = GpuTexture{};
    }
}

static GpuTexture make_volume_texture(const char* name, const u32 grid[3]) {
    GpuStorageTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_3D;
    // Four channels hold a light colour plus one scalar: extinction in the history, optical depth
    // in the integrated volume.
    d.format = GPU_TEXTURE_FORMAT_RGBA16F;
    d.width = grid[0];
    d.height = grid[1];
    d.depth = grid[2];
    d.name = name;
    return gpu_make_storage_texture(&d);
}

// Overwrites the three texture handles without releasing them, so old textures must be destroyed
// first, as rebuild does. The guarded pipeline and fallback depth are reused.
void height_fog_volume_create(HeightFogVolume* v, const u32 grid[3]) {
    if (!v->pipeline.id) {
        GpuComputePipelineDesc d = *fog_froxel_desc();
        v->pipeline = gpu_make_compute_pipeline_counted(&d);
    }
    if (!v->fallback_depth.id) {
        GpuRenderTargetDesc d = {};
        d.name = "height fog fallback depth";
        // A 1 x 1 depth target that fills the depth or shadow atlas binding when the real texture
        // is missing, so the pass has a texture for each binding.
        d.width = d.height = 1;
        d.depth_only = 1;
        v->fallback_depth = gpu_make_render_target(&d);
    }
    v->volume = make_volume_texture("height_fog: volume", grid);
    v->history[0] = make_volume_texture("height_fog: history[0]", grid);
    v->history[1] = make_volume_texture("height_fog: history[1]", grid);
    v->width = grid[0];
    v->height = grid[1];
    v->slices = grid[2];
    v->history_valid = 0;
    v->has_run = 0;
}

// Rebuilds the volume for the renderer's output size, tile size and slice count; publishes the
// output and declares the pipeline as required in every case.
static void rebuild(Renderer* r, HeightFogState* s) {
    HeightFogVolume* v = &s->volume;
    u32 grid[3];
    height_fog_grid(r->view.output_width, r->view.output_height, s->tile_size, s->slice_count, grid);
    // An unchanged grid keeps its textures and history. With tile size 8, going from 1920 to 1916
    // pixels wide still gives 240 froxels, so such a resize costs nothing.
    if (grid[0] != v->width || grid[1] != v->height || grid[2] != v->slices) {
        destroy_textures(v);
        // Cleared before the create call because an empty grid skips it, and a zero width is what
        // the other functions take as "no volume".
        v->width = v->height = v->slices = 0;
        v->history_valid = 0;
        v->has_run = 0;
        if (grid[0]) height_fog_volume_create(v, grid);
    }
    // Must follow the rebuild, since the texture handle may have changed; without a volume an
    // empty handle is published.
    renderer_feature_set_output(&r->features, s->handle, FOG_VOLUME_OUTPUT, gpu_texture_id(v->volume));
    const u64 compute = v->pipeline.id;
    renderer_feature_require(&r->features, s->handle, nullptr, 0, &compute, compute ? 1u : 0u);
}

b32 height_fog_volume_ready(const HeightFogVolume* v) {
    // The width test comes first, so the handles are queried only when a grid exists.
    if (!v->width || gpu_compute_pipeline_status(v->pipeline) != GPU_PIPELINE_READY) return 0;
    const GpuTexture fallback = gpu_get_render_target_depth_texture(v->fallback_depth);
    return gpu_texture_is_ready(v->volume) && gpu_texture_is_ready(v->history[0]) &&
           gpu_texture_is_ready(v->history[1]) && gpu_texture_is_ready(fallback);
}

// The cascades of the renderer's shadows while that feature is active; 0 without.
static u32 shadow_cascades(Renderer* r, FogFroxelParams* b, GpuTexture* atlas) {
    ShadowFeatureState* f = renderer_shadows_state(r);
    const RendererFeatureSlot* slot =
        renderer_feature_slot(&r->features, renderer_find_feature(&r->features, "qv_shadows"));
    // From here on a return of 0 means "no shadows". The caller must go by the count and not by
    // the atlas handle, which may already be set when a later check fails.
    if (!f || !slot || !slot->active) return 0;
    *atlas = renderer_get_shadow_atlas(r);
    GpuTextureInfo info = {};
    if (!atlas->generation || !gpu_get_texture_info(*atlas, &info) || !info.width || !info.height) return 0;
    const ShadowInput* in = shadow_input_data(shadow_feature_system(f));
    // The froxel block has room for four cascades, so a larger count must not reach the loop.
    const u32 n = in->cascade_count < 4 ? in->cascade_count : 4u;
    for (u32 j = 0; j < n; ++j) {
        renderer_scene_write_matrix((u32*)b->shadow_view_proj[j], 0, &in->cascade_matrix[j]);
        // atlas_rect: scale x, scale y, offset x, offset y of the cascade's tile in atlas uv.
        b->shadow_rect[j][0] = in->atlas_rect[j][2];
        b->shadow_rect[j][1] = in->atlas_rect[j][3];
        // The block stores offset first and scale second, the reverse of atlas_rect.
        b->shadow_rect[j][2] = in->atlas_rect[j][0];
        b->shadow_rect[j][3] = in->atlas_rect[j][1];
        // Scale x times the atlas width is the tile's width in texels: 0.5 of a 4096 atlas is
        // 2048.
        b->shadow_texel[j] = height_fog_shadow_texel(&in->cascade_matrix[j], in->atlas_rect[j][0] * (f32)info.width);
    }
    return n;
}

void height_fog_froxel_params(FogFroxelParams* b, const HeightFogParams* hp, const RendererView* view,
                              const HeightFogVolume* v, const HeightFogSlices* sl) {
    *b = FogFroxelParams{};
    renderer_scene_write_matrix((u32*)b->inv_view_proj_rot, 0, &view->inv_view_proj_rotation);
    renderer_scene_write_matrix((u32*)b->prev_view_proj, 0, &view->prev_view_proj);
    memcpy(b->decode, sl->decode, sizeof sl->decode);
    b->decode[3] = (f32)v->slices;
    // The history was written with the previous dispatch's slice mapping, so it must be read with
    // that one even if the near plane or volume distance has changed since.
    memcpy(b->prev_encode, v->prev_encode, sizeof v->prev_encode);
    // This is 6/7, so a new frame weighs 1/7, in step with the seven jitter positions.
    b->prev_encode[3] = 0.85714287f;  // the history's weight in the blend
    memcpy(b->camera_pos, &view->position, sizeof b->camera_pos);
    b->near_plane = view->near_plane;
    memcpy(b->prev_camera_pos, &view->prev_position, sizeof b->prev_camera_pos);
    b->start_distance = hp->start_distance;
    memcpy(b->camera_forward, &view->forward, sizeof b->camera_forward);
    // The z scale and z offset of the column-major projection, the two terms that relate device
    // depth to view depth.
    b->depth_a = view->proj.m[10];
    b->depth_b = view->proj.m[14];
    // Keeps the direction a unit vector when there is no usable light; the illuminance stays zero,
    // so it adds nothing.
    b->sun_toward[1] = 1.0f;
    b->sigma = hp->density;
    height_fog_jitter(v->frame_counter, v->temporal_off, b->jitter);
    b->base_height = hp->base_height - (f32)view->origin[1];
    b->falloff = hp->height_falloff;
    b->anisotropy = hp->anisotropy;
    b->dims[0] = v->width;
    b->dims[1] = v->height;
    b->dims[2] = v->slices;
    // History is blended only with temporal on, a dispatch since the last reset, and no reset
    // flagged by the view itself.
    b->dims[3] = !v->temporal_off && v->history_valid && !view->history_reset ? 1u : 0u;
}

// The froxel pass; nothing (silently) while the pipeline compiles or a texture is not ready.
static void froxel_pass(Renderer* r, HeightFogState* s, const RendererPhaseParams* p) {
    HeightFogVolume* v = &s->volume;
    // Returning early leaves the volume's state untouched, so height_block goes on with the last
    // filled volume, or with the integral if none has run.
    if (!height_fog_volume_ready(v)) return;
    const RendererView* view = renderer_get_main_view(r);
    const HeightFogParams* hp = &s->params;
    const HeightFogSlices sl =
        height_fog_slices(view->near_plane, view->far_plane, hp->volume_distance, hp->slice_uniformity);
    FogFroxelParams b;
    height_fog_froxel_params(&b, hp, view, v, &sl);
    GpuTexture atlas = {};
    b.shadow_count = shadow_cascades(r, &b, &atlas);
    f32 albedo[3];
    linear_rgb(hp->albedo, albedo);
    const RendererMainLight light = renderer_get_main_light_disk(r);
    const f32 l = sqrtf(light.direction[0] * light.direction[0] + light.direction[1] * light.direction[1] +
                        light.direction[2] * light.direction[2]);
    // A zero-length direction cannot be normalised, so such a light is treated like an absent one
    // and the black default remains.
    if (light.valid && l > 0.0f) {
        // In the units of the lit colour: the light as the scene block holds it, whose intensity
        // is already exposed (the lit shaders' fog takes the same words).
        for (u32 c = 0; c < 3; ++c) {
            // light.direction is the way the light travels; the negation gives the direction
            // toward the sun.
            b.sun_toward[c] = -light.direction[c] / l;
            // Albedo is folded into the light here because the froxel block has no field for it.
            b.sun_illuminance[c] = light.color[c] * light.intensity * albedo[c];
        }
    }
    const GpuTexture fallback = gpu_get_render_target_depth_texture(v->fallback_depth);
    const GpuTexture depth = p->scene_depth.generation ? p->scene_depth : fallback;
    b.has_depth = p->scene_depth.generation ? 1u : 0u;
    height_fog_dispatch(v, &b, depth, b.shadow_count ? atlas : fallback, &sl);
}

// `b` must have been filled from `v` before this call and from the same `slices`: the end of the
// function replaces the previous mapping, frame counter and history state that `b` was built on.
void height_fog_dispatch(HeightFogVolume* v, const FogFroxelParams* b, GpuTexture depth, GpuTexture shadow_atlas,
                         const HeightFogSlices* slices) {
    // The two histories swap roles each dispatch, because one texture cannot be both the
    // reprojected source and the target of the same pass.
    const u32 w = v->history_index;
    gpu_texture_transition(v->volume, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(v->history[w], GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(v->history[1 - w], GPU_RESOURCE_USAGE_READ);
    gpu_texture_transition(depth, GPU_RESOURCE_USAGE_READ);
    gpu_texture_transition(shadow_atlas, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(v->pipeline);
    gpu_apply_compute_uniforms(0, b, sizeof *b);
    fog_froxel_apply_bindings(fog_froxel_Bindings{v->volume, v->history[w], v->history[1 - w], depth, shadow_atlas});
    // One group covers 8 x 8 columns and a single group in z handles their whole depth, since
    // integration runs along the column. A 240 x 135 grid needs 30 x 17 groups.
    gpu_dispatch((v->width + 7) / 8, (v->height + 7) / 8, 1);
    // The volume goes back to readable for the lit shaders, and the history just written becomes
    // the next dispatch's source.
    gpu_texture_transition(v->volume, GPU_RESOURCE_USAGE_READ);
    gpu_texture_transition(v->history[w], GPU_RESOURCE_USAGE_READ);
    v->history_index = 1 - w;
    ++v->frame_counter;
    // prev_encode serves the next frame's history lookup, while encode goes into this frame's
    // lighting block.
    memcpy(v->prev_encode, slices->encode, sizeof slices->encode);
    memcpy(v->encode, slices->encode, sizeof slices->encode);
    memcpy(v->decode, slices->decode, sizeof slices->decode);
    v->far_distance = slices->far_distance;
    v->history_valid = 1;
    v->has_run = 1;
}

static void height_fog_record(Renderer* r, void* context, void* user) {
    HeightFogState* s = (HeightFogState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    if (!p->camera) return;
    // The pass comes before height_block so that the block written below already carries this
    // frame's slice mapping and, on the first run, switches to the volume.
    if (s->volume.width) froxel_pass(r, s, p);
    // Rewritten per frame even without a volume, because the camera's forward vector, view matrix
    // and origin change.
    const QvFogInput in = height_block(r, s);
    renderer_set_uniforms(r, s->handle, FOG_INPUT_BLOCK, &in, sizeof in);
}

static void height_fog_resize(Renderer* r, const RendererFeatureSizes*, void* user) {
    // The size argument is ignored; rebuild reads the output size from the renderer's view.
    rebuild(r, (HeightFogState*)user);
}

static void height_fog_quality(Renderer* r, u32 level, void* user) {
    HeightFogState* s = (HeightFogState*)user;
    s->tile_size = 8;
    // Levels 0 and 1 get zero slices, which makes rebuild release the textures. This replaces
    // values set through renderer_height_fog_set_volume_resolution.
    s->slice_count = level >= 3 ? 128u : level == 2 ? 64u : 0u;
    rebuild(r, s);
}

// After a cut the history shows another viewpoint, and blending it would smear old light over the
// new image.
static void height_fog_camera_cut(Renderer*, u32, void* user) { reset_history((HeightFogState*)user); }

static b32 height_fog_is_active(void* user) { return ((HeightFogState*)user)->enabled; }

// For final teardown: unlike rebuild, it also releases the pipeline and fallback depth that
// survive grid changes.
void height_fog_volume_destroy(HeightFogVolume* v) {
    destroy_textures(v);
    if (v->pipeline.id) gpu_destroy_compute_pipeline_counted(v->pipeline);
    if (v->fallback_depth.id) gpu_destroy_render_target(v->fallback_depth);
    v->pipeline = GpuComputePipeline{};
    v->fallback_depth = GpuRenderTarget{};
}

static void height_fog_destroy(Renderer*, void* user) {
    HeightFogState* s = (HeightFogState*)user;
    height_fog_volume_destroy(&s->volume);
    // The allocator is stored inside the state being freed, so it is copied out first.
    const Allocator a = s->allocator;
    a.free(a.user, s);
}

RendererFeatureHandle renderer_height_fog_add(Renderer* r, Allocator* allocator, const HeightFogParams* params) {
    // Both fogs provide the same lighting slot, so the distance fog has to leave before this one
    // registers.
    const RendererFeatureHandle old = renderer_find_feature(&r->features, FOG_FEATURE_NAME);
    if (old) renderer_remove_feature(&r->features, old);
    HeightFogState* s = feature_alloc<HeightFogState>(allocator);
    if (!s) return 0;
    if (params) s->params = *params;
    else height_fog_params_default(&s->params);
    s->allocator = *allocator;
    s->enabled = 1;
    RendererFeatureDesc d = {};
    d.name = HEIGHT_FOG_FEATURE_NAME;
    d.user_data = s;
    // Recorded after the depth pre-pass because froxel_pass binds the scene depth when the phase
    // supplies it.
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = height_fog_record;
    d.resize = height_fog_resize;
    d.camera_cut = height_fog_camera_cut;
    d.destroy = height_fog_destroy;
    d.set_quality = height_fog_quality;
    d.is_active = height_fog_is_active;
    d.reads = RENDERER_READS_DEPTH;
    d.outputs[0] = RendererFeatureOutputDesc{FOG_VOLUME_OUTPUT, MAT_TEXTURE_3D, TEX_DEFAULT_BLACK};
    d.lighting_slots = RENDERER_LIGHTING_FOG;
    d.order = -1000000;
    s->handle = renderer_add_feature(&r->features, &d);
    // Without a registered feature nothing else refers to the state, so it is released here.
    if (!s->handle) {
        height_fog_volume_destroy(&s->volume);
        allocator->free(allocator->user, s);
        return 0;
    }
    // Fills the slot right away, so it holds valid fog before the first recorded frame.
    height_fog_write(r, s);
    return s->handle;
}

void renderer_get_height_fog_params(HeightFogParams* out, const Renderer* r) {
    const HeightFogState* s = find_height(r);
    if (s) *out = s->params;
    else height_fog_params_default(out);
}

void renderer_set_height_fog_params(Renderer* r, const HeightFogParams* params) {
    HeightFogState* s = find_height(r);
    if (!s || !params) return;
    // No rebuild is needed, as the grid does not depend on these parameters; the next froxel pass
    // picks up a new volume_distance or slice_uniformity.
    s->params = *params;
    height_fog_write(r, s);
}

b32 renderer_height_fog_active(const Renderer* r) {
    const HeightFogState* s = find_height(r);
    return s && s->enabled;
}

void renderer_height_fog_set_enabled(Renderer* r, b32 enabled) {
    HeightFogState* s = find_height(r);
    if (!s) return;
    // Reduced to 0 or 1 so that the comparison below sees a change of state; passing 2 while
    // enabled does not reset the history.
    const b32 on = enabled ? 1 : 0;
    if (on != s->enabled) reset_history(s);
    s->enabled = on;
    height_fog_write(r, s);
}

void renderer_height_fog_set_temporal(Renderer* r, b32 enabled) {
    HeightFogState* s = find_height(r);
    if (!s) return;
    s->volume.temporal_off = enabled ? 0 : 1;
    reset_history(s);
}

void renderer_height_fog_set_volume_resolution(Renderer* r, u32 tile_size, u32 slices) {
    HeightFogState* s = find_height(r);
    if (!s) return;
    // A zero in either argument gives an empty grid, which drops the volume and returns to the
    // per-pixel integral.
    s->tile_size = tile_size;
    s->slice_count = slices;
    rebuild(r, s);
}

GpuTexture renderer_height_fog_volume(const Renderer* r) {
    const HeightFogState* s = find_height(r);
    // A rebuild with a different grid replaces this texture, so callers should fetch the handle
    // again after a resize or quality change.
    return s ? s->volume.volume : GpuTexture{};
}

const HeightFogState* renderer_height_fog_state(const Renderer* r) { return find_height(r); }

f32 renderer_height_fog_transmittance(const Renderer* r, f32 camera_y, vec3 direction) {
    const HeightFogState* s = find_height(r);
    if (!s || !s->enabled) return 1.0f;
    // Uses the stored base_height without the view origin shift of height_block, so camera_y has
    // to be an unshifted world height.
    return height_fog_transmittance_from(&s->params, camera_y, direction);
}
