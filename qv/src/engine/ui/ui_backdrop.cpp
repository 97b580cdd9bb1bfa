// Backdrop blur: elements that blur what lies behind them. Planning after layout groups them into
// layers (a layer starts wherever a backdrop overlaps something drawn since the last split) and
// packs their regions into the backdrop atlas; running a layer closes the UI pass, copies the
// regions, downsamples and blurs them into the atlas, and reopens the pass.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/ui/ui.h"

// Caps the factor chosen from the blur strength alone; the width loop in ui_backdrop_downsample
// may still double past it when a region would not fit the atlas.
#define UI_BACKDROP_MAX_DOWNSAMPLE 32u

// Each bit is reported once for as long as it stays set in backdrop_warned, so a condition that
// repeats every frame does not flood the log.
void ui_backdrop_warn(UISystem* ui, u32 bit, const char* message) {
    if (ui->backdrop_warned & bit) return;
    ui->backdrop_warned |= bit;
    QV_WARN("ui", UI_MSG_BACKDROP, message);
}

// Picks how far a region is shrunk before blurring and returns the blur still to be done, in atlas
// texels, through sigma. The factor is the smallest power of two that brings s down to 3 or less:
// s = 20 gives 10, 5, then 2.5, so d = 8. An s of 3 or less keeps full resolution unless the width
// forces more.
u32 ui_backdrop_downsample(UISystem* ui, f32 s, u32 width, f32* sigma) {
    u32 d = 1;
    if (s > 3) {
        d = UI_BACKDROP_MAX_DOWNSAMPLE;
        for (u32 k = 2; k <= UI_BACKDROP_MAX_DOWNSAMPLE; k *= 2) {
            if (s / (f32)k <= 3) {
                d = k;
                break;
            }
        }
    }
    // The shrunken width is rounded up and needs one spare column, the same rounding
    // ui_plan_backdrop uses for the atlas rectangle. Doubling here makes a wide region coarser
    // instead of letting it be refused by the atlas.
    while ((width + d - 1) / d + 1 > UI_BACKDROP_ATLAS_WIDTH) {
        ui_backdrop_warn(ui, 128, UI_MSG_BACKDROP_DOWNSAMPLED);
        d *= 2;
    }
    f32 g = s / (f32)d;
    if (d > 1) {
        const f32 dd = (f32)d * (f32)d;
        // Variances add, so the share of the shrink and the resampling is subtracted before taking
        // the root. For s = 20 and d = 8: 6.25 - 0.082 - 0.167 = 6.001, a sigma of about 2.45. The
        // 0.04 floor matters when the width forced d up under a weak blur: s = 0 with d = 2 would
        // otherwise take the root of -0.23.
        const f32 v = g * g - (dd - 1) / (12 * dd) - 1.0f / 6.0f;
        g = sqrtf(v > 0.04f ? v : 0.04f);  // minus the spread the box downsampling already adds
    }
    *sigma = g;
    return d;
}

// The job array is allocated at its full size on first use, so job pointers and indices stay valid
// as more jobs are added.
static UIBackdropJob* ui_backdrop_jobs(UISystem* ui) {
    if (!ui->backdrop_jobs)
        ui->backdrop_jobs = (UIBackdropJob*)arena_push(ui->backdrop_jobs_arena,
                                                       UI_BACKDROP_JOBS_MAX * sizeof(UIBackdropJob), 16, 1);
    return ui->backdrop_jobs;
}

// Returns 1 once the element has a job, 0 when it is skipped; a skipped element keeps the
// backdrop_job of -1 set by ui_ext_from_style. Call it in command order, since split_cursor, the
// shelf and the layer count carry over from one backdrop to the next. drawn_rects must be in
// device pixels, like the region they are tested against.
b32 ui_plan_backdrop(UISystem* ui, const Lyt_RenderCommand* cmd, u32 command_index, UIElementExt* payload,
                     const Lyt_BoundingBox* drawn_rects, u32 drawn_count, u32* split_cursor, UIShelf* shelf,
                     u32* needed_height) {
    if (cmd->opacity <= 0) return 0;
    if (ui->surface_open) {
        ui_backdrop_warn(ui, 2, UI_MSG_BACKDROP_SURFACE);
        return 0;
    }
    if (ui->backdrop_job_count >= UI_BACKDROP_JOBS_MAX) {
        ui_backdrop_warn(ui, 16, UI_MSG_BACKDROP_JOBS);
        return 0;
    }
    const f32 r = ui->pixel_ratio;
    const UICmdTransform t = ui_cmd_transform(cmd);
    const Lyt_BoundingBox e = ui_element_rect(cmd, &t);
    Lyt_BoundingBox px = Lyt_BoundingBox{e.x * r, e.y * r, e.width * r, e.height * r};
    // ui_transformed_bounds applies the pixel ratio itself, so it takes the unscaled e and not px.
    if (t.rotated) px = ui_transformed_bounds(ui, cmd, e, 0);
    const f32 tw = (f32)ui->width * r, th = (f32)ui->height * r;
    // Clipping to the target keeps the later copy within it and makes the unsigned conversions
    // below valid for elements that hang off the left or top edge.
    const f32 left = fmaxf(px.x, 0), top = fmaxf(px.y, 0);
    const f32 right = fminf(px.x + px.width, tw), bottom = fminf(px.y + px.height, th);
    if (right <= left || bottom <= top) return 0;
    // Rounds outwards so partly covered pixels are included: left 10.4 and right 20.2 give x = 10
    // and width = 11.
    const u32 x = (u32)floorf(left), y = (u32)floorf(top);
    const u32 width = (u32)ceilf(right) - x, height = (u32)ceilf(bottom) - y;
    const f32 k = t.rotated ? ui_matrix_scale(&t) * sqrtf(fabsf(t.scale_x * t.scale_y))
                            : (t.scale_x + t.scale_y) * 0.5f;
    const f32 s = payload->backdrop_blur * r * k;
    f32 sigma = 0;
    const u32 d = ui_backdrop_downsample(ui, s, width, &sigma);
    // Rounds up so the last partial block keeps a texel: a width of 101 with d = 4 takes 26
    // texels.
    const u32 w = (width + d - 1) / d, h = (height + d - 1) / d;
    const Lyt_BoundingBox region = Lyt_BoundingBox{(f32)x, (f32)y, (f32)width, (f32)height};
    // The first backdrop has to open a layer, which also keeps backdrop_layer_count - 1 below from
    // wrapping. Later ones share the current layer unless something drawn since the last split
    // lies under them, because that content would be absent from the layer's copy.
    b32 split = ui->backdrop_layer_count == 0;
    for (u32 i = *split_cursor; i < drawn_count && !split; ++i) split = ui_rect_overlaps(drawn_rects[i], region);
    // Checked before the shelf is touched, so an element refused for want of a layer takes no
    // atlas space.
    if (split && ui->backdrop_layer_count >= UI_BACKDROP_LAYERS_MAX) {
        ui_backdrop_warn(ui, 32, UI_MSG_BACKDROP_LAYERS);
        return 0;
    }
    u32 ax = 0, ay = 0;
    if (!ui_shelf_place(UI_BACKDROP_ATLAS_WIDTH, UI_BACKDROP_ATLAS_MAX_HEIGHT, shelf, w, h, &ax, &ay)) {
        ui_backdrop_warn(ui, 64, UI_MSG_BACKDROP_ATLAS);
        return 0;
    }
    // The layer is recorded only after every refusal is past, so no layer is left without a job.
    // Moving the cursor to drawn_count means earlier rectangles, already part of this layer's
    // copy, cannot cause another split.
    if (split) {
        ui->backdrop_layers[ui->backdrop_layer_count++] = command_index;
        *split_cursor = drawn_count;
    }
    if (ay + h + 1 > *needed_height) *needed_height = ay + h + 1;
    UIBackdropJob* j = &ui_backdrop_jobs(ui)[ui->backdrop_job_count];
    j->command_index = command_index;
    j->layer = ui->backdrop_layer_count - 1;
    j->x = x;
    j->y = y;
    j->width = width;
    j->height = height;
    j->atlas_x = ax;
    j->atlas_y = ay;
    j->atlas_w = w;
    j->atlas_h = h;
    j->downsample = d;
    j->sigma = sigma;
    // Stays 0 until ui_run_backdrop_layer has copied the region, so a layer that was not run has
    // no ready jobs.
    j->ready = 0;
    payload->backdrop_job = (i32)ui->backdrop_job_count++;
    return 1;
}

// After the planning walk: the atlas height and each backdrop record's sampling transform.
void ui_backdrop_finish_plan(UISystem* ui, u32 needed_height) {
    ui->backdrop_needed_height = needed_height;
    if (!ui->backdrop_job_count) return;
    const u32 h = ui_atlas_height_for(needed_height);
    // The height only grows here, so a frame with fewer backdrops does not make
    // ui_backdrop_atlas_ready rebuild the targets.
    if (h > ui->backdrop_atlas_height) ui->backdrop_atlas_height = h;
    const f32 W = (f32)UI_BACKDROP_ATLAS_WIDTH, H = (f32)ui->backdrop_atlas_height;
    for (i32 i = 0; i < ui->command_count; ++i) {
        const UIElementExt* ext = ui_cmd_ext(&ui->commands[i]);
        // Several commands can lead to the same payload; the painted_command test limits the write
        // to the one command that owns the paint record at paint_first.
        if (!ext || ext->painted_command != i || !(ext->paint_flags & 4u) || ext->backdrop_job < 0) continue;
        const UIBackdropJob* j = &ui->backdrop_jobs[ext->backdrop_job];
        UIPaintRecord* p = &ui->paint_records.items[ext->paint_first];
        const f32 d = (f32)j->downsample;
        // The first row maps a device pixel to atlas coordinates as pixel * scale + offset. With x
        // = 100, d = 4 and atlas_x = 50, pixel 108 lands on 108 / 4 + 50 - 25 = 52, two texels
        // into the region.
        p->g[0][0] = 1.0f / (W * d);
        p->g[0][1] = 1.0f / (H * d);
        p->g[0][2] = ((f32)j->atlas_x - (f32)j->x / d) / W;
        p->g[0][3] = ((f32)j->atlas_y - (f32)j->y / d) / H;
        // The second row holds the centres of the region's outermost texels: atlas_x = 50 and
        // atlas_w = 26 give 50.5 to 75.5. Linear filtering kept within these limits does not pick
        // up a neighbouring region.
        p->g[1][0] = ((f32)j->atlas_x + 0.5f) / W;
        p->g[1][1] = ((f32)j->atlas_y + 0.5f) / H;
        p->g[1][2] = ((f32)(j->atlas_x + j->atlas_w) - 0.5f) / W;
        p->g[1][3] = ((f32)(j->atlas_y + j->atlas_h) - 0.5f) / H;
    }
}

// ---------------------------------------------------------------------------
// Running a layer

static GpuPipeline ui_backdrop_pipeline(const GpuPipelineDesc* record, const char* name) {
    GpuPipelineDesc d = *record;
    d.name = name;
    d.blend.enabled = 0;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    return gpu_make_pipeline_counted(&d);
}

static GpuRenderTarget ui_backdrop_target(const char* name, u32 height) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = UI_BACKDROP_ATLAS_WIDTH;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    return gpu_make_render_target(&d);
}

// Falls back to the white texture while there is no usable atlas, so callers have a texture to
// bind before the first layer has run.
GpuTexture ui_backdrop_texture(UISystem* ui) {
    const GpuTexture t = ui->backdrop_atlas.id ? gpu_get_render_target_color_texture(ui->backdrop_atlas, 0) : GpuTexture{};
    return t.generation ? t : ui->white;
}

// The copy is reused while target and size are unchanged. The key is stored even if creation
// fails, but the generation test makes the next call try again.
b32 ui_backdrop_ensure_copy(UISystem* ui, GpuRenderTarget target, u32 width, u32 height) {
    if (ui->backdrop_copy.generation && ui->backdrop_copy_target.id == target.id && ui->backdrop_copy_width == width &&
        ui->backdrop_copy_height == height)
        return 1;
    // The old texture is queued with a frame number three ahead instead of being destroyed here,
    // since recent frames may still be reading it.
    if (ui->backdrop_copy.generation) ui_font_retire(ui, UIFontRetire{ui->backdrop_copy, 0, ui->frame + 3});
    ui->backdrop_copy = gpu_make_target_copy_texture(target, width, height);
    ui->backdrop_copy_target = target;
    ui->backdrop_copy_width = width;
    ui->backdrop_copy_height = height;
    return ui->backdrop_copy.generation != 0;
}

// Both targets are rebuilt together so a rectangle has the same coordinates in each. A rebuild
// drops the atlas contents, so the height must be settled by ui_backdrop_finish_plan before the
// frame's first layer runs.
static b32 ui_backdrop_atlas_ready(UISystem* ui) {
    const u32 h = ui->backdrop_atlas_height ? ui->backdrop_atlas_height : 256;
    if (ui->backdrop_atlas.id && gpu_get_render_target_size(ui->backdrop_atlas, 0).y >= (f32)h) return 1;
    if (ui->backdrop_atlas.id) gpu_destroy_render_target(ui->backdrop_atlas);
    if (ui->backdrop_blur.id) gpu_destroy_render_target(ui->backdrop_blur);
    ui->backdrop_atlas = ui_backdrop_target("ui: backdrop atlas", h);
    ui->backdrop_blur = ui_backdrop_target("ui: backdrop blur", h);
    return ui->backdrop_atlas.id && ui->backdrop_blur.id;
}

// Shared by the downsampling and blur passes so both write exactly the same rectangle; the scissor
// keeps them off neighbouring regions. Call it inside a pass with the pipeline already applied.
static void ui_atlas_rect_vs(const UIBackdropJob* j, f32 atlas_h) {
    const f32 vs[8] = {(f32)UI_BACKDROP_ATLAS_WIDTH, atlas_h, 0, 0,
                       (f32)j->atlas_x, (f32)j->atlas_y, (f32)j->atlas_w, (f32)j->atlas_h};
    gpu_set_scissor((i32)j->atlas_x, (i32)j->atlas_y, (i32)j->atlas_w, (i32)j->atlas_h);
    gpu_apply_uniform_data(0, vs, sizeof vs);
}

// One half of a separable blur: direction 0 blurs horizontally from the atlas into the blur
// target, direction 1 vertically back. Run 0 and then 1, so the result ends in the atlas, where it
// is sampled.
void ui_backdrop_blur_pass(UISystem* ui, u32 layer, u32 direction) {
    const GpuRenderTarget src = direction == 0 ? ui->backdrop_atlas : ui->backdrop_blur;
    const GpuRenderTarget dst = direction == 0 ? ui->backdrop_blur : ui->backdrop_atlas;
    GpuPassDesc pass = {};
    pass.render_target = dst;
    // Loading keeps the regions of other layers, and those with no blur, intact.
    pass.load_color = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(ui->pipe_backdrop_blur);
    const f32 atlas_h = gpu_get_render_target_size(dst, 0).y;
    for (u32 i = 0; i < ui->backdrop_job_count; ++i) {
        const UIBackdropJob* j = &ui->backdrop_jobs[i];
        // Jobs with a sigma of 0 are left out of both directions, so their downsampled image
        // simply stays in the atlas.
        if (j->layer != layer || !j->ready || j->sigma <= 0) continue;
        ui_atlas_rect_vs(j, atlas_h);
        // The last value is the kernel radius in texels, three sigmas rounded up and at most 32: a
        // sigma of 2.45 gives 8.
        const f32 fs[8] = {(f32)j->atlas_x, (f32)j->atlas_y, (f32)j->atlas_w, (f32)j->atlas_h,
                           direction == 0 ? 1.0f : 0.0f, direction == 0 ? 0.0f : 1.0f, j->sigma,
                           fminf(ceilf(3 * j->sigma), 32)};
        gpu_apply_uniform_data(1, fs, sizeof fs);
        GpuBindings b = {};
        b.texture_count = 1;
        b.textures[0] = gpu_get_render_target_color_texture(src, 0);
        gpu_apply_bindings(&b);
        gpu_draw(6, 1);
    }
    gpu_end_pass();
}

// Color and depth are loaded so everything drawn before the split survives. The scissor is set
// again because the backdrop passes changed it; its edges round outwards, so x = 10.3 with width
// 5.2 covers pixels 10 to 16.
static void ui_backdrop_reopen(UISystem* ui, Renderer* renderer, b32 pass_open, const f32 scissor[4]) {
    if (!pass_open) return;
    if (renderer) {
        renderer_overlay_resume(renderer);
    } else {
        GpuPassDesc pass = {};
        pass.render_target = ui->render_target;
        pass.load_color = 1;
        pass.load_depth = 1;
        gpu_begin_pass(&pass);
    }
    if (!scissor) return;
    const i32 x0 = (i32)floorf(scissor[0]), y0 = (i32)floorf(scissor[1]);
    const i32 x1 = (i32)ceilf(scissor[0] + scissor[2]), y1 = (i32)ceilf(scissor[1] + scissor[3]);
    gpu_set_scissor(x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0);
}

// Every early return happens while the caller's pass is still as it was. Once the pass has been
// closed, control always reaches ui_backdrop_reopen, even if the copy or the atlas fails, so the
// caller can go on drawing.
void ui_run_backdrop_layer(UISystem* ui, u32 layer, b32 pass_open, const f32 scissor[4]) {
    if (ui->render_mode == UI_RENDER_PLAIN) {
        ui_backdrop_warn(ui, 1, UI_MSG_BACKDROP_NOT_OWNED);
        return;
    }
    if (!ui->pipe_backdrop_down.generation)
        ui->pipe_backdrop_down = ui_backdrop_pipeline(ui_backdrop_down_desc(), "ui_backdrop_down");
    if (!ui->pipe_backdrop_blur.generation)
        ui->pipe_backdrop_blur = ui_backdrop_pipeline(ui_backdrop_blur_desc(), "ui_backdrop_blur");
    if (!ui->pipe_backdrop_down.generation || !ui->pipe_backdrop_blur.generation) {
        ui_backdrop_warn(ui, 8, UI_MSG_BACKDROP_PIPELINES);
        return;
    }
    // Inside the renderer's overlay pass the copy reads the renderer's output, and the pass is
    // the renderer's to end and begin again.
    Renderer* renderer = ui->render_mode == UI_RENDER_FEATURE ? ui->renderer : nullptr;
    if (ui->render_mode == UI_RENDER_FEATURE && !renderer) return;
    const GpuRenderTarget target = renderer ? renderer->output_target : ui->render_target;
    if (pass_open && renderer) {
        u64 suspended_target = 0;
        if (!renderer_overlay_suspend(renderer, &suspended_target)) return;  // not open, or already suspended
    } else if (pass_open) {
        gpu_end_pass();
    }
    u32 tw = 0, th = 0;
    if (target.id) {
        const vec2 size = gpu_get_render_target_size(target, 0);
        tw = (u32)size.x;
        th = (u32)size.y;
    } else {
        tw = (u32)((f32)ui->width * ui->pixel_ratio);
        th = (u32)((f32)ui->height * ui->pixel_ratio);
        if (!ui->backdrop_filters) ui_backdrop_warn(ui, 4, UI_MSG_BACKDROP_SWAPCHAIN);
    }
    b32 any_ready = 0, any_blur = 0;
    if (ui_backdrop_ensure_copy(ui, target, tw, th)) {
        for (u32 i = 0; i < ui->backdrop_job_count; ++i) {
            UIBackdropJob* j = &ui->backdrop_jobs[i];
            if (j->layer != layer) continue;
            // The real target may be smaller than the size used for planning, so the region is
            // checked again; the 64-bit sum cannot wrap.
            const b32 inside = (u64)j->x + j->width <= tw && (u64)j->y + j->height <= th;
            j->ready = inside && gpu_copy_render_target_region(ui->backdrop_copy, target, j->x, j->y, j->width, j->height);
            if (!j->ready) ui_backdrop_warn(ui, 8, UI_MSG_BACKDROP_COPY);
            any_ready |= j->ready;
            any_blur |= j->ready && j->sigma > 0;
        }
    }
    if (any_ready && ui_backdrop_atlas_ready(ui)) {
        GpuPassDesc pass = {};
        pass.render_target = ui->backdrop_atlas;
        pass.load_color = 1;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(ui->pipe_backdrop_down);
        const f32 atlas_h = gpu_get_render_target_size(ui->backdrop_atlas, 0).y;
        for (u32 i = 0; i < ui->backdrop_job_count; ++i) {
            const UIBackdropJob* j = &ui->backdrop_jobs[i];
            if (j->layer != layer || !j->ready) continue;
            ui_atlas_rect_vs(j, atlas_h);
            const f32 fs[8] = {(f32)j->x, (f32)j->y, (f32)j->width, (f32)j->height,
                               (f32)j->atlas_x, (f32)j->atlas_y, (f32)j->downsample, 0};
            gpu_apply_uniform_data(1, fs, sizeof fs);
            GpuBindings b = {};
            b.texture_count = 1;
            b.textures[0] = ui->backdrop_copy;
            gpu_apply_bindings(&b);
            gpu_draw(6, 1);
        }
        gpu_end_pass();
        // Both directions run as a pair, because stopping after the first would leave the result
        // in the blur target.
        if (any_blur) {
            ui_backdrop_blur_pass(ui, layer, 0);
            ui_backdrop_blur_pass(ui, layer, 1);
        }
    }
    ui_backdrop_reopen(ui, renderer, pass_open, scissor);
    ui->backdrop_splits++;
}
