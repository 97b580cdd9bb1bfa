// Tool panels of editor-style screens: floating panels moved by their title bar and resized by
// their edges, panels anchored to a screen corner, edge or the centre, panels docked into a left
// column, a right column or a bottom strip, and tab groups sharing one rectangle. The manager
// owns geometry and order only; each panel's content is drawn by its callback.
//
//   UIPanels* p = ui_panels_create(&desc);
//   u32 id = ui_panels_add_desc(p, &panel_desc);
//   each frame: ui_panels_update(p, &frame); ui_panels_draw(p, &ctx);
//               UIPanelRect free_area = ui_panels_content_rect(p);
#pragma once
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

struct InputState;

#define UI_PANELS_MSG_NO_CONTENT "ui_panels_draw: panel '%' has no content_fn"

enum UIPanelDock : u32 {
    UI_PANEL_FLOATING = 0,
    UI_PANEL_ANCHORED = 1,
    UI_PANEL_LEFT = 2,
    UI_PANEL_RIGHT = 3,
    UI_PANEL_BOTTOM = 4,
};

enum UIPanelEdge : u32 {
    UI_PANEL_EDGE_NONE = 0,
    UI_PANEL_EDGE_LEFT = 1,
    UI_PANEL_EDGE_RIGHT = 2,
    UI_PANEL_EDGE_TOP = 3,
    UI_PANEL_EDGE_BOTTOM = 4,
    UI_PANEL_EDGE_TOP_LEFT = 5,
    UI_PANEL_EDGE_TOP_RIGHT = 6,
    UI_PANEL_EDGE_BOTTOM_LEFT = 7,
    UI_PANEL_EDGE_BOTTOM_RIGHT = 8,
};

// 16 bytes handed unchanged to a content callback (the draw context and the panel's data).
struct UIPanelBytes {
    u64 words[2];
};
typedef void (*UIPanelContentFn)(const UIPanelBytes* ctx, const UIPanelBytes* data);

struct UIPanelsDesc {
    Allocator* allocator;  // NULL: the manager creates and owns an arena
    u64 arena_reserve;     // 1 MiB
    u64 arena_commit;      // 16 KiB
    f32 screen_width, screen_height;
    f32 left_width, right_width;
    f32 gap;
    f32 top_margin, bottom_margin;
    u32 max_panels;  // 16
    u32 max_groups;  // 8
    u32 max_tabs;    // 8
};
UIPanelsDesc ui_panels_desc_defaults(const UIPanelsDesc* desc);

struct UIPanel {
    u32 id;
    u32 dock;    // UIPanelDock
    i32 anchor;  // 0..8, row-major from top-left
    f32 anchor_x, anchor_y;
    const char* title;
    b32 visible;
    f32 x, y, w, h;
    u16 z;
    UIPanelContentFn content_fn;
    UIPanelBytes content_data;
    f32 min_w, min_h, max_w, max_h;  // 0 = none
    u32 group;   // 1-based; 0 = none
    f32 weight;  // share of its dock column; 0 or less counts as 1
};

struct UIPanelGroup {
    DynArray<u32> tabs;
    u32 active;
};

struct UIPanelDesc {
    const char* title;
    u32 dock;
    i32 anchor;
    f32 anchor_x, anchor_y;
    f32 w, h;
    f32 min_w, min_h, max_w, max_h;
    UIPanelContentFn content_fn;
    UIPanelBytes content_data;
    f32 weight;
};

struct UIPanels {
    Arena* arena;  // NULL when an allocator was given
    Allocator allocator;
    DynArray<UIPanel> panels;
    DynArray<UIPanelGroup> groups;
    u32 max_tabs;
    u32 focused;
    u16 next_z;
    f32 left_width, right_width;
    f32 min_left_width, min_right_width;
    f32 screen_width, screen_height;
    f32 top_margin, bottom_margin, gap;
    b32 drag_left, drag_right;
    b32 splitter_hot;
    u32 moving;
    f32 grab_x, grab_y;
    u32 resizing;
    u32 resize_edge;
    f32 resize_start[4];
    f32 resize_pointer[2];
};

// Receives cursor shapes (CursorShape) with a priority; the owner forwards them to its cursor.
typedef void (*UIPanelsCursorFn)(void* target, i32 shape, i32 priority);

struct UIPanelsFrame {
    const InputState* input;
    UIPanelsCursorFn cursor;  // NULL: no cursor requests
    void* cursor_target;
    f32 screen_width, screen_height;
};

struct UIPanelRect {
    f32 x, y, w, h;
};

struct UIPanelOrder {
    u32* indices;  // panel table positions, back to front (lane temporary memory)
    u32 count;
    u32 next;
};

UIPanels* ui_panels_create(const UIPanelsDesc* desc);
void ui_panels_destroy(UIPanels* p);
u32 ui_panels_add(UIPanels* p, const char* title, UIPanel* panel);
u32 ui_panels_add_desc(UIPanels* p, const UIPanelDesc* desc);
UIPanel* ui_panels_find(UIPanels* p, u32 id);
void ui_panels_set_content(UIPanels* p, u32 id, UIPanelContentFn fn, const UIPanelBytes* data);
void ui_panels_focus(UIPanels* p, u32 id);
u32 ui_panels_group(UIPanels* p, u32 a, u32 b);
void ui_panels_group_add(UIPanels* p, u32 group, u32 id);
void ui_panels_group_remove(UIPanels* p, u32 id);
void ui_panels_group_select(UIPanels* p, u32 group, u32 tab);
UIPanelGroup* ui_panels_get_group(UIPanels* p, u32 group);
UIPanel* ui_panels_visible_tab(UIPanels* p, UIPanel* panel);
b32 ui_panels_is_active_tab(UIPanels* p, const UIPanel* panel);
b32 ui_panels_shown(UIPanels* p, const UIPanel* panel);
u32 ui_panels_hit(UIPanels* p, f32 x, f32 y);
u32 ui_panels_edge_hit(const UIPanel* panel, f32 x, f32 y);
i32 ui_panels_edge_cursor(u32 edge);
void ui_panels_update(UIPanels* p, const UIPanelsFrame* frame);
void ui_panels_draw(UIPanels* p, const UIPanelBytes* ctx);
UIPanelOrder ui_panels_draw_order(UIPanels* p);
UIPanel* ui_panels_draw_order_next(UIPanels* p, UIPanelOrder* order);
void ui_panels_update_anchor(UIPanels* p, UIPanel* panel);
UIPanelRect ui_panels_content_rect(UIPanels* p);
void ui_panels_clamp(UIPanel* panel, f32 screen_width, f32 screen_height);
f32 ui_panels_bottom_height(UIPanels* p);
u32 ui_panels_column_index(UIPanels* p, const UIPanel* panel, u32 limit);
