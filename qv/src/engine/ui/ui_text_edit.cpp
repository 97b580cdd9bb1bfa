// The text-edit model: buffer, caret and selection, keyboard editing, layout and hit testing.
#include "qv/src/engine/ui/ui_text_edit.h"

#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/desktop/os_desktop.h"

// ---------------------------------------------------------------------------
// Filters, measuring path and clipboard

b32 ui_text_filter_ascii(u32 cp) { return cp >= 32 && cp <= 126; }

// Rejects the control ranges, DEL, surrogates and values past 0x10FFFF. Line feed is 10, below 32,
// so this filter keeps newlines out too.
b32 ui_text_filter_printable(u32 cp) {
    if (cp < 32 || cp == 127 || (cp >= 0x80 && cp < 0xA0)) return 0;
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Shared by all edits; while it is null, widths come from ui_text_width_plain.
static UITextWidthFn g_width_fn;
static void* g_width_user;

void ui_text_edit_set_width_source(UITextWidthFn fn, void* user) {
    g_width_fn = fn;
    g_width_user = user;
}

// Layout, caret placement and hit testing all get their widths through here, so a replaced width
// source changes them together. Letter spacing is not included; ui_text_edit_measure_cb adds it.
f32 ui_text_edit_text_width(UISystem* ui, u64 font, const u8* bytes, u32 n, f32 size) {
    if (!bytes || n == 0) return 0;
    if (g_width_fn) return g_width_fn(g_width_user, ui, font, bytes, n, size);
    return ui_text_width_plain(ui, font, (const char*)bytes, n, size);
}

static UIClipboard g_clipboard;

// The struct is copied, but what its user pointer refers to must outlive its use here. Passing
// null clears the callbacks, after which reads give 0 bytes and writes return 0.
void ui_set_clipboard(const UIClipboard* clipboard) {
    if (clipboard) g_clipboard = *clipboard;
    else memset(&g_clipboard, 0, sizeof g_clipboard);
}

static u32 ui_desktop_clip_get(void*, char* buffer, u32 capacity) { return os_clipboard_get_text(buffer, capacity); }
static b32 ui_desktop_clip_set(void*, const char* text, u32 length) { return os_clipboard_set_text(text, length); }

void ui_use_desktop_clipboard() {
    // One callback is enough to count as an installed clipboard, so a read-only or write-only one
    // is not replaced.
    if (g_clipboard.get_text || g_clipboard.set_text) return;
    g_clipboard = UIClipboard{ui_desktop_clip_get, ui_desktop_clip_set, nullptr};
}

u32 ui_clipboard_get(char* buffer, u32 capacity) {
    if (!g_clipboard.get_text || !buffer || capacity == 0) return 0;
    const u32 n = g_clipboard.get_text(g_clipboard.user, buffer, capacity);
    // A callback may report as much as the capacity or more; the clamp keeps the count inside the
    // buffer. With a capacity of 16, a result of 20 becomes 15.
    return n < capacity ? n : capacity - 1;
}

b32 ui_clipboard_set(const char* text, u32 length) {
    return g_clipboard.set_text ? g_clipboard.set_text(g_clipboard.user, text, length) : 0;
}

// ---------------------------------------------------------------------------
// Buffer

static i32 ui_len(const UITextEdit* e) { return (i32)e->text.length; }

// The bytes the text may hold once it has grown towards `needed`: never past a non-zero
// max_capacity, even when the buffer itself is larger, and no more than the allocator gave.
static u32 ui_text_room(UITextEdit* e, u32 needed) {
    const u32 limit = e->text.max_capacity ? e->text.max_capacity : 0xFFFFFFFFu;
    // Asking for more than the limit still grows up to it, so callers can store a shortened text.
    // With capacity 64, max_capacity 40 and needed 50, want is 40, nothing grows and the result is
    // 40.
    const u32 want = needed < limit ? needed : limit;
    if (want > e->text.capacity && e->text.allocator) {
        u8* items = (u8*)array_grow(e->text.items, &e->text.capacity, want, 1, e->text.max_capacity,
                                    e->text.allocator, 0);
        if (items) e->text.items = items;
    }
    return e->text.capacity < limit ? e->text.capacity : limit;
}

// Room for `needed` bytes; 0 when the allocator or max_capacity refuses.
static b32 ui_text_reserve(UITextEdit* e, u32 needed) { return ui_text_room(e, needed) >= needed; }

// The anchor back within [0, length]; an anchor on the caret is no selection.
static void ui_clamp_anchor(UITextEdit* e) {
    // An anchor of -1, meaning none, passes through unchanged.
    if (e->anchor > ui_len(e)) e->anchor = ui_len(e);
}

// Bytes [a, b) removed; the caret is the caller's.
static void ui_text_remove(UITextEdit* e, i32 a, i32 b) {
    const i32 len = ui_len(e);
    if (a < 0) a = 0;
    if (b > len) b = len;
    if (a >= b) return;
    memmove(e->text.items + a, e->text.items + b, (u64)(len - b));
    e->text.length -= (u32)(b - a);
    ui_clamp_anchor(e);
}

// Clears the struct without looking at it, so an edit already in use must go through
// ui_text_edit_free first or its buffers leak. Without an allocator, or when the allocation fails,
// the capacity stays 0 and text is refused.
void ui_text_edit_init(UITextEdit* e, Allocator* allocator, u32 initial_capacity) {
    if (!e) return;
    memset(e, 0, sizeof *e);
    // Offset 0 is a valid position, so "none" has to be -1 here and in the marked range.
    e->anchor = -1;
    e->marked_start = e->marked_end = -1;
    e->held_key = -1;
    e->text.allocator = allocator;
    e->masked.allocator = allocator;
    e->lines.allocator = allocator;
    const u32 cap = initial_capacity ? initial_capacity : 64;
    if (allocator) {
        e->text.items = (u8*)allocator->alloc(allocator->user, cap, 16, 1);
        if (e->text.items) e->text.capacity = cap;
    }
}

// An allocator without a free callback just has its pointer dropped. The fields are reset in
// either case, so a second call finds null items and frees nothing.
static void ui_array_free(Allocator* a, void** items, u32* capacity, u32* length) {
    if (a && *items && a->free) a->free(a->user, *items);
    *items = nullptr;
    *capacity = 0;
    *length = 0;
}

void ui_text_edit_free(UITextEdit* e) {
    if (!e) return;
    ui_array_free(e->text.allocator, (void**)&e->text.items, &e->text.capacity, &e->text.length);
    ui_array_free(e->lines.allocator, (void**)&e->lines.items, &e->lines.capacity, &e->lines.length);
    ui_array_free(e->masked.allocator, (void**)&e->masked.items, &e->masked.capacity, &e->masked.length);
}

// The longest prefix of at most n bytes that ends on a code point boundary.
static u32 ui_utf8_fit(const u8* bytes, u32 len, u32 n) {
    // bytes[n] is the first byte left out. If it is a continuation byte, the cut would fall inside
    // a sequence, so n steps back to the lead byte: for the two bytes of "é" and n = 1 the result
    // is 0.
    if (n >= len) return len;
    while (n > 0 && utf8_is_continuation(bytes[n])) --n;
    return n;
}

// Replaces the whole text without a filter and puts the caret at the end; what does not fit is cut
// at a code point boundary. The bytes must not lie in the edit's own buffer, since growing may
// move it and memcpy does not allow overlap.
void ui_text_edit_set_text(UITextEdit* e, const u8* bytes, u32 len) {
    if (!e) return;
    e->text.length = 0;
    if (!bytes) len = 0;
    len = ui_utf8_fit(bytes, len, ui_text_room(e, len));
    if (len) memcpy(e->text.items, bytes, len);
    e->text.length = len;
    e->caret = (i32)len;
    e->anchor = -1;
}

// The view points into the edit's buffer and is not a copy, so it holds only until the text is
// next changed or freed.
Lyt_String ui_text_edit_view(const UITextEdit* e) {
    Lyt_String s = {};
    if (!e) return s;
    s.length = (i32)e->text.length;
    s.chars = (const char*)e->text.items;
    return s;
}

u32 ui_text_edit_length(const UITextEdit* e) { return e ? e->text.length : 0; }

// In password mode the result has one star per byte, not per code point, so byte offsets into the
// text are valid in the mask too. A two-byte "é" therefore shows as two stars.
const u8* ui_text_edit_display_text(UITextEdit* e) {
    if (!e) return nullptr;
    if (!e->password) return e->text.items;
    const u32 n = e->text.length;
    if (n > e->masked.capacity && e->masked.allocator) {
        u8* items = (u8*)array_grow(e->masked.items, &e->masked.capacity, n < 32 ? 32 : n, 1, 0,
                                    e->masked.allocator, 1);
        if (items) e->masked.items = items;
    }
    if (!e->masked.items || e->masked.capacity < n) return e->text.items;
    while (e->masked.length < n) e->masked.items[e->masked.length++] = '*';
    // A shorter text just lowers the length; stars are written again from there when the text
    // grows.
    e->masked.length = n;
    return e->masked.items;
}

// ---------------------------------------------------------------------------
// Focus

static void ui_gesture_reset(UITextEdit* e) {
    e->pointer_down = 0;
    e->scroll_x = 0;
    e->long_press = 0;
    e->drag_mode = 0;
    e->tap_count = 0;
    e->loupe = 0;
    // With no key remembered, a navigation key still held down when focus arrives counts as new
    // and fires at once.
    e->held_key = -1;
    e->held_time = 0;
    e->repeat_time = 0;
    e->marked_start = e->marked_end = -1;
}

// There is no UISystem here to register with, so the claim stays pending until the next
// ui_text_edit_update that is given one. The caret goes to the end and any selection is dropped.
void ui_text_edit_focus(UITextEdit* e, u32 id) {
    if (!e) return;
    e->focus_id = id;
    e->focus_claim = 1;
    e->caret = ui_len(e);
    e->anchor = -1;
    ui_gesture_reset(e);
}

// With a system at hand the claim is settled at once. An edit that held the focus before notices
// this in its own next update and blurs itself.
void ui_text_edit_focus_in(UITextEdit* e, UISystem* ui, u32 id) {
    if (!e) return;
    ui_text_edit_focus(e, id);
    if (ui) {
        ui->focused_text_edit = e;
        e->focus_claim = 0;
    }
}

// The text is emptied by its length alone, so the buffer is kept for the typing that follows.
void ui_text_edit_focus_empty(UITextEdit* e, u32 id) {
    if (!e) return;
    ui_text_edit_focus(e, id);
    e->text.length = 0;
    e->caret = 0;
}

// Text, caret and selection survive a blur. The system's focused_text_edit is left as it is.
void ui_text_edit_blur(UITextEdit* e) {
    if (!e) return;
    e->focus_id = 0;
    e->focus_claim = 0;
    ui_gesture_reset(e);
}

// An id of 0 stands for no focus, so it never matches, even though a blurred edit holds 0.
b32 ui_text_edit_is_focused(const UITextEdit* e, u32 id) { return e && id != 0 && e->focus_id == id; }

// ---------------------------------------------------------------------------
// Selection and editing

b32 ui_text_edit_has_selection(const UITextEdit* e) { return e && e->anchor >= 0 && e->anchor != e->caret; }

// The anchor may lie on either side of the caret, depending on the direction of selecting; the
// smaller of the two is the start. Without a selection the result is -1, which must not be used as
// an offset.
i32 ui_text_edit_selection_start(const UITextEdit* e) {
    if (!ui_text_edit_has_selection(e)) return -1;
    return e->anchor < e->caret ? e->anchor : e->caret;
}

i32 ui_text_edit_selection_end(const UITextEdit* e) {
    if (!ui_text_edit_has_selection(e)) return -1;
    return e->anchor > e->caret ? e->anchor : e->caret;
}

void ui_text_edit_clear_anchor(UITextEdit* e) {
    if (e) e->anchor = -1;
}

b32 ui_text_edit_delete_selection(UITextEdit* e) {
    if (!ui_text_edit_has_selection(e)) return 0;
    // Both ends are read before the removal, because ui_text_remove may clamp the anchor they are
    // computed from.
    const i32 a = ui_text_edit_selection_start(e), b = ui_text_edit_selection_end(e);
    ui_text_remove(e, a, b);
    e->caret = a;
    e->anchor = -1;
    return 1;
}

// Steps back over continuation bytes to the lead byte. An offset past the end comes back as the
// length itself, not as the character before it.
i32 ui_text_edit_prev_char(const UITextEdit* e, i32 o) {
    if (!e || o <= 0) return 0;
    if (o > ui_len(e)) return ui_len(e);
    --o;
    while (o > 0 && utf8_is_continuation(e->text.items[o])) --o;
    return o;
}

i32 ui_text_edit_next_char(const UITextEdit* e, i32 o) {
    if (!e) return 0;
    const i32 len = ui_len(e);
    if (o < 0) return 0;
    if (o >= len) return len;
    u32 cp = 0;
    const u32 n = utf8_decode_at(e->text.items, (u32)len, (u32)o, &cp);
    // An invalid sequence steps one byte; continuation bytes after it belong to nothing.
    return o + (i32)(n ? n : 1);
}

b32 ui_text_edit_delete_at(UITextEdit* e, i32 index) {
    if (!e || index < 0 || index >= ui_len(e)) return 0;
    // The index may point into the middle of a sequence; backing up to the lead byte removes the
    // whole code point. The caret is not moved, so a caller deleting in front of it has to adjust
    // it.
    i32 a = index;
    while (a > 0 && utf8_is_continuation(e->text.items[a])) --a;
    ui_text_remove(e, a, ui_text_edit_next_char(e, a));
    return 1;
}

// Replaces [start, end) with as much of the bytes as fits and returns the offset just after them.
// The caret is left to the caller, who can set it from that result.
u32 ui_text_edit_splice(UITextEdit* e, u32 start, u32 end, const u8* bytes, u32 n) {
    if (!e) return 0;
    const u32 len = e->text.length;
    if (end > len) end = len;
    if (start > end) start = end;
    if (!bytes) n = 0;
    const u32 removed = end - start;
    if (n > removed) {
        const u32 room = ui_text_room(e, len - removed + n);
        // The kept bytes come first and the new ones get what is left. With a limit of 10,
        // replacing 2 of 8 bytes by 6 keeps 6 and leaves room for 4, fewer if the fourth byte
        // would split a sequence.
        n = ui_utf8_fit(bytes, n, room > len - removed ? room - (len - removed) : 0);
    }
    // The tail moves before the new bytes are written, since a longer replacement would overwrite
    // its beginning.
    memmove(e->text.items + start + n, e->text.items + end, len - end);
    if (n) memmove(e->text.items + start, bytes, n);
    e->text.length = len - removed + n;
    ui_clamp_anchor(e);
    return start + n;
}

// Inserts the whole code point or nothing. A selection is not deleted here, its anchor is merely
// dropped; ui_text_edit_insert deletes the selected text first.
b32 ui_text_edit_insert_codepoint(UITextEdit* e, u32 cp, u32 max_length) {
    if (!e) return 0;
    u8 enc[4];
    const u32 n = utf8_encode_codepoint(cp, enc);
    if (n == 0) return 0;
    const u32 len = e->text.length;
    // max_length counts bytes, and 0 means no limit. At 9 bytes of 10, "a" still fits but a
    // two-byte "é" is refused.
    if (max_length && len + n > max_length) return 0;
    if (!ui_text_reserve(e, len + n)) return 0;
    if (e->caret < 0) e->caret = 0;
    if (e->caret > (i32)len) e->caret = (i32)len;
    memmove(e->text.items + e->caret + n, e->text.items + e->caret, len - (u32)e->caret);
    memcpy(e->text.items + e->caret, enc, n);
    e->text.length = len + n;
    e->caret += (i32)n;
    e->anchor = -1;
    return 1;
}

// Filters and inserts one code point at a time at the caret. The result is also 1 when the
// selection was deleted but nothing could be inserted after it.
b32 ui_text_edit_insert(UITextEdit* e, const u8* bytes, u32 len, UITextFilterFn filter, u32 max_length) {
    if (!e || !bytes) return 0;
    if (!filter) filter = ui_text_filter_ascii;
    b32 changed = 0;
    b32 cleared = 0;
    for (u32 i = 0; i < len;) {
        u32 cp = 0;
        u32 n = utf8_decode_at(bytes, len, i, &cp);
        if (n == 0) n = 1;
        i += n;
        if (cp == 0xFFFFFFFFu || !filter(cp)) continue;
        // The selection goes only once a code point has passed the filter, so input that is
        // rejected entirely leaves the selected text alone.
        if (!cleared) {
            changed |= ui_text_edit_delete_selection(e);
            cleared = 1;
        }
        // Stops at the first code point that does not fit instead of trying shorter ones after it,
        // so the accepted input is not left with a gap.
        if (!ui_text_edit_insert_codepoint(e, cp, max_length)) break;
        changed = 1;
    }
    return changed;
}

b32 ui_text_edit_paste(UITextEdit* e, UITextFilterFn filter, u32 max_length) {
    if (!e) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    char* buf = (char*)s.allocator.alloc(s.allocator.user, UI_TEXT_EDIT_PASTE_BYTES, 16, 0);
    const u32 n = buf ? ui_clipboard_get(buf, UI_TEXT_EDIT_PASTE_BYTES) : 0;
    const b32 changed = n ? ui_text_edit_insert(e, (const u8*)buf, n, filter, max_length) : 0;
    // The clipboard bytes live in scratch memory, so it is released only after the insert has read
    // them.
    tctx_temp_end(&s.temp);
    return changed;
}

b32 ui_text_edit_copy(const UITextEdit* e) {
    if (!ui_text_edit_has_selection(e)) return 0;
    const i32 a = ui_text_edit_selection_start(e), b = ui_text_edit_selection_end(e);
    return ui_clipboard_set((const char*)e->text.items + a, (u32)(b - a));
}

// ---------------------------------------------------------------------------
// Words and lines

b32 ui_text_edit_is_word_char(u8 c) {
    // Tests single bytes, so those of non-ASCII letters count as separators and "naïve" is two
    // words. Word moves stop next to an ASCII word byte or at an end of the text, and so not
    // inside a UTF-8 sequence.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Skips separators first, then the word before them: in "foo bar" followed by two spaces, going
// left from 9 passes 7 and stops at 4.
i32 ui_text_edit_word_left(const UITextEdit* e, i32 o) {
    if (!e || o <= 0) return o;
    if (o > ui_len(e)) o = ui_len(e);
    const u8* t = e->text.items;
    while (o > 0 && !ui_text_edit_is_word_char(t[o - 1])) --o;
    while (o > 0 && ui_text_edit_is_word_char(t[o - 1])) --o;
    return o;
}

// Stops at the end of a word, not at the start of the next: from 0 in "foo bar" it gives 3, then
// 7.
i32 ui_text_edit_word_right(const UITextEdit* e, i32 o) {
    if (!e) return o;
    const i32 len = ui_len(e);
    if (o < 0) o = 0;
    const u8* t = e->text.items;
    while (o < len && !ui_text_edit_is_word_char(t[o])) ++o;
    while (o < len && ui_text_edit_is_word_char(t[o])) ++o;
    return o;
}

i32 ui_text_edit_snap_to_word(const UITextEdit* e, i32 o) {
    if (!e || o < 1) return 0;
    const i32 len = ui_len(e);
    if (o >= len) return len;
    const u8* t = e->text.items;
    i32 a = o, i = o;
    while (a > 0 && ui_text_edit_is_word_char(t[a - 1])) --a;
    while (i < len && ui_text_edit_is_word_char(t[i])) ++i;
    // The nearer end of the word wins and a tie goes to the start. In "hello", offset 2 snaps to 0
    // and offset 3 to 5. An offset that touches no word stays where it is.
    if (a < i) return (o - a <= i - o) ? a : i;
    return o;
}

// Works on newlines in the text, not on the wrapped lines in e->lines, so it needs no layout. The
// end excludes the newline; without multiline the range is the whole text.
void ui_text_edit_line_range(const UITextEdit* e, i32 o, b32 multiline, i32* start, i32* end) {
    i32 s = 0, en = 0;
    if (e) {
        const i32 len = ui_len(e);
        en = len;
        if (multiline) {
            if (o < 0) o = 0;
            if (o > len) o = len;
            s = o;
            while (s > 0 && e->text.items[s - 1] != '\n') --s;
            en = o;
            while (en < len && e->text.items[en] != '\n') ++en;
        }
    }
    if (start) *start = s;
    if (end) *end = en;
}

// ---------------------------------------------------------------------------
// Keyboard

static b32 ui_key_down(const InputState* in, u32 k) { return in->keys[k].down != 0; }
static b32 ui_key_pressed(const InputState* in, u32 k) { return in->keys[k].pressed != 0; }

// The order is a priority: when several of these keys are held, the first one listed is the one
// that repeats.
static const u32 ui_nav_keys[] = {INPUT_KEY_BACKSPACE, INPUT_KEY_DELETE, INPUT_KEY_LEFT,
                                  INPUT_KEY_RIGHT,     INPUT_KEY_HOME,   INPUT_KEY_END};

// Returns the held key in the low 32 bits, with bit 32 set in the frames where it should act, or
// 0xFFFFFFFF when none is held. It has to run once a frame, since each call adds dt to the hold
// time.
u64 ui_text_edit_key_repeat(UITextEdit* e, const InputState* in, f32 dt) {
    if (!e || !in) return 0xFFFFFFFFull;
    i32 key = -1;
    for (u32 k : ui_nav_keys) {
        if (ui_key_down(in, k)) {
            key = (i32)k;
            break;
        }
    }
    if (key < 0) {
        e->held_key = -1;
        e->held_time = e->repeat_time = 0;
        return 0xFFFFFFFFull;
    }
    b32 fire = 0;
    // A fresh press, or a change of which key has priority, acts at once and starts the delay
    // again.
    if (ui_key_pressed(in, (u32)key) || key != e->held_key) {
        e->held_key = key;
        e->held_time = e->repeat_time = 0;
        fire = 1;
    } else {
        e->held_time += dt;
        // Repeat time starts to build up only after the delay has passed, so the initial pause is
        // longer than the pauses between repeats.
        if (e->held_time >= UI_TEXT_EDIT_REPEAT_DELAY) {
            e->repeat_time += dt;
            // One action a frame; what a long frame accumulated fires in the frames after it.
            if (e->repeat_time >= UI_TEXT_EDIT_REPEAT_INTERVAL) {
                e->repeat_time -= UI_TEXT_EDIT_REPEAT_INTERVAL;
                fire = 1;
            }
        }
    }
    return (u64)(u32)key | (fire ? (1ull << 32) : 0);
}

// Left or Right: with Shift the selection grows; without it a selection collapses to its end.
static void ui_move_horizontal(UITextEdit* e, b32 right, b32 shift, b32 word) {
    if (!shift && ui_text_edit_has_selection(e)) {
        e->caret = right ? ui_text_edit_selection_end(e) : ui_text_edit_selection_start(e);
        e->anchor = -1;
        return;
    }
    // The anchor is set before the caret moves and so marks where the selection began. Later steps
    // with Shift find a selection and leave the anchor in place.
    if (shift && !ui_text_edit_has_selection(e)) e->anchor = e->caret;
    if (!shift) e->anchor = -1;
    if (right) e->caret = word ? ui_text_edit_word_right(e, e->caret) : ui_text_edit_next_char(e, e->caret);
    else e->caret = word ? ui_text_edit_word_left(e, e->caret) : ui_text_edit_prev_char(e, e->caret);
}

// The result says whether the text changed, so moving the caret returns 0 even though the
// selection may be different.
static b32 ui_nav_action(UITextEdit* e, u32 key, b32 shift, b32 word) {
    switch (key) {
        case INPUT_KEY_BACKSPACE: {
            if (ui_text_edit_delete_selection(e)) return 1;
            const i32 to = e->caret;
            const i32 from = word ? ui_text_edit_word_left(e, to) : ui_text_edit_prev_char(e, to);
            if (from >= to) return 0;
            ui_text_remove(e, from, to);
            e->caret = from;
            return 1;
        }
        case INPUT_KEY_DELETE: {
            if (ui_text_edit_delete_selection(e)) return 1;
            const i32 from = e->caret;
            const i32 to = word ? ui_text_edit_word_right(e, from) : ui_text_edit_next_char(e, from);
            if (to <= from) return 0;
            // The removed bytes lie after the caret, so it keeps its offset, unlike with
            // Backspace.
            ui_text_remove(e, from, to);
            return 1;
        }
        case INPUT_KEY_LEFT: ui_move_horizontal(e, 0, shift, word); return 0;
        case INPUT_KEY_RIGHT: ui_move_horizontal(e, 1, shift, word); return 0;
        case INPUT_KEY_HOME:
        case INPUT_KEY_END:
            if (shift) {
                if (e->anchor < 0 || e->anchor == e->caret) e->anchor = e->caret;
            } else {
                e->anchor = -1;
            }
            // Home and End go to the ends of the whole text, also when it has several lines;
            // ui_text_edit_line_range is not consulted.
            e->caret = key == INPUT_KEY_HOME ? 0 : ui_len(e);
            return 0;
        default: return 0;
    }
}

b32 ui_text_edit_update(UITextEdit* e, UISystem* ui, const InputState* in, UITextFilterFn filter, u32 max_length,
                        f32 dt) {
    if (!e) return 0;
    // A pending claim wins over whichever edit is registered. Without one, an edit that finds
    // another registered gives up its focus and ignores this frame's input. An edit with no focus
    // id skips this block but still handles keys, so the caller decides which edits to update.
    if (ui && e->focus_id) {
        if (e->focus_claim) {
            ui->focused_text_edit = e;
            e->focus_claim = 0;
        } else if (ui->focused_text_edit && ui->focused_text_edit != e) {
            ui_text_edit_blur(e);
            return 0;
        }
        ui->focused_text_id = e->focus_id;
    }
    if (!in) return 0;
    if (!filter) filter = ui_text_filter_ascii;
    const b32 ctrl = ui_key_down(in, INPUT_KEY_LEFT_CONTROL) || ui_key_down(in, INPUT_KEY_RIGHT_CONTROL);
    const b32 shift = ui_key_down(in, INPUT_KEY_LEFT_SHIFT) || ui_key_down(in, INPUT_KEY_RIGHT_SHIFT);
    const b32 alt = ui_key_down(in, INPUT_KEY_LEFT_ALT) || ui_key_down(in, INPUT_KEY_RIGHT_ALT);
    const b32 word = ctrl || alt;
    b32 changed = 0;
    // Typed characters are ignored while Ctrl is down, so a shortcut does not also insert its
    // letter.
    if (ctrl) {
        if (ui_key_pressed(in, INPUT_KEY_A) && e->text.length) {
            e->anchor = 0;
            e->caret = ui_len(e);
        }
        if (ui_key_pressed(in, INPUT_KEY_C)) ui_text_edit_copy(e);
        if (ui_key_pressed(in, INPUT_KEY_X) && ui_text_edit_has_selection(e)) {
            // The copy has to come first, because deleting takes away both the selection and its
            // bytes.
            ui_text_edit_copy(e);
            changed |= ui_text_edit_delete_selection(e);
        }
        if (ui_key_pressed(in, INPUT_KEY_V)) changed |= ui_text_edit_paste(e, filter, max_length);
    } else {
        const u32 count = in->char_count < INPUT_MAX_CHARS ? in->char_count : INPUT_MAX_CHARS;
        for (u32 i = 0; i < count; ++i) {
            const u32 cp = in->chars[i];
            if (!filter(cp)) continue;
            u8 enc[4];
            const u32 n = utf8_encode_codepoint(cp, enc);
            if (n == 0) continue;
            // Going through the insert function makes typing replace a selection: the first
            // accepted character deletes it and the following ones find none.
            changed |= ui_text_edit_insert(e, enc, n, filter, max_length);
        }
    }
    // Called even when characters were typed, so that hold times stay current. Navigation
    // therefore acts after this frame's typing.
    const u64 r = ui_text_edit_key_repeat(e, in, dt);
    if (r != 0xFFFFFFFFull && (r >> 32)) changed |= ui_nav_action(e, (u32)r, shift, word);
    // Leaves the caret within the text and the anchor no further than its end. ui_text_edit_copy
    // depends on this, as it uses both without a range check.
    if (e->caret < 0) e->caret = 0;
    if (e->caret > ui_len(e)) e->caret = ui_len(e);
    ui_clamp_anchor(e);
    return changed;
}

f32 ui_text_edit_caret_alpha(UITextEdit* e, f32 dt) {
    if (!e) return 1;
    // A moved caret restarts the cycle, so it stays solid while the user types or navigates.
    if (e->caret != e->blink_caret) {
        e->blink_time = 0;
        e->blink_caret = e->caret;
    }
    e->blink_time += dt;
    if (e->blink_time >= 1) e->blink_time -= 1;
    const f32 t = e->blink_time;
    // The cycle lasts one second: solid up to 0.4, fading out to 0.5, hidden up to 0.9, then
    // fading in. At 0.45 the alpha is 1 - 0.05 * 10 = 0.5. An active pointer or long press keeps
    // it solid.
    if (e->pointer_down || e->long_press || t < 0.4f) return 1;
    if (t < 0.5f) return 1 - (t - 0.4f) * 10;
    if (t < 0.9f) return 0;
    return (t - 0.9f) * 10;
}

// ---------------------------------------------------------------------------
// Layout and geometry

f32 ui_text_edit_measure_cb(void* user, const char* bytes, u32 n) {
    const UITextEditMeasure* m = (const UITextEditMeasure*)user;
    if (!m || !bytes || n == 0) return 0;
    const f32 w = ui_text_edit_text_width(m->ui, m->font, (const u8*)bytes, n, m->size);
    // Spacing is added per code point, the last included: three characters with a spacing of 2
    // gain 6, however many bytes they take.
    return w + m->letter_spacing * (f32)utf8_count_codepoints((const u8*)bytes, n);
}

f32 ui_text_edit_measure_run(const UITextEdit* e, UISystem* ui, u64 font, const u8* bytes, u32 n, f32 size) {
    UITextEditMeasure m = {ui, font, size, e ? e->letter_spacing : 0.0f};
    return ui_text_edit_measure_cb(&m, (const char*)bytes, n);
}

// n is a byte offset. The width is that of the text from its start, as on a single line, and in
// password mode that of the stars.
f32 ui_text_edit_measure(UITextEdit* e, UISystem* ui, i32 n, u64 font, f32 size) {
    if (!e || n <= 0) return 0;
    if (n > ui_len(e)) n = ui_len(e);
    return ui_text_edit_measure_run(e, ui, font, ui_text_edit_display_text(e), (u32)n, size);
}

// Fills e->lines, which ui_text_edit_caret_pos and ui_text_edit_hit_test read, so it must run
// again after the text, font or widths change and before those are called.
void ui_text_edit_layout(UITextEdit* e, UISystem* ui, u64 font, f32 font_size, f32 wrap_width, b32 multiline) {
    if (!e) return;
    if (!e->lines.items && e->lines.allocator) {
        e->lines.items = (UITextLine*)array_grow(nullptr, &e->lines.capacity, 8, sizeof(UITextLine), 0,
                                                 e->lines.allocator, 1);
    }
    UITextEditMeasure m = {ui, font, font_size, e->letter_spacing};
    const u8* text = ui_text_edit_display_text(e);
    // Lines are broken on the displayed text, but their offsets fit the real one too, as the mask
    // has the same number of bytes.
    ui_break_lines((const char*)text, e->text.length, wrap_width, multiline, ui_text_edit_measure_cb, &m, &e->lines);
    for (u32 i = 0; i < e->lines.length; ++i) {
        const f32 free_space = e->box_width - e->lines.items[i].width;
        // A line narrower than the box is shifted by its share of the free space: box 200, width
        // 120 and align 0.5 give 40. A wider line would get a negative shift, so it starts at 0.
        const f32 x = free_space * e->align > 0 ? free_space * e->align : 0.0f;
        // The field carries the bits of a float, so they are copied and not converted.
        memcpy(&e->lines.items[i].reserved, &x, sizeof x);
    }
}

void ui_text_edit_caret_pos(UITextEdit* e, UISystem* ui, u64 font, f32 size, i32 offset, u32* line_out, f32* x_out) {
    u32 line = 0;
    f32 x = 0;
    if (e && e->lines.length) {
        if (offset < 0) offset = 0;
        line = e->lines.length - 1;
        for (u32 i = 0; i < e->lines.length; ++i) {
            // The first line whose end reaches the offset wins. With lines [0, 2) and [3, 5),
            // offset 2 is the end of the first and 3 the start of the second. Where a word was
            // split without a space, the shared offset shows at the end of the upper line.
            if ((i32)e->lines.items[i].end >= offset) {
                line = i;
                break;
            }
        }
        const UITextLine* l = &e->lines.items[line];
        x = ui_text_line_x(l);
        if (offset > (i32)l->start) {
            const u8* text = ui_text_edit_display_text(e);
            i32 to = offset < (i32)e->text.length ? offset : (i32)e->text.length;
            if (to > (i32)l->start) x += ui_text_edit_measure_run(e, ui, font, text + l->start, (u32)to - l->start, size);
        }
    }
    if (line_out) *line_out = line;
    if (x_out) *x_out = x;
}

// Nearest code point boundary to dx within bytes [0, n) by binary search over prefix widths.
static u32 ui_hit_bytes(UITextEdit* e, UISystem* ui, u64 font, f32 size, const u8* bytes, u32 n, f32 dx) {
    // Search over code point counts so that a hit never lands inside a UTF-8 sequence.
    const u32 cps = utf8_count_codepoints(bytes, n);
    // Turns a count of code points into a byte offset by walking from the start; an undecodable
    // byte counts as one step.
    auto prefix = [&](u32 k) -> u32 {
        u32 pos = 0;
        for (u32 i = 0; i < k && pos < n; ++i) {
            u32 cp = 0;
            const u32 step = utf8_decode_at(bytes, n, pos, &cp);
            pos += step ? step : 1;
        }
        return pos;
    };
    u32 lo = 0, hi = cps;
    // The width up to lo stays at or below dx while hi narrows down from the end, until the two
    // are neighbours. This relies on prefixes getting wider with each code point.
    while (hi - lo > 1) {
        const u32 mid = (lo + hi) / 2;
        if (dx >= ui_text_edit_measure_run(e, ui, font, bytes, prefix(mid), size)) lo = mid;
        else hi = mid;
    }
    const u32 blo = prefix(lo), bhi = prefix(hi);
    const f32 wlo = ui_text_edit_measure_run(e, ui, font, bytes, blo, size);
    const f32 whi = ui_text_edit_measure_run(e, ui, font, bytes, bhi, size);
    // Picks the closer edge, and the later one on a tie: between edges at 10 and 20, a dx of 14
    // gives the first and 15 the second.
    return (dx - wlo < whi - dx) ? blo : bhi;
}

// x and y are relative to the top left of the laid-out text. Positions above or below it fall on
// the first or last line, and a line_height of 0 selects the first.
i32 ui_text_edit_hit_test(UITextEdit* e, UISystem* ui, u64 font, f32 size, f32 x, f32 y, f32 line_height) {
    if (!e || e->lines.length == 0) return 0;
    i32 li = line_height > 0 ? (i32)(y / line_height) : 0;
    if (li < 0) li = 0;
    if (li > (i32)e->lines.length - 1) li = (i32)e->lines.length - 1;
    const UITextLine* l = &e->lines.items[li];
    const f32 dx = x - ui_text_line_x(l);
    if (dx <= 0) return (i32)l->start;
    const u32 n = l->end - l->start;
    // At or past the line's width the search is skipped and the line's end returned, so a click to
    // the right of a line stays on it.
    if (n > 0 && dx < l->width) {
        const u8* text = ui_text_edit_display_text(e);
        return (i32)(l->start + ui_hit_bytes(e, ui, font, size, text + l->start, n, dx));
    }
    return (i32)l->end;
}

// Treats the text as one line starting at x = 0 and needs no layout. scroll_x is not applied here,
// so a caller with a scrolled view adds it to x.
i32 ui_text_edit_hit_test_line(UITextEdit* e, UISystem* ui, f32 x, u64 font, f32 size) {
    if (!e || e->text.length == 0 || x <= 0) return 0;
    const u8* text = ui_text_edit_display_text(e);
    if (x >= ui_text_edit_measure_run(e, ui, font, text, e->text.length, size)) return ui_len(e);
    return (i32)ui_hit_bytes(e, ui, font, size, text, e->text.length, x);
}

void ui_text_edit_scroll_to_caret(UITextEdit* e, UISystem* ui, u64 font, f32 size, f32 visible_width) {
    if (!e || visible_width <= 0) return;
    const f32 c = ui_text_edit_measure(e, ui, e->caret, font, size);
    // Scrolls just far enough to bring the caret to the nearer edge. With 100 visible, scroll 0
    // and the caret at 180, the scroll becomes 80.
    if (c - e->scroll_x < 0) e->scroll_x = c;
    if (c - e->scroll_x > visible_width) e->scroll_x = c - visible_width;
    const f32 full = ui_text_edit_measure(e, ui, ui_len(e), font, size);
    const f32 max_scroll = full - visible_width > 0 ? full - visible_width : 0.0f;
    // After a deletion the old scroll may lie too far right; this pulls it back so the text fills
    // the view again. The caret stays visible, since it lies no further than the end of the text.
    if (e->scroll_x > max_scroll) e->scroll_x = max_scroll;
    if (e->scroll_x < 0) e->scroll_x = 0;
}
