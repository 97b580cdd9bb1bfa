// Synchronous files: whole-file read and write, byte-range reads, sequential
// writers for recordings, rename, delete, existence, size and time queries, a
// busy test, a content hash, and raw standard input and output.
//
//   OsFileData f;
//   os_read_file(&f, "profile.qvt", &allocator);   // f.ok, f.size, f.data
//   os_write_file("profile.qvt", bytes, n);        // replaces the file whole, or leaves it as it was
//   OsAppendFile* rec = os_append_open("input.rec");
//   os_append_write(rec, frame, sizeof frame);
//   os_append_close(rec);
//
// Paths are UTF-8 with '/' (or '\') separators. Failures return 0 or an empty
// result; the operations that log, log at ERROR with tag "os". Stateless apart
// from the four append slots; any thread. No operation creates missing parent
// directories (os_directory_create first).
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_file.cpp (exact texts; tests compare against them).
#define OS_FILE_MSG_FAILED_TO_GET_SIZE "Failed to get file size: %"
#define OS_FILE_MSG_READ_FILE_EXCEEDS_U32 "os_read_file: file exceeds u32 buffer (% bytes): %"
#define OS_FILE_MSG_FAILED_TO_ALLOCATE_MEMORY "Failed to allocate memory for file: %"
#define OS_FILE_MSG_FAILED_TO_READ_COMPLETELY "Failed to read file completely: %"
#define OS_FILE_MSG_ERROR_OPENING_FOR_WRITING "Error opening file for writing: %"
#define OS_FILE_MSG_ERROR_WRITING_TO "Error writing to file: %"
#define OS_FILE_MSG_FAILED_OPEN_APPENDING "failed to open file for appending: %"
#define OS_FILE_MSG_APPEND_OPEN_ALL_SLOTS "os_append_open: all % slots in use"

struct Allocator;

// Attribute bits reported for paths and directory entries.
#define OS_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define OS_FILE_ATTRIBUTE_NORMAL 0x80u
#define OS_FILE_ATTRIBUTE_REPARSE_POINT 0x400u  // a symbolic link
// Value of os_path_attributes for a path that does not exist.
#define OS_INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Offset between the file-time epoch (1601-01-01, 100 ns units) and 1970-01-01.
#define OS_FILETIME_UNIX_EPOCH 116444736000000000ull

// A whole file read into caller memory (also filled by the asynchronous finish operations).
struct OsFileData {
    u64 size;  // bytes read; always below 2^32
    u8* data;  // in the caller's allocator
    u32 ok;    // 1 when the whole file was read
};

// Result of os_file_stat.
struct OsFileInfo {
    u64 mtime;   // last-write time, microseconds since 1970-01-01 UTC
    u32 exists;  // 1 for a file or a directory
    u64 size;    // bytes (a link's target's)
};

// Standard attribute data of a path. Times are file times: 100 ns units since 1601-01-01 UTC.
struct OsFileAttributeData {
    u32 attributes;  // OS_FILE_ATTRIBUTE_* bits
    u64 creation_time;
    u64 access_time;
    u64 last_write_time;
    u32 size_high;
    u32 size_low;
};

// One of the four sequential-writer slots.
struct OsAppendFile {
    i32 handle;  // the open file; -1 when closed
    u32 in_use;  // 1 while a writer owns the slot (atomic access)
};

// ---------------------------------------------------------------------------
// Whole files

// Reads the whole file into allocator memory (alignment 16, zero-filled). out->ok 0 on failure: a
// file that cannot be opened (or a directory) logs nothing; a size query failure, a file of 2^32
// bytes or more, a failed allocation or a short read log their message. After a short read
// out->data still points at the allocation.
void os_read_file(OsFileData* out, const char* path, Allocator* allocator);
// Replaces the file with size bytes (below 2^32): written to a temporary file in the same folder,
// flushed to disk and renamed over the target, so a failure leaves the old file as it was. The
// temporary is os_short_name_beside(path, ".tmp"), so any legal file name can be written; one left
// by a writer that was killed is removed when the next write of the same path starts (while two
// writers of one path overlap, the second uses a name of its own, ".<hash>.<pid>.<n>.tmp").
// 1 on success; 0 after "Error opening file for writing: %" or "Error writing to file: %".
b32 os_write_file(const char* path, const void* data, u64 size);
// Removes from dir the temporaries os_write_file leaves when its process is killed between the
// write and the rename (".<hash>.tmp" and ".<hash>.<pid>.<n>.tmp"): each one no writer holds (a
// writer at work keeps its temporary locked), so a running write is never touched. Other files are
// left alone. The count removed; logs nothing.
u32 os_remove_stale_temporaries(const char* dir);
// os_write_file giving the file exactly the permission bits mode (0: as os_write_file); the bytes
// are never readable under wider permissions, not even in the temporary file.
b32 os_write_file_mode(const char* path, const void* data, u64 size, u32 mode);
// Reads up to size bytes at offset into buffer; the count read (short at the end of the file).
// 0 for a null path or buffer, size 0, a path that is not a regular file (opened without waiting,
// so a pipe never blocks), or any failure.
u32 os_read_file_range(const char* path, u64 offset, u32 size, void* buffer);
// Writes size bytes at offset into an existing regular file, in place (nothing is truncated; a write
// past the end extends the file). 1 when all were written; 0 for a null path or data, a missing
// path or one that is not a regular file (opened without waiting), or a failed write. Logs nothing.
b32 os_write_file_range(const char* path, u64 offset, const void* data, u32 size);

// ---------------------------------------------------------------------------
// Sequential writers (4 slots)

// Opens path for sequential writes, emptied once a slot is won. Null after
// "failed to open file for appending: %" (also for a path that is not a regular file, which is
// opened without waiting, so a pipe never blocks) or, with every slot taken, "os_append_open: all %
// slots in use" (the file is then left as it was; a new one stays empty).
OsAppendFile* os_append_open(const char* path);
// 1 when all size bytes were written at the end; 0 for a null or unused slot or a failed write.
b32 os_append_write(OsAppendFile* slot, const void* data, u32 size);
// Closes the file and frees the slot; a null or unused slot is ignored, so a second close does nothing.
void os_append_close(OsAppendFile* slot);

// ---------------------------------------------------------------------------
// Names and metadata

// The longest file name (one path component) in bytes.
#define OS_FILE_NAME_MAX 255u

// A short name in target's folder for work on target in progress: "." and the 16 hex digits of the
// FNV-1a 64 hash of target's file name, then suffix ("<folder>/.0123456789abcdef.tmp"). The same
// target always gets the same name, and it stays short however long the target's name is. 0 when
// it does not fit capacity bytes.
b32 os_short_name_beside(char* out, u64 capacity, const char* target, const char* suffix);

// Opens a regular file by its system path without waiting: a pipe or a device named here would block
// the open (a FIFO until its other end appears) or never behave as a file, so anything else is
// refused. flags: open(2) flags (O_CLOEXEC is added). The descriptor, or -1.
i32 os_open_regular_file(const char* system_path, i32 flags);

// Moves from onto to, replacing an existing file; returns once the move is on disk. No copy
// fallback: a move across file systems fails. Either path of OS_SHORT_PATH_UNITS UTF-16 units or
// more (os_dir.h), or not valid UTF-8, fails. 1 or 0.
b32 os_rename_file(const char* from, const char* to);
// os_rename_file that never replaces: 0 when to exists (or on any failure of the move).
b32 os_rename_file_new(const char* from, const char* to);
// 1 when the file (not a directory) was deleted.
b32 os_delete_file(const char* path);
// 1 for a file or a directory; a link counts only when its target exists.
b32 os_file_exists(const char* path);
// All zero when the path's attributes cannot be read; else exists 1, size and mtime.
OsFileInfo* os_file_stat(OsFileInfo* out, const char* path);
// Size in bytes; 0 for a missing path or a directory.
u64 os_file_size(const char* path);
// Standard attribute data of path into out; a link reports its target's attributes, last-write
// time and size (a dangling link gives 0). 1 or 0.
b32 os_file_attributes(const char* path, OsFileAttributeData* out);
// Attribute bits of the path itself (a link is not followed; a link to a directory carries the
// directory bit too); OS_INVALID_FILE_ATTRIBUTES when it does not exist.
u32 os_path_attributes(const char* path);
// 1 when the file exists but another holder keeps it locked (see the .cpp); 0 when it can be
// taken or does not exist.
b32 os_file_in_use(const char* path);
// Sets only the last-write time, in microseconds since 1970. 1 or 0.
b32 os_file_set_mtime(const char* path, u64 unix_us);
// Adds the execute permission wherever the read permission is set. 1 on success.
b32 os_file_set_executable(const char* path);
// FNV-1a 64 of the whole content, read in 64 KB chunks into scratch memory; *ok 1 when the end of
// the file was reached. Any failure gives 0 with *ok 0.
u64 os_file_hash(const char* path, i32* ok);

// ---------------------------------------------------------------------------
// Standard streams

// Reads what standard input holds without blocking on a pipe: a pipe gives what is waiting (up to
// capacity), a file up to capacity, a terminal nothing. *eof (optional) is 1 once the input ended or
// failed.
u32 os_stdin_read(void* buffer, u32 capacity, i32* eof);
// Writes the bytes to the buffered standard output and flushes it.
void os_stdout_write(const void* data, u32 size);

// The attribute bits of a system file mode: directory, link or normal.
u32 os_attributes_from_mode(u32 mode);
