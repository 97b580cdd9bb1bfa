// Interaction calls: hover and click, menus and popups, dragging, resizing, scroll bars,
// sliders, hover timers and keyframes.
#include "qv/src/engine/ui/ui_interact.h"

#include <string.h>

#include "qv/src/engine/input.h"

// Answers questions about the element now open in the layout, from its hover state and the frame's
// key edges, and updates a record the caller keeps. One-frame flags such as opened_now, started or
// changed are recomputed by the call that owns the record, so that call has to run every frame.
// Popup content sets keep_open, and the popup's own call reads and clears it. Resize handles and
// sliders run ui_drag themselves, while ui_scrollbar_drag expects a record ui_drag has already
// updated. Scroll offsets start at 0 and go negative.
static b32 ui_hovered() { return Lyt_GetCurrentContext() && Lyt_Hovered(); }
static b32 ui_key_down(const InputState* in, u32 k) { return in && in->keys[k].down != 0; }
static b32 ui_key_pressed(const InputState* in, u32 k) { return in && in->keys[k].pressed != 0; }
static b32 ui_key_released(const InputState* in, u32 k) { return in && in->keys[k].released != 0; }
// A click: "Mouse Left" released over the open element.
static b32 ui_clicked(const InputState* in) { return ui_key_released(in, INPUT_KEY_MOUSE_LEFT) && ui_hovered(); }

UIHoverFlags ui_hover_flags(const InputState* in) {
    UIHoverFlags f = {};
    if (!in || !ui_hovered()) return f;
    f.pressed = ui_key_pressed(in, INPUT_KEY_MOUSE_LEFT);
    f.down = ui_key_down(in, INPUT_KEY_MOUSE_LEFT);
    f.hovered = 1;
    return f;
}

UIButtonResult ui_button_state(UISystem* ui, const Lyt_ElementId* id, const InputState* in) {
    UIButtonResult r = {};
    if (!ui || !in || !id) return r;
    const b32 hovered = ui_hovered();
    // Set on the press edge, unlike ui_clicked, which waits for the release.
    r.clicked = hovered && ui_key_pressed(in, INPUT_KEY_MOUSE_LEFT);
    r.held = hovered && ui_key_down(in, INPUT_KEY_MOUSE_LEFT);
    // The springs share one table, so each element derives its keys from its id, and the two
    // offsets keep hover and press apart.
    const u32 key = id->id * UI_ANIM_KEY_MUL;
    r.hover = ui_anim_table_spring(&ui->anims, key + UI_ANIM_KEY_HOVER, hovered ? 1.0f : 0.0f, UI_ANIM_STIFFNESS,
                                   UI_ANIM_DAMPING, ui->dt);
    r.press = ui_anim_table_spring(&ui->anims, key + UI_ANIM_KEY_PRESS, r.held ? 1.0f : 0.0f, UI_ANIM_STIFFNESS,
                                   UI_ANIM_DAMPING, ui->dt);
    return r;
}

void ui_context_menu(UIContextMenu* m, const f32* opener, const InputState* in) {
    if (!m || !in) return;
    const b32 was_open = m->head.open;
    if (m->head.open) {
        // Judged by the keep_open that content set since the previous call. It is cleared right
        // after, so content must claim the release again each frame.
        if (ui_key_released(in, INPUT_KEY_MOUSE_LEFT) && !m->head.keep_open) m->head.open = 0;
        m->head.keep_open = 0;
    }
    // A right release while the menu is already open moves the anchor and resets the highlight,
    // but opened_now stays 0.
    if (ui_hovered() && ui_key_released(in, INPUT_KEY_MOUSE_RIGHT)) {
        m->head.open = 1;
        m->anchor_x = in->pointer_x;
        m->anchor_y = in->pointer_y;
        m->highlighted = -1;
        // The rows raise this again through ui_context_menu_item, so the arrow keys wrap by the
        // count the rows have reported so far.
        m->item_count = 0;
        if (opener) memcpy(m->opener, opener, sizeof m->opener);
        m->has_rect = opener != nullptr;
    }
    if (m->head.open) {
        if (ui_key_pressed(in, INPUT_KEY_DOWN)) {
            m->highlighted += 1;
            if (m->item_count > 0 && m->highlighted >= m->item_count) m->highlighted = 0;
        }
        if (ui_key_pressed(in, INPUT_KEY_UP)) {
            m->highlighted -= 1;
            // With three items, Up from -1 gives -2 and lands on 2, the last row.
            if (m->highlighted < 0) m->highlighted = m->item_count > 0 ? m->item_count - 1 : 0;
        }
        if (ui_key_pressed(in, INPUT_KEY_ESCAPE)) m->head.open = 0;
    }
    m->opened_now = m->head.open && !was_open;
    m->closed_now = was_open && !m->head.open;
}

b32 ui_context_menu_item(UIContextMenu* m, i32 i, const InputState* in) {
    if (!m) return 0;
    if (m->item_count < i + 1) m->item_count = i + 1;
    const b32 hovered = ui_hovered();
    // Hover takes the highlight before Enter is tested, so pointer and arrow keys share one
    // highlighted row.
    if (hovered) m->highlighted = i;
    const b32 chosen = (in && hovered && ui_key_released(in, INPUT_KEY_MOUSE_LEFT)) ||
                       (i == m->highlighted && ui_key_pressed(in, INPUT_KEY_ENTER));
    if (!chosen) return 0;
    // ui_context_menu may already have closed the menu on this same release and set closed_now.
    // The choice is still reported.
    if (m->head.open) m->closed_now = 1;
    m->head.open = 0;
    return 1;
}

// Call it with an element of the popup's content open, before the popup's next own call uses up
// the flag.
void ui_popup_keep_open(UIPopupHead* p) {
    if (p && ui_hovered()) p->keep_open = 1;
}

b32 ui_popup_toggle(UIPopupToggle* p, const InputState* in) {
    if (!p) return 0;
    const b32 was_open = p->head.open;
    if (in) {
        const b32 hovered = ui_hovered();
        const b32 release = ui_key_released(in, INPUT_KEY_MOUSE_LEFT);
        if (!was_open) {
            if (release && hovered) p->head.open = 1;
        } else {
            // A release on the toggle's own element closes the popup even if keep_open is set; a
            // release elsewhere closes it only if no content claimed it.
            if (release && (hovered || !p->head.keep_open)) p->head.open = 0;
            if (ui_key_pressed(in, INPUT_KEY_ESCAPE)) p->head.open = 0;
        }
    }
    p->head.keep_open = 0;
    p->opened_now = p->head.open && !was_open;
    p->closed_now = was_open && !p->head.open;
    return p->head.open;
}

// Only closes; opening is done through head.open. The outcome is in closed_now, since the return
// value is 0 on every path.
b32 ui_popup_dismiss(UIPopupDismiss* p, const InputState* in) {
    if (!p) return 0;
    p->closed_now = 0;
    if (p->head.open && in) {
        if ((ui_clicked(in) && !p->head.keep_open) || ui_key_pressed(in, INPUT_KEY_ESCAPE)) {
            p->head.open = 0;
            p->closed_now = 1;
        }
    }
    p->head.keep_open = 0;
    p->cleared = 0;
    return 0;
}

void ui_popup_open(UIPopupHead* p) {
    if (p) p->open = 1;
}

void ui_popup_close(UIPopupHead* p) {
    if (p) p->open = 0;
}

b32 ui_close_on_click(b32* flag, const InputState* in) {
    if (!flag || !ui_clicked(in)) return 0;
    *flag = 0;
    return 1;
}

void ui_select_on_click(UISelection* s, const Lyt_ElementId* id, const InputState* in) {
    // A click on the current element changes nothing, so previous keeps the one selected before
    // it.
    if (!s || !id || !ui_clicked(in) || id->id == s->current.id) return;
    s->previous = s->current;
    s->current = *id;
}

void ui_selection_clear(UISelection* s) {
    if (!s) return;
    s->previous = s->current;
    memset(&s->current, 0, sizeof s->current);
}

void ui_drag(UIDragState* d, const InputState* in) {
    if (!d) return;
    // Cleared before the null-input exit, so a call without input reports no motion yet leaves
    // dragging as it was.
    d->moved = d->started = d->ended = 0;
    d->dx = d->dy = d->total_dx = d->total_dy = 0;
    d->hovered = ui_hovered();
    if (!in) return;
    if (d->hovered && ui_key_pressed(in, INPUT_KEY_MOUSE_LEFT)) {
        d->dragging = 1;
        d->start_x = in->pointer_x;
        d->start_y = in->pointer_y;
        // The grab offset stops the thing from jumping to the pointer. With x 100 and a press at
        // 110 grab_x is 10; moving the pointer to 125 gives x 115 and dx 15.
        d->grab_x = in->pointer_x - d->x;
        d->grab_y = in->pointer_y - d->y;
        d->started = 1;
    }
    // From here on hover no longer matters, so a drag continues when the pointer leaves the
    // element.
    if (!d->dragging) return;
    if (ui_key_down(in, INPUT_KEY_MOUSE_LEFT)) {
        // Means held during a drag, and is set even when dx and dy are 0, as on the press frame.
        d->moved = 1;
        const f32 nx = in->pointer_x - d->grab_x, ny = in->pointer_y - d->grab_y;
        d->dx = nx - d->x;
        d->dy = ny - d->y;
        d->x = nx;
        d->y = ny;
        d->total_dx = in->pointer_x - d->start_x;
        d->total_dy = in->pointer_y - d->start_y;
    } else if (ui_key_released(in, INPUT_KEY_MOUSE_LEFT)) {
        d->ended = 1;
        d->dragging = 0;
    }
}

void ui_resize_handles(UIResizeRect* r, u32 h, f32 min_w, f32 min_h, const InputState* in) {
    if (!r || h > 7) return;
    UIDragState* d = &r->handles[h];
    ui_drag(d, in);
    if (!d->moved) return;
    const b32 left = h == 0 || h == 2 || h == 6, right = h == 1 || h == 3 || h == 7;
    const b32 top = h == 0 || h == 1 || h == 4, bottom = h == 2 || h == 3 || h == 5;
    // Moving the origin and shrinking the size by the same amount leaves the opposite edge in
    // place.
    if (left) {
        r->x += d->dx;
        r->width -= d->dx;
    }
    if (right) r->width += d->dx;
    if (top) {
        r->y += d->dy;
        r->height -= d->dy;
    }
    if (bottom) r->height += d->dy;
    // With x 100, width 200, min_w 150 and a left dx of 80, x becomes 180 and width 120. The
    // missing 30 is taken back from x, giving x 150 and width 150.
    if (r->width < min_w) {
        if (left) r->x -= min_w - r->width;  // the right edge stays
        r->width = min_w;
    }
    if (r->height < min_h) {
        if (top) r->y -= min_h - r->height;
        r->height = min_h;
    }
}

UIScrollbarMetrics ui_scrollbar_metrics(Lyt_Vector2 s, Lyt_Dimensions c, Lyt_Dimensions t, f32 W, f32 H) {
    UIScrollbarMetrics m = {};
    m.found = 1;
    m.scroll_x = s.x;
    m.scroll_y = s.y;
    m.container_w = c.width;
    m.container_h = c.height;
    m.content_w = t.width;
    m.content_h = t.height;
    m.overflow_x = t.width - c.width;
    m.overflow_y = t.height - c.height;
    m.can_scroll_x = m.overflow_x > 0;
    m.can_scroll_y = m.overflow_y > 0;
    m.at_top = s.y >= 0;
    m.at_left = s.x >= 0;
    m.at_bottom = !m.can_scroll_y || -s.y >= m.overflow_y;
    m.at_right = !m.can_scroll_x || -s.x >= m.overflow_x;
    m.progress_x = m.can_scroll_x ? s.x / (c.width - t.width) : 0.0f;
    // Both operands are negative, so the result runs from 0 to 1: container 200, content 800 and
    // offset -300 give -300 / -600 = 0.5. Content that fits takes 0, which avoids a zero divisor.
    m.progress_y = m.can_scroll_y ? s.y / (c.height - t.height) : 0.0f;
    // Content that fits gives a thumb of the whole track, never a longer one.
    f32 tw = t.width > 0 ? W * c.width / t.width : W;
    f32 th = t.height > 0 ? H * c.height / t.height : H;
    tw = tw < W ? tw : W;
    th = th < H ? th : H;
    m.thumb_w = tw > 20 ? tw : 20;
    // For that container a track of 200 gives a thumb of 50, and progress 0.5 puts it at (200 -
    // 50) * 0.5 = 75.
    m.thumb_h = th > 20 ? th : 20;
    m.thumb_x = (W - m.thumb_w) * m.progress_x;
    m.thumb_y = (H - m.thumb_h) * m.progress_y;
    return m;
}

static Lyt_ScrollContainerData ui_scroll_data(Lyt_ElementId id) {
    Lyt_ScrollContainerData d = {};
    if (Lyt_GetCurrentContext()) d = Lyt_GetScrollContainerData(id);
    // Callers test only found before dereferencing scrollPosition, so a null pointer must count as
    // not found.
    if (!d.scrollPosition) d.found = false;
    return d;
}

UIScrollbarMetrics ui_scrollbar(Lyt_ElementId id, f32 W, f32 H) {
    const Lyt_ScrollContainerData d = ui_scroll_data(id);
    if (!d.found) return UIScrollbarMetrics{};
    return ui_scrollbar_metrics(*d.scrollPosition, d.scrollContainerDimensions, d.contentDimensions, W, H);
}

// Applies drag->dy, one frame's motion, so call it once per frame after ui_drag.
UIScrollbarMetrics ui_scrollbar_drag(Lyt_ElementId id, f32 H, const UIDragState* drag) {
    const Lyt_ScrollContainerData d = ui_scroll_data(id);
    if (!d.found) return UIScrollbarMetrics{};
    UIScrollbarMetrics m = ui_scrollbar_metrics(*d.scrollPosition, d.scrollContainerDimensions, d.contentDimensions,
                                                12, H);
    const f32 free_track = H - m.thumb_h;
    if (!drag || !drag->dragging || !m.can_scroll_y || free_track <= 0) return m;
    // Scales track distance to content distance: with free_track 150 and overflow 600, a dy of 15
    // moves y from -300 to -360.
    f32 y = m.scroll_y - drag->dy / free_track * m.overflow_y;
    const f32 lo = m.overflow_y > 0 ? -m.overflow_y : 0.0f;
    y = y < lo ? lo : (y > 0 ? 0 : y);
    // At either end the clamped y equals the old one, and position and momentum are left alone.
    if (y != m.scroll_y) {
        *d.scrollPosition = Lyt_Vector2{0, y};
        Lyt_ResetScrollMomentum(id);
    }
    m.scroll_y = y;
    m.progress_y = -y / m.overflow_y;
    m.thumb_y = free_track * m.progress_y;
    return m;
}

void ui_scroll_set(Lyt_ElementId id, f32 x, f32 y) {
    const Lyt_ScrollContainerData d = ui_scroll_data(id);
    if (!d.found) return;
    *d.scrollPosition = Lyt_Vector2{x, y};
    Lyt_ResetScrollMomentum(id);
}

static f32 ui_clamp01(f32 v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void ui_scroll_to_fraction(Lyt_ElementId id, f32 fx, f32 fy) {
    const Lyt_ScrollContainerData d = ui_scroll_data(id);
    if (!d.found) return;
    const f32 ox = d.contentDimensions.width - d.scrollContainerDimensions.width;
    // Negative overflow counts as 0 below, so content that fits stays at offset 0. With an
    // overflow of 600, fy 0.25 gives -150.
    const f32 oy = d.contentDimensions.height - d.scrollContainerDimensions.height;
    *d.scrollPosition = Lyt_Vector2{-(ox > 0 ? ox : 0) * ui_clamp01(fx), -(oy > 0 ? oy : 0) * ui_clamp01(fy)};
    Lyt_ResetScrollMomentum(id);
}

void ui_slider_drag(UISliderState* s, f32 min, f32 max, f32 track, f32 thumb, const InputState* in) {
    if (!s) return;
    const f32 before = s->value;
    const f32 free_track = track - thumb;
    ui_drag(&s->drag, in);
    // With track 120, thumb 20 and range 0 to 50, a dx of 10 is a tenth of the free track and adds
    // 5.
    if (s->drag.moved && free_track > 0) s->value += s->drag.dx / free_track * (max - min);
    // Runs without a drag too, so a value left outside a new range is pulled in and reported by
    // changed.
    s->value = s->value < min ? min : (s->value > max ? max : s->value);
    s->fraction = max > min ? (s->value - min) / (max - min) : 0.0f;
    s->thumb_offset = s->fraction * free_track;
    s->changed = s->value != before;
}

void ui_hover_timer(UIHoverTimer* t, f32 delay, f32 dt) {
    if (!t) return;
    const b32 hovered = ui_hovered();
    t->time = hovered ? t->time + dt : 0.0f;
    const b32 a = t->time >= delay;
    // Both edges compare with the previous call's active, so they must be set before it is
    // overwritten.
    t->started = a && !t->active;
    t->ended = t->active && !a;
    t->active = t->active_copy = a;
}

b32 ui_pointer_over_any() {
    if (!Lyt_GetCurrentContext()) return 0;
    return Lyt_GetPointerOverIds().length > 0;
}

// Keys must be sorted by rising time. The end values hold outside the range, and the earlier key's
// easing shapes each segment. With values 10 and 30 at times 0 and 2, t 1 gives u 0.5; if that
// eases to 0.5, the result is 20.
f32 ui_keyframes_eval(f32 t, const UIKeyframe* k, u32 n) {
    if (!k || n == 0) return 0;
    if (t <= k[0].time) return k[0].value;
    for (u32 i = 1; i < n; ++i) {
        if (t < k[i].time) {
            const f32 span = k[i].time - k[i - 1].time;
            const f32 u = span > 0 ? (t - k[i - 1].time) / span : 1.0f;
            return k[i - 1].value + ui_easing_eval(&k[i - 1].easing, u) * (k[i].value - k[i - 1].value);
        }
    }
    return k[n - 1].value;
}

UIElementBox ui_element_box(Lyt_ElementId id) {
    UIElementBox b = {};
    if (!Lyt_GetCurrentContext()) return b;
    const Lyt_ElementData d = Lyt_GetElementData(id);
    b.box = d.boundingBox;
    b.found = d.found;
    return b;
}

GpuRenderTarget ui_target(UISystem* ui) { return ui ? ui->render_target : GpuRenderTarget{}; }

u32 ui_target_format(UISystem* ui) { return ui ? ui->offscreen_format : 0; }
