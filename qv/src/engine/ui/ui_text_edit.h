// The editable text buffer of text and number fields: UTF-8 bytes with a caret and a selection
// anchor, the laid-out lines, key repetition and caret blinking. It draws nothing.
//
//   UITextEdit e; ui_text_edit_init(&e, &allocator, 0);
//   ui_text_edit_focus(&e, id);
//   each frame while focused:
//     changed = ui_text_edit_update(&e, ui, &input, NULL, 0, dt);
//     ui_text_edit_layout(&e, ui, font, size, wrap_width, multiline);
//   ui_text_edit_free(&e);
//
// Positions are byte offsets. Editing moves and deletes by whole code points and inserts whole
// UTF-8 sequences; the word class is ASCII ([0-9A-Za-z_]), every other byte separates words.
#pragma once
#include "qv/src/engine/ui/ui.h"

struct InputState;

// Admits a typed or pasted code point; NULL means printable ASCII (32 to 126).
typedef b32 (*UITextFilterFn)(u32 codepoint);
// Printable ASCII (32 to 126): the filter used when none is given.
b32 ui_text_filter_ascii(u32 codepoint);
// Every code point except control characters (C0, DEL, C1).
b32 ui_text_filter_printable(u32 codepoint);

#define UI_TEXT_EDIT_PASTE_BYTES 8192u
#define UI_TEXT_EDIT_REPEAT_DELAY 0.4f
#define UI_TEXT_EDIT_REPEAT_INTERVAL 0.033f

enum UITextDragMode : i32 {
    UI_TEXT_DRAG_NONE = 0,
    UI_TEXT_DRAG_CARET = 1,
    UI_TEXT_DRAG_WORDS = 2,
    UI_TEXT_DRAG_LINES = 3,
    UI_TEXT_DRAG_START_HANDLE = 4,
    UI_TEXT_DRAG_END_HANDLE = 5,
};

struct UITextEdit {
    u32 focus_id;    // the owner's non-zero id while focused; 0 = not focused
    b32 focus_claim; // the next update with a UI registers the edit as the UI's focused edit
    DynArray<u8> text;    // not NUL-terminated; max_capacity 0 = unbounded
    b32 password;
    DynArray<u8> masked;  // '*' per byte of text, rebuilt on demand
    f32 letter_spacing;   // pixels after every glyph
    f32 align;            // 0 left, 0.5 centre, 1 right
    f32 box_width;
    DynArray<UITextLine> lines;  // the line's `reserved` word holds its x offset as an f32
    i32 caret;
    i32 anchor;  // -1 = none; equal to the caret = no selection
    b32 pointer_down;
    f32 scroll_x, scroll_y;
    i32 held_key;  // -1 = none
    f32 held_time, repeat_time;
    i32 marked_start, marked_end;  // -1 = none
    f32 blink_time;
    i32 blink_caret;
    i32 tap_count;
    f32 tap_timer;
    f32 last_tap_x, last_tap_y;
    f32 press_time;
    f32 press_x, press_y;
    b32 moved;
    b32 long_press;
    i32 drag_mode;  // UITextDragMode
    i32 drag_start, drag_end;
    b32 pending_tap;
    b32 menu_was_shown;
    b32 focused_now;
    f32 grab_dx;
    f32 grab_line_y;
    b32 loupe;
    f32 loupe_x;
    u32 loupe_line;
    f32 loupe_alpha;
    b32 menu;
    UISystem* ui;
    u64 font;
    f32 origin_x, origin_y;
    f32 line_height;
    f32 font_size;
};

// ---------------------------------------------------------------------------
// Text width: the one measuring path of the edit

// Width of `n` bytes of UTF-8 in `font` at `size`, before letter spacing.
typedef f32 (*UITextWidthFn)(void* user, UISystem* ui, u64 font, const u8* bytes, u32 n, f32 size);
// Replaces the measuring path for the whole process (NULL restores the built-in one, which gives
// every code point an advance of half the font size until glyph metrics measure text).
void ui_text_edit_set_width_source(UITextWidthFn fn, void* user);
f32 ui_text_edit_text_width(UISystem* ui, u64 font, const u8* bytes, u32 n, f32 size);

// ---------------------------------------------------------------------------
// Clipboard

struct UIClipboard {
    // Copies up to capacity - 1 bytes and a NUL; returns the byte count (0: nothing).
    u32 (*get_text)(void* user, char* buffer, u32 capacity);
    b32 (*set_text)(void* user, const char* text, u32 length);
    void* user;
};
// Where edits copy to and paste from, for the whole process (the shell sets the desktop's).
void ui_set_clipboard(const UIClipboard* clipboard);
// Connects the desktop's clipboard when none was set (ui_create does).
void ui_use_desktop_clipboard();
u32 ui_clipboard_get(char* buffer, u32 capacity);
b32 ui_clipboard_set(const char* text, u32 length);

// ---------------------------------------------------------------------------
// Life and content

void ui_text_edit_init(UITextEdit* edit, Allocator* allocator, u32 initial_capacity);
void ui_text_edit_free(UITextEdit* edit);
// Replaces the text (cut at a non-zero max_capacity, on a code point boundary); caret at the end.
void ui_text_edit_set_text(UITextEdit* edit, const u8* bytes, u32 len);
Lyt_String ui_text_edit_view(const UITextEdit* edit);
// The text, or with `password` the masked copy.
const u8* ui_text_edit_display_text(UITextEdit* edit);
u32 ui_text_edit_length(const UITextEdit* edit);

// ---------------------------------------------------------------------------
// Focus

void ui_text_edit_focus(UITextEdit* edit, u32 id);
void ui_text_edit_focus_in(UITextEdit* edit, UISystem* ui, u32 id);
void ui_text_edit_focus_empty(UITextEdit* edit, u32 id);
void ui_text_edit_blur(UITextEdit* edit);
b32 ui_text_edit_is_focused(const UITextEdit* edit, u32 id);

// ---------------------------------------------------------------------------
// Selection and editing

b32 ui_text_edit_has_selection(const UITextEdit* edit);
i32 ui_text_edit_selection_start(const UITextEdit* edit);
i32 ui_text_edit_selection_end(const UITextEdit* edit);
void ui_text_edit_clear_anchor(UITextEdit* edit);
// 1 when a non-empty selection was removed.
b32 ui_text_edit_delete_selection(UITextEdit* edit);
// Removes the code point that starts at or contains `index`; 1 when something was removed.
b32 ui_text_edit_delete_at(UITextEdit* edit, i32 index);
// Inserts one code point as UTF-8 at the caret and advances the caret past it; the anchor is
// cleared. Refused (0) past a non-zero max_length (bytes) or the text's max_capacity.
b32 ui_text_edit_insert_codepoint(UITextEdit* edit, u32 codepoint, u32 max_length);
// Deletes a non-empty selection, then inserts the whole code points of `bytes` that the filter
// admits (NULL: printable ASCII), stopping at the first one that does not fit. 1 when the text
// changed.
b32 ui_text_edit_insert(UITextEdit* edit, const u8* bytes, u32 len, UITextFilterFn filter, u32 max_length);
// Replaces [start, end) by n bytes (clamped; cut to fit a non-zero max_capacity); returns the
// offset after the inserted bytes. Caret and anchor are the caller's business.
u32 ui_text_edit_splice(UITextEdit* edit, u32 start, u32 end, const u8* bytes, u32 n);
// Pastes the clipboard at the caret through the filter; 1 when the text changed.
b32 ui_text_edit_paste(UITextEdit* edit, UITextFilterFn filter, u32 max_length);
// Copies a non-empty selection to the clipboard; 1 when it did.
b32 ui_text_edit_copy(const UITextEdit* edit);

// The offsets of the neighbouring code point boundaries (clamped to [0, length]).
i32 ui_text_edit_prev_char(const UITextEdit* edit, i32 offset);
i32 ui_text_edit_next_char(const UITextEdit* edit, i32 offset);

// ---------------------------------------------------------------------------
// Per-frame work

// Keyboard editing of one frame; 1 when the text changed.
b32 ui_text_edit_update(UITextEdit* edit, UISystem* ui, const InputState* input, UITextFilterFn filter,
                        u32 max_length, f32 dt);
// 0xFFFFFFFF when no navigation key is down; else the key, with bit 32 set when it fires.
u64 ui_text_edit_key_repeat(UITextEdit* edit, const InputState* input, f32 dt);
f32 ui_text_edit_caret_alpha(UITextEdit* edit, f32 dt);

// ---------------------------------------------------------------------------
// Pointer and touch gestures

struct UITextEditPointer {
    f32 x, y;                    // content coordinates: view position - content origin + scroll
    f32 view_width, view_height; // visible content size; 0 or less: no auto-scroll on that axis
    b32 touch;                   // a touch is in progress
    b32 focused_now;             // the edit was focused in this frame
    b32 extend;                  // Shift is held
    b32 pressed;                 // a press on the text began this frame
    b32 down, released;          // the primary button
    f32 dt;
};

#define UI_TEXT_EDIT_TAP_TIME 0.3f
#define UI_TEXT_EDIT_LONG_PRESS 0.5f
#define UI_TEXT_EDIT_MOVE_RADIUS 10.0f
#define UI_TEXT_EDIT_HANDLE_REACH 22.0f
#define UI_TEXT_EDIT_SCROLL_EDGE 24.0f
#define UI_TEXT_EDIT_SCROLL_RATE 29.166668f

// One frame of click, tap, multi-press, drag, handle and long-press handling (before the
// keyboard update). Sets `menu` and the magnifier fields for the text field to draw.
void ui_text_edit_pointer(UITextEdit* edit, UISystem* ui, u64 font, f32 font_size, f32 line_height, b32 multiline,
                          const UITextEditPointer* p);

// ---------------------------------------------------------------------------
// Layout and geometry

struct UITextEditMeasure {
    UISystem* ui;
    u64 font;
    f32 size;
    f32 letter_spacing;
};
void ui_text_edit_layout(UITextEdit* edit, UISystem* ui, u64 font, f32 font_size, f32 wrap_width, b32 multiline);
f32 ui_text_edit_measure_cb(void* user, const char* bytes, u32 n);
f32 ui_text_edit_measure_run(const UITextEdit* edit, UISystem* ui, u64 font, const u8* bytes, u32 n, f32 size);
f32 ui_text_edit_measure(UITextEdit* edit, UISystem* ui, i32 n, u64 font, f32 size);
inline f32 ui_text_line_x(const UITextLine* line) {
    f32 x;
    memcpy(&x, &line->reserved, sizeof x);
    return x;
}
void ui_text_edit_caret_pos(UITextEdit* edit, UISystem* ui, u64 font, f32 size, i32 offset, u32* line, f32* x);
i32 ui_text_edit_hit_test(UITextEdit* edit, UISystem* ui, u64 font, f32 size, f32 x, f32 y, f32 line_height);
i32 ui_text_edit_hit_test_line(UITextEdit* edit, UISystem* ui, f32 x, u64 font, f32 size);
void ui_text_edit_scroll_to_caret(UITextEdit* edit, UISystem* ui, u64 font, f32 size, f32 visible_width);

b32 ui_text_edit_is_word_char(u8 byte);
i32 ui_text_edit_word_left(const UITextEdit* edit, i32 offset);
i32 ui_text_edit_word_right(const UITextEdit* edit, i32 offset);
void ui_text_edit_line_range(const UITextEdit* edit, i32 offset, b32 multiline, i32* start, i32* end);
i32 ui_text_edit_snap_to_word(const UITextEdit* edit, i32 offset);
