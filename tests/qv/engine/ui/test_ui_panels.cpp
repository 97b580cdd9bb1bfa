// The panel manager: adding, anchoring, docking, moving, resizing, tab groups and drawing.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/cursor_request.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_panels.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"

namespace {

// Tags of the drawn panels, in drawing order. It is global because the content callback is a plain
// function; SetUp empties it so that no test sees another's draws.
std::vector<u64> g_drawn;
void draw_content(const UIPanelBytes*, const UIPanelBytes* data) { g_drawn.push_back(data->words[0]); }

// A manager for an 800 x 600 screen with 200 wide columns and a gap of 4; the expected coordinates
// in the tests follow from these. The input persists between updates, which is what makes a drag
// possible.
struct Panels : testing::Test {
    TestLaneScope lane;
    UIPanels* p = nullptr;
    InputState in = {};
    i32 cursor_shape = -1, cursor_priority = -1;
    void SetUp() override {
        UIPanelsDesc d = {};
        d.screen_width = 800;
        d.screen_height = 600;
        d.left_width = 200;
        d.right_width = 200;
        d.gap = 4;
        p = ui_panels_create(&d);
        ASSERT_NE(p, nullptr);
        g_drawn.clear();
    }
    void TearDown() override { ui_panels_destroy(p); }
    // Called back by the manager with the self pointer that update() puts in the frame, here the
    // fixture, to record the last cursor request.
    static void on_cursor(void* self, i32 shape, i32 priority) {
        Panels* t = (Panels*)self;
        t->cursor_shape = shape;
        t->cursor_priority = priority;
    }
    // Runs one frame, then clears the pressed and released edges but not down. A button set by
    // press() is thus still held in each move() until release().
    void update(f32 w = 800, f32 h = 600) {
        UIPanelsFrame f = {&in, on_cursor, this, w, h};
        ui_panels_update(p, &f);
        for (InputButtonState& k : in.keys) k.pressed = k.released = 0;
    }
    void press(f32 x, f32 y) {
        in.pointer_x = x;
        in.pointer_y = y;
        in.keys[INPUT_KEY_MOUSE_LEFT].down = in.keys[INPUT_KEY_MOUSE_LEFT].pressed = 1;
        update();
    }
    void move(f32 x, f32 y) {
        in.pointer_x = x;
        in.pointer_y = y;
        update();
    }
    void release() {
        in.keys[INPUT_KEY_MOUSE_LEFT].down = 0;
        in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
        update();
    }
    // Adds a floating panel at an offset from the default anchor and returns its id, or 0 when the
    // manager is full.
    u32 floating(f32 x, f32 y, f32 w, f32 h, f32 min_w = 0) {
        UIPanelDesc d = {};
        d.anchor_x = x;
        d.anchor_y = y;
        d.w = w;
        d.h = h;
        d.min_w = min_w;
        return ui_panels_add_desc(p, &d);
    }
};

TEST_F(Panels, ZOrderAndCapacity) {
    UIPanelDesc anchored = {};
    anchored.dock = UI_PANEL_ANCHORED;
    const u32 a = ui_panels_add_desc(p, &anchored);
    UIPanelsDesc d2 = {};
    UIPanels* other = ui_panels_create(&d2);
    const u32 b = ui_panels_add_desc(other, &anchored);
    // The exact values presuppose that no anchored panel was added earlier in the process, since
    // the counter is shared.
    EXPECT_EQ(ui_panels_find(p, a)->z, 60000);
    EXPECT_EQ(ui_panels_find(other, b)->z, 60001);  // one counter for every manager
    ui_panels_destroy(other);
    const u32 f = floating(0, 0, 10, 10);
    EXPECT_EQ(ui_panels_find(p, f)->z, 1);
    // Floating panels draw from the manager's own counter, which the anchored panel left at 1.
    EXPECT_EQ(p->next_z, 2);
    // The anchored panel has id 1 and f has id 2, so the loop hands out 3 to 16. The seventeenth
    // panel gets 0.
    for (u32 i = 2; i < 16; ++i) EXPECT_EQ(floating(0, 0, 10, 10), i + 1);
    EXPECT_EQ(floating(0, 0, 10, 10), 0u);
    UIPanel extra = {};
    EXPECT_EQ(ui_panels_add(p, "extra", &extra), 0u);
    EXPECT_EQ(ui_panels_find(p, 16)->id, 16u);
    EXPECT_EQ(ui_panels_find(p, 0), nullptr);
}

TEST_F(Panels, ClampAndDockWidths) {
    UIPanel wide = {};
    wide.x = 37;
    wide.w = 1000;
    wide.h = 10;
    ui_panels_clamp(&wide, 800, 600);
    // The right edge wins when a panel is wider than the screen: 800 - 1000 = -200, so its left
    // part hangs outside.
    EXPECT_EQ(wide.x, -200.0f);
    p->left_width = 400;
    p->right_width = 300;  // 700 > 80 % of 800
    update();
    // The 80 % is 640, and each column gets half of it whatever the two asked for.
    EXPECT_EQ(p->left_width, 320.0f);
    EXPECT_EQ(p->right_width, 320.0f);
    p->left_width = 10;  // below the minimums
    p->right_width = 10;
    update();
    EXPECT_EQ(p->left_width, 150.0f);
    EXPECT_EQ(p->right_width, 200.0f);
}

TEST_F(Panels, ColumnsShareTheHeightAboveTheBottomStrip) {
    UIPanelDesc col = {};
    col.dock = UI_PANEL_LEFT;
    const u32 a = ui_panels_add_desc(p, &col);
    col.weight = 3;
    const u32 b = ui_panels_add_desc(p, &col);
    update();
    // U = 600 - 8 = 592, less one gap between two panels = 588; weights 1 : 3.
    EXPECT_FLOAT_EQ(ui_panels_find(p, a)->h, 147.0f);
    // The weights sum to 4, so b gets 588 x 3 / 4 = 441 and starts below the top gap, a's 147 and
    // one more gap.
    EXPECT_FLOAT_EQ(ui_panels_find(p, b)->h, 441.0f);
    EXPECT_FLOAT_EQ(ui_panels_find(p, b)->y, 4 + 147 + 4);
    UIPanelDesc bottom = {};
    bottom.dock = UI_PANEL_BOTTOM;
    const u32 c = ui_panels_add_desc(p, &bottom);
    update();
    EXPECT_FLOAT_EQ(ui_panels_bottom_height(p), 204.0f);
    // The strip takes its 200 and one gap from the columns: 588 - 204 = 384, of which a keeps a
    // quarter, 96.
    EXPECT_FLOAT_EQ(ui_panels_find(p, a)->h, (588.0f - 204.0f) / 4);
    EXPECT_FLOAT_EQ(ui_panels_find(p, c)->y, 600 - 4 - 200);
    const UIPanelRect r = ui_panels_content_rect(p);
    EXPECT_FLOAT_EQ(r.x, 4 + 4 + 200);
    EXPECT_FLOAT_EQ(r.w, 800 - 204 - 8);
}

TEST_F(Panels, ContentRectWithoutDocks) {
    p->top_margin = 20;
    p->bottom_margin = 10;
    const UIPanelRect r = ui_panels_content_rect(p);
    EXPECT_EQ(r.x, 4.0f);
    EXPECT_EQ(r.y, 24.0f);
    // A gap is kept on every side: 800 - 8 = 792 across, and 600 - 20 - 10 - 8 = 562 down once the
    // margins are off.
    EXPECT_EQ(r.w, 792.0f);
    EXPECT_EQ(r.h, 562.0f);
}

TEST_F(Panels, MovingSwitchesToTheNearestCorner) {
    const u32 id = floating(100, 100, 200, 150);
    update();
    // Grabs the panel 50 right of and 10 below its corner. Moving to (650, 460) therefore puts it
    // at (600, 450), where its 200 x 150 exactly reaches the bottom right of the screen.
    press(150, 110);  // title bar
    EXPECT_EQ(p->moving, id);
    move(650, 460);
    EXPECT_EQ(cursor_shape, CURSOR_SHAPE_MOVE);
    release();
    const UIPanel* q = ui_panels_find(p, id);
    EXPECT_EQ(q->anchor, 8);
    EXPECT_EQ(q->x, 600.0f);
    EXPECT_EQ(q->anchor_x, 0.0f);  // flush with the right edge
    EXPECT_EQ(q->anchor_y, 0.0f);
    update(1000, 700);  // keeps its distance to the corner
    EXPECT_EQ(q->x + q->w, 1000.0f);
    EXPECT_EQ(q->y + q->h, 700.0f);
}

TEST_F(Panels, ResizingFromTheLeftStopsAtTheMinimum) {
    const u32 id = floating(100, 100, 200, 150, 120);
    update();
    // One pixel inside the left edge and well below the title bar. The 199 pixel drag would leave
    // a width of 1, so the minimum of 120 holds and x ends at 180 with the right edge still at
    // 300.
    press(101, 180);  // left edge
    EXPECT_EQ(p->resizing, id);
    move(300, 180);
    release();
    const UIPanel* q = ui_panels_find(p, id);
    EXPECT_EQ(q->w, 120.0f);
    EXPECT_EQ(q->x + q->w, 300.0f);
    // A corner inside the title bar starts a resize, not a move.
    press(q->x + 2, q->y + 7);
    EXPECT_EQ(p->resizing, id);
    EXPECT_EQ(p->resize_edge, (u32)UI_PANEL_EDGE_TOP_LEFT);
    EXPECT_EQ(p->moving, 0u);
    EXPECT_EQ(cursor_priority, 100);
    release();
}

TEST_F(Panels, TabsShareOneRectangleAndOnlyTheActiveIsShown) {
    UIPanelBytes one = {{1, 0}}, two = {{2, 0}};
    UIPanelDesc d = {};
    d.anchor_x = 50;
    d.anchor_y = 60;
    d.w = 100;
    d.h = 100;
    d.content_fn = draw_content;
    d.content_data = one;
    const u32 a = ui_panels_add_desc(p, &d);
    d.content_data = two;
    d.anchor_x = 400;
    const u32 b = ui_panels_add_desc(p, &d);
    const u32 g = ui_panels_group(p, a, b);
    ASSERT_EQ(g, 1u);
    update();
    // Grouping gives b the rectangle of a, although it was added at 400.
    EXPECT_EQ(ui_panels_find(p, b)->x, ui_panels_find(p, a)->x);
    // Both tabs cover (60, 70), so the hit test has to go by the active one.
    EXPECT_EQ(ui_panels_hit(p, 60, 70), a);
    ui_panels_draw(p, nullptr);
    EXPECT_EQ(g_drawn, std::vector<u64>{1});
    ui_panels_group_select(p, g, 1);
    EXPECT_EQ(ui_panels_hit(p, 60, 70), b);
    g_drawn.clear();
    ui_panels_draw(p, nullptr);
    EXPECT_EQ(g_drawn, std::vector<u64>{2});
    ui_panels_group_remove(p, b);
    // b was active at index 1, which no longer exists once it leaves, so the selection falls back
    // to 0. Outside a group a panel counts as its own active tab.
    EXPECT_EQ(ui_panels_get_group(p, g)->active, 0u);
    EXPECT_TRUE(ui_panels_is_active_tab(p, ui_panels_find(p, b)));
}

TEST_F(Panels, DrawWarnsForAPanelWithoutContent) {
    floating(0, 0, 10, 10);
    UIPanel untitled = {};
    untitled.w = untitled.h = 5;
    ui_panels_add(p, nullptr, &untitled);
    TestLogCapture log;
    ui_panels_draw(p, nullptr);
    // Both panels are nameless and warn alike; a count of 2 also shows that drawing goes on past
    // the first.
    EXPECT_EQ(log.count(LOG_WARN, "ui_panels_draw: panel '(untitled)' has no content_fn"), 2);
}

}  // namespace
