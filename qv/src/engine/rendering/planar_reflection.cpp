// Planar reflection (planar_reflection.h).
#include "qv/src/engine/rendering/planar_reflection.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_passes.h"

namespace {

b32 live(GpuTexture t) { return t.generation != 0; }

// The record is copied first, so the asynchronous flag does not reach the shared one. Compilation
// may still be running on return, which is why planar_reflection_ready polls the status.
GpuComputePipeline make_pipeline(const GpuComputePipelineDesc* record) {
    GpuComputePipelineDesc d = *record;
    d.compile_async = 1;
    return gpu_make_compute_pipeline_counted(&d);
}

// Groups across one side of a level: 1 below 2 texels, else one per 8.
u32 level_groups(u32 size, u32 level) {
    // At level 1 a side of 20 becomes 10 texels and takes 2 groups. A side shifted down to 0 still
    // takes 1, because its level keeps one texel.
    const u32 s = size >> level;
    return s < 2 ? 1 : (s + 7) / 8;
}

GpuTexture make_chain(u32 format, u32 w, u32 h, u32 mips) {
    const GpuTexture t = render_storage_texture(PLANAR_REFLECTION_CHAIN_NAME, GPU_TEXTURE_KIND_2D, format, w, h, mips);
    // Starts the whole chain in the readable state that planar_reflection_end also leaves behind,
    // so it can be bound before any level has been written.
    if (live(t)) gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ);
    return t;
}

// Clears the handle after the release, so an empty handle or a repeated call does nothing.
void destroy_texture(GpuTexture* t) {
    if (live(*t)) gpu_destroy_texture(*t);
    *t = GpuTexture{};
}

// The target and both chains for w x h: nothing when the size is the current one. The chains in
// use are retired for the rest of this frame when no pair is retired yet, else destroyed at once.
void make_targets(PlanarReflection* s, u32 w, u32 h) {
    // The target is tested too, so a creation that failed is tried again at the same size on the
    // next begin.
    if (w == s->width && h == s->height && s->target.id) return;
    if (s->target.id) gpu_destroy_render_target(s->target);
    s->target = GpuRenderTarget{};
    if (live(s->color) || live(s->contact)) {
        // Draws recorded earlier in the frame may still sample the old chains, so they are parked
        // instead of destroyed. There is one slot: on a second resize in that frame it keeps the
        // first pair, and the pair made in between goes at once.
        if (!live(s->retired_color) && !live(s->retired_contact)) {
            s->retired_color = s->color;
            s->retired_contact = s->contact;
            s->retired_frame = gpu_get_frame_index();
        } else {
            destroy_texture(&s->color);
            destroy_texture(&s->contact);
        }
        // After retirement the retired fields own these textures; clearing the handles here keeps
        // them from being destroyed twice.
        s->color = s->contact = GpuTexture{};
    }
    s->width = w;
    s->height = h;
    s->mip_count = planar_reflection_mip_count(w, h);
    // The reflection's colour takes the format of the HDR pass's first target.
    RendererTargetLayout layout;
    renderer_get_phase_target_layout(&layout, s->renderer, RENDERER_PHASE_HDR_OPAQUE);
    GpuRenderTargetDesc td = {};
    td.name = PLANAR_REFLECTION_TARGET_NAME;
    td.width = w;
    td.height = h;
    td.color_count = 1;
    // RGBA16F stands in when the HDR phase reports no colour target.
    td.color_formats[0] = layout.color_count ? layout.color_formats[0] : GPU_TEXTURE_FORMAT_RGBA16F;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    td.sample_count = 1;
    s->target = gpu_make_render_target(&td);
    s->color = make_chain(GPU_TEXTURE_FORMAT_RGBA16F, w, h, s->mip_count);
    s->contact = make_chain(GPU_TEXTURE_FORMAT_RGBA8, w, h, s->mip_count);
}

// Moves one level of both chains together, since each dispatch writes the two of them and each
// downsample reads the two of them.
void transition_level(const PlanarReflection* s, u32 level, u32 usage) {
    gpu_texture_transition_subresource(s->color, level, 1, usage);
    gpu_texture_transition_subresource(s->contact, level, 1, usage);
}

}  // namespace

u32 planar_reflection_mip_count(u32 width, u32 height) {
    u32 m = width < height ? width : height;
    if (!m) return 0;
    u32 mips = 1;
    // The shorter side decides: 20 x 12 runs through 12, 6, 3, 1 and gives 4 levels. 512 x 256
    // would give 9 from its 256 and is cut to 8.
    while (m > 1 && mips < PLANAR_REFLECTION_MAX_MIPS) {
        m >>= 1;
        ++mips;
    }
    return mips;
}

u32 planar_reflection_dispatches(u32 width, u32 height, u32 mips, PlanarReflectionDispatch out[PLANAR_REFLECTION_MAX_MIPS]) {
    if (!width || !height || !mips) return 0;
    // Keeps the writes below inside the caller's array of 8 entries.
    if (mips > PLANAR_REFLECTION_MAX_MIPS) mips = PLANAR_REFLECTION_MAX_MIPS;
    // For 512 x 256 this is 64 x 32 groups, and level 1 then takes 32 x 16.
    out[0] = {(width + 7) / 8, (height + 7) / 8, 1};
    for (u32 i = 1; i < mips; ++i) out[i] = {level_groups(width, i), level_groups(height, i), 1};
    return mips;
}

void planar_reflection_prepare_params(PlanarPrepareParams* out, const RendererView* view) {
    memset(out, 0, sizeof *out);
    mat4 inv;
    mat4_inverse(&inv, &view->view_proj_jittered);  // zeros when singular
    memcpy(out->inv_view_proj, inv.m, sizeof inv.m);
    const vec4 p = view->clip_plane;
    out->plane = p;
    out->size[0] = view->width;
    out->size[1] = view->height;
    // The absolute value makes the side of the plane irrelevant: with plane (0, 1, 0, 0), an eye
    // at y = -3 and its mirror image at y = 3 both give 3.
    out->camera_height = fabsf(p.x * view->position.x + p.y * view->position.y + p.z * view->position.z + p.w);
}

PlanarReflectionQuality planar_reflection_quality_settings(u32 quality_level) {
    if (quality_level == 0) return {0, 0.5f};
    if (quality_level <= 2) return {1, 0.5f};
    return {1, 0.75f};
}

void planar_reflection_create(PlanarReflection* state, Renderer* renderer) {
    // Zero handles count as "not made" in the tests of the other functions. Nothing is released
    // here, so a state that still holds resources must go through planar_reflection_destroy first.
    memset(state, 0, sizeof *state);
    state->renderer = renderer;
    state->prepare = make_pipeline(planar_reflection_prepare_desc());
    // Remembers that a pipeline exists, so the ready test and the destroy call skip a handle that
    // was never made.
    state->prepare_made = state->prepare.id != 0;
    state->downsample = make_pipeline(planar_reflection_downsample_desc());
    state->downsample_made = state->downsample.id != 0;
}

u32 planar_reflection_ready(const PlanarReflection* state) {
    return state->prepare_made && state->downsample_made &&
           gpu_compute_pipeline_status(state->prepare) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(state->downsample) == GPU_PIPELINE_READY;
}

void planar_reflection_begin(PlanarReflection* state, const RendererView* view) {
    QV_ASSERT_MSG(!state->open, PLANAR_REFLECTION_MSG_ALREADY_OPEN);
    if (!view->width || !view->height) return;
    // Runs before make_targets so that the retirement slot is free again if this begin resizes.
    // The pair is released by the first begin with a non-empty size in a later frame.
    if ((live(state->retired_color) || live(state->retired_contact)) && gpu_get_frame_index() != state->retired_frame) {
        destroy_texture(&state->retired_color);
        destroy_texture(&state->retired_contact);
        state->retired_frame = 0;
    }
    make_targets(state, view->width, view->height);
    // Without a target of its own the pass would open on the swap chain: nothing opens.
    if (!state->target.id) return;
    // planar_reflection_end needs the matrices, plane and position after the drawing, so the view
    // is copied and the caller's may go away.
    state->view = *view;
    // Set only once a target exists; after an early return above, the matching end sees 0 and does
    // nothing.
    state->open = 1;
    GpuPassDesc pass = {};  // colour (0, 0, 0, 0): the target's own clear colour
    pass.render_target = state->target;
    pass.clear_depth = 0.0f;
    RendererTargetLayout layout = {};
    layout.color_count = 1;
    // The format is read back from the target, so the layout handed to the pass agrees with what
    // it really draws into.
    layout.color_formats[0] = gpu_get_render_target_format(state->target, 0);
    layout.sample_count = 1;
    layout.depth_enabled = 1;
    layout.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    renderer_begin_view_pass(&state->renderer->view_pass, &pass, &layout);
}

void planar_reflection_end(PlanarReflection* state) {
    if (!state->open) return;
    renderer_end_view_pass(&state->renderer->view_pass);
    // The pass is closed and the counters are reset before the readiness test, so leaving early
    // while pipelines compile still allows the next begin.
    state->open = 0;
    state->dispatch_count = 0;
    if (!planar_reflection_ready(state) || !live(state->color) || !live(state->contact) || !state->target.id) return;

    PlanarReflectionDispatch groups[PLANAR_REFLECTION_MAX_MIPS];
    // At least 1 here: an open state has a non-zero size and so at least one level, which keeps n
    // - 1 below from wrapping.
    const u32 n = planar_reflection_dispatches(state->width, state->height, state->mip_count, groups);

    PlanarPrepareParams params;
    planar_reflection_prepare_params(&params, &state->view);
    // Level 0 alone becomes writable; the prepare pass reads the render target, not the chains.
    transition_level(state, 0, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(state->prepare);
    gpu_apply_compute_uniforms(0, &params, sizeof params);
    planar_reflection_prepare_Bindings pb = {};
    pb.storage_u0 = state->color;
    pb.storage_u1 = state->contact;
    pb.color = gpu_get_render_target_color_texture(state->target, 0);
    pb.depth = gpu_get_render_target_depth_texture(state->target);
    planar_reflection_prepare_apply_bindings(pb);
    gpu_dispatch(groups[0].x, groups[0].y, groups[0].z);

    // Each level is filled from the one before, so the order is fixed. With 3 levels the states
    // run: 0 write; 0 read, 1 write; 1 read, 2 write; then the last transition makes 2 readable.
    for (u32 i = 1; i < n; ++i) {
        transition_level(state, i - 1, GPU_RESOURCE_USAGE_READ);
        transition_level(state, i, GPU_RESOURCE_USAGE_WRITE);
        gpu_apply_compute_pipeline(state->downsample);
        const PlanarDownsampleParams dp = {i - 1, 0, 0, 0};
        gpu_apply_compute_uniforms(0, &dp, sizeof dp);
        planar_reflection_downsample_Bindings db = {};
        db.storage_u0 = state->color;
        db.storage_u1 = state->contact;
        db.color_in = state->color;
        db.contact_in = state->contact;
        GpuComputeBindings b;
        planar_reflection_downsample_bindings(&b, db);
        // Level i is written while the inputs show level i - 1 alone.
        b.storage_textures[0].mip = i;
        b.storage_textures[1].mip = i;
        b.texture_mips[0] = i;
        b.texture_mips[1] = i;
        gpu_apply_compute_bindings(&b);
        gpu_dispatch(groups[i].x, groups[i].y, groups[i].z);
    }
    // No later pass turns the last level readable, so it is done here; materials can then sample
    // the full chain.
    transition_level(state, n - 1, GPU_RESOURCE_USAGE_READ);
    memcpy(state->dispatches, groups, n * sizeof groups[0]);
    state->dispatch_count = n;
}

GpuTexture planar_reflection_contact_texture(const PlanarReflection* state) { return state->contact; }

void planar_reflection_destroy(PlanarReflection* state) {
    destroy_texture(&state->retired_color);
    destroy_texture(&state->retired_contact);
    if (state->target.id) gpu_destroy_render_target(state->target);
    destroy_texture(&state->color);
    destroy_texture(&state->contact);
    if (state->prepare_made) gpu_destroy_compute_pipeline_counted(state->prepare);
    if (state->downsample_made) gpu_destroy_compute_pipeline_counted(state->downsample);
    // Zeroing makes a second destroy a no-op, but also drops the renderer, so
    // planar_reflection_create must run before the next begin.
    memset(state, 0, sizeof *state);
}
