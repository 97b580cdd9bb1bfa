// The log core. Every message goes through log_message (base.h; the QV_INFO
// family of macros calls it), which filters by level and writes one line
//   [T<slot>: <LEVEL> <seconds>s] <file>:<line>: <message>
// (the message with its control characters escaped, log_escape_controls: its arguments in full,
// line feeds included, but for the multi-line reports passed through fmt_lines)
// to the console (coloured on a terminal), to a ring of recent text that crash
// records carry, to the session log file when start-up opened one, and to one
// optional registered sink, all under one re-entrant process-wide lock.
//
//   log_set_min_level(LOG_WARN);                 // drop VERBOSE and INFO
//   log_set_sink(my_sink, my_user);              // one sink at a time
//   log_set_sink(nullptr, nullptr);              // unregister, waits for calls in flight
//
// Platform start-up calls log_lock_create, log_set_clock and
// log_set_session_file before other threads exist; the crash handler reads the
// ring without the lock through log_ring / log_ring_tail.
#pragma once

#include "qv/src/lib/base.h"

#define LOG_RING_SIZE 65536u

// What the registered sink receives for each line.
struct LogRecord {
    i32 level;            // as given to the log call
    const char* tag;      // "main" when the caller gave none
    const char* file;     // base name of the source file; "" when none
    u32 line;
    const char* message;  // formatted message without the line decoration
    u32 length;           // message bytes
};

typedef void (*LogSinkFn)(const LogRecord* record, void* user);

// Every line's message goes out in this form: text of length bytes with each control byte (below
// 0x20, and 0x7f) written as \xNN, so that outside text (a file's, a peer's, the environment's)
// carries no escape sequence to a terminal and no carriage return over a line. keep_lines leaves
// line feeds and tabs as they are. log_message escapes every string and character argument in full
// (a line feed in a file name cannot start a forged line) but those marked as the log's own
// multi-line reports (fmt_lines, qv/src/lib/fmt_lines.h), then the whole message keeping lines
// (the format's own). Written into out, cut before the first byte or escape that does not fit
// capacity - 1 bytes, NUL-terminated (capacity > 0); returns the length. Any thread.
u32 log_escape_controls(const char* text, u64 length, b32 keep_lines, char* out, u32 capacity);

struct StringBuilder;
// Appends text to sb escaped as log_escape_controls escapes an argument (line feeds and tabs too):
// for a name from outside that a multi-line report (fmt_lines) embeds, since the log keeps such a
// report's lines as they stand. Length bytes of text; a null text appends nothing.
void log_escape_push(StringBuilder* sb, const char* text, u64 length);

// Recent log text. `total` counts every byte ever written (wrapping at 2^32,
// advanced atomically); `wrapped` becomes 1 once the text ran past the end.
struct LogRing {
    u8 data[LOG_RING_SIZE];
    u32 total;
    u32 wrapped;
};

// The newest text of a ring as at most two spans, oldest first.
struct LogRingTail {
    const u8* first;
    u32 first_length;
    const u8* second;
    u32 second_length;
};

// The minimum level; lines below it (signed comparison) are dropped. Starts at LOG_VERBOSE.
i32 log_get_min_level();
void log_set_min_level(i32 level);

// fn non-null: registers the one sink and returns 1, or 0 when one is registered already.
// fn null: unregisters, waits until no call of the sink is in flight, returns 1.
// Never unregister from inside the sink.
b32 log_set_sink(LogSinkFn fn, void* user);

// Hands an already formatted message to the registered sink alone (file passed as given,
// "main" for a missing tag); no lock, no console, ring or file. Any thread.
void log_forward(i32 level, const char* tag, const char* file, u32 line, const char* message, u32 length);

// The process's ring. The crash handler reads it without the lock.
const LogRing* log_ring();
// Appends text to a ring (the log core does this under its lock for every line): the last
// LOG_RING_SIZE bytes of it, at the position reserved by one atomic add.
void log_ring_push(LogRing* ring, const u8* text, u32 length);
// The bytes a reader takes back: LOG_RING_SIZE once wrapped, else total. Returns their count.
// Lock-free and safe in a signal handler.
u32 log_ring_tail(const LogRing* ring, LogRingTail* out);
// Copies the newest min(tail, capacity) bytes of the tail into out, oldest first; returns the count.
u32 log_ring_copy_tail(const LogRing* ring, u8* out, u32 capacity);

// ---------------------------------------------------------------------------
// Start-up hooks (main thread, before other threads log)

// Creates the re-entrant log lock; later calls do nothing. log_message creates it on first use.
void log_lock_create();
// The log clock's counter: CLOCK_MONOTONIC in nanoseconds.
i64 log_counter_now();
// Origin and tick length of the time printed on each line. Until set, lines show 0.0.
void log_set_clock(i64 start_counter, f64 ns_per_tick);
// The session log file descriptor, owned by the caller (-1: none). Taken under the log lock, so
// a clear returns only after any line being written to the old file is done.
void log_set_session_file(i32 fd);
void log_clear_session_file();
// The session log file descriptor now set (-1: none).
i32 log_get_session_file();
