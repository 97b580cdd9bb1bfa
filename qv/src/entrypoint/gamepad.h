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

// Clears the slots and tables; when the window system's game controllers did not start, warns
// that neither kind of pad will be seen.
void gamepad_init();
// Polls the open controllers into their slots and, unless scripted commands drive input, copies the
// four slots into the live InputFrame; returns whether scripted input is active.
b32 gamepad_poll();
// A pad's report as the window system delivers it: the controller (its instance id) and its
// state, already in the engine's button order.
struct OsPadState;
struct GamepadHidReport {
    i32 device;
    const OsPadState* state;
};
// From the pump: a controller arrived (device is its device index; it is opened and tracked, at
// most GAMEPAD_MAX_DEVICES) or went away (device is its instance id; its slot is freed).
void gamepad_hid_device_change(b32 arrival, i32 device);
// Decodes a tracked device's report into its slot, taking a slot first when it has none; reports
// of untracked devices, and of pads past the fourth while no slot is free, are ignored.
void gamepad_hid_report(const GamepadHidReport* report);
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
void gamepad_decode_controller(const OsPadState* state, InputPadFrame* out);
