// Raw HID game pads on the kernel's HID device nodes ("hidraw<N>" in the device directory), for
// pads the window system's game controllers do not read: arrivals and removals come from a watch
// on the device directory, the device information (bus, vendor, product) and whether a device is
// a generic-desktop game pad (usage page 1, usage 5) from its entry in the system's device tree,
// and reports are read without blocking, one report per read.
//
//   if (!os_hid_register()) ...;               // watch; queues an arrival per pad present
//   OsHidChange c; while (os_hid_poll_change(&c)) ...;
//   os_hid_open(h); u8 r[OS_HID_REPORT_MAX]; while ((n = os_hid_read(h, r, sizeof r)) > 0) ...;
//
// A device's handle is its node number N. Main thread only.
#pragma once

#include "qv/src/lib/base.h"

// Largest raw report record read at once (bytes).
#define OS_HID_REPORT_MAX 2048u
// Devices open for reading at once.
#define OS_HID_MAX_OPEN 8u

struct OsHidDeviceInfo {
    u32 bus;      // 3 USB, 5 Bluetooth
    u32 vendor;
    u32 product;
};

struct OsHidChange {
    b32 arrival;  // 1 arrival, 0 removal
    i32 handle;
};

// Where device nodes and the device tree's class directories are ("/dev" and "/sys/class"
// unless set; tests point them at a directory of their own). Takes effect at the next register.
void os_hid_set_roots(const char* device_dir, const char* class_dir);
// Starts watching the device directory (stopping an earlier watch and closing its devices) and
// queues an arrival for every game pad node present; 0 when the directory cannot be watched.
b32 os_hid_register();
void os_hid_unregister();
// Next arrival of a game pad node or removal of any HID node; 0 when none is waiting.
b32 os_hid_poll_change(OsHidChange* out);
// The device's bus, vendor and product; 0 when its entry cannot be read.
b32 os_hid_device_info(i32 handle, OsHidDeviceInfo* out);
// 1 when the device's report descriptor opens with a generic-desktop game pad collection.
b32 os_hid_is_game_pad(i32 handle);
// Opens the node for reading (1 when open, also when it already was); close forgets it.
b32 os_hid_open(i32 handle);
void os_hid_close(i32 handle);
// The next report of an open device: its size, 0 when none is waiting, -1 when the device is not
// open or can no longer be read.
i32 os_hid_read(i32 handle, u8* out, u32 capacity);
// 1 when the device node at `node_path` (a HID node "…/hidraw<N>" or an input node
// "…/input/event<N>") belongs to the same HID device as the handle.
b32 os_hid_is_device_of(i32 handle, const char* node_path);
// Whether a report descriptor opens with a generic-desktop game pad collection (exposed for tests).
b32 os_hid_descriptor_is_game_pad(const u8* descriptor, u32 size);
