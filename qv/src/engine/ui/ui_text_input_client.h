// The operations a platform text-input service (on-screen keyboard, input method composition)
// uses on a text edit. Positions count UTF-16 code units; rectangles are in view coordinates.
#pragma once
#include "qv/src/engine/ui/ui_text_edit.h"

// Gives a platform text service a table of plain functions for reading, changing and measuring a
// text edit without touching its storage. ui_text_input_client_init fills the table, and the
// service passes the table's edit back as the first argument of each call. ui_text_edit_set_layout
// has to supply font, origin and line height before rectangles or point lookups mean anything, and
// again whenever those change.
struct UITextRect {
    f32 x, y, w, h;
};

struct UITextInputClient {
    UITextEdit* edit;
    u32 (*length)(UITextEdit* e);
    u32 (*text_in_range)(UITextEdit* e, u32 a, u32 b, u16* out, u32 cap);
    void (*replace_range)(UITextEdit* e, u32 a, u32 b, const u16* text, u32 n);
    // Reports the ends in ascending order, whichever end the caret is on.
    void (*selected_range)(UITextEdit* e, u32* a, u32* b);
    void (*set_selected_range)(UITextEdit* e, u32 a, u32 b);
    // sel_a and sel_b are relative to the new text, not to the whole edit; n == 0 removes the
    // composition.
    void (*set_marked_text)(UITextEdit* e, const u16* text, u32 n, u32 sel_a, u32 sel_b);
    // Returns 0 and leaves a and b unwritten when nothing is being composed.
    b32 (*marked_range)(UITextEdit* e, u32* a, u32* b);
    void (*unmark_text)(UITextEdit* e);
    UITextRect (*caret_rect)(UITextEdit* e, u32 pos);
    UITextRect (*first_rect_for_range)(UITextEdit* e, u32 a, u32 b);
    // Returns how many rectangles were written, at most max and at most one per line.
    u32 (*selection_rects)(UITextEdit* e, u32 a, u32 b, UITextRect* out, u32 max);
    u32 (*index_at_point)(UITextEdit* e, f32 x, f32 y);
    u32 hints[4];  // platform hints from the text field's description
    u32 password;
    u32 multiline;
};

void ui_text_input_client_init(UITextInputClient* client, UITextEdit* edit);
void ui_text_edit_set_layout(UITextEdit* e, UISystem* ui, u64 font, f32 font_size, f32 origin_x, f32 origin_y,
                             f32 line_height);

u32 ui_text_client_length(UITextEdit* e);
u32 ui_text_client_text_in_range(UITextEdit* e, u32 a, u32 b, u16* out, u32 cap);
void ui_text_client_replace_range(UITextEdit* e, u32 a, u32 b, const u16* text, u32 n);
void ui_text_client_selected_range(UITextEdit* e, u32* a, u32* b);
void ui_text_client_set_selected_range(UITextEdit* e, u32 a, u32 b);
void ui_text_client_set_marked_text(UITextEdit* e, const u16* text, u32 n, u32 sel_a, u32 sel_b);
b32 ui_text_client_marked_range(UITextEdit* e, u32* a, u32* b);
void ui_text_client_unmark(UITextEdit* e);
UITextRect ui_text_client_caret_rect(UITextEdit* e, u32 pos);
UITextRect ui_text_client_first_rect(UITextEdit* e, u32 a, u32 b);
u32 ui_text_client_selection_rects(UITextEdit* e, u32 a, u32 b, UITextRect* out, u32 max);
u32 ui_text_client_index_at_point(UITextEdit* e, f32 x, f32 y);
