// Pointer and touch gestures of the text edit: placement, word and line selection by multiple
// presses, dragging with auto-scroll, selection handles, long press, menu and magnifier.
#include <math.h>

#include "qv/src/engine/ui/ui_text_edit.h"

namespace {

// Bundles the arguments that stay the same during one ui_text_edit_pointer call, so each hit test
// passes a position alone. That position is in content coordinates, with the scroll already added.
struct Hit {
    UITextEdit* e;
    UISystem* ui;
    u64 font;
    f32 size, line_height;
    i32 at(f32 x, f32 y) const { return ui_text_edit_hit_test(e, ui, font, size, x, y, line_height); }
};

// `v` is the pointer position within the visible area, so callers subtract the scroll first. Speed
// grows with the depth into the 24 pixel edge band: with a view of 200 and v at 196 the depth is
// 20, which at dt 0.016 scrolls about 9.3 pixels. The `v >= edge` test lets the near edge win
// where both bands overlap in a small view. Only the lower limit 0 is applied here;
// wui_text_field_body bounds the vertical scroll at the other end.
void ui_auto_scroll(f32* scroll, f32 v, f32 view, f32 dt) {
    const f32 edge = UI_TEXT_EDIT_SCROLL_EDGE;
    if (v >= edge && v > view - edge) *scroll += (v - (view - edge)) * dt * UI_TEXT_EDIT_SCROLL_RATE;
    else if (v < edge) *scroll -= (edge - v) * dt * UI_TEXT_EDIT_SCROLL_RATE;
    if (*scroll < 0) *scroll = 0;
}

}  // namespace

// A call handles one phase of a gesture. A press picks `drag_mode` and returns, a held button
// moves the caret by that mode, and a release clears the mode and decides about the menu. State
// between frames lives in the edit, so this has to be called on each frame of the gesture.
void ui_text_edit_pointer(UITextEdit* e, UISystem* ui, u64 font, f32 size, f32 lh, b32 multiline,
                          const UITextEditPointer* p) {
    if (!e || !p) return;
    const Hit hit = {e, ui, font, size, lh};
    // Runs on between presses; the press code resets it, which makes it the time since the last
    // counted press.
    e->tap_timer += p->dt;
    if (p->pressed) {
        // a. Selection handles.
        if (ui_text_edit_has_selection(e)) {
            const i32 L = ui_text_edit_selection_start(e), U = ui_text_edit_selection_end(e);
            u32 lL = 0, lU = 0;
            f32 xL = 0, xU = 0;
            ui_text_edit_caret_pos(e, ui, font, size, L, &lL, &xL);
            ui_text_edit_caret_pos(e, ui, font, size, U, &lU, &xU);
            const f32 cyL = ((f32)lL + 0.5f) * lh, cyU = ((f32)lU + 0.5f) * lh;
            const b32 hitL = fabsf(p->x - xL) < UI_TEXT_EDIT_HANDLE_REACH && fabsf(p->y - cyL) < lh;
            const b32 hitU = fabsf(p->x - xU) < UI_TEXT_EDIT_HANDLE_REACH && fabsf(p->y - cyU) < lh;
            if (hitL || hitU) {
                b32 start = hitL;
                if (hitL && hitU) {
                    const f32 dL = (p->x - xL) * (p->x - xL) + (p->y - cyL) * (p->y - cyL);
                    const f32 dU = (p->x - xU) * (p->x - xU) + (p->y - cyU) * (p->y - cyU);
                    // When both handles are in reach the nearer one is taken, and an equal
                    // distance goes to the start handle.
                    start = !(dL > dU);
                }
                e->pointer_down = 1;
                e->press_time = 0;
                e->moved = e->long_press = e->loupe = e->menu = 0;
                // A handle grab is not part of a tap sequence: with the count at 0 the next press
                // starts again at 1.
                e->tap_count = 0;
                e->pending_tap = 0;
                e->press_x = p->x;
                e->press_y = p->y;
                if (start) {
                    e->drag_mode = UI_TEXT_DRAG_START_HANDLE;
                    // The grabbed end becomes the caret and the other end the fixed anchor, so the
                    // drag code below moves the caret alone for both handles.
                    e->anchor = U;
                    e->caret = L;
                    // Remembers how far beside the handle the press landed; subtracting it while
                    // dragging keeps the caret from jumping at the grab.
                    e->grab_dx = p->x - xL;
                    e->grab_line_y = cyL;
                } else {
                    e->drag_mode = UI_TEXT_DRAG_END_HANDLE;
                    e->anchor = L;
                    e->caret = U;
                    e->grab_dx = p->x - xU;
                    e->grab_line_y = cyU;
                }
                return;
            }
        }
        // b. Presses and tap sequences.
        const i32 m = hit.at(p->x, p->y);
        const f32 ddx = p->x - e->last_tap_x, ddy = p->y - e->last_tap_y;
        // A press continues the sequence within 0.3 seconds and 10 pixels of the last one. The
        // distance is compared squared: an offset of 6 and 8 gives exactly 100 and still counts.
        if (e->tap_count < 1 || e->tap_timer > UI_TEXT_EDIT_TAP_TIME || ddx * ddx + ddy * ddy > 100) e->tap_count = 1;
        else e->tap_count += 1;
        e->tap_timer = e->press_time = 0;
        e->moved = e->long_press = e->loupe = e->pending_tap = 0;
        e->pointer_down = 1;
        e->last_tap_x = e->press_x = p->x;
        e->last_tap_y = e->press_y = p->y;
        // Kept for the whole gesture, because the long press that asks for it comes many frames
        // after the focusing press.
        e->focused_now = p->focused_now;
        if (e->tap_count == 1) {
            e->drag_mode = UI_TEXT_DRAG_CARET;
            // A finger's first press changes neither caret nor selection yet, since it may turn
            // into a move or a long press. The release or the long-press timer decides.
            if (p->touch) {
                e->menu_was_shown = e->menu;
                e->pending_tap = 1;
            } else {
                e->menu = 0;
                if (p->extend) {
                    // Extending without a selection starts from the old caret; an existing
                    // selection keeps its anchor.
                    if (!ui_text_edit_has_selection(e)) e->anchor = e->caret;
                    e->caret = m;
                } else {
                    // Equal caret and anchor mean no selection, but the anchor is in place should
                    // a drag follow.
                    e->caret = e->anchor = m;
                }
            }
        } else if (e->tap_count == 2) {
            // `drag_start` and `drag_end` keep the first word, which stays selected however the
            // drag goes on.
            e->anchor = e->drag_start = ui_text_edit_word_left(e, m);
            e->caret = e->drag_end = ui_text_edit_word_right(e, m);
            e->drag_mode = UI_TEXT_DRAG_WORDS;
            e->menu = 0;
        } else {
            // The third press and each further one in the sequence select by line.
            i32 ls = 0, le = 0;
            ui_text_edit_line_range(e, m, multiline, &ls, &le);
            e->anchor = e->drag_start = ls;
            e->caret = e->drag_end = le;
            e->drag_mode = UI_TEXT_DRAG_LINES;
            e->menu = 0;
        }
        return;
    }
    // The release frame is left to the branch below, and a button held since a press elsewhere
    // does nothing because `pointer_down` is unset.
    if (p->down && !p->released && e->pointer_down) {
        e->press_time += p->dt;
        const f32 mx = p->x - e->press_x, my = p->y - e->press_y;
        // Stays set until the next press, so moving back to the start does not turn the gesture
        // into a tap again.
        if (mx * mx + my * my > UI_TEXT_EDIT_MOVE_RADIUS * UI_TEXT_EDIT_MOVE_RADIUS) e->moved = 1;
        f32 px = p->x, py = p->y;
        // Relies on the order of UITextDragMode: words, lines and both handles compare at or above
        // UI_TEXT_DRAG_WORDS. A touch still in caret mode does not scroll before its long press.
        const b32 scrolls = e->drag_mode >= UI_TEXT_DRAG_WORDS || e->long_press ||
                            (!p->touch && e->drag_mode == UI_TEXT_DRAG_CARET);
        if (scrolls && p->view_width > 0) {
            const f32 sx0 = e->scroll_x, sy0 = e->scroll_y;
            ui_auto_scroll(&e->scroll_x, px - e->scroll_x, p->view_width, p->dt);
            if (multiline && p->view_height > 0) ui_auto_scroll(&e->scroll_y, py - e->scroll_y, p->view_height, p->dt);
            // The pointer stays where it is on screen: in content coordinates it moves with the scroll.
            px += e->scroll_x - sx0;
            py += e->scroll_y - sy0;
        }
        const i32 r = hit.at(px, py);
        switch (e->drag_mode) {
            case UI_TEXT_DRAG_CARET:
                if (p->touch) {
                    // A long press can begin only after 0.5 seconds without leaving the 10 pixel
                    // radius. Moving earlier cancels the tap and leaves the caret alone; once the
                    // long press has begun, the caret follows the finger.
                    if (e->moved || e->press_time < UI_TEXT_EDIT_LONG_PRESS) {
                        if (e->long_press) {
                            e->anchor = -1;
                            e->caret = r;
                        } else if (e->moved) {
                            e->pending_tap = 0;
                        }
                    } else if (e->long_press) {
                        e->anchor = -1;
                        e->caret = r;
                    } else {
                        e->long_press = 1;
                        e->pending_tap = 0;
                        e->menu = 0;
                        // If this same press focused the edit, holding selects a word and goes on
                        // as a word drag; in an edit focused before, it places the caret.
                        if (e->focused_now) {
                            e->anchor = e->drag_start = ui_text_edit_word_left(e, r);
                            e->caret = e->drag_end = ui_text_edit_word_right(e, r);
                            e->drag_mode = UI_TEXT_DRAG_WORDS;
                        } else {
                            e->anchor = -1;
                            e->caret = r;
                        }
                    }
                } else {
                    e->caret = r;
                }
                break;
            case UI_TEXT_DRAG_WORDS:
                // With the first word at [4, 9), an offset of 12 anchors at 4 and extends to the
                // end of the word there, 6 keeps exactly 4 to 9, and 2 anchors at 9 and extends
                // left.
                if (r >= e->drag_end) {
                    e->anchor = e->drag_start;
                    e->caret = ui_text_edit_word_right(e, r);
                } else if (r > e->drag_start) {
                    e->anchor = e->drag_start;
                    e->caret = e->drag_end;
                } else {
                    e->anchor = e->drag_end;
                    e->caret = ui_text_edit_word_left(e, r);
                }
                break;
            case UI_TEXT_DRAG_LINES: {
                i32 ls = 0, le = 0;
                ui_text_edit_line_range(e, r, multiline, &ls, &le);
                if (r >= e->drag_end) {
                    e->anchor = e->drag_start;
                    e->caret = le;
                } else if (r > e->drag_start) {
                    e->anchor = e->drag_start;
                    e->caret = e->drag_end;
                } else {
                    e->anchor = e->drag_end;
                    e->caret = ls;
                }
                break;
            }
            case UI_TEXT_DRAG_START_HANDLE:
            case UI_TEXT_DRAG_END_HANDLE: {
                const f32 d = p->y - e->press_y;
                // Vertical travel counts in whole lines from the grabbed one, cut toward zero: at
                // a line height of 20, moving 35 down is one line and 15 up is none.
                const f32 n = lh > 0 ? truncf(d / lh) : 0.0f;
                const i32 w = hit.at(p->x - e->grab_dx, n * lh + e->grab_line_y);
                // The caret may pass the anchor but is not put on it, so a handle drag cannot
                // empty the selection.
                if (w != e->anchor) e->caret = w;
                break;
            }
            default: break;
        }
        e->loupe = e->long_press || e->drag_mode >= UI_TEXT_DRAG_START_HANDLE;
        if (e->loupe) ui_text_edit_caret_pos(e, ui, font, size, e->caret, &e->loupe_line, &e->loupe_x);
        return;
    }
    if (p->released) {
        const b32 was_long = e->long_press;
        const i32 mode = e->drag_mode;
        e->pointer_down = e->long_press = 0;
        e->drag_mode = 0;
        e->loupe = 0;
        // Still pending means a touch that neither moved away nor became a long press. On the
        // selection, both ends included, it toggles the menu; elsewhere it places the caret at a
        // word and drops the selection.
        if (e->pending_tap) {
            e->pending_tap = 0;
            const i32 w = hit.at(p->x, p->y);
            if (ui_text_edit_has_selection(e) && w >= ui_text_edit_selection_start(e) &&
                w <= ui_text_edit_selection_end(e)) {
                e->menu = !e->menu_was_shown;
                return;
            }
            e->caret = ui_text_edit_snap_to_word(e, w);
            e->anchor = -1;
            e->menu = 0;
            return;
        }
        if (e->anchor == e->caret) {
            e->anchor = -1;
            e->menu = 0;
        } else {
            // An ordinary mouse drag selects without opening the menu; a multiple press, a long
            // press or a handle drag opens it.
            e->menu = ui_text_edit_has_selection(e) &&
                      (e->tap_count >= 2 || was_long || mode >= UI_TEXT_DRAG_START_HANDLE);
        }
        // A long press that ends with a bare caret also opens the menu, which then still offers
        // Paste.
        if (was_long && !ui_text_edit_has_selection(e)) e->menu = 1;
    }
}
