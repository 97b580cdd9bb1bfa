// Quad geometry (element rectangles, corner fitting, box shadows, paint fields) and the paint
// preparation that turns gradients and background layers into paint records once per frame.
#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/thread_context.h"

// Turns laid-out render commands into the quad fields and paint records the UI draws with. Once
// per frame ui_prepare_paints walks the command list, has backdrops planned against what is
// already drawn, and appends each qualifying element's records to ui->paint_records. The element's
// UIElementExt then holds the first record's index, the layer count and the flags.
// ui_quad_apply_paint reads these back to link a staged quad to its records, so preparation has to
// come first. Layout units become pixels through the command's scale and ui->pixel_ratio.
#define UI_PAINT_FIRST_CAPACITY 64u
#define UI_PAINT_FLAG_GRADIENT 1u
#define UI_PAINT_FLAG_LAYERS 2u
#define UI_PAINT_FLAG_BACKDROP 4u

// Takes a channel in 0..255 and returns linear light in 0..1. The straight segment covers inputs
// up to 10 (10/255 = 0.039); from 11 (0.043) the power curve applies.
f32 ui_srgb_to_linear(f32 c255) {
    const f32 c = c255 / 255.0f;
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

// Scales about the layout origin and then offsets, without rotation: x = 10 with scale 2 and
// offset 5 gives 25. The result is not yet multiplied by the pixel ratio.
Lyt_BoundingBox ui_element_rect(const Lyt_RenderCommand* cmd, const UICmdTransform* t) {
    const Lyt_BoundingBox b = cmd->boundingBox;
    return Lyt_BoundingBox{b.x * t->scale_x + t->offset_x, b.y * t->scale_y + t->offset_y, b.width * t->scale_x,
                           b.height * t->scale_y};
}

// The axes are stored column by column: {0, 1, -1, 0} sends (1, 0) to (0, 1).
Lyt_Vector2 ui_matrix_apply(const f32 axes[4], f32 x, f32 y) {
    return Lyt_Vector2{axes[0] * x + axes[2] * y, axes[1] * x + axes[3] * y};
}

// Only the centre goes through the matrix; width and height stay unrotated because the quad
// carries the axes separately. With axes {0, 1, -1, 0}, a 20x10 box at (10, 0) has its centre (20,
// 5) moved to (-5, 20), so the result starts at (-15, 15).
Lyt_BoundingBox ui_element_rect_rotated(const Lyt_RenderCommand* cmd, const UICmdTransform* t) {
    Lyt_BoundingBox r = ui_element_rect(cmd, t);
    if (!t->rotated) return r;
    const f32 axes[4] = {t->x_axis[0], t->x_axis[1], t->y_axis[0], t->y_axis[1]};
    const Lyt_Vector2 c = ui_matrix_apply(axes, r.x + r.width * 0.5f, r.y + r.height * 0.5f);
    r.x = c.x - r.width * 0.5f;
    r.y = c.y - r.height * 0.5f;
    return r;
}

// The square root of the determinant's size is the uniform scale that changes area equally. Axes
// (2, 0) and (0, 8) give 4, and a mirrored matrix still gives a positive value.
f32 ui_matrix_scale(const UICmdTransform* t) {
    return sqrtf(fabsf(t->x_axis[0] * t->y_axis[1] - t->y_axis[0] * t->x_axis[1]));
}

// Shrinks all four radii by one common factor when two neighbours would overlap on a side. Width
// and height must already include the element's scale, since only the radii are scaled here. Four
// radii of 30 in a 100x40 box give 40/60, so each becomes 20, or 40 at pixel ratio 2.
void ui_fit_corner_radii(f32 out[4], const f32 radii[4], f32 scale, f32 width, f32 height, f32 pixel_ratio) {
    f32 r[4];
    for (u32 i = 0; i < 4; ++i) r[i] = radii[i] * scale;
    f32 f = 1.0f;
    const f32 sums[4] = {r[0] + r[1], r[2] + r[3], r[0] + r[2], r[1] + r[3]};
    const f32 sides[4] = {width, width, height, height};
    for (u32 i = 0; i < 4; ++i)
        if (sums[i] > 0.0f && sides[i] / sums[i] < f) f = sides[i] / sums[i];
    // A negative side length would otherwise produce negative radii.
    if (f < 0.0f) f = 0.0f;
    for (u32 i = 0; i < 4; ++i) out[i] = r[i] * f * pixel_ratio;
}

// Returns one margin that covers every outer shadow on all four sides, hence the larger offset
// axis. Offset (3, -8), spread 2 and blur 10 at scale 1 give 8 + 2 + 15 + 2 = 27. A negative
// spread does not reduce it, and inset layers are skipped because they stay inside the box.
f32 ui_box_shadow_outset(const UIElementExt* ext, f32 scale) {
    f32 best = 0.0f;
    b32 any = 0;
    for (u32 i = 0; i < ext->layer_count; ++i) {
        const UIShadowLayer* s = &ext->layers[i];
        if (s->inset) continue;
        const f32 reach = fabsf(s->offset_x) > fabsf(s->offset_y) ? fabsf(s->offset_x) : fabsf(s->offset_y);
        const f32 m = (reach + (s->spread > 0.0f ? s->spread : 0.0f) + 1.5f * s->blur) * scale + 2.0f;
        if (!any || m > best) best = m;
        any = 1;
    }
    return any ? best : 0.0f;
}

static void ui_quad_set_axes(UIQuadInstance* q, const UICmdTransform* t) {
    q->axes[0] = t->x_axis[0];
    q->axes[1] = t->x_axis[1];
    q->axes[2] = t->y_axis[0];
    q->axes[3] = t->y_axis[1];
}

// The rect must already carry the element's scale, as only the pixel ratio is applied to it, while
// borders, offset, blur and spread receive both here.
void ui_quad_box_shadow(UISystem* ui, u32 index, const Lyt_RenderCommand* cmd, const UICmdTransform* t,
                        Lyt_BoundingBox rect, const f32 radii[4], const UIElementExt* ext, const UIShadowLayer* s) {
    UIQuadInstance* q = &ui->quad_staging[index];
    memset(q, 0, sizeof(*q));
    const f32 r = ui->pixel_ratio, sx = t->scale_x, sy = t->scale_y, avg = (sx + sy) * 0.5f;
    q->rect[0] = rect.x * r;
    q->rect[1] = rect.y * r;
    q->rect[2] = rect.width * r;
    q->rect[3] = rect.height * r;
    ui_quad_set_axes(q, t);
    q->color[0] = ui_srgb_to_linear(s->color[0]);
    q->color[1] = ui_srgb_to_linear(s->color[1]);
    q->color[2] = ui_srgb_to_linear(s->color[2]);
    q->color[3] = s->color[3] / 255.0f * cmd->opacity;
    ui_fit_corner_radii(q->radii, radii, sx == sy ? sx : avg, rect.width, rect.height, r);
    q->border[0] = ext->border_left * sx * r;
    q->border[1] = ext->border_right * sx * r;
    q->border[2] = ext->border_top * sy * r;
    q->border[3] = ext->border_bottom * sy * r;
    // The clip index and the drawing mode share one float: the remainder by 4 is 1 for an outer
    // shadow, 2 for an inset one and 0 for a plain quad. Clip 3 with an inset shadow gives 14.
    q->mode = ui->clip_index * 4.0f + (s->inset ? 2.0f : 1.0f);
    q->shadow_offset[0] = s->offset_x * sx * r;
    q->shadow_offset[1] = s->offset_y * sy * r;
    // Stored as half the blur, so the 1.5 * blur reserved by ui_box_shadow_outset is three times
    // this value; the two should change together.
    q->shadow_blur = s->blur * avg * r * 0.5f;
    q->shadow_spread = s->spread * avg * r;
    q->ext_param = ext->ext_param;
}

// The shadow fields are zeroed as well as the paint fields because ui_quad_cover_gradient reuses
// them as insets. Rectangle, colour and opacity are left as they were.
void ui_quad_clear_paint(UISystem* ui, u32 index, f32 ext_param) {
    UIQuadInstance* q = &ui->quad_staging[index];
    q->mode = ui->clip_index * 4.0f;
    q->paint_index = q->paint_layers = q->paint_flags = 0;
    q->shadow_offset[0] = q->shadow_offset[1] = q->shadow_blur = q->shadow_spread = 0;
    q->ext_param = ext_param;
}

void ui_quad_clear_paint_for(UISystem* ui, u32 index, const UIElementExt* ext) {
    ui_quad_clear_paint(ui, index, ext ? ext->ext_param : 0.0f);
}

// A box painted by a linear gradient alone draws only the band where the gradient is not fully
// transparent: its pixels elsewhere blend nothing. The band (widened by a margin for rounding) is
// cut from the box's reach, antialiased rim included, and its bounding rectangle kept as the
// box's insets.
#define UI_COVER_MARGIN 2.0f

// Writes the insets in pixels: left and top in shadow_offset, right in shadow_blur, bottom in
// shadow_spread. An early return writes nothing, so these fields must already be zero, which
// stands for the whole box.
static void ui_quad_cover_gradient(UIQuadInstance* q, const UIGradient* g) {
    if (g->kind != 1) return;
    const f32 hx = q->rect[2] * 0.5f, hy = q->rect[3] * 0.5f;
    const f32 a = g->angle * 0.017453292f;
    // Angle 0 points towards smaller y and 90 towards larger x.
    const f32 dx = sinf(a), dy = -cosf(a);
    // Length of the gradient line across the box: 100 for a 100x40 box at 90 degrees, about 99 at
    // 45.
    const f32 span = fabsf(2.0f * hx * dx) + fabsf(2.0f * hy * dy);
    // A repeating gradient has no single band to keep. The negated comparison also rejects NaN.
    if (!(span > 0.0f) || g->repeat != 0) return;
    const u32 n = g->stop_count < 1 ? 1 : (g->stop_count > 4 ? 4 : g->stop_count);
    i32 first = -1, last = -1;
    for (u32 i = 0; i < n; ++i) {
        // The neighbouring stops bound the band only if positions never decrease.
        if (i > 0 && !(g->stops[i].position >= g->stops[i - 1].position)) return;
        if (g->stops[i].a > 0.0f) {
            if (first < 0) first = (i32)i;
            last = (i32)i;
        }
    }
    if (first < 0 || (first == 0 && last == (i32)n - 1)) return;
    // The band, as distances along the gradient's direction from the box centre.
    const f32 lo_s = first > 0 ? (g->stops[first - 1].position - 0.5f) * span - UI_COVER_MARGIN : -INFINITY;
    // Colour fades towards the transparent neighbour, so the band ends at that neighbour and not
    // at the visible stop. With span 100, positions 0, 0.5, 0.75, 1 and only the third stop
    // visible, the band runs from -2 to 52. If the outermost stop is visible its colour continues
    // past it, so that side is unbounded.
    const f32 hi_s = last < (i32)n - 1 ? (g->stops[last + 1].position - 0.5f) * span + UI_COVER_MARGIN : INFINITY;
    // The reach (the box grown by one pixel, as the vertex stage places it) clipped to the band.
    const f32 rx = hx + 1.0f, ry = hy + 1.0f;
    // Two buffers alternate as source and target. Each cut adds at most one corner to a convex
    // shape, so four corners grow to six at most and eight slots suffice.
    f32 poly[2][8][2] = {{{-rx, -ry}, {rx, -ry}, {rx, ry}, {-rx, ry}}};
    u32 count = 4, cur = 0;
    for (u32 side = 0; side < 2 && count; ++side) {
        // Flipping the sign for the second side lets one test, distance >= 0, serve both limits.
        // An infinite limit keeps every corner and yields no crossing, so the division below never
        // sees infinity.
        const f32 sign = side == 0 ? 1.0f : -1.0f, limit = side == 0 ? lo_s : -hi_s;
        u32 out = 0;
        for (u32 i = 0; i < count; ++i) {
            const f32* p0 = poly[cur][i];
            const f32* p1 = poly[cur][(i + 1) % count];
            const f32 d0 = sign * (p0[0] * dx + p0[1] * dy) - limit, d1 = sign * (p1[0] * dx + p1[1] * dy) - limit;
            if (d0 >= 0.0f) {
                poly[cur ^ 1][out][0] = p0[0];
                poly[cur ^ 1][out++][1] = p0[1];
            }
            if ((d0 >= 0.0f) != (d1 >= 0.0f)) {
                // The two distances differ in sign, so the divisor is not zero: 3 and -1 cut the
                // edge at 0.75.
                const f32 f = d0 / (d0 - d1);
                poly[cur ^ 1][out][0] = p0[0] + (p1[0] - p0[0]) * f;
                poly[cur ^ 1][out++][1] = p0[1] + (p1[1] - p0[1]) * f;
            }
        }
        count = out;
        cur ^= 1;
    }
    f32 lx = rx, ly = ry, ux = -rx, uy = -ry;
    for (u32 i = 0; i < count; ++i) {
        lx = fminf(lx, poly[cur][i][0]);
        ux = fmaxf(ux, poly[cur][i][0]);
        ly = fminf(ly, poly[cur][i][1]);
        uy = fmaxf(uy, poly[cur][i][1]);
    }
    // If nothing is left, the bounds collapse to the centre and opposite insets add up to the full
    // reach, leaving an empty quad.
    if (!count) lx = ux = ly = uy = 0.0f;
    // Insets count from the reach, one pixel outside the box. In the example above on a 100 pixel
    // wide box, the reach starts at -51 and the band at -2, so the left inset is 49.
    q->shadow_offset[0] = fmaxf(lx + rx, 0.0f);
    q->shadow_offset[1] = fmaxf(ly + ry, 0.0f);
    q->shadow_blur = fmaxf(rx - ux, 0.0f);
    q->shadow_spread = fmaxf(ry - uy, 0.0f);
}

void ui_quad_apply_paint(UISystem* ui, u32 index, const UIElementExt* ext, f32 opacity) {
    u32 flags = ext->paint_flags, first = ext->paint_first;
    // The range test comes first so that a negative or outdated job index never reads the array.
    const b32 ready = ext->backdrop_job >= 0 && (u32)ext->backdrop_job < ui->backdrop_job_count &&
                      ui->backdrop_jobs[ext->backdrop_job].ready;
    if ((flags & UI_PAINT_FLAG_BACKDROP) && !ready) {
        // A backdrop whose layer did not run draws without it: its record is skipped.
        flags &= ~UI_PAINT_FLAG_BACKDROP;
        // The backdrop record is pushed ahead of the others, so one step on is the gradient or the
        // first layer.
        first += 1;
    }
    if (!flags || !ui->paints_on) return;
    UIQuadInstance* q = &ui->quad_staging[index];
    q->paint_index = (f32)(ui->paint_base + first);
    q->paint_layers = (f32)ext->paint_layer_count;
    q->paint_flags = (f32)flags;
    // Opacity gets its own field here, whereas ui_quad_box_shadow multiplies it into the colour's
    // alpha.
    q->color[3] = ext->state_color[3] / 255.0f;
    q->opacity = opacity;
    // Exact equality matters, since a backdrop or layers would also paint outside the gradient's
    // band. A backdrop dropped above no longer prevents the cut.
    if (flags == UI_PAINT_FLAG_GRADIENT) ui_quad_cover_gradient(q, &ext->gradient);
}

// ---------------------------------------------------------------------------
// Paint preparation

UIPaintRecord ui_paint_from_gradient(const UIGradient* g, f32 k) {
    UIPaintRecord p = {};
    const u32 n = g->stop_count < 1 ? 1 : (g->stop_count > 4 ? 4 : g->stop_count);
    for (u32 i = 0; i < 4; ++i) {
        // Unused slots repeat the last stop: with two stops, slots 2 and 3 copy stop 1.
        const UIGradientStop& s = g->stops[g->stop_count > i ? i : n - 1];
        const f32 a = s.a < 0.0f ? 0.0f : (s.a > 255.0f ? 255.0f : s.a);
        p.g[i][0] = s.r / 255.0f;
        p.g[i][1] = s.g / 255.0f;
        p.g[i][2] = s.b / 255.0f;
        p.g[i][3] = a / 255.0f;
        p.g[4][i] = s.position;
        p.g[5][i] = g->stop_values[g->stop_count > i ? i : n - 1] * k;
    }
    p.g[6][0] = (f32)g->kind;
    p.g[6][1] = g->angle;
    p.g[6][2] = (f32)n;
    // The flag takes the lowest bit and the mode sits above it: flag set with mode 2 gives 5.
    p.g[6][3] = (f32)((g->flag != 0 ? 1u : 0u) + 2u * g->mode);
    p.g[7][0] = g->has_centre ? g->centre_x : 0.5f;
    p.g[7][1] = g->has_centre ? g->centre_y : 0.5f;
    p.g[7][2] = g->repeat != 0 ? 1.0f : 0.0f;
    return p;
}

// The array may move when it grows, so the returned pointer holds only until the next push;
// elements therefore keep record indices. Zeroing matters because a backdrop fills just two
// fields.
static UIPaintRecord* ui_paint_push(UISystem* ui) {
    DynArray<UIPaintRecord>* a = &ui->paint_records;
    a->items = (UIPaintRecord*)array_grow(a->items, &a->capacity, a->length + 1, sizeof(UIPaintRecord),
                                          a->max_capacity, a->allocator, 0);
    UIPaintRecord* p = &a->items[a->length++];
    memset(p, 0, sizeof(*p));
    return p;
}

static f32 ui_repeat_code(u32 repeat) {
    switch (repeat) {
        case 0: return 3.0f;
        case 2: return 1.0f;
        case 3: return 2.0f;
        default: return 0.0f;
    }
}

// Appends one contiguous run: the backdrop if there is one, then either the gradient or the
// background layers. A usable gradient hides the layers, while one without stops lets them
// through.
void ui_prepare_element_paints(UISystem* ui, const Lyt_RenderCommand* cmd, i32 index, UIElementExt* ext) {
    const u32 first = ui->paint_records.length;
    u32 flags = 0, layers = 0;
    if (ext->backdrop_job >= 0) {
        UIPaintRecord* p = ui_paint_push(ui);
        p->g[6][0] = 3.0f;
        p->g[6][1] = ext->backdrop_strength;
        flags = UI_PAINT_FLAG_BACKDROP;
    }
    const UICmdTransform t = ui_cmd_transform(cmd);
    const f32 k = ui->pixel_ratio * (t.scale_x + t.scale_y) * 0.5f;
    if (ext->gradient.kind != 0 && ext->gradient.stop_count != 0) {
        *ui_paint_push(ui) = ui_paint_from_gradient(&ext->gradient, k);
        flags += UI_PAINT_FLAG_GRADIENT;
    } else if (ext->background_layers) {
        const f32 sx = ui->pixel_ratio * t.scale_x, sy = ui->pixel_ratio * t.scale_y;
        const f32 bl = ext->border_left, br = ext->border_right, bt = ext->border_top, bb = ext->border_bottom;
        f32 iw = (cmd->boundingBox.width - bl - br) * sx, ih = (cmd->boundingBox.height - bt - bb) * sy;
        if (iw < 0.0f) iw = 0.0f;
        if (ih < 0.0f) ih = 0.0f;
        const u32 count = ext->background_layers->count < UI_MAX_LAYERS ? ext->background_layers->count : UI_MAX_LAYERS;
        for (u32 i = 0; i < count; ++i) {
            const UIBackgroundLayer* l = &ext->background_layers->layers[i];
            // Skipped layers get no record and are not counted, so the layer count always matches
            // the run.
            if (l->gradient.kind == 0 || l->gradient.stop_count == 0) continue;
            UIPaintRecord* p = ui_paint_push(ui);
            *p = ui_paint_from_gradient(&l->gradient, k);
            const f32 tw = l->size_x > 0.0f ? l->size_x * sx : iw;
            const f32 th = l->size_y > 0.0f ? l->size_y * sy : ih;
            p->g[7][3] = ui_repeat_code(l->repeat);
            // Position is a fraction of the space the tile leaves free: inner width 200, tile 50,
            // position 0.5 and border 2 at scale 1 give 75 + 2 = 77.
            p->g[8][0] = (iw - tw) * l->position_x + (bl + l->offset_x) * sx;
            p->g[8][1] = (ih - th) * l->position_y + (bt + l->offset_y) * sy;
            p->g[8][2] = tw;
            p->g[8][3] = th;
            layers++;
        }
        if (layers) flags += UI_PAINT_FLAG_LAYERS;
    }
    // ui_prepare_paints tests this for a negative value, so later rectangles sharing the element
    // do not append its records again.
    ext->painted_command = index;
    ext->paint_first = first;
    ext->paint_layer_count = layers;
    ext->paint_flags = flags;
}

void ui_prepare_paints(UISystem* ui) {
    arena_reset(ui->paint_arena);
    DynArray<UIPaintRecord>* a = &ui->paint_records;
    // The old pointer and capacity are dropped with the arena's contents, so growth starts from
    // nothing.
    a->items = nullptr;
    a->capacity = 0;
    a->length = 0;
    a->items = (UIPaintRecord*)array_grow(nullptr, &a->capacity, UI_PAINT_FIRST_CAPACITY, sizeof(UIPaintRecord),
                                          a->max_capacity, a->allocator, 0);
    // Reset before the early return, so a frame without commands leaves no job that
    // ui_quad_apply_paint could take as ready.
    ui->backdrop_job_count = 0;
    ui->backdrop_layer_count = 0;
    ui->backdrop_next_layer = 0;
    ui->backdrop_splits = 0;
    if (ui->command_count <= 0) return;
    // The bounds drawn so far (one entry per command at most) and the scissor stack, in pixels.
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, ui->paint_arena);
    Lyt_BoundingBox* drawn =
        (Lyt_BoundingBox*)arena_push(scratch.temp.arena, (u64)ui->command_count * sizeof(Lyt_BoundingBox), 16, 0);
    Lyt_BoundingBox scissors[UI_SCISSOR_DEPTH];
    const f32 r = ui->pixel_ratio;
    scissors[0] = Lyt_BoundingBox{0, 0, (f32)ui->width * r, (f32)ui->height * r};
    u32 depth = 1, drawn_count = 0, split_cursor = 0, needed = 0;
    UIShelf shelf = {};
    for (i32 i = 0; i < ui->command_count; ++i) {
        const Lyt_RenderCommand* cmd = &ui->commands[i];
        const u32 kind = cmd->commandType;
        UIElementExt* ext = ui_cmd_ext(cmd);
        const b32 qualifies = kind == LYT_RENDER_COMMAND_TYPE_RECTANGLE || kind == LYT_RENDER_COMMAND_TYPE_BORDER ||
                              kind == LYT_RENDER_COMMAND_TYPE_IMAGE || kind == LYT_RENDER_COMMAND_TYPE_SCISSOR_START;
        if (ext && qualifies) {
            // Planning runs before this command adds its own bounds, so drawn lists only what lies
            // beneath it. It also precedes ui_prepare_element_paints, which tests the backdrop
            // job.
            if (ext->backdrop_requested && !ext->backdrop_planned) {
                ext->backdrop_planned = 1;
                ui_plan_backdrop(ui, cmd, (u32)i, ext, drawn, drawn_count, &split_cursor, &shelf, &needed);
            }
            if (kind == LYT_RENDER_COMMAND_TYPE_RECTANGLE && ext->painted_command < 0 &&
                ext->custom.pipeline.generation == 0 &&
                (ext->backdrop_requested || ext->background_layers || ext->gradient.kind != 0))
                ui_prepare_element_paints(ui, cmd, i, ext);
        }
        if (kind == LYT_RENDER_COMMAND_TYPE_SCISSOR_START) {
            const Lyt_BoundingBox b = ui_transformed_bounds(ui, cmd, cmd->boundingBox, 0);
            if (depth < UI_SCISSOR_DEPTH) {
                // Each level is stored already cut by its parent, so the top entry alone is enough
                // to clip with.
                scissors[depth] = ui_rect_intersect(scissors[depth - 1], b);
                depth++;
            }
            if (ext && ext->layer_count)
                drawn[drawn_count++] = ui_rect_intersect(ui_cmd_visual_bounds(ui, cmd), scissors[depth - 1]);
        } else if (kind == LYT_RENDER_COMMAND_TYPE_SCISSOR_END) {
            // The whole-surface entry is never popped, so scissors[depth - 1] exists even with
            // surplus ends.
            if (depth > 1) depth--;
        } else if (kind == LYT_RENDER_COMMAND_TYPE_RECTANGLE || kind == LYT_RENDER_COMMAND_TYPE_BORDER ||
                   kind == LYT_RENDER_COMMAND_TYPE_TEXT || kind == LYT_RENDER_COMMAND_TYPE_IMAGE) {
            drawn[drawn_count++] = ui_rect_intersect(ui_cmd_visual_bounds(ui, cmd), scissors[depth - 1]);
        }
    }
    ui_backdrop_finish_plan(ui, needed);
    tctx_temp_end(&scratch.temp);
}
