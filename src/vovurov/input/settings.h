// The profile's settings: volumes, screen effects and the players' control
// bindings. Key codes are InputKey values (0..82) and button codes
// InputPadButton values (0..16), qv/src/engine/input.h; any other value is
// unbound. Stored in the profile document, so the field names are its keys.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() struct VovurovKeyBinds {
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

QV_REFLECT() struct VovurovPadBinds {
    i32 attack;
    i32 special;
    i32 jump;
    i32 shield;  // LT or RT makes the shield analogue
    i32 grab;
    i32 pause;
};

#define VOVUROV_SETTINGS_VERSION 1
#define VOVUROV_VOLUME_MAX 10

QV_REFLECT() struct VovurovSettings {
    u32 version;        // VOVUROV_SETTINGS_VERSION; any other value resets the settings
    i32 volume_master;  // 0..10
    i32 volume_sfx;     // 0..10
    i32 volume_ui;      // 0..10
    i32 shake;          // screen shake 0..10
    b32 hit_flash;
    b32 fullscreen;
    VovurovKeyBinds keys_p1;
    VovurovKeyBinds keys_p2;
    VovurovPadBinds pad_p1;
    VovurovPadBinds pad_p2;
};
static_assert(sizeof(VovurovSettings) == 196, "VovurovSettings is 196 bytes");
