// Files dragged onto the window reach the engine's user-files queue (os_user_files.h) as one batch
// per drop, at the cursor. Three scripted commands simulate a hover and a drop without any window,
// and "drop_files_ole" drives the window's own drop path with real paths for end-to-end tests.
//
// The window system delivers drops, and the drag's moves over the window, through the window's
// event queue, so the drop target runs on the main thread inside the pump.
#pragma once

#include "qv/src/lib/base.h"

// Messages of drop_target.cpp (exact texts; tests compare against them).
#define DROP_MSG_THREAD_FAILED "drop target: failed to create its thread"
#define DROP_MSG_REGISTERED "drop target: registered on the window's drop events"
#define DROP_MSG_REGISTER_FAILED "drop target: RegisterDragDrop failed (hr %): files cannot be dropped"
#define DROP_MSG_OLE_QUEUED "command: drop_files_ole queued on the drop target thread"
#define DROP_MSG_OLE_NOT_REGISTERED "drop_files_ole: the drop target is not registered"
#define DROP_MSG_OLE_NO_DATA "drop_files_ole: no shell data object for the paths (hr %)"
#define DROP_MSG_DRAG_FILES "command: drag_files % file(s) at %,%"
#define DROP_MSG_DRAG_LEAVE "command: drag_leave"
#define DROP_MSG_DROP_FILES "command: drop_files % file(s) at %,% -> %"
#define DROP_MSG_PATH_TOO_LONG "drop target: a dropped path of % bytes is over % bytes, left out"

// Longest path a drop keeps (bytes, without the NUL); longer ones are left out whole.
#define DROP_PATH_MAX 4095u
// Files one drop keeps.
#define DROP_MAX_FILES 256u
// The result reported for "drop_files_ole" paths of which none could be used.
#define DROP_HR_INVALID_ARG 0x80070057u

// Registers "drop_files", "drag_files" and "drag_leave" (engine start-up).
void drop_commands_register();
// Windowed start-up: the drop target (here: the window's drop events) and "drop_files_ole".
void drop_target_start();
void drop_target_stop();
// Once the registration state is known, logs it exactly once (main loop).
void drop_target_log_status();
// From the pump: a drop begins, brings a file (path owned by the caller), or completes.
void drop_target_event(u32 kind, const char* path);
// From the pump: a drag is over the window at x, y (logical units). With files (`accepting`) the
// hover is set active with their count; a drag without files sets it inactive at the point.
void drop_target_hover(b32 accepting, f32 x, f32 y, i32 count);
// The drag left the window or was dropped on it: the hover ends. A drop's files then arrive at
// the drag's last point (when `has_point`), else at the cursor.
void drop_target_drag_end(b32 dropped, b32 has_point, f32 x, f32 y);
