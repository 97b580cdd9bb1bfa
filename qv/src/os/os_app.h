// Process-level services of the application shell: the per-frame platform
// hook, the touch-device query, termination requests and ending the process.
//
//   static i32 g_quit;
//   os_set_terminate_flag(&g_quit);   // SIGTERM and SIGHUP now set g_quit instead of ending the process
//   ...
//   os_exit_process(0);               // at once: no exit handlers, no joins
#pragma once

#include "qv/src/lib/base.h"

// A termination request (SIGTERM) stores value into *flag (atomically, from the signal handler) in
// place of ending the process, unless *flag already holds a non-zero value (an earlier reason to
// end, which stands); a hang-up (SIGHUP: the terminal closed) does the same with hangup_value (0:
// value). interrupt_value (0: none) is what Ctrl+C and Ctrl+\ store, from their own handler (that
// of os_set_console_ctrl_handler, which calls os_terminate_flag_interrupt), before their callback
// runs on the service thread, so the first of the signals wins whatever their order on arrival.
// Null gives SIGTERM and SIGHUP back their default action. 1 when accepted.
b32 os_set_terminate_flag(i32* flag, i32 value = 1, i32 hangup_value = 0, i32 interrupt_value = 0);
// Stores the interrupt value given above into the flag, unless it holds a reason already.
// Async-signal-safe: the console's signal handler calls it.
void os_terminate_flag_interrupt();
// Fills the sigset_t at set with the stop signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM): the mask of
// each of their handlers, so that none runs inside another, and what os_console_take_stop_signals
// leaves to one thread.
void os_stop_signals_fill(void* set);
// Ends the process at once with code: no runtime exit handlers run, no thread is joined.
[[noreturn]] void os_exit_process(i32 code);

// Called once per frame after the lanes reset their temporary arenas; nothing to do here.
void os_frame_end();
// 0: this platform has no touch screens; the input state starts on keyboard and mouse.
b32 os_is_touch_device();
