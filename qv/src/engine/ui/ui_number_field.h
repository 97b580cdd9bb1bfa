// A compact field that shows one number of any reflected numeric kind and edits it by keyboard:
// a click selects the whole text, Enter or a click elsewhere commits, Escape discards.
//
//   static UINumberField f;                              // one per field, zero-filled
//   if (ui_number_field(&f, index, &value, UI_NUMBER_F32, &input, 0, 0, 10)) changed();
#pragma once
#include "qv/src/engine/ui/ui.h"

struct InputState;

// The value kinds: the reflection tables' numeric field kinds.
enum UINumberKind : u32 {
    UI_NUMBER_U8 = 0,
    UI_NUMBER_U16 = 1,
    UI_NUMBER_U32 = 2,
    UI_NUMBER_U64 = 3,
    UI_NUMBER_I8 = 4,
    UI_NUMBER_I16 = 5,
    UI_NUMBER_I32 = 6,
    UI_NUMBER_I64 = 7,
    UI_NUMBER_F32 = 8,
    UI_NUMBER_F64 = 9,
};

#define UI_NUMBER_FIELD_TEXT 32u
#define UI_NUMBER_FIELD_ADVANCE 8.4f  // pixels per character for caret and selection

struct UINumberField {
    b32 editing;
    b32 active;   // drawn with the active colours; set by the caller
    b32 hovered;  // the pointer was over the field in the last call
    char text[UI_NUMBER_FIELD_TEXT];  // NUL-terminated, at most 31 characters
    u32 length;
    u32 caret;
    u32 anchor;  // equal to caret: no selection
    f32 blink;   // the cursor shows below 0.5
};

// Declares the field under the open element and handles input (NULL: display only); 1 when a
// commit in this call changed the stored value. family 0 = the default font; weight 0 = default.
b32 ui_number_field(UINumberField* state, u32 index, void* value, u32 kind, const InputState* input, u64 family,
                    u16 weight, i16 z_index);
void ui_number_field_init(UINumberField* state);
b32 ui_number_field_has_selection(const UINumberField* state);
void ui_number_field_delete_selection(UINumberField* state);
b32 ui_number_field_accepts(u8 ch, u32 kind, const UINumberField* state, u32 caret);
u32 ui_number_field_format(UINumberField* state, const void* value, u32 kind);
b32 ui_number_field_commit(UINumberField* state, void* value, u32 kind);
f64 ui_number_value_get(const void* value, u32 kind);
void ui_number_value_set(void* value, u32 kind, f64 x);
f64 ui_number_step(u32 kind, f64 x);
