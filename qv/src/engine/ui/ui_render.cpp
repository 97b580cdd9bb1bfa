// Render translation: the finished layout's render commands become quad instances, drawn in
// batches through the ui_quad pipeline with the frame's clip paths and paint records.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_text_batch.h"
#include "qv/src/lib/thread_context.h"

// Walks the layout's render commands in order and turns boxes, borders, images and shadows into
// quad instances, while text goes to a separate glyph batch. Quads collect in a staging array and
// are drawn as one instanced draw when the texture or scissor changes, when text, a custom
// pipeline or a backdrop layer comes next, or when staging is full. Clip path and paint records
// are uploaded before the walk, since quads refer to them by index from a base set there. The two
// pending batches must keep the command order wherever they overlap, so most of the flushes here
// exist for paint order.
#define UI_QUAD_VERTICES 6u
#define UI_SHADOW_VERTICES 24u

namespace {

// State of one walk over the commands. The open batch is the staged quads from batch_first up to
// quad_staging_count; those before batch_first have already been handed to a flush.
struct UIRenderState {
    f32 viewport_w, viewport_h;
    u32 batch_first;
    GpuTexture texture;
    // Set when the open batch holds at least one shadow quad; the whole batch is then drawn with
    // the larger vertex count, because one instanced draw has a single count.
    b32 has_shadow;
    // Boxes in framebuffer pixels, each already intersected with the one below it, so applying the
    // top entry is enough.
    Lyt_BoundingBox* scissors;
    u32 depth;       // entries in use, entry 0 the whole viewport
    u32 unrecorded;  // scissor starts past the stack's room, whose ends pop nothing
};

}  // namespace

// Fills one record per clip node, with points transformed and scaled to pixels. The caller
// provides room for clip_node_count records.
void ui_clip_path_records(const UISystem* ui, UIClipPathRecord* records) {
    const u32 count = (u32)(ui->clip_node_count > 0 ? ui->clip_node_count : 0);
    const f32 r = ui->pixel_ratio;
    for (u32 j = 0; j < count; ++j) {
        const Lyt_ClipPathNode* n = &ui->clip_nodes[j];
        UIClipPathRecord* rec = &records[j];
        memset(rec, 0, sizeof(*rec));
        const f32 a = n->transform.m0, bb = n->transform.m1, c = n->transform.m2, d = n->transform.m3;
        const f32 tx = n->transform.m4, ty = n->transform.m5;
        // Clamped to 0..8 points, so a negative count gives an empty record and a larger one does
        // not write past the eighth pair.
        const u32 points = n->pointCount < 0 ? 0 : (n->pointCount > 8 ? 8 : (u32)n->pointCount);
        // Without rotation or skew the cross terms are left out instead of multiplied by zero, as
        // zero times an infinite coordinate would give NaN.
        const b32 cross = bb != 0.0f || c != 0.0f;
        for (u32 i = 0; i < points; ++i) {
            const f32 x = n->points[i].x, y = n->points[i].y;
            rec->points[i * 2] = ((cross ? x * a + y * c : x * a) + tx) * r;
            rec->points[i * 2 + 1] = ((cross ? y * d + x * bb : y * d) + ty) * r;
        }
        rec->count = (f32)points;
        // parentIndex is 1-based with 0 for none, and node j has the 1-based number j + 1. The
        // link is stored as a distance back, which stays valid wherever the records land in the
        // buffer: node j = 4 with parentIndex 2 stores 3.
        rec->parent_distance = n->parentIndex > 0 ? (f32)((i32)(j + 1) - n->parentIndex) : 0.0f;
    }
}

// 1 when `bytes` more do not fit this GPU frame: growth is requested and the buffer's message
// (with its capacity) is logged once per GPU frame.
static b32 ui_buffer_full(UIInstanceBuffer* b, u32 count, u32 bytes, const char* message) {
    if (!gpu_buffer_would_overflow(b->buffer, bytes)) return 0;
    ui_request_growth(b, count);
    if (!b->warned) {
        QV_WARN("ui", message, b->capacity);
        b->warned = 1;
    }
    return 1;
}

// Returns 0 only when the records do not fit; the caller then gives every command clip index 0 for
// this render. Having no nodes counts as success.
b32 ui_upload_clip_paths(UISystem* ui) {
    ui->clip_index = 0;
    ui->clip_base = 0;
    const u32 count = (u32)(ui->clip_node_count > 0 ? ui->clip_node_count : 0);
    if (!count || !ui->clip_nodes) return 1;
    UIInstanceBuffer* b = &ui->clip_paths;
    const u32 bytes = count * (u32)sizeof(UIClipPathRecord);
    if (ui_buffer_full(b, count, bytes, UI_MSG_CLIP_BUFFER_FULL)) return 0;
    // The records are built in frame memory first and then appended in one copy.
    UIClipPathRecord* records = (UIClipPathRecord*)arena_push(ui->frame_arena, bytes, 16, 1);
    ui_clip_path_records(ui, records);
    b->last_fit_frame = gpu_get_frame_index();
    const u32 offset = gpu_append_buffer(b->buffer, records, bytes);
    // The append returns a byte offset; dividing by the record size gives the index of this
    // render's first record, to which a command's 1-based clip index is added.
    ui->clip_base = offset / (u32)sizeof(UIClipPathRecord);
    return 1;
}

// Appends this render's paint records and sets paint_base to the index of the first. When they do
// not fit, paints_on is cleared for this render; the next call sets it again before trying.
b32 ui_upload_paints(UISystem* ui) {
    ui->paints_on = 1;
    ui->paint_base = 0;
    const u32 count = ui->paint_records.length;
    if (!count) return 1;
    UIInstanceBuffer* b = &ui->paints;
    const u32 bytes = count * (u32)sizeof(UIPaintRecord);
    if (ui_buffer_full(b, count, bytes, UI_MSG_PAINT_BUFFER_FULL)) {
        ui->paints_on = 0;
        return 0;
    }
    b->last_fit_frame = gpu_get_frame_index();
    ui->paint_base = gpu_append_buffer(b->buffer, ui->paint_records.items, bytes) / (u32)sizeof(UIPaintRecord);
    return 1;
}

// A gradient record whose four stops (unused ones repeat the last) share one colour.
static b32 ui_paint_one_colour(const UIPaintRecord* p) {
    // Compares the first three components of stops 1 to 3 with stop 0; the fourth takes no part in
    // the test.
    for (u32 i = 1; i < 4; ++i)
        if (p->g[i][0] != p->g[0][0] || p->g[i][1] != p->g[0][1] || p->g[i][2] != p->g[0][2]) return 0;
    return 1;
}

// Plain boxes: kind 0 without a clip path, no paint, the white texture. Their batch is drawn with the
// box-only pixel stage, which computes the same colour without the other paths' cost.
// The paint flags every quad of a batch shares when all are boxes (kind 0) without a clip path
// on the white texture: 0 plain boxes, 1 gradient-painted ones, 2 when those gradients are all
// linear, 3 when they are besides each of one colour and no box has a border; -1 otherwise.
static f32 ui_quads_box_paint(const UISystem* ui, u32 first, u32 count, GpuTexture texture) {
    // Slot and generation must both match, since a slot number alone does not identify a texture.
    if (texture.slot != ui->white.slot || texture.generation != ui->white.generation) return -1.0f;
    const UIQuadInstance* q = &ui->quad_staging[first];
    const f32 flags = q[0].paint_flags;
    if (flags != 0.0f && flags != 1.0f) return -1.0f;
    // Both start false for unpainted boxes, so such a batch falls through to return flags, which
    // is 0. For painted ones each quad can only lower the result, from 3 to 2 to 1.
    b32 linear = flags == 1.0f, fade = linear;
    for (u32 i = 0; i < count; ++i) {
        if (q[i].mode != 0.0f || q[i].paint_flags != flags) return -1.0f;
        // Once one gradient is not linear the records no longer matter, but the loop goes on,
        // because a later quad of another kind must still give -1.
        if (!linear) continue;
        // The quad's record, of this frame's paint records uploaded from paint_base on.
        const u32 record = (u32)q[i].paint_index - ui->paint_base;
        // The subtraction is unsigned, so an index below paint_base wraps to a huge value and
        // fails the length test: base 10 and index 9 give 4294967295. The batch then counts as
        // merely gradient-painted and no record is read out of range.
        linear = record < ui->paint_records.length && ui->paint_records.items[record].g[6][0] == 1.0f;
        fade = fade && linear && ui_paint_one_colour(&ui->paint_records.items[record]) && q[i].border[0] == 0.0f &&
               q[i].border[1] == 0.0f && q[i].border[2] == 0.0f && q[i].border[3] == 0.0f;
    }
    return fade ? 3.0f : (linear ? 2.0f : flags);
}

// Uploads a range of staged quads and draws it with one instanced call. It applies pipeline,
// uniforms and bindings each time, so callers need not restore GPU state after drawing something
// else in between.
void ui_flush_quads(UISystem* ui, f32 viewport_w, f32 viewport_h, u32 first, u32 count, GpuTexture texture,
                    u32 vertices) {
    if (!count) return;
    ui->quads_this_frame += count;
    UIInstanceBuffer* b = &ui->quads;
    const u32 bytes = count * (u32)sizeof(UIQuadInstance);
    if (gpu_buffer_would_overflow(b->buffer, bytes)) {
        // Dropped quads add up, so the growth request covers all of them and not just the last
        // batch: losing 100 and then 50 asks for 100, then 150.
        b->overflow += count;
        ui_request_growth(b, b->overflow);
        if (!b->warned) {
            QV_WARN("ui", UI_MSG_QUAD_BUFFER_FULL, b->capacity, b->ceiling);
            b->warned = 1;
        }
        ui->dropped_quad_batches++;
        return;
    }
    b->last_fit_frame = gpu_get_frame_index();
    const u32 offset = gpu_append_buffer(b->buffer, &ui->quad_staging[first], bytes);
    GpuPipeline pipe =
        (ui->draws_to_target && ui->pipe_quad_offscreen.generation) ? ui->pipe_quad_offscreen : ui->pipe_quad;
    // The specialised pipelines are considered only when the main quad pipeline was chosen; a
    // batch for the offscreen pipeline keeps it.
    const b32 main_pipe = pipe.slot == ui->pipe_quad.slot && pipe.generation == ui->pipe_quad.generation;
    const f32 paint = main_pipe ? ui_quads_box_paint(ui, first, count, texture) : -1.0f;
    // From general to special: each line replaces the previous choice only if its pipeline exists.
    // With paint 3 and no fade pipeline, the linear one stays, or failing that the gradient one.
    if (paint == 0.0f && ui->pipe_quad_box.generation) pipe = ui->pipe_quad_box;
    if (paint >= 1.0f && ui->pipe_quad_gradient.generation) pipe = ui->pipe_quad_gradient;
    if (paint >= 2.0f && ui->pipe_quad_linear.generation) pipe = ui->pipe_quad_linear;
    if (paint == 3.0f && ui->pipe_quad_fade.generation) pipe = ui->pipe_quad_fade;
    gpu_apply_pipeline(pipe);
    // The instances start somewhere inside a shared buffer, so the vertex stage is given the index
    // of the first one.
    UIVertexUniforms u = {{viewport_w, viewport_h}, offset / (u32)sizeof(UIQuadInstance), 0};
    gpu_apply_uniform_data(0, &u, sizeof u);
    GpuBindings bind = {};
    bind.srv_buffer_count = 3;
    bind.srv_buffers[0] = b->buffer;
    bind.srv_buffers[1] = ui->clip_paths.buffer;
    bind.srv_buffers[2] = ui->paints.buffer;
    bind.texture_count = 2;
    bind.textures[0] = texture;
    bind.textures[1] = ui_backdrop_texture(ui);
    gpu_apply_bindings(&bind);
    gpu_draw(vertices, count);
}

// Closes the open batch and starts an empty one at the current staging end. Staging is not rewound
// here; an empty batch costs nothing, as ui_flush_quads returns at once on a count of zero.
static void ui_batch_flush(UISystem* ui, UIRenderState* rs) {
    const u32 count = ui->quad_staging_count - rs->batch_first;
    ui_flush_quads(ui, rs->viewport_w, rs->viewport_h, rs->batch_first, count, rs->texture,
                   rs->has_shadow ? UI_SHADOW_VERTICES : UI_QUAD_VERTICES);
    rs->batch_first = ui->quad_staging_count;
    rs->has_shadow = 0;
}

// The staging index of the next quad, flushing first when staging is full or the texture changes.
static u32 ui_stage(UISystem* ui, UIRenderState* rs, GpuTexture texture, b32 shadow) {
    // The open batch has to be drawn before the count returns to 0, since new quads overwrite the
    // array from the start. Indices and pointers from earlier calls are therefore good only until
    // the next call.
    if (ui->quad_staging_count >= UI_QUAD_STAGING) {
        QV_WARN("ui", UI_MSG_STAGING_OVERFLOW);
        ui_batch_flush(ui, rs);
        ui->quad_staging_count = 0;
        rs->batch_first = 0;
    }
    if (ui->quad_staging_count > rs->batch_first &&
        (texture.slot != rs->texture.slot || texture.generation != rs->texture.generation))
        ui_batch_flush(ui, rs);
    rs->texture = texture;
    // Set after the possible flush above, so a shadow raises the vertex count of its own batch and
    // not of the one just closed.
    if (shadow) rs->has_shadow = 1;
    return ui->quad_staging_count++;
}

// Colour channels go from sRGB to linear while alpha is only scaled, and the channels are not
// multiplied by it. Alpha 51 at opacity 0.5 gives 0.1.
static void ui_linear_color(f32 out[4], Lyt_Color c, f32 opacity) {
    out[0] = ui_srgb_to_linear(c.r);
    out[1] = ui_srgb_to_linear(c.g);
    out[2] = ui_srgb_to_linear(c.b);
    out[3] = c.a / 255.0f * opacity;
}

static void ui_shadows(UISystem* ui, UIRenderState* rs, const Lyt_RenderCommand* cmd, const UICmdTransform* t,
                       const UIElementExt* ext, const f32 radii[4], b32 inset) {
    if (!ext || !ext->layer_count) return;
    const Lyt_BoundingBox rect = ui_element_rect(cmd, t);
    // Runs from the last layer to the first, so that layer 0 is painted last and lies on top.
    for (u32 i = ext->layer_count; i-- > 0;) {
        if ((ext->layers[i].inset != 0) != (inset != 0)) continue;
        const u32 q = ui_stage(ui, rs, ui->white, 1);
        ui_quad_box_shadow(ui, q, cmd, t, rect, radii, ext, &ext->layers[i]);
    }
}

// Drop shadows are drawn once per payload, however many commands carry it.
static void ui_drop_shadows(UISystem* ui, UIRenderState* rs, const Lyt_RenderCommand* cmd, const UICmdTransform* t,
                            UIElementExt* ext, const f32 radii[4]) {
    // render_serial goes up once per ui_render_commands call, so a mark left by an earlier render
    // does not match. The first command to get here draws the shadows, which puts them beneath the
    // element's later commands.
    if (!ext || ext->drop_shadows_drawn_render == ui->render_serial) return;
    ext->drop_shadows_drawn_render = ui->render_serial;
    ui_shadows(ui, rs, cmd, t, ext, radii, 0);
}

// One box quad of the command's rectangle: rect, colour, fitted radii, no border, no paint.
static UIQuadInstance* ui_box_quad(UISystem* ui, UIRenderState* rs, const Lyt_RenderCommand* cmd,
                                   const UICmdTransform* t, GpuTexture texture, const f32 color[4],
                                   const f32 radii[4], const UIElementExt* ext) {
    const u32 index = ui_stage(ui, rs, texture, 0);
    UIQuadInstance* q = &ui->quad_staging[index];
    // Staging entries are reused, so everything not set below, the border widths included, must be
    // cleared first.
    memset(q, 0, sizeof(*q));
    const f32 r = ui->pixel_ratio;
    const Lyt_BoundingBox rect = ui_element_rect(cmd, t);
    q->rect[0] = rect.x * r;
    q->rect[1] = rect.y * r;
    q->rect[2] = rect.width * r;
    q->rect[3] = rect.height * r;
    memcpy(q->color, color, sizeof q->color);
    ui_fit_corner_radii(q->radii, radii, ui_cmd_scale(t), rect.width, rect.height, r);
    // ui->axes holds the axes of the command being walked; the main loop sets them before any quad
    // of that command is staged.
    memcpy(q->axes, ui->axes, sizeof q->axes);
    ui_quad_clear_paint_for(ui, index, ext);
    return q;
}

// Draws the rectangle with the element's own pipeline and bindings, as one instance of six
// vertices.
static void ui_custom_draw(UISystem* ui, UIRenderState* rs, const Lyt_RenderCommand* cmd, const UICmdTransform* t,
                           const UIElementExt* ext) {
    // Quads staged by earlier commands must reach the target before this immediate draw, or they
    // would cover it.
    ui_batch_flush(ui, rs);
    gpu_apply_pipeline(ext->custom.pipeline);
    const Lyt_BoundingBox box = ui_element_rect_rotated(cmd, t);
    const f32 r = ui->pixel_ratio;
    // Layout of uniform slot 0: viewport size, two zeros, then the box position and size in
    // pixels.
    const f32 vs[8] = {rs->viewport_w, rs->viewport_h, 0, 0, box.x * r, box.y * r, box.width * r, box.height * r};
    gpu_apply_uniform_data(0, vs, sizeof vs);
    if (ext->custom.fs_uniforms && ext->custom.fs_uniform_size)
        gpu_apply_uniform_data(1, ext->custom.fs_uniforms, ext->custom.fs_uniform_size);
    gpu_apply_bindings(&ext->custom.bindings);
    gpu_draw(UI_QUAD_VERTICES, 1);
}

// The whole pixels of a scissor box: x, y, width, height.
static void ui_scissor_pixels(const Lyt_BoundingBox& s, i32 out[4]) {
    // Rounds outward so that partly covered pixels stay inside: x 10.4 with width 5.2 ends at 15.6
    // and becomes x 10, width 6. A box with negative size ends up with width or height 0.
    const i32 x0 = (i32)floorf(s.x), y0 = (i32)floorf(s.y);
    const i32 x1 = (i32)ceilf(s.x + s.width), y1 = (i32)ceilf(s.y + s.height);
    out[0] = x0;
    out[1] = y0;
    out[2] = x1 - x0 > 0 ? x1 - x0 : 0;
    out[3] = y1 - y0 > 0 ? y1 - y0 : 0;
}

// The scissor goes both to the GPU and to the glyph batch, whose pending glyphs may be drawn only
// after the scissor has moved on.
static void ui_apply_scissor(const Lyt_BoundingBox& s, UITextBatch* text) {
    i32 p[4];
    ui_scissor_pixels(s, p);
    gpu_set_scissor(p[0], p[1], p[2], p[3]);
    ui_text_batch_set_scissor(text, p);
}

// Whether a command between text commands leaves the pending glyph batch alone: it draws only
// inside its own unturned box (no drop shadows, backdrop or pipeline of its own), which meets
// nothing the batch holds, or it only moves the scissor.
static b32 ui_clear_of_text(const UISystem* ui, const Lyt_RenderCommand* cmd, const UICmdTransform* t,
                            const UIElementExt* ext, const UITextBatch* text) {
    if (!text->count) return 1;
    const u32 kind = cmd->commandType;
    if (kind == LYT_RENDER_COMMAND_TYPE_SCISSOR_END) return 1;
    // A scissor start draws nothing itself, except that one with shadow layers may draw drop
    // shadows, which must come after the pending text.
    if (kind == LYT_RENDER_COMMAND_TYPE_SCISSOR_START) return !(ext && ext->layer_count);
    if (kind != LYT_RENDER_COMMAND_TYPE_RECTANGLE && kind != LYT_RENDER_COMMAND_TYPE_BORDER &&
        kind != LYT_RENDER_COMMAND_TYPE_IMAGE)
        return 0;
    if (ext && (ext->custom.pipeline.generation || ext->layer_count || ext->backdrop_requested || ext->backdrop_job >= 0))
        return 0;
    // A turned or skewed quad reaches outside the plain rectangle compared below, so it is treated
    // as touching the text.
    if (t->x_axis[0] != 1.0f || t->x_axis[1] != 0.0f || t->y_axis[0] != 0.0f || t->y_axis[1] != 1.0f) return 0;
    const f32 r = ui->pixel_ratio;
    const Lyt_BoundingBox b = ui_element_rect(cmd, t);
    // The box is widened by one pixel on each side, and boxes that merely share an edge count as
    // apart. At pixel ratio 1, a box from x 100 to 200 becomes 99 to 201 and is clear of glyphs
    // starting at 201.
    const f32 box[4] = {b.x * r - 1.0f, b.y * r - 1.0f, (b.x + b.width) * r + 1.0f, (b.y + b.height) * r + 1.0f};
    const f32* g = text->bounds;
    return !(box[0] < g[2] && g[0] < box[2] && box[1] < g[3] && g[1] < box[3]);
}

// The command's box in pixels. Under a transform it is the upright rectangle around the four moved
// corners, so a 100 by 20 box turned a quarter becomes 20 by 100, and at other angles the scissor
// also lets through the corners beside the turned box.
static Lyt_BoundingBox ui_scissor_box(UISystem* ui, const Lyt_RenderCommand* cmd) {
    const f32 r = ui->pixel_ratio;
    const Lyt_BoundingBox b = cmd->boundingBox;
    if (Lyt__TransformIsIdentity(cmd->transform)) return Lyt_BoundingBox{b.x * r, b.y * r, b.width * r, b.height * r};
    const f32 xs[4] = {b.x, b.x + b.width, b.x, b.x + b.width};
    const f32 ys[4] = {b.y, b.y, b.y + b.height, b.y + b.height};
    f32 l = 0, t = 0, rt = 0, bt = 0;
    for (u32 i = 0; i < 4; ++i) {
        const Lyt_Vector2 p = Lyt__TransformPoint(cmd->transform, Lyt_Vector2{xs[i], ys[i]});
        // The first corner sets all four limits; otherwise the starting zeros would pull the
        // origin into the box.
        if (i == 0 || p.x < l) l = p.x;
        if (i == 0 || p.x > rt) rt = p.x;
        if (i == 0 || p.y < t) t = p.y;
        if (i == 0 || p.y > bt) bt = p.y;
    }
    return Lyt_BoundingBox{l * r, t * r, (rt - l) * r, (bt - t) * r};
}

static const f32* ui_radii_of(const Lyt_CornerRadius& c, f32 out[4]) {
    out[0] = c.topLeft;
    out[1] = c.topRight;
    out[2] = c.bottomLeft;
    out[3] = c.bottomRight;
    return out;
}

// Draws all commands of one finished layout in order. Nothing stays pending on return: both
// batches are flushed before the scratch memory they use is released.
void ui_render_commands(UISystem* ui, Lyt_RenderCommand* commands, i32 count) {
    UIRenderState rs = {};
    rs.viewport_w = (f32)ui->width * ui->pixel_ratio;
    rs.viewport_h = (f32)ui->height * ui->pixel_ratio;
    ui->quad_staging_count = 0;
    ui->glyph_staging_count = 0;
    ui->render_serial++;
    // Both uploads come before the first quad, because clip_base and paint_base are needed while
    // quads are staged and when their batch's pipeline is picked.
    const b32 clips_on = ui_upload_clip_paths(ui);
    ui_upload_paints(ui);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    rs.scissors = (Lyt_BoundingBox*)arena_push(scratch.temp.arena, UI_SCISSOR_DEPTH * sizeof(Lyt_BoundingBox), 16, 1);
    // Entry 0 is the whole viewport and is not popped, so there is a box to intersect with and to
    // return to.
    rs.scissors[0] = Lyt_BoundingBox{0, 0, rs.viewport_w, rs.viewport_h};
    rs.depth = 1;
    rs.texture = ui->white;
    // Consecutive text commands that draw alike share their glyph draws; every other command draws
    // what they staged first.
    UITextBatch text;
    i32 root[4];
    ui_scissor_pixels(rs.scissors[0], root);
    ui_text_batch_begin(&text, (u32*)arena_push(scratch.temp.arena, UI_GLYPH_STAGING * sizeof(u32), 4, 0), root);

    for (i32 i = 0; i < count; ++i) {
        Lyt_RenderCommand* cmd = &commands[i];
        const u32 kind = cmd->commandType;
        // A scissor end keeps this identity transform; its own is not read.
        UICmdTransform t = {};
        t.scale_x = t.scale_y = 1;
        t.x_axis[0] = t.y_axis[1] = 1;
        t.valid = 1;
        if (kind != LYT_RENDER_COMMAND_TYPE_SCISSOR_END) {
            t = ui_cmd_transform(cmd);
            // Commands with an unusable transform are skipped, but a scissor start still has to
            // push its entry, or its matching end would pop the box of an outer scissor.
            if (!t.valid && kind != LYT_RENDER_COMMAND_TYPE_SCISSOR_START) continue;
        }
        ui->axes[0] = t.x_axis[0];
        ui->axes[1] = t.x_axis[1];
        ui->axes[2] = t.y_axis[0];
        ui->axes[3] = t.y_axis[1];
        // 0 means no clip path. Otherwise the 1-based node number is added to the base: base 20
        // and node 1 give 21.
        ui->clip_index = (cmd->clipPathIndex > 0 && clips_on) ? (f32)(ui->clip_base + (u32)cmd->clipPathIndex) : 0.0f;
        UIElementExt* ext = ui_cmd_ext(cmd);
        f32 radii[4];
        if (kind != LYT_RENDER_COMMAND_TYPE_TEXT && !ui_clear_of_text(ui, cmd, &t, ext, &text))
            ui_text_batch_flush(ui, &text);
        // Tests for at or before the current command, so a layer whose command was skipped above
        // still runs at the next one that is not. Several layers may start at the same command.
        while (ui->backdrop_next_layer < ui->backdrop_layer_count &&
               ui->backdrop_layers[ui->backdrop_next_layer] <= (u32)i) {
            // A backdrop layer starts here: what is staged is drawn before the target is copied.
            ui_text_batch_flush(ui, &text);
            ui_batch_flush(ui, &rs);
            const Lyt_BoundingBox s = rs.scissors[rs.depth - 1];
            const f32 scissor[4] = {s.x, s.y, s.width, s.height};
            ui_run_backdrop_layer(ui, ui->backdrop_next_layer++, 1, scissor);
        }
        f32 color[4];
        switch (kind) {
            case LYT_RENDER_COMMAND_TYPE_RECTANGLE: {
                if (ext && ext->custom.pipeline.generation) {
                    ui_custom_draw(ui, &rs, cmd, &t, ext);
                    break;
                }
                ui_radii_of(cmd->renderData.rectangle.cornerRadius, radii);
                ui_drop_shadows(ui, &rs, cmd, &t, ext, radii);
                // A shadow-only element leaves out its box but still gets its drop and inset
                // shadows.
                if (!(ext && ext->shadow_only)) {
                    // Only the command recorded in painted_command takes the state colour and the
                    // paint; other rectangles carrying the same payload keep their own background.
                    const b32 painted = ext && ext->painted_command == i;
                    Lyt_Color c = cmd->renderData.rectangle.backgroundColor;
                    if (painted) c = Lyt_Color{ext->state_color[0], ext->state_color[1], ext->state_color[2],
                                               ext->state_color[3]};
                    ui_linear_color(color, c, cmd->opacity);
                    ui_box_quad(ui, &rs, cmd, &t, ui->white, color, radii, ext);
                    // The box just staged is the last entry, so the paint must be applied before
                    // the inset shadows add more quads.
                    if (painted) ui_quad_apply_paint(ui, ui->quad_staging_count - 1, ext, cmd->opacity);
                }
                ui_shadows(ui, &rs, cmd, &t, ext, radii, 1);
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_BORDER: {
                const Lyt_BorderRenderData& bd = cmd->renderData.border;
                ui_radii_of(bd.cornerRadius, radii);
                ui_drop_shadows(ui, &rs, cmd, &t, ext, radii);
                ui_linear_color(color, bd.color, cmd->opacity);
                UIQuadInstance* q = ui_box_quad(ui, &rs, cmd, &t, ui->white, color, radii, ext);
                // Side widths grow with the horizontal scale, top and bottom with the vertical
                // one: width 2 at pixel ratio 1.5 and scale 2 gives 6 pixels.
                q->border[0] = bd.width.left * ui->pixel_ratio * t.scale_x;
                q->border[1] = bd.width.right * ui->pixel_ratio * t.scale_x;
                q->border[2] = bd.width.top * ui->pixel_ratio * t.scale_y;
                q->border[3] = bd.width.bottom * ui->pixel_ratio * t.scale_y;
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_TEXT: {
                // Quads staged so far belong beneath this text, so they are drawn before its
                // glyphs can be.
                ui_batch_flush(ui, &rs);
                UIFontChain chain;
                ui_cmd_font_chain(&chain, ui, cmd);
                if (!chain.slot || !chain.slot->blob) break;
                UITextDrawParams params;
                const f32 target[2] = {rs.viewport_w, rs.viewport_h};
                ui_text_draw_params(&params, ui, cmd, i, chain.slot, target);
                // A run the batch does not take is drawn alone, after the pending glyphs, which
                // keeps the text in command order.
                if (!ui_text_batch_add(ui, &text, cmd, &chain, &params)) {
                    ui_text_batch_flush(ui, &text);
                    ui_draw_text_run(ui, cmd, &chain, &params);
                }
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_IMAGE: {
                if (ext && ext->custom.pipeline.generation) {
                    ui_custom_draw(ui, &rs, cmd, &t, ext);
                    break;
                }
                const GpuTexture* image = (const GpuTexture*)cmd->renderData.image.imageData;
                // An image without a ready texture draws nothing at all, its shadows included.
                if (!image || !image->generation || !gpu_texture_is_ready(*image)) break;
                ui_radii_of(cmd->renderData.image.cornerRadius, radii);
                ui_drop_shadows(ui, &rs, cmd, &t, ext, radii);
                Lyt_Color tint = cmd->renderData.image.backgroundColor;
                // An all-zero tint stands for no tint and becomes opaque white; any non-zero
                // component keeps the tint as given.
                if (tint.r == 0 && tint.g == 0 && tint.b == 0 && tint.a == 0) tint = Lyt_Color{255, 255, 255, 255};
                ui_linear_color(color, tint, cmd->opacity);
                ui_box_quad(ui, &rs, cmd, &t, *image, color, radii, ext);
                ui_shadows(ui, &rs, cmd, &t, ext, radii, 1);
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_SCISSOR_START: {
                if (ext && ext->layer_count) ui_drop_shadows(ui, &rs, cmd, &t, ext, ext->radii);
                // Staged quads were meant for the old scissor, so they are drawn before it
                // changes.
                ui_batch_flush(ui, &rs);
                const Lyt_BoundingBox s = ui_rect_intersect(ui_scissor_box(ui, cmd), rs.scissors[rs.depth - 1]);
                ui_apply_scissor(s, &text);
                if (rs.depth < UI_SCISSOR_DEPTH) {
                    rs.scissors[rs.depth++] = s;
                } else {
                    // With the stack full the box is applied but not stored; counting it lets its
                    // end be matched without popping a stored entry.
                    rs.unrecorded++;
                }
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_SCISSOR_END:
                ui_batch_flush(ui, &rs);
                if (rs.unrecorded) {
                    rs.unrecorded--;
                } else if (rs.depth > 1) {
                    rs.depth--;
                }
                ui_apply_scissor(rs.scissors[rs.depth - 1], &text);
                break;
            default: break;
        }
    }
    // The order of these two does not matter: a quad still staged beside pending glyphs was found
    // not to touch them, and newer text would have flushed it.
    ui_text_batch_flush(ui, &text);
    ui_batch_flush(ui, &rs);
    // Releases the scissor stack and the glyph batch's array, so it has to follow the last text
    // flush.
    tctx_temp_end(&scratch.temp);
}
