// Other programs: run a command to completion, start long-lived children with
// piped streams and a progress channel, open editors, terminals and documents;
// and the raw pipe and handle operations around them.
//
//   OsCmdResult r;
//   os_cmd_run(&r, "git rev-parse HEAD", 0, &allocator);   // r.ok, r.exit_code, r.output
//
//   OsProcessDesc d = {};
//   d.cmd_line = "tools/cook --all";
//   d.channel_env = "QV_PROGRESS";                // the child finds its write end's number here
//   OsProcess p;
//   os_process_start_ex(&p, &d);
//   ... each frame: read os_process_channel(&p) (record_channel_read), os_process_poll(&p, &code)
//   os_process_close(&p);                          // the child keeps running
//
// Command lines are parsed into an argument vector (blanks separate arguments,
// double quotes group them, 2n backslashes before a quote give n backslashes,
// 2n + 1 give n and a literal quote) and the program is started directly: no
// shell ever sees the text. A program name without '/' is looked up along PATH. In the program
// name, and in working directories and paths, '\' counts as a separator.
//
// Raw handles are file descriptors carried in a u64; 0 and ~0 mean none. The
// parent's ends of every pipe are close-on-exec and numbered 3 or above.
// Children of os_process_start_ex lead a process group of their own (a
// detached one also a session of its own, with its unpiped standard streams on
// /dev/null), which os_process_kill_tree ends as a whole. The child of a
// closed record is reaped by later process calls rather than left a zombie.
//
// Working memory comes from the calling thread's scratch arena (committed
// pages when the scratch arena is too small) and is released on return.
// Failures log at ERROR with tag "os" in the texts below. Any thread.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_process.cpp (exact texts; tests compare against them).
#define OS_PROCESS_MSG_WORKING_MEMORY_UNDERSIZED_BYTES "os_process: working memory undersized (% bytes more)"
#define OS_PROCESS_MSG_PIPE_CREATE_CREATEPIPE_FAILED "os_pipe_create: CreatePipe failed (error %)"
#define OS_PROCESS_MSG_CMD_RUN_ATTRIBUTE_LIST "os_cmd_run: attribute list setup failed for '%' (error %)"
#define OS_PROCESS_MSG_CMD_RUN_CREATEPROCESSA_FAILED "os_cmd_run: CreateProcessA failed for '%' (error %)"
#define OS_PROCESS_MSG_START_EX_STDIO_CREATEPIPE "os_process_start_ex: stdio CreatePipe failed for '%' (error %)"
#define OS_PROCESS_MSG_START_EX_CREATEPROCESSA_FAILED "os_process_start_ex: CreateProcessA failed for '%' (error %)"
#define OS_PROCESS_MSG_OPEN_EDITOR_FAILED_LAUNCH "os_open_editor: failed to launch '%' (error %)"
#define OS_PROCESS_MSG_OPEN_TERMINAL_FAILED_OPEN "os_open_terminal: failed to open a terminal in '%' (error %)"

struct Allocator;

// Handle value meaning "none" besides 0.
#define OS_FILE_HANDLE_NONE (~0ull)

// What os_cmd_run reports.
struct OsCmdResult {
    u32 ok;          // 1 when the exit code is 0
    i32 exit_code;   // -1 until known; 128 + signal for a child ended by a signal
    char* output;    // captured standard output and error, NUL-terminated, in the caller's allocator; null when not captured
    u32 output_len;  // bytes of output without the NUL
};

// One extra environment variable of a child.
struct OsEnvPair {
    const char* name;
    const char* value;
};

// Options of os_process_start_ex.
struct OsProcessDesc {
    const char* cmd_line;     // required (null reads as "": nothing starts)
    const char* working_dir;  // null = default: the parent's
    const OsEnvPair* env;     // env_count pairs added to the parent's environment, replacing entries of the same name
    u32 env_count;            // read only with env
    const char* channel_env;  // null = default: no channel; else the variable that hands the child its channel write end
    u32 detached;             // 1: a session of its own, no terminal; 0 = default: the parent's session
    u32 pipe_stdio;           // 1: standard input from stdin_write, output and error to stdout_read; 0 = default: inherited
};

// What os_process_start_ex uses for desc: null gives the zero record, a null cmd_line "" and
// env_count 0 when env is null. Nothing is checked or copied.
OsProcessDesc os_process_desc_defaults(const OsProcessDesc* desc);

// A started child. All zero means no process.
struct OsProcess {
    u64 process;      // the child's process id
    u64 channel;      // read end of the channel pipe, or 0
    u64 stdout_read;  // read end of the child's standard output and error, or 0
    u64 stdin_write;  // write end of the child's standard input, or 0
    i32 exit_code;    // valid once exited is 1
    u32 exited;       // 1 once the child was reaped by os_process_poll
};

// ---------------------------------------------------------------------------
// Running and starting

// Runs the command to completion (no time-out). inherit_output 0: standard output and error are
// captured into allocator memory (read to the end before waiting, so a talkative child cannot
// block); 1: the child writes to this process's streams. Standard input is this process's.
// Logs "os_cmd_run: attribute list setup failed for '%' (error %)" or
// "os_cmd_run: CreateProcessA failed for '%' (error %)". Returns out.
OsCmdResult* os_cmd_run(OsCmdResult* out, const char* cmd_line, u32 inherit_output, Allocator* allocator);
// Starts a child as described; out is zeroed on failure ("os_process_start_ex: CreateProcessA failed
// for '%' (error %)"). A failed channel or stdio pipe is logged and the child starts without it.
OsProcess* os_process_start_ex(OsProcess* out, const OsProcessDesc* desc);
// os_process_start_ex with only a command line and a working directory (null: the parent's).
OsProcess* os_process_start(OsProcess* out, const char* cmd_line, const char* working_dir);
// 1 while the child runs; else 0 with *exit_code (optional) set: the child's code, or -1 when there
// is no process or its code cannot be had.
u32 os_process_poll(OsProcess* process, i32* exit_code);
// os_process_poll writing {exit code, 0} into out_pair (two i32).
u32 os_process_poll2(OsProcess* process, i32* out_pair);
// Ends the child (SIGKILL) and closes the record.
void os_process_kill(OsProcess* process);
// Ends the child's whole process group, then the child itself, and closes the record.
void os_process_kill_tree(OsProcess* process);
// Closes the record's pipe ends and zeroes it; the child keeps running.
void os_process_close(OsProcess* process);
// Closes stdin_write: the child sees the end of its input.
void os_process_close_stdin(OsProcess* process);
u64 os_process_channel(const OsProcess* process);
u64 os_process_stdout(const OsProcess* process);
u64 os_process_stdin(const OsProcess* process);
// This process's id.
u32 os_process_id();
// This process's resident memory in bytes (what the system holds in RAM for it: the heap of every
// library, the driver's included, beside the engine's own arenas); 0 when it cannot be read.
u64 os_process_resident_bytes();

// ---------------------------------------------------------------------------
// Launching programs and documents (1 on success)

// Starts the editor program with dir as its argument and working directory. Failure logs
// "os_open_editor: failed to launch '%' (error %)".
b32 os_open_editor(const char* editor, const char* dir);
// Opens a terminal in dir running command (null or empty: just a shell) in a shell that stays open
// afterwards: x-terminal-emulator when it is on PATH, else xterm. Failure logs
// "os_open_terminal: failed to open a terminal in '%' (error %)".
b32 os_open_terminal(const char* dir, const char* command);
// Opens the path with the desktop's default handler (xdg-open). 0 for paths of 1024 bytes or more
// (nothing is started), when the handler program cannot start or reports a failure within 2 s.
b32 os_shell_open_path(const char* path);
// os_shell_open_path without the length check and with the target passed unchanged (addresses too).
b32 os_shell_open(const char* target);

// ---------------------------------------------------------------------------
// Pipes and raw handles

// An anonymous pipe with a 65536-byte buffer whose write end is inheritable (meant for a child) and
// whose read end is not. *write_end_number is the write end's number for the child. 1 on success;
// 0 after "os_pipe_create: CreatePipe failed (error %)".
b32 os_pipe_create(u64* read_end, u64* write_end, u64* write_end_number);
// Reads what the pipe holds, at most length bytes, never blocking. 0 for no pipe, length 0,
// nothing waiting or a broken pipe.
u32 os_pipe_read_available(u64 pipe, void* buffer, u32 length);
// A handle number received from a parent as a handle.
u64 os_file_handle_from_u64(u64 value);
// 1 when all size bytes went out in one write.
b32 os_file_handle_write(u64 handle, const void* data, u32 size);
// Closes *holder when set and clears it.
void os_file_handle_close(u64* holder);
// 1 when the handle is open and is a pipe or a socket (a channel a parent can hand down).
b32 os_file_handle_is_stream(u64 handle);
// One write of the text (without its NUL); nothing for handle 0 or ~0. No allocation, no result.
void os_handle_write_text(u64 handle, const char* text);
// One write of the bytes; nothing for handle 0 or ~0. No allocation, no result.
void os_handle_write_bytes(u64 handle, const void* data, u32 size);
// 1 when buffer is non-null, size non-zero and the system's cryptographic generator filled it.
b32 os_random_bytes(void* buffer, u32 size);
