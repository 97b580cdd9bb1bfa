// Input state: the per-frame picture of keys, pad buttons and sticks, the
// pointer, scroll, typed text and touches that game code polls.
//
//   InputState is; input_state_init(&is);             // once
//   input_state_apply_events(&is, &ctx->input, ctx->time);   // once per frame, one thread
//   if (is.keys[INPUT_KEY_SPACE].pressed) jump();
//   f32 lx = is.pads[0].connected ? is.pads[0].lx : 0.0f;
//
// Producers (the window layer, gamepads, scripted commands, input replay) fill
// one InputFrame per frame; the engine copies it into the frame's snapshot,
// which is what gets applied. An optional action map sits on top:
//
//   InputActionMap map = {};
//   i32 jump = input_action_define(&map, "jump");
//   input_action_bind_key(&map, jump, INPUT_KEY_SPACE);
//   input_action_bind_axis(&map, jump, INPUT_PAD_AXIS_LY, +1.0f, 0.2f);   // left stick up
//   input_action_update(&map, &is);                          // after every apply
//   if (input_action_consume_press(&map, jump)) ...
//
// The key and pad-button codes below are shared by the whole system: hotkeys,
// scripted commands, input recordings and the game's bindings all use them.
#pragma once

#include "qv/src/lib/base.h"

// Messages of input.cpp (exact texts; tests compare against them).
#define INPUT_MSG_CHARACTER_BUFFER_OVERFLOW_MAX "Character buffer overflow, max %. Skipping char with codepoint %"
#define INPUT_MSG_TOO_MANY_CONCURRENT_TOUCHES "too many concurrent touches, max %. skipping touch id %"
#define INPUT_MSG_ACTION_MAP_FULL "input action map is full (max %), cannot define %"
#define INPUT_MSG_ACTION_ID_NOT "input action id % is not defined"
#define INPUT_MSG_ACTION_HAS_NO "input action % has no room for another binding (max %)"

// Key codes 0..82; INPUT_KEY_COUNT (83) stands for no key.
enum InputKey : u32 {
    INPUT_KEY_A = 0,
    INPUT_KEY_B = 1,
    INPUT_KEY_C = 2,
    INPUT_KEY_D = 3,
    INPUT_KEY_E = 4,
    INPUT_KEY_F = 5,
    INPUT_KEY_G = 6,
    INPUT_KEY_H = 7,
    INPUT_KEY_I = 8,
    INPUT_KEY_J = 9,
    INPUT_KEY_K = 10,
    INPUT_KEY_L = 11,
    INPUT_KEY_M = 12,
    INPUT_KEY_N = 13,
    INPUT_KEY_O = 14,
    INPUT_KEY_P = 15,
    INPUT_KEY_Q = 16,
    INPUT_KEY_R = 17,
    INPUT_KEY_S = 18,
    INPUT_KEY_T = 19,
    INPUT_KEY_U = 20,
    INPUT_KEY_V = 21,
    INPUT_KEY_W = 22,
    INPUT_KEY_X = 23,
    INPUT_KEY_Y = 24,
    INPUT_KEY_Z = 25,
    INPUT_KEY_0 = 26,
    INPUT_KEY_1 = 27,
    INPUT_KEY_2 = 28,
    INPUT_KEY_3 = 29,
    INPUT_KEY_4 = 30,
    INPUT_KEY_5 = 31,
    INPUT_KEY_6 = 32,
    INPUT_KEY_7 = 33,
    INPUT_KEY_8 = 34,
    INPUT_KEY_9 = 35,
    INPUT_KEY_F1 = 36,
    INPUT_KEY_F2 = 37,
    INPUT_KEY_F3 = 38,
    INPUT_KEY_F4 = 39,
    INPUT_KEY_F5 = 40,
    INPUT_KEY_F6 = 41,
    INPUT_KEY_F7 = 42,
    INPUT_KEY_F8 = 43,
    INPUT_KEY_F9 = 44,
    INPUT_KEY_F10 = 45,
    INPUT_KEY_F11 = 46,
    INPUT_KEY_F12 = 47,
    INPUT_KEY_UP = 48,
    INPUT_KEY_DOWN = 49,
    INPUT_KEY_LEFT = 50,
    INPUT_KEY_RIGHT = 51,
    INPUT_KEY_SPACE = 52,
    INPUT_KEY_ENTER = 53,
    INPUT_KEY_ESCAPE = 54,
    INPUT_KEY_TAB = 55,
    INPUT_KEY_BACKSPACE = 56,
    INPUT_KEY_DELETE = 57,
    INPUT_KEY_INSERT = 58,
    INPUT_KEY_HOME = 59,
    INPUT_KEY_END = 60,
    INPUT_KEY_PAGE_UP = 61,
    INPUT_KEY_PAGE_DOWN = 62,
    INPUT_KEY_LEFT_SHIFT = 63,
    INPUT_KEY_RIGHT_SHIFT = 64,
    INPUT_KEY_LEFT_CONTROL = 65,
    INPUT_KEY_RIGHT_CONTROL = 66,
    INPUT_KEY_LEFT_ALT = 67,
    INPUT_KEY_RIGHT_ALT = 68,
    INPUT_KEY_MOUSE_LEFT = 69,  // mouse buttons are keys
    INPUT_KEY_MOUSE_RIGHT = 70,
    INPUT_KEY_MOUSE_MIDDLE = 71,
    INPUT_KEY_BRACKET_LEFT = 72,
    INPUT_KEY_BRACKET_RIGHT = 73,
    INPUT_KEY_BACKQUOTE = 74,
    INPUT_KEY_MINUS = 75,
    INPUT_KEY_EQUAL = 76,
    INPUT_KEY_SEMICOLON = 77,
    INPUT_KEY_QUOTE = 78,
    INPUT_KEY_COMMA = 79,
    INPUT_KEY_PERIOD = 80,
    INPUT_KEY_SLASH = 81,
    INPUT_KEY_BACKSLASH = 82,
    INPUT_KEY_COUNT = 83,
};

// Pad buttons 0..16, each also bit n of a pad's button mask.
enum InputPadButton : u32 {
    INPUT_PAD_A = 0,
    INPUT_PAD_B = 1,
    INPUT_PAD_X = 2,
    INPUT_PAD_Y = 3,
    INPUT_PAD_LB = 4,
    INPUT_PAD_RB = 5,
    INPUT_PAD_LT = 6,
    INPUT_PAD_RT = 7,
    INPUT_PAD_BACK = 8,
    INPUT_PAD_START = 9,
    INPUT_PAD_LSTICK = 10,
    INPUT_PAD_RSTICK = 11,
    INPUT_PAD_DPAD_UP = 12,
    INPUT_PAD_DPAD_DOWN = 13,
    INPUT_PAD_DPAD_LEFT = 14,
    INPUT_PAD_DPAD_RIGHT = 15,
    INPUT_PAD_GUIDE = 16,
    INPUT_PAD_BUTTON_COUNT = 17,
};

// Pad axes as action bindings number them (input_pad_axis): sticks -1..1, triggers 0..1.
enum InputPadAxis : u32 {
    INPUT_PAD_AXIS_LX = 0,
    INPUT_PAD_AXIS_LY = 1,
    INPUT_PAD_AXIS_RX = 2,
    INPUT_PAD_AXIS_RY = 3,
    INPUT_PAD_AXIS_LT = 4,
    INPUT_PAD_AXIS_RT = 5,
};

// The kind of device used last.
enum InputDevice : u32 {
    INPUT_DEVICE_KEYBOARD_MOUSE = 1,
    INPUT_DEVICE_TOUCH = 2,
    INPUT_DEVICE_GAMEPAD = 3,
};

#define INPUT_MAX_TOUCHES 4
#define INPUT_MAX_PADS 4
#define INPUT_MAX_CHARS 16
#define INPUT_TEXT_BYTES 1024

// One key or button; pressed and released are edges of this frame.
struct InputButtonState {
    i32 down;
    i32 pressed;
    i32 released;
};

struct InputTouch {
    u32 id;
    i32 active;
    i32 began;
    i32 ended;
    f32 start_time;
    f32 start_x;
    f32 start_y;
    f32 time;
    f32 x;
    f32 y;
    f32 prev_x;
    f32 prev_y;
    i32 consumed;
};

struct InputPadState {
    i32 connected;
    i32 connected_now;     // became connected this frame
    i32 disconnected_now;  // went away this frame
    InputButtonState buttons[INPUT_PAD_BUTTON_COUNT];
    f32 lx, ly, rx, ry;    // sticks, -1..1
    f32 lt, rt;            // triggers, 0..1
};

// What game code reads; zero-initialised, then last_device set by the owner.
struct InputState {
    f32 pointer_x;
    f32 pointer_y;
    f32 delta_x;
    f32 delta_y;
    f32 wheel_x;
    f32 wheel_y;
    InputButtonState keys[INPUT_KEY_COUNT];
    InputTouch touches[INPUT_MAX_TOUCHES];
    u32 chars[INPUT_MAX_CHARS];
    u32 char_count;
    char text[INPUT_TEXT_BYTES];  // NUL-terminated
    i32 text_tag;
    i32 text_submitted;
    u32 last_device;  // InputDevice
    i32 device_changed;
    i32 touch_mouse;  // the emulated left mouse button follows a touch
    u32 touch_mouse_id;
    InputPadState pads[INPUT_MAX_PADS];
    u32 last_pad;
};

// ---------------------------------------------------------------------------
// Raw input of one frame

#define INPUT_MAX_EVENTS 20
#define INPUT_PAD_AXIS_COUNT 6
// Most text bytes a text-input event is applied with (the state keeps a terminator after them).
#define INPUT_TEXT_MAX 1023

enum InputEventType : u32 {
    INPUT_EVENT_KEY_DOWN = 0,
    INPUT_EVENT_KEY_UP = 1,
    INPUT_EVENT_TOUCH_BEGIN = 2,
    INPUT_EVENT_TOUCH_END = 3,
    INPUT_EVENT_TOUCH_MOVE = 4,
    INPUT_EVENT_SCROLL = 5,
    INPUT_EVENT_CHAR = 6,
    INPUT_EVENT_TEXT = 7,
};

// One raw event, 24 bytes. Which payload member holds the value depends on the type.
struct InputEvent {
    u32 type;  // InputEventType
    u32 extra;  // not read by the input state; a text-input event carries its last word here
    union {
        u32 key;        // key down / up: InputKey
        u32 touch_id;   // touch begin / end / move
        f32 scroll_x;   // scroll: the horizontal amount
        u32 codepoint;  // character
        const char* text;  // text input: NUL-terminated text or null, owned by the producer
    };
    f32 x;  // touch x, or the vertical scroll amount
    union {
        f32 y;    // touch y
        i32 tag;  // text input: the tag stored with the text
    };
};
static_assert(sizeof(InputEvent) == 24, "InputEvent is 24 bytes");

// One pad's raw state, 32 bytes.
struct InputPadFrame {
    u32 connected;
    u32 buttons;  // bit n for InputPadButton n
    f32 lx, ly, rx, ry;
    f32 lt, rt;
};
static_assert(sizeof(InputPadFrame) == 32, "InputPadFrame is 32 bytes");

// The raw input of one frame; copied by value, never allocated.
struct InputFrame {
    f32 pointer_x;  // logical pixels
    f32 pointer_y;
    f32 delta_x;  // pointer motion accumulated over the frame
    f32 delta_y;
    u32 focus_lost;  // set in the snapshot of the frame the application lost activation
    u32 event_count;  // at most INPUT_MAX_EVENTS; producers drop an event when all are taken
    InputEvent events[INPUT_MAX_EVENTS];
    InputPadFrame pads[INPUT_MAX_PADS];
};

// ---------------------------------------------------------------------------
// Action map

#define INPUT_MAX_ACTIONS 32
#define INPUT_MAX_BINDINGS 8

enum InputBindingKind : u32 {
    INPUT_BINDING_KEY = 0,
    INPUT_BINDING_PAD_BUTTON = 1,
    INPUT_BINDING_PAD_AXIS = 2,
};

struct InputBinding {
    u32 kind;  // InputBindingKind
    u32 code;  // key code (InputKey), pad button (InputPadButton) or pad axis (InputPadAxis)
    f32 direction;  // +1 or -1 for axes, 0 otherwise
    f32 threshold;  // dead zone for axes, 0 otherwise
};

struct InputAction {
    const char* name;  // not copied
    InputBinding bindings[INPUT_MAX_BINDINGS];
    u32 binding_count;
    i32 down;
    i32 pressed;
    i32 released;
    i32 pressed_latch;  // set by any press; cleared only by input_action_consume_press
    i32 axis_held;  // some axis binding was above 0.5 at the last update
    f32 value;
};

struct InputActionMap {
    InputAction actions[INPUT_MAX_ACTIONS];
    u32 count;
};

// ---------------------------------------------------------------------------
// Names

// The exact, case-sensitive name of a key ("A", "Page Up", "Mouse Left" ...); null from 83 on.
const char* input_key_name(u32 key);
// The key with exactly that name (length bytes, no terminator needed); -1 when none.
i32 input_key_from_name(const char* name, u32 length);
// The exact name of a pad button ("A", "LB", "DpadUp" ...); null from 17 on.
const char* input_pad_button_name(u32 button);
// The pad button with exactly that name; -1 when none.
i32 input_pad_button_from_name(const char* name, u32 length);

// ---------------------------------------------------------------------------
// State

// Zeroes the state; last_device is touch on a touch device, else keyboard and mouse.
void input_state_init(InputState* state);
// Where a frame's events must end so that no press is lost or read out of turn: the index of the
// first key-down that follows a key-up in the frame (a second tap, a tap of another key after a tap,
// a new press of a key held before), else the event count. The state keeps one press edge a key a
// frame and no order between keys, so a press made after a key was let go belongs to the next
// frame, where the screen the earlier tap opened reads it; keys pressed together (no key let go
// between their presses) stay in one frame. The producer carries the rest over in order.
u32 input_frame_press_cut(const InputFrame* frame);
// One frame's update from the frame's snapshot; time is the run time in seconds (touch stamps).
// One thread per state.
void input_state_apply_events(InputState* state, const InputFrame* frame, f32 time);
// Marks the active touch with that id consumed; when the emulated mouse follows it, clears the
// left mouse button's flags and stops following.
void input_touch_consume(InputState* state, u32 touch_id);
// Clears the left mouse button's three flags and stops following any touch.
void input_touch_mouse_reset(InputState* state);
// Main thread only. Locks the pointer on a lock request with "Mouse Left" pressed, unlocks it on
// "Escape" pressed or an unlock request; fills *lock with this frame's lock edges and returns the
// locked state.
b32 input_pointer_lock_update(InputButtonState* lock, const InputState* state, b32 lock_request,
                              b32 unlock_request);
// The pointer delta while button is held from an earlier frame, else (0, 0); dx and dy may be null.
void input_drag_delta(const InputButtonState* button, const InputState* state, f32* dx, f32* dy);
// value with a dead zone: 0 inside, rescaled to reach 1 at the end, sign kept. A threshold of 1 or
// more gives 0.
f32 input_axis_deadzone(f32 value, f32 threshold);
// The radial form of input_axis_deadzone on a stick (x, y), in place.
void input_stick_deadzone(f32* x, f32* y, f32 threshold);
// The pad's value of axis 0..5; 0 for other numbers.
f32 input_pad_axis(const InputPadState* pad, u32 axis);

// ---------------------------------------------------------------------------
// Actions (the map is the caller's; one thread)

// Appends an action named name (not copied) and returns its id; -1 (logged) when the map is full.
i32 input_action_define(InputActionMap* map, const char* name);
// Id of the first action with exactly that name; -1 when none.
i32 input_action_find(const InputActionMap* map, const char* name);
// Bindings; an undefined id or a full binding list is logged and nothing is added.
void input_action_bind_key(InputActionMap* map, i32 action, u32 key);
void input_action_bind_button(InputActionMap* map, i32 action, u32 button);
void input_action_bind_axis(InputActionMap* map, i32 action, u32 axis, f32 direction, f32 threshold);
// Recomputes every action from the state; call after each input_state_apply_events.
void input_action_update(InputActionMap* map, const InputState* state);
// The action's field; 0 for an id that is not defined.
i32 input_action_down(const InputActionMap* map, i32 action);
i32 input_action_pressed(const InputActionMap* map, i32 action);
i32 input_action_released(const InputActionMap* map, i32 action);
f32 input_action_value(const InputActionMap* map, i32 action);
// 1 and clears the press latch when it was set, else 0.
i32 input_action_consume_press(InputActionMap* map, i32 action);
