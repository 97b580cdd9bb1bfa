// The desktop window on the window system (SDL2 on X11), and the game controllers that arrive
// through the same event queue. The engine's window layer (qv/src/entrypoint/window.h) turns the
// events into engine input; nothing here knows engine records.
//
//   if (!os_window_system_init()) ...;            // video and game controllers
//   OsWindow* w = os_window_create("Title", 1280, 720);   // hidden until os_window_show
//   OsWindowEvent e;
//   while (os_window_poll(&e)) { ...; os_window_event_release(&e); }
//
// Main thread only.
#pragma once

#include "qv/src/lib/base.h"

struct OsWindow;

enum OsWindowEventKind : u32 {
    OS_WINDOW_EVENT_NONE = 0,
    OS_WINDOW_EVENT_CLOSE = 1,          // the user asked to close the window
    OS_WINDOW_EVENT_QUIT = 2,           // the process was asked to quit
    OS_WINDOW_EVENT_RESIZED = 3,        // new logical size in ix, iy
    OS_WINDOW_EVENT_MINIMIZED = 4,
    OS_WINDOW_EVENT_RESTORED = 5,
    OS_WINDOW_EVENT_FOCUS = 6,          // pressed = gained
    OS_WINDOW_EVENT_MOVED = 7,
    OS_WINDOW_EVENT_KEY = 8,            // key (OS_KEY_*), pressed, repeat, mods
    OS_WINDOW_EVENT_MOUSE_MOTION = 9,   // relative motion in x, y (window units)
    OS_WINDOW_EVENT_MOUSE_BUTTON = 10,  // button 0 left, 1 right, 2 middle; others are not delivered
    OS_WINDOW_EVENT_WHEEL = 11,         // notches: x horizontal, y vertical (positive away from the user)
    OS_WINDOW_EVENT_TEXT = 12,          // UTF-8 in text
    OS_WINDOW_EVENT_PAD_ADDED = 13,     // pad_id: device index to open
    OS_WINDOW_EVENT_PAD_REMOVED = 14,   // pad_id: instance id
    OS_WINDOW_EVENT_DROP_BEGIN = 15,
    OS_WINDOW_EVENT_DROP_FILE = 16,     // path (released by os_window_event_release)
    OS_WINDOW_EVENT_DROP_COMPLETE = 17,
    OS_WINDOW_EVENT_DISPLAY = 18,       // the window moved to a display of another pixel ratio
    // A drag over the window at x, y (window units): pressed 1 while it carries files (ix of
    // them), 0 once for a drag that carries none.
    OS_WINDOW_EVENT_DRAG = 19,
    // The drag left the window (button 0) or was dropped on it (button 1); pressed 1 when x, y
    // hold its last point.
    OS_WINDOW_EVENT_DRAG_END = 20,
};

// Modifier bits of a key event.
#define OS_KEY_MOD_SHIFT 1u
#define OS_KEY_MOD_CTRL 2u
#define OS_KEY_MOD_ALT 4u

// Key codes of key events: the engine's key numbering 0..82 (letters, digits, F1..F12, arrows,
// editing keys, left and right modifiers, punctuation); OS_KEY_NONE for anything else.
#define OS_KEY_NONE 83u
#define OS_KEY_F4 39u

struct OsWindowEvent {
    u32 kind;   // OsWindowEventKind
    u32 key;    // key events
    b32 pressed;
    b32 repeat;
    u32 mods;
    u32 button;
    f32 x, y;
    i32 ix, iy;
    i32 pad_id;
    char text[32];    // UTF-8 text of a text event, NUL-terminated
    char* path;       // drop file; owned by the event until os_window_event_release
};

// Where the window is, for saving and restoring it (window-system units, outer position).
struct OsWindowPlacement {
    i32 x, y;           // client area's top-left on the desktop
    i32 width, height;  // client size
    b32 maximized;
    b32 minimized;
};

// Pad state in the engine's pad button order (bit 0 A, 1 B, 2 X, 3 Y, 4 LB, 5 RB, 8 Back, 9 Start,
// 10 LStick, 11 RStick, 12..15 d-pad up, down, left, right, 16 Guide) and raw axes.
struct OsPadState {
    u32 buttons;
    i16 axes[6];  // left x, left y, right x, right y (-32768..32767, y down), left and right trigger (0..32767)
};

// Starts the window system's video and game-controller parts; 0 when there is no display.
b32 os_window_system_init();
// A resizable window of that client size, hidden; null on failure.
OsWindow* os_window_create(const char* title, u32 width, u32 height);
// The display the environment names to open windows on (DISPLAY, else WAYLAND_DISPLAY); null for none.
const char* os_window_display_named();
// 1 when the window system started on a real display; 0 before it started, or when it could only
// fall back to drawing off the screen (the display named could not be reached).
b32 os_window_display_reached();
// The window system's words for its last failure (empty when it gave none); valid until its next call.
const char* os_window_last_error();
// The window system's handle for the GPU layer.
void* os_window_native(OsWindow* w);
void os_window_show(OsWindow* w);
// Takes the window off the screen (it still exists, and shows again with os_window_show).
void os_window_hide(OsWindow* w);
// Logical client size (window-system units) and the pixel size of the drawable.
void os_window_size(OsWindow* w, u32* width, u32* height);
void os_window_pixel_size(OsWindow* w, u32* width, u32* height);
// Drawable pixels per window unit (1.0 when unknown).
f32 os_window_pixel_ratio(OsWindow* w);
b32 os_window_minimized(OsWindow* w);
OsWindowPlacement os_window_get_placement(OsWindow* w);
void os_window_set_placement(OsWindow* w, const OsWindowPlacement* p);
// Asks for that client size (window-system units, each side at most 16384); the window system
// reports the size it grants with a RESIZED event, at once or some events later.
void os_window_set_size(OsWindow* w, u32 width, u32 height);
// 1 when the rectangle lies at least partly on a display and is no larger than the desktop.
b32 os_window_rect_usable(i32 x, i32 y, i32 width, i32 height);
// Borderless fullscreen on the window's display; 0 when the display could not be read.
b32 os_window_set_fullscreen(OsWindow* w, b32 on);
// Next event; 0 when the queue is empty.
b32 os_window_poll(OsWindowEvent* e);
void os_window_event_release(OsWindowEvent* e);
// Cursor in client units; relative mode hides the cursor and reports motion only.
void os_window_cursor_pos(OsWindow* w, i32* x, i32* y);
void os_window_set_relative_mouse(b32 on);
void os_window_warp_cursor(OsWindow* w, i32 x, i32 y);
// System cursor shapes 0..9 (arrow, I-beam, hand, resize N-S, W-E, NE-SW, NW-SE, move, not allowed,
// cross); other values are ignored.
void os_window_set_cursor_shape(u32 shape);
// Queues drop events as the window system would deliver them: begin, one file per path, complete.
b32 os_window_push_drop(const char* const* paths, u32 count);

// 1 when the window system's game-controller part started.
b32 os_pads_available();
// Game controllers: open a device index from a PAD_ADDED event (its instance id, or -1), close an
// instance, read an open instance's state (0 when not open).
i32 os_pad_open(i32 device_index);
void os_pad_close(i32 instance_id);
b32 os_pad_read(i32 instance_id, OsPadState* out);
// 1 when one of the window system's game controllers reads the raw HID device (os_hid.h handle).
b32 os_pads_know_hid(i32 hid_handle);
