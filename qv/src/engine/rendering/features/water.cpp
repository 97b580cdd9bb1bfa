// "qv_water" (water.h).
#include "qv/src/engine/rendering/features/water.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"

namespace {

// The bake's block: texture size, the number of random waves summed, their seed, the normal strength.
struct DetailBlock {
    u32 size;
    u32 wave_count;
    u32 seed;
    f32 strength;
};
// Four 32-bit fields without padding. A field added or widened here changes the bytes that bake
// hands over by address.
static_assert(sizeof(DetailBlock) == 16, "the bake block is 16 bytes");

constexpr f32 kDegToRad = 0.017453292f;
// Texels per side that one compute group covers. bake divides the texture size by it without
// rounding up, so WATER_DETAIL_SIZE has to stay a multiple of 8 or the last rows and columns would
// go unwritten.
constexpr u32 kDetailGroup = 8;

// Finds the state by the feature's name; null when the feature was not added, which each public
// function below handles.
WaterState* state_of(Renderer* r) { return feature_state<WaterState>(r, WATER_FEATURE_NAME); }

// Fills the detail texture once. The caller has checked that the texture and the pipeline are
// ready, as nothing here tests them.
void bake(WaterDetail* d) {
    const DetailBlock block = {WATER_DETAIL_SIZE, 24, 7, 1.0f};
    gpu_apply_compute_pipeline(d->bake);
    gpu_texture_transition(d->texture, GPU_RESOURCE_USAGE_WRITE);
    water_detail_apply_bindings({d->texture});
    water_detail_apply_uniforms(&block);
    // 256 / 8 gives 32 x 32 groups, one texel per invocation over the whole texture.
    gpu_dispatch(WATER_DETAIL_SIZE / kDetailGroup, WATER_DETAIL_SIZE / kDetailGroup, 1);
    gpu_texture_transition(d->texture, GPU_RESOURCE_USAGE_READ);
    // Keeps before_shadows from baking again on later frames.
    d->baked = 1;
}

// The depth copy at the render size (made again when the size changes).
void ensure_depth_copy(Renderer* r, WaterScreen* w) {
    const u32 width = r->view.render_width, height = r->view.render_height;
    // Generation 0 means there is no texture, so a creation that failed is tried again on the next
    // frame even at the same size.
    if (w->depth.generation && w->width == width && w->height == height) return;
    if (w->depth.generation) gpu_destroy_texture(w->depth);
    // The old handle is cleared before the size is looked at: with a zero width or height no
    // texture is made, and publish_screen and destroy must then see none instead of a destroyed
    // one.
    w->depth = GpuTexture{};
    w->width = width;
    w->height = height;
    if (width && height) w->depth = render_storage_texture("water: depth", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_R32F, width, height, 1);
}

// Publishes this frame's scene colour copy and, once its pipeline is ready, the depth copy (none:
// the materials fall back to blending over the scene). The copy is a transient target of the
// frame, so a change is bound into the materials and their words uploaded now, before any draw of
// the frame reads them.
void publish_screen(Renderer* r, WaterState* s) {
    WaterScreen* w = &s->screen;
    ensure_depth_copy(r, w);
    const GpuRenderTarget copy = r->scene_copy.slot;
    const u64 scene = copy.id ? gpu_texture_id(gpu_get_render_target_color_texture(copy, 0)) : 0;
    const b32 copies = w->depth.generation && gpu_compute_pipeline_status(w->copy) == GPU_PIPELINE_READY;
    // Depth is offered only together with the scene colour. With a scene id of 0 both become 0
    // even if the depth copy could run, and before_transparent then skips its work too.
    const u64 depth = scene && copies ? gpu_texture_id(w->depth) : 0;
    // Both ids are compared with the last published pair, so an unchanged frame costs no
    // publishing, binding or upload.
    if (scene == w->scene_published && depth == w->depth_published) return;
    w->scene_published = scene;
    w->depth_published = depth;
    renderer_feature_publish(&r->features, s->handle, WATER_SCENE_OUTPUT, scene);
    renderer_feature_publish(&r->features, s->handle, WATER_DEPTH_OUTPUT, depth);
    renderer_bind_feature_outputs(&r->materials);
    gpu_staged_buffer_flush(&r->materials.data);
}

// Runs each frame the feature is active. The bake is tried until the texture and pipeline are both
// ready, then the screen textures are published and the uniform block is built and set.
void before_shadows(Renderer* r, void* phase_context, void* user) {
    WaterState* s = (WaterState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    WaterDetail* d = &s->detail;
    if (!d->baked && gpu_texture_is_ready(d->texture) && gpu_compute_pipeline_status(d->bake) == GPU_PIPELINE_READY)
        bake(d);
    publish_screen(r, s);
    // Overwrites the whole block, so temporal and detail_idx must be filled in after this call.
    // Without phase parameters the waves stand at time 0.
    water_input_build(&s->input, &s->params, p ? p->frame_time : 0.0f, s->high, s->reflection_steps);
    const vec2 jitter = renderer_get_jitter(&r->settings->jitter);
    // 1 when either jitter component is non-zero, 0 when the frame has no jitter.
    s->input.temporal = jitter.x != 0.0f || jitter.y != 0.0f ? 1u : 0u;
    s->input.detail_idx = gpu_get_texture_srv_index(d->texture);
    renderer_set_uniforms(r, s->handle, "_QvWaterInput", &s->input, sizeof s->input);
}

// The opaque scene's depth (resolved when multisampled) into the depth copy the materials read
// while the depth target is attached to the transparent pass.
void before_transparent(Renderer* r, void* phase_context, void* user) {
    WaterState* s = (WaterState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    WaterScreen* w = &s->screen;
    // A non-zero depth_published also means that publish_screen found the depth texture present
    // and the copy pipeline ready, so neither is tested again here.
    if (!w->depth_published || !p || !p->scene_depth.generation) return;
    gpu_resolve_render_target_depth(r->hdr_target);  // nothing unless a resolve is pending
    gpu_apply_compute_pipeline(w->copy);
    gpu_texture_transition(w->depth, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(p->scene_depth, GPU_RESOURCE_USAGE_READ);
    water_depth_apply_bindings({w->depth, p->scene_depth});
    water_depth_dispatch(w->width, w->height);
    // Back to a readable state before the transparent draws sample it.
    gpu_texture_transition(w->depth, GPU_RESOURCE_USAGE_READ);
}

// Levels 0 and 1 give high 0 and 32 steps, level 2 gives high 1 and 32 steps, level 3 and above
// give high 1 and 64 steps. The values reach the shaders with the next block built in
// before_shadows.
void set_quality(Renderer*, u32 level, void* user) {
    WaterState* s = (WaterState*)user;
    s->high = level > 1 ? 1u : 0u;
    s->reflection_steps = level >= 3 ? 64u : 32u;
}

b32 is_active(void* user) { return ((const WaterState*)user)->enabled; }

// Also called by renderer_water_add when registration fails, so it must cope with partly made
// state: every handle is tested first, and the probe pipeline may never have been made.
void destroy(Renderer*, void* user) {
    WaterState* s = (WaterState*)user;
    WaterDetail* d = &s->detail;
    if (d->texture.generation) gpu_destroy_texture(d->texture);
    if (gpu_handle_generation(d->bake.id)) gpu_destroy_compute_pipeline(d->bake);
    if (gpu_handle_generation(d->probe.id)) gpu_destroy_compute_pipeline(d->probe);
    if (s->screen.depth.generation) gpu_destroy_texture(s->screen.depth);
    if (gpu_handle_generation(s->screen.copy.id)) gpu_destroy_compute_pipeline(s->screen.copy);
    // Taken out before the memset, which clears the state's own allocator pointer. The free
    // function is optional.
    Allocator* a = s->allocator;
    memset(s, 0, sizeof *s);
    if (a->free) a->free(a->user, s);
}

// The five material properties of the parameters (the defaults when null).
void write_material(Renderer* r, u64 material, const WaterMaterialParams* params) {
    WaterMaterialParams p;
    if (params) p = *params;
    else water_material_params_defaults(&p);
    RendererMaterials* m = &r->materials;
    const vec4 extinction = {p.extinction[0], p.extinction[1], p.extinction[2], 0.0f};
    // The ambient term travels in the fourth component, so "scattering" carries four meaningful
    // values while the fourth of "extinction" is just 0.
    const vec4 scattering = {p.scattering[0], p.scattering[1], p.scattering[2], p.ambient_scattering};
    material_set_vec4(m, material, "extinction", &extinction);
    material_set_vec4(m, material, "scattering", &scattering);
    material_set_float(m, material, "smoothness", p.smoothness);
    material_set_float(m, material, "max_refraction_distance", p.max_refraction_distance);
    material_set_float(m, material, "foam_strength", p.foam_strength);
}

// Appends one property. The offset counts 32-bit words, not bytes: a vec4 at 0 is followed by the
// next property at 4. The name is kept as a pointer, so the string must outlive the description.
void property(MaterialDesc* d, const char* name, u32 type, u16 offset) {
    MaterialPropertyDesc& p = d->properties[d->property_count++];
    p = {};
    p.name = name;
    p.type = type;
    p.offset = offset;
}

}  // namespace

void water_params_defaults(WaterParams* p) {
    memset(p, 0, sizeof *p);
    // Direction in degrees, wavelength, amplitude. The amplitudes add up to 0.73, which
    // water_input_build turns into max_wave_height; the four remaining entries stay zero.
    const WaterWave waves[4] = {{0.0f, 18.0f, 0.35f}, {30.0f, 11.0f, 0.2f}, {-20.0f, 7.0f, 0.12f}, {75.0f, 4.3f, 0.06f}};
    memcpy(p->waves, waves, sizeof waves);
    p->wave_count = 4;
    p->steepness = 0.9f;
    p->detail_scroll[0] = 0.2f;
    p->detail_scroll[1] = 0.12f;
    p->detail_tile = 8.0f;
    p->detail_strength = 0.35f;
    p->foam_threshold = 0.4f;
    p->foam_softness = 0.2f;
    p->reflection_distance = 60.0f;
}

// The values are positional, in field order: extinction, scattering, then ambient scattering 1,
// smoothness 0.95, refraction distance 0.5 and foam strength 1. Reordering the struct's fields
// would silently swap them.
void water_material_params_defaults(WaterMaterialParams* p) {
    *p = WaterMaterialParams{{0.3409f, 0.0584f, 0.0137f}, {0.00264007f, 0.03253425f, 0.3284671f}, 1.0f, 0.95f, 0.5f, 1.0f};
}

void water_input_build(QvWaterInput* out, const WaterParams* p, f32 time, u32 high, u32 reflection_steps) {
    QvWaterInput b = {};
    // A count above the array is cut, so 12 waves become 8 and the loop stays inside both arrays.
    b.wave_count = p->wave_count < WATER_MAX_WAVES ? p->wave_count : WATER_MAX_WAVES;
    for (u32 i = 0; i < b.wave_count; ++i) {
        const WaterWave& w = p->waves[i];
        const f32 a = w.direction_deg * kDegToRad;
        // Sine is the x part and cosine the z part: 0 degrees gives (0, 1), along +z, and 30
        // degrees gives about (0.5, 0.866).
        b.waves[i][0] = sinf(a);
        b.waves[i][1] = cosf(a);
        // Zero, negative and NaN wavelengths all fail the comparison and become 0.001; the
        // amplitude below falls to 0 in the same way.
        b.waves[i][2] = w.wavelength > 0.001f ? w.wavelength : 0.001f;
        b.waves[i][3] = w.amplitude > 0.0f ? w.amplitude : 0.0f;
        // The sum of the clamped amplitudes, the height reached if all crests met at one point.
        b.max_wave_height += b.waves[i][3];
    }
    b.time = time;
    b.steepness = p->steepness;
    b.high = high;
    b.detail_scroll[0] = p->detail_scroll[0];
    b.detail_scroll[1] = p->detail_scroll[1];
    b.detail_tile = p->detail_tile > 0.001f ? p->detail_tile : 0.001f;
    b.detail_strength = p->detail_strength;
    b.foam_threshold = p->foam_threshold;
    b.foam_softness = p->foam_softness;
    b.reflection_steps = reflection_steps;
    b.reflection_distance = p->reflection_distance > 0.001f ? p->reflection_distance : 0.001f;
    *out = b;
}

RendererFeatureHandle renderer_water_add(Renderer* r, Allocator* allocator, const WaterParams* params) {
    WaterState* s = feature_alloc<WaterState>(allocator);
    s->allocator = allocator;
    s->enabled = 1;
    // The same as quality levels 0 and 1, in force until set_quality is called.
    s->reflection_steps = 32;
    if (params) s->params = *params;
    else water_params_defaults(&s->params);
    s->detail.texture = render_storage_texture("water: detail", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA8,
                                               WATER_DETAIL_SIZE, WATER_DETAIL_SIZE, 1);
    s->detail.bake = gpu_make_compute_pipeline(water_detail_desc());
    s->screen.copy = gpu_make_compute_pipeline(water_depth_desc());
    RendererFeatureDesc d = {};
    d.name = WATER_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = before_shadows;
    d.record[RENDERER_PHASE_BEFORE_TRANSPARENT] = before_transparent;
    d.destroy = destroy;
    d.set_quality = set_quality;
    d.is_active = is_active;
    d.outputs[0] = {WATER_DETAIL_OUTPUT, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.outputs[1] = {WATER_SCENE_OUTPUT, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.outputs[2] = {WATER_DEPTH_OUTPUT, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.order = -1000000;
    s->handle = renderer_add_feature(&r->features, &d);
    // Nothing was registered, so the renderer will not call destroy for this state; it is released
    // here and must not be touched afterwards.
    if (!s->handle) {
        destroy(r, s);
        return 0;
    }
    // Only the bake pipeline is listed as required. The depth copy's is polled each frame by
    // publish_screen, since the materials can do without it.
    renderer_feature_require(&r->features, s->handle, nullptr, 0, &s->detail.bake.id, 1);
    // The texture's id is published once, before its contents exist; the bake later fills the same
    // texture.
    renderer_feature_publish(&r->features, s->handle, WATER_DETAIL_OUTPUT, gpu_texture_id(s->detail.texture));
    renderer_set_scene_color_copy(r, 1);
    return s->handle;
}

void renderer_get_water_params(WaterParams* out, Renderer* r) {
    const WaterState* s = state_of(r);
    if (s) *out = s->params;
    else water_params_defaults(out);
}

// Changes only the stored parameters, which the next before_shadows reads. A null pointer or an
// absent feature makes it do nothing.
void renderer_set_water_params(Renderer* r, const WaterParams* params) {
    WaterState* s = state_of(r);
    if (s && params) s->params = *params;
}

// Gives the block of the last frame that ran, or all zeros when there is no feature.
void renderer_get_water_input(QvWaterInput* out, Renderer* r) {
    const WaterState* s = state_of(r);
    if (s) *out = s->input;
    else *out = QvWaterInput{};
}

void renderer_set_water_enabled(Renderer* r, b32 on) {
    WaterState* s = state_of(r);
    if (!s) return;
    s->enabled = on ? 1u : 0u;
    if (on) return;
    // The frame's copy may be gone by the time the feature runs again: withdraw both screen
    // textures, published afresh by the next frame that runs.
    s->screen.scene_published = s->screen.depth_published = 0;
    renderer_feature_publish(&r->features, s->handle, WATER_SCENE_OUTPUT, 0);
    renderer_feature_publish(&r->features, s->handle, WATER_DEPTH_OUTPUT, 0);
}

WaterDetail* renderer_get_water_detail(Renderer* r) {
    WaterState* s = state_of(r);
    return s ? &s->detail : nullptr;
}

u64 renderer_create_water_material(Renderer* r, const WaterMaterialParams* params) {
    if (!r) return 0;
    // Requested zeroed, so property_count starts at 0 and unset fields stay 0. It is only needed
    // until the material is created, and is freed whether or not that succeeds.
    MaterialDesc* md = (MaterialDesc*)r->allocator.alloc(r->allocator.user, sizeof(MaterialDesc), 16, 1);
    // Copied whole, so the depth, cull and blend settings must come after it, and changing them
    // leaves the built-in description as it was.
    md->pipeline = *water_desc();
    md->is_gbuffer = renderer_gbuffer_enabled(r);
    md->is_taau = r->temporal_upscaler_active;
    md->is_transparent = 1;
    md->pipeline.depth_test = 1;
    // Water is tested against the opaque depth but does not write its own, and without culling it
    // is drawn from both sides.
    md->pipeline.depth_write = 0;
    md->pipeline.cull_mode = GPU_CULL_NONE;
    GpuBlendState& b = md->pipeline.blend;
    b.enabled = 1;
    b.op = b.op_alpha = GPU_BLEND_OP_ADD;
    // At alpha 0.25 the colour is a quarter water and three quarters background. Alpha itself
    // accumulates: 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
    b.src_factor = GPU_BLEND_SRC_ALPHA, b.dst_factor = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    b.src_factor_alpha = GPU_BLEND_ONE, b.dst_factor_alpha = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    // Material words: extinction 0-3, scattering 4-7, smoothness 8, max_refraction_distance 9,
    // foam_strength 10, then the feature's textures: the detail 11, the scene colour copy 12 and
    // the depth copy 13, and the height fog's volume 14 (read at t0 to t3 by the per-binding twin).
    property(md, "extinction", MAT_PROP_VEC4, 0);
    property(md, "scattering", MAT_PROP_VEC4, 4);
    property(md, "smoothness", MAT_PROP_FLOAT, 8);
    property(md, "max_refraction_distance", MAT_PROP_FLOAT, 9);
    property(md, "foam_strength", MAT_PROP_FLOAT, 10);
    const char* textures[3] = {WATER_DETAIL_OUTPUT, WATER_SCENE_OUTPUT, WATER_DEPTH_OUTPUT};
    for (u16 i = 0; i < 3; ++i) {
        property(md, textures[i], MAT_PROP_TEXTURE, (u16)(11 + i));
        // property has just advanced the count, so the new entry is the one before it.
        md->properties[md->property_count - 1].default_texture = TEX_DEFAULT_BLACK;
    }
    feature_fog_volume_property(md, 14);
    // In words: the last property sits at word 14, so 15 in total. It has to grow with any
    // property added after it.
    md->material_data_size = 15;
    const u64 material = renderer_create_material(r, md);
    if (r->allocator.free) r->allocator.free(r->allocator.user, md);
    if (material) write_material(r, material, params);
    return material;
}

// Null parameters put the defaults back; they do not leave the material unchanged.
void renderer_set_water_material_params(Renderer* r, u64 material, const WaterMaterialParams* params) {
    if (r && material) write_material(r, material, params);
}

// Makes the pipeline on the first call and reports whether it can be used yet, so a caller may
// have to ask again on later frames.
b32 water_probe_ready(WaterDetail* d) {
    if (!d) return 0;
    if (!gpu_handle_generation(d->probe.id)) d->probe = gpu_make_compute_pipeline(water_probe_desc());
    return gpu_compute_pipeline_status(d->probe) == GPU_PIPELINE_READY;
}

void water_probe_dispatch(WaterDetail* d, const WaterProbeInput* in, GpuBuffer input, GpuBuffer output, u32 count) {
    if (!d || !in || !count || !water_probe_ready(d)) return;
    WaterProbeInput block = *in;
    // The count argument replaces whatever count the caller's input holds; the input itself is not
    // modified.
    block.count = count;
    gpu_apply_compute_pipeline(d->probe);
    water_probe_apply_bindings({input, output});
    water_probe_apply_uniforms(&block);
    // Rounded up to groups of 64 points: 64 points take one group, 65 take two.
    gpu_dispatch((count + 63) / 64, 1, 1);
}
