/*
 * Turns held keys or pad readings into the integer record that the simulation steps on. Each
 * device has its own mapper, and both produce the same ranges: sticks within -80..80, a trigger of
 * 0..140 and a button mask. The per-player entry point runs the keyboard mapper first and turns to
 * the pad only if that record came out entirely zero. Nothing is kept between calls, so a result
 * depends on the arguments alone.
 */
#include "src/vovurov/input/input_mapping.h"

#define KEY_STICK_FULL 80
#define KEY_STICK_TILT 40
#define STICK_MAX 80
#define TRIGGER_MAX 140

static i32 key_held(const InputState* input, i32 code) {
    // The range test comes before the array access, so an unbound code reads as not held. The
    // result is exactly 0 or 1 because the mappers subtract two of them to get an axis.
    return code >= 0 && code < (i32)INPUT_KEY_COUNT && input->keys[code].down != 0 ? 1 : 0;
}

static b32 pad_pressed(const InputPadState* pad, i32 code) {
    // The triggers are matched first because their press is judged from an analogue depth, not
    // from the buttons array.
    if (code == (i32)INPUT_PAD_LT) return pad->lt >= VOVUROV_PAD_PRESS_DEPTH;
    if (code == (i32)INPUT_PAD_RT) return pad->rt >= VOVUROV_PAD_PRESS_DEPTH;
    return code >= 0 && code < (i32)INPUT_PAD_BUTTON_COUNT && pad->buttons[code].down != 0;
}

// round(scale * v), halves away from zero, clamped to lo..hi; a value that
// is not a number reads as 0. The product is formed in double, where it is
// exact: in single precision a value just below a half (0.49999997) rounded
// up to 0.5 and then away from zero.
static i32 scaled_round(f32 v, i32 scale, i32 lo, i32 hi) {
    if (v != v) return 0;
    const f64 s = (f64)v * scale;
    // Clamping before the cast keeps infinities and oversized values out of the integer
    // conversion. With scale 80, -0.77 gives about -61.6, then -62.1, which truncates to -62.
    if (s >= hi) return hi;
    if (s <= lo) return lo;
    return (i32)(s >= 0.0 ? s + 0.5 : s - 0.5);
}

VovurovInput vovurov_input_from_keys(const InputState* input, const VovurovKeyBinds* b) {
    VovurovInput out = {};
    i32 m = key_held(input, b->tilt) ? KEY_STICK_TILT : KEY_STICK_FULL;
    // Opposite keys held together cancel to 0; right with tilt gives (1 - 0) * 40 = 40.
    out.stick_x = (i8)((key_held(input, b->right) - key_held(input, b->left)) * m);
    out.stick_y = (i8)((key_held(input, b->up) - key_held(input, b->down)) * m);
    out.cstick_x = (i8)((key_held(input, b->c_right) - key_held(input, b->c_left)) * STICK_MAX);
    out.cstick_y = (i8)((key_held(input, b->c_up) - key_held(input, b->c_down)) * STICK_MAX);
    u16 buttons = 0;
    if (key_held(input, b->attack)) buttons |= VOVUROV_BUTTON_ATTACK;
    if (key_held(input, b->special)) buttons |= VOVUROV_BUTTON_SPECIAL;
    if (key_held(input, b->jump)) buttons |= VOVUROV_BUTTON_JUMP;
    if (key_held(input, b->grab)) buttons |= VOVUROV_BUTTON_GRAB;
    if (key_held(input, b->pause)) buttons |= VOVUROV_BUTTON_PAUSE;
    if (key_held(input, b->shield)) {
        buttons |= VOVUROV_BUTTON_SHIELD_R;
        out.trigger = TRIGGER_MAX;
    }
    out.buttons = buttons;
    return out;
}

VovurovInput vovurov_input_from_pad(const InputPadState* pad, const VovurovPadBinds* b) {
    VovurovInput out = {};
    out.stick_x = (i8)scaled_round(pad->lx, STICK_MAX, -STICK_MAX, STICK_MAX);
    out.stick_y = (i8)scaled_round(pad->ly, STICK_MAX, -STICK_MAX, STICK_MAX);
    out.cstick_x = (i8)scaled_round(pad->rx, STICK_MAX, -STICK_MAX, STICK_MAX);
    out.cstick_y = (i8)scaled_round(pad->ry, STICK_MAX, -STICK_MAX, STICK_MAX);
    u16 buttons = 0;
    if (pad_pressed(pad, b->attack)) buttons |= VOVUROV_BUTTON_ATTACK;
    if (pad_pressed(pad, b->special)) buttons |= VOVUROV_BUTTON_SPECIAL;
    if (pad_pressed(pad, b->jump)) buttons |= VOVUROV_BUTTON_JUMP;
    if (pad_pressed(pad, b->grab)) buttons |= VOVUROV_BUTTON_GRAB;
    if (pad_pressed(pad, b->pause)) buttons |= VOVUROV_BUTTON_PAUSE;
    if (b->shield == (i32)INPUT_PAD_LT || b->shield == (i32)INPUT_PAD_RT) {
        // A trigger-bound shield is analogue; fully down it also counts as the button.
        b32 left = b->shield == (i32)INPUT_PAD_LT;
        // A trigger at 0.5 gives 70 without the button; at 0.95 it gives 133 and the button as
        // well.
        out.trigger = (u8)scaled_round(left ? pad->lt : pad->rt, TRIGGER_MAX, 0, TRIGGER_MAX);
        if (pad_pressed(pad, b->shield)) buttons |= left ? VOVUROV_BUTTON_SHIELD_L : VOVUROV_BUTTON_SHIELD_R;
    } else if (pad_pressed(pad, b->shield)) {
        buttons |= VOVUROV_BUTTON_SHIELD_R;
        out.trigger = TRIGGER_MAX;
    }
    out.buttons = buttons;
    return out;
}

VovurovInput vovurov_input_for_player(const InputState* input, const VovurovSettings* settings, i32 player) {
    VovurovInput none = {};
    if (player != 0 && player != 1) return none;
    VovurovInput keys = vovurov_input_from_keys(input, player == 0 ? &settings->keys_p1 : &settings->keys_p2);
    // The two records are never merged: one nonzero field here hides the whole pad for this call.
    // Tilt alone, or left held with right, leaves everything zero and so lets the pad through.
    if (keys.stick_x || keys.stick_y || keys.cstick_x || keys.cstick_y || keys.trigger || keys.buttons) return keys;
    const InputPadState* pad = &input->pads[player];
    if (!pad->connected) return keys;
    return vovurov_input_from_pad(pad, player == 0 ? &settings->pad_p1 : &settings->pad_p2);
}

b32 vovurov_pause_pressed(const InputState* input, const VovurovSettings* settings) {
    // Unlike the per-player input, other held keys do not hide a pad's pause button here.
    if (key_held(input, settings->keys_p1.pause) || key_held(input, settings->keys_p2.pause)) return 1;
    if (input->pads[0].connected && pad_pressed(&input->pads[0], settings->pad_p1.pause)) return 1;
    return input->pads[1].connected && pad_pressed(&input->pads[1], settings->pad_p2.pause);
}
