// Wide text shadows: planned after layout into a shelf-packed single-channel atlas, rendered as
// opaque text coverage and blurred with a separable Gaussian before the UI draws, composited under
// the text at draw time with the text's alpha. Narrow shadows are drawn straight from the glyph
// atlas by the text path.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/json_parser.h"

#define UI_SHADOW_MAX_DOWNSAMPLE 16u
#define UI_SHADOW_MAX_TAPS 32.0f

b32 ui_text_shadow_is_wide(f32 blur_px, f32 stroke, f32 range) { return blur_px > 0 && 3 * blur_px + stroke > range; }

u32 ui_text_shadow_downsample(f32 blur_px) {
    if (blur_px <= 3) return 1;
    for (u32 d = 2; d <= UI_SHADOW_MAX_DOWNSAMPLE; d *= 2)
        if (blur_px / (f32)d <= 3) return d;
    return UI_SHADOW_MAX_DOWNSAMPLE;
}

b32 ui_shelf_place(u32 atlas_w, u32 atlas_h, UIShelf* shelf, u32 w, u32 h, u32* x_out, u32* y_out) {
    if (w + 1 > atlas_w) return 0;
    if (shelf->x + w + 1 > atlas_w) {
        shelf->y += shelf->height + 1;
        shelf->x = 0;
        shelf->height = 0;
    }
    if (shelf->y + h + 1 > atlas_h) return 0;
    *x_out = shelf->x;
    *y_out = shelf->y;
    shelf->x += w + 1;
    if (h > shelf->height) shelf->height = h;
    return 1;
}

u32 ui_atlas_height_for(u32 needed) {
    u32 h = 256;
    while (h < needed) h *= 2;
    return h;
}

static UITextShadowJob* ui_text_shadow_jobs(UISystem* ui) {
    if (!ui->text_shadow_jobs)
        ui->text_shadow_jobs = (UITextShadowJob*)arena_push(
            ui->text_shadow_jobs_arena, UI_TEXT_SHADOW_JOBS_MAX * sizeof(UITextShadowJob), 16, 1);
    return ui->text_shadow_jobs;
}

void ui_plan_text_shadows(UISystem* ui) {
    ui->text_shadow_job_count = 0;
    ui->prepass_done = 0;
    ui->text_shadow_needed_height = 0;
    if (!ui->text_shadow_jobs_arena) return;
    UITextShadowJob* jobs = ui_text_shadow_jobs(ui);
    UIShelf shelf = {};
    u32 needed = 0;
    const f32 r = ui->pixel_ratio;
    const f32 target[2] = {(f32)ui->width * r, (f32)ui->height * r};
    for (i32 i = 0; i < ui->command_count; ++i) {
        const Lyt_RenderCommand* cmd = &ui->commands[i];
        if (cmd->commandType != LYT_RENDER_COMMAND_TYPE_TEXT) continue;
        const UITextExt* p = (const UITextExt*)cmd->userData;
        if (!p || p->magic != UI_TEXT_EXT_TAG || p->shadow_count == 0) continue;
        UIFontChain chain;
        ui_cmd_font_chain(&chain, ui, cmd);
        if (!chain.slot || !chain.slot->blob) continue;
        UITextDrawParams params;
        ui_text_draw_params(&params, ui, cmd, i, chain.slot, target);
        const UICmdTransform t = ui_cmd_transform(cmd);
        const Lyt_BoundingBox e = ui_element_rect(cmd, &t);
        const f32 X = e.x * r, Y = e.y * r, W = e.width * r, H = e.height * r;
        const u32 shadows = p->shadow_count < UI_MAX_SHADOWS ? p->shadow_count : UI_MAX_SHADOWS;
        for (u32 s = 0; s < shadows; ++s) {
            const f32 blur_px = 0.5f * p->shadows[s].blur * params.scale_x;
            if (!ui_text_shadow_is_wide(blur_px, params.stroke_width, params.px_range)) continue;
            if (ui->text_shadow_job_count >= UI_TEXT_SHADOW_JOBS_MAX) {
                QV_WARN("ui", UI_MSG_SHADOW_JOBS_FULL, UI_TEXT_SHADOW_JOBS_MAX);
                ui->text_shadow_needed_height = needed;
                return;
            }
            const u32 d = ui_text_shadow_downsample(blur_px);
            const f32 pad = ceilf(3 * blur_px) + 2 + params.stroke_width + 0.3f * cmd->renderData.text.fontSize * params.scale_x;
            const u32 w = (u32)ceilf((2 * pad + W) / (f32)d), h = (u32)ceilf((2 * pad + H) / (f32)d);
            u32 x = 0, y = 0;
            if (!ui_shelf_place(UI_TEXT_SHADOW_ATLAS_WIDTH, UI_TEXT_SHADOW_ATLAS_MAX_HEIGHT, &shelf, w, h, &x, &y)) {
                QV_WARN("ui", UI_MSG_SHADOW_ATLAS_FULL);
                continue;
            }
            if (y + h + 1 > needed) needed = y + h + 1;
            UITextShadowJob* j = &jobs[ui->text_shadow_job_count++];
            j->command_index = (u32)i;
            j->shadow_index = s;
            j->atlas_x = x;
            j->atlas_y = y;
            j->atlas_w = w;
            j->atlas_h = h;
            j->inv_downsample = 1.0f / (f32)d;
            j->sigma = blur_px / (f32)d;
            j->rect_x = X - pad;
            j->rect_y = Y - pad;
            j->dest_w = (f32)(w * d);
            j->dest_h = (f32)(h * d);
        }
    }
    ui->text_shadow_needed_height = needed;
}

static GpuRenderTarget ui_r8_target(const char* name, u32 w, u32 h) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = w;
    d.height = h;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R8;
    return gpu_make_render_target(&d);
}

// Creates or grows both atlas targets; they never shrink. 1 when they exist.
static b32 ui_text_shadow_targets(UISystem* ui) {
    const u32 h = ui_atlas_height_for(ui->text_shadow_needed_height);
    if (ui->text_shadow_atlas.id && h <= ui->text_shadow_atlas_height) return 1;
    const u32 height = h > ui->text_shadow_atlas_height ? h : ui->text_shadow_atlas_height;
    if (ui->text_shadow_atlas.id) gpu_destroy_render_target(ui->text_shadow_atlas);
    if (ui->text_shadow_blur.id) gpu_destroy_render_target(ui->text_shadow_blur);
    ui->text_shadow_atlas = ui_r8_target("ui: text-shadow atlas", UI_TEXT_SHADOW_ATLAS_WIDTH, height);
    ui->text_shadow_blur = ui_r8_target("ui: text-shadow blur", UI_TEXT_SHADOW_ATLAS_WIDTH, height);
    ui->text_shadow_atlas_height = height;
    return ui->text_shadow_atlas.id && ui->text_shadow_blur.id;
}

static GpuPipeline ui_r8_pipeline(const GpuPipelineDesc* record, const char* name, b32 blend) {
    GpuPipelineDesc d = *record;
    d.name = name;
    d.blend.enabled = blend;
    d.blend.src_factor = GPU_BLEND_ONE;
    d.blend.dst_factor = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    d.blend.op = GPU_BLEND_OP_ADD;
    d.blend.src_factor_alpha = GPU_BLEND_ONE;
    d.blend.dst_factor_alpha = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    d.blend.op_alpha = GPU_BLEND_OP_ADD;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R8;
    return gpu_make_pipeline_counted(&d);
}

static void ui_shadow_blur_pass(UISystem* ui, GpuRenderTarget source, GpuRenderTarget dest, f32 dx, f32 dy) {
    GpuPassDesc pass = {};
    pass.render_target = dest;
    pass.load_color = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(ui->pipe_shadow_blur);
    const f32 aw = (f32)UI_TEXT_SHADOW_ATLAS_WIDTH, ah = (f32)ui->text_shadow_atlas_height;
    for (u32 i = 0; i < ui->text_shadow_job_count; ++i) {
        const UITextShadowJob* j = &ui->text_shadow_jobs[i];
        gpu_set_scissor((i32)j->atlas_x, (i32)j->atlas_y, (i32)j->atlas_w, (i32)j->atlas_h);
        const f32 vs[8] = {aw, ah, 0, 0, (f32)j->atlas_x, (f32)j->atlas_y, (f32)j->atlas_w, (f32)j->atlas_h};
        const f32 sigma = j->sigma > 0.01f ? j->sigma : 0.01f;
        const f32 taps = fminf(ceilf(3 * j->sigma), UI_SHADOW_MAX_TAPS);
        const f32 fs[8] = {(f32)j->atlas_x, (f32)j->atlas_y, (f32)(j->atlas_x + j->atlas_w) - 1,
                           (f32)(j->atlas_y + j->atlas_h) - 1, dx, dy, sigma, taps};
        gpu_apply_uniform_data(0, vs, sizeof vs);
        gpu_apply_uniform_data(1, fs, sizeof fs);
        GpuBindings b = {};
        b.texture_count = 1;
        b.textures[0] = gpu_get_render_target_color_texture(source, 0);
        gpu_apply_bindings(&b);
        gpu_draw(6, 1);
    }
    gpu_end_pass();
}

// Everything the atlas's blurred coverage follows from: the targets, the glyph pages' generation
// and, per job, its place in the atlas and blur, its text and font, and the draw parameters of its
// run. A job's coverage is drawn relative to its screen rectangle, so where that rectangle lies on
// screen is left out: text that only moves keeps its atlas. Equal keys draw equal atlases, so the
// passes are skipped; never 0.
static u64 text_shadow_key(UISystem* ui, const f32 atlas[2]) {
    u64 h = fnv1a64_bytes(&ui->text_shadow_atlas.id, sizeof ui->text_shadow_atlas.id);
    const u32 head[3] = {ui_font_generation(ui), ui->text_shadow_atlas_height, ui->text_shadow_job_count};
    h = fnv1a64_continue(h, head, sizeof head);
    for (u32 i = 0; i < ui->text_shadow_job_count; ++i) {
        UITextShadowJob j = ui->text_shadow_jobs[i];
        j.rect_x = j.rect_y = 0.0f;
        h = fnv1a64_continue(h, &j, sizeof j);
        const Lyt_RenderCommand* cmd = &ui->commands[j.command_index];
        const Lyt_TextRenderData* t = &cmd->renderData.text;
        h = fnv1a64_continue(h, t->stringContents.chars, t->stringContents.length > 0 ? (u64)t->stringContents.length : 0);
        const f32 sizes[4] = {t->fontSize, t->letterSpacing, t->lineHeight, t->baseline};
        const u32 words[4] = {t->fontId, t->strokeWidth, (u32)t->truncated | (u32)t->truncatedAtStart << 1,
                              (u32)t->stringContents.length};
        h = fnv1a64_continue(h, sizes, sizeof sizes);
        h = fnv1a64_continue(h, words, sizeof words);
        const Lyt_BoundingBox e = t->elementBox, b = cmd->boundingBox;
        const f32 boxes[6] = {e.x - b.x, e.y - b.y, e.width, e.height, b.width, b.height};
        h = fnv1a64_continue(h, boxes, sizeof boxes);
        UIFontChain chain;
        ui_cmd_font_chain(&chain, ui, cmd);
        h = fnv1a64_continue(h, &chain.slot, sizeof chain.slot);
        if (!chain.slot || !chain.slot->blob) continue;
        UITextDrawParams params;
        ui_text_draw_params(&params, ui, cmd, (i32)j.command_index, chain.slot, atlas);
        // By value: the payload and the command's place in the list are new every frame; the
        // element's place on screen is in the boxes above.
        const UITextExt* payload = params.payload;
        params.payload = nullptr;
        params.command_index = 0;
        params.rect[0] = params.rect[1] = 0.0f;
        // The coverage is drawn opaque; the text's alpha scales it where it is composited.
        memset(params.color, 0, sizeof params.color);
        params.opacity = 0.0f;
        h = fnv1a64_continue(h, &params, sizeof params);  // zero-filled by ui_text_draw_params
        // Of the payload only the blurs shape coverage: colours and offsets apply when composited.
        if (payload) {
            for (u32 s = 0; s < payload->shadow_count && s < UI_MAX_SHADOWS; ++s)
                h = fnv1a64_continue(h, &payload->shadows[s].blur, sizeof payload->shadows[s].blur);
        }
    }
    return h ? h : 1;
}

void ui_text_shadow_prepass(UISystem* ui) {
    if (!ui || ui->text_shadow_job_count == 0 || ui->prepass_done) return;
    if (!ui_text_shadow_targets(ui)) return;
    // An atlas that holds this frame's shadows already is kept as it is.
    const f32 atlas_size[2] = {(f32)UI_TEXT_SHADOW_ATLAS_WIDTH, (f32)ui->text_shadow_atlas_height};
    const u64 key = text_shadow_key(ui, atlas_size);
    if (key == ui->text_shadow_key) {
        ui->prepass_done = 1;
        return;
    }
    if (!ui->pipe_text_coverage.generation) {
        const GpuPipelineDesc plain = ui_text_plain_desc();
        ui->pipe_text_coverage = ui_r8_pipeline(&plain, "ui_text_coverage", 1);
    }
    if (!ui->pipe_shadow_blur.generation)
        ui->pipe_shadow_blur = ui_r8_pipeline(ui_shadow_blur_desc(), "ui_shadow_blur", 0);
    f32 saved_axes[4];
    memcpy(saved_axes, ui->axes, sizeof saved_axes);
    const f32 saved_clip = ui->clip_index;
    const f32 identity[4] = {1, 0, 0, 1};
    memcpy(ui->axes, identity, sizeof identity);
    ui->clip_index = 0;
    GpuPassDesc pass = {};
    pass.render_target = ui->text_shadow_atlas;
    gpu_begin_pass(&pass);  // cleared to 0
    const f32 atlas[2] = {(f32)UI_TEXT_SHADOW_ATLAS_WIDTH, (f32)ui->text_shadow_atlas_height};
    for (u32 i = 0; i < ui->text_shadow_job_count; ++i) {
        const UITextShadowJob* j = &ui->text_shadow_jobs[i];
        const Lyt_RenderCommand* cmd = &ui->commands[j->command_index];
        UIFontChain chain;
        ui_cmd_font_chain(&chain, ui, cmd);
        if (!chain.slot || !chain.slot->blob) continue;
        UITextDrawParams params;
        ui_text_draw_params(&params, ui, cmd, (i32)j->command_index, chain.slot, atlas);
        params.color[3] = 1.0f;
        params.position_transform_enabled = 1;
        params.position_transform[0] = j->inv_downsample;
        params.position_transform[1] = j->inv_downsample;
        params.position_transform[2] = (f32)j->atlas_x - j->rect_x * j->inv_downsample;
        params.position_transform[3] = (f32)j->atlas_y - j->rect_y * j->inv_downsample;
        gpu_set_scissor((i32)j->atlas_x, (i32)j->atlas_y, (i32)j->atlas_w, (i32)j->atlas_h);
        ui_draw_text_run(ui, cmd, &chain, &params);
    }
    gpu_end_pass();
    if (ui->pipe_shadow_blur.generation) {
        ui_shadow_blur_pass(ui, ui->text_shadow_atlas, ui->text_shadow_blur, 1, 0);
        ui_shadow_blur_pass(ui, ui->text_shadow_blur, ui->text_shadow_atlas, 0, 1);
    }
    memcpy(ui->axes, saved_axes, sizeof saved_axes);
    ui->clip_index = saved_clip;
    ui->prepass_done = 1;
    ui->text_shadow_key = ui->pipe_shadow_blur.generation ? key : 0;
}

static const UITextShadowJob* ui_wide_text_shadow_job(const UISystem* ui, const UITextDrawParams* params,
                                                      u32 shadow_index) {
    for (u32 i = 0; i < ui->text_shadow_job_count; ++i) {
        const UITextShadowJob* j = &ui->text_shadow_jobs[i];
        if (j->command_index == (u32)params->command_index && j->shadow_index == shadow_index) return j;
    }
    return nullptr;
}

namespace {
// Where a wide shadow is composited: its part of the job's region in texels [lo, hi) of the region,
// and that part's destination box in the command's frame (left, top, right, bottom).
struct UIWideShadowPlace {
    i32 lo[2], hi[2];
    f32 box[4];
};
}  // namespace

// Of a job's region only the texels within the blur's reach of the text's glyph boxes (ink: left,
// top, right, bottom in the command's frame, as ui_fill_glyph_instance places them) hold coverage:
// the coverage pass fills the texels its glyph boxes touch, each blur pass spreads them by its taps,
// and the composite's filtering reads one texel further. Only that part is composited (the rest
// would blend a coverage of 0), at the same texel-to-pixel mapping as the whole region; without ink
// the whole region is.
static UIWideShadowPlace ui_wide_text_shadow_place(const UITextDrawParams* params, const UITextShadow* shadow,
                                                   const UITextShadowJob* j, const f32* ink) {
    UIWideShadowPlace p;
    const i32 size[2] = {(i32)j->atlas_w, (i32)j->atlas_h};
    const f32 origin[2] = {j->rect_x, j->rect_y};
    const i32 reach = (i32)fminf(ceilf(3 * j->sigma), UI_SHADOW_MAX_TAPS) + 2;
    const f32 d = 1.0f / j->inv_downsample;
    for (u32 k = 0; k < 2; ++k) {
        p.lo[k] = 0;
        p.hi[k] = size[k];
        if (ink && ink[k] <= ink[k + 2]) {
            const i32 lo = (i32)floorf((ink[k] - origin[k]) * j->inv_downsample) - reach;
            const i32 hi = (i32)ceilf((ink[k + 2] - origin[k]) * j->inv_downsample) + reach;
            p.lo[k] = lo > 0 ? (lo < size[k] ? lo : size[k]) : 0;
            p.hi[k] = hi < size[k] ? (hi > p.lo[k] ? hi : p.lo[k]) : size[k];
        }
        const f32 shift = shadow->offset[k] * params->scale[k] + origin[k];
        p.box[k] = shift + (f32)p.lo[k] * d;
        p.box[k + 2] = shift + (f32)p.hi[k] * d;
    }
    return p;
}

b32 ui_wide_text_shadow_box(const UISystem* ui, const UITextDrawParams* params, const UITextShadow* shadow,
                            u32 shadow_index, const f32* ink, f32 out[4]) {
    // Unturned only: a turned composite's corners are not worth finding for the one use this has.
    if (ui->axes[0] != 1.0f || ui->axes[1] != 0.0f || ui->axes[2] != 0.0f || ui->axes[3] != 1.0f) return 0;
    const UITextShadowJob* j = ui_wide_text_shadow_job(ui, params, shadow_index);
    if (j) {
        const UIWideShadowPlace p = ui_wide_text_shadow_place(params, shadow, j, ink);
        memcpy(out, p.box, sizeof p.box);
        return 1;
    }
    out[0] = out[1] = 3.0e38f;  // no job: nothing is drawn
    out[2] = out[3] = -3.0e38f;
    return 1;
}

void ui_draw_wide_text_shadow(UISystem* ui, const UITextDrawParams* params, const UITextShadow* shadow,
                              u32 shadow_index, const f32* ink) {
    const UITextShadowJob* job = ui_wide_text_shadow_job(ui, params, shadow_index);
    if (!job) return;
    if (!ui->prepass_done) {
        if (!ui->text_shadow_prepass_warned) QV_WARN("ui", UI_MSG_SHADOW_NO_PREPASS);
        ui->text_shadow_prepass_warned = 1;
        return;
    }
    if (!ui_text_pipelines(ui)) return;
    GpuPipeline pipe = ui->pipe_text_shadow;
    if (params->clip_index == 0.0f && ui->pipe_text_shadow_unclipped.generation) pipe = ui->pipe_text_shadow_unclipped;
    if (ui->draws_to_target && ui->pipe_text_shadow_offscreen.generation) pipe = ui->pipe_text_shadow_offscreen;
    const UIWideShadowPlace place = ui_wide_text_shadow_place(params, shadow, job, ink);
    if (place.hi[0] <= place.lo[0] || place.hi[1] <= place.lo[1]) return;
    gpu_apply_pipeline(pipe);
    const f32 aw = (f32)UI_TEXT_SHADOW_ATLAS_WIDTH, ah = (f32)ui->text_shadow_atlas_height;
    const f32 vs[16] = {params->target_size[0],
                        params->target_size[1],
                        0,
                        0,
                        place.box[0],
                        place.box[1],
                        place.box[2] - place.box[0],
                        place.box[3] - place.box[1],
                        (f32)(job->atlas_x + (u32)place.lo[0]) / aw,
                        (f32)(job->atlas_y + (u32)place.lo[1]) / ah,
                        (f32)(job->atlas_x + (u32)place.hi[0]) / aw,
                        (f32)(job->atlas_y + (u32)place.hi[1]) / ah,
                        ui->axes[0],
                        ui->axes[1],
                        ui->axes[2],
                        ui->axes[3]};
    const f32 fs[8] = {ui_srgb_to_linear(shadow->color[0]),
                       ui_srgb_to_linear(shadow->color[1]),
                       ui_srgb_to_linear(shadow->color[2]),
                       shadow->color[3] / 255.0f * params->opacity * params->color[3],
                       params->clip_index,
                       0,
                       0,
                       0};
    gpu_apply_uniform_data(0, vs, sizeof vs);
    gpu_apply_uniform_data(1, fs, sizeof fs);
    GpuBindings b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = ui->clip_paths.buffer;
    b.texture_count = 1;
    b.textures[0] = gpu_get_render_target_color_texture(ui->text_shadow_atlas, 0);
    gpu_apply_bindings(&b);
    gpu_draw(6, 1);
}
