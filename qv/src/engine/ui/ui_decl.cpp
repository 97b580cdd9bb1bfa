// The UI's element declaration, its "UIEX" payload and the geometry of render commands.
#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui.h"

#define UI_DEG_TO_RAD 0.017453294f

// A shadow slot counts as empty when its colour has zero alpha, whatever its blur or offsets.
static b32 ui_shadow_used(const UIBoxShadow* s) { return s->color[3] != 0.0f; }

// Needs a payload for anything but ext_param.
static b32 ui_ext_needed_beyond_param(const UIElementDecl* d) {
    // Testing two of the shadow slots is enough: ui_ext_from_style stops at the first empty slot
    // from the second on, so later ones cannot matter when both of these are empty.
    return d->custom.pipeline.generation != 0 || d->gradient.kind != 0 || ui_shadow_used(&d->shadows[0]) ||
           ui_shadow_used(&d->shadows[1]) || (d->background_layers && d->background_layers->count > 0) ||
           d->backdrop.blur > 0.0f || d->backdrop.enabled;
}

// ext_param is kept apart because it needs a payload but, unlike the rest, does not make
// ui_decl_to_layout force a rectangle into being.
b32 ui_ext_needed(const UIElementDecl* d) { return ui_ext_needed_beyond_param(d) || d->ext_param != 0.0f; }

// Builds the payload in frame memory, so it and the copies it points to must not be kept beyond
// the frame.
UIElementExt* ui_ext_from_style(const UIElementDecl* d) {
    UIElementExt* e = (UIElementExt*)ui_frame_alloc(sizeof(UIElementExt));
    e->tag = UI_EXT_TAG;
    e->custom.pipeline = d->custom.pipeline;
    e->custom.fs_uniform_size = d->custom.fs_uniform_size;
    if (d->custom.fs_uniforms && d->custom.fs_uniform_size) {
        // The uniforms are copied because drawing happens long after the declaration, when the
        // caller's block may be gone.
        void* copy = ui_frame_alloc(d->custom.fs_uniform_size);
        memcpy(copy, d->custom.fs_uniforms, d->custom.fs_uniform_size);
        e->custom.fs_uniforms = copy;
    }
    e->custom.bindings = d->custom.bindings;
    e->ext_param = d->ext_param;
    e->gradient = d->gradient;
    // Slot 1 when used, then slots 2 to 5 up to the first empty one.
    u32 n = 0;
    // Appends without a bounds check; the loop below checks n against UI_MAX_SHADOWS before each
    // further call.
    auto take = [&](const UIBoxShadow* s) {
        UIShadowLayer* l = &e->layers[n++];
        memcpy(l->color, s->color, sizeof l->color);
        l->offset_x = s->offset_x;
        l->offset_y = s->offset_y;
        l->blur = s->blur;
        l->spread = s->spread;
        l->inset = s->inset ? 1u : 0u;
    };
    if (ui_shadow_used(&d->shadows[0])) take(&d->shadows[0]);
    for (u32 i = 1; i < 5 && n < UI_MAX_SHADOWS; ++i) {
        // A gap ends the list: with slots 1 and 3 used and slot 2 empty, only slot 1 is taken.
        if (!ui_shadow_used(&d->shadows[i])) break;
        take(&d->shadows[i]);
    }
    e->layer_count = n;
    e->border_left = d->border.left;
    e->border_right = d->border.right;
    e->border_top = d->border.top;
    e->border_bottom = d->border.bottom;
    e->border_between = d->border.between_children;
    e->radii[0] = d->corner_radius.topLeft;
    e->radii[1] = d->corner_radius.topRight;
    e->radii[2] = d->corner_radius.bottomLeft;
    e->radii[3] = d->corner_radius.bottomRight;
    const b32 has_layers = d->background_layers && d->background_layers->count > 0;
    const b32 backdrop = d->backdrop.blur > 0.0f || d->backdrop.enabled;
    // Decided from the declared background, not the layout's copy, whose alpha may have been
    // raised to 1 just to get a rectangle emitted. Without this flag an element with only a shadow
    // could not be told from one with a faint fill.
    e->shadow_only = d->background.a <= 0.0f && d->gradient.kind == 0 && !has_layers && !backdrop &&
                     d->custom.pipeline.generation == 0;
    e->state_color[0] = d->background.r;
    e->state_color[1] = d->background.g;
    e->state_color[2] = d->background.b;
    e->state_color[3] = d->background.a;
    if (has_layers) {
        UIBackgroundLayerList* copy = (UIBackgroundLayerList*)ui_frame_alloc(sizeof(UIBackgroundLayerList));
        // The count is clamped before it sizes the memcpy, so extra layers are dropped from the
        // end.
        copy->count = d->background_layers->count > UI_MAX_LAYERS ? UI_MAX_LAYERS : d->background_layers->count;
        memcpy(copy->layers, d->background_layers->layers, copy->count * sizeof(UIBackgroundLayer));
        e->background_layers = copy;
    }
    e->backdrop_blur = d->backdrop.blur > 0.0f ? d->backdrop.blur : 0.0f;
    // Strength counts only when the backdrop is enabled, and then 0 really means 0. A backdrop
    // requested through blur alone gets full strength.
    e->backdrop_strength = d->backdrop.enabled ? (d->backdrop.strength > 0.0f ? d->backdrop.strength : 0.0f) : 1.0f;
    e->backdrop_requested = backdrop;
    // Index 0 is a valid command and a valid job, so -1 marks "none yet"; ui_plan_backdrop fills
    // in the job and ui_backdrop_finish_plan skips payloads still at -1.
    e->painted_command = -1;
    e->backdrop_job = -1;
    return e;
}

// Fewer than three points enclose no area and give NULL, meaning no clip path; beyond eight, only
// the first eight are used. Each point keeps its fraction and its offset apart, since the
// element's size is not known yet.
Lyt_ClipPath* ui_frame_clip_path(u32 count, const UIClipPoint* points) {
    if (count < 3) return nullptr;
    Lyt_ClipPath* p = (Lyt_ClipPath*)ui_frame_alloc(sizeof(Lyt_ClipPath));
    p->count = count > 8 ? 8 : count;
    for (u32 i = 0; i < p->count; ++i) {
        p->points[i] = Lyt_Vector2{points[i].fraction_x, points[i].fraction_y};
        p->offsets[i] = Lyt_Vector2{points[i].offset_x, points[i].offset_y};
    }
    return p;
}

// The tangent grows without bound towards 90 degrees, so the angle is limited before
// ui_decl_to_layout takes it.
static f32 ui_clamp_skew(f32 degrees) {
    return degrees > UI_SKEW_LIMIT ? UI_SKEW_LIMIT : (degrees < -UI_SKEW_LIMIT ? -UI_SKEW_LIMIT : degrees);
}

void ui_decl_to_layout(Lyt_ElementDeclaration* out, const UIElementDecl* d) {
    memset(out, 0, sizeof(*out));
    const b32 needs_other = ui_ext_needed_beyond_param(d);
    out->id = d->id;
    out->layout = d->layout;
    if (out->layout.sizing.width.type == LYT_SIZING_PERCENT) out->layout.sizing.width.max = 0;
    if (out->layout.sizing.height.type == LYT_SIZING_PERCENT) out->layout.sizing.height.max = 0;
    out->backgroundColor = d->background;
    // The layout engine emits a rectangle (which carries the payload) only for a visible colour.
    if (needs_other && d->background.a <= 0.0f) out->backgroundColor.a = 1.0f;
    out->cornerRadius = d->corner_radius;
    out->aspectRatio.aspectRatio = d->aspect_ratio;
    out->image.imageData = d->image;
    out->floating.offset = d->floating.offset;
    out->floating.expand = Lyt_Dimensions{d->floating.expand.x, d->floating.expand.y, 0};
    out->floating.parentId = d->floating.parent_id;
    out->floating.zIndex = d->floating.z_index;
    out->floating.attachPoints = d->floating.attach_points;
    out->floating.pointerCaptureMode = d->floating.pointer_capture_mode;
    out->floating.attachTo = d->floating.attach_to;
    out->floating.clipTo = d->floating.clip_to;
    out->floating.fitMode = d->floating.fit_mode;
    out->custom.customData = nullptr;
    out->clip.horizontal = d->clip.horizontal != 0;
    out->clip.vertical = d->clip.vertical != 0;
    out->clip.horizontalNoScroll = d->clip.horizontal_no_scroll != 0;
    out->clip.verticalNoScroll = d->clip.vertical_no_scroll != 0;
    out->clip.childOffset = d->clip.child_offset;
    out->border.color = d->border.color;
    out->border.width = Lyt_BorderWidth{d->border.left, d->border.right, d->border.top, d->border.bottom,
                                        d->border.between_children};
    out->border.overlay = d->border.overlay != 0;
    out->pointerMode = d->pointer_mode;
    // NULL when nothing needs a payload, which ui_cmd_ext then reports as no extension.
    out->userData = ui_ext_needed(d) ? ui_ext_from_style(d) : nullptr;
    out->opacityEnabled = d->opacity.enabled != 0;
    out->opacity = d->opacity.value;

    out->transformEnabled = d->transform.enabled != 0;
    // A scale of 0 is read as unset and becomes 1, so a zeroed declaration leaves the size alone;
    // a scale of exactly 0 cannot be asked for.
    out->transform.scaleX = d->transform.scale_x != 0.0f ? d->transform.scale_x : 1.0f;
    out->transform.scaleY = d->transform.scale_y != 0.0f ? d->transform.scale_y : 1.0f;
    out->transform.translateX = d->transform.translate_x;
    out->transform.translateY = d->transform.translate_y;
    out->transform.pivotX = d->transform.pivot_x;
    out->transform.pivotY = d->transform.pivot_y;
    // When the transform is disabled the matrix stays all zero from the memset, so readers must
    // test transformEnabled first.
    if (out->transformEnabled) {
        const f32 kx = ui_clamp_skew(d->transform.skew_x), ky = ui_clamp_skew(d->transform.skew_y);
        const f32 tx = kx != 0.0f ? tanf(kx * UI_DEG_TO_RAD) : 0.0f;
        const f32 ty = ky != 0.0f ? tanf(ky * UI_DEG_TO_RAD) : 0.0f;
        const f32 r = d->transform.rotation * UI_DEG_TO_RAD;
        const f32 cs = cosf(r), sn = sinf(r);
        // R(rotation) x [[1, tan kx], [tan ky, 1]], columns (a, b) and (c, d).
        out->transform.matrix = Lyt_Matrix2x2{cs - sn * ty, sn + cs * ty, cs * tx - sn, sn * tx + cs};
        out->skewClamped = fabsf(d->transform.skew_x) > UI_SKEW_LIMIT || fabsf(d->transform.skew_y) > UI_SKEW_LIMIT;
    }
    out->clipPath = ui_frame_clip_path(d->clip_polygon.count, d->clip_polygon.points);
}

// The source position is set first so that it is in place while the element is being configured.
void ui_declare(const UIElementDecl* decl, const char* file, i32 line) {
    Lyt__SetDeclarationSite(file, line);
    Lyt_ElementDeclaration d;
    ui_decl_to_layout(&d, decl);
    Lyt__ConfigureOpenElementPtr(&d);
}

// userData is read only for the command types listed here, and the tag then tells a payload from
// other user data. Any non-NULL userData on those types must therefore point to memory where a tag
// can be read.
UIElementExt* ui_cmd_ext(const Lyt_RenderCommand* cmd) {
    switch (cmd->commandType) {
        case LYT_RENDER_COMMAND_TYPE_RECTANGLE:
        case LYT_RENDER_COMMAND_TYPE_BORDER:
        case LYT_RENDER_COMMAND_TYPE_IMAGE:
        case LYT_RENDER_COMMAND_TYPE_SCISSOR_START: break;
        default: return nullptr;
    }
    UIElementExt* e = (UIElementExt*)cmd->userData;
    return (e && e->tag == UI_EXT_TAG) ? e : nullptr;
}

// The string only points at name, which must be NUL-terminated and not NULL.
Lyt_ElementId ui_element_id(const char* name) {
    Lyt_String s = {false, (i32)strlen(name), name};
    return Lyt_GetElementId(s);
}

// ---------------------------------------------------------------------------
// Command geometry

UICmdTransform ui_cmd_transform(const Lyt_RenderCommand* cmd) {
    const Lyt_Transform2D& m = cmd->transform;
    const f32 a = m.m0, b = m.m1, c = m.m2, d = m.m3, e = m.m4, f = m.m5;
    UICmdTransform t = {};
    t.x_axis[0] = 1;
    t.y_axis[1] = 1;
    // Without rotation or skew the values are taken as they are, so a mirrored element keeps its
    // negative scale and a zero scale still counts as valid.
    if (b == 0.0f && c == 0.0f) {
        t.scale_x = a;
        t.scale_y = d;
        t.offset_x = e;
        t.offset_y = f;
        t.valid = 1;
        return t;
    }
    const f32 det = a * d - c * b;
    const f32 mag = sqrtf((a * a + b * b) * (c * c + d * d));
    // det / mag is the sine of the angle between the axes, so the test does not depend on size and
    // small elements pass. It also catches mag = 0, which guards the divisions below.
    if (fabsf(det) <= mag * 0.000001f) return t;
    t.scale_x = sqrtf(a * a + b * b);
    t.scale_y = sqrtf(c * c + d * d);
    t.x_axis[0] = a / t.scale_x;
    t.x_axis[1] = b / t.scale_x;
    t.y_axis[0] = c / t.scale_y;
    t.y_axis[1] = d / t.scale_y;
    // The offset is expressed along the turned axes, because it is applied before them. For a 90
    // degree turn with translation (10, 20) it becomes (20, -10), and turning that gives (10, 20)
    // again.
    t.offset_x = (t.y_axis[1] * e - t.y_axis[0] * f) * mag / det;
    t.offset_y = (t.x_axis[0] * f - t.x_axis[1] * e) * mag / det;
    t.rotated = 1;
    t.valid = 1;
    return t;
}

// One factor for sizes that have no direction: scales of 2 and 1 give 1.5.
f32 ui_cmd_scale(const UICmdTransform* t) {
    return t->scale_x != t->scale_y ? (t->scale_x + t->scale_y) * 0.5f : t->scale_x;
}

void ui_cmd_scaled_rect(const UICmdTransform* t, f32* left, f32* right, f32* top, f32* bottom, f32 factor) {
    *left *= factor * t->scale_x;
    *right *= factor * t->scale_x;
    *top *= factor * t->scale_y;
    *bottom *= factor * t->scale_y;
}

// Returns the axis-aligned box in device pixels. r must already carry the command's scale and
// offset, as only the axes are applied here. The margin is in device pixels too and is added
// before turning, so it turns with the box.
Lyt_BoundingBox ui_transformed_bounds(UISystem* ui, const Lyt_RenderCommand* cmd, Lyt_BoundingBox r, f32 margin) {
    const f32 ratio = ui->pixel_ratio;
    f32 l = r.x * ratio - margin, rt = (r.x + r.width) * ratio + margin;
    f32 t = r.y * ratio - margin, b = (r.y + r.height) * ratio + margin;
    const UICmdTransform x = ui_cmd_transform(cmd);
    if (x.rotated) {
        const f32 axes[4] = {x.x_axis[0], x.x_axis[1], x.y_axis[0], x.y_axis[1]};
        const f32 cx[4] = {l, rt, l, rt}, cy[4] = {t, t, b, b};
        f32 minx = 0, maxx = 0, miny = 0, maxy = 0;
        for (u32 i = 0; i < 4; ++i) {
            Lyt_Vector2 p = ui_matrix_apply(axes, cx[i], cy[i]);
            // The first corner seeds the limits; starting from the zeros would stretch the box to
            // the origin.
            if (i == 0 || p.x < minx) minx = p.x;
            if (i == 0 || p.x > maxx) maxx = p.x;
            if (i == 0 || p.y < miny) miny = p.y;
            if (i == 0 || p.y > maxy) maxy = p.y;
        }
        l = minx, rt = maxx, t = miny, b = maxy;
    }
    return Lyt_BoundingBox{l, t, rt - l, b - t};
}

Lyt_BoundingBox ui_cmd_visual_bounds(UISystem* ui, const Lyt_RenderCommand* cmd) {
    const UICmdTransform t = ui_cmd_transform(cmd);
    const Lyt_BoundingBox box = ui_element_rect(cmd, &t);
    // The extra pixel leaves room for soft edges.
    f32 margin = 1.0f;
    if (const UIElementExt* e = ui_cmd_ext(cmd)) {
        margin = ui_box_shadow_outset(e, ui_cmd_scale(&t)) + 1.0f;
    } else if (cmd->commandType == LYT_RENDER_COMMAND_TYPE_TEXT) {
        const f32 s = (t.scale_x + t.scale_y) * 0.5f * ui->pixel_ratio;
        // Glyphs can reach outside their layout box, so text gets half its font size on each side:
        // size 16 at scale 1 and pixel ratio 2 gives 18 pixels.
        margin = cmd->renderData.text.fontSize * 0.5f * s + 2.0f;
    }
    return ui_transformed_bounds(ui, cmd, box, margin);
}

// Rectangles that do not meet give a size of 0 and not a negative one: 0 to 10 against 20 to 30
// yields x = 20, width 0.
Lyt_BoundingBox ui_rect_intersect(Lyt_BoundingBox a, Lyt_BoundingBox b) {
    const f32 l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
    const f32 r = (a.x + a.width) < (b.x + b.width) ? a.x + a.width : b.x + b.width;
    const f32 bt = (a.y + a.height) < (b.y + b.height) ? a.y + a.height : b.y + b.height;
    return Lyt_BoundingBox{l, t, r - l > 0 ? r - l : 0, bt - t > 0 ? bt - t : 0};
}

// The comparisons are strict, so rectangles that merely share an edge do not overlap and a
// backdrop beside drawn content starts no new layer. A zero-sized rectangle strictly inside
// another still counts.
b32 ui_rect_overlaps(Lyt_BoundingBox a, Lyt_BoundingBox b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
