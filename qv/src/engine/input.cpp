/*
 * Folds a frame's event list and gamepad snapshot into a persistent input state, then evaluates
 * named actions from that state. input_state_apply_events has to run first in a frame, because it
 * clears the previous edges and sets the new ones; input_action_update and the drag helper read
 * the result. Buttons share one convention: pressed and released last one frame, and down stays
 * set through the frame of the release. Touches also drive the left mouse button, so mouse code
 * works on touch screens. Pointer lock is the one piece of state held outside the caller's
 * structures.
 */
#include "qv/src/engine/input.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_app.h"

// The position in this table is the key code, so the order has to match the key constants. An
// entry left out at the end would be null, and name_index would pass it to strlen.
static const char* const k_key_names[INPUT_KEY_COUNT] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "F1", "F2", "F3", "F4", "F5",
    "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Up", "Down", "Left", "Right", "Space", "Enter", "Escape",
    "Tab", "Backspace", "Delete", "Insert", "Home", "End", "Page Up", "Page Down", "Left Shift",
    "Right Shift", "Left Control", "Right Control", "Left Alt", "Right Alt", "Mouse Left", "Mouse Right",
    "Mouse Middle", "BracketLeft", "BracketRight", "Backquote", "Minus", "Equal", "Semicolon", "Quote",
    "Comma", "Period", "Slash", "Backslash",
};

// Indexed by button number, the same number apply_pads uses as the bit position in the frame's
// button mask.
static const char* const k_pad_button_names[INPUT_PAD_BUTTON_COUNT] = {
    "A", "B", "X", "Y", "LB", "RB", "LT", "RT", "Back", "Start", "LStick", "RStick",
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Guide",
};

// The window layer confines and hides the cursor while this is set; a headless run only keeps
// the state.
static i32 g_pointer_locked;

static i32 name_index(const char* const* names, u32 count, const char* name, u32 length) {
    if (!name) return -1;
    for (u32 i = 0; i < count; ++i) {
        // The lengths are compared first, so the name needs no terminator and a prefix does not
        // match: "F1" with length 2 skips "F10". The match is case sensitive.
        if (strlen(names[i]) == length && memcmp(names[i], name, length) == 0) return (i32)i;
    }
    return -1;
}

const char* input_key_name(u32 key) { return key < INPUT_KEY_COUNT ? k_key_names[key] : nullptr; }

i32 input_key_from_name(const char* name, u32 length) {
    return name_index(k_key_names, INPUT_KEY_COUNT, name, length);
}

const char* input_pad_button_name(u32 button) {
    return button < INPUT_PAD_BUTTON_COUNT ? k_pad_button_names[button] : nullptr;
}

i32 input_pad_button_from_name(const char* name, u32 length) {
    return name_index(k_pad_button_names, INPUT_PAD_BUTTON_COUNT, name, length);
}

// ---------------------------------------------------------------------------
// State

void input_state_init(InputState* state) {
    memset(state, 0, sizeof *state);
    state->last_device = os_is_touch_device() ? INPUT_DEVICE_TOUCH : INPUT_DEVICE_KEYBOARD_MOUSE;
}

// Returns the index of the first key press that follows a key release in the same frame, or the
// event count if there is none. For A down, A up, A down it returns 2. Applied in one go, that
// second press would set no new edge, since apply_event keeps down set after a release. The
// release may be of a different key, so A up, B down also cuts, at 1.
u32 input_frame_press_cut(const InputFrame* frame) {
    const u32 count = frame->event_count < INPUT_MAX_EVENTS ? frame->event_count : INPUT_MAX_EVENTS;
    b32 went_up = 0;
    for (u32 i = 0; i < count; ++i) {
        const InputEvent* e = &frame->events[i];
        if ((e->type != INPUT_EVENT_KEY_DOWN && e->type != INPUT_EVENT_KEY_UP) || e->key >= INPUT_KEY_COUNT) continue;
        if (e->type == INPUT_EVENT_KEY_UP) {
            went_up = 1;
        } else if (went_up) {
            return i;
        }
    }
    return count;
}

// Starts a frame for n keys or buttons: edges clear, a released one is up. Without branches, so
// that the compiler runs it over several records at once (it runs every frame over every key).
static void begin_triples(InputButtonState* b, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        // The comparison gives 1 or 0, negated to all ones or zero: a button without a release
        // keeps down, a released one loses it. This has to come before released is cleared two
        // lines below.
        b[i].down &= -(i32)(b[i].released == 0);
        b[i].pressed = 0;
        b[i].released = 0;
    }
}

// device_changed stays set for the rest of the frame, even if a later event switches back to the
// device the frame started with.
static void set_device(InputState* state, u32 device) {
    if (state->last_device != device) state->device_changed = 1;
    state->last_device = device;
}

// A touch that ended this frame is still active until the next frame begins, so it is found here
// too.
static InputTouch* active_touch(InputState* state, u32 id) {
    for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) {
        InputTouch* t = &state->touches[i];
        if (t->active && t->id == id) return t;
    }
    return nullptr;
}

static void touch_move(InputTouch* t, const InputEvent* e, f32 time) {
    // The old position is saved before it is overwritten. After moves from 10 to 12 to 15 in one
    // frame, prev_x is 12 and x is 15.
    t->prev_x = t->x;
    t->prev_y = t->y;
    t->time = time;
    t->x = e->x;
    t->y = e->y;
}

static void apply_event(InputState* state, const InputEvent* e, f32 time) {
    switch (e->type) {
    case INPUT_EVENT_KEY_DOWN:
    case INPUT_EVENT_KEY_UP: {
        // Comes before the range check, so a key without a code still marks the keyboard and mouse
        // as the device in use.
        set_device(state, INPUT_DEVICE_KEYBOARD_MOUSE);
        if (e->key >= INPUT_KEY_COUNT) break;
        InputButtonState* k = &state->keys[e->key];
        if (e->type == INPUT_EVENT_KEY_DOWN) {
            // A repeated down event for a held key sets no second press edge.
            if (!k->down) k->pressed = 1;
            k->down = 1;
        } else {
            // down stays set until the next frame begins, so a tap reads as down, pressed and released.
            k->released = k->down;
        }
        break;
    }
    case INPUT_EVENT_SCROLL:
        state->wheel_x = e->scroll_x;
        state->wheel_y = e->x;
        set_device(state, INPUT_DEVICE_KEYBOARD_MOUSE);
        break;
    case INPUT_EVENT_CHAR:
        if (state->char_count < INPUT_MAX_CHARS) {
            state->chars[state->char_count++] = e->codepoint;
        } else {
            QV_WARN("engine", INPUT_MSG_CHARACTER_BUFFER_OVERFLOW_MAX, (u32)INPUT_MAX_CHARS, e->codepoint);
        }
        break;
    case INPUT_EVENT_TEXT: {
        u32 n = 0;
        // Copies at most INPUT_TEXT_MAX bytes and then writes a terminator at index n, so the
        // state's buffer needs room for one byte more. A null text gives an empty string that
        // still counts as submitted.
        if (e->text) {
            while (n < INPUT_TEXT_MAX && e->text[n]) ++n;
            memcpy(state->text, e->text, n);
        }
        state->text[n] = 0;
        state->text_tag = e->tag;
        state->text_submitted = 1;
        break;
    }
    case INPUT_EVENT_TOUCH_BEGIN: {
        set_device(state, INPUT_DEVICE_TOUCH);
        InputTouch* t = nullptr;
        // Takes the first free slot. A touch that ended earlier in this frame still occupies its
        // slot. When no slot is free the touch is dropped, and its later move and end events find
        // no match and do nothing.
        for (u32 i = 0; i < INPUT_MAX_TOUCHES && !t; ++i) {
            if (!state->touches[i].active) t = &state->touches[i];
        }
        if (!t) {
            QV_INFO("engine", INPUT_MSG_TOO_MANY_CONCURRENT_TOUCHES, (u32)INPUT_MAX_TOUCHES, e->touch_id);
            break;
        }
        t->id = e->touch_id;
        t->active = 1;
        t->began = 1;
        t->ended = 0;
        t->consumed = 0;
        // Start, current and previous position all begin equal, so a new touch shows no movement.
        t->start_x = t->x = t->prev_x = e->x;
        t->start_y = t->y = t->prev_y = e->y;
        t->start_time = t->time = time;
        break;
    }
    case INPUT_EVENT_TOUCH_END: {
        set_device(state, INPUT_DEVICE_TOUCH);
        InputTouch* t = active_touch(state, e->touch_id);
        if (!t) break;
        t->ended = 1;
        t->began = 0;
        touch_move(t, e, time);
        break;
    }
    case INPUT_EVENT_TOUCH_MOVE: {
        set_device(state, INPUT_DEVICE_TOUCH);
        InputTouch* t = active_touch(state, e->touch_id);
        if (t) touch_move(t, e, time);
        break;
    }
    default:
        break;
    }
}

// Pads arrive as a snapshot of held buttons, not as events, so edges come from comparing the
// snapshot with the stored down flags. A disconnected pad counts as holding nothing, which
// releases whatever was held on it.
static void apply_pads(InputState* state, const InputFrame* frame) {
    for (u32 p = 0; p < INPUT_MAX_PADS; ++p) {
        const InputPadFrame* in = &frame->pads[p];
        InputPadState* pad = &state->pads[p];
        const i32 connected = in->connected ? 1 : 0;
        // Both connection edges compare with the previous frame's flag and so must be computed
        // before it is overwritten.
        pad->connected_now = connected && !pad->connected;
        pad->disconnected_now = !connected && pad->connected;
        pad->connected = connected;
        b32 newly_pressed = 0;
        for (u32 b = 0; b < INPUT_PAD_BUTTON_COUNT; ++b) {
            InputButtonState* s = &pad->buttons[b];
            if (connected && (in->buttons & (1u << b))) {
                if (!s->down) {
                    s->down = 1;
                    s->pressed = 1;
                    newly_pressed = 1;
                }
            } else if (s->down) {
                s->released = 1;
            }
        }
        if (connected) {
            pad->lx = in->lx;
            pad->ly = in->ly;
            pad->rx = in->rx;
            pad->ry = in->ry;
            pad->lt = in->lt;
            pad->rt = in->rt;
        } else {
            // Without this a stick held while the pad disconnects would keep its last deflection.
            pad->lx = pad->ly = pad->rx = pad->ry = pad->lt = pad->rt = 0.0f;
        }
        // Squared lengths avoid a square root. Deflection beyond a radius of 0.25 counts as use:
        // (0.2, 0.2) gives 0.08, above 0.0625, while (0.15, 0.15) gives 0.045 and is ignored as
        // drift. Trigger axes are not tested here. If several pads are in use, the highest index
        // becomes last_pad.
        const f32 l2 = pad->lx * pad->lx + pad->ly * pad->ly;
        const f32 r2 = pad->rx * pad->rx + pad->ry * pad->ry;
        if (newly_pressed || l2 > 0.25f * 0.25f || r2 > 0.25f * 0.25f) {
            state->last_pad = p;
            set_device(state, INPUT_DEVICE_GAMEPAD);
        }
    }
}

// The emulated left mouse button: a touch that begins presses it, and it follows that touch.
static void apply_touch_mouse(InputState* state) {
    InputButtonState* mouse = &state->keys[INPUT_KEY_MOUSE_LEFT];
    // While a touch owns the button, the pointer follows that touch alone and other fingers are
    // ignored.
    if (state->touch_mouse) {
        InputTouch* t = active_touch(state, state->touch_mouse_id);
        if (t && !t->consumed) {
            state->pointer_x = t->x;
            state->pointer_y = t->y;
            if (t->ended) {
                if (mouse->down) mouse->released = 1;
                state->touch_mouse = 0;
            }
            return;
        }
        // The owning touch was consumed or is gone. The button is cleared without a release edge,
        // so code waiting for a click does not see one.
        mouse->down = mouse->pressed = mouse->released = 0;
        state->touch_mouse = 0;
    }
    InputTouch* t = nullptr;
    for (u32 i = 0; i < INPUT_MAX_TOUCHES && !t; ++i) {
        InputTouch* c = &state->touches[i];
        if ((c->active || c->ended) && !c->consumed) t = c;
    }
    if (!t) return;
    state->pointer_x = t->x;
    state->pointer_y = t->y;
    // Only a touch that began this frame presses the button, so a finger already resting on the
    // screen moves the pointer but does not click.
    if (t->began && !mouse->down) {
        mouse->down = 1;
        mouse->pressed = 1;
        state->touch_mouse = t->ended ? 0 : 1;
        state->touch_mouse_id = t->id;
    }
    if (t->ended && mouse->down) mouse->released = 1;
}

// The order matters: old edges are cleared, events applied, focus loss handled, pads compared, and
// the touch emulation runs last because it reads the final touches and overrides the pointer.
void input_state_apply_events(InputState* state, const InputFrame* frame, f32 time) {
    begin_triples(state->keys, INPUT_KEY_COUNT);
    for (u32 p = 0; p < INPUT_MAX_PADS; ++p) begin_triples(state->pads[p].buttons, INPUT_PAD_BUTTON_COUNT);
    state->wheel_x = state->wheel_y = 0.0f;
    state->char_count = 0;
    state->text_submitted = 0;
    for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) {
        InputTouch* t = &state->touches[i];
        if (!t->active && !t->ended) continue;
        // Lets a resting touch read as not moving, since it may get no event this frame.
        t->prev_x = t->x;
        t->prev_y = t->y;
        t->began = 0;
        // The slot is freed one frame after the touch ended, so readers get a whole frame in which
        // to see ended.
        if (t->ended) t->active = t->ended = 0;
    }
    state->device_changed = 0;

    if (frame->delta_x != 0.0f || frame->delta_y != 0.0f) set_device(state, INPUT_DEVICE_KEYBOARD_MOUSE);

    const u32 count = frame->event_count < INPUT_MAX_EVENTS ? frame->event_count : INPUT_MAX_EVENTS;
    for (u32 i = 0; i < count; ++i) apply_event(state, &frame->events[i], time);

    // Releases everything held, because a key let go while another window has focus may never send
    // its up event. Running after the events, it also covers keys pressed in this same frame. Pads
    // need no such step, as their state is compared anew each frame.
    if (frame->focus_lost) {
        for (u32 k = 0; k < INPUT_KEY_COUNT; ++k) {
            if (state->keys[k].down) state->keys[k].released = 1;
        }
        for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) {
            if (state->touches[i].active) {
                state->touches[i].ended = 1;
                state->touches[i].began = 0;
            }
        }
    }

    apply_pads(state, frame);

    // Has to precede apply_touch_mouse, which replaces this position while a touch is driving the
    // pointer.
    state->pointer_x = frame->pointer_x;
    state->pointer_y = frame->pointer_y;
    state->delta_x = frame->delta_x;
    state->delta_y = frame->delta_y;

    apply_touch_mouse(state);
}

// Takes a touch away from the mouse emulation, for example when another control has claimed it.
// The mark lasts until the slot is used by a new touch. An unknown id is ignored.
void input_touch_consume(InputState* state, u32 touch_id) {
    InputTouch* t = active_touch(state, touch_id);
    if (!t) return;
    t->consumed = 1;
    if (state->touch_mouse && state->touch_mouse_id == touch_id) input_touch_mouse_reset(state);
}

// Drops the button without a release edge. The slot is shared with the real left mouse button, so
// that one is cleared as well.
void input_touch_mouse_reset(InputState* state) {
    InputButtonState* mouse = &state->keys[INPUT_KEY_MOUSE_LEFT];
    mouse->down = mouse->pressed = mouse->released = 0;
    state->touch_mouse = 0;
}

b32 input_pointer_lock_update(InputButtonState* lock, const InputState* state, b32 lock_request,
                              b32 unlock_request) {
    QV_ASSERT(is_main_thread());
    const i32 before = g_pointer_locked;
    // Locking needs the request and a left press in the same frame; a request alone changes
    // nothing.
    if (lock_request && !g_pointer_locked && state->keys[INPUT_KEY_MOUSE_LEFT].pressed) g_pointer_locked = 1;
    // Tested after the lock, so an unlock in the same frame wins. The state then equals the one
    // before, and neither edge is set.
    if ((state->keys[INPUT_KEY_ESCAPE].pressed || unlock_request) && g_pointer_locked) g_pointer_locked = 0;
    lock->down = g_pointer_locked;
    lock->pressed = g_pointer_locked && !before;
    lock->released = !g_pointer_locked && before;
    return g_pointer_locked;
}

void input_drag_delta(const InputButtonState* button, const InputState* state, f32* dx, f32* dy) {
    // The frame of the press is left out, as its movement may have happened before the button went
    // down. The release frame still counts, because down is still set in it.
    const b32 dragging = button->down && !button->pressed;
    if (dx) *dx = dragging ? state->delta_x : 0.0f;
    if (dy) *dy = dragging ? state->delta_y : 0.0f;
}

// Both dead zones divide in double and round to f32 once, so that the result is the f32 nearest
// to the exact quotient: a stick at 0.6 past a threshold of 0.2 reads 0.5, not above it (single
// precision gave 0.50000006, which counted as held).
f32 input_axis_deadzone(f32 value, f32 threshold) {
    const f32 a = fabsf(value);
    // Written as negated comparisons so that a NaN value or threshold gives 0. A threshold of 1 or
    // more is refused because the divisor below would be zero or negative.
    if (!(a > threshold) || !(threshold < 1.0f)) return 0.0f;
    f64 v = ((f64)a - (f64)threshold) / (1.0 - (f64)threshold);
    if (v > 1.0) v = 1.0;
    return value < 0.0f ? -(f32)v : (f32)v;
}

void input_stick_deadzone(f32* x, f32* y, f32 threshold) {
    // Works on the stick's length rather than on each axis, so the direction is kept. With (0.3,
    // 0.4) and a threshold of 0.2 the length is 0.5, the scale 0.3 / 0.8 = 0.375, and the result
    // (0.225, 0.3). A corner such as (1, 1) is limited to length 1.
    const f64 length = sqrt((f64)*x * *x + (f64)*y * *y);
    if (!(length > threshold) || !(threshold < 1.0f)) {
        *x = *y = 0.0f;
        return;
    }
    f64 scale = (length - threshold) / (1.0 - (f64)threshold);
    if (scale > 1.0) scale = 1.0;
    *x = (f32)(*x * scale / length);
    *y = (f32)(*y * scale / length);
}

f32 input_pad_axis(const InputPadState* pad, u32 axis) {
    switch (axis) {
    case INPUT_PAD_AXIS_LX: return pad->lx;
    case INPUT_PAD_AXIS_LY: return pad->ly;
    case INPUT_PAD_AXIS_RX: return pad->rx;
    case INPUT_PAD_AXIS_RY: return pad->ry;
    case INPUT_PAD_AXIS_LT: return pad->lt;
    case INPUT_PAD_AXIS_RT: return pad->rt;
    // An unknown axis reads as centred; input_action_update relies on this, as it does not check
    // axis codes itself.
    default: return 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Actions

static InputAction* action_get(const InputActionMap* map, i32 action) {
    if (action < 0 || (u32)action >= map->count) return nullptr;
    // The const is cast away so that the getters and the functions that modify an action can share
    // this lookup.
    return (InputAction*)&map->actions[action];
}

// The returned id is the action's index, which stays valid because actions are only appended. The
// name pointer is stored, not copied, so the string must outlive the map. Duplicate names are
// accepted, and input_action_find returns the first.
i32 input_action_define(InputActionMap* map, const char* name) {
    if (map->count >= INPUT_MAX_ACTIONS) {
        QV_ERROR("engine", INPUT_MSG_ACTION_MAP_FULL, (u32)INPUT_MAX_ACTIONS, name);
        return -1;
    }
    InputAction* a = &map->actions[map->count];
    memset(a, 0, sizeof *a);
    a->name = name;
    return (i32)map->count++;
}

i32 input_action_find(const InputActionMap* map, const char* name) {
    if (!name) return -1;
    for (u32 i = 0; i < map->count; ++i) {
        if (map->actions[i].name && strcmp(map->actions[i].name, name) == 0) return (i32)i;
    }
    return -1;
}

static void action_bind(InputActionMap* map, i32 action, InputBinding binding) {
    InputAction* a = action_get(map, action);
    if (!a) {
        QV_ERROR("engine", INPUT_MSG_ACTION_ID_NOT, action);
        return;
    }
    if (a->binding_count >= INPUT_MAX_BINDINGS) {
        QV_ERROR("engine", INPUT_MSG_ACTION_HAS_NO, a->name, (u32)INPUT_MAX_BINDINGS);
        return;
    }
    a->bindings[a->binding_count++] = binding;
}

void input_action_bind_key(InputActionMap* map, i32 action, u32 key) {
    action_bind(map, action, InputBinding{INPUT_BINDING_KEY, key, 0.0f, 0.0f});
}

void input_action_bind_button(InputActionMap* map, i32 action, u32 button) {
    action_bind(map, action, InputBinding{INPUT_BINDING_PAD_BUTTON, button, 0.0f, 0.0f});
}

void input_action_bind_axis(InputActionMap* map, i32 action, u32 axis, f32 direction, f32 threshold) {
    // Only the sign of direction is used: -3 becomes -1, and 0 becomes 1.
    action_bind(map, action, InputBinding{INPUT_BINDING_PAD_AXIS, axis, direction < 0.0f ? -1.0f : 1.0f, threshold});
}

void input_action_update(InputActionMap* map, const InputState* state) {
    for (u32 i = 0; i < map->count; ++i) {
        InputAction* a = &map->actions[i];
        i32 held = 0, pressed = 0, released = 0, axis_held = 0;
        f32 axis_value = 0.0f;
        for (u32 b = 0; b < a->binding_count; ++b) {
            const InputBinding* bind = &a->bindings[b];
            if (bind->kind == INPUT_BINDING_KEY) {
                if (bind->code >= INPUT_KEY_COUNT) continue;
                const InputButtonState* k = &state->keys[bind->code];
                // A key released this frame still has down set, so it is excluded here. A tap
                // within one frame therefore gives pressed and released, but not down.
                if (k->down && !k->released) held = 1;
                pressed |= k->pressed;
                released |= k->released;
            } else if (bind->kind == INPUT_BINDING_PAD_BUTTON) {
                if (bind->code >= INPUT_PAD_BUTTON_COUNT) continue;
                for (u32 p = 0; p < INPUT_MAX_PADS; ++p) {
                    if (!state->pads[p].connected) continue;
                    const InputButtonState* k = &state->pads[p].buttons[bind->code];
                    if (k->down && !k->released) held = 1;
                    pressed |= k->pressed;
                    released |= k->released;
                }
            } else if (bind->kind == INPUT_BINDING_PAD_AXIS) {
                for (u32 p = 0; p < INPUT_MAX_PADS; ++p) {
                    if (!state->pads[p].connected) continue;
                    // Multiplying by the direction makes the wanted half of the axis positive.
                    // With direction -1 and threshold 0.2, a raw -0.8 becomes -0.75 and then 0.75,
                    // which counts as held; a push the other way is negative and fails both tests.
                    const f32 v =
                        input_axis_deadzone(input_pad_axis(&state->pads[p], bind->code), bind->threshold) *
                        bind->direction;
                    if (v > 0.5f) axis_held = 1;
                    if (v > axis_value) axis_value = v;
                }
            }
        }
        // An axis has no edges of its own, so they come from comparing with axis_held of the
        // previous update, which is why that field is stored last.
        a->pressed = (pressed || (axis_held && !a->axis_held)) ? 1 : 0;
        a->released = (released || (!axis_held && a->axis_held)) ? 1 : 0;
        a->down = held || axis_held;
        a->value = held ? 1.0f : axis_value;
        // Unlike pressed, the latch survives later updates until input_action_consume_press takes
        // it, so code that runs less often than the update does not miss a press. Several presses
        // before that count as one.
        a->pressed_latch |= a->pressed;
        a->axis_held = axis_held;
    }
}

i32 input_action_down(const InputActionMap* map, i32 action) {
    const InputAction* a = action_get(map, action);
    return a ? a->down : 0;
}

i32 input_action_pressed(const InputActionMap* map, i32 action) {
    const InputAction* a = action_get(map, action);
    return a ? a->pressed : 0;
}

i32 input_action_released(const InputActionMap* map, i32 action) {
    const InputAction* a = action_get(map, action);
    return a ? a->released : 0;
}

f32 input_action_value(const InputActionMap* map, i32 action) {
    const InputAction* a = action_get(map, action);
    return a ? a->value : 0.0f;
}

i32 input_action_consume_press(InputActionMap* map, i32 action) {
    InputAction* a = action_get(map, action);
    if (!a || !a->pressed_latch) return 0;
    a->pressed_latch = 0;
    return 1;
}
