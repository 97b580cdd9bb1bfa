// Interaction calls: menus, popups, dragging, resizing, scroll bars, sliders, timers, keyframes.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "tests/qv/engine/ui/ui_test_system.h"

namespace {

// A UI whose one 100 x 100 element "box" at the top left runs the given calls while open.
struct Interact : UITestSystem {
    void frame(const std::function<void()>& inside) {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        open_fixed(ui_id("box"), 100, 100);
        if (inside) inside();
        Lyt__CloseElement();
        ui_finish_layout(ui);
        for (InputButtonState& k : in.keys) k.pressed = k.released = 0;
    }
    void pointer(f32 x, f32 y) {
        in.pointer_x = x;
        in.pointer_y = y;
        frame(nullptr);  // hover follows the last layout's pointer state
    }
};

TEST_F(Interact, HoverFlagsAndPopups) {
    pointer(50, 50);
    UIHoverFlags f = {1, 1, 1};
    frame([&] { f = ui_hover_flags(nullptr); });
    EXPECT_EQ(f.hovered, 0u);
    frame([&] { f = ui_hover_flags(&in); });
    EXPECT_EQ(f.hovered, 1u);

    // A click inside a popup that keeps itself open does not close it; a click elsewhere does.
    UIPopupDismiss popup = {};
    ui_popup_open(&popup.head);
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    frame([&] {
        ui_popup_keep_open(&popup.head);
        ui_popup_dismiss(&popup, &in);
    });
    EXPECT_TRUE(popup.head.open);
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    frame([&] { ui_popup_dismiss(&popup, &in); });
    EXPECT_FALSE(popup.head.open);
    EXPECT_TRUE(popup.closed_now);

    UIPopupToggle toggle = {};
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    frame([&] { ui_popup_toggle(&toggle, &in); });
    EXPECT_TRUE(toggle.head.open && toggle.opened_now);
    pointer(200, 150);
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    frame([&] { ui_popup_toggle(&toggle, &in); });
    EXPECT_TRUE(!toggle.head.open && toggle.closed_now);
}

TEST_F(Interact, ButtonAnimatesHoverAndPress) {
    pointer(50, 50);
    const Lyt_ElementId id = ui_id("box");
    UIButtonResult b = {};
    in.keys[INPUT_KEY_MOUSE_LEFT].down = in.keys[INPUT_KEY_MOUSE_LEFT].pressed = 1;
    frame([&] { b = ui_button_state(ui, &id, &in); });
    EXPECT_TRUE(b.clicked && b.held);
    EXPECT_GT(b.hover, 0.0f);
    EXPECT_LT(b.hover, 1.0f);
    EXPECT_EQ(b.press, b.hover);  // both start together from 0
    EXPECT_EQ(ui_button_state(nullptr, &id, &in).clicked, 0u);
}

TEST_F(Interact, ContextMenuKeyboard) {
    pointer(50, 50);
    UIContextMenu m = {};
    in.keys[INPUT_KEY_MOUSE_RIGHT].released = 1;
    const f32 opener[4] = {1, 2, 3, 4};
    frame([&] { ui_context_menu(&m, opener, &in); });
    ASSERT_TRUE(m.head.open && m.opened_now && m.has_rect);
    EXPECT_EQ(m.highlighted, -1);
    m.item_count = 3;
    struct Step {
        u32 key;
        i32 from, to;
    } steps[] = {{INPUT_KEY_DOWN, -1, 0}, {INPUT_KEY_DOWN, 2, 0}, {INPUT_KEY_UP, 0, 2}};
    for (const Step& s : steps) {
        m.highlighted = s.from;
        in.keys[s.key].pressed = 1;
        ui_context_menu(&m, nullptr, &in);
        in.keys[s.key].pressed = 0;
        EXPECT_EQ(m.highlighted, s.to) << s.key << " from " << s.from;
    }
    m.item_count = 0;
    m.highlighted = 0;
    in.keys[INPUT_KEY_UP].pressed = 1;
    ui_context_menu(&m, nullptr, &in);
    in.keys[INPUT_KEY_UP].pressed = 0;
    EXPECT_EQ(m.highlighted, 0);
    // Enter chooses the highlighted item and closes the menu.
    m.highlighted = 1;
    in.keys[INPUT_KEY_ENTER].pressed = 1;
    pointer(200, 150);
    in.keys[INPUT_KEY_ENTER].pressed = 1;
    b32 chosen0 = 0, chosen1 = 0;
    frame([&] {
        chosen0 = ui_context_menu_item(&m, 0, &in);
        chosen1 = ui_context_menu_item(&m, 1, &in);
    });
    EXPECT_FALSE(chosen0);
    EXPECT_TRUE(chosen1);
    EXPECT_FALSE(m.head.open);
}

TEST(InteractLogic, SliderDragMovesByTheTrackFraction) {
    UISliderState s = {};
    s.value = 2;
    InputState in = {};
    s.drag.dragging = 1;  // grabbed at x 0
    in.keys[INPUT_KEY_MOUSE_LEFT].down = 1;
    in.pointer_x = 50;
    ui_slider_drag(&s, 0, 10, 110, 10, &in);
    EXPECT_FLOAT_EQ(s.value, 7.0f);
    EXPECT_TRUE(s.changed);
    EXPECT_FLOAT_EQ(s.fraction, 0.7f);
    EXPECT_FLOAT_EQ(s.thumb_offset, 70.0f);
    in.pointer_x = 400;
    ui_slider_drag(&s, 0, 10, 110, 10, &in);
    EXPECT_EQ(s.value, 10.0f);
    in.pointer_x = 500;
    ui_slider_drag(&s, 0, 10, 110, 10, &in);
    EXPECT_EQ(s.value, 10.0f);
    EXPECT_FALSE(s.changed);
}

TEST(InteractLogic, ResizeKeepsTheOppositeEdgeAtTheMinimum) {
    UIResizeRect r = {};
    r.x = 100;
    r.y = 100;
    r.width = 200;
    r.height = 80;
    InputState in = {};
    in.keys[INPUT_KEY_MOUSE_LEFT].down = 1;
    UIDragState& left = r.handles[6];
    left.dragging = 1;
    left.x = 100;
    left.grab_x = 0;
    in.pointer_x = 280;  // 180 to the right: width 20, below the minimum 50
    ui_resize_handles(&r, 6, 50, 30, &in);
    EXPECT_EQ(r.width, 50.0f);
    EXPECT_EQ(r.x + r.width, 300.0f);
    UIDragState& bottom_right = r.handles[3];
    bottom_right.dragging = 1;
    in.pointer_x = 10;
    in.pointer_y = 25;
    ui_resize_handles(&r, 3, 50, 30, &in);
    EXPECT_EQ(r.width, 60.0f);
    EXPECT_EQ(r.height, 105.0f);
}

TEST(InteractLogic, ScrollbarMetrics) {
    UIScrollbarMetrics m = ui_scrollbar_metrics(Lyt_Vector2{0, 0}, Lyt_Dimensions{100, 100, 0}, Lyt_Dimensions{80, 50, 0},
                                                12, 200);
    EXPECT_TRUE(m.at_top && m.at_bottom && m.at_left && m.at_right);
    EXPECT_EQ(m.progress_y, 0.0f);
    EXPECT_EQ(m.thumb_h, 200.0f);  // the full track
    EXPECT_EQ(m.thumb_w, 20.0f);   // at least 20
    m = ui_scrollbar_metrics(Lyt_Vector2{0, -150}, Lyt_Dimensions{100, 100, 0}, Lyt_Dimensions{100, 400, 0}, 12, 200);
    EXPECT_TRUE(m.can_scroll_y && !m.at_top && !m.at_bottom);
    EXPECT_FLOAT_EQ(m.progress_y, 0.5f);
    EXPECT_FLOAT_EQ(m.thumb_h, 50.0f);
    EXPECT_FLOAT_EQ(m.thumb_y, 75.0f);
    EXPECT_EQ(ui_scrollbar(ui_id("nothing"), 12, 100).found, 0u);
}

TEST(InteractLogic, HoverTimerAndKeyframes) {
    UIKeyframe k[3] = {};
    k[0] = {0, 0, {}};
    k[1] = {1, 10, {UI_EASING_STEPS, 0, 0, 0, 0, 2, UI_STEPS_JUMP_END}};
    k[2] = {1, 20, {}};  // same time as the key before
    EXPECT_EQ(ui_keyframes_eval(-1, k, 3), 0.0f);
    EXPECT_FLOAT_EQ(ui_keyframes_eval(0.5f, k, 3), 5.0f);
    EXPECT_EQ(ui_keyframes_eval(1, k, 3), 20.0f);  // past the last key
    EXPECT_EQ(ui_keyframes_eval(1, k, 2), 10.0f);
    EXPECT_EQ(ui_keyframes_eval(1, nullptr, 0), 0.0f);
    UIHoverTimer t = {};
    t.time = 3;
    ui_hover_timer(&t, 0.5f, 0.1f);  // not hovered (no layout): resets
    EXPECT_EQ(t.time, 0.0f);
    EXPECT_FALSE(t.active);
}

}  // namespace

namespace {

// A font made ready by the measurement of a text (its load resolves there) asks for the measure
// cache to be emptied; doing so under the entry being filled left entries past the cache's end.
// The reset waits for the layout's end, then the next frame measures afresh.
TEST_F(UITestSystem, AMeasureCacheResetDuringAMeasurementWaitsForTheLayoutsEnd) {
    auto frame = [&] {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        open_fixed(Lyt__HashString(Lyt_String{true, 5, "Label"}, 0, 0), 200, 40);
        Lyt_TextElementConfig t = {};
        t.fontSize = 16;
        Lyt__OpenTextElement(Lyt_String{true, 11, "hello world"}, Lyt__StoreTextElementConfig(t));
        Lyt__CloseElement();
    };
    frame();
    ui_finish_layout(ui);
    Lyt_Context* ctx = ui->layout;
    const i32 cached = ctx->measureTextHashMapInternal.length;
    ASSERT_GT(cached, 1);  // the label's words are in the cache (entry 0 is the free-list head)

    frame();
    ui->measuring = 1;  // as inside the measure function
    ui_reset_text_measure(ui);
    EXPECT_EQ(ctx->measureTextHashMapInternal.length, cached);
    EXPECT_TRUE(ui->measure_reset_pending);
    ui->measuring = 0;
    ui_finish_layout(ui);
    EXPECT_FALSE(ui->measure_reset_pending);
    EXPECT_EQ(ctx->measureTextHashMapInternal.length, 1);
}

}  // namespace
