// Asynchronous file reads, polled from the frame.
//
//   OsHandle* r = os_start_read_file_v2("cooked/hero.qva", &allocator);  // null only when the pool is exhausted
//   ...each frame...
//   u32 s = os_read_file_poll(r);                 // 1 pending, 2 done, 3 failed
//   if (s == OS_FILE_READ_DONE) { OsFileData f; os_read_file_finish_nocopy(r, &f); ... }
//   if (s == OS_FILE_READ_FAILED) os_read_file_release(r);
//
// Three starts, each taking one OsHandle of kind OS_HANDLE_FILE_READ:
// - os_start_read_file: the whole file into committed pages, through the read queue;
// - os_start_read_file_range: a byte range into the caller's buffer, through the read queue;
// - os_start_read_file_v2: the whole file into a block of the caller's allocator, run by a pool
//   worker that publishes its own state.
// Queue reads are run by the read workers (pread until the range is in) and land on a completion
// list that no thread watches: whichever thread polls a queue read next drains the list for every
// read, one thread at a time, and only then do their states change. Platform start-up
// (os_read_queue_init) makes the queue; without it every queue read fails.
// v2 reads go to a pool of workers (one per processor, at least 2 and at most 16) through one ring
// that they take from one read at a time, oldest first: a start puts its read in the ring without a
// lock and wakes one sleeping worker unless as many idle ones are still polling the ring as it
// holds reads, a worker that takes a read while others wait does the same, so a read waits only
// while every worker is busy; a finished read wakes a thread only when one waits on it.
//
// Any thread may start, poll, finish and release reads; one read is finished or released once.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_async_read.cpp (exact texts; tests compare against them).
#define OS_ASYNC_READ_MSG_START_EXCEEDS_U32 "os_start_read_file: file exceeds u32 buffer (% bytes): %"
#define OS_ASYNC_READ_MSG_START_V2_EXCEEDS_U32 "os_start_read_file_v2: file exceeds u32 buffer (% bytes): %"

struct Allocator;
struct OsHandle;
struct OsFileData;

// Values of OsReadOverlapped.status.
#define OS_READ_STATUS_SUCCESS 0
#define OS_READ_STATUS_END_OF_FILE ((i32)0xC0000011u)  // stopped at the end before the range was in
#define OS_READ_STATUS_ERROR (-1)                      // a read failed

// What the read workers need to run a queue read and what they report back. Fields below `status`
// are queue bookkeeping, touched under the queue's lock only.
struct OsReadOverlapped {
    u64 offset;       // first byte to read (0 for whole files)
    u8* buffer;       // where the bytes go: `data`, or the caller's range buffer
    u32 length;       // bytes asked for
    i32 status;       // OS_READ_STATUS_*, written by the worker before the completion is posted
    u32 bytes;        // bytes the worker read
    u32 phase;        // where the read is in the queue (see the .cpp)
    u32 abandoned;    // set by os_read_file_release on a read still in the worker's hands
    OsHandle* next;   // link in the request or completion list
};

// Values of OsFileRead.state, which os_read_file_poll and os_read_file_wait return; callers may
// compare with the numbers.
#define OS_FILE_READ_PENDING 1u
#define OS_FILE_READ_DONE 2u
#define OS_FILE_READ_FAILED 3u

// Body of an OsHandle of kind OS_HANDLE_FILE_READ (zero-filled when the slot is taken).
struct OsFileRead {
    u32 state;                    // atomic: OS_FILE_READ_*
    u8* data;                     // whole-file buffer (pages, or the allocator's block); null for ranges
    u32 size;                     // whole-file reads: the file size
    OsReadOverlapped overlapped;  // the queue's record of the read
    i32 file;                     // -1 when no file is open
    Allocator* allocator;         // owner of a v2 read's buffer; null otherwise
    u32 caller_buffer;            // 1 for range reads: stopping at the end of the file counts as done
    u32 transferred;              // bytes read, set when a queue read's completion is drained
    u32 thread_pool;              // 1 for os_start_read_file_v2 reads
};

// ---------------------------------------------------------------------------
// Start-up

// Makes the read queue ready; its workers start with the first read. Called once by os_init.
void os_read_queue_init();

// ---------------------------------------------------------------------------
// Starting (null only when the pool is exhausted or, for ranges, on invalid arguments; every other
// failure gives the handle in state 3, released like any other)

// Whole file into committed pages. Files of 2^32 bytes or more, and empty files, fail.
OsHandle* os_start_read_file(const char* path);
// size bytes at offset into buffer, which must stay valid until the read leaves state 1 or is
// released. Null for a null path, a null buffer or size 0. Starting at or past the end of the file
// is done at once with 0 bytes; reaching the end early is done with fewer bytes (see
// os_read_file_transferred).
OsHandle* os_start_read_file_range(const char* path, u64 offset, u32 size, void* buffer);
// Whole file into allocator memory (alignment 16, not zero-filled), read by a worker thread, or on
// the calling thread when no worker can take it. An empty file is done with size 0 when the
// allocator gives a block for 0 bytes, failed when it gives null.
OsHandle* os_start_read_file_v2(const char* path, Allocator* allocator);
// An existing regular file opened for reading (not a directory), close-on-exec; -1 on failure.
i32 os_open_file_overlapped(const char* path);

// ---------------------------------------------------------------------------
// Progress

// The read's state; 3 for null. Drains the completion list first for queue reads (unless another
// thread is draining it: then this call does not wait).
u32 os_read_file_poll(OsHandle* read);
// v2 read: waits while pending, at most max(timeout_us / 1000, 1) ms; queue read still pending:
// sleeps timeout_us. Then os_read_file_poll. Null gives 3.
u32 os_read_file_wait(OsHandle* read, u64 timeout_us);
// Bytes transferred once done (range reads report their count here; v2 reads leave it 0); else
// 0xFFFFFFFF, also for null.
u32 os_read_file_transferred(OsHandle* read);
// The whole-file size once done; else 0xFFFFFFFF, also for null.
u32 os_read_file_size(OsHandle* read);

// ---------------------------------------------------------------------------
// Finishing (whole-file reads; each frees the handle on success)

// 1 when done: copies the bytes into allocator memory (alignment 16, zero-filled), frees the read's
// own buffer and the handle. 0 changes nothing when the read is not done or has no buffer; 0 after a
// failed allocation leaves the handle to be released.
b32 os_read_file_finish(OsHandle* read, OsFileData* out, Allocator* allocator);
// 1 when done: hands the buffer over, out = {size, data, 1}, and frees the handle. The caller then
// owns committed pages (os_mem_release) or, for a v2 read, a block of its allocator.
b32 os_read_file_finish_nocopy(OsHandle* read, OsFileData* out);
// Ends the read and frees the handle and everything the read owns. A v2 read still pending is
// waited for. A queue read still pending is abandoned: its worker frees it once its current pread
// returns (a range read waits for that, so the caller's buffer is untouched afterwards).
void os_read_file_release(OsHandle* read);
