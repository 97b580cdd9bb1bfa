// The players' control bindings as the profile's settings record holds them.
// Key codes are InputKey values (0..82) and button codes InputPadButton
// values (0..16), qv/src/engine/input.h; any other value is unbound.
#pragma once

#include "qv/src/lib/base.h"

struct VovurovKeyBinds {
    i32 attack;
    i32 special;
    i32 jump;
    i32 shield;
    i32 grab;
    i32 pause;
    i32 up;
    i32 down;
    i32 left;
    i32 right;
    i32 tilt;  // held: the movement keys give half a tilt instead of a full push
    i32 c_up;
    i32 c_down;
    i32 c_left;
    i32 c_right;
};

struct VovurovPadBinds {
    i32 attack;
    i32 special;
    i32 jump;
    i32 shield;  // LT or RT makes the shield analogue
    i32 grab;
    i32 pause;
};

// The part of the profile's settings that input mapping reads.
struct VovurovSettings {
    VovurovKeyBinds keys_p1;
    VovurovKeyBinds keys_p2;
    VovurovPadBinds pad_p1;
    VovurovPadBinds pad_p2;
};
