// Files from outside the program: dropped on the window, chosen in a file
// dialog, or named by the scripted drop command. Producers hand their paths to
// os_user_files_push, which copies them into one of 16 batch slots and queues
// the batch; a consumer takes batches oldest first and releases each when done.
//
//   OsUserFilesBatch b;
//   while (os_user_files_poll(&b)) {
//       for (u32 i = 0; i < b.count; i++) {
//           OsHandle* r = os_user_file_start_read(&b.files[i], 0, n, buffer);   // os_async_read.h states
//           ...
//       }
//       os_user_files_release(b.id);   // files[] stay readable until the slot's next push
//   }
//
// The drag-hover state (files dragged over the window) lives here too: live
// from the drop target, or simulated by the scripted drag command.
//
// Every access to the slots and the live hover record happens under the
// user-files lock (os_user_files_lock, made by the platform start-up or by
// os_user_files_init). Producers may be any thread; the simulated hover is
// main-thread only.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_user_files.cpp (exact texts; tests compare against them).
#define OS_USER_FILES_MSG_NO_LOCK_HANDLE_POOL "user files: no lock (handle pool exhausted)"
#define OS_USER_FILES_MSG_BATCHES_UNREAD_DROP_FILE "user files: % batches unread, drop of % file(s) refused"
#define OS_USER_FILES_MSG_DOES_NOT_EXIST_SKIPPED "user files: % does not exist, skipped"

struct OsHandle;

// Batch sources.
#define OS_USER_FILES_SOURCE_DROP 0
#define OS_USER_FILES_SOURCE_DIALOG 1
#define OS_USER_FILES_SOURCE_COMMAND 2

#define OS_USER_FILES_SLOT_COUNT 16

// One file of a batch.
struct OsUserFile {
    char* name;        // last component of path (points into path)
    char* path;        // '/' separators, in the slot's arena
    u64 size;          // bytes, as given by the producer or read from the file system
    i32 is_directory;  // 1 when the producer marked the entry a directory
};

// What a consumer receives.
struct OsUserFilesBatch {
    u32 id;             // never 0
    i32 source;         // OS_USER_FILES_SOURCE_*
    f32 x, y;           // drop position in client coordinates / display scale (0 for dialogs)
    OsUserFile* files;  // accepted files in the producer's order
    u32 count;
};

// Drag-hover state.
struct OsUserFilesHover {
    i32 active;
    f32 x, y;
    i32 count;  // files being dragged
};

// Queues a batch of the paths. Without sizes each path's attributes are read (a missing path is
// skipped with a WARN); with sizes the paths are taken unchecked. is_directory and sizes may be
// null. Returns the new batch id, or 0 when nothing was queued (count 0, every path missing, or all
// 16 slots unread: "user files: % batches unread, drop of % file(s) refused"). Any thread.
u32 os_user_files_push(i32 source, f32 x, f32 y, const char* const* paths, const i32* is_directory,
                       const u64* sizes, u32 count);
// os_user_files_push without directory flags or sizes; 1 when a batch was queued.
b32 os_user_files_drop(i32 source, f32 x, f32 y, const char* const* paths, u32 count);
// Hands out the oldest queued batch (copied to out) and marks it delivered; 0 when none is queued.
b32 os_user_files_poll(OsUserFilesBatch* out);
// Frees the slot holding batch id (delivered or still queued). 0 and unknown ids change nothing.
void os_user_files_release(u32 id);
// A range read (os_start_read_file_range) of the file; null for a null record, no path, a
// directory, a null buffer or size 0. The buffer must outlive the read.
OsHandle* os_user_file_start_read(const OsUserFile* file, u64 offset, u32 size, void* buffer);
// Creates the user-files lock when the platform start-up has not.
void os_user_files_init();
// Stores the live hover record (drop-target thread).
void os_user_files_set_hover(i32 active, f32 x, f32 y, i32 count);
// Stores the simulated hover record; active 0 ends the simulation. Main thread only.
void os_user_files_simulate_hover(i32 active, f32 x, f32 y, i32 count);
// The simulated record while a simulation is active, else a copy of the live record.
OsUserFilesHover* os_user_files_hover(OsUserFilesHover* out);
// 1 and the simulated record while a simulation is active; else 0 with out untouched.
b32 os_user_files_simulated_hover(OsUserFilesHover* out);
