// The editable text field: one call per frame declares the field under the open element, feeds
// the frame's input to the caller's UITextEdit, scrolls, and draws the placeholder or the text,
// the selection, the composition underline, the blinking caret, the selection handles and the
// Cut / Copy / Paste / Select All menu. It keeps no state of its own.
//
//   static UITextEdit edit; ui_text_edit_init(&edit, &allocator, 0);   // once
//   WuiTextFieldDesc d = {};                                            // zero = defaults
//   WuiTextFieldResult r = wui_text_field(ui, &input, dt, &edit, 7, &d);  // between begin and layout
//   if (r.submitted) send(ui_text_edit_view(&edit));
#pragma once
#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/engine/ui/ui_text_input_client.h"

struct InputState;

struct WuiTextFieldDesc {
    Lyt_String placeholder;     // shown while empty and unfocused; none when its length is 0
    u64 font;                   // used directly when no family and weight, italic, stretch are 0
    u64 family;                 // 0 = the UI's default family
    u16 weight;                 // 0 = 400
    b32 italic;
    u8 stretch;                 // 0 = 5
    f32 font_size;              // 0 = 17
    f32 height;                 // 0 = 44
    f32 corner_radius;          // 0 = 10
    f32 padding_x;              // 0 = 12
    f32 padding_y;              // negative counts as 0
    f32 background[4];          // 0..255; all zero = (32, 32, 40, 255)
    f32 border_color[4];        // all zero = (90, 90, 110, 255)
    f32 text_color[4];          // all zero = (235, 235, 240, 255)
    f32 placeholder_color[4];   // all zero = (140, 140, 150, 255)
    f32 caret_color[4];         // caret and handles; all zero = (0, 122, 255, 255)
    f32 selection_color[4];     // all zero = (0, 122, 255, 90)
    u32 platform_hints[2];      // first and second; passed to the platform text input unchanged
    b32 password;               // one '*' per byte
    b32 multiline;              // line feeds and wrapping; Enter inserts a line feed
    u32 platform_hints_2;       // third; passed unchanged
    b32 autofocus;              // focus the field in this frame when it is not focused
    u32 platform_hints_3;       // fourth; passed unchanged
    i32 align;                  // 0 left, 1 centre, 2 right
    f32 letter_spacing;         // pixels after every glyph
};

struct WuiTextFieldResult {
    b32 changed;          // the text changed this frame
    b32 submitted;        // Enter in a single-line field, or the platform keyboard's return key
    f32 content_height;   // laid-out lines x line height
};

// The desc with every default resolved (what the field draws with).
WuiTextFieldDesc wui_text_field_desc_defaults(const WuiTextFieldDesc* desc);

// Called between the UI frame's begin and its layout, inside the element that holds the field.
// `id` is non-zero and unique among the frame's fields; `input` may be NULL (draw only).
WuiTextFieldResult wui_text_field(UISystem* ui, const InputState* input, f32 dt, UITextEdit* edit, u32 id,
                                  const WuiTextFieldDesc* desc);

// The magnifier over the edit's loupe position; the field's own frame does not call it.
void wui_text_field_draw_magnifier(UISystem* ui, UITextEdit* edit, u32 id, const WuiTextFieldDesc* desc);

// ---------------------------------------------------------------------------
// Platform text input (on-screen keyboard, composition), for the whole process

struct UITextInputPlatform {
    void (*begin)(void* user, const UITextInputClient* client);
    void (*end)(void* user);
    b32 (*active)(void* user);
    void (*changed)(void* user);   // text, caret or selection changed
    b32 (*native)(void* user);     // the platform edits the text itself
    b32 (*submitted)(void* user);  // the platform keyboard's return key was used this frame
    void* user;
};
// The program sets the window's; NULL (or a table with a missing operation) restores the built-in
// one, which only keeps an active flag.
void ui_set_text_input(const UITextInputPlatform* platform);
void ui_text_input_begin(const UITextInputClient* client);
void ui_text_input_end();
b32 ui_text_input_active();
void ui_text_input_changed();
b32 ui_text_input_native();
b32 ui_text_input_submitted();
