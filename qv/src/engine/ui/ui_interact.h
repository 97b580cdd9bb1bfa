// Interaction calls of immediate-mode widgets: each is made right after an element is opened
// (before it is closed), asks whether the pointer is over it and reads the frame's input, and
// updates a small record that the caller keeps from frame to frame.
//
//   Lyt__OpenElement(); ui_declare(&decl, __FILE__, __LINE__);
//   UIButtonResult b = ui_button_state(ui, &decl.id, &input);
//   if (b.clicked) ...;
//   Lyt__CloseElement();
#pragma once
#include "qv/src/engine/ui/ui.h"

struct InputState;

struct UIHoverFlags {
    b32 pressed, down, hovered;
};

struct UIButtonResult {
    b32 clicked;
    b32 held;
    f32 hover;  // animated 0..1
    f32 press;  // animated 0..1
    u32 zero;
};

// The common head of the popup records: ui_popup_keep_open sets keep_open.
struct UIPopupHead {
    b32 open;
    b32 keep_open;
};

struct UIContextMenu {
    UIPopupHead head;
    f32 anchor_x, anchor_y;
    f32 opener[4];  // x, y, width, height
    b32 has_rect;
    i32 highlighted;  // -1 none
    i32 item_count;
    b32 opened_now, closed_now;
};

struct UIPopupToggle {
    UIPopupHead head;
    u32 user[4];  // not touched
    b32 opened_now, closed_now;
};

struct UIPopupDismiss {
    UIPopupHead head;
    u32 cleared;
    b32 closed_now;
};

struct UISelection {
    Lyt_ElementId current, previous;
};

struct UIDragState {
    b32 dragging;
    f32 x, y;            // the dragged thing's position
    f32 start_x, start_y;  // pointer at the press
    f32 grab_x, grab_y;    // pointer minus position at the press
    b32 hovered;
    b32 moved, started, ended;
    f32 dx, dy;              // this frame
    f32 total_dx, total_dy;  // pointer minus start pointer
};

struct UIResizeRect {
    f32 width, height, x, y;
    UIDragState handles[8];  // 0 tl, 1 tr, 2 bl, 3 br, 4 top, 5 bottom, 6 left, 7 right
};

struct UIScrollbarMetrics {
    b32 found;
    f32 scroll_x, scroll_y;
    f32 content_w, content_h;
    f32 container_w, container_h;
    b32 at_top, at_bottom, at_left, at_right;
    f32 progress_x, progress_y;
    f32 overflow_x, overflow_y;
    b32 can_scroll_x, can_scroll_y;
    f32 thumb_w, thumb_h, thumb_x, thumb_y;
};

struct UISliderState {
    f32 value;
    UIDragState drag;
    f32 fraction;
    f32 thumb_offset;
    b32 changed;
};

struct UIHoverTimer {
    f32 time;
    b32 active;
    b32 active_copy;
    b32 started, ended;
};

struct UIKeyframe {
    f32 time;
    f32 value;
    UIEasing easing;
};

struct UIElementBox {
    Lyt_BoundingBox box;
    b32 found;
};

UIHoverFlags ui_hover_flags(const InputState* input);
UIButtonResult ui_button_state(UISystem* ui, const Lyt_ElementId* id, const InputState* input);
void ui_context_menu(UIContextMenu* menu, const f32* opener_rect, const InputState* input);
b32 ui_context_menu_item(UIContextMenu* menu, i32 index, const InputState* input);
void ui_popup_keep_open(UIPopupHead* popup);
b32 ui_popup_toggle(UIPopupToggle* popup, const InputState* input);
b32 ui_popup_dismiss(UIPopupDismiss* popup, const InputState* input);
void ui_popup_open(UIPopupHead* popup);
void ui_popup_close(UIPopupHead* popup);
b32 ui_close_on_click(b32* flag, const InputState* input);
void ui_select_on_click(UISelection* selection, const Lyt_ElementId* id, const InputState* input);
void ui_selection_clear(UISelection* selection);
void ui_drag(UIDragState* drag, const InputState* input);
void ui_resize_handles(UIResizeRect* rect, u32 handle, f32 min_width, f32 min_height, const InputState* input);
UIScrollbarMetrics ui_scrollbar(Lyt_ElementId id, f32 track_width, f32 track_height);
UIScrollbarMetrics ui_scrollbar_drag(Lyt_ElementId id, f32 track_height, const UIDragState* drag);
void ui_scroll_set(Lyt_ElementId id, f32 x, f32 y);
void ui_scroll_to_fraction(Lyt_ElementId id, f32 fx, f32 fy);
void ui_slider_drag(UISliderState* slider, f32 min, f32 max, f32 track_length, f32 thumb_size,
                    const InputState* input);
void ui_hover_timer(UIHoverTimer* timer, f32 delay, f32 dt);
b32 ui_pointer_over_any();
f32 ui_keyframes_eval(f32 time, const UIKeyframe* keys, u32 count);
UIElementBox ui_element_box(Lyt_ElementId id);
GpuRenderTarget ui_target(UISystem* ui);
u32 ui_target_format(UISystem* ui);
// The metrics of a container from its scroll data (what ui_scrollbar reads from the layout).
UIScrollbarMetrics ui_scrollbar_metrics(Lyt_Vector2 scroll, Lyt_Dimensions container, Lyt_Dimensions content,
                                        f32 track_width, f32 track_height);
