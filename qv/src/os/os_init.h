// Platform start-up and system information.
//
//   int main(...) {
//       os_init();                       // first platform call, main thread, before any other thread
//       if (os_is_mobile()) ...          // portable defaults
//       char dir[512];
//       os_app_data_dir("replays", dir, sizeof dir);   // <local data>/<exe name>/replays, created
//
// os_init captures the machine facts that the rest of the layer reads without
// locks afterwards (page size, processor count, CPU topology, OS description),
// starts the clocks, creates the process-wide locks, installs the crash
// handler's signal hooks on an alternate signal stack, ignores SIGPIPE (writes
// to a closed pipe or socket fail with an error instead of ending the process)
// and opens this run's session log file "<app data>/logs/session_<local time>.log".
//
// Crash hooks: os_init installs its own handlers for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP and SIGABRT. Each calls the matching hook of the record set
// with os_set_crash_hooks (the crash handler fills it), then hands the signal
// on to the action that was installed before os_init, so that with no hooks set
// the process ends exactly as it would have without them.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_init.cpp (exact texts; tests compare against them).
#define OS_INIT_MSG_KNOWN_DIR_NO_FOLDER "os_known_dir: no folder for kind %"
#define OS_INIT_MSG_KNOWN_DIR_PATH_TOO "os_known_dir: path too long for buffer"

struct OsHandle;

// Read by crash records and telemetry.
struct OsSystemInfo {
    char os_name[16];     // "Linux"
    char os_version[64];  // "<distribution> (<kernel release>)"; empty when the kernel could not be asked
    u64 ram_bytes;        // total physical memory, 0 when unknown
};

// Local date and time.
struct OsLocalTime {
    i32 year;
    i32 month;  // 1-12
    i32 day;
    i32 hour;
    i32 minute;
    i32 second;
};

// os_known_dir kinds; any other value asks for the programs menu folder.
enum OsKnownDir : i32 {
    OS_KNOWN_DIR_PROGRAMS = 0,
    OS_KNOWN_DIR_DESKTOP = 1,
    OS_KNOWN_DIR_LOCAL_DATA = 2,
};

// The crash handler's entry points. Both run in signal context on the alternate stack, with the
// signal's siginfo_t and ucontext_t; they must only use async-signal-safe calls. After a hook
// returns the signal goes on to the previous action (by default the process ends with it).
struct OsCrashHooks {
    // SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP (the trap that follows a failed assertion).
    void (*fault_filter)(i32 signal, void* info, void* context);
    // SIGABRT.
    void (*abort_hook)(i32 signal, void* info, void* context);
};

// CLOCK_MONOTONIC nanoseconds (the log clock's counter) taken by os_init right before the crash
// hooks were installed: the crash handler's start of the process. Written once, then only read.
extern i64 crash_start_counter;

// ---------------------------------------------------------------------------
// Start-up

// See the top of this file. Main thread, once, before any other thread exists; a second call
// returns at once. Nothing in it stops start-up: failures leave null objects or empty texts.
void os_init();
// Replaces the crash hooks (copied; null clears them). Any time; a signal uses the record as it stands.
void os_set_crash_hooks(const OsCrashHooks* hooks);
// This run's session log file path ("" when none is open). Valid for the whole run.
const char* os_session_log_path();
// The lock of the dropped-file state, created by os_init (null before).
OsHandle* os_user_files_lock();

// ---------------------------------------------------------------------------
// System information (any thread after os_init)

const OsSystemInfo* os_system_info();
// System page size (read from the system on first use when os_init has not run yet).
u32 os_page_size();
// Logical processors the system reports (not limited by affinity); 0 before os_init.
u32 os_processor_count();
// Files this platform keeps open at once: 16384.
u32 os_max_open_files();
// 0 on this platform; portable callers pick lighter defaults when it is 1.
b32 os_is_mobile();
// Most lane threads the platform can start: 0xFFFFFFFF, no limit of its own.
u32 os_max_lanes();
// Cap on an automatic lane count: 0xFFFFFFFF, caps nothing.
u32 os_default_lane_cap();
// "_dxt5": the block-compressed texture variant of this platform.
const char* os_texture_suffix();
// The current local date and time.
void os_local_time(OsLocalTime* out);
// The current UTC date as "yyyy-MM-dd" and a NUL (11 bytes).
void os_utc_date(char* out);
// The machine id from /etc/machine-id and its length; 0 with an empty out when it cannot be read or
// does not fit. Capacity 0 writes nothing.
u32 os_machine_guid(char* out, u32 capacity);
// The host name and its length; 0 on failure, also when capacity is too small for it.
u32 os_computer_name(char* out, u32 capacity);
// A per-user folder ('/' separators) and its length: OS_KNOWN_DIR_DESKTOP XDG_DESKTOP_DIR or
// $HOME/Desktop, OS_KNOWN_DIR_LOCAL_DATA the local data folder (os_local_data_dir), any other kind
// "<local data>/applications", where the desktop's program menu entries live. 0 with an empty out on
// failure (logged at ERROR, tag "os"). Creates nothing.
u32 os_known_dir(i32 kind, char* out, u32 capacity);
// The per-user directory of this executable, "<local data>/<exe name>" (and "/<subdir>" when subdir
// is neither null nor empty), created with its missing parents; its length. 0 with an empty out when
// anything fails or it does not fit (capacity < length + 1); then nothing is created.
u32 os_app_data_dir(const char* subdir, char* out, u32 capacity);
// The executable's base name (a trailing ".exe" dropped) and its length; 0 when it is empty or
// does not fit (capacity < length + 1).
u32 os_exe_name(char* out, u32 capacity);
// os_exe_name for a given executable path ('/' or '\' separators).
u32 os_exe_name_from_path(const char* path, char* out, u32 capacity);
// Refresh rate in hertz of the display the window (an SDL window) is on; 0 for a null window, when
// no window system is loaded, when the mode cannot be read, or for a reported rate of 0 or 1.
f32 os_monitor_refresh_rate(void* window);
// Forwards to the log entry point with no tag.
void os_log(i32 level, const char* format, const FmtArgs* args, const char* file, u32 line);

// The OS version text from os-release text (PRETTY_NAME, else NAME and VERSION_ID; null or empty
// for none) and the kernel release (null when the kernel could not be asked: the text stays empty),
// cut to 63 bytes, into out (64 bytes). Returns its length.
u32 os_version_format(char* out, const char* os_release, u32 os_release_length, const char* kernel_release);
