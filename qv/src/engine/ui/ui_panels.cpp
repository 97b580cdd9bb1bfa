// The panel manager: docking, anchoring, moving, resizing, tab groups and draw order.
#include "qv/src/engine/ui/ui_panels.h"

#include <string.h>

#include "qv/src/engine/cursor_request.h"
#include "qv/src/engine/input.h"
#include "qv/src/lib/thread_context.h"

// Keeps a fixed table of panels and tab groups and works out where each panel sits. Ids and group
// numbers are table index plus one, with 0 meaning none. Each frame ui_panels_update rescales for
// a new screen size, handles splitter, resize and move drags in that order, then lays out every
// panel and copies the active tab's frame to its group. Hit tests, ui_panels_content_rect and
// drawing read the rectangles it leaves, so they belong after it.
#define UI_PANELS_EDGE_GRAB 6.0f
#define UI_PANELS_CORNER_GRAB 8.0f
#define UI_PANELS_SPLITTER_GRAB 4.0f
#define UI_PANELS_TITLE_HEIGHT 32.0f
#define UI_PANELS_BOTTOM_DEFAULT 200.0f
#define UI_PANELS_ANCHORED_Z_BASE 60000u

// Anchored panels of every manager stack from 60000 upwards.
static u16 g_anchored_z;

// Works on a copy, so the caller's description is unchanged. Zero counts and arena sizes mean "use
// the default"; the screen size, widths and margins pass through as given.
UIPanelsDesc ui_panels_desc_defaults(const UIPanelsDesc* in) {
    UIPanelsDesc d = in ? *in : UIPanelsDesc{};
    if (!d.arena_reserve) d.arena_reserve = 1ull << 20;
    if (!d.arena_commit) d.arena_commit = 16ull << 10;
    if (!d.max_panels) d.max_panels = 16;
    if (!d.max_groups) d.max_groups = 8;
    if (!d.max_tabs) d.max_tabs = 8;
    return d;
}

UIPanels* ui_panels_create(const UIPanelsDesc* desc_in) {
    const UIPanelsDesc d = ui_panels_desc_defaults(desc_in);
    Arena* arena = nullptr;
    Allocator al = {};
    // With a caller's allocator no arena is made and p->arena stays null, which is how
    // ui_panels_destroy knows it has nothing to release.
    if (d.allocator) {
        al = *d.allocator;
    } else {
        arena = QV_ARENA_CREATE(d.arena_reserve, d.arena_commit);
        if (!arena) return nullptr;
        arena->name = "ui: panels";
        arena_allocator(&al, arena);
    }
    UIPanels* p = (UIPanels*)al.alloc(al.user, sizeof(UIPanels), 16, 1);
    if (!p) return nullptr;
    memset(p, 0, sizeof *p);
    p->arena = arena;
    p->allocator = al;
    // The arrays point at the allocator copy inside the manager itself, so a UIPanels must not be
    // copied or moved by value.
    p->panels.allocator = &p->allocator;
    p->panels.items = (UIPanel*)al.alloc(al.user, (u64)d.max_panels * sizeof(UIPanel), 16, 1);
    p->panels.capacity = p->panels.max_capacity = d.max_panels;
    p->groups.allocator = &p->allocator;
    p->groups.items = (UIPanelGroup*)al.alloc(al.user, (u64)d.max_groups * sizeof(UIPanelGroup), 16, 1);
    p->groups.capacity = p->groups.max_capacity = d.max_groups;
    p->max_tabs = d.max_tabs;
    // Starts at 1 because the move code in ui_panels_update ignores panels whose z is 0.
    p->next_z = 1;
    p->left_width = d.left_width;
    p->right_width = d.right_width;
    // Minimum column widths; ui_panels_update raises narrower columns to them.
    p->min_left_width = 150;
    p->min_right_width = 200;
    p->screen_width = d.screen_width;
    p->screen_height = d.screen_height;
    p->top_margin = d.top_margin;
    p->bottom_margin = d.bottom_margin;
    p->gap = d.gap;
    return p;
}

// The manager lives inside its own arena, so the pointer and all panel pointers are dead
// afterwards. With a caller's allocator this does nothing and the memory stays with that
// allocator.
void ui_panels_destroy(UIPanels* p) {
    if (p && p->arena) arena_destroy(p->arena);
}

// The id is the slot plus one, which lets ui_panels_find index directly. That holds only while
// panels are neither removed nor reordered. A full table returns 0.
static u32 ui_panels_append(UIPanels* p, UIPanel* panel) {
    if (p->panels.length >= p->panels.capacity) return 0;
    panel->id = p->panels.length + 1;
    p->panels.items[p->panels.length++] = *panel;
    return panel->id;
}

// The caller fills in dock, size and z; this sets title, visibility and group, and the new id is
// written back to the caller's struct. The title pointer is kept, not its text, so the string must
// outlive the panel. The capacity test comes first so that a refused call leaves the struct
// untouched.
u32 ui_panels_add(UIPanels* p, const char* title, UIPanel* panel) {
    if (!p || !panel || p->panels.length >= p->panels.capacity) return 0;
    panel->title = title;
    panel->visible = 1;
    panel->group = 0;
    return ui_panels_append(p, panel);
}

u32 ui_panels_add_desc(UIPanels* p, const UIPanelDesc* d) {
    if (!p || !d) return 0;
    u16 z;
    // Anchored panels draw from the counter shared by all managers, others from this manager's
    // own, which ui_panels_focus also advances.
    if (d->dock == UI_PANEL_ANCHORED) {
        z = (u16)(g_anchored_z + UI_PANELS_ANCHORED_Z_BASE);
        g_anchored_z++;
    } else {
        z = p->next_z++;
    }
    if (p->panels.length >= p->panels.capacity) return 0;
    UIPanel panel = {};
    panel.dock = d->dock;
    panel.anchor = d->anchor;
    panel.anchor_x = d->anchor_x;
    panel.anchor_y = d->anchor_y;
    panel.title = d->title;
    panel.w = d->w;
    panel.h = d->h;
    panel.content_fn = d->content_fn;
    panel.content_data = d->content_data;
    panel.min_w = d->min_w;
    panel.min_h = d->min_h;
    panel.max_w = d->max_w;
    panel.max_h = d->max_h;
    panel.weight = d->weight;
    panel.visible = 1;
    panel.z = z;
    return ui_panels_append(p, &panel);
}

// The table never grows past its first allocation, so the returned pointer stays good for the
// manager's lifetime.
UIPanel* ui_panels_find(UIPanels* p, u32 id) {
    if (!p || id == 0 || id > p->panels.length) return nullptr;
    return &p->panels.items[id - 1];
}

void ui_panels_set_content(UIPanels* p, u32 id, UIPanelContentFn fn, const UIPanelBytes* data) {
    UIPanel* panel = ui_panels_find(p, id);
    if (!panel) return;
    panel->content_fn = fn;
    // A null data pointer clears the stored bytes instead of keeping the previous ones.
    panel->content_data = data ? *data : UIPanelBytes{};
}

// The id is stored even if no panel has it, so 0 clears the focus. Only floating panels are
// raised, by taking the next z.
void ui_panels_focus(UIPanels* p, u32 id) {
    if (!p) return;
    p->focused = id;
    UIPanel* panel = ui_panels_find(p, id);
    if (panel && panel->dock == UI_PANEL_FLOATING) panel->z = p->next_z++;
}

UIPanelGroup* ui_panels_get_group(UIPanels* p, u32 group) {
    if (!p || group == 0 || group > p->groups.length) return nullptr;
    return &p->groups.items[group - 1];
}

// The anchor is not part of the copy. For tabs behind the active one, the last step of
// ui_panels_update evens out any difference.
static void ui_panels_copy_frame(UIPanel* to, const UIPanel* from) {
    to->x = from->x;
    to->y = from->y;
    to->w = from->w;
    to->h = from->h;
    to->dock = from->dock;
    to->z = from->z;
}

// The list is replaced only once growth has succeeded, so on failure the existing tabs remain
// intact.
static b32 ui_tabs_push(UIPanels* p, UIPanelGroup* g, u32 id) {
    if (g->tabs.length >= g->tabs.capacity) {
        u32* items = (u32*)array_grow(g->tabs.items, &g->tabs.capacity, g->tabs.length + 1, sizeof(u32), 0,
                                      &p->allocator, 0);
        if (!items) return 0;
        g->tabs.items = items;
    }
    g->tabs.items[g->tabs.length++] = id;
    return 1;
}

// Makes a two-tab group with a in front, since active starts at 0, and b takes over a's frame.
u32 ui_panels_group(UIPanels* p, u32 a, u32 b) {
    UIPanel* pa = ui_panels_find(p, a);
    UIPanel* pb = ui_panels_find(p, b);
    if (!pa || !pb || p->groups.length >= p->groups.capacity) return 0;
    UIPanelGroup* g = &p->groups.items[p->groups.length];
    memset(g, 0, sizeof *g);
    g->tabs.allocator = &p->allocator;
    g->tabs.items = (u32*)p->allocator.alloc(p->allocator.user, (u64)p->max_tabs * sizeof(u32), 16, 1);
    // If the first allocation fails, the capacity of 0 makes ui_tabs_push try to grow the list
    // instead.
    g->tabs.capacity = g->tabs.items ? p->max_tabs : 0;
    if (!ui_tabs_push(p, g, a) || !ui_tabs_push(p, g, b)) return 0;
    // The group counts only after both tabs are in. A failure before this leaves the length
    // unchanged and both panels outside the group.
    const u32 index = ++p->groups.length;
    pa->group = pb->group = index;
    ui_panels_copy_frame(pb, pa);
    return index;
}

void ui_panels_group_add(UIPanels* p, u32 group, u32 id) {
    UIPanelGroup* g = ui_panels_get_group(p, group);
    UIPanel* panel = ui_panels_find(p, id);
    if (!g || !panel || !ui_tabs_push(p, g, id)) return;
    panel->group = group;
    const UIPanel* first = ui_panels_find(p, g->tabs.items[0]);
    // In an empty group the new panel is itself the first tab and has nothing to copy.
    if (first && first != panel) ui_panels_copy_frame(panel, first);
}

void ui_panels_group_remove(UIPanels* p, u32 id) {
    UIPanel* panel = ui_panels_find(p, id);
    if (!panel) return;
    UIPanelGroup* g = ui_panels_get_group(p, panel->group);
    if (g) {
        for (u32 i = 0; i < g->tabs.length; ++i) {
            if (g->tabs.items[i] != id) continue;
            // The last tab fills the gap, so tab order is not kept: taking A out of A, B, C leaves
            // C, B.
            g->tabs.items[i] = g->tabs.items[g->tabs.length - 1];
            g->tabs.length--;
            break;
        }
        // Keeps active inside the shorter list: with three tabs and active 2, a removal makes it
        // 1. An emptied group keeps its slot, so the numbers of other groups stay valid.
        if (g->tabs.length && g->active >= g->tabs.length) g->active = g->tabs.length - 1;
        if (!g->tabs.length) g->active = 0;
    }
    panel->group = 0;
}

void ui_panels_group_select(UIPanels* p, u32 group, u32 tab) {
    UIPanelGroup* g = ui_panels_get_group(p, group);
    if (g && tab < g->tabs.length) g->active = tab;
}

// A panel without a group, or whose group is unknown or empty, counts as active, so it is not
// hidden by mistake.
b32 ui_panels_is_active_tab(UIPanels* p, const UIPanel* panel) {
    if (!panel || panel->group == 0) return 1;
    const UIPanelGroup* g = ui_panels_get_group(p, panel->group);
    if (!g || g->tabs.length == 0) return 1;
    return g->active < g->tabs.length && g->tabs.items[g->active] == panel->id;
}

// Returns the group's front tab in place of the given panel, or the panel itself when there is no
// valid front tab. The visible flag is not considered.
UIPanel* ui_panels_visible_tab(UIPanels* p, UIPanel* panel) {
    if (!panel) return nullptr;
    const UIPanelGroup* g = ui_panels_get_group(p, panel->group);
    if (!g || g->tabs.length == 0 || g->active >= g->tabs.length) return panel;
    UIPanel* active = ui_panels_find(p, g->tabs.items[g->active]);
    return active ? active : panel;
}

// The common test for hit testing, column layout and drawing: the panel's own flag is set and no
// other tab covers it.
b32 ui_panels_shown(UIPanels* p, const UIPanel* panel) {
    return panel && panel->visible && ui_panels_is_active_tab(p, panel);
}

u32 ui_panels_hit(UIPanels* p, f32 x, f32 y) {
    if (!p) return 0;
    u32 best = 0;
    u16 best_z = 0;
    for (u32 i = 0; i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (!ui_panels_shown(p, q)) continue;
        // Right and bottom borders are excluded, so a point on the line between two touching
        // panels belongs to one of them only.
        if (x < q->x || y < q->y || x >= q->x + q->w || y >= q->y + q->h) continue;
        if (!best || q->z > best_z) {
            best = q->id;
            best_z = q->z;
        }
    }
    return best;
}

// The grab zone extends 6 units to either side of each edge, and corners reach 8 inwards. For a
// 200x150 panel at (100, 100), (105, 180) is the left edge, (107, 180) is nothing, and (107, 107)
// is the top-left corner.
u32 ui_panels_edge_hit(const UIPanel* q, f32 px, f32 py) {
    if (!q) return 0;
    const f32 g = UI_PANELS_EDGE_GRAB, c = UI_PANELS_CORNER_GRAB;
    if (px < q->x - g || px > q->x + q->w + g || py < q->y - g || py > q->y + q->h + g) return 0;
    const f32 l = px - q->x, r = q->x + q->w - px, t = py - q->y, b = q->y + q->h - py;
    const b32 nl = l <= c, nr = r <= c, nt = t <= c, nb = b <= c;
    // Corners are tested before edges; otherwise a point near both edges would always be taken as
    // a plain left or right edge.
    if (nl && nt) return UI_PANEL_EDGE_TOP_LEFT;
    if (nr && nt) return UI_PANEL_EDGE_TOP_RIGHT;
    if (nl && nb) return UI_PANEL_EDGE_BOTTOM_LEFT;
    if (nr && nb) return UI_PANEL_EDGE_BOTTOM_RIGHT;
    if (px <= q->x + g) return UI_PANEL_EDGE_LEFT;
    if (px >= q->x + q->w - g) return UI_PANEL_EDGE_RIGHT;
    if (py <= q->y + g) return UI_PANEL_EDGE_TOP;
    if (py >= q->y + q->h - g) return UI_PANEL_EDGE_BOTTOM;
    return 0;
}

i32 ui_panels_edge_cursor(u32 edge) {
    switch (edge) {
        case UI_PANEL_EDGE_LEFT:
        case UI_PANEL_EDGE_RIGHT: return CURSOR_SHAPE_RESIZE_EW;
        case UI_PANEL_EDGE_TOP:
        case UI_PANEL_EDGE_BOTTOM: return CURSOR_SHAPE_RESIZE_NS;
        case UI_PANEL_EDGE_TOP_LEFT:
        case UI_PANEL_EDGE_BOTTOM_RIGHT: return CURSOR_SHAPE_RESIZE_NWSE;
        case UI_PANEL_EDGE_TOP_RIGHT:
        case UI_PANEL_EDGE_BOTTOM_LEFT: return CURSOR_SHAPE_RESIZE_NESW;
        default: return CURSOR_SHAPE_ARROW;
    }
}

// Anchors 0 to 8 form a 3x3 grid, with column anchor % 3 and row anchor / 3; other values leave
// the panel where it is. Anchor 5 is right and vertically centred: on a 1000x600 screen, a 200x100
// panel with offsets 10 and 0 lands at (790, 250).
static void ui_panels_place(UIPanels* p, UIPanel* q) {
    if (q->anchor < 0 || q->anchor > 8) return;
    const i32 c = q->anchor % 3, r = q->anchor / 3;
    q->x = c == 0 ? q->anchor_x : c == 1 ? (p->screen_width - q->w) / 2 + q->anchor_x : p->screen_width - q->w - q->anchor_x;
    q->y = r == 0 ? q->anchor_y : r == 1 ? (p->screen_height - q->h) / 2 + q->anchor_y : p->screen_height - q->h - q->anchor_y;
}

// The inverse of ui_panels_place. Whoever sets x, y or the size of a floating or anchored panel
// directly must call this, or the next layout puts it back where the old offsets say.
void ui_panels_update_anchor(UIPanels* p, UIPanel* q) {
    if (!p || !q || q->anchor < 0 || q->anchor > 8) return;
    const i32 c = q->anchor % 3, r = q->anchor / 3;
    q->anchor_x = c == 0 ? q->x : c == 1 ? q->x - (p->screen_width - q->w) / 2 : p->screen_width - q->x - q->w;
    q->anchor_y = r == 0 ? q->y : r == 1 ? q->y - (p->screen_height - q->h) / 2 : p->screen_height - q->y - q->h;
}

// A limit of zero or less means none. The maximum is applied last, so it wins if the two conflict.
static void ui_panels_limit_size(UIPanel* q) {
    if (q->min_w > 0 && q->w < q->min_w) q->w = q->min_w;
    if (q->max_w > 0 && q->w > q->max_w) q->w = q->max_w;
    if (q->min_h > 0 && q->h < q->min_h) q->h = q->min_h;
    if (q->max_h > 0 && q->h > q->max_h) q->h = q->max_h;
}

void ui_panels_clamp(UIPanel* q, f32 sw, f32 sh) {
    if (!q) return;
    // Size comes first because the position tests below depend on the final width and height.
    ui_panels_limit_size(q);
    if (q->x < 0) q->x = 0;
    if (q->y < 0) q->y = 0;
    if (q->x + q->w > sw) q->x = sw - q->w;
    if (q->y + q->h > sh) q->y = sh - q->h;
}

// Bottom panels share one strip, so the tallest decides the height and a single gap is added: 200
// and 150 with gap 10 reserve 210. Without any, the result is 0.
f32 ui_panels_bottom_height(UIPanels* p) {
    if (!p) return 0;
    f32 a = 0;
    for (u32 i = 0; i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (!q->visible || q->dock != UI_PANEL_BOTTOM) continue;
        // The same fallback that ui_panels_update writes into h, so the columns reserve the right
        // space even before that has happened.
        const f32 h = q->h > 0 ? q->h : UI_PANELS_BOTTOM_DEFAULT;
        if (h > a) a = h;
    }
    return a > 0 ? a + p->gap : 0.0f;
}

// Counts the shown panels of the same dock that stand before limit in the table. With limit set to
// the panel's own index, this is its row in the column.
u32 ui_panels_column_index(UIPanels* p, const UIPanel* panel, u32 limit) {
    if (!p || !panel) return 0;
    u32 n = 0;
    for (u32 i = 0; i < limit && i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (q->dock == panel->dock && ui_panels_shown(p, q)) ++n;
    }
    return n;
}

static f32 ui_weight(const UIPanel* q) { return q->weight > 0 ? q->weight : 1.0f; }

// Shares the height between the margins, less the bottom strip, among the shown panels in
// proportion to weight. The first pass adds up the weights, the second places the panels in table
// order. Hidden tabs take no part, so a group fills one row.
static void ui_panels_layout_column(UIPanels* p, u32 dock) {
    const b32 left = dock == UI_PANEL_LEFT;
    f32 U = p->screen_height - p->top_margin - p->bottom_margin - 2 * p->gap - ui_panels_bottom_height(p);
    u32 k = 0;
    f32 W = 0;
    for (u32 i = 0; i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (q->dock != dock || !ui_panels_shown(p, q)) continue;
        ++k;
        W += ui_weight(q);
    }
    if (k == 0) return;
    if (W <= 0) W = 1;
    // Gaps are taken out before sharing, so the heights and gaps together fill the column exactly.
    if (k >= 2) U -= (f32)(k - 1) * p->gap;
    const f32 step_gap = k >= 2 ? p->gap : 0.0f;
    f32 before = 0;
    for (u32 i = 0; i < p->panels.length; ++i) {
        UIPanel* q = &p->panels.items[i];
        if (q->dock != dock || !ui_panels_shown(p, q)) continue;
        q->x = left ? p->gap : p->screen_width - p->right_width - p->gap;
        q->w = left ? p->left_width : p->right_width;
        q->h = ui_weight(q) / W * U;
        // Example: 610 units, gap 10 and weights 1 and 2 leave 600 to share. The heights are 200
        // and 400, and the second panel starts 200 + 10 below the first.
        q->y = p->gap + p->top_margin + before / W * U + (f32)ui_panels_column_index(p, q, i) * step_gap;
        before += ui_weight(q);
    }
}

// The front-most visible floating panel with a resize zone under the point (a later panel wins a
// tie) and that zone; 0 when none.
static u32 ui_panels_edge_owner(UIPanels* p, f32 px, f32 py, u32* edge) {
    u32 best = 0;
    u16 best_z = 0;
    for (u32 i = 0; i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (q->dock != UI_PANEL_FLOATING || !ui_panels_shown(p, q)) continue;
        const u32 e = ui_panels_edge_hit(q, px, py);
        if (e && (!best || q->z >= best_z)) {
            best = q->id;
            best_z = q->z;
            *edge = e;
        }
    }
    return best;
}

// Running drags pass priority 100 and mere hovering over an edge passes 10. Without a callback the
// request is dropped.
static void ui_cursor(const UIPanelsFrame* f, i32 shape, i32 priority) {
    if (f->cursor) f->cursor(f->cursor_target, shape, priority);
}

// The drag steps depend on their order: a press taken by a splitter starts no resize or move, and
// a running resize blocks moving. Without input only the screen size and layout are handled.
void ui_panels_update(UIPanels* p, const UIPanelsFrame* f) {
    if (!p || !f) return;
    const InputState* in = f->input;
    // 1. Screen resize.
    if (p->screen_width > 0 && p->screen_height > 0 &&
        (f->screen_width != p->screen_width || f->screen_height != p->screen_height)) {
        const f32 sx = f->screen_width / p->screen_width, sy = f->screen_height / p->screen_height;
        for (u32 i = 0; i < p->panels.length; ++i) {
            UIPanel* q = &p->panels.items[i];
            // Offsets scale with the sizes, and the layout step derives the position from them.
            // Going from 1000 to 1500 wide turns offset 20 into 30 and width 200 into 300.
            q->anchor_x *= sx;
            q->w *= sx;
            q->anchor_y *= sy;
            q->h *= sy;
            ui_panels_clamp(q, f->screen_width, f->screen_height);
        }
        p->left_width *= sx;
        p->right_width *= sx;
    }
    // Stored before any layout, because ui_panels_place and the columns measure against these
    // fields.
    p->screen_width = f->screen_width;
    p->screen_height = f->screen_height;
    const f32 sw = p->screen_width, sh = p->screen_height;
    const b32 pressed = in && in->keys[INPUT_KEY_MOUSE_LEFT].pressed;
    const b32 down = in && in->keys[INPUT_KEY_MOUSE_LEFT].down;
    const b32 released = in && in->keys[INPUT_KEY_MOUSE_LEFT].released;
    const f32 px = in ? in->pointer_x : 0, py = in ? in->pointer_y : 0;

    // 2. Splitters.
    b32 splitter_press = 0;
    if (in) {
        // The splitters lie on the inner borders of the columns: the left column's right side and
        // the right column's left side.
        const f32 lx = p->gap + p->left_width, rx = sw - p->gap - p->right_width;
        const b32 on_left = px >= lx - UI_PANELS_SPLITTER_GRAB && px <= lx + UI_PANELS_SPLITTER_GRAB;
        const b32 on_right = px >= rx - UI_PANELS_SPLITTER_GRAB && px <= rx + UI_PANELS_SPLITTER_GRAB;
        if (pressed && !p->drag_left && !p->drag_right) {
            if (on_left) p->drag_left = 1;
            else if (on_right) p->drag_right = 1;
            splitter_press = p->drag_left || p->drag_right;
        }
        if (down && p->drag_left) {
            f32 w = px - p->gap;
            if (w < p->min_left_width) w = p->min_left_width;
            // Leaves at least 100 units between the columns: on a 1000 wide screen with gap 10 and
            // a right column of 200, the left one stops at 680.
            const f32 most = sw - p->right_width - 2 * p->gap - 100;
            if (w > most) w = most;
            p->left_width = w;
        }
        if (down && p->drag_right) {
            f32 w = sw - px - p->gap;
            if (w < p->min_right_width) w = p->min_right_width;
            const f32 most = sw - p->left_width - 2 * p->gap - 100;
            if (w > most) w = most;
            p->right_width = w;
        }
        if (released) p->drag_left = p->drag_right = 0;
        // Stays set during a drag even when the pointer leaves the grab zone, as it does once a
        // width limit is reached.
        p->splitter_hot = p->drag_left || p->drag_right || on_left || on_right;
    }

    // 3. Resizing.
    if (in) {
        if (pressed && !p->resizing && !splitter_press) {
            u32 edge = 0;
            const u32 best = ui_panels_edge_owner(p, px, py, &edge);
            if (best) {
                const UIPanel* q = ui_panels_find(p, best);
                p->resizing = best;
                p->resize_edge = edge;
                // The frame and pointer at the press are kept, and each later frame computes from
                // them instead of from the previous result. A limit reached on the way therefore
                // causes no drift when the pointer comes back.
                p->resize_start[0] = q->x;
                p->resize_start[1] = q->y;
                p->resize_start[2] = q->w;
                p->resize_start[3] = q->h;
                p->resize_pointer[0] = px;
                p->resize_pointer[1] = py;
                ui_panels_focus(p, best);
            }
        }
        UIPanel* r = ui_panels_find(p, p->resizing);
        if (r && down) {
            const u32 e = p->resize_edge;
            const f32 x0 = p->resize_start[0], y0 = p->resize_start[1], w0 = p->resize_start[2], h0 = p->resize_start[3];
            const f32 dx = px - p->resize_pointer[0], dy = py - p->resize_pointer[1];
            // These numbers must agree with the UI_PANEL_EDGE values: 1 to 4 are left, right, top
            // and bottom, and 5 to 8 the corners, each moving two sides.
            const b32 le = e == 1 || e == 5 || e == 7, ri = e == 2 || e == 6 || e == 8;
            const b32 to = e == 3 || e == 5 || e == 6, bo = e == 4 || e == 7 || e == 8;
            if (le) r->w = w0 - dx;
            if (ri) r->w = w0 + dx;
            if (to) r->h = h0 - dy;
            if (bo) r->h = h0 + dy;
            ui_panels_limit_size(r);
            // Position follows from the limited size so that the opposite side stays put. From x
            // 100 and width 200, dragging the left edge by -30 gives width 230 and x 70, with the
            // right side still at 300.
            r->x = le ? x0 + w0 - r->w : x0;
            r->y = to ? y0 + h0 - r->h : y0;
            if (r->x < 0) {
                // Cuts off the part beyond the screen without moving the right side: x -20 and
                // width 320 become 0 and 300.
                r->w += r->x;
                r->x = 0;
            }
            if (r->y < 0) {
                r->h += r->y;
                r->y = 0;
            }
            if (r->x + r->w > sw) r->w = sw - r->x;
            if (r->y + r->h > sh) r->h = sh - r->y;
            // Without this the layout step below would place the panel by its offsets from before
            // the resize.
            ui_panels_update_anchor(p, r);
        }
        if (p->resizing && released) p->resizing = 0;
        if (p->resizing) {
            ui_cursor(f, ui_panels_edge_cursor(p->resize_edge), 100);
        } else {
            u32 edge = 0;
            const u32 best = ui_panels_edge_owner(p, px, py, &edge);
            if (best) ui_cursor(f, ui_panels_edge_cursor(edge), 10);
        }
    }

    // 4. Moving.
    if (in && !p->resizing) {
        if (pressed && !p->moving && !splitter_press) {
            u32 best = 0;
            u16 best_z = 0;
            for (u32 i = 0; i < p->panels.length; ++i) {
                const UIPanel* q = &p->panels.items[i];
                if (q->dock != UI_PANEL_FLOATING || !ui_panels_shown(p, q) || q->z == 0) continue;
                // Only the title strip starts a move: from 6 to 32 units below the top and 6 in
                // from either side, which leaves the rim to resizing.
                if (px < q->x + 6 || px >= q->x + q->w - 6 || py < q->y + 6 || py >= q->y + UI_PANELS_TITLE_HEIGHT)
                    continue;
                if (q->z > best_z) {
                    best = q->id;
                    best_z = q->z;
                }
            }
            if (best) {
                const UIPanel* q = ui_panels_find(p, best);
                p->moving = best;
                // Remembers where in the panel it was gripped, so it does not jump to the pointer.
                p->grab_x = px - q->x;
                p->grab_y = py - q->y;
                ui_panels_focus(p, best);
            }
        }
        UIPanel* m = ui_panels_find(p, p->moving);
        if (m && down) {
            m->x = px - p->grab_x;
            m->y = py - p->grab_y;
            // A moved panel is re-anchored to the corner nearest its centre, so one of 0, 2, 6 or
            // 8. At x 700 and width 200 on a 1000 wide screen the centre is 800, so it anchors
            // right with offset 100 and later keeps to that side.
            const b32 right = m->x + m->w / 2 > sw / 2, bottom = m->y + m->h / 2 > sh / 2;
            m->anchor = (bottom ? 6 : 0) + (right ? 2 : 0);
            m->anchor_x = right ? sw - m->x - m->w : m->x;
            m->anchor_y = bottom ? sh - m->y - m->h : m->y;
        }
        if (p->moving && released) p->moving = 0;
        if (p->moving) ui_cursor(f, CURSOR_SHAPE_MOVE, 100);
    }

    // 5. Layout.
    if (p->left_width < p->min_left_width) p->left_width = p->min_left_width;
    if (p->right_width < p->min_right_width) p->right_width = p->min_right_width;
    // Runs after the minimum widths and overrides them on narrow screens: 150 + 200 exceeds 80% of
    // 400, so both columns become 160.
    if (p->left_width + p->right_width > 0.8f * sw) p->left_width = p->right_width = 0.4f * sw;
    for (u32 i = 0; i < p->panels.length; ++i) {
        UIPanel* q = &p->panels.items[i];
        if (q->dock == UI_PANEL_FLOATING || q->dock == UI_PANEL_ANCHORED) {
            ui_panels_place(p, q);
        } else if (q->dock == UI_PANEL_BOTTOM) {
            q->x = p->gap;
            q->w = sw - 2 * p->gap;
            if (q->h <= 0) q->h = UI_PANELS_BOTTOM_DEFAULT;
            q->y = sh - p->bottom_margin - p->gap - q->h;
        }
    }
    ui_panels_layout_column(p, UI_PANEL_LEFT);
    ui_panels_layout_column(p, UI_PANEL_RIGHT);
    // Must come after all placement, when the active tab's frame is final. The column pass skips
    // the hidden tabs, so this gives them their rectangle and z, and switching tabs causes no
    // jump.
    for (u32 g = 0; g < p->groups.length; ++g) {
        const UIPanelGroup* grp = &p->groups.items[g];
        if (grp->tabs.length < 2 || grp->active >= grp->tabs.length) continue;
        const UIPanel* a = ui_panels_find(p, grp->tabs.items[grp->active]);
        if (!a) continue;
        for (u32 t = 0; t < grp->tabs.length; ++t) {
            UIPanel* o = ui_panels_find(p, grp->tabs.items[t]);
            if (!o || o == a) continue;
            o->x = a->x;
            o->y = a->y;
            o->w = a->w;
            o->h = a->h;
            o->z = a->z;
        }
    }
}

// Returns table indices from back to front, shown panels only. The list lives in the thread's
// scratch memory, so use it at once and do not store it. With no panels, or if allocation fails,
// the count is 0.
UIPanelOrder ui_panels_draw_order(UIPanels* p) {
    UIPanelOrder o = {};
    if (!p || p->panels.length == 0) return o;
    Allocator al;
    tctx_scratch_allocator(&al, nullptr);
    o.indices = (u32*)al.alloc(al.user, (u64)p->panels.length * sizeof(u32), 16, 0);
    if (!o.indices) return o;
    for (u32 i = 0; i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (!ui_panels_shown(p, q)) continue;
        // Insertion sort by z; equal z keeps table order.
        u32 j = o.count++;
        // Example: z values 5, 2, 5 give the order 1, 0, 2.
        while (j > 0 && p->panels.items[o.indices[j - 1]].z > q->z) {
            o.indices[j] = o.indices[j - 1];
            --j;
        }
        o.indices[j] = i;
    }
    return o;
}

// Advances the order's own cursor, so one UIPanelOrder serves a single pass; null marks the end.
UIPanel* ui_panels_draw_order_next(UIPanels* p, UIPanelOrder* o) {
    if (!p || !o || o->next >= o->count) return nullptr;
    return &p->panels.items[o->indices[o->next++]];
}

void ui_panels_draw(UIPanels* p, const UIPanelBytes* ctx) {
    UIPanelOrder o = ui_panels_draw_order(p);
    const UIPanelBytes none = {};
    for (UIPanel* q = ui_panels_draw_order_next(p, &o); q; q = ui_panels_draw_order_next(p, &o)) {
        if (!q->content_fn) {
            QV_WARN("ui", UI_PANELS_MSG_NO_CONTENT, q->title ? q->title : "(untitled)");
            continue;
        }
        // The callback gets an empty block instead of a null context, so it can read ctx without a
        // test.
        q->content_fn(ctx ? ctx : &none, &q->content_data);
    }
}

// Relies on the last ui_panels_update. All panels of a column share x and width, so whichever
// comes last gives the same border. With gap 10, a left column of 200, a right one of 300 and a
// 1000 wide screen, L is 210 and R is 690, so the area starts at 220 and is 460 wide.
UIPanelRect ui_panels_content_rect(UIPanels* p) {
    if (!p) return UIPanelRect{};
    f32 L = 0, R = p->screen_width;
    for (u32 i = 0; i < p->panels.length; ++i) {
        const UIPanel* q = &p->panels.items[i];
        if (!q->visible) continue;
        if (q->dock == UI_PANEL_LEFT) L = q->x + q->w;
        if (q->dock == UI_PANEL_RIGHT) R = q->x;
    }
    return UIPanelRect{p->gap + L, p->top_margin + p->gap, R - L - 2 * p->gap,
                       p->screen_height - p->top_margin - p->bottom_margin - 2 * p->gap};
}
