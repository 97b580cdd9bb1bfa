// Automation of the UI for scripted runs: a debug snapshot of the last finished layout (one for
// the process) and the commands that find elements on screen and move a synthetic touch onto
// them, or dump the snapshot to a file.
//
//   "touch_move_to"  id path           menu/item#2
//   "move_to_text"   query[@n][|dx,dy] =Play@-1|4,0
//   "move_to_value"  label             Volume
//   "dump_ui"        output path       out/ui.txt
//
// The command bodies have the command registry's callback signature; the shell registers them
// with ui_automation_commands().
#pragma once
#include "qv/src/engine/ui/ui.h"

struct InputFrame;
struct QvCommandContext;

#define UI_MSG_TOUCH_NOT_FOUND "target not found: touch_move_to '%' (no element with that id in the last frame)"
#define UI_MSG_TEXT_OUT_OF_RANGE "target not found: move_to_text '%' (% matches, @% is out of range)"
#define UI_MSG_TEXT_NO_MATCH "target not found: move_to_text '%' (no % text matches)"
#define UI_MSG_TEXT_PICKED "move_to_text: '%' matched % elements, picked @% '%' at %,% (topmost layer first)"
#define UI_MSG_VALUE_NOT_FOUND "target not found: move_to_value '%' (no value row for that label)"
#define UI_MSG_DUMP_DONE "ui dump: % elements -> %"
#define UI_MSG_DUMP_FAILED "ui dump: could not write % elements to %"

#define UI_AUTOMATION_FOUND 1
#define UI_AUTOMATION_NOT_FOUND 2

struct UIDebugElement {
    u32 id;
    i16 z_index;
    f32 x, y, width, height;
    f32 font_size;
    const char* text;  // NUL-terminated copy (text only)
    u32 text_length;
    u32 kind;  // render command kind
    u32 font_id;
    f32 rotation;  // radians
    f32 fg[4];     // 0..255
    f32 bg[4];
    u16 border_widths[4];
    u16 border_between;
    f32 radii[4];
};

struct UIDebugSnapshot {
    u32 count;
    UIDebugElement* elements;
    u32* order;  // entry indices, topmost layer first
};

// Rebuilds the snapshot from a finished layout's commands (ui_finish_layout runs it).
void ui_debug_snapshot(const Lyt_RenderCommand* commands, i32 count);
const UIDebugSnapshot* ui_debug_snapshot_get();
const char* ui_kind_word(const UIDebugElement* e);
// Text of the snapshot as "dump_ui" writes it (temporary memory of the calling lane).
String ui_dump_text(Allocator* allocator);
// Writes the snapshot to path; 1 when written.
b32 ui_dump(const char* path);
// 1 and the centre of the first element whose text contains `text`; 0 when none.
b32 ui_find_text_center(const char* text, f32* x, f32* y);
// 1 and the point of the value control in the row of `label`.
b32 ui_find_value_target(const char* label, f32* x, f32* y);
// 1 and the centre of the snapshot entry at index.
b32 ui_snapshot_center(u32 index, f32* x, f32* y);
// Moves the pointer of the input record to (x, y) and queues a touch move of touch 1.
void ui_synth_touch_move(InputFrame* input, f32 x, f32 y);

// The four commands; each sets *status (when given) to 1 found or 2 not found.
void ui_command_dump_ui(QvCommandContext* ctx, void* user);
void ui_command_touch_move_to(QvCommandContext* ctx, void* user);
void ui_command_move_to_text(QvCommandContext* ctx, void* user);
void ui_command_move_to_value(QvCommandContext* ctx, void* user);
// The same bodies on their parts (input may be NULL).
i32 ui_automation_dump_ui(const char* args);
i32 ui_automation_touch_move_to(InputFrame* input, const char* args);
i32 ui_automation_move_to_text(InputFrame* input, const char* args);
i32 ui_automation_move_to_value(InputFrame* input, const char* args);

struct UIAutomationCommand {
    const char* name;
    void (*fn)(QvCommandContext* ctx, void* user);
};
// The four commands, for registration with the command registry.
u32 ui_automation_commands(const UIAutomationCommand** out);
