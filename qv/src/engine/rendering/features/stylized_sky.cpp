// "qv_stylized_sky" (stylized_sky.h).
#include "qv/src/engine/rendering/features/stylized_sky.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "qv/shaders/stylized_sky_octaves.hlsli"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/clouds.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"

namespace {

// Octave count and cube face edge in texels for one quality level; set_quality copies both into
// the state.
struct QualityRow {
    u32 detail, face_size;
};
// Indexed by level 0 to 3. Levels 2 and 3 hold the same row, so moving between them bakes again
// but keeps the cubes.
constexpr QualityRow kQuality[4] = {{3, 64}, {4, 128}, {5, 256}, {5, 256}};
// The shader runs a constant STYLIZED_SKY_MAX_OCTAVES and weighs the ones past the level's detail
// zero, so no level may ask for more.
constexpr b32 quality_fits_the_shader() {
    for (const QualityRow& q : kQuality)
        if (q.detail > STYLIZED_SKY_MAX_OCTAVES) return 0;
    return 1;
}
static_assert(quality_fits_the_shader(), "a quality level asks for more octaves than the sky's shader runs");

// The bake's block: the sky, then the face size.
struct BakeBlock {
    StylizedSky sky;
    u32 face_size;
    // Rounds the block up to whole vec4s: 256 bytes of sky, 4 of face size and 12 of padding make
    // the 272 asserted below.
    u32 pad[3];
};
static_assert(sizeof(BakeBlock) == 272, "the bake block is 272 bytes");

// Finds the state by feature name. Callers test for null, since the feature may not have been
// added.
StylizedSkyState* state_of(Renderer* r) { return feature_state<StylizedSkyState>(r, STYLIZED_SKY_FEATURE_NAME); }

void set3(f32* out, f32 a, f32 b, f32 c) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

GpuTexture make_cube(u32 size) {
    return render_storage_texture("stylized_sky: stylized_sky_env_cube", GPU_TEXTURE_KIND_CUBE,
                                  GPU_TEXTURE_FORMAT_RGBA16F, size, size, 1);
}

// A zero generation marks an empty slot. Clearing the handle after the destroy makes a second call
// on the slot do nothing, so set_quality and destroy can pass unused slots.
void destroy_cube(GpuTexture* t) {
    if (t->generation) gpu_destroy_texture(*t);
    *t = {};
}

// Equal looks: everything but scroll and camera.
b32 same_look(const StylizedSky* a, const StylizedSky* b) {
    // The first memcmp covers bytes 0 to 191, the second 208 to 239 (wind and haze). The intensity
    // in camera[3] and the detail level in scroll[2] sit inside skipped vectors, so they are
    // compared by hand. A field added outside these ranges would change without starting a bake.
    return memcmp(a, b, offsetof(StylizedSky, scroll)) == 0 &&
           memcmp(a->wind, b->wind, offsetof(StylizedSky, camera) - offsetof(StylizedSky, wind)) == 0 &&
           a->camera[3] == b->camera[3] && memcmp(&a->scroll[2], &b->scroll[2], 4) == 0;
}

// Moves the clouds, rebuilds and uploads the block that the sky draw reads, then bakes the cube if
// the look changed and hands it to the renderer. A bake writes the cube not in use and swaps
// afterwards, so the last finished one stays bound while a new one is pending.
void prepare(Renderer* r, void* frame_context, void* user) {
    StylizedSkyState* s = (StylizedSkyState*)user;
    const RendererPrepareParams* f = (const RendererPrepareParams*)frame_context;
    const f32 now = f ? f->frame_time : 0.0f;
    const f32 dt = feature_time_step(&s->previous_time, now);
    const f32* w = s->params.wind_direction;
    // Normalized so that wind_speed alone sets the rate: direction (3, 4) at speed 6 over 0.5 s
    // adds 1.8 and 2.4. A near-zero direction is skipped to avoid dividing by zero, and the clouds
    // stand still.
    const f32 wl = sqrtf(w[0] * w[0] + w[1] * w[1]);
    if (wl > 1e-6f) {
        s->scroll[0] += s->params.wind_speed * (w[0] / wl) * dt;
        s->scroll[1] += s->params.wind_speed * (w[1] / wl) * dt;
    }
    const Camera* cam = f ? f->camera : nullptr;
    const f32 pos[3] = {cam ? cam->pos.x : 0.0f, cam ? cam->pos.y : 0.0f, cam ? cam->pos.z : 0.0f};
    stylized_sky_block(&s->block, &s->params, s->detail, now, s->scroll, pos);
    renderer_set_uniforms(r, s->handle, "_QvStylizedSky", &s->block, sizeof s->block);
    // Placed after the upload, so the sky still has its block with env_intensity at 0; just the
    // cube work is skipped.
    if (!(s->params.env_intensity > 0.0f)) return;

    b32 fresh = 0;
    const GpuTexture target = s->cubes[s->ping];
    // A bake is due after add or a quality change (dirty), while no cube exists, or when the look
    // differs from the last one baked. If the target or pipeline is not ready, the state stays as
    // it is and the next prepare tries again.
    const b32 needed = s->dirty || !s->baked_cube || !same_look(&s->block, &s->baked_block);
    if (needed && gpu_texture_is_ready(target) && gpu_compute_pipeline_status(s->bake) == GPU_PIPELINE_READY) {
        BakeBlock b = {};
        b.sky = s->block;
        b.face_size = s->face_size;
        gpu_apply_compute_pipeline(s->bake);
        gpu_texture_transition(target, GPU_RESOURCE_USAGE_WRITE);
        stylized_sky_bake_apply_bindings({target});
        stylized_sky_bake_apply_uniforms(&b);
        // Rounds up to groups of 8 texels a side, with one layer for each of the 6 faces: a face
        // of 128 gives (128 + 7) / 8 = 16, so 16 x 16 x 6.
        gpu_dispatch((s->face_size + 7) / 8, (s->face_size + 7) / 8, 6);
        gpu_texture_transition(target, GPU_RESOURCE_USAGE_READ);
        // The next bake goes to the other cube, leaving this one to its readers. baked_block must
        // be the block just dispatched, because the next same_look measures against it.
        s->ping ^= 1u;
        s->baked_block = s->block;
        s->baked_cube = gpu_texture_id(target);
        s->dirty = 0;
        s->bakes++;
        fresh = 1;
    }
    if (s->baked_cube) {
        const f32 c = s->params.env_intensity * s->params.intensity;
        // Handed over only when the cube is new or its scale changed. env_intensity is not in the
        // block, so moving it from 1 to 0.5 comes through here without a bake.
        if (fresh || c != s->handed_intensity) {
            renderer_set_environment_cubemap(r, gpu_texture_from_id(s->baked_cube), c, c, c);
            s->handed_intensity = c;
        }
    }
    // Retires the cubes that set_quality put aside. The count runs only once a cube of the new
    // size exists: from 2, the prepare that bakes it goes to 1 and the following one to 0, so the
    // old cubes outlive the hand-over by one prepare.
    if ((s->waiting[0].generation || s->waiting[1].generation) && s->baked_cube && s->countdown && --s->countdown == 0) {
        destroy_cube(&s->waiting[0]);
        destroy_cube(&s->waiting[1]);
    }
}

// Neither marched clouds nor fog lie over the sky this frame (the lighting block's words).
b32 sky_alone(Renderer* r) {
    u32 fog_mode, clouds_mode;
    memcpy(&fog_mode, renderer_lighting_slot(r, "_QvFogInput") + offsetof(QvFogInput, mode), 4);
    memcpy(&clouds_mode, renderer_lighting_slot(r, "_QvClouds") + offsetof(QvClouds, mode), 4);
    return fog_mode == 0 && clouds_mode != 2;
}

// material stays 0 when the feature was added with the G-buffer on; nothing is drawn then, though
// prepare can still bake the cube.
void record(Renderer* r, void* phase_context, void* user) {
    StylizedSkyState* s = (StylizedSkyState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    if (!p || !p->camera || !s->material) return;
    f32 view[16];
    feature_sky_view_matrix(r, view);
    renderer_set_uniforms(r, s->handle, "_QvStylizedSkyView", view, sizeof view);
    GpuBindings b = {};
    // The plain form while it draws the same sky, the full one until its pipeline is ready.
    if ((s->plain_material && sky_alone(r) && renderer_bind_material(r, s->plain_material, &b)) ||
        renderer_bind_material(r, s->material, &b))
        gpu_draw(3, 1);
}

void set_quality(Renderer*, u32 level, void* user) {
    StylizedSkyState* s = (StylizedSkyState*)user;
    QV_ASSERT_MSG(level <= 3, STYLIZED_SKY_MSG_QUALITY);
    // Detail and dirty are set before the early return below, so a level with the same face size
    // still gets a new bake into the existing cubes.
    s->detail = kQuality[level].detail;
    s->dirty = 1;
    if (kQuality[level].face_size == s->face_size) return;
    destroy_cube(&s->waiting[0]);
    destroy_cube(&s->waiting[1]);
    // A baked cube may still be bound as the environment, so the old pair moves to waiting for
    // prepare to destroy later. Without a bake neither cube was handed over, and both can go at
    // once.
    if (s->baked_cube) {
        s->waiting[0] = s->cubes[0];
        s->waiting[1] = s->cubes[1];
    } else {
        destroy_cube(&s->cubes[0]);
        destroy_cube(&s->cubes[1]);
    }
    s->face_size = kQuality[level].face_size;
    s->cubes[0] = make_cube(s->face_size);
    s->cubes[1] = make_cube(s->face_size);
    // Zero forces a bake and holds back the hand-over and the countdown until a cube of the new
    // size is done.
    s->baked_cube = 0;
    s->ping = 0;
    s->countdown = 2;
}

void destroy(Renderer*, void* user) {
    StylizedSkyState* s = (StylizedSkyState*)user;
    for (GpuTexture& t : s->cubes) destroy_cube(&t);
    for (GpuTexture& t : s->waiting) destroy_cube(&t);
    if (gpu_handle_generation(s->bake.id)) gpu_destroy_compute_pipeline(s->bake);
    // Copied out first because the memset clears the pointer inside the state.
    Allocator* a = s->allocator;
    memset(s, 0, sizeof *s);
    if (a->free) a->free(a->user, s);
}

}  // namespace

void stylized_sky_params_defaults(StylizedSkyParams* p) {
    // Fields not set below start at 0, among them glow_w, haze_w and the wind's y.
    memset(p, 0, sizeof *p);
    set3(p->sun_direction, 0.5f, 0.7071f, 0.5f);
    set3(p->sun_color, 3.0f, 2.8f, 2.4f);
    p->sun_dir_w = 14.0f;
    p->glow_lobes_w = 0.99935f;
    p->cloud_lit_w = 0.99915f;
    p->sun_color_w = 1.8f;
    set3(p->zenith_color, 0.08f, 0.2f, 0.55f);
    set3(p->mid_color, 0.2f, 0.4f, 0.75f);
    set3(p->horizon_color, 0.6f, 0.75f, 0.9f);
    set3(p->ground_color, 0.35f, 0.4f, 0.45f);
    set3(p->glow_color, 1.0f, 0.8f, 0.55f);
    set3(p->glow_lobes, 0.45f, 0.3f, 0.7f);
    set3(p->cloud_lit_color, 1.2f, 1.18f, 1.1f);
    set3(p->cloud_shade_color, 0.45f, 0.5f, 0.62f);
    const f32 cumulus[4] = {0.45f, 0.0004f, 1800.0f, 0.3f}, cirrus[4] = {0.45f, 7000.0f, 0.00018f, 0.4f};
    memcpy(p->cumulus, cumulus, sizeof cumulus);
    p->cloud_shade_w = 0.9f;
    memcpy(p->cirrus, cirrus, sizeof cirrus);
    p->wind_direction[0] = 1.0f;
    p->wind_speed = 6.0f;
    set3(p->haze_color, 0.6f, 0.75f, 0.9f);
    p->intensity = 1.0f;
    p->env_intensity = 1.0f;
}

void stylized_sky_block(StylizedSky* out, const StylizedSkyParams* p, u32 detail, f32 time, const f32 scroll[2],
                        const f32* camera_position) {
    // Starting from zeros gives unused fourth components, and directions skipped for zero length,
    // known bytes. same_look compares raw bytes and could otherwise see changes that are not
    // there.
    StylizedSky b = {};
    const f32* d = p->sun_direction;
    const f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len > 0.0f) set3(b.sun_dir, d[0] / len, d[1] / len, d[2] / len);
    b.sun_dir[3] = p->sun_dir_w;
    memcpy(b.sun_color, p->sun_color, 12);
    b.sun_color[3] = p->sun_color_w;
    memcpy(b.zenith, p->zenith_color, 12);
    memcpy(b.mid, p->mid_color, 12);
    memcpy(b.horizon, p->horizon_color, 12);
    memcpy(b.ground, p->ground_color, 12);
    memcpy(b.glow, p->glow_color, 12);
    b.glow[3] = p->glow_w;
    memcpy(b.glow_lobes, p->glow_lobes, 12);
    b.glow_lobes[3] = p->glow_lobes_w;
    memcpy(b.cloud_lit, p->cloud_lit_color, 12);
    b.cloud_lit[3] = p->cloud_lit_w;
    memcpy(b.cloud_shade, p->cloud_shade_color, 12);
    b.cloud_shade[3] = p->cloud_shade_w;
    memcpy(b.cumulus, p->cumulus, 16);
    memcpy(b.cirrus, p->cirrus, 16);
    b.scroll[0] = scroll[0];
    b.scroll[1] = scroll[1];
    // Stores the integer's bits, not its value as a float, so a reader must take this component as
    // a uint. Detail 4 read as a float would be a tiny number close to 0.
    memcpy(&b.scroll[2], &detail, 4);
    b.scroll[3] = time;
    const f32* w = p->wind_direction;
    const f32 wl = sqrtf(w[0] * w[0] + w[1] * w[1]);
    if (wl > 1e-6f) {
        b.wind[0] = w[0] / wl;
        b.wind[1] = w[1] / wl;
    }
    memcpy(b.haze, p->haze_color, 12);
    b.haze[3] = p->haze_w;
    if (camera_position) memcpy(b.camera, camera_position, 12);
    b.camera[3] = p->intensity;
    *out = b;
}

RendererFeatureHandle renderer_stylized_sky_add(Renderer* r, Allocator* allocator, const StylizedSkyParams* params) {
    StylizedSkyState* s = feature_alloc<StylizedSkyState>(allocator);
    s->allocator = allocator;
    if (params) s->params = *params;
    else stylized_sky_params_defaults(&s->params);
    // The same values as row 1 of kQuality, so choosing level 1 straight after the add keeps these
    // cubes.
    s->detail = 4;
    s->face_size = 128;
    s->dirty = 1;
    s->bake = gpu_make_compute_pipeline(stylized_sky_bake_desc());
    s->cubes[0] = make_cube(s->face_size);
    s->cubes[1] = make_cube(s->face_size);
    if (r->gbuffer) {
        QV_INFO("features", STYLIZED_SKY_MSG_NO_GBUFFER);
    } else {
        MaterialDesc md = {};
        md.pipeline = *stylized_sky_desc();
        renderer_finalize_skybox_material_pipeline(&md.pipeline);
        // At the far plane behind what is drawn: tested against the scene's depth (greater-equal,
        // reversed depth) where that depth is there to test, i.e. without a pre-pass (the sky then
        // draws after the opaque scene) or with one of the background's sample count.
        RendererTargetLayout pre = {}, background = {};
        renderer_get_phase_target_layout(&pre, r, RENDERER_PHASE_DEPTH_PREPASS);
        renderer_get_phase_target_layout(&background, r, RENDERER_PHASE_HDR_BACKGROUND);
        md.pipeline.depth_compare = GPU_COMPARE_GREATER_EQUAL;
        md.pipeline.depth_test = !r->prepass_runs || pre.sample_count == background.sample_count;
        // The clouds laid over the sky, bound by the clouds feature, and the height fog's volume in
        // front (read at t0 and t1 by the per-binding form; the bindless form takes the entries
        // from the lighting block).
        md.material_data_size = 2;
        md.properties[0] = {};
        md.properties[0].name = "qv_clouds";
        md.properties[0].type = MAT_PROP_TEXTURE;
        md.properties[0].default_texture = TEX_DEFAULT_BLACK;
        md.property_count = 1;
        feature_fog_volume_property(&md, 1);
        md.texture_count = 2;
        md.textures[0] = {"qv_clouds", 0, 0, 0};
        md.textures[1] = {FOG_VOLUME_OUTPUT, 1, 0, 0};
        s->material = renderer_create_material(r, &md);
        MaterialDesc plain = {};
        plain.pipeline = *stylized_sky_plain_desc();
        renderer_finalize_skybox_material_pipeline(&plain.pipeline);
        // Both forms share the depth state, so record can switch between them from frame to frame
        // without changing what covers the sky.
        plain.pipeline.depth_compare = md.pipeline.depth_compare;
        plain.pipeline.depth_test = md.pipeline.depth_test;
        s->plain_material = renderer_create_material(r, &plain);
    }
    RendererFeatureDesc d = {};
    d.name = STYLIZED_SKY_FEATURE_NAME;
    d.user_data = s;
    // prepass_runs is read here once, so the phase is fixed when the feature is added.
    d.record[r->prepass_runs ? RENDERER_PHASE_HDR_BACKGROUND : RENDERER_PHASE_HDR_OPAQUE] = record;
    d.prepare = prepare;
    d.destroy = destroy;
    d.set_quality = set_quality;
    d.order = -999998;
    s->handle = renderer_add_feature(&r->features, &d);
    if (!s->handle) {
        // destroy also frees s, so the state must not be touched after this call.
        destroy(r, s);
        return 0;
    }
    // Lists the bake pipeline as one the feature depends on. This needs the handle, so it follows
    // the registration.
    renderer_feature_require(&r->features, s->handle, nullptr, 0, &s->bake.id, 1);
    return s->handle;
}

// Only copies the parameters, without GPU work; the next prepare builds the block from them and
// decides whether to bake. A missing feature or null params changes nothing.
void renderer_set_stylized_sky(Renderer* r, const StylizedSkyParams* params) {
    StylizedSkyState* s = state_of(r);
    if (s && params) s->params = *params;
}

// Fills out in both cases: with the current parameters, or with the defaults when the feature was
// not added.
void renderer_get_stylized_sky(StylizedSkyParams* out, Renderer* r) {
    const StylizedSkyState* s = state_of(r);
    if (s) *out = s->params;
    else stylized_sky_params_defaults(out);
}
