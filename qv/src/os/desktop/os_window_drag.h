// The live drag hover of the desktop window on X11 (inside the window layer of os_window.cpp).
// The window system answers the drag-and-drop protocol and delivers the drop itself, but tells
// nothing while a drag is over the window; this reads the protocol's messages as they pass
// through as window-manager events (enter, position, leave, drop), fetches the dragged file list
// into a helper window of its own (so the window system does not take it for a drop) and turns
// them into drag events (OS_WINDOW_EVENT_DRAG, OS_WINDOW_EVENT_DRAG_END).
#pragma once

#include "qv/src/lib/base.h"

struct OsWindowEvent;

// After the window is made (its window-system handle); returns 0 when the window is not on X11.
b32 os_window_drag_attach(void* sdl_window);
// A window-manager event's message: 1 when it became a drag event in `out`.
b32 os_window_drag_message(const void* sdl_wm_message, OsWindowEvent* out);
