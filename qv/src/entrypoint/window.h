// The desktop window of a windowed run and everything the engine reads from it: creation, the
// per-frame message pump with keyboard, mouse, text and pads, the cursor (position, lock, shape),
// the logical size and pixel ratios, resizing, borderless fullscreen and the saved placement
// "window.dat"; and the calls by which any code injects input into the live InputFrame.
//
//   if (!window_create(w, h)) return 1;          // start-up, windowed only
//   window_placement_restore();                  // shows the window
//   each main-loop iteration: window_pump();
//
// Main thread only, except where a function says otherwise.
#pragma once

#include "qv/src/lib/base.h"

struct InputFrame;

// Messages of window.cpp (exact texts; tests compare against them).
#define WINDOW_MSG_REGISTER_CLASS "Failed to register window class"
#define WINDOW_MSG_CREATE "Failed to create window"
// Said after either failure above: why, and how to play without a window.
#define WINDOW_MSG_NO_DISPLAY                                                                          \
    "window: there is no display to open it on (neither DISPLAY nor WAYLAND_DISPLAY is set); run with " \
    "--headless to play without one (scripts/run does so when DISPLAY is not set)"
#define WINDOW_MSG_DISPLAY_UNREACHABLE                                                       \
    "window: the display \"%\" cannot be reached; run with --headless to play without one " \
    "(scripts/run does so when DISPLAY is not set)"
#define WINDOW_MSG_SYSTEM_SAID "window: the window system says: %"
#define WINDOW_MSG_PATH_TOO_LONG "window: the placement path is over % bytes"
#define WINDOW_MSG_DROP_PATH_TOO_LONG "drop target: a dropped path of % bytes is over % bytes, left out"
#define WINDOW_MSG_RESIZE_NOT_GRANTED \
    "window: asked for %x%, the window system kept it at %x% (% frames later); the run goes on at that size"
// The system colour sampler does not exist on this platform: its three calls are fatal with this
// fixed text, kept word for word as the engine's callers and logs know it. Nothing calls them.
#define WINDOW_MSG_PICK_COLOR "win32: % unimplemented -- system colour sampler, see TODO(win32) above"

// What the placement file holds (64 bytes) and where its path may go (516 bytes with the NUL).
#define WINDOW_PLACEMENT_BYTES 64u
#define WINDOW_PLACEMENT_LENGTH 44u
#define WINDOW_PLACEMENT_PATH_CAPACITY 516u
// Events a frame carries; further ones wait for the next frames.
#define WINDOW_EVENT_BACKLOG 256u
// Frames a size asked of the window may take to reach the engine and the swap chain before the
// run goes on at the size the window has.
#define WINDOW_RESIZE_WAIT_FRAMES 120u

struct WindowInfo {
    u32 width, height;  // logical
    f32 dpr;            // render pixel ratio
    f32 safe_area[4];   // in the order the last resize received them
};

// Window and size.
b32 window_create(u32 client_width, u32 client_height);
// Takes the window off the screen while the process lives on (the run is ending).
void window_hide();
// The window's client size in logical units (0 x 0 without a window).
void window_logical_size(u32* width, u32* height);
// The window system's handle (for the GPU layer); null without a window.
void* window_native();
WindowInfo window_info();
void window_safe_area(f32 out[4]);
f32 qv_render_dpr();
// Logical size at a device pixel ratio with safe-area insets; resizes the swap chain when a GPU
// device exists.
void window_resize(u32 width, u32 height, f32 dpr, const f32 insets[4]);
// Asks for that logical client size (the scripted "resize"). Windowed, the window itself is
// resized and the engine follows from the window's own size event; without a window the engine's
// size (and so its targets) changes at once.
void window_request_size(u32 width, u32 height);
// 1 from window_request_size until the asked size has reached the engine's size and the swap
// chain has the window's pixel size, or until WINDOW_RESIZE_WAIT_FRAMES pumps have passed without
// (then said once); a screenshot waits for it.
b32 window_resize_pending();
void window_set_max_dpr(f32 ratio);
void window_set_max_pixels(u32 count);
f32 window_max_dpr();
u32 window_max_pixels();
b32 window_is_fullscreen();
void window_set_fullscreen(b32 on);
b32 window_focused();
void window_set_focused(b32 focused);
b32 qv_is_headless();
b32 qv_gpu_present();
// The display refresh rate of the window's monitor in hertz; 0 unknown.
f64 window_refresh_rate_hz();

// "window.dat": its path (0 with an empty text when it does not fit), save, restore (1 when a saved
// placement was applied; otherwise the window is shown as it is).
u32 window_placement_path(char* out, u32 capacity);
void window_placement_save();
b32 window_placement_restore();
// The 64 bytes for a placement, and whether 64 read bytes hold a usable one (length 44, a
// non-empty rectangle of sane size that lies on a display). Exposed for tests.
struct OsWindowPlacement;
void window_placement_encode(const OsWindowPlacement* p, u8 out[WINDOW_PLACEMENT_BYTES]);
b32 window_placement_decode(const u8* bytes, u64 size, OsWindowPlacement* out);

// The pump: every queued window event into the live input; sets the quit request on close.
void window_pump();
// A window text event (UTF-8, at most capacity bytes): its code points as character events and,
// while the text input is active, its text for the pump's text-input event. The text typed during
// one pump becomes one text-input event of at most 1023 bytes; more starts another.
void window_text_event(const char* text, u32 capacity);
// Reads the cursor into the live pointer (or re-centres a locked one); main loop, when focused.
void window_update_cursor();

// Cursor.
void window_cursor_pos(f32* x, f32* y);
b32 window_cursor_locked();
void window_set_cursor_locked(b32 on);
void window_recentre_cursor();
void window_set_cursor_shape(u32 shape);
b32 window_screen_to_logical(i32 x, i32 y, f32* out_x, f32* out_y);

// Live input injection. Events past the 20 a frame holds wait in a backlog of 256 and enter the
// next frames in order; a full backlog drops the newest event.
void qv_input_push_key(u32 key, b32 pressed);
void qv_input_push_event(u32 type, u32 value, f32 x, f32 y);
void qv_input_push_scroll(f32 horizontal, f32 vertical);
void qv_input_push_char(u32 code);
f32 qv_input_add_pointer_delta(f32 dx, f32 dy);
void qv_input_set_pointer(f32 x, f32 y);
void qv_input_set_pad(u32 index, const void* pad_block);
b32 qv_scripted_input();
// Into a given frame: 0 when it holds 20 events already.
b32 input_frame_push_key(InputFrame* frame, u32 key, b32 pressed);
b32 input_frame_push_event(InputFrame* frame, u32 type, u32 value, f32 x, f32 y);
// Moves backlogged events into the live frame after the engine emptied it (engine frame).
void qv_input_carry_backlog();
u32 qv_input_backlog_count();
// Ends the live frame before a press that follows a key let go in it (input_frame_press_cut): that
// event and all after it go, in order, to the head of the backlog, so each tap reaches the game in a
// frame of its own, in the order it was made, however long the frames are (engine frame, before the
// frame is taken).
void qv_input_cut_between_taps();

// Text input and the colour sampler for the UI.
struct OsTextInputRequest;
void os_text_input_begin(const void* request);
b32 os_text_input_active();
void os_text_input_end();
void os_text_input_update();
b32 os_text_input_native();
b32 os_text_input_dismissed();
[[noreturn]] void os_pick_color_begin();
[[noreturn]] void os_pick_color_pending();
[[noreturn]] void os_pick_color_poll();
