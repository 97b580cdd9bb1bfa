// The temporal upscaler's back end: the hardware upscaler when the GPU layer offers one, else the
// software passes (reconstruct-and-dilate, reactive masks, luminance pyramid and exposure, depth
// clip, locks, the resolve at output size), in the desktop or the mobile variant.
#include "qv/src/engine/rendering/features/taau.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/os/os_init.h"

// A zeroed handle has generation 0, so this doubles as the test for "never created, or already
// destroyed and cleared".
static b32 live(u64 id) { return gpu_handle_generation(id) != 0; }
static const char* variant_name(const TaauState* s) { return s->mobile ? "mobile" : "desktop"; }

// ---------------------------------------------------------------------------
// Resources

static GpuTexture storage(const char* name, u32 format, u32 width, u32 height, u32 mips = 1) {
    return render_storage_texture(name, GPU_TEXTURE_KIND_2D, format, width, height, mips);
}

// The element stride is 4 bytes and no initial contents are passed, so whatever reads such a
// buffer depends on an earlier pass having written it.
static GpuBuffer rw_buffer(const char* label, u32 size) {
    return render_storage_buffer(size, 4, nullptr, 0, label);
}

// Sets no depth format, so these targets carry colour attachments alone. `formats` must hold at
// least `count` entries.
static GpuRenderTarget target(const char* name, u32 width, u32 height, u32 count, const u32* formats) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = width;
    d.height = height;
    d.color_count = count;
    for (u32 i = 0; i < count; ++i) d.color_formats[i] = formats[i];
    return gpu_make_render_target(&d);
}

// Counts the levels from the larger side down to 1 texel, capped at the storage mip limit. 1920 x
// 1080 halves as 960, 480, 240, 120, 60, 30, 15, 7, 3, 1, which gives 11 levels before the cap. A
// size of 0 still yields 1.
static u32 mip_chain(u32 width, u32 height) {
    u32 m = width > height ? width : height, levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels < GPU_TEXTURE_MAX_STORAGE_MIPS ? levels : GPU_TEXTURE_MAX_STORAGE_MIPS;
}

// Allocates for the current sizes and the variant in s->mobile, which must be decided beforehand.
// It overwrites the handles without releasing them, so destroy_resources has to run first when
// resources exist. Working textures take the render size; the resolve targets take the output
// size.
static void create_resources(TaauState* s) {
    const u32 w = s->render_width, h = s->render_height;
    // One 4-byte element per render pixel.
    s->recon_prev_depth = rw_buffer("taau recon-prev-depth", w * h * 4);
    s->exposure = rw_buffer("taau exposure", 8);
    // Textures and targets in pairs alternate between frames: one is written while the other still
    // holds the previous frame's result.
    s->dilated[0] = storage("taau: dilated[0]", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->dilated[1] = storage("taau: dilated[1]", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->luma_mip_count = mip_chain(w, h);
    s->luma_mip = storage("taau: luma_mip", GPU_TEXTURE_FORMAT_R32F, w, h, s->luma_mip_count);
    // The second pyramid texture has the full chain as well, so level i sits at mip i in whichever
    // texture holds it.
    s->luma_mip_odd = storage("taau: luma_mip odd", GPU_TEXTURE_FORMAT_R32F, w, h, s->luma_mip_count);
    s->new_locks = storage("taau: new_locks", GPU_TEXTURE_FORMAT_R32F, w, h);
    if (s->mobile) {
        // These format lists must equal the ones create_pipelines uses for the mobile pipelines,
        // since a pipeline is built for the attachment formats of its target.
        static const u32 clip[2] = {GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};
        static const u32 out[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_R8};
        for (u32 i = 0; i < 2; ++i) {
            s->depthclip[i] = target("taau mobile depthclip", w, h, 2, clip);
            s->resolve[i] = target("taau mobile resolve mrt", s->output_width, s->output_height, 3, out);
        }
        // The desktop-only textures keep their zero handles here, which destroy_resources skips.
        return;
    }
    // Must match the desktop format list in create_pipelines.
    static const u32 out[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};
    s->dilated_reactive = storage("taau: dilated_reactive", GPU_TEXTURE_FORMAT_RGBA8, w, h);
    s->gen_reactive = storage("taau: gen_reactive", GPU_TEXTURE_FORMAT_RGBA8, w, h);
    s->prev_pre_alpha[0] = storage("taau: prev_pre_alpha[0]", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->prev_pre_alpha[1] = storage("taau: prev_pre_alpha[1]", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->prev_post_alpha[0] = storage("taau: prev_post_alpha[0]", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->prev_post_alpha[1] = storage("taau: prev_post_alpha[1]", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->prepared = storage("taau: prepared", GPU_TEXTURE_FORMAT_RGBA16F, w, h);
    s->accumulation[0] = storage("taau: accumulation[0]", GPU_TEXTURE_FORMAT_R32F, w, h);
    s->accumulation[1] = storage("taau: accumulation[1]", GPU_TEXTURE_FORMAT_R32F, w, h);
    for (u32 i = 0; i < 2; ++i) s->resolve[i] = target("taau resolve mrt", s->output_width, s->output_height, 3, out);
}

static void destroy_texture(GpuTexture* t) {
    if (t->generation) gpu_destroy_texture(*t);
    *t = GpuTexture{};
}

// Works for either variant and for a partly filled state: empty handles are skipped and released
// ones are zeroed, so a second call finds nothing to free.
static void destroy_resources(TaauState* s) {
    GpuBuffer* buffers[2] = {&s->recon_prev_depth, &s->exposure};
    for (GpuBuffer* b : buffers) {
        if (live(b->id)) gpu_destroy_buffer(*b);
        *b = GpuBuffer{};
    }
    GpuTexture* textures[] = {&s->dilated[0], &s->dilated[1], &s->luma_mip, &s->luma_mip_odd, &s->new_locks, &s->dilated_reactive,
                              &s->gen_reactive, &s->prev_pre_alpha[0], &s->prev_pre_alpha[1], &s->prev_post_alpha[0],
                              &s->prev_post_alpha[1], &s->prepared, &s->accumulation[0], &s->accumulation[1]};
    for (GpuTexture* t : textures) destroy_texture(t);
    for (u32 i = 0; i < 2; ++i) {
        if (s->resolve[i].id) gpu_destroy_render_target(s->resolve[i]);
        if (s->depthclip[i].id) gpu_destroy_render_target(s->depthclip[i]);
        s->resolve[i] = s->depthclip[i] = GpuRenderTarget{};
    }
}

// Copies the shared built-in record before changing it, then fixes the state a full-screen draw
// needs: no culling, no depth, one sample, and the attachment formats of the target it will draw
// into.
static GpuPipeline full_screen(const GpuPipelineDesc* record, u32 count, const u32* formats) {
    GpuPipelineDesc d = *record;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.sample_count = 1;
    d.color_attachment_count = count;
    for (u32 i = 0; i < count; ++i) d.color_formats[i] = formats[i];
    return gpu_make_pipeline(&d);
}

// Nothing here depends on the render or output size, which is why a resize in software mode
// rebuilds the resources but keeps the pipelines. The choice of variant must agree with
// create_resources.
static void create_pipelines(TaauState* s) {
    s->scatter = gpu_make_compute_pipeline(taau_scatter_desc());
    s->luma_pyramid = gpu_make_compute_pipeline(taau_lumapyramid_desc());
    s->luma_downsample = gpu_make_compute_pipeline(taau_lumadownsample_desc());
    s->exposure_pass = gpu_make_compute_pipeline(taau_exposure_desc());
    s->lock = gpu_make_compute_pipeline(taau_lock_desc());
    if (s->mobile) {
        static const u32 clip[2] = {GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};
        static const u32 out[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_R8};
        s->depth_clip_mobile = full_screen(taau_depthclip_mobile_desc(), 2, clip);
        s->resolve_pipeline = full_screen(taau_mobile_desc(), 3, out);
        return;
    }
    static const u32 out[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};
    s->tcr_autogen = gpu_make_compute_pipeline(taau_tcr_autogen_desc());
    s->depth_clip = gpu_make_compute_pipeline(taau_depthclip_desc());
    s->resolve_pipeline = full_screen(taau_desc(), 3, out);
}

// Lists the pipelines of both variants; those the running variant did not create have empty
// handles and are passed over.
static void destroy_pipelines(TaauState* s) {
    GpuComputePipeline* cs[] = {&s->scatter, &s->tcr_autogen, &s->luma_pyramid, &s->luma_downsample,
                                &s->exposure_pass, &s->depth_clip, &s->lock};
    for (GpuComputePipeline* c : cs) {
        if (live(c->id)) gpu_destroy_compute_pipeline(*c);
        *c = GpuComputePipeline{};
    }
    GpuPipeline* gs[] = {&s->resolve_pipeline, &s->depth_clip_mobile};
    for (GpuPipeline* g : gs) {
        if (g->generation) gpu_destroy_pipeline(*g);
        *g = GpuPipeline{};
    }
}

static void create_software(TaauState* s) {
    // Equivalent to: not forced to desktop, and either mobile is preferred or the platform is
    // mobile. With both switches set, force_desktop wins; with neither, a phone gets mobile and a
    // PC gets desktop. The choice is made before the two calls below because both branch on it.
    s->mobile = !(s->force_desktop || (!s->prefer_mobile && !os_is_mobile()));
    create_resources(s);
    create_pipelines(s);
}

static void destroy_software(TaauState* s) {
    destroy_resources(s);
    destroy_pipelines(s);
}

// Both ends of the range are inclusive. The limits are those stored by the last create_hw_upscaler
// call, so they describe the output size of that call.
static b32 render_size_in_range(const TaauState* s) {
    return s->render_width >= s->min_width && s->render_width <= s->max_width && s->render_height >= s->min_height &&
           s->render_height <= s->max_height;
}

// Tries to make the hardware upscaler for the current sizes and returns whether it exists. It
// overwrites s->upscaler, so a live one must be destroyed first. Software resources are left
// alone, which lets callers create first and drop the software path only on success.
static b32 create_hw_upscaler(TaauState* s) {
    // The && order matters: the limits are compared only after the query has filled them in. A
    // render size outside the range also clears range_valid.
    s->range_valid = gpu_upscaler_input_size_range(s->output_width, s->output_height, &s->min_width, &s->min_height,
                                                   &s->max_width, &s->max_height) &&
                     render_size_in_range(s);
    GpuTemporalUpscalerDesc d = {};
    // With a valid range the upscaler is made for the largest input, so later render sizes inside
    // the range can reuse it. Without one it is made for exactly the current render size, and the
    // minimum is passed as 0.
    d.input_width = s->range_valid ? s->max_width : s->render_width;
    d.input_height = s->range_valid ? s->max_height : s->render_height;
    d.output_width = s->output_width;
    d.output_height = s->output_height;
    d.min_input_width = s->range_valid ? s->min_width : 0;
    d.min_input_height = s->range_valid ? s->min_height : 0;
    d.color_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.motion_format = GPU_TEXTURE_FORMAT_RG16F;
    d.output_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    // The 0x100 bit follows linear_depth, as does the depth texture taau_render hands over. The
    // two must stay in step.
    d.options = 3 | (s->linear_depth ? 0x100u : 0u);
    d.depth_inverted = 1;
    // Scales the stored motion to render pixels, with the sign of y opposite to x. At 1920 x 1080
    // the factors are -960 and 540, so a motion of 0.1 in x becomes -96 pixels.
    d.motion_scale_x = -0.5f * (f32)s->render_width;
    d.motion_scale_y = 0.5f * (f32)s->render_height;
    s->upscaler = gpu_make_temporal_upscaler(&d);
    s->hardware = live(s->upscaler.id);
    return s->hardware;
}

// The phase count comes from the render and output widths, so this must run again whenever either
// changes. taau_jitter and resolve_uniforms take the frame counter modulo the result, so it must
// not be 0.
static void set_phases(TaauState* s) {
    RendererJitterPhases p;
    s->phases = renderer_jitter_phase_count(&p, s->render_width, s->output_width);
}

// ---------------------------------------------------------------------------
// Life

void taau_init(TaauState* s, const TaauDesc* desc) {
    // Clears the whole state without releasing anything, so a state in use needs taau_destroy
    // first. The zeros also mean no valid history, frame counter 0 and both alternating indices at
    // 0.
    memset(s, 0, sizeof *s);
    s->render_width = desc->render_width;
    s->render_height = desc->render_height;
    s->output_width = desc->output_width;
    s->output_height = desc->output_height;
    s->scale = desc->render_scale;
    set_phases(s);
    s->sharpness = desc->sharpness > 0.0f ? desc->sharpness : TAAU_DEFAULT_SHARPNESS;
    s->no_hardware = desc->no_hardware;
    s->prefer_mobile = desc->prefer_mobile;
    s->force_desktop = desc->force_desktop;
    s->linear_depth = desc->upscaler_linear_depth;
    const b32 supported = !s->no_hardware && gpu_supports_temporal_upscale();
    // Hardware is tried first, and its success returns before any software texture or pipeline is
    // made. The two back ends do not exist side by side after this function.
    if (supported && create_hw_upscaler(s)) {
        QV_INFO("rendering", TAAU_MSG_HARDWARE, s->render_width, s->render_height, s->output_width, s->output_height,
                s->min_width, s->min_height, s->max_width, s->max_height);
        return;
    }
    create_software(s);
    // `supported` is already false when hardware was refused, so no_hardware is tested first to
    // keep that case from being logged as "unsupported".
    const char* reason = s->no_hardware ? "not requested" : supported ? "creation failed" : "unsupported";
    QV_INFO("rendering", TAAU_MSG_SOFTWARE, variant_name(s), s->render_width, s->render_height, s->output_width,
            s->output_height, reason);
}

// Frees the back end that is active. After a hardware destroy the flag is 0, so a repeated call
// takes the software branch and finds empty handles.
void taau_destroy(TaauState* s) {
    if (s->hardware) {
        gpu_destroy_temporal_upscaler(s->upscaler);
        s->upscaler = GpuTemporalUpscaler{};
        s->hardware = 0;
        return;
    }
    destroy_software(s);
}

void taau_resize(TaauState* s, u32 render_width, u32 render_height, u32 output_width, u32 output_height) {
    // Unchanged sizes return before the history is touched, so calling this each frame with the
    // same values does not restart accumulation.
    if (render_width == s->render_width && render_height == s->render_height && output_width == s->output_width &&
        output_height == s->output_height)
        return;
    // The scale is taken from the widths alone: 1280 to 1920 gives about 0.667. An output width of
    // 0 gives 1 and avoids the division.
    s->scale = output_width ? (f32)render_width / (f32)output_width : 1.0f;
    // Must be computed before the new sizes are stored below; afterwards the comparison would be
    // true every time.
    const b32 output_same = output_width == s->output_width && output_height == s->output_height;
    s->render_width = render_width;
    s->render_height = render_height;
    s->output_width = output_width;
    s->output_height = output_height;
    set_phases(s);
    // Accumulated pixels belong to the old sizes, so the next rendered frame starts over, even
    // when the hardware upscaler itself is kept.
    s->history_valid = 0;
    if (s->hardware) {
        // The stored range holds for one output size, hence output_same. If the range were 1280 x
        // 720 to 1920 x 1080, a change from 1920 x 1080 to 1600 x 900 would keep the upscaler; a
        // new output size recreates it.
        if (s->range_valid && output_same && render_size_in_range(s)) return;
        gpu_destroy_temporal_upscaler(s->upscaler);
        s->upscaler = GpuTemporalUpscaler{};
        if (create_hw_upscaler(s)) return;
        // No software resources exist while hardware runs, so the full set is built here,
        // including the choice of variant and the pipelines.
        create_software(s);
        QV_WARN("rendering", TAAU_MSG_HARDWARE_FAILED, render_width, render_height, output_width, output_height,
                variant_name(s));
        return;
    }
    // A state running in software tries for hardware again on each change of size unless it was
    // refused. Creation comes before destruction, so a failed attempt leaves the software path
    // whole.
    if (!s->no_hardware && gpu_supports_temporal_upscale() && create_hw_upscaler(s)) {
        destroy_software(s);
        QV_INFO("rendering", TAAU_MSG_HARDWARE_RESIZED, render_width, render_height, output_width, output_height);
        return;
    }
    // The variant stays as it was, so the new targets still match the formats of the existing
    // pipelines.
    destroy_resources(s);
    create_resources(s);
}

// Moves a running software state to hardware and returns 1 when hardware is active afterwards. It
// does not consult no_hardware, so a state started with hardware refused can still be promoted. On
// failure the software path and its history go on unchanged.
b32 taau_try_hardware(TaauState* s) {
    if (s->hardware) return 1;
    if (!gpu_supports_temporal_upscale() || !create_hw_upscaler(s)) return 0;
    destroy_software(s);
    // The new upscaler has not seen the frames the software path accumulated, so its first frame
    // must be a reset.
    s->history_valid = 0;
    return 1;
}

// Call once per frame before taau_render, with a freshly built projection: the offset is
// subtracted in place, so a second call on the same matrix would add up. The stored jitter is what
// the render step later reports to the upscaler or shader.
void taau_jitter(TaauState* s, f32 projection[16], f32 out_jitter[2]) {
    f32 hx, hy;
    // The sequence starts at 1, so the phase is shifted by one. Frame 0 uses index 1, which is
    // (1/2, 1/3) and gives a jitter of (0, -1/6) pixel.
    temporal_halton(s->frame_counter % s->phases + 1, &hx, &hy);
    s->jitter_x = hx - 0.5f;
    s->jitter_y = hy - 0.5f;
    // Clip space spans 2 units across the render width, so a jitter of j pixels is 2j / width, and
    // 2 * hx - 1 is 2 * jitter_x. For frame 0 at height 1080, element 9 changes by (1/3) / 1080.
    projection[8] -= (2.0f * hx - 1.0f) / (f32)s->render_width;
    projection[9] -= (2.0f * hy - 1.0f) / (f32)s->render_height;
    out_jitter[0] = s->jitter_x;
    out_jitter[1] = s->jitter_y;
}

// ---------------------------------------------------------------------------
// Frame

struct TaauResolveUniforms {
    // Uniform block of the resolve in both variants: eight 4-byte words whose order is the layout
    // handed over, so fields must not be moved. zero and zero2 stay 0.
    f32 reset, jitter_x, minus_jitter_y, phases, zero, exposure_ratio;
    u32 jitter_index;
    f32 zero2;
};
// Shared by the desktop compute pass and the mobile draw. The first two words are integers and the
// rest are floats, 32 bytes in total.
struct TaauDepthClipUniforms {
    u32 render_width, render_height;
    f32 near_plane, far_plane, diagonal, output_width, output_height, reset;
};

static b32 compute_ready(GpuComputePipeline p) { return gpu_compute_pipeline_status(p) == GPU_PIPELINE_READY; }
static b32 graphics_ready(GpuPipeline p) { return gpu_pipeline_status(p) == GPU_PIPELINE_READY; }

// Asks only for the pipelines the current variant created; the other variant's handles are empty
// and must not hold back rendering.
static b32 pipelines_ready(const TaauState* s) {
    b32 ok = compute_ready(s->scatter) && compute_ready(s->luma_pyramid) && compute_ready(s->luma_downsample) &&
             compute_ready(s->exposure_pass) && compute_ready(s->lock) && graphics_ready(s->resolve_pipeline);
    if (s->mobile) return ok && graphics_ready(s->depth_clip_mobile);
    return ok && compute_ready(s->tcr_autogen) && compute_ready(s->depth_clip);
}

// An empty pass: load_color stays 0, so beginning the pass clears the colour attachments, and
// nothing is drawn. begin_target sets load_color to keep them instead.
static void clear_colour(GpuRenderTarget t) {
    GpuPassDesc pass = {};
    pass.render_target = t;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    gpu_end_pass();
}

static void transition_read(const GpuTexture* textures, u32 count) {
    for (u32 i = 0; i < count; ++i) gpu_texture_transition(textures[i], GPU_RESOURCE_USAGE_READ);
}

// `count` must be the attachment count of the target: 3 for the resolve targets, 2 for the mobile
// depth-clip targets.
static void transition_target_read(GpuRenderTarget t, u32 count) {
    for (u32 i = 0; i < count; ++i) gpu_texture_transition(gpu_get_render_target_color_texture(t, i), GPU_RESOURCE_USAGE_READ);
}

// Runs first in both variants: it writes dilated[d] and the reconstructed depth buffer that the
// depth clip and lock passes bind later.
static void scatter(TaauState* s, const TaauInputs* in, u32 d) {
    gpu_apply_compute_pipeline(s->scatter);
    const u32 w = s->render_width, h = s->render_height;
    u32 u[4] = {w, h, 0, 0};
    const f32 ow = (f32)s->output_width, oh = (f32)s->output_height;
    // The block mixes types: two integers, then two floats. The float bits are copied into the
    // integer array, since an assignment would convert 1920.0f to the integer 1920.
    memcpy(&u[2], &ow, 4);
    memcpy(&u[3], &oh, 4);
    taau_scatter_apply_uniforms(u);
    taau_scatter_Bindings b = {};
    b.buffer_u1 = s->recon_prev_depth;
    b.storage_u0 = s->dilated[d];
    b.depth = in->linear_depth;
    b.velocity = in->motion_vectors;
    taau_scatter_apply_bindings(b);
    taau_scatter_dispatch(w, h);
    gpu_texture_transition(s->dilated[d], GPU_RESOURCE_USAGE_READ);
}

// The texture holding pyramid level i.
static GpuTexture luma_level(const TaauState* s, u32 i) { return i & 1 ? s->luma_mip_odd : s->luma_mip; }

// Builds the luminance pyramid one level at a time and feeds its last level to the exposure pass.
// The steps form a chain, so each level must be finished before the next one reads it.
static void luma_and_exposure(TaauState* s, const TaauInputs* in) {
    const u32 w = s->render_width, h = s->render_height;
    gpu_apply_compute_pipeline(s->luma_pyramid);
    taau_lumapyramid_Bindings lb = {};
    lb.storage_u0 = s->luma_mip;
    lb.color = in->scene_color;
    GpuComputeBindings b;
    gpu_apply_compute_bindings(taau_lumapyramid_bindings(&b, lb));
    taau_lumapyramid_dispatch(w, h);
    // Each level is readable as soon as it is written: the whole texture then stays in one state,
    // which the next level's sampling needs.
    gpu_texture_transition(s->luma_mip, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(s->luma_downsample);
    for (u32 i = 1; i < s->luma_mip_count; ++i) {
        // Tells the shader which mip to sample. The source texture is bound whole, so the level
        // has to come through the uniforms.
        const u32 u[4] = {i - 1, 0, 0, 0};
        taau_lumadownsample_apply_uniforms(u);
        taau_lumadownsample_Bindings db = {};
        db.storage_u0 = luma_level(s, i);
        db.mip_in = luma_level(s, i - 1);
        taau_lumadownsample_bindings(&b, db);
        // Directs the write to mip i, and must follow the call that fills `b`, which would
        // otherwise overwrite it.
        b.storage_textures[0].mip = i;
        gpu_apply_compute_bindings(&b);
        const u32 lw = w >> i, lh = h >> i;
        // Rounds up to groups of 8 texels, with at least one group: a 60-texel side gives (60 + 7)
        // / 8 = 8 groups. In a narrow image the short side can shift down to 0, as 16 >> 5 does,
        // and still gets one group.
        gpu_dispatch(lw > 8 ? (lw + 7) / 8 : 1, lh > 8 ? (lh + 7) / 8 : 1, 1);
        gpu_texture_transition(luma_level(s, i), GPU_RESOURCE_USAGE_READ);
    }
    gpu_apply_compute_pipeline(s->exposure_pass);
    // The second value is 1 on a frame without history. The third is the index of the last pyramid
    // level, 10 for an 11-level chain.
    const f32 eu[4] = {in->frame_time_ms, s->history_valid ? 0.0f : 1.0f, (f32)(s->luma_mip_count - 1), 0.0f};
    taau_exposure_apply_uniforms(eu);
    taau_exposure_Bindings xb = {};
    xb.buffer_u0 = s->exposure;
    // The last level can be in either texture depending on the parity of its index, so it must be
    // looked up rather than assumed.
    xb.luma_mip = luma_level(s, s->luma_mip_count - 1);
    taau_exposure_apply_bindings(xb);
    taau_exposure_dispatch(1);
}

// Takes `prepared` as a parameter because the variants keep it in different places: a storage
// texture on desktop, attachment 0 of the depth-clip target on mobile. It runs after the depth
// clip, which produces it, and before the resolve, which reads new_locks.
static void lock_pass(TaauState* s, GpuTexture prepared) {
    gpu_apply_compute_pipeline(s->lock);
    const u32 u[4] = {s->render_width, s->render_height, 0, 0};
    taau_lock_apply_uniforms(u);
    taau_lock_Bindings b = {};
    b.buffer_u1 = s->recon_prev_depth;
    b.storage_u0 = s->new_locks;
    b.prepared = prepared;
    taau_lock_apply_bindings(b);
    taau_lock_dispatch(s->render_width, s->render_height);
    gpu_texture_transition(s->new_locks, GPU_RESOURCE_USAGE_READ);
}

static TaauDepthClipUniforms depth_clip_uniforms(const TaauState* s, const TaauInputs* in) {
    TaauDepthClipUniforms u = {};
    u.render_width = s->render_width;
    u.render_height = s->render_height;
    u.near_plane = in->near_plane;
    u.far_plane = in->far_plane;
    // Length of the ray to a frustum corner at depth 1. Half-angle tangents of 1 and 0.75 give
    // sqrt(1 + 1 + 0.5625), about 1.60.
    u.diagonal = sqrtf(in->tan_half_x * in->tan_half_x + 1.0f + in->tan_half_y * in->tan_half_y);
    u.output_width = (f32)s->output_width;
    u.output_height = (f32)s->output_height;
    u.reset = s->history_valid ? 0.0f : 1.0f;
    return u;
}

static TaauResolveUniforms resolve_uniforms(const TaauState* s) {
    TaauResolveUniforms u = {};
    u.reset = s->history_valid ? 0.0f : 1.0f;
    u.jitter_x = s->jitter_x;
    u.minus_jitter_y = -s->jitter_y;
    u.phases = (f32)s->phases;
    u.exposure_ratio = s->exposure_ratio;
    // The same phase taau_jitter used this frame, without its shift by one. That holds because
    // frame_counter advances only after the passes are recorded.
    u.jitter_index = s->frame_counter % s->phases;
    return u;
}

static void begin_target(GpuRenderTarget t) {
    GpuPassDesc pass = {};
    pass.render_target = t;
    pass.load_color = 1;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
}

// `o` is the slot written this frame, `p` the slot holding the previous frame, and `d` the dilated
// texture being written. Each pass consumes outputs of earlier ones, so the order is fixed:
// scatter, reactive masks, luminance and exposure, depth clip, locks, resolve.
static void render_desktop(TaauState* s, const TaauInputs* in, u32 o, u32 p, u32 d) {
    const u32 w = s->render_width, h = s->render_height;
    scatter(s, in, d);

    gpu_apply_compute_pipeline(s->tcr_autogen);
    const f32 tu[4] = {0.05f, 1.0f, 1.0f, 0.9f};
    taau_tcr_autogen_apply_uniforms(tu);
    taau_tcr_autogen_Bindings tb = {};
    tb.storage_u0 = s->gen_reactive;
    tb.storage_u1 = s->prev_pre_alpha[o];
    tb.storage_u2 = s->prev_post_alpha[o];
    tb.opaque = in->opaque_color;
    tb.color = in->scene_color;
    tb.velocity = in->motion_vectors;
    tb.prev_pre_alpha = s->prev_pre_alpha[p];
    tb.prev_post_alpha = s->prev_post_alpha[p];
    taau_tcr_autogen_apply_bindings(tb);
    taau_tcr_autogen_dispatch(w, h);
    // The depth clip reads gen_reactive later in this frame; the two alpha textures are read as
    // the previous slot by the next frame.
    const GpuTexture reactive[3] = {s->gen_reactive, s->prev_pre_alpha[o], s->prev_post_alpha[o]};
    transition_read(reactive, 3);

    luma_and_exposure(s, in);

    gpu_apply_compute_pipeline(s->depth_clip);
    const TaauDepthClipUniforms cu = depth_clip_uniforms(s, in);
    taau_depthclip_apply_uniforms(&cu);
    taau_depthclip_Bindings cb = {};
    cb.buffer_u3 = s->recon_prev_depth;
    cb.buffer_u4 = s->exposure;
    cb.storage_u0 = s->prepared;
    cb.storage_u1 = s->dilated_reactive;
    cb.storage_u2 = s->accumulation[o];
    cb.current = in->scene_color;
    cb.dilated = s->dilated[d];
    cb.velocity = in->motion_vectors;
    cb.reactive = s->gen_reactive;
    // scatter wrote dilated[d] this frame; the other index still holds the previous frame's
    // result.
    cb.prev_dilated = s->dilated[d ^ 1];
    cb.accum_prev = s->accumulation[p];
    taau_depthclip_apply_bindings(cb);
    taau_depthclip_dispatch(w, h);
    const GpuTexture clipped[3] = {s->prepared, s->dilated_reactive, s->accumulation[o]};
    transition_read(clipped, 3);

    lock_pass(s, s->prepared);

    gpu_buffer_transition(s->exposure, GPU_RESOURCE_USAGE_READ);
    // The previous target was a render target and is now sampled as history. The transitions are
    // done before the pass begins.
    transition_target_read(s->resolve[p], 3);
    const GpuTexture inputs[2] = {s->luma_mip, s->dilated[d]};
    transition_read(inputs, 2);
    begin_target(s->resolve[o]);
    gpu_apply_pipeline(s->resolve_pipeline);
    const TaauResolveUniforms ru = resolve_uniforms(s);
    taau_apply_uniforms(&ru);
    taau_Bindings rb = {};
    rb.buffer_t0 = s->exposure;
    rb.prepared = s->prepared;
    // Attachments 0, 1 and 2 of the previous target return as colour history, lock status and
    // luminance history. The mobile variant reads attachment 2 as the temporal reactive value
    // instead.
    rb.history = gpu_get_render_target_color_texture(s->resolve[p], 0);
    rb.dilated = s->dilated[d];
    rb.dilated_reactive = s->dilated_reactive;
    rb.prev_lock_status = gpu_get_render_target_color_texture(s->resolve[p], 1);
    rb.new_locks = s->new_locks;
    rb.luma_mip = s->luma_mip;
    rb.luma_history = gpu_get_render_target_color_texture(s->resolve[p], 2);
    rb.accumulation = s->accumulation[o];
    taau_apply_bindings(rb);
    gpu_draw(3, 1);
    gpu_end_pass();
    // Leaves the result readable both for whoever consumes the returned image and for the next
    // frame, which samples it as history.
    transition_target_read(s->resolve[o], 3);
}

// Has no reactive-mask generation: the mask comes from the caller in in->reactive_mask. Depth clip
// is a draw into two attachments rather than a compute pass, and those attachments stand in for
// the prepared, reactive and accumulation textures of the desktop variant.
static void render_mobile(TaauState* s, const TaauInputs* in, u32 o, u32 p, u32 d) {
    scatter(s, in, d);
    luma_and_exposure(s, in);

    // The draw binds both buffers as read-only inputs, where the desktop compute pass binds them
    // as writable ones, so they must change state after the compute passes that wrote them.
    gpu_buffer_transition(s->recon_prev_depth, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->exposure, GPU_RESOURCE_USAGE_READ);
    transition_target_read(s->depthclip[p], 2);
    const GpuTexture clip_inputs[4] = {in->scene_color, in->motion_vectors, in->reactive_mask, s->dilated[d ^ 1]};
    transition_read(clip_inputs, 4);
    begin_target(s->depthclip[o]);
    gpu_apply_pipeline(s->depth_clip_mobile);
    const TaauDepthClipUniforms cu = depth_clip_uniforms(s, in);
    taau_depthclip_mobile_apply_uniforms(&cu);
    taau_depthclip_mobile_Bindings cb = {};
    cb.buffer_t0 = s->recon_prev_depth;
    cb.buffer_t1 = s->exposure;
    cb.current = in->scene_color;
    cb.dilated = s->dilated[d];
    cb.velocity = in->motion_vectors;
    cb.reactive = in->reactive_mask;
    cb.prev_dilated = s->dilated[d ^ 1];
    // Attachment 1 serves twice: the resolve reads it this frame as dilated_reactive, and the next
    // depth clip reads it as the previous accumulation.
    cb.accum_prev = gpu_get_render_target_color_texture(s->depthclip[p], 1);
    taau_depthclip_mobile_apply_bindings(cb);
    gpu_draw(3, 1);
    gpu_end_pass();
    transition_target_read(s->depthclip[o], 2);

    lock_pass(s, gpu_get_render_target_color_texture(s->depthclip[o], 0));

    gpu_buffer_transition(s->exposure, GPU_RESOURCE_USAGE_READ);
    transition_target_read(s->resolve[p], 3);
    gpu_texture_transition(s->luma_mip, GPU_RESOURCE_USAGE_READ);
    begin_target(s->resolve[o]);
    gpu_apply_pipeline(s->resolve_pipeline);
    const TaauResolveUniforms ru = resolve_uniforms(s);
    taau_mobile_apply_uniforms(&ru);
    taau_mobile_Bindings rb = {};
    rb.buffer_t0 = s->exposure;
    rb.prepared = gpu_get_render_target_color_texture(s->depthclip[o], 0);
    rb.history = gpu_get_render_target_color_texture(s->resolve[p], 0);
    rb.dilated = s->dilated[d];
    rb.dilated_reactive = gpu_get_render_target_color_texture(s->depthclip[o], 1);
    rb.prev_lock_status = gpu_get_render_target_color_texture(s->resolve[p], 1);
    rb.prev_temporal_reactive = gpu_get_render_target_color_texture(s->resolve[p], 2);
    rb.new_locks = s->new_locks;
    rb.luma_mip = s->luma_mip;
    taau_mobile_apply_bindings(rb);
    gpu_draw(3, 1);
    gpu_end_pass();
    transition_target_read(s->resolve[o], 3);
}

GpuTexture taau_render(TaauState* s, const TaauInputs* in) {
    if (s->hardware) {
        // Also stores this frame's multiplier in last_exposure, with a value not above 0 replaced
        // by 1. The divisor used for pre_exposure below is therefore positive.
        s->exposure_ratio = temporal_exposure_ratio(in->exposure, s->history_valid, &s->last_exposure);
        const f32 e = s->last_exposure;
        // Exposure is reported relative to the frame that restarted the history. A reset at 2.0
        // sends 1.0; a later frame at 3.0 sends 1.5.
        if (!s->history_valid) s->reset_exposure = e;
        GpuTemporalUpscaleParams p = {};
        p.color = in->scene_color;
        p.depth = s->linear_depth ? in->linear_depth : in->depth;
        p.motion = in->motion_vectors;
        p.jitter_x = s->jitter_x;
        p.jitter_y = s->jitter_y;
        p.reset = !s->history_valid;
        p.pre_exposure = e / s->reset_exposure;
        // The upscaler may have been created at another render size within its range, so the real
        // size and the motion scale that depends on it go along with each frame. Otherwise the
        // values given at creation still apply.
        if (s->range_valid) {
            p.input_width = s->render_width;
            p.input_height = s->render_height;
            p.motion_scale_x = -0.5f * (f32)s->render_width;
            p.motion_scale_y = 0.5f * (f32)s->render_height;
        }
        gpu_temporal_upscale(s->upscaler, &p);
        ++s->frame_counter;
        s->history_valid = 1;
        return gpu_temporal_upscaler_output(s->upscaler);
    }
    // Returns before any state changes: the frame counter, indices, exposure and history flag stay
    // put, so the next attempt repeats the same jitter phase.
    if (!pipelines_ready(s)) return GpuTexture{};
    s->exposure_ratio = temporal_exposure_ratio(in->exposure, s->history_valid, &s->last_exposure);
    const u32 o = s->output_index, p = o ^ 1, d = s->dilated_index;
    // On a reset the previous slot may hold an image from before the cut or nothing yet, so it is
    // cleared before the passes bind it as history.
    if (!s->history_valid) {
        clear_colour(s->resolve[p]);
        if (s->mobile) clear_colour(s->depthclip[p]);
    }
    const GpuTexture inputs[6] = {in->scene_color, in->motion_vectors, in->linear_depth,
                                  in->reactive_mask, in->opaque_color, in->depth};
    transition_read(inputs, 6);
    if (s->mobile) render_mobile(s, in, o, p, d);
    else render_desktop(s, in, o, p, d);
    // Advanced only after the passes have read the current phase. The next taau_jitter call moves
    // on to the next point.
    ++s->frame_counter;
    // The slot just written becomes the previous one for the next frame, and the older slot will
    // be overwritten.
    s->output_index = p;
    s->dilated_index = d ^ 1;
    s->history_valid = 1;
    // `o` still names the slot written above, although output_index has moved on. The next frame
    // samples this texture as history, so drawing into it would feed back into the accumulation,
    // and a resize destroys it.
    return gpu_get_render_target_color_texture(s->resolve[o], 0);
}
