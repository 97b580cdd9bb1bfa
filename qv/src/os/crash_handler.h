// The crash handler: turns a fatal signal of any thread into a crash record
// (".qvcrash", read back with crash_record_parse) in the pending folder, with
// "last.qvcrash" beside that folder naming the newest, and a crash text for
// people ("crashes/crash_<local time>.txt" under the working directory, and
// the same summary and stack on standard error).
//
//   os_init();                            // installs the signal handlers
//   crash_handler_install();              // engine start-up: hands them the crash hooks
//   crash_handler_arm("<root>/crashes/pending");   // once the per-user folder is known
//   crash_handler_set_env(text, length);  // the environment lines every record carries
//
// Everything a record needs (paths, id, buffers) is prepared when the handler
// is armed and lives in one static record, zero at process start. The crash
// path runs on the faulting thread on the alternate signal stack and uses only
// async-signal-safe system calls: no allocation, no lock, no stdio, no
// loader calls. Memory it inspects (stack, module headers) is read through
// crash_safe_read, which cannot fault.
#pragma once

#include "qv/src/lib/base.h"

#define CRASH_ENV_TEXT_BYTES 4096u
#define CRASH_PATH_BYTES 1024u
#define CRASH_OUT_BUFFER_BYTES 4096u
#define CRASH_TRACE_TEXT_BYTES 65536u
#define CRASH_TEXT_MAX_FRAMES 50u
#define CRASH_REGISTER_COUNT 18u

// One half of the double-buffered environment text.
struct CrashEnvText {
    u32 length;
    char text[CRASH_ENV_TEXT_BYTES];
};

struct CrashState {
    u32 armed;                         // 1 once crash_handler_arm succeeded; atomic
    char directory[CRASH_PATH_BYTES];  // the pending folder, no trailing separator
    char crash_id[33];     // 32 lowercase hex digits and a NUL; empty until the crash folder is prepared
    char exe_path[CRASH_PATH_BYTES];   // empty when it could not be read
    char log_file[CRASH_PATH_BYTES];   // this run's session log; empty when none is open
    CrashEnvText env[2];   // the writer reads only env[env_index]
    u32 env_index;         // 0 or 1, read and exchanged atomically
    u64 owner_thread;      // kernel thread id of the thread that claimed crash handling; 0 = nobody
    // Buffered writer of the record file.
    char out_buffer[CRASH_OUT_BUFFER_BYTES];
    u32 out_length;
    u32 write_failed;
    i32 out_fd;
    // The walked stack (innermost first) and the registers of the faulting context, in the
    // record's order rax rbx rcx rdx rdi rsi rbp rsp r8..r15 rip rflags.
    u64 frames[256];
    u32 frame_count;
    // The same stack walked over the unwind tables (which go on where code without frame
    // pointers, such as the system libraries, ends the frame-pointer walk), and the thread doing
    // that walk (0 = none): a fault inside it abandons that walk only.
    u64 unwound[256];
    u32 unwound_count;
    u64 unwinding_thread;
    u64 registers[CRASH_REGISTER_COUNT];
    char final_path[CRASH_PATH_BYTES];  // "<directory>/<id>.qvcrash"
    char tmp_path[CRASH_PATH_BYTES];    // the same with ".tmp"
    char last_path[CRASH_PATH_BYTES];   // "<directory>/../last.qvcrash"
    i32 pid;
    i64 utc_offset_s;  // local time minus UTC, taken when armed (the crash path cannot ask the zone)
    char trace_text[CRASH_TRACE_TEXT_BYTES];
};

// The process's crash handler state.
inline CrashState crash_state;

// Hands the handler's entry points to the platform's signal handlers (os_set_crash_hooks). Main
// thread, after os_init. Crashes then leave the crash text; records need crash_handler_arm.
void crash_handler_install();
// Creates directory with its parents, makes the crash id and the record paths. 1 when armed (also
// when it already was); 0 for a null, empty or over-long (1024 bytes and up) directory, a folder
// that cannot be made, a failed random source or paths that do not fit. Main thread.
b32 crash_handler_arm(const char* directory);
// Replaces the environment text that records carry (the first 4096 bytes); null or 0 clears it.
// One caller at a time; the crash path may read at any moment.
void crash_handler_set_env(const char* text, u32 length);
// Appends text to the process's log ring (the log core does this for every line). Any thread.
void crash_log_ring_append(const char* text, u32 length);
// The fault and abort entry points (signal context; info is a siginfo_t, context a ucontext_t).
void crash_fault_filter(i32 signal, void* info, void* context);
void crash_abort_hook(i32 signal, void* info, void* context);
// Walks the stack of context (a ucontext_t, or null: no frames) and, when armed, writes the record.
// The frame count goes to *out_frames in every case. Signal context, claimed thread only.
void crash_record_write(u32 code, const char* name, u64 fault_address, const void* context, u32* out_frames);
// Formats frames[start..end) as the crash text's stack trace into buffer (cut at capacity, always
// NUL-terminated). Returns the length. Safe in a signal handler.
u32 crash_stack_trace_format(char* buffer, u32 capacity, const u64* frames, i32 end, i32 start);
// Copies size bytes at address into buffer; 1 only when all of them could be read. Never faults.
b32 crash_safe_read(u64 address, void* buffer, u64 size);
// The exception code and record name of a signal (si_code as the kernel gave it).
u32 crash_code_from_signal(i32 signal, i32 si_code);
// Nothing on this platform: the crash path reaches no service.
void os_api_endpoint_hook(const char* api_base, const char* token);
