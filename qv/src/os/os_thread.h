// Threads, clocks, sleep, the console interrupt handler and process abort.
//
//   OsHandle* t = os_thread_create(worker_main, &job);   // runs at once
//   os_thread_set_name(t, "Resolver");
//   ...
//   os_thread_join(t, 0);        // 0 = wait until it ends; or os_thread_detach(t)
//
//   u64 t0 = os_time_ns();
//   ...
//   f64 ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0));
//
// Threads are pooled OsHandle records (os_sync.h) shared by the creator and the
// running thread through a reference count: whichever of the thread's end, a
// join, a detach or os_thread_release drops the last reference frees the slot.
// After join or detach the creator must not touch the record again.
//
// All engine timing reads os_time_ns: the time-stamp counter scaled by a factor
// measured once against the monotonic clock (os_time_calibrate, run by the
// platform start-up or by the first clock read).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/os/os_sync.h"

typedef void (*OsThreadEntry)(void* user_data);

// Body of an OsHandle of kind OS_HANDLE_THREAD.
struct OsThread {
    u64 handle;          // the pthread, valid when has_handle is 1
    OsThreadEntry entry;
    void* user_data;
    i32 refs;            // 2 at creation (creator and thread); atomic decrements only
    u32 has_handle;      // 1 once the thread exists, 0 after join or detach
};

// Placement snapshot of the calling thread (os_thread_placement_save / _restore).
struct OsThreadPlacement {
    u32 cpu_set_count;   // processors selected for the thread by placement; 0 = none
    u32 ideal;           // ideal processor, group * 64 + number
    u32 ideal_known;     // 1 when ideal is set
    u32 throttling_off;  // 1 when power throttling was switched off for the thread
};

// The logical-processor table that placement resolves its indices against, in
// the CPU topology's order. The CPU topology installs it at start-up.
struct OsPlacementSource {
    u32 (*lp_count)(void* user);
    // Processor number (group * 64 + number: the CPU number here) and CPU-set id (0 = none) of entry i.
    void (*lp_get)(void* user, u32 index, u32* processor, u32* cpu_set_id);
    void* user;
};

// Called on a console interrupt with the event: 0 Ctrl+C (SIGINT), 1 Ctrl+Break (SIGQUIT).
typedef void (*OsConsoleCtrlCallback)(u32 event);

// ---------------------------------------------------------------------------
// Threads

// Starts entry(user_data) on a new thread (default stack size). Null when the pool is exhausted or
// the thread cannot start; no slot is left behind then. Any thread.
OsHandle* os_thread_create(OsThreadEntry entry, void* user_data);
// 1 when the thread ended within the time-out (0 = none; otherwise timeout_us / 1000 ms, truncated,
// so under 1000 us polls once); then the creator's reference is dropped. 0 changes nothing, so the
// join may be retried. Null or a detached thread gives 0.
b32 os_thread_join(OsHandle* thread, u64 timeout_us);
// Lets the thread run on unjoined and drops the creator's reference. Null is ignored.
void os_thread_detach(OsHandle* thread);
// Drops one reference and frees the slot at the last one; closes nothing. Null is ignored.
void os_thread_release(OsHandle* thread);
// Names the thread for debuggers (cut to 15 bytes at a character boundary, the system's limit).
void os_thread_set_name(OsHandle* thread, const char* name);
// The calling thread above normal priority for level 1, normal for any other value; refusals ignored.
void os_thread_set_priority(i32 level);
// The calling thread's system id.
u32 os_thread_id();
// The calling thread may run on the processors of the given logical indices (entries with CPU-set
// id 0 skipped; none left = unchanged), prefers `ideal` when it is below the logical-processor count,
// and has power throttling switched off. 1 when every step succeeded. Indices must be below the
// logical-processor count.
b32 os_thread_set_placement(const u32* logical_indices, u32 count, u32 ideal);
// Records the calling thread's placement in out and returns out.
OsThreadPlacement* os_thread_placement_save(OsThreadPlacement* out);
// Clears the selected processors, restores the saved ideal processor and hands throttling back to
// the system when it was not off at save time. Result of the last system call made (1 when none).
b32 os_thread_placement_restore(const OsThreadPlacement* saved);
// Installs the logical-processor table for placement (copied). Start-up only, before lanes start.
void os_thread_set_placement_source(const OsPlacementSource* source);
// Ends the process at once (abort).
[[noreturn]] void os_abort();

// ---------------------------------------------------------------------------
// Clocks

// Measures the time-stamp counter against the monotonic clock over 1 ms. Once per process; later
// calls return at once. The platform start-up calls it; the first clock read does too.
void os_time_calibrate();
// Nanoseconds since calibration; monotonic.
u64 os_time_ns();
// now - then when now > then, else 1: a span is never 0 and never wraps.
u64 os_time_diff_ns(u64 now, u64 then);
f64 os_ns_to_ms(u64 ns);
f64 os_ns_to_us(u64 ns);
// The same value as f64 (unsigned conversion).
f64 os_ns_to_f64(u64 v);
// Milliseconds since 1970-01-01 00:00 UTC.
u64 os_wall_clock_ms();

// ---------------------------------------------------------------------------
// Sleep

// Sleeps us microseconds on the monotonic clock; 0 returns at once.
void os_sleep_us(u64 us);

// ---------------------------------------------------------------------------
// Console

// Stores the callback process-wide and handles SIGINT and SIGQUIT with it (the signal is then
// consumed); null gives both back their default action. Other signals are never touched. The
// callback runs on a service thread, not in signal context. 1 when the system accepted the change.
b32 os_set_console_ctrl_handler(OsConsoleCtrlCallback callback);
// Leaves the stop signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM) to the console's service thread
// alone: they are blocked in the calling thread, and so in every thread it starts from then on
// (the service thread keeps them). Handled on one thread, they are handled one at a time, in the
// order the system holds them: as they arrived, and ones that arrived together (a closing terminal
// sends Ctrl+C and SIGTERM within a millisecond) lowest number first, so that the first reason
// (os_set_terminate_flag) never loses a race between two threads. For the program's first thread,
// before it starts any other; children started through os_process get a clear mask. 1 when done;
// 0 without the service thread (os_set_console_ctrl_handler first).
b32 os_console_take_stop_signals();
