/*
 * Feeds hand-built key and pad states to the mapping functions and checks the VovurovInput that
 * comes out. The first two tests call the keyboard and pad converters directly, with table cases
 * for scale, rounding, clamping and unbound codes. The last goes through vovurov_input_for_player,
 * which chooses between the two results, and vovurov_pause_pressed. The tests share the bindings
 * from binds() and otherwise start from zeroed state.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "src/vovurov/input/input_mapping.h"

// The lists fill the bind structs by position, so a field added or moved there shifts the keys
// after it. Player 1's shield sits on a trigger and player 2's on a shoulder button, which gives
// the pad test both kinds.
static VovurovSettings binds() {
    VovurovSettings s = {};
    s.keys_p1 = {INPUT_KEY_A + 9, INPUT_KEY_A + 10, INPUT_KEY_SPACE, INPUT_KEY_LEFT_SHIFT, INPUT_KEY_A + 11,
                 INPUT_KEY_ESCAPE, INPUT_KEY_A + 22, INPUT_KEY_A + 18, INPUT_KEY_A + 0, INPUT_KEY_A + 3,
                 INPUT_KEY_LEFT_CONTROL, INPUT_KEY_UP, INPUT_KEY_DOWN, INPUT_KEY_LEFT, INPUT_KEY_RIGHT};
    s.keys_p2 = {INPUT_KEY_0 + 1, INPUT_KEY_0 + 2, INPUT_KEY_0 + 3, INPUT_KEY_0 + 4, INPUT_KEY_0 + 5,
                 INPUT_KEY_BACKSPACE, 83, -1, 83, 83, 83, 83, 83, 83, 83};  // mostly unbound
    s.pad_p1 = {INPUT_PAD_A, INPUT_PAD_B, INPUT_PAD_X, INPUT_PAD_RT, INPUT_PAD_RB, INPUT_PAD_START};
    s.pad_p2 = {INPUT_PAD_A, INPUT_PAD_B, INPUT_PAD_Y, INPUT_PAD_LB, INPUT_PAD_RB, INPUT_PAD_START};
    return s;
}

static void hold(InputState* is, std::initializer_list<i32> keys) {
    for (i32 k : keys) is->keys[k].down = 1;
}

TEST(SimInputMapping, Keyboard) {
    const VovurovSettings s = binds();
    const VovurovKeyBinds& k = s.keys_p1;
    struct Case { std::initializer_list<i32> keys; i32 x, y, cx, cy; u8 trigger; u16 buttons; };
    // Full deflection is 80 and tilt halves it: right with tilt gives 80 / 2 = 40. Up and right
    // are positive, so down with left and tilt gives -40 on both axes, without shortening the
    // diagonal.
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0, 0},
        {{k.right}, 80, 0, 0, 0, 0, 0},
        {{k.left, k.right}, 0, 0, 0, 0, 0, 0},  // opposite keys cancel
        {{k.right, k.tilt}, 40, 0, 0, 0, 0, 0},
        {{k.down, k.left, k.tilt}, -40, -40, 0, 0, 0, 0},
        {{k.c_up, k.c_left}, 0, 0, -80, 80, 0, 0},
        {{k.shield}, 0, 0, 0, 0, 140, VOVUROV_BUTTON_SHIELD_R},
        {{k.attack, k.special, k.jump, k.grab, k.pause}, 0, 0, 0, 0, 0,
         VOVUROV_BUTTON_ATTACK | VOVUROV_BUTTON_SPECIAL | VOVUROV_BUTTON_JUMP | VOVUROV_BUTTON_GRAB | VOVUROV_BUTTON_PAUSE},
    };
    for (const Case& c : cases) {
        InputState is = {};
        hold(&is, c.keys);
        VovurovInput in = vovurov_input_from_keys(&is, &k);
        EXPECT_EQ(in.stick_x, c.x);
        EXPECT_EQ(in.stick_y, c.y);
        EXPECT_EQ(in.cstick_x, c.cx);
        EXPECT_EQ(in.cstick_y, c.cy);
        EXPECT_EQ(in.trigger, c.trigger);
        EXPECT_EQ(in.buttons, c.buttons);
        EXPECT_EQ(in.reserved, 0);
    }

    // Unbound codes (83, -1, anything past 82) are never pressed.
    InputState all = {};
    // With the real keys all down, an unbound code that reached one of them would show as a press.
    for (i32 i = 0; i < (i32)INPUT_KEY_COUNT; i++) all.keys[i].down = 1;
    VovurovKeyBinds none;
    // Walks the struct as an array of i32, which holds while its fields are all i32; even fields
    // get -1 and odd ones 83.
    i32* fields = (i32*)&none;
    for (size_t i = 0; i < sizeof(none) / sizeof(i32); i++) fields[i] = i % 2 ? 83 : -1;
    VovurovInput in = vovurov_input_from_keys(&all, &none);
    VovurovInput zero = {};
    EXPECT_EQ(memcmp(&in, &zero, sizeof(in)), 0);
}

TEST(SimInputMapping, Pad) {
    const VovurovSettings s = binds();
    // Halves round away from zero: 0.03125 * 80 = 2.5 gives 3, and -2.5 gives -3. Just below a
    // half, adding 0.5 in float and truncating would go wrong, since 0.49999997 + 0.5 rounds to 1.
    // 1.5 is clamped to 80 and NaN reads as 0.
    struct Axis { f32 v; i32 byte; };
    // 0.00624999963 and -0.0437499993 are the floats nearest below 0.00625 and 0.04375 in size:
    // 80 times them is 0.49999997 and -3.49999994, which round toward zero.
    for (const Axis& a : {Axis{0.005f, 0}, Axis{0.01f, 1}, Axis{-1.0f, -80}, Axis{1.5f, 80}, Axis{0.03125f, 3}, Axis{-0.03125f, -3},
                          Axis{0.5f, 40}, Axis{NAN, 0}, Axis{0.00624999963f, 0}, Axis{0.00625f, 1},
                          Axis{-0.0437499993f, -3}}) {
        InputPadState pad = {};
        pad.connected = 1;
        pad.lx = a.v;
        pad.ry = a.v;
        VovurovInput in = vovurov_input_from_pad(&pad, &s.pad_p1);
        EXPECT_EQ(in.stick_x, a.byte) << a.v;
        EXPECT_EQ(in.cstick_y, a.byte) << a.v;
    }

    // A trigger-bound shield is analogue; at 0.9 it adds the button.
    struct Trigger { i32 bind; f32 lt, rt; u8 trigger; u16 buttons; };
    // Travel scales to 140: 0.5 gives 70 without the button, 0.9 gives 126 with it. The bound side
    // picks SHIELD_L or SHIELD_R.
    const Trigger triggers[] = {
        {INPUT_PAD_RT, 0.0f, 0.5f, 70, 0},
        {INPUT_PAD_RT, 0.0f, 0.00357142836f, 0, 0},  // 140 times it is 0.49999997
        {INPUT_PAD_RT, 0.0f, 0.9f, 126, VOVUROV_BUTTON_SHIELD_R},
        {INPUT_PAD_RT, 1.0f, 0.0f, 0, 0},  // the other trigger does nothing
        {INPUT_PAD_LT, 1.0f, 0.0f, 140, VOVUROV_BUTTON_SHIELD_L},
    };
    for (const Trigger& t : triggers) {
        // The pad is left unconnected: the converter gives its input all the same, and
        // vovurov_input_for_player is where the flag counts.
        InputPadState pad = {};
        pad.lt = t.lt;
        pad.rt = t.rt;
        VovurovPadBinds b = s.pad_p1;
        b.shield = t.bind;
        VovurovInput in = vovurov_input_from_pad(&pad, &b);
        EXPECT_EQ(in.trigger, t.trigger) << t.lt << " " << t.rt;
        EXPECT_EQ(in.buttons, t.buttons) << t.lt << " " << t.rt;
    }

    // A button-bound shield is digital; triggers can be bound to actions too.
    InputPadState pad = {};
    pad.buttons[INPUT_PAD_LB].down = 1;
    pad.buttons[INPUT_PAD_A].down = 1;
    pad.buttons[INPUT_PAD_Y].down = 1;
    VovurovInput in = vovurov_input_from_pad(&pad, &s.pad_p2);
    // A button has no travel, so the shield reads as fully pressed, and it reports SHIELD_R though
    // LB is on the left.
    EXPECT_EQ(in.trigger, 140);
    EXPECT_EQ(in.buttons, VOVUROV_BUTTON_SHIELD_R | VOVUROV_BUTTON_ATTACK | VOVUROV_BUTTON_JUMP);
    VovurovPadBinds b = s.pad_p2;
    b.attack = INPUT_PAD_LT;
    b.jump = 17;  // unbound
    pad = {};
    pad.lt = 0.95f;
    pad.buttons[INPUT_PAD_Y].down = 1;
    in = vovurov_input_from_pad(&pad, &b);
    EXPECT_EQ(in.buttons, VOVUROV_BUTTON_ATTACK);
}

TEST(SimInputMapping, KeyboardWinsThenPad) {
    const VovurovSettings s = binds();
    InputState is = {};
    is.pads[0].connected = 1;
    is.pads[0].lx = -1.0f;
    is.pads[1].lx = 1.0f;  // player 2's pad is not connected
    VovurovInput in = vovurov_input_for_player(&is, &s, 0);
    EXPECT_EQ(in.stick_x, -80);  // nothing on the keyboard: the pad
    // One key is enough to take the keyboard result whole; the two are not merged, or stick_x
    // would stay -80.
    is.keys[s.keys_p1.shield].down = 1;
    in = vovurov_input_for_player(&is, &s, 0);
    EXPECT_EQ(in.stick_x, 0);  // the shield key alone hides the pad
    EXPECT_EQ(in.trigger, 140);
    EXPECT_EQ(in.buttons, VOVUROV_BUTTON_SHIELD_R);
    in = vovurov_input_for_player(&is, &s, 1);
    EXPECT_EQ(in.stick_x, 0);  // disconnected pad: the empty keyboard result
    is.pads[1].connected = 1;
    in = vovurov_input_for_player(&is, &s, 1);
    EXPECT_EQ(in.stick_x, 80);
    in = vovurov_input_for_player(&is, &s, 2);
    // Player index 2 gets a neutral stick: reading either pad would give -80 or 80 here.
    EXPECT_EQ(in.stick_x, 0);

    // Pause: either player's key, or a connected pad's bound button.
    is = {};
    EXPECT_FALSE(vovurov_pause_pressed(&is, &s));
    is.keys[s.keys_p2.pause].down = 1;
    EXPECT_TRUE(vovurov_pause_pressed(&is, &s));
    is = {};
    is.pads[1].buttons[INPUT_PAD_START].down = 1;
    EXPECT_FALSE(vovurov_pause_pressed(&is, &s));
    is.pads[1].connected = 1;
    EXPECT_TRUE(vovurov_pause_pressed(&is, &s));
}
