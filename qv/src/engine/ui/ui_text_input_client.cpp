// The platform text-input client over a text edit: UTF-16 positions over UTF-8 bytes.
#include "qv/src/engine/ui/ui_text_input_client.h"

#include <string.h>

#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"

// Each operation turns the caller's unit positions into byte offsets against the current text,
// works on the edit's bytes, and turns results back into units. The edit holds all shared state:
// caret, anchor and marked range as byte offsets, with -1 for no selection or no composition. Both
// text-changing operations go through one splice helper and then reset those offsets, since a
// splice makes the old ones stale. The geometry operations depend on the layout stored by
// ui_text_edit_set_layout and on the edit's laid-out lines.
static const u8* ui_bytes(const UITextEdit* e) { return e->text.items; }
static u32 ui_len(const UITextEdit* e) { return e->text.length; }
static u32 ui_to_byte(const UITextEdit* e, u32 units) { return utf8_offset_from_utf16(ui_bytes(e), ui_len(e), units); }
static u32 ui_to_units(const UITextEdit* e, u32 byte) { return utf8_utf16_offset(ui_bytes(e), ui_len(e), byte); }

// Sets only the edit and the operations; hints, password and multiline keep whatever the struct
// held, so the caller fills them in.
void ui_text_input_client_init(UITextInputClient* c, UITextEdit* edit) {
    if (!c) return;
    c->edit = edit;
    c->length = ui_text_client_length;
    c->text_in_range = ui_text_client_text_in_range;
    c->replace_range = ui_text_client_replace_range;
    c->selected_range = ui_text_client_selected_range;
    c->set_selected_range = ui_text_client_set_selected_range;
    c->set_marked_text = ui_text_client_set_marked_text;
    c->marked_range = ui_text_client_marked_range;
    c->unmark_text = ui_text_client_unmark;
    c->caret_rect = ui_text_client_caret_rect;
    c->first_rect_for_range = ui_text_client_first_rect;
    c->selection_rects = ui_text_client_selection_rects;
    c->index_at_point = ui_text_client_index_at_point;
}

// Until this has stored a UI, the rectangle queries return empty results and the point query
// returns 0. The ui pointer is kept, not owned.
void ui_text_edit_set_layout(UITextEdit* e, UISystem* ui, u64 font, f32 font_size, f32 origin_x, f32 origin_y,
                             f32 line_height) {
    if (!e) return;
    e->ui = ui;
    e->font = font;
    e->font_size = font_size;
    e->origin_x = origin_x;
    e->origin_y = origin_y;
    e->line_height = line_height;
}

u32 ui_text_client_length(UITextEdit* e) { return e ? utf8_to_utf16(ui_bytes(e), ui_len(e), nullptr, 0) : 0; }

// The ends may come in either order. A null out turns the call into a count of the units needed.
u32 ui_text_client_text_in_range(UITextEdit* e, u32 a, u32 b, u16* out, u32 cap) {
    if (!e) return 0;
    u32 x = ui_to_byte(e, a), y = ui_to_byte(e, b);
    if (x > y) {
        const u32 t = x;
        x = y;
        y = t;
    }
    return utf8_to_utf16(ui_bytes(e) + x, y - x, out, out ? cap : 0);
}

// Converts n units to UTF-8 in the lane's scratch memory (not the arena behind the edit) and
// splices [start, end) with them; returns the offset after the inserted bytes.
static u32 ui_splice_utf16(UITextEdit* e, u32 start, u32 end, const u16* text, u32 n, u8** inserted_out,
                           ScratchScope* s) {
    // Naming the edit's arena as a conflict keeps the scratch buffer out of it; otherwise ending
    // the scratch scope could also roll back text the splice had grown there. The scope stays open
    // on return, so the caller ends it.
    Arena* conflict = allocator_get_arena(e->text.allocator);
    tctx_scratch_begin(s, conflict);
    // Four bytes per unit is always enough: a lone unit needs at most three, and a surrogate pair
    // needs four for its two. The extra byte keeps the size above zero when n is 0, where the
    // splice is a plain deletion.
    u8* buf = (u8*)s->allocator.alloc(s->allocator.user, (u64)n * 4 + 1, 16, 0);
    const u32 bytes = (text && n && buf) ? utf16_to_utf8(text, n, buf, n * 4) : 0;
    if (inserted_out) *inserted_out = buf;
    return ui_text_edit_splice(e, start, end, buf, bytes);
}

void ui_text_client_replace_range(UITextEdit* e, u32 a, u32 b, const u16* text, u32 n) {
    if (!e) return;
    u32 x = ui_to_byte(e, a), y = ui_to_byte(e, b);
    if (x > y) {
        const u32 t = x;
        x = y;
        y = t;
    }
    ScratchScope s;
    const u32 after = ui_splice_utf16(e, x, y, text, n, nullptr, &s);
    tctx_temp_end(&s.temp);
    // In "héllo", replacing units [1, 2) with "e" splices bytes [1, 3) and leaves the caret at
    // byte 2.
    e->caret = (i32)after;
    e->anchor = -1;
    e->marked_start = e->marked_end = -1;
}

// Without an anchor both ends are the caret. Anchor 7 with caret 3 gives 3 and 7, so the direction
// is lost here.
static void ui_selection_bytes(const UITextEdit* e, u32* lo, u32* hi) {
    const i32 a = e->anchor >= 0 ? e->anchor : e->caret;
    *lo = (u32)(a < e->caret ? a : e->caret);
    *hi = (u32)(a < e->caret ? e->caret : a);
}

void ui_text_client_selected_range(UITextEdit* e, u32* a, u32* b) {
    u32 lo = 0, hi = 0;
    if (e) ui_selection_bytes(e, &lo, &hi);
    if (a) *a = e ? ui_to_units(e, lo) : 0;
    if (b) *b = e ? ui_to_units(e, hi) : 0;
}

void ui_text_client_set_selected_range(UITextEdit* e, u32 a, u32 b) {
    if (!e) return;
    // b becomes the moving end and a the fixed one, so a > b makes a backward selection.
    e->caret = (i32)ui_to_byte(e, b);
    e->anchor = a == b ? -1 : (i32)ui_to_byte(e, a);
}

static b32 ui_marked_valid(const UITextEdit* e) { return e->marked_start >= 0 && e->marked_start < e->marked_end; }

void ui_text_client_set_marked_text(UITextEdit* e, const u16* text, u32 n, u32 sel_a, u32 sel_b) {
    if (!e) return;
    u32 start, end;
    // A running composition is replaced as a whole; the first call of a new one replaces the
    // selection, or inserts at the caret.
    if (ui_marked_valid(e)) {
        start = (u32)e->marked_start;
        end = (u32)e->marked_end;
    } else {
        ui_selection_bytes(e, &start, &end);
    }
    // Clamping end first and then start guarantees start <= end <= length, even if the stored
    // offsets outlived a shortening of the text.
    if (end > ui_len(e)) end = ui_len(e);
    if (start > end) start = end;
    ScratchScope s;
    u8* inserted = nullptr;
    const u32 bytes = ui_splice_utf16(e, start, end, text, n, &inserted, &s) - start;
    // sel_a and sel_b count from the start of the inserted text, so only those bytes are measured,
    // and only after the splice. With "ab" and the caret at 2, marking "né" with selection 2, 2
    // adds 3 bytes: marked range [2, 5), caret 5.
    const u32 off_b = utf8_offset_from_utf16(ui_bytes(e) + start, bytes, sel_b);
    const u32 off_a = utf8_offset_from_utf16(ui_bytes(e) + start, bytes, sel_a);
    tctx_temp_end(&s.temp);
    if (n == 0) {
        e->marked_start = e->marked_end = -1;
    } else {
        e->marked_start = (i32)start;
        e->marked_end = (i32)(start + bytes);
    }
    e->caret = (i32)(start + off_b);
    e->anchor = sel_a == sel_b ? -1 : (i32)(start + off_a);
}

b32 ui_text_client_marked_range(UITextEdit* e, u32* a, u32* b) {
    if (!e || !ui_marked_valid(e)) return 0;
    if (a) *a = ui_to_units(e, (u32)e->marked_start);
    if (b) *b = ui_to_units(e, (u32)e->marked_end);
    return 1;
}

// The composed text stays in the edit as ordinary text; only its marking goes.
void ui_text_client_unmark(UITextEdit* e) {
    if (e) e->marked_start = e->marked_end = -1;
}

UITextRect ui_text_client_caret_rect(UITextEdit* e, u32 pos) {
    if (!e || !e->ui) return UITextRect{};
    u32 line = 0;
    f32 x = 0;
    ui_text_edit_caret_pos(e, e->ui, e->font, e->font_size, (i32)ui_to_byte(e, pos), &line, &x);
    return UITextRect{e->origin_x + x - e->scroll_x, e->origin_y + (f32)line * e->line_height - e->scroll_y, 2,
                      e->line_height};
}

u32 ui_text_client_selection_rects(UITextEdit* e, u32 a, u32 b, UITextRect* out, u32 max) {
    if (!e || !e->ui || max == 0 || !out || e->lines.length == 0) return 0;
    u32 x0b = ui_to_byte(e, a), x1b = ui_to_byte(e, b);
    if (x0b > x1b) {
        const u32 t = x0b;
        x0b = x1b;
        x1b = t;
    }
    u32 l0 = 0, l1 = 0;
    f32 x0 = 0, x1 = 0;
    ui_text_edit_caret_pos(e, e->ui, e->font, e->font_size, (i32)x0b, &l0, &x0);
    ui_text_edit_caret_pos(e, e->ui, e->font, e->font_size, (i32)x1b, &l1, &x1);
    u32 n = 0;
    // The first line starts at x0, the last ends at x1, and lines between span their full width.
    // Stops quietly at max.
    for (u32 l = l0; l <= l1 && l < e->lines.length && n < max; ++l) {
        const UITextLine* line = &e->lines.items[l];
        const f32 left = l == l0 ? x0 : ui_text_line_x(line);
        const f32 right = l == l1 ? x1 : ui_text_line_x(line) + line->width;
        // Blank lines and empty ranges yield no rectangle and use up no slot in out.
        if (right <= left) continue;
        out[n++] = UITextRect{e->origin_x + left - e->scroll_x, e->origin_y + (f32)l * e->line_height - e->scroll_y,
                              right - left, e->line_height};
    }
    return n;
}

// Stays all zero when the range covers nothing visible, such as a == b.
UITextRect ui_text_client_first_rect(UITextEdit* e, u32 a, u32 b) {
    UITextRect r = {};
    ui_text_client_selection_rects(e, a, b, &r, 1);
    return r;
}

u32 ui_text_client_index_at_point(UITextEdit* e, f32 x, f32 y) {
    if (!e || !e->ui) return 0;
    // Undoes the origin and scroll shift of the caret rectangle before hit testing.
    const i32 byte = ui_text_edit_hit_test(e, e->ui, e->font, e->font_size, x - e->origin_x + e->scroll_x,
                                           y - e->origin_y + e->scroll_y, e->line_height);
    return ui_to_units(e, (u32)(byte > 0 ? byte : 0));
}
