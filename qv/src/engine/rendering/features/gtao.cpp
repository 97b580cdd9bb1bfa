// Ground-truth ambient occlusion: sizing, textures, the eight passes and the feature.
#include "qv/src/engine/rendering/features/gtao.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/base.h"

// Computes ambient occlusion on the GPU and hands the result to the renderer's lighting as a
// feature. Every frame gtao_record calls gtao_render, which fills the constants and runs either
// the full-size chain or the deinterleaved one, then publishes the texture that gtao_output picks.
// All of it shares one GtaoState: the divisor and upsample mode decide which textures exist, which
// chain runs and which texture is the result. Whatever changes those two or the size must
// therefore destroy and recreate the textures, and the feature code must publish the output again
// afterwards.
#define GTAO_FEATURE_NAME "qv_gtao"

// Both outputs are always written, because the default case takes MEDIUM, DEFAULT and unknown
// values alike. Cost grows with slices x steps x 2 sides: LOW takes 1 x 2 x 2 = 4 samples per AO
// pixel, ULTRA 9 x 3 x 2 = 54.
void gtao_quality_preset(u32 quality, u32* slices, u32* steps) {
    switch (quality) {
        case GTAO_QUALITY_LOW: *slices = 1, *steps = 2; break;
        case GTAO_QUALITY_HIGH: *slices = 3, *steps = 3; break;
        case GTAO_QUALITY_ULTRA: *slices = 9, *steps = 3; break;
        default: *slices = 2, *steps = 2; break;
    }
}

static GpuTexture storage(const char* name, u32 w, u32 h, u32 format, u32 mips) {
    GpuStorageTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_2D;
    d.format = format;
    d.width = w;
    d.height = h;
    d.mip_levels = mips;
    d.name = name;
    return gpu_make_storage_texture(&d);
}

// Derives every size from full_width, full_height and divisor, so those three must be set first.
// Divisions round up, so an odd size loses no edge pixels and a size of at least 1 never becomes
// 0.
static void size_textures(GtaoState* s) {
    s->ao_width = (s->full_width + s->divisor - 1) / s->divisor;
    s->ao_height = (s->full_height + s->divisor - 1) / s->divisor;
    if (s->divisor > 1) {
        // Each of the four layers holds every second AO pixel in both directions. For 1921 x 1081
        // at divisor 2 the AO size is 961 x 541 and a layer is 481 x 271.
        s->half_width = (s->ao_width + 1) / 2;
        s->half_height = (s->ao_height + 1) / 2;
        // Rounding up to a multiple of 8 makes each layer start on a dispatch tile boundary, so no
        // 8 x 8 tile straddles two layers. The 481 x 271 layer becomes 488 x 272, and the texture
        // holding all four is 976 x 544.
        s->aligned_width = (s->half_width + 7) & ~7u;
        s->aligned_height = (s->half_height + 7) & ~7u;
    } else {
        // Full size has no layers; the zeros are why gtao_fill_constants inverts these sizes
        // through inv_or_zero.
        s->half_width = s->half_height = s->aligned_width = s->aligned_height = 0;
    }
}

// Fills only the slots the current divisor and upsample mode use and overwrites them without
// releasing anything, so destroy_textures has to run first whenever textures already exist.
static void create_textures(GtaoState* s) {
    size_textures(s);
    GpuTexture* t = s->textures;
    const u32 aw = s->ao_width, ah = s->ao_height;
    if (s->divisor == 1) {
        t[GTAO_TEX_DEPTH_MIP] = storage("post_gtao: depth_mip", aw, ah, GPU_TEXTURE_FORMAT_R32F, 5);
        t[GTAO_TEX_EDGES] = storage("post_gtao: edges", aw, ah, GPU_TEXTURE_FORMAT_R32F, 1);
        t[GTAO_TEX_AO_PING] = storage("post_gtao: ao_ping", aw, ah, GPU_TEXTURE_FORMAT_RGBA8, 1);
        t[GTAO_TEX_AO_PONG] = storage("post_gtao: ao_pong", aw, ah, GPU_TEXTURE_FORMAT_RGBA8, 1);
        return;
    }
    const u32 dw = 2 * s->aligned_width, dh = 2 * s->aligned_height;
    t[GTAO_TEX_DEPTH_DEINT] = storage("post_gtao: depth_deint", dw, dh, GPU_TEXTURE_FORMAT_R32F, 4);
    t[GTAO_TEX_AO_DEINT_PING] = storage("post_gtao: ao_deint_ping", dw, dh, GPU_TEXTURE_FORMAT_RGBA8, 1);
    t[GTAO_TEX_AO_DEINT_PONG] = storage("post_gtao: ao_deint_pong", dw, dh, GPU_TEXTURE_FORMAT_RGBA8, 1);
    t[GTAO_TEX_EDGES_DEINT] = storage("post_gtao: edges_deint", dw, dh, GPU_TEXTURE_FORMAT_R32F, 1);
    // Only one of the two result textures exists at a time. gtao_output chooses with the same
    // test, so both places must change together, or it would return an empty handle.
    if (s->upsample_mode == GTAO_UPSAMPLE_INLINE)
        t[GTAO_TEX_AO_HALF] = storage("post_gtao: ao_half", aw, ah, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    else
        t[GTAO_TEX_AO_FULL] =
            storage("post_gtao: ao_full", s->full_width, s->full_height, GPU_TEXTURE_FORMAT_RGBA8, 1);
}

// Walks every slot rather than those of the current mode, so it works whether the mode has changed
// or not. A generation of 0 marks an empty slot, and clearing each handle makes a second call
// harmless.
static void destroy_textures(GtaoState* s) {
    for (GpuTexture& t : s->textures) {
        if (t.generation) gpu_destroy_texture(t);
        t = GpuTexture{};
    }
}

// Expects a zeroed state: unused texture slots, debug_view and denoise_parity are not written
// here, and destroy_textures later trusts the slots' generations. A null settings pointer gives
// the defaults throughout.
void gtao_init(GtaoState* s, const GtaoSettings* settings, u32 width, u32 height) {
    GtaoSettings g = {};
    if (settings) g = *settings;
    s->settings = g;
    u32 slices, steps;
    gtao_quality_preset(g.quality, &slices, &steps);
    s->slice_count = g.slice_count ? g.slice_count : slices;
    s->steps_per_slice = g.steps_per_slice ? g.steps_per_slice : steps;
    // The result is between 1 and 3, so the denoise loop runs at least once; a request of 7
    // becomes 3. The blur count below works the same way with a limit of 8.
    s->denoise_passes = g.denoise_passes ? (g.denoise_passes < 3 ? g.denoise_passes : 3) : 1;
    s->deint_blur_passes = g.deint_blur_passes ? (g.deint_blur_passes < 8 ? g.deint_blur_passes : 8) : 2;
    // Testing for greater than zero, instead of for zero, also sends negative and NaN values to
    // the default.
    s->radius = g.radius > 0.0f ? g.radius : 0.5f;
    s->thickness = g.thickness > 0.0f ? g.thickness : 0.25f;
    s->final_power = g.final_power > 0.0f ? g.final_power : 1.0f;
    s->quality = g.quality;
    s->upsample_mode = g.upsample == GTAO_UPSAMPLE_INLINE ? 2u : 1u;
    s->enabled = 1;
    s->intensity = 1.0f;
    s->direct_strength = 0.0f;
    s->divisor = g.resolution ? g.resolution : 2u;
    s->full_width = width ? width : 1u;
    s->full_height = height ? height : 1u;
    create_textures(s);
    // The order must match GtaoPipelineIndex, since the render functions look pipelines up by that
    // enum.
    GpuComputePipelineDesc* (*const records[GTAO_PIPELINE_COUNT])() = {
        gtao_prefilter_depth_desc, gtao_main_desc,      gtao_denoise_desc,     gtao_prepare_deint_desc,
        gtao_main_deint_desc,      gtao_blur_deint_desc, gtao_interleave_desc, gtao_upscale5_desc};
    for (u32 i = 0; i < GTAO_PIPELINE_COUNT; ++i) s->pipelines[i] = gpu_make_compute_pipeline_counted(records[i]());
}

// A zero size, as from a minimised window, counts as 1 so that the textures and the inverse sizes
// stay valid. An unchanged size returns early and keeps the textures. After a real change, handles
// taken earlier from gtao_output are stale.
void gtao_resize(GtaoState* s, u32 width, u32 height) {
    width = width ? width : 1u;
    height = height ? height : 1u;
    if (width == s->full_width && height == s->full_height) return;
    destroy_textures(s);
    s->full_width = width;
    s->full_height = height;
    create_textures(s);
}

void gtao_set_resolution(GtaoState* s, u32 divisor) {
    // Anything other than 1, 2 or 4 falls back to half size, so a request of 3 becomes 2. The
    // check comes before the comparison, so that 3 on a half-size state changes nothing.
    if (divisor != 1 && divisor != 2 && divisor != 4) divisor = 2;
    if (divisor == s->divisor) return;
    destroy_textures(s);
    s->divisor = divisor;
    create_textures(s);
}

// Only GTAO_UPSAMPLE_INLINE selects inline; every other value means the upsample pass. The mode is
// stored at full size too, where it has no effect until the divisor rises above 1.
void gtao_set_upsample(GtaoState* s, u32 mode) {
    mode = mode == GTAO_UPSAMPLE_INLINE ? 2u : 1u;
    if (mode == s->upsample_mode) return;
    destroy_textures(s);
    s->upsample_mode = mode;
    create_textures(s);
}

// At full size the result alternates between two textures depending on how many denoise passes
// ran, so the answer can change after a render. One pass ends in ao_pong, two end in ao_ping.
GpuTexture gtao_output(const GtaoState* s) {
    if (s->divisor == 1) return s->textures[s->denoise_parity ? GTAO_TEX_AO_PONG : GTAO_TEX_AO_PING];
    return s->textures[s->upsample_mode == GTAO_UPSAMPLE_INLINE ? GTAO_TEX_AO_HALF : GTAO_TEX_AO_FULL];
}

static f32 inv_or_zero(u32 v) { return v ? 1.0f / (f32)v : 0.0f; }

void gtao_fill_constants(GtaoConstants* c, const GtaoState* s, const Camera* camera, u32 frame_index,
                         const f32 view_params[3]) {
    // Clears the padding fields as well, so no stack contents reach the GPU.
    memset(c, 0, sizeof *c);
    const f32* P = camera->proj.m;
    memcpy(c->view, camera->view.m, 64);
    c->ao_size[0] = (f32)s->ao_width;
    c->ao_size[1] = (f32)s->ao_height;
    // Needs no zero check, because size_textures rounds up from a size of at least 1.
    c->inv_ao_size[0] = 1.0f / (f32)s->ao_width;
    c->inv_ao_size[1] = 1.0f / (f32)s->ao_height;
    c->full_size[0] = (f32)s->full_width;
    c->full_size[1] = (f32)s->full_height;
    c->divisor = (f32)s->divisor;
    c->four = 4.0f;
    c->depth_unpack[0] = P[14];
    c->depth_unpack[1] = P[10];
    // P[0] and P[5] are divisors here and below, so the camera's projection must have both
    // non-zero.
    c->tan_half_fov[0] = 1.0f / P[0];
    c->tan_half_fov[1] = 1.0f / P[5];
    // Maps a 0..1 screen position to view-space slopes as position x mul + add. Horizontally 0
    // gives -1 / P[0] and 1 gives +1 / P[0]; vertically the signs are reversed, because screen
    // rows count downwards while view y points up.
    c->ndc_to_view_mul[0] = 2.0f / P[0];
    c->ndc_to_view_mul[1] = -2.0f / P[5];
    c->ndc_to_view_add[0] = -1.0f / P[0];
    c->ndc_to_view_add[1] = 1.0f / P[5];
    // The same scale as ndc_to_view_mul divided by the AO size: the view-space step between
    // neighbouring AO pixels at unit depth.
    c->pixel_view_size[0] = 2.0f / (P[0] * (f32)s->ao_width);
    c->pixel_view_size[1] = -2.0f / (P[5] * (f32)s->ao_height);
    // The default radius of 0.5 reaches the shaders as 0.7285; s->radius keeps the unscaled value
    // that renderer_get_gtao_params reports.
    c->effect_radius = s->radius * 1.457f;
    c->falloff_range = 0.615f;
    c->final_power = s->final_power;
    c->sample_distribution_power = 2.0f;
    c->depth_mip_offset = 3.3f;
    c->thickness = s->thickness;
    c->denoise_blur_beta = 1.2f;
    // Keeps the low six bits, so the noise repeats every 64 frames: frame 130 uses index 2.
    c->noise_index = frame_index & 63u;
    c->slice_count = s->slice_count;
    c->steps_per_slice = s->steps_per_slice;
    c->debug_view = s->debug_view;
    c->half_size[0] = (f32)s->half_width;
    c->half_size[1] = (f32)s->half_height;
    c->inv_half_size[0] = inv_or_zero(s->half_width);
    c->inv_half_size[1] = inv_or_zero(s->half_height);
    c->aligned_size[0] = (f32)s->aligned_width;
    c->aligned_size[1] = (f32)s->aligned_height;
    c->inv_deint_size[0] = inv_or_zero(2 * s->aligned_width);
    c->inv_deint_size[1] = inv_or_zero(2 * s->aligned_height);
    c->ao_size2[0] = c->ao_size[0];
    c->ao_size2[1] = c->ao_size[1];
    c->inv_ao_size2[0] = c->inv_ao_size[0];
    c->inv_ao_size2[1] = c->inv_ao_size[1];
    c->tuning[0] = 0.98f;
    c->tuning[1] = 5.0f;
    c->tuning[2] = 0.01f;
    c->tuning[3] = 0.06f;
    memcpy(c->view_params, view_params, 12);
}

// Each pass moves its targets to write before the dispatch and back to read after it, so the next
// pass can sample them and a finished texture is always left readable.
static void to_read(GpuTexture t) { gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ); }
static void to_write(GpuTexture t) { gpu_texture_transition(t, GPU_RESOURCE_USAGE_WRITE); }
// Rounds up so that a partly covered last tile is still dispatched: 540 rows in tiles of 8 need 68
// groups, not 67.
static u32 groups(u32 n, u32 tile) { return (n + tile - 1) / tile; }

// Runs the depth chain, the main pass and the denoise passes at AO size, which equals the full
// size here. It writes denoise_parity, so gtao_output is right for this frame only after it
// returns.
static void render_full(GtaoState* s, const GtaoConstants* c, GpuTexture depth, GpuTexture normals) {
    GpuTexture* t = s->textures;
    const GpuComputePipeline* P = s->pipelines;
    const u32 gx = groups(s->ao_width, 8), gy = groups(s->ao_height, 8);

    to_write(t[GTAO_TEX_DEPTH_MIP]);
    to_read(depth);
    gpu_apply_compute_pipeline(P[GTAO_PIPE_PREFILTER_DEPTH]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    GpuComputeBindings b;
    gtao_prefilter_depth_bindings(&b, gtao_prefilter_depth_Bindings{t[GTAO_TEX_DEPTH_MIP], t[GTAO_TEX_DEPTH_MIP],
                                                                     t[GTAO_TEX_DEPTH_MIP], t[GTAO_TEX_DEPTH_MIP],
                                                                     t[GTAO_TEX_DEPTH_MIP], depth});
    // The five storage slots all name the same texture, so each must be pointed at its own mip
    // level; one dispatch then writes the whole chain.
    for (u32 m = 0; m < 5; ++m) b.storage_textures[m].mip = m;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(groups(s->ao_width, 16), groups(s->ao_height, 16), 1);
    to_read(t[GTAO_TEX_DEPTH_MIP]);

    to_write(t[GTAO_TEX_AO_PING]);
    to_write(t[GTAO_TEX_EDGES]);
    to_read(normals);
    gpu_apply_compute_pipeline(P[GTAO_PIPE_MAIN]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    gtao_main_apply_bindings(
        gtao_main_Bindings{t[GTAO_TEX_AO_PING], t[GTAO_TEX_EDGES], t[GTAO_TEX_DEPTH_MIP], normals});
    gpu_dispatch(gx, gy, 1);
    to_read(t[GTAO_TEX_AO_PING]);
    to_read(t[GTAO_TEX_EDGES]);

    // The swap at the end of each pass leaves the newest result in src. Parity starts at 0 for
    // ao_ping and flips with every pass, so three passes go pong, ping, pong and end at 1.
    GpuTexture src = t[GTAO_TEX_AO_PING], dst = t[GTAO_TEX_AO_PONG];
    s->denoise_parity = 0;
    for (u32 i = 0; i < s->denoise_passes; ++i) {
        const b32 last = i + 1 == s->denoise_passes;
        // Only the last pass blurs with the full 1.2; earlier ones use 1.2 / 5 = 0.24. This pass
        // has its own small constant block instead of GtaoConstants.
        const GtaoDenoiseParams d = {(f32)s->ao_width, (f32)s->ao_height, last ? 1.2f : 1.2f / 5.0f, last ? 1u : 0u};
        to_write(dst);
        gpu_apply_compute_pipeline(P[GTAO_PIPE_DENOISE]);
        gpu_apply_compute_uniforms(0, &d, sizeof d);
        gtao_denoise_apply_bindings(gtao_denoise_Bindings{dst, src, t[GTAO_TEX_EDGES]});
        gpu_dispatch(gx, gy, 1);
        to_read(dst);
        const GpuTexture k = src;
        src = dst;
        dst = k;
        s->denoise_parity = !s->denoise_parity;
    }
}

// Does the occlusion work on four layers packed into one texture, then writes them back as a
// single image. The layers' size comes from size_textures, so the divisor must be above 1.
static void render_deinterleaved(GtaoState* s, const GtaoConstants* c, GpuTexture depth, GpuTexture normals) {
    GpuTexture* t = s->textures;
    const GpuComputePipeline* P = s->pipelines;
    const GpuTexture dd = t[GTAO_TEX_DEPTH_DEINT];

    to_write(dd);
    to_read(depth);
    gpu_apply_compute_pipeline(P[GTAO_PIPE_PREPARE_DEINT]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    GpuComputeBindings b;
    gtao_prepare_deint_bindings(&b, gtao_prepare_deint_Bindings{dd, dd, dd, dd, depth});
    // As in the full-size chain, one texture fills several storage slots, here four, one for each
    // mip level.
    for (u32 m = 0; m < 4; ++m) b.storage_textures[m].mip = m;
    gpu_apply_compute_bindings(&b);
    // Sized by a single layer, not by the packed texture. With layers of 480 x 270 this is 60 x 34
    // groups, which covers exactly the aligned 480 x 272.
    gpu_dispatch(groups(s->half_width, 8), groups(s->half_height, 8), 1);
    to_read(dd);

    // Covers all four layers at once; the aligned sizes are multiples of 8, so the division is
    // exact.
    const u32 gx = groups(2 * s->aligned_width, 8), gy = groups(2 * s->aligned_height, 8);
    to_write(t[GTAO_TEX_AO_DEINT_PING]);
    to_write(t[GTAO_TEX_EDGES_DEINT]);
    to_read(normals);
    gpu_apply_compute_pipeline(P[GTAO_PIPE_MAIN_DEINT]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    gtao_main_deint_apply_bindings(
        gtao_main_deint_Bindings{t[GTAO_TEX_AO_DEINT_PING], t[GTAO_TEX_EDGES_DEINT], dd, normals});
    gpu_dispatch(gx, gy, 1);
    to_read(t[GTAO_TEX_AO_DEINT_PING]);
    to_read(t[GTAO_TEX_EDGES_DEINT]);

    // No parity is kept here: after the loop src holds the newest result, whichever texture that
    // is, and the last pass reads it straight into a separate output.
    GpuTexture src = t[GTAO_TEX_AO_DEINT_PING], dst = t[GTAO_TEX_AO_DEINT_PONG];
    for (u32 i = 0; i < s->deint_blur_passes; ++i) {
        to_write(dst);
        gpu_apply_compute_pipeline(P[GTAO_PIPE_BLUR_DEINT]);
        gpu_apply_compute_uniforms(0, c, sizeof *c);
        gtao_blur_deint_apply_bindings(gtao_blur_deint_Bindings{dst, src, t[GTAO_TEX_EDGES_DEINT]});
        gpu_dispatch(gx, gy, 1);
        to_read(dst);
        const GpuTexture k = src;
        src = dst;
        dst = k;
    }

    const GpuTexture out = gtao_output(s);
    to_write(out);
    // Inline mode stops at AO size and leaves the scaling to the lighting. The other branch writes
    // at full size, so it also binds the scene's own depth and dispatches by the full size in
    // tiles of 16.
    if (s->upsample_mode == GTAO_UPSAMPLE_INLINE) {
        gpu_apply_compute_pipeline(P[GTAO_PIPE_INTERLEAVE]);
        gpu_apply_compute_uniforms(0, c, sizeof *c);
        gtao_interleave_apply_bindings(gtao_interleave_Bindings{out, src, t[GTAO_TEX_EDGES_DEINT], dd});
        gpu_dispatch(groups(s->ao_width, 8), groups(s->ao_height, 8), 1);
    } else {
        gpu_apply_compute_pipeline(P[GTAO_PIPE_UPSCALE5]);
        gpu_apply_compute_uniforms(0, c, sizeof *c);
        gtao_upscale5_apply_bindings(gtao_upscale5_Bindings{out, src, t[GTAO_TEX_EDGES_DEINT], dd, depth});
        gpu_dispatch(groups(s->full_width, 16), groups(s->full_height, 16), 1);
    }
    to_read(out);
}

b32 gtao_render(GtaoState* s, const Camera* camera, GpuTexture depth, GpuTexture normals, u32 frame_index,
                const f32 view_params[3]) {
    // Waits for all eight pipelines although one mode uses only some of them, so a later switch of
    // resolution or upsample mode does not have to wait for compilation. Returning before any work
    // leaves textures and parity untouched.
    for (const GpuComputePipeline& p : s->pipelines)
        if (gpu_compute_pipeline_status(p) != GPU_PIPELINE_READY) return 0;
    GtaoConstants c;
    gtao_fill_constants(&c, s, camera, frame_index, view_params);
    if (s->divisor == 1) render_full(s, &c, depth, normals);
    else render_deinterleaved(s, &c, depth, normals);
    return 1;
}

// Releases the GPU objects but not the state itself, which belongs to the caller. Handles are
// cleared, so calling it twice is harmless.
void gtao_destroy(GtaoState* s) {
    destroy_textures(s);
    for (GpuComputePipeline& p : s->pipelines) {
        if (p.id) gpu_destroy_compute_pipeline_counted(p);
        p = GpuComputePipeline{};
    }
}

// ---------------------------------------------------------------------------
// Feature

static void publish(Renderer* r, GtaoState* s) {
    // Has to follow anything that may change what gtao_output returns, or the "qv_ao" output would
    // go on naming a destroyed or outdated texture. It needs s->handle, so the feature must
    // already be registered.
    renderer_feature_set_output(&r->features, s->handle, "qv_ao", gpu_texture_id(gtao_output(s)));
}

static void gtao_record(Renderer* r, void* context, void* user) {
    GtaoState* s = (GtaoState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    QvAoInput in = {};
    // The value the lighting sees whenever the condition below fails; the slot is still uploaded
    // at the end, so last frame's index does not linger.
    in.ao_index = -1;
    in.intensity = s->intensity;
    in.direct_strength = s->direct_strength;
    f32 vp[3];
    renderer_get_view_params(vp, r);
    // While the passes still compile the output holds nothing yet: the lighting sees no occlusion.
    if (s->enabled && p->camera && p->scene_depth.generation && p->structure_normals.generation &&
        gtao_render(s, p->camera, p->scene_depth, p->structure_normals, p->frame_counter, vp)) {
        const GpuTexture out = gtao_output(s);
        // Repeated every frame because the denoise passes decide which of the two full-size
        // textures holds the result.
        publish(r, s);
        in.ao_index = (i32)gpu_get_texture_srv_index(out);
        // At full size the mode may still say inline, but the result already matches the screen,
        // so the divisor is tested as well.
        if (s->divisor > 1 && s->upsample_mode == GTAO_UPSAMPLE_INLINE) {
            in.inline_upsample = 1;
            in.depth_unpack[0] = p->camera->proj.m[14];
            in.depth_unpack[1] = p->camera->proj.m[10];
            in.view_params[0] = vp[0];
            in.view_params[1] = vp[1];
            in.ao_size[0] = (f32)s->ao_width;
            in.ao_size[1] = (f32)s->ao_height;
            in.divisor = (f32)s->divisor;
        }
        if (s->debug_view) renderer_set_debug_view(r, out);
    }
    renderer_set_uniforms(r, s->handle, "_QvAoInput", &in, sizeof in);
}

static void gtao_resize_callback(Renderer* r, const RendererFeatureSizes* sizes, void* user) {
    GtaoState* s = (GtaoState*)user;
    gtao_resize(s, sizes->render_width, sizes->render_height);
    publish(r, s);
}

static void gtao_destroy_callback(Renderer*, void* user) {
    GtaoState* s = (GtaoState*)user;
    gtao_destroy(s);
    // The state carries its allocator because the callback is given only the state; nothing may
    // touch s after this.
    s->allocator->free(s->allocator->user, s);
}

// Maps the renderer's level to a preset and a divisor together: 0 is LOW at quarter size, 1 MEDIUM
// and 2 HIGH at half, 3 and above ULTRA at full. It replaces slice and step counts that were set
// explicitly in the settings.
static void gtao_set_quality(Renderer* r, u32 level, void* user) {
    GtaoState* s = (GtaoState*)user;
    static const u32 quality[4] = {GTAO_QUALITY_LOW, GTAO_QUALITY_MEDIUM, GTAO_QUALITY_HIGH, GTAO_QUALITY_ULTRA};
    static const u32 divisor[4] = {4, 2, 2, 1};
    const u32 i = level < 3 ? level : 3;
    if (s->intensity < 0.0f) s->intensity = 0.0f;
    gtao_set_resolution(s, divisor[i]);
    publish(r, s);
    gtao_quality_preset(quality[i], &s->slice_count, &s->steps_per_slice);
    s->quality = quality[i];
}

u32 renderer_gtao_add(Renderer* r, Allocator* allocator, const GtaoSettings* settings) {
    RendererTargetLayout layout;
    renderer_get_phase_target_layout(&layout, r, RENDERER_PHASE_DEPTH_PREPASS);
    // Checked before anything is allocated, so this failure has nothing to undo.
    if (!layout.normals_prepass) {
        QV_ERROR("features", GTAO_MSG_NO_NORMALS);
        return 0;
    }
    GtaoState* s = feature_alloc<GtaoState>(allocator);
    s->allocator = allocator;
    u32 w, h;
    renderer_get_render_size(r, &w, &h);
    gtao_init(s, settings, w, h);
    RendererFeatureDesc d = {};
    d.name = GTAO_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = gtao_record;
    d.reads = RENDERER_READS_DEPTH | RENDERER_READS_NORMALS;
    // The white default reads as 1, meaning unoccluded, when no texture has been set for the
    // output.
    d.outputs[0] = {"qv_ao", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    d.lighting_slots = 32u;
    d.resize = gtao_resize_callback;
    d.destroy = gtao_destroy_callback;
    d.set_quality = gtao_set_quality;
    d.order = -1000000;
    s->handle = renderer_add_feature(&r->features, &d);
    // A zero handle means registration failed. The destroy callback is not relied on here, so the
    // GPU objects and the memory are released by hand in the same order.
    if (!s->handle) {
        gtao_destroy(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    publish(r, s);
    return s->handle;
}

// Clears the output first, so an absent feature reports zeros, enabled included.
void renderer_get_gtao_params(RendererGtaoParams* out, Renderer* r) {
    memset(out, 0, sizeof *out);
    GtaoState* s = feature_state<GtaoState>(r, GTAO_FEATURE_NAME);
    if (!s) return;
    out->enabled = s->enabled;
    out->resolution = (GtaoResolution)s->divisor;
    out->quality = (GtaoQuality)s->quality;
    out->upsample = (GtaoUpsample)s->upsample_mode;
    out->intensity = s->intensity;
    out->radius = s->radius;
    out->thickness = s->thickness;
    out->final_power = s->final_power;
    out->direct_strength = s->direct_strength;
    out->debug_view = s->debug_view;
}

// Zero in resolution or upsample keeps the current value, so parameters read with
// renderer_get_gtao_params can be edited and passed back without recreating textures. Radius,
// thickness and final power likewise ignore values not above 0, whereas an intensity not above 0
// is stored as 0.
u32 renderer_set_gtao_params(Renderer* r, const RendererGtaoParams* p) {
    GtaoState* s = feature_state<GtaoState>(r, GTAO_FEATURE_NAME);
    if (!s || !p) return 0;
    s->enabled = p->enabled ? 1 : 0;
    s->intensity = p->intensity > 0.0f ? p->intensity : 0.0f;
    if (p->resolution) gtao_set_resolution(s, p->resolution);
    if (p->upsample) gtao_set_upsample(s, p->upsample);
    if (p->resolution || p->upsample) publish(r, s);
    // A non-zero quality overwrites the slice and step counts, even ones given explicitly in
    // GtaoSettings; 0 leaves them alone.
    if (p->quality) gtao_quality_preset(p->quality, &s->slice_count, &s->steps_per_slice);
    s->quality = p->quality;
    s->direct_strength = p->direct_strength;
    s->debug_view = p->debug_view;
    if (p->radius > 0.0f) s->radius = p->radius;
    if (p->thickness > 0.0f) s->thickness = p->thickness;
    if (p->final_power > 0.0f) s->final_power = p->final_power;
    return s->debug_view;
}

// Reports the full render size, not the smaller AO size. The returned pointer is the feature's own
// state, null when the feature is absent; the caller must not free it.
void* renderer_gtao_size(Renderer* r, u32* width, u32* height) {
    GtaoState* s = feature_state<GtaoState>(r, GTAO_FEATURE_NAME);
    *width = s ? s->full_width : 0;
    *height = s ? s->full_height : 0;
    return s;
}

// The handle goes stale when the size, divisor or upsample mode changes, and at full size the
// result may move to the other texture, so fetch it again instead of keeping it.
GpuTexture renderer_gtao_texture(Renderer* r) {
    GtaoState* s = feature_state<GtaoState>(r, GTAO_FEATURE_NAME);
    return s ? gtao_output(s) : GpuTexture{};
}
