// Paths at the system boundary, and directories: recursive creation, listing,
// filtered listings, recursive removal and copy, the working directory, free
// disk space, and the per-user local data folder.
//
//   os_directory_create("replays/2026");          // with every missing parent
//   OsPathList files;
//   os_list_files(&files, "replays", ".qvr", &allocator);   // "replays/<name>" each
//   os_directory_remove_tree("cache/old", 0);     // links inside go, their targets stay
//
// Engine paths are UTF-8 with '/' (a '\' is accepted as a separator too). Every
// path operation of the platform layer hands its path to the system through
// os_native_path_begin / _end, which builds the system form in scratch memory
// only when it has to. The UTF-16 helpers serve records and formats that hold
// UTF-16 text; nothing here needs them for system calls.
//
// Failures answer 0 or null. Only the two depth limits and an undecodable
// directory entry are logged (tag "os"). Stateless; any thread; a thread uses
// its own scratch arenas.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/thread_context.h"

// Messages of os_dir.cpp (exact texts; tests compare against them).
#define OS_DIR_MSG_UNDECODABLE_DIRECTORY_ENTRY "os: undecodable directory entry in %"
#define OS_DIR_MSG_DIRECTORY_REMOVE_DEEPER_THAN "os_directory_remove: deeper than % levels: %"
#define OS_DIR_MSG_DIRECTORY_COPY_DEEPER_THAN "os_directory_copy: deeper than % levels: %"

// One listed entry.
struct OsDirEntry {
    char* name;      // UTF-8, NUL-terminated, in the names allocator given to os_read_dir
    u32 attributes;  // OS_FILE_ATTRIBUTE_* bits (os_file.h): 0x10 directory, 0x400 link, ...
};

// Growable array filled by os_read_dir.
struct OsDirEntryList {
    u32 capacity;          // entries allocated
    u32 count;             // entries used
    u32 max_capacity;      // upper bound of capacity, 0 for none
    OsDirEntry* items;
    Allocator* allocator;  // grows items through its realloc slot, zero-filled
};

// Result of os_list_dirs and os_list_files: "dir/name" paths in the caller's allocator.
struct OsPathList {
    char** paths;
    u32 count;
};

// Units (NUL included) of the short path form that renames and disk-space queries take: they have
// no long-path form, so a longer path fails there.
#define OS_SHORT_PATH_UNITS 260

// The system form of one path for the duration of one call (see os_native_path_begin).
struct OsNativePath {
    ScratchScope scratch;
    const char* path;  // what to hand to the system call
    b32 scoped;        // 1 when a scratch copy was made
};

// ---------------------------------------------------------------------------
// Paths at the system boundary

// The system form of path: every '\' turned into '/', and a relative path under "cooked" or
// "assets" placed in the content folder when one is set. The path itself when neither applies;
// otherwise a copy in scratch memory that os_native_path_end releases. The scratch arena avoids
// the arena behind `caller` (the allocator the operation returns memory in; null when none).
// Null for a null path.
const char* os_native_path_begin(OsNativePath* np, const char* path, const Allocator* caller);
// Ends the scratch scope of os_native_path_begin, if one was opened.
void os_native_path_end(OsNativePath* np);
// Sets the folder in which relative paths under "cooked" and "assets" (the cooked data and the
// asset sources) are found from now on; every other relative path still names the working folder.
// Null or "" goes back to the working folder. Called at start-up, before other threads touch
// files. 0 (nothing changed) when dir does not fit 1023 bytes.
b32 os_set_content_dir(const char* dir);
// The content folder, "" when there is none.
const char* os_content_dir(void);

// UTF-16 form of path in allocator memory ('/' turned into '\'), NUL-terminated, or null (null
// path, invalid UTF-8, allocation failure). When the full path with its NUL needs more than 248
// units, the result is "\\?\" followed by the full path; otherwise the converted text itself
// (relative paths stay relative).
u16* os_path_to_wide(const char* path, Allocator* allocator);
// UTF-16 full path of `path` resolved against the directory of `base` (unchanged when path starts
// with '/' or '\' or its second character is ':'; "." when base has no separator), with '\'
// separators, "." and ".." resolved; its length in units in *out_len. Null on any failure.
u16* os_path_resolve(const char* base, const char* path, u32* out_len, Allocator* allocator);
// Converts path into out (capacity units, NUL included) and turns '/' into '\'. 0 when the text is
// not valid UTF-8 or does not fit.
b32 os_wide_path_from_utf8(const char* path, u16* out, i32 capacity);
// Plain conversion into out; a null text gives an empty string and 1. 0 when invalid or too long.
b32 os_wide_from_utf8(const char* text, u16* out, i32 capacity);
// The file-system path of a shell item (the path text a file dialog reported) copied into
// allocator memory with '\' turned into '/'; null when there is none.
char* os_shell_item_path(const char* item, Allocator* allocator);

// ---------------------------------------------------------------------------
// Per-user data

// The local data folder: LOCALAPPDATA when set (tests redirect every per-user file through it),
// else XDG_DATA_HOME when it is absolute, else $HOME/.local/share. Writes it with its NUL and
// returns its length; 0 with an empty out when none is set or it does not fit. Every read of
// LOCALAPPDATA goes through here. Creates nothing.
u32 os_local_data_dir(char* out, u32 capacity);

// ---------------------------------------------------------------------------
// Directories

// 1 when the directory exists afterwards: already there, or created with all missing parents.
// A file in the way gives 0. Trailing separators are ignored.
b32 os_directory_create(const char* path);
// 1 when the empty directory was removed.
b32 os_directory_remove_empty(const char* path);
// An advisory lock on a folder, taken against other processes that take it too (a read, change and
// write of a file in it that two runs share): waits up to wait_ms for another holder. A handle >= 0,
// or -1 when the folder cannot be opened or stays held; os_directory_unlock(handle) hands it back
// (the process ending does too). Nothing is written into the folder.
i32 os_directory_lock(const char* path, u32 wait_ms);
void os_directory_unlock(i32 handle);
// 1 when the directory and everything below it were removed. Links inside are removed themselves
// when follow_links is 0; with 1 a linked directory is emptied first. `buffer` (size bytes) serves
// the listings of every level. Stops at the first failure. More than 256 levels below `path`:
// logs "os_directory_remove: deeper than % levels: %" and gives 0.
b32 os_directory_remove(const char* path, i32 follow_links, void* buffer, u32 size, u32 depth);
// os_directory_remove from depth 0 with a 65536-byte listing buffer from scratch (0 without one).
b32 os_directory_remove_tree(const char* path, i32 follow_links);
// os_directory_remove_tree (path, 0).
b32 os_directory_remove_nofollow(const char* path);
// 1 when the tree under `from` was copied into `to` (created as needed; linked directories are
// followed). Stops at the first failure. Deeper than 256 levels: logs
// "os_directory_copy: deeper than % levels: %" and gives 0.
b32 os_directory_copy(const char* from, const char* to, void* buffer, u32 size, u32 depth);
// os_directory_copy from depth 0 with a 65536-byte listing buffer from scratch.
b32 os_directory_copy_tree(const char* from, const char* to);
// 1 when the file was copied (content and permission bits); an existing target is replaced.
b32 os_file_copy(const char* from, const char* to);
// Lists dir (without "." and "..") into list, names in names_allocator; `buffer` (size bytes)
// receives the system's listing batches. 1 when the directory could be opened and read; 0 also when
// a list with a max_capacity could not take every entry. Entries whose name is not UTF-8 are
// skipped after "os: undecodable directory entry in %" (WARN).
b32 os_read_dir(const char* dir, void* buffer, u32 size, Allocator* names_allocator, OsDirEntryList* list);
// The sub-directories of dir as "dir/name", in the system's listing order.
void os_list_dirs(OsPathList* out, const char* dir, Allocator* allocator);
// The entries of dir that are not directories and whose name ends with suffix (exact bytes; all of
// them for a null or empty suffix), as "dir/name".
void os_list_files(OsPathList* out, const char* dir, const char* suffix, Allocator* allocator);
// The common body: entries whose directory bit equals want_dirs (0 or 1). {null, 0} when dir cannot
// be listed; an empty directory gives a non-null array with count 0.
void os_list_dir_filtered(OsPathList* out, const char* dir, const char* suffix, i32 want_dirs, Allocator* allocator);
// The working directory in buffer; null when it cannot be read or does not fit (length >= capacity).
char* os_current_dir(char* buffer, u32 capacity);
// Free bytes available to the calling user on the volume of path; tries the parent of a path that
// does not exist yet. 1 on success; 0 also for a path of OS_SHORT_PATH_UNITS UTF-16 units or more.
b32 os_disk_free_bytes(const char* path, u64* out);
