/*
 * Turns raw touches into a stick vector, button states, look motion and pinch, and draws the
 * controls as round UI elements. Each update recomputes the layout from the window, drops controls
 * whose touch is gone, offers new touches to the controls, and then derives the results. Ownership
 * is kept as touch ids in the controls object, and touches that no control holds feed look and
 * pinch. Drawing and the state queries read what the latest update left there, so update comes
 * first in a frame.
 */
#include "gameplay_blocks/src/gameplay/touch_controls/touch_controls.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui_anim.h"
#include "qv/src/entrypoint/window.h"

#define TOUCH_TAG "touch_controls"

// ---------------------------------------------------------------------------
// Records and layout

TouchLayout* touch_layout_default(TouchLayout* out, b32 portrait) {
    // Zeroing leaves every button at size 0, so the default layout has no extra buttons; a game
    // that enables some must supply their sizes in its own layout.
    memset(out, 0, sizeof(*out));
    out->valid = 1;
    out->zone_x = 0.0f;
    out->zone_y = portrait ? 0.55f : 0.5f;
    out->zone_w = portrait ? 0.5f : 0.35f;
    out->zone_h = portrait ? 0.45f : 0.5f;
    out->stick_outer = 45.0f;
    out->stick_ring = 20.0f;
    out->stick_knob = 10.0f;
    out->dead_zone = 2.0f;
    out->travel = 20.0f;
    out->jump_size = 70.0f;
    out->jump_x = 120.0f;
    out->jump_y = 120.0f;
    out->two_finger_window = 0.15f;
    return out;
}

TouchControls* touch_controls_init(TouchControls* out, const TouchControlsDesc* desc) {
    memset(out, 0, sizeof(*out));
    out->desc = *desc;
    // A zero-filled description is complete: a layout not marked valid and a non-positive
    // threshold or scale are each replaced here, so later code reads the resolved copies and not
    // those in desc.
    if (desc->landscape.valid)
        out->landscape = desc->landscape;
    else
        touch_layout_default(&out->landscape, 0);
    if (desc->portrait.valid)
        out->portrait = desc->portrait;
    else
        touch_layout_default(&out->portrait, 1);
    out->size_threshold = desc->size_threshold > 0.0f ? desc->size_threshold : 500.0f;
    out->small_scale = desc->small_scale > 0.0f ? desc->small_scale : 0.8f;
    return out;
}

// Hiding only blocks new presses. A touch already holding the button keeps it down, and visible,
// until it ends.
void touch_controls_set_button(TouchControls* c, u32 index, b32 shown, b32 lit) {
    if (index >= TOUCH_MAX_BUTTONS) {
        QV_ERROR(TOUCH_TAG, TOUCH_MSG_SET_BUTTON_RANGE, index);
        return;
    }
    c->button_hidden[index] = !shown;
    c->button_lit[index] = lit;
}

TouchButtonState* touch_controls_button(TouchButtonState* out, const TouchControls* c, u32 index) {
    memset(out, 0, sizeof(*out));
    if (index >= TOUCH_MAX_BUTTONS) {
        QV_ERROR(TOUCH_TAG, TOUCH_MSG_BUTTON_RANGE, index);
        return out;
    }
    // Size 0 covers both a disabled button and one the layout leaves out. Before the first update
    // all sizes are 0, so nothing shows.
    out->visible = c->visible && c->button_size[index] > 0.0f && (!c->button_hidden[index] || c->button_down[index]);
    out->down = c->button_down[index];
    out->lit = c->button_lit[index];
    out->centre = c->button_centre[index];
    out->size = c->button_size[index];
    out->label = c->desc.buttons[index].label;
    return out;
}

TouchButtonState* touch_controls_jump(TouchButtonState* out, const TouchControls* c) {
    memset(out, 0, sizeof(*out));
    out->visible = c->visible && !c->desc.no_jump && c->jump_size > 0.0f;
    out->down = c->jump_down;
    out->centre = c->jump_centre;
    out->size = c->jump_size;
    return out;
}

// The orientation flag is set by the layout step, so this returns the portrait layout until the
// first update.
static const TouchLayout* active_layout(const TouchControls* c) {
    return c->landscape_active ? &c->landscape : &c->portrait;
}

TouchStickState* touch_controls_stick(TouchStickState* out, const TouchControls* c) {
    const TouchLayout* L = active_layout(c);
    memset(out, 0, sizeof(*out));
    // Origin and knob keep their last values after release, so they mean something only while
    // active is set.
    out->active = c->visible && c->stick_active;
    out->origin = c->stick_origin;
    out->knob = vec2{c->stick_origin.x + c->knob_offset.x, c->stick_origin.y + c->knob_offset.y};
    out->outer_radius = L->stick_outer * c->scale;
    out->ring_radius = L->stick_ring * c->scale;
    out->knob_radius = L->stick_knob * c->scale;
    out->travel = L->travel * c->scale;
    out->zone = c->zone;
    return out;
}

// Offsets point inward from the chosen corner, so their sign flips with the side. In an area at
// (0, 0) 800 wide, top-right with offset (120, 50) gives (680, 50).
vec2 touch_anchor_point(u32 anchor, vec2 o, f32 x, f32 y, f32 w, f32 h) {
    switch (anchor) {
    case TOUCH_ANCHOR_BOTTOM_LEFT:
        return vec2{x + o.x, y + h - o.y};
    case TOUCH_ANCHOR_TOP_RIGHT:
        return vec2{x + w - o.x, y + o.y};
    case TOUCH_ANCHOR_TOP_LEFT:
        return vec2{x + o.x, y + o.y};
    default:
        return vec2{x + w - o.x, y + h - o.y};
    }
}

static f32 dist_sq(vec2 a, vec2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

b32 touch_in_circle(vec2 p, vec2 centre, f32 radius) { return dist_sq(p, centre) <= radius * radius; }

b32 touch_in_rect(vec2 p, vec2 origin, vec2 size) {
    return p.x >= origin.x && p.x <= origin.x + size.x && p.y >= origin.y && p.y <= origin.y + size.y;
}

// The layout of the current window, at the start of every update: safe area, scale, orientation,
// stick zone, jump button and buttons.
static void touch_controls_layout(TouchControls* c) {
    const WindowInfo win = window_info();
    const f32 width = (f32)win.width, height = (f32)win.height;
    // Insets in the order top, left, bottom, right.
    const f32 left = win.safe_area[1], top = win.safe_area[0];
    // Clamped so that insets larger than the window cannot make the area negative.
    const f32 w = fmaxf(width - left - win.safe_area[3], 0.0f);
    const f32 h = fmaxf(height - top - win.safe_area[2], 0.0f);
    // A positive scale in the description wins. Otherwise the smaller window side decides: with
    // the defaults 390 x 844 gets 0.8 and 768 x 1024 gets 1.
    const f32 s = c->desc.scale > 0.0f ? c->desc.scale : (fminf(width, height) >= c->size_threshold ? 1.0f : c->small_scale);
    c->scale = s;
    // A square window counts as landscape. The flag must be set before active_layout is called
    // below.
    c->landscape_active = width >= height;
    const TouchLayout* L = active_layout(c);
    c->zone = TouchRect{left + w * L->zone_x, top + h * L->zone_y, w * L->zone_w, h * L->zone_h};
    c->jump_size = s * L->jump_size;
    // In an 844 x 390 window without insets, at scale 0.8, the default offset of 120 becomes 96
    // and the centre is (748, 294).
    c->jump_centre = vec2{left + w - s * L->jump_x, top + h - s * L->jump_y};
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i) {
        const TouchButtonLayout& b = L->buttons[i];
        c->button_size[i] = c->desc.buttons[i].enabled && b.size > 0.0f ? s * b.size : 0.0f;
        c->button_centre[i] = touch_anchor_point(b.anchor, vec2{s * b.x, s * b.y}, left, top, w, h);
    }
}

// ---------------------------------------------------------------------------
// Update

// The first live record (down, or ended this frame) with that id.
static InputTouch* touch_find(InputState* in, i32 id) {
    for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) {
        InputTouch* t = &in->touches[i];
        // Ended touches still match, which keeps a control's touch findable for the update that
        // reports the release.
        if ((t->active || t->ended) && (i32)t->id == id) return t;
    }
    return nullptr;
}

static b32 touch_live(const InputTouch* t) { return t->active || t->ended; }
static vec2 touch_pos(const InputTouch* t) { return vec2{t->x, t->y}; }

// A finger that lifted this frame is no longer down.
static TouchButtonFrame button_frame(const InputTouch* t, i32 pressed) {
    // A tap that begins and ends within one frame gives down 0, pressed 1 and released 1, so
    // callers that only test down would miss it.
    return TouchButtonFrame{t->active && !t->ended ? 1 : 0, pressed, t->ended ? 1 : 0};
}

// button_touch keeps the old id after a release, so an entry counts only while its down flag is
// set.
static b32 held_by_button(const TouchControls* c, i32 id) {
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i)
        if (c->button_down[i] && c->button_touch[i] == id) return 1;
    return 0;
}

// A touch the stick, the jump or a button holds.
static b32 claimed(const TouchControls* c, i32 id) {
    return (c->stick_active && c->stick_touch == id) || (c->jump_down && c->jump_touch == id) || held_by_button(c, id);
}

// A touch that began this frame goes to a button, the jump button or the stick.
static void offer_touch(TouchControls* c, InputState* in, InputTouch* t, TouchControlsFrame* out) {
    // Hits are tested where the finger landed, not where it is now, so a fast swipe still takes
    // the control it started on.
    const vec2 s = {t->start_x, t->start_y};
    const i32 id = (i32)t->id;
    if (ui_point_over(c->desc.ui, Lyt_Vector2{s.x, s.y})) return;
    // The order sets the priority where controls overlap: lower button index first, then jump,
    // then the stick zone. The size test is needed because a circle of radius 0 still contains its
    // own centre.
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i) {
        if (c->button_down[i] || c->button_hidden[i] || !(c->button_size[i] > 0.0f)) continue;
        if (!touch_in_circle(s, c->button_centre[i], 0.5f * c->button_size[i])) continue;
        c->button_down[i] = 1;
        c->button_touch[i] = id;
        // Starting from the landing point lets a look button count motion made within this same
        // frame.
        c->button_touch_pos[i] = s;
        input_touch_consume(in, t->id);
        out->buttons[i] = button_frame(t, 1);
        return;
    }
    if (!c->desc.no_jump && !c->jump_down && touch_in_circle(s, c->jump_centre, 0.5f * c->jump_size)) {
        c->jump_down = 1;
        c->jump_touch = id;
        input_touch_consume(in, t->id);
        return;
    }
    // The touch turned into a gesture must stay free for look and pinch, so it may not become the
    // stick again.
    const b32 gesture = c->gesture_active && c->gesture_touch == id;
    if (!gesture && !c->stick_active &&
        touch_in_rect(s, vec2{c->zone.x, c->zone.y}, vec2{c->zone.w, c->zone.h})) {
        c->stick_active = 1;
        c->stick_origin = s;
        c->stick_touch = id;
        input_touch_consume(in, t->id);
    }
}

// A second finger close in time to the stick's turns the stick's touch into a gesture.
static void two_finger_rule(TouchControls* c, InputState* in, const TouchLayout* L) {
    if (!c->stick_active || !(L->two_finger_window > 0.0f)) return;
    const InputTouch* st = touch_find(in, c->stick_touch);
    if (!st) return;
    for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) {
        const InputTouch* t = &in->touches[i];
        const i32 id = (i32)t->id;
        // Fingers on the jump or a button are skipped; otherwise moving and jumping at nearly the
        // same moment would cancel the stick.
        if (!touch_live(t) || t == st || (c->jump_down && c->jump_touch == id) || held_by_button(c, id)) continue;
        // With a window of 0.15, a stick touch from 1.00 s and another from 1.10 s make a gesture;
        // one from 1.20 s does not.
        if (fabsf(t->start_time - st->start_time) < L->two_finger_window) {
            // Clearing stick_active releases the claim on the touch, so free_touches picks up both
            // fingers in this same update.
            c->stick_active = 0;
            c->gesture_active = 1;
            c->gesture_touch = c->stick_touch;
            c->knob_offset = vec2{0, 0};
            return;
        }
    }
}

// The stick vector and the knob.
static void stick_update(TouchControls* c, InputState* in, const TouchLayout* L, TouchControlsFrame* out) {
    const InputTouch* t = c->stick_active ? touch_find(in, c->stick_touch) : nullptr;
    if (!t) return;
    const vec2 d = {t->x - c->stick_origin.x, t->y - c->stick_origin.y};
    const f32 len = sqrtf(d.x * d.x + d.y * d.y);
    const f32 travel = c->scale * L->travel;
    // At scale 0.8 the default travel is 16. A drag of (12, -16) has length 20, so the magnitude
    // is 1.25, the stick (0.6, 0.8) with y turned upward, and the knob offset (9.6, -12.8), held
    // at the travel radius.
    out->stick_magnitude = travel > 0.0f ? len / travel : 0.0f;
    out->stick = vec2{0, 0};
    c->knob_offset = vec2{0, 0};
    // The test for a length above 0 protects the divisions below when the dead zone is 0.
    if (len > 0.0f && len >= c->scale * L->dead_zone) {
        // Without a positive travel, any drag past the dead zone counts as full deflection.
        const f32 m = travel > 0.0f ? fminf(len / travel, 1.0f) : 1.0f;
        out->stick = vec2{d.x / len * m, -d.y / len * m};
        const f32 reach = fminf(travel, len);
        c->knob_offset = vec2{d.x / len * reach, d.y / len * reach};
    }
}

// Look and pinch from the touches no control holds.
static void free_touches(TouchControls* c, InputState* in, f32 now, TouchControlsFrame* out) {
    const InputTouch* found[2] = {nullptr, nullptr};
    u32 n = 0;
    for (u32 i = 0; i < INPUT_MAX_TOUCHES && n < 2; ++i) {
        const InputTouch* t = &in->touches[i];
        if (touch_live(t) && !claimed(c, (i32)t->id)) found[n++] = t;
    }
    if (c->desc.no_pinch && n == 2) {
        // The older touch is kept, and the lower slot on a tie. The next line overrides this for
        // the touch that was already looking, so the look does not switch fingers midway.
        u32 keep = found[1]->start_time < found[0]->start_time ? 1u : 0u;
        if (c->free_count == 1 && (i32)found[1 - keep]->id == c->free_touch[0]) keep = 1 - keep;
        found[0] = found[keep];
        n = 1;
    }
    // Motion counts only if the same touches were free in the last update, in the same order. When
    // a finger joins or leaves, this update just records positions, which avoids a jump in look or
    // pinch.
    b32 same = n == c->free_count;
    for (u32 k = 0; k < n && same; ++k) same = (i32)found[k]->id == c->free_touch[k];
    if (same && n == 1) {
        // Added rather than assigned, because look buttons may already have put their motion in.
        out->look.x += found[0]->x - c->free_pos[0].x;
        out->look.y += found[0]->y - c->free_pos[0].y;
        c->look_time = now;
    } else if (same && n == 2) {
        // Distance now minus distance before: fingers going from 100 to 130 points apart give 30.
        out->pinch = sqrtf(dist_sq(touch_pos(found[1]), touch_pos(found[0]))) - sqrtf(dist_sq(c->free_pos[1], c->free_pos[0]));
    } else if (n == 1) {
        c->look_time = now;
    }
    // Stored last, since the differences above need the previous ids and positions.
    c->free_count = n;
    for (u32 k = 0; k < n; ++k) {
        c->free_touch[k] = (i32)found[k]->id;
        c->free_pos[k] = touch_pos(found[k]);
    }
}

TouchControlsFrame* touch_controls_update(TouchControlsFrame* out, TouchControls* c, InputState* in, f32 now) {
    memset(out, 0, sizeof(*out));
    c->visible = in->last_device == INPUT_DEVICE_TOUCH || c->desc.force_visible;
    out->visible = c->visible;
    // The layout comes first because the hit tests below use its centres and sizes, which change
    // when the window does.
    touch_controls_layout(c);
    const TouchLayout* L = active_layout(c);
    // Controls whose touch has vanished are freed before new touches are offered, so a finger
    // landing in this update can take them at once.
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i) {
        if (!c->button_down[i]) continue;
        const InputTouch* t = touch_find(in, c->button_touch[i]);
        if (t)
            out->buttons[i] = button_frame(t, 0);
        else
            c->button_down[i] = 0;
    }
    if (c->stick_active && !touch_find(in, c->stick_touch)) c->stick_active = 0;
    if (c->jump_down && !touch_find(in, c->jump_touch)) c->jump_down = 0;
    if (c->gesture_active && !touch_find(in, c->gesture_touch)) c->gesture_active = 0;
    for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) {
        InputTouch* t = &in->touches[i];
        if (t->began && !t->consumed) offer_touch(c, in, t, out);
    }
    // Runs after all new touches are placed, so two fingers landing together are seen, and before
    // stick_update, so a cancelled stick reports no deflection.
    two_finger_rule(c, in, L);
    stick_update(c, in, L, out);
    // Jump stays set in the update where its touch ends, so even a tap shorter than a frame is
    // reported.
    out->jump = c->jump_down;
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i) {
        if (!c->button_down[i] || !c->desc.buttons[i].look) continue;
        const InputTouch* t = touch_find(in, c->button_touch[i]);
        if (!t) continue;
        out->look.x += t->x - c->button_touch_pos[i].x;
        out->look.y += t->y - c->button_touch_pos[i].y;
        // Moving the reference point each update makes the look a per-update difference rather
        // than the total drag.
        c->button_touch_pos[i] = touch_pos(t);
        c->look_time = now;
    }
    // Last, because it needs the final claims of the stick, the jump and the buttons.
    free_touches(c, in, now, out);
    out->look_time = c->look_time;
    return out;
}

// ---------------------------------------------------------------------------
// Drawing

static UIElementDecl circle_decl(Lyt_ElementId id, vec2 centre, f32 d, Lyt_Color colour) {
    UIElementDecl decl = {};
    decl.id = id;
    decl.layout.sizing.width = Lyt_SizingAxis{{d}, d, LYT_SIZING_FIXED};
    decl.layout.sizing.height = Lyt_SizingAxis{{d}, d, LYT_SIZING_FIXED};
    decl.background = colour;
    const f32 r = 0.5f * d;
    decl.corner_radius = Lyt_CornerRadius{r, r, r, r};
    decl.floating.attach_to = LYT_ATTACH_TO_ROOT;
    // The offset places the box's top-left corner, hence the radius is taken off the centre. A
    // corner radius of half the side makes the square a circle.
    decl.floating.offset = Lyt_Vector2{centre.x - r, centre.y - r};
    decl.floating.pointer_capture_mode = LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    // The controls' own circles are no UI elements to the touch test of touch_controls_update:
    // counted, they would leave every touch on a button to the UI.
    decl.pointer_mode = LYT_POINTER_MODE_TRANSPARENT;
    return decl;
}

void touch_controls_circle(Lyt_ElementId id, vec2 centre, f32 diameter, Lyt_Color colour) {
    const UIElementDecl decl = circle_decl(id, centre, diameter, colour);
    Lyt__OpenElement();
    ui_declare(&decl, __FILE__, __LINE__);
    Lyt__CloseElement();
}

static Lyt_Color white(f32 alpha) { return Lyt_Color{255, 255, 255, alpha}; }

void touch_controls_draw_stick(const TouchControls* c) {
    if (!c->visible || !c->stick_active) return;
    const TouchLayout* L = active_layout(c);
    const f32 s = c->scale;
    // The layout stores the stick's sizes as radii while the circle takes a diameter: 45 at scale
    // 0.8 is drawn 72 wide.
    touch_controls_circle(ui_id("TouchStickOuter"), c->stick_origin, 2.0f * s * L->stick_outer, white(60));
    touch_controls_circle(ui_id("TouchStickRing"), c->stick_origin, 2.0f * s * L->stick_ring, white(90));
    const vec2 knob = {c->stick_origin.x + c->knob_offset.x, c->stick_origin.y + c->knob_offset.y};
    touch_controls_circle(ui_id("TouchStickMiddle"), knob, 2.0f * s * L->stick_knob, white(200));
}

void touch_controls_draw_button(const TouchControls* c, u32 index) {
    TouchButtonState b;
    // For an index out of range this returns a zeroed state, so the visibility test ends the call
    // before the index is used again.
    touch_controls_button(&b, c, index);
    if (!b.visible) return;
    UIElementDecl decl = circle_decl(ui_idi("TouchButton", index), b.centre, b.size, white(b.down || b.lit ? 150 : 70));
    decl.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    decl.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_declare(&decl, __FILE__, __LINE__);
    if (b.label) {
        UITextStyle style = c->desc.label_style;
        // A font size that is not positive marks the whole style as unset: size and colour are
        // both replaced, so a colour given alone has no effect.
        if (!(style.font_size > 0.0f)) {
            style.font_size = 14.0f * c->scale;
            style.color[0] = style.color[1] = style.color[2] = 255.0f;
            style.color[3] = 230.0f;
        }
        const u64 len = strlen(b.label);
        ui_text(Lyt_String{false, (i32)len, ui_frame_strdup(b.label, len)}, &style);
    }
    Lyt__CloseElement();
}

void touch_controls_draw_jump(const TouchControls* c) {
    TouchButtonState j;
    touch_controls_jump(&j, c);
    if (!j.visible) return;
    touch_controls_circle(ui_id("TouchJumpButton"), j.centre, j.size, white(c->jump_down ? 160 : 90));
}

void touch_controls_draw(const TouchControls* c) {
    touch_controls_draw_stick(c);
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i) touch_controls_draw_button(c, i);
    touch_controls_draw_jump(c);
}
