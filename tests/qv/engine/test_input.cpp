/*
 * Feeds hand-built input frames to the input state and checks the button flags, touches, pads and
 * actions that come out. A frame goes first through input_state_apply_events; where actions are
 * tested, input_action_update has to follow before an action is queried. State carries over
 * between frames, so the checks depend on the order of the apply calls, and an empty frame is a
 * step of its own that clears edges and frees ended touches. Name lookups, the press cut and dead
 * zones are tested as plain functions on tables of cases.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Appends events in call order, on which the press cut and the edge checks depend. Capacity is not
// checked, so a frame has to stay within INPUT_MAX_EVENTS; the fullest one built here holds 19: 17
// characters, a scroll and a text.
struct FrameBuilder {
    InputFrame f = {};
    FrameBuilder& key(u32 type, u32 code) {
        InputEvent& e = f.events[f.event_count++];
        e = {};
        e.type = type;
        e.key = code;
        return *this;
    }
    FrameBuilder& down(u32 code) { return key(INPUT_EVENT_KEY_DOWN, code); }
    FrameBuilder& up(u32 code) { return key(INPUT_EVENT_KEY_UP, code); }
    FrameBuilder& touch(u32 type, u32 id, f32 x, f32 y) {
        InputEvent& e = f.events[f.event_count++];
        e = {};
        e.type = type;
        e.touch_id = id;
        e.x = x;
        e.y = y;
        return *this;
    }
    FrameBuilder& chr(u32 cp) {
        InputEvent& e = f.events[f.event_count++];
        e = {};
        e.type = INPUT_EVENT_CHAR;
        e.codepoint = cp;
        return *this;
    }
};

// Lets a button's three flags be compared and printed as a unit. Down and released are not
// opposites: a key reads {1,0,1} in the frame it goes up and {0,0,0} one frame later.
struct Triple {
    i32 down, pressed, released;
};

Triple triple(const InputButtonState& b) { return {b.down, b.pressed, b.released}; }
bool operator==(Triple a, Triple b) { return a.down == b.down && a.pressed == b.pressed && a.released == b.released; }
std::ostream& operator<<(std::ostream& o, Triple t) {
    return o << "{" << t.down << "," << t.pressed << "," << t.released << "}";
}

// The state persists across the apply calls of one test. gtest builds a new fixture for each test,
// so no key or touch leaks into the next.
class InputStateTest : public testing::Test {
protected:
    InputState s;
    void SetUp() override { input_state_init(&s); }
    void apply(const InputFrame& f, f32 t = 0.0f) { input_state_apply_events(&s, &f, t); }
    Triple key(u32 k) { return triple(s.keys[k]); }
};

TEST(InputNames, LookupsAreExactAndCaseSensitive) {
    struct Case {
        const char* name;
        i32 key;
        i32 pad;
    };
    // Keys and pad buttons have separate names: "A" is 0 in both, while "Page Up" is key 61 and no
    // pad button. "page up" fails on case alone, and "F" and "F1" must not be taken for each
    // other. A miss gives -1, because 0 is a valid code.
    for (Case c : {Case{"A", 0, 0}, Case{"Page Up", 61, -1}, Case{"page up", -1, -1}, Case{"Mouse Left", 69, -1},
                   Case{"Backslash", 82, -1}, Case{"DpadUp", -1, 12}, Case{"Guide", -1, 16}, Case{"LT", -1, 6},
                   Case{"F1", 36, -1}, Case{"F", 5, -1}, Case{"", -1, -1}}) {
        EXPECT_EQ(input_key_from_name(c.name, (u32)strlen(c.name)), c.key) << c.name;
        EXPECT_EQ(input_pad_button_from_name(c.name, (u32)strlen(c.name)), c.pad) << c.name;
    }
    EXPECT_STREQ(input_key_name(INPUT_KEY_PAGE_DOWN), "Page Down");
    EXPECT_EQ(input_key_name(INPUT_KEY_COUNT), nullptr);
    EXPECT_STREQ(input_pad_button_name(INPUT_PAD_DPAD_RIGHT), "DpadRight");
    EXPECT_EQ(input_pad_button_name(INPUT_PAD_BUTTON_COUNT), nullptr);
    // A name given with its length only: "Space" inside a longer text.
    EXPECT_EQ(input_key_from_name("Space;1:quit", 5), (i32)INPUT_KEY_SPACE);
}

TEST_F(InputStateTest, KeyEdgesAcrossFrames) {
    EXPECT_EQ(s.last_device, (u32)INPUT_DEVICE_KEYBOARD_MOUSE);

    // Down and up in one frame: down, pressed and released together, then up in the next.
    apply(FrameBuilder().down(INPUT_KEY_A).up(INPUT_KEY_A).f);
    EXPECT_EQ(key(INPUT_KEY_A), (Triple{1, 1, 1}));
    apply(InputFrame{});
    EXPECT_EQ(key(INPUT_KEY_A), (Triple{0, 0, 0}));

    // A repeated down does not press again; an up for a key that is not down sets nothing.
    apply(FrameBuilder().down(INPUT_KEY_B).f);
    EXPECT_EQ(key(INPUT_KEY_B), (Triple{1, 1, 0}));
    // B is already down, so the second down leaves pressed at 0. C was never down, so its up must
    // not set released.
    apply(FrameBuilder().down(INPUT_KEY_B).up(INPUT_KEY_C).f);
    EXPECT_EQ(key(INPUT_KEY_B), (Triple{1, 0, 0}));
    EXPECT_EQ(key(INPUT_KEY_C), (Triple{0, 0, 0}));
    apply(FrameBuilder().up(INPUT_KEY_B).f);
    // Down is still 1 in the frame of the release, so code that wants to know whether a key stays
    // held has to look at released too.
    EXPECT_EQ(key(INPUT_KEY_B), (Triple{1, 0, 1}));
    apply(InputFrame{});
    EXPECT_EQ(key(INPUT_KEY_B), (Triple{0, 0, 0}));

    // Out-of-range codes change no key but still mark keyboard and mouse.
    s.last_device = INPUT_DEVICE_GAMEPAD;
    apply(FrameBuilder().down(INPUT_KEY_COUNT).f);
    EXPECT_EQ(s.last_device, (u32)INPUT_DEVICE_KEYBOARD_MOUSE);
    EXPECT_EQ(s.device_changed, 1);
}

// Where a frame's events must end so that each press keeps its own edge and its turn: before a
// key-down that follows a key-up in the frame; never for repeats, keys pressed together, or codes
// that name no key.
TEST(InputFramePressCut, BeforeTheSecondPressOfAKeyInTheFrame) {
    struct Case {
        const char* name;
        FrameBuilder frame;
        // Number of leading events that stay in the frame, equal to event_count when nothing is
        // cut. In "a second tap" the events are down 0, up 1, down 2, up 3; the down at index 2
        // follows an up, so the cut is 2. The mouse case gives 3 because the character at index 2
        // stays ahead of the second down.
        u32 cut;
    } cases[] = {
        {"no events", FrameBuilder(), 0},
        {"one tap", FrameBuilder().down(INPUT_KEY_DOWN).up(INPUT_KEY_DOWN), 2},
        {"a second tap",
         FrameBuilder().down(INPUT_KEY_DOWN).up(INPUT_KEY_DOWN).down(INPUT_KEY_DOWN).up(INPUT_KEY_DOWN), 2},
        {"a tap of another key after a tap",
         FrameBuilder().down(INPUT_KEY_UP).up(INPUT_KEY_UP).down(INPUT_KEY_ENTER).up(INPUT_KEY_ENTER), 2},
        {"two keys pressed together",
         FrameBuilder().down(INPUT_KEY_UP).down(INPUT_KEY_ENTER).up(INPUT_KEY_UP).up(INPUT_KEY_ENTER), 4},
        {"a held key let go and pressed again", FrameBuilder().up(INPUT_KEY_SPACE).down(INPUT_KEY_SPACE), 1},
        {"a held key's repeats", FrameBuilder().down(INPUT_KEY_A).down(INPUT_KEY_A).down(INPUT_KEY_A), 3},
        {"a mouse button clicked twice",
         FrameBuilder().down(INPUT_KEY_MOUSE_LEFT).up(INPUT_KEY_MOUSE_LEFT).chr('x').down(INPUT_KEY_MOUSE_LEFT), 3},
        {"no key", FrameBuilder().down(INPUT_KEY_COUNT).up(INPUT_KEY_COUNT).down(INPUT_KEY_COUNT), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(input_frame_press_cut(&c.frame.f), c.cut) << c.name;
}

TEST_F(InputStateTest, FocusLossReleasesHeldKeysAndEndsTouches) {
    apply(FrameBuilder().down(INPUT_KEY_SPACE).touch(INPUT_EVENT_TOUCH_BEGIN, 7, 10, 20).f);
    InputFrame lost = {};
    lost.focus_lost = 1;
    // This frame holds no key-up and no touch-end event, so both endings have to come from the
    // focus_lost flag alone.
    apply(lost);
    EXPECT_EQ(key(INPUT_KEY_SPACE), (Triple{1, 0, 1}));
    EXPECT_EQ(s.touches[0].ended, 1);
    apply(InputFrame{});
    EXPECT_EQ(key(INPUT_KEY_SPACE), (Triple{0, 0, 0}));
    EXPECT_EQ(s.touches[0].active, 0);
}

TEST_F(InputStateTest, CharactersTextAndScroll) {
    TestLogCapture log;
    FrameBuilder b;
    // Seventeen characters, 'a' to 'q', one more than the state keeps for a frame. The 113 in the
    // warning is the code of 'q' (97 + 16), the one dropped.
    for (u32 i = 0; i < 17; ++i) b.chr('a' + i);
    InputEvent& scroll = b.f.events[b.f.event_count++];
    scroll = {};
    scroll.type = INPUT_EVENT_SCROLL;
    // A scroll event carries its horizontal amount in scroll_x and its vertical amount in x, which
    // is why wheel_y reads -1 below.
    scroll.scroll_x = 2.5f;
    scroll.x = -1.0f;
    // The text event holds a pointer, so this string has to live until the frame is applied. Of
    // its 1500 characters 1023 are kept.
    std::string long_text(1500, 'x');
    InputEvent& text = b.f.events[b.f.event_count++];
    text = {};
    text.type = INPUT_EVENT_TEXT;
    text.text = long_text.c_str();
    text.tag = 42;
    apply(b.f);
    EXPECT_EQ(s.char_count, 16u);
    EXPECT_EQ(s.chars[15], (u32)('a' + 15));
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(INPUT_MSG_CHARACTER_BUFFER_OVERFLOW_MAX, "16", "113")), 1);
    EXPECT_EQ(s.wheel_x, 2.5f);
    EXPECT_EQ(s.wheel_y, -1.0f);
    EXPECT_EQ(strlen(s.text), 1023u);
    EXPECT_EQ(s.text_tag, 42);
    EXPECT_EQ(s.text_submitted, 1);

    apply(InputFrame{});
    EXPECT_EQ(s.char_count, 0u);
    EXPECT_EQ(s.wheel_x, 0.0f);
    EXPECT_EQ(s.text_submitted, 0);
}

TEST_F(InputStateTest, TouchesDriveTheEmulatedMouse) {
    // A touch begins: the pointer goes there and the left mouse button presses.
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_BEGIN, 5, 100, 50).f, 1.0f);
    EXPECT_EQ(s.last_device, (u32)INPUT_DEVICE_TOUCH);
    EXPECT_EQ(key(INPUT_KEY_MOUSE_LEFT), (Triple{1, 1, 0}));
    EXPECT_EQ(s.touch_mouse, 1);
    EXPECT_EQ(s.pointer_x, 100.0f);

    // It moves: the pointer follows, prev keeps the old position, the stamp advances.
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_MOVE, 5, 110, 60).f, 1.5f);
    EXPECT_EQ(s.pointer_x, 110.0f);
    EXPECT_EQ(s.touches[0].prev_x, 100.0f);
    EXPECT_EQ(s.touches[0].time, 1.5f);
    EXPECT_EQ(s.touches[0].start_time, 1.0f);

    // It ends: released, no longer followed, slot freed the frame after.
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_END, 5, 120, 70).f, 2.0f);
    EXPECT_EQ(key(INPUT_KEY_MOUSE_LEFT), (Triple{1, 0, 1}));
    EXPECT_EQ(s.touch_mouse, 0);
    EXPECT_EQ(s.pointer_x, 120.0f);
    apply(InputFrame{});
    EXPECT_EQ(s.touches[0].active, 0);
    EXPECT_EQ(key(INPUT_KEY_MOUSE_LEFT), (Triple{0, 0, 0}));

    // A tap inside one frame moves the pointer but presses nothing.
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_BEGIN, 9, 30, 40).touch(INPUT_EVENT_TOUCH_END, 9, 31, 41).f);
    EXPECT_EQ(s.pointer_x, 31.0f);
    // A key that goes down and up in one frame gives {1,1,1}, but a touch that begins and ends
    // within a frame leaves no edge on the emulated button. The pointer still lands at the end
    // position.
    EXPECT_EQ(key(INPUT_KEY_MOUSE_LEFT), (Triple{0, 0, 0}));
}

TEST_F(InputStateTest, ConsumingTheFollowedTouchReleasesTheMouseWithoutAnEdge) {
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_BEGIN, 1, 10, 10).f);
    // Works at once, between two frames. The button drops straight to {0,0,0} without the {1,0,1}
    // of an ended touch, so code waiting for a release does not fire.
    input_touch_consume(&s, 1);
    EXPECT_EQ(key(INPUT_KEY_MOUSE_LEFT), (Triple{0, 0, 0}));
    EXPECT_EQ(s.touch_mouse, 0);
    EXPECT_EQ(s.touches[0].consumed, 1);

    // The next frame picks up another touch that begins.
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_BEGIN, 2, 50, 60).f);
    EXPECT_EQ(key(INPUT_KEY_MOUSE_LEFT), (Triple{1, 1, 0}));
    EXPECT_EQ(s.touch_mouse_id, 2u);
    EXPECT_EQ(s.pointer_x, 50.0f);
}

TEST_F(InputStateTest, AFifthTouchIsLoggedAndIgnored) {
    TestLogCapture log;
    FrameBuilder b;
    // Ids start at 1 and x equals the id, so slot i should hold id i + 1 at x = i + 1. A slot
    // overwritten by the fifth touch would show.
    for (u32 id = 1; id <= 5; ++id) b.touch(INPUT_EVENT_TOUCH_BEGIN, id, (f32)id, 0);
    apply(b.f);
    EXPECT_EQ(log.count(LOG_INFO, qv_test_msg(INPUT_MSG_TOO_MANY_CONCURRENT_TOUCHES, "4", "5")), 1);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(s.touches[i].id, i + 1);
    // Touch 5 has no slot, so its move and end must find nothing to change. Had they reached the
    // last slot, its x would read 99 and not 4.
    apply(FrameBuilder().touch(INPUT_EVENT_TOUCH_MOVE, 5, 99, 99).touch(INPUT_EVENT_TOUCH_END, 5, 99, 99).f);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(s.touches[i].x, (f32)(i + 1));
        EXPECT_EQ(s.touches[i].ended, 0);
    }
}

TEST_F(InputStateTest, PadsConnectPressAndDisconnect) {
    InputFrame f = {};
    f.pads[2].connected = 1;
    // Pads arrive as levels, not events: the mask says which buttons are down now, and edges come
    // from comparing with the state before. Applying the same f twice therefore gives {1,1,0} and
    // then {1,0,0}.
    f.pads[2].buttons = 1u << INPUT_PAD_START;
    f.pads[2].lx = 0.5f;
    apply(f);
    const InputPadState& p = s.pads[2];
    EXPECT_EQ(p.connected_now, 1);
    EXPECT_EQ(triple(p.buttons[INPUT_PAD_START]), (Triple{1, 1, 0}));
    EXPECT_EQ(s.last_pad, 2u);
    EXPECT_EQ(s.last_device, (u32)INPUT_DEVICE_GAMEPAD);

    apply(f);
    EXPECT_EQ(p.connected_now, 0);
    EXPECT_EQ(triple(p.buttons[INPUT_PAD_START]), (Triple{1, 0, 0}));

    // Unplugged while held: released, axes zero.
    apply(InputFrame{});
    EXPECT_EQ(p.disconnected_now, 1);
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(triple(p.buttons[INPUT_PAD_START]), (Triple{1, 0, 1}));
    EXPECT_EQ(p.lx, 0.0f);

    // A small stick movement on a connected pad does not make it the last one used.
    InputFrame g = {};
    g.pads[1].connected = 1;
    g.pads[1].ly = 0.2f;
    s.last_device = INPUT_DEVICE_KEYBOARD_MOUSE;
    apply(g);
    // Pad 2 stays the last one used although it is unplugged by now. A stick at 0.2 is not enough
    // for pad 1 to take over.
    EXPECT_EQ(s.last_pad, 2u);
    EXPECT_EQ(s.last_device, (u32)INPUT_DEVICE_KEYBOARD_MOUSE);
}

// What lies past the threshold is stretched to the full range: (|value| - threshold) / (1 -
// threshold) with the sign put back, limited to 1. For -0.6 and 0.2 that is -(0.4 / 0.8) = -0.5;
// 1.5 would give 1.625 and is limited to 1. A threshold of 1 would divide by zero, so that case
// has to give 0.
TEST(InputDeadzone, AxisAndStick) {
    struct Case {
        f32 value, threshold, expect;
    };
    for (Case c : {Case{-0.6f, 0.2f, -0.5f}, Case{-0.7f, 0.2f, -0.625f}, Case{0.2f, 0.2f, 0.0f},
                   Case{1.5f, 0.2f, 1.0f}, Case{0.9f, 1.0f, 0.0f}, Case{0.5f, 0.0f, 0.5f}}) {
        EXPECT_FLOAT_EQ(input_axis_deadzone(c.value, c.threshold), c.expect) << c.value << " " << c.threshold;
    }
    f32 x = 0.6f, y = 0.8f;  // length 1
    input_stick_deadzone(&x, &y, 0.5f);
    EXPECT_FLOAT_EQ(x, 0.6f);
    EXPECT_FLOAT_EQ(y, 0.8f);
    x = 0.3f, y = 0.4f;  // length 0.5 -> scale (0.5 - 0.25) / 0.75 / 0.5
    input_stick_deadzone(&x, &y, 0.25f);
    // The stick's length is scaled, not each axis, so its direction is kept: length 0.5 becomes
    // 1/3 and x goes from 0.3 to 0.2. Treating x alone would give about 0.067.
    EXPECT_FLOAT_EQ(x, 0.3f * (1.0f / 3.0f) / 0.5f);
    x = 0.1f, y = 0.1f;
    input_stick_deadzone(&x, &y, 0.25f);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST(InputDragDelta, OnlyWhileHeldFromAnEarlierFrame) {
    InputState s = {};
    s.delta_x = 3.0f;
    s.delta_y = -2.0f;
    f32 dx, dy;
    // The order is down, pressed, released. "fresh" went down in this very frame and must report
    // 0, or a drag would begin with the movement that led up to the press.
    const InputButtonState held = {1, 0, 0}, fresh = {1, 1, 0}, up = {0, 0, 0};
    input_drag_delta(&held, &s, &dx, &dy);
    EXPECT_EQ(dx, 3.0f);
    EXPECT_EQ(dy, -2.0f);
    input_drag_delta(&fresh, &s, &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
    input_drag_delta(&up, &s, &dx, &dy);
    EXPECT_EQ(dy, 0.0f);
}

TEST(InputActions, KeysButtonsAndAxes) {
    InputState s;
    input_state_init(&s);
    InputActionMap map = {};
    const i32 jump = input_action_define(&map, "jump");
    const i32 left = input_action_define(&map, "left");
    input_action_bind_key(&map, jump, INPUT_KEY_SPACE);
    input_action_bind_button(&map, jump, INPUT_PAD_A);
    // Just the sign of the direction counts: the axis values checked below come out as if -3 were
    // -1.
    input_action_bind_axis(&map, left, INPUT_PAD_AXIS_LX, -3.0f, 0.25f);
    EXPECT_EQ(input_action_find(&map, "left"), left);
    EXPECT_EQ(input_action_find(&map, "right"), -1);

    // Key press: down, pressed, value 1, latch set once.
    InputFrame f = FrameBuilder().down(INPUT_KEY_SPACE).f;
    input_state_apply_events(&s, &f, 0);
    input_action_update(&map, &s);
    EXPECT_EQ(input_action_down(&map, jump), 1);
    EXPECT_EQ(input_action_pressed(&map, jump), 1);
    EXPECT_EQ(input_action_value(&map, jump), 1.0f);
    // Consuming clears the latch, so a press is handed out once and a second call in the same
    // frame gets 0.
    EXPECT_EQ(input_action_consume_press(&map, jump), 1);
    EXPECT_EQ(input_action_consume_press(&map, jump), 0);

    // Released in the frame it goes up: not held any more.
    f = FrameBuilder().up(INPUT_KEY_SPACE).f;
    input_state_apply_events(&s, &f, 0);
    input_action_update(&map, &s);
    // The key itself still reads down in its release frame; the action already reads up.
    EXPECT_EQ(input_action_down(&map, jump), 0);
    EXPECT_EQ(input_action_released(&map, jump), 1);

    // Pad button on a connected pad.
    InputFrame pad = {};
    pad.pads[3].connected = 1;
    pad.pads[3].buttons = 1u << INPUT_PAD_A;
    input_state_apply_events(&s, &pad, 0);
    input_action_update(&map, &s);
    EXPECT_EQ(input_action_pressed(&map, jump), 1);

    // Axis with direction -1 and threshold 0.25 (values exact in binary): -0.625 gives exactly 0.5,
    // which is not above 0.5, so not down; -0.8125 gives 0.75.
    struct Step {
        f32 lx;
        i32 down, pressed, released;
        f32 value;
    };
    // With threshold 0.25, (0.625 - 0.25) / 0.75 = 0.5 and (0.8125 - 0.25) / 0.75 = 0.75. The
    // steps share one state and need this order: at the limit, past it (pressed), still past it
    // (no new edge), then the stick thrown the other way, which releases and gives 0, not a
    // negative value.
    for (Step st : {Step{-0.625f, 0, 0, 0, 0.5f}, Step{-0.8125f, 1, 1, 0, 0.75f}, Step{-0.8125f, 1, 0, 0, 0.75f},
                    Step{0.8125f, 0, 0, 1, 0.0f}}) {
        pad.pads[3].lx = st.lx;
        input_state_apply_events(&s, &pad, 0);
        input_action_update(&map, &s);
        EXPECT_EQ(input_action_down(&map, left), st.down) << st.lx;
        EXPECT_EQ(input_action_pressed(&map, left), st.pressed) << st.lx;
        EXPECT_EQ(input_action_released(&map, left), st.released) << st.lx;
        EXPECT_FLOAT_EQ(input_action_value(&map, left), st.value) << st.lx;
    }
    EXPECT_EQ(input_action_down(&map, 7), 0);
    // An id that was never defined, or the -1 of a failed find, reads as an idle action.
    EXPECT_EQ(input_action_value(&map, -1), 0.0f);
}

// The boundaries of an axis binding, read through the action map: a value of exactly 0.5 is not
// above 0.5, also when the stick and the threshold are decimal values that f32 does not hold.
TEST(InputActions, AxisBindingBoundaries) {
    struct Case {
        f32 stick, direction, threshold;
        i32 down;
        f32 value;
    };
    const Case cases[] = {
        {-0.6f, -1.0f, 0.2f, 0, 0.5f},    // exactly 0.5: not held
        {-0.7f, -1.0f, 0.2f, 1, 0.625f},  // past it
        {0.55f, 1.0f, 0.1f, 0, 0.5f},     // 0.5 again, the other way
        {0.6f, 1.0f, 0.2f, 0, 0.5f},
        {0.2f, 1.0f, 0.2f, 0, 0.0f},      // on the threshold: inside the dead zone
        {1.0f, 1.0f, 0.2f, 1, 1.0f},
        {-0.6f, 1.0f, 0.2f, 0, 0.0f},     // against the binding's direction: never below 0
        {1.0f, 1.0f, 1.0f, 0, 0.0f},      // a threshold of 1 or more disables the binding
        {1.0f, 1.0f, 1.5f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        InputState s;
        input_state_init(&s);
        InputActionMap map = {};
        const i32 a = input_action_define(&map, "axis");
        input_action_bind_axis(&map, a, 0, c.direction, c.threshold);
        InputFrame f = {};
        f.pads[0].connected = 1;
        f.pads[0].lx = c.stick;
        input_state_apply_events(&s, &f, 0);
        input_action_update(&map, &s);
        EXPECT_EQ(input_action_down(&map, a), c.down) << c.stick << " " << c.direction << " " << c.threshold;
        // Compared exactly, not within a tolerance: a result one f32 step above 0.5 would turn
        // down from 0 to 1, which is the boundary under test.
        EXPECT_EQ(input_action_value(&map, a), c.value) << c.stick << " " << c.direction << " " << c.threshold;
    }
}

TEST(InputActions, CapacitiesAreLoggedAndEnforced) {
    TestLogCapture log;
    InputActionMap map = {};
    for (u32 i = 0; i < INPUT_MAX_ACTIONS; ++i) ASSERT_EQ(input_action_define(&map, "a"), (i32)i);
    EXPECT_EQ(input_action_define(&map, "extra"), -1);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(INPUT_MSG_ACTION_MAP_FULL, "32", "extra")), 1);

    input_action_bind_key(&map, 40, INPUT_KEY_A);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(INPUT_MSG_ACTION_ID_NOT, "40")), 1);

    map.actions[1].name = "fire";
    // The index doubles as the key code, so eight different keys fill the list. The ninth binding
    // is dropped and logged, and the count stays at 8.
    for (u32 i = 0; i < INPUT_MAX_BINDINGS; ++i) input_action_bind_key(&map, 1, i);
    input_action_bind_key(&map, 1, INPUT_KEY_Z);
    EXPECT_EQ(map.actions[1].binding_count, (u32)INPUT_MAX_BINDINGS);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(INPUT_MSG_ACTION_HAS_NO, "fire", "8")), 1);
}

TEST(InputPointerLock, LocksOnClickAndUnlocksOnEscape) {
    static ThreadContext ctx;  // stays published in the slot table after the test
    tctx_create(&ctx, 0, 1, nullptr, nullptr, 1 << 20, 1 << 16);
    tctx_set(&ctx);
    InputState s;
    input_state_init(&s);
    InputButtonState lock;

    // No click: a lock request alone does nothing.
    EXPECT_EQ(input_pointer_lock_update(&lock, &s, 1, 0), 0u);
    InputFrame click = FrameBuilder().down(INPUT_KEY_MOUSE_LEFT).f;
    input_state_apply_events(&s, &click, 0);
    EXPECT_EQ(input_pointer_lock_update(&lock, &s, 1, 0), 1u);
    EXPECT_EQ(triple(lock), (Triple{1, 1, 0}));
    // No new frame was applied, so the state still shows the click as pressed, yet the lock reads
    // {1,0,0}. Its edge follows the change of the lock, not the mouse button.
    EXPECT_EQ(input_pointer_lock_update(&lock, &s, 1, 0), 1u);
    EXPECT_EQ(triple(lock), (Triple{1, 0, 0}));
    InputFrame esc = FrameBuilder().down(INPUT_KEY_ESCAPE).f;
    input_state_apply_events(&s, &esc, 0);
    EXPECT_EQ(input_pointer_lock_update(&lock, &s, 0, 0), 0u);
    EXPECT_EQ(triple(lock), (Triple{0, 0, 1}));

    // The thread has to stop pointing at the context before the two arenas go. The context object
    // itself is static and outlives the test.
    tctx_set(nullptr);
    arena_destroy(ctx.temp[0]);
    arena_destroy(ctx.temp[1]);
}

}  // namespace
