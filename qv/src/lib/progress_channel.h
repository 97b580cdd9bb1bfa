// Progress channel: fixed-size binary progress records that a program sends
// to the process that started it, through an inherited pipe whose number the
// parent puts in QV_PROGRESS (QV_PROGRESS_LAYOUT "3" selects the 296-byte
// records, anything else the 104-byte ones).
//
//   ProgressChannel ch;
//   qv_progress_open(&ch);                                   // closed when QV_PROGRESS is unset
//   qv_progress_send(&ch, PROGRESS_KIND_FIRST_FRAME, ms, 0, 1, 1, "first_frame");
//   qv_progress_close(&ch);
//
//   ProgressReader r = qv_progress_reader_open(os_process_channel(&child));   // parent side
//   ProgressRecord rec;
//   while (qv_progress_read(&r, &rec)) use(rec);
//
// All integers little-endian. Sending on a closed channel does nothing. Main
// thread (child side); a reader belongs to one thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/record_channel.h"

// Messages of progress_channel.cpp (exact texts; tests compare against them).
// What stands when QV_PROGRESS or QV_PROGRESS_LAYOUT is too long to be read.
#define PROGRESS_CHANNEL_ENV_INSTEAD "no progress channel"
#define PROGRESS_CHANNEL_LAYOUT_INSTEAD "104-byte records"
#define PROGRESS_CHANNEL_LAYOUT_TEXT "3 (the long records)"  // what QV_PROGRESS_LAYOUT takes
#define PROGRESS_CHANNEL_MSG_UNPARSEABLE "qv_progress_open: unparseable % value '%'"
#define PROGRESS_CHANNEL_MSG_NOT_STREAM "qv_progress_open: % value '%' is not a pipe or socket"

#define PROGRESS_MAGIC_LONG 0x51765003u   // 296-byte records
#define PROGRESS_MAGIC_SHORT 0x51765002u  // 104-byte records
#define PROGRESS_RECORD_BYTES 296u
#define PROGRESS_SHORT_RECORD_BYTES 104u
#define PROGRESS_TEXT_BYTES 256u
#define PROGRESS_SHORT_TEXT_BYTES 64u
#define PROGRESS_HANDLE_MAX_DIGITS 20u

// Record kinds the engine sends.
#define PROGRESS_KIND_FIRST_FRAME 6u

struct ProgressChannel {
    u64 handle;
    u32 open;         // 1 while records are written
    u32 layout_long;  // 1: 296-byte records; 0: 104-byte records
};

// The 296-byte record; also what a reader delivers for either layout.
struct ProgressRecord {
    u32 magic;
    u32 kind;
    i32 count_a;
    i32 count_b;
    u64 value;
    u64 total;
    i32 count_a2;  // count a again (0 in the short form of sending)
    i32 count_b2;
    char text[PROGRESS_TEXT_BYTES];  // NUL-terminated, the rest zero
};
static_assert(sizeof(ProgressRecord) == PROGRESS_RECORD_BYTES, "ProgressRecord is 296 bytes");

struct ProgressReader {
    RecordChannel channel;
};

// Opens the channel from QV_PROGRESS: closed when unset or empty; closed with an error logged when
// the value is not 1 to 20 decimal digits naming a pipe or socket. Returns channel.
ProgressChannel* qv_progress_open(ProgressChannel* channel);
// One record (counts also at offsets 32/36; text null = empty, cut to the layout's room).
void qv_progress_send(ProgressChannel* channel, u32 kind, u64 value, u64 total, i32 count_a, i32 count_b,
                      const char* text);
// The short form: value, total and the second counts 0.
void qv_progress_send_counts(ProgressChannel* channel, u32 kind, i32 count_a, i32 count_b, const char* text);
// Sets the magic and writes the record in the channel's layout in one write; 1 when all bytes went.
b32 qv_progress_write(ProgressChannel* channel, ProgressRecord* record);
// Closes the handle of an open channel and marks it closed.
void qv_progress_close(ProgressChannel* channel);

// The pair "QV_PROGRESS_LAYOUT", "3" for the child's environment.
void qv_progress_layout_env(const char** name, const char** value);
// A reader over the pipe's read end that takes both layouts.
ProgressReader qv_progress_reader_open(u64 handle);
// 1 when a whole record was read (delivered in the 296-byte form, text NUL-terminated).
b32 qv_progress_read(ProgressReader* reader, ProgressRecord* out);
