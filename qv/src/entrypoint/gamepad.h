// Up to four gamepads feed the engine's input: the window system's game controllers, and the
// decoder of PlayStation-class HID reports (DualShock 4 and DualSense families). Both fill the same
// four pad slots, which the main loop copies into the live InputFrame.
//
//   gamepad_init();                    // windowed start-up
//   gamepad_poll();                    // every main-loop iteration
//
// Main thread only.
#pragma once

#include "qv/src/lib/base.h"

struct InputPadFrame;

// Messages of gamepad.cpp (exact texts; tests compare against them).
#define GAMEPAD_MSG_CONTROLLERS_UNAVAILABLE "gamepad: XInput unavailable, Xbox-class pads disabled"
#define GAMEPAD_MSG_HID_UNAVAILABLE "gamepad: raw input HID registration failed, PlayStation pads disabled"

#define GAMEPAD_SLOTS 4
#define GAMEPAD_MAX_DEVICES 8
// A trigger sets its button bit above this.
#define GAMEPAD_TRIGGER_THRESHOLD 0.1176f

// HID device kinds.
#define GAMEPAD_HID_UNSUPPORTED 0
#define GAMEPAD_HID_DUALSHOCK4 1
#define GAMEPAD_HID_DUALSENSE 2

// Clears the slots; warns when the game controllers are unavailable, and once that raw HID
// reports are not delivered on this platform.
void gamepad_init();
// Polls the open controllers into their slots and, unless scripted commands drive input, copies the
// four slots into the live InputFrame; returns whether scripted input is active.
b32 gamepad_poll();
// From the pump: a controller arrived (its device index) or went away (its instance id).
void gamepad_device_added(i32 device_index);
void gamepad_device_removed(i32 instance_id);
// First free slot 0..3 (marked used, connected 1, all else zero), or -1.
i32 gamepad_slot_alloc();
void gamepad_slot_free(i32 slot);
// The slot's block (null out of range).
const InputPadFrame* gamepad_slot(u32 slot);
// Kind from a HID device's vendor and product ids.
u32 gamepad_hid_kind(u32 vendor, u32 product);
// Decodes a HID input report of a device kind; 1 when decoded.
b32 gamepad_hid_parse(u32 kind, const u8* report, u32 size, InputPadFrame* out);
// Decodes a controller's raw state (OsPadState layout: buttons, six i16 axes) into a pad block.
struct OsPadState;
void gamepad_decode_controller(const OsPadState* state, InputPadFrame* out);
