// Watches up to four directory trees for file changes and reports them as
// events with UTF-8 paths. The whole watcher is one fixed-size block from the
// caller's allocator; nothing is allocated after creation.
//
//   const char* dirs[] = {"assets", "shaders"};
//   OsFileWatcher* w = os_file_watcher_create(dirs, 2, &allocator);
//   OsFileWatchEvent events[64];
//   i32 n;
//   while (os_file_watcher_wait(w, events, 64, &n)) { ...events[0..n)... }   // blocks
//   os_file_watcher_destroy(w);
//
// Each watched tree has a change queue of its own (inotify), with one watch per
// directory, added as sub-directories appear and dropped as they go. Events of
// files only: added, removed, modified (content or last-write time) and name
// changes (reported for the old and for the new name). When the system's queue
// overflowed, that read's changes are lost and the tree's watches are renewed.
// One watcher belongs to one thread at a time; no locks.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_file_watch.cpp (exact texts; tests compare against them).
#define OS_FILE_WATCH_MSG_WATCHER_TOO_MANY_DIRECTORIES "file watcher: too many directories under: %"
#define OS_FILE_WATCH_MSG_WATCHER_PATH_TOO_LONG "file watcher: path too long: %"
#define OS_FILE_WATCH_MSG_WATCHER_FAILED_OPEN_DIRECTORY "file watcher: failed to open directory: %"
#define OS_FILE_WATCH_MSG_WATCHER_FAILED_CREATE_EVENT "file watcher: failed to create event"
#define OS_FILE_WATCH_MSG_WATCHER_FAILED_ISSUE_INITIAL "file watcher: failed to issue initial read on: %"

struct Allocator;

#define OS_FILE_WATCH_MAX_ENTRIES 4
#define OS_FILE_WATCH_PATH_BYTES 260
#define OS_FILE_WATCH_BUFFER_BYTES 65536
// Directories one tree can watch, and bytes of their relative paths.
#define OS_FILE_WATCH_MAX_DIRS 4096
#define OS_FILE_WATCH_NAMES_BYTES 262144

// Event kinds.
#define OS_FILE_WATCH_MODIFIED 1u
#define OS_FILE_WATCH_ADDED 2u
#define OS_FILE_WATCH_REMOVED 3u
#define OS_FILE_WATCH_RENAMED 4u

// One watched directory of a tree: its watch and its path relative to the tree's root.
struct OsFileWatchDir {
    i32 wd;            // -1 when the slot is free
    u32 name_offset;   // into the entry's names
    u32 name_length;   // 0 for the root itself
};

struct OsFileWatchEntry {
    i32 dir;    // the watched directory, kept open; 0 or -1 when none
    i32 event;  // the change queue, readable when changes are waiting; 0 or -1 when none
    u8 buffer[OS_FILE_WATCH_BUFFER_BYTES];  // change records read from the queue
    char path[OS_FILE_WATCH_PATH_BYTES];    // the watched path as the caller gave it
    u32 path_len;
    u32 dir_count;    // slots of dirs in use (free ones included)
    u32 names_used;
    u32 full_logged;  // 1 once the directory limit was reported
    OsFileWatchDir dirs[OS_FILE_WATCH_MAX_DIRS];
    char names[OS_FILE_WATCH_NAMES_BYTES];
};

struct OsFileWatcher {
    OsFileWatchEntry entries[OS_FILE_WATCH_MAX_ENTRIES];
    u32 count;  // watched trees, 1-4
};

struct OsFileWatchEvent {
    u32 kind;                             // OS_FILE_WATCH_*
    char path[OS_FILE_WATCH_PATH_BYTES];  // watched path, '/', the file's path below it; cut to fit
};

// Watches the count (1-4) directory trees. Null for count 0 or above 4 (no log), or after one of
// "file watcher: path too long: %", "file watcher: failed to open directory: %", "file watcher:
// failed to create event", "file watcher: failed to issue initial read on: %" (ERROR, "os"), with
// everything opened closed again.
OsFileWatcher* os_file_watcher_create(const char* const* paths, u32 count, Allocator* allocator);
// Blocks (no time-out) until a tree reports, then writes up to capacity events; changes beyond
// capacity are lost. 1 when at least one event was written (*out_count set); 0 for a null watcher
// or a failed wait.
b32 os_file_watcher_wait(OsFileWatcher* watcher, OsFileWatchEvent* events, i32 capacity, i32* out_count);
// Throws away every change waiting, without blocking.
void os_file_watcher_drain(OsFileWatcher* watcher);
// Closes every tree's queue and directory. Null is ignored; the block stays the allocator's.
void os_file_watcher_destroy(OsFileWatcher* watcher);
