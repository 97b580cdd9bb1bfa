// Up to four gamepads feed the engine's input: the window system's game controllers, and the
// PlayStation-class pads (DualShock 4 and DualSense families) the controllers do not know, whose
// raw HID reports are read from their device nodes and decoded here. Both fill the same four pad
// slots, which the main loop copies into the live InputFrame.
//
//   gamepad_init();                    // windowed start-up
//   gamepad_hid_pump();                // in the window's pump: raw HID arrivals, removals, reports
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

// Clears the slots and tables and registers for raw HID game pads; warns when the window system's
// game controllers did not start, and when the raw HID registration failed.
void gamepad_init();
// Polls the open controllers into their slots and, unless scripted commands drive input, copies the
// four slots into the live InputFrame; returns whether scripted input is active.
b32 gamepad_poll();
// A pad's report: either a game controller's state as the window system delivers it (device is
// its instance id; the state already in the engine's button order), or a raw HID record (device
// is the raw device's handle; `count` reports of `size` bytes each at `data`).
struct OsPadState;
struct GamepadHidReport {
    i32 device;
    const OsPadState* state;
    const u8* data;
    u32 size;
    u32 count;
};
// From the pump: a controller arrived (device is its device index; it is opened and tracked, at
// most GAMEPAD_MAX_DEVICES) or went away (device is its instance id; its slot is freed).
void gamepad_hid_device_change(b32 arrival, i32 device);
// A raw HID game pad arrived (its entry is added, at most GAMEPAD_MAX_DEVICES with the
// controllers) or went away (its slot is freed, its entry removed).
void gamepad_hid_raw_device_change(b32 arrival, i32 handle);
// Decodes a device's report into its slot, taking a slot first when it has none. A raw record
// adds its device when it is not in the table yet; raw devices of an unsupported kind or read by
// a game controller, untracked devices, and pads past the fourth while no slot is free are
// ignored. A raw record needs at least one report of at least 10 bytes; only the last is decoded.
void gamepad_hid_report(const GamepadHidReport* report);
// From the window's pump: raw HID arrivals and removals, then the waiting reports of every raw
// device this layer reads.
void gamepad_hid_pump();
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
