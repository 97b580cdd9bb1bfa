// Record channel: fixed-size binary records read from the read end of a pipe
// without ever blocking. The parent's side of a child's progress reports.
//
//   RecordLayout layouts[2] = {{296, MAGIC_LONG}, {104, MAGIC_SHORT}};
//   RecordChannel ch;
//   record_channel_init(&ch, os_process_channel(&child), layouts, 2);
//   u8 record[296];                                   // room for the largest layout
//   if (record_channel_read(&ch, record)) use(record, ch.layouts[ch.last_layout].rec_size);
//
// A record may arrive in pieces: the partial part waits in the channel for the
// next call. With a magic, a record begins with it as a little-endian u32 (the
// magic counts towards the record's size); several writers of different layouts
// may share the pipe, and bytes that start no known layout are dropped one at a
// time until the stream lines up again (logged once per channel). A channel
// belongs to one thread.
#pragma once

#include "qv/src/lib/base.h"

// Messages of record_channel.cpp (exact texts; tests compare against them).
#define RECORD_CHANNEL_MSG_LAYOUT_COUNT_OUT_BOUNDS "layout count % out of bounds (1..%)"
#define RECORD_CHANNEL_MSG_REC_SIZE_OUT_BOUNDS "rec_size % out of bounds (1..%)"
#define RECORD_CHANNEL_MSG_SEVERAL_LAYOUTS_NEED_LEADING "several layouts need a leading magic each"
#define RECORD_CHANNEL_MSG_REC_SIZE_TOO_SMALL "rec_size % too small for a leading magic (at least 4)"
#define RECORD_CHANNEL_MSG_DESYNCHRONIZED_WRITER_DIFFERENT_RECORD \
    "record channel: desynchronized — a writer with a different record layout is sharing this pipe; " \
    "resyncing"

#define RECORD_CHANNEL_MAX_LAYOUTS 2
#define RECORD_CHANNEL_MAX_RECORD 512

struct RecordLayout {
    u32 rec_size;  // bytes of one record, 1..512
    u32 magic;     // leading little-endian u32; 0 = none
};

struct RecordChannel {
    u64 pipe;                                        // raw handle of the pipe's read end
    RecordLayout layouts[RECORD_CHANNEL_MAX_LAYOUTS];
    u32 layout_count;                                // 1 or 2
    i32 last_layout;                                 // layout index of the record last delivered
    u32 fill;                                        // bytes held in buffer
    u32 warned;                                      // 1 once the desynchronisation warning was logged
    u8 buffer[RECORD_CHANNEL_MAX_RECORD];
};

// Zeroes the channel and stores pipe and layouts. Asserts a count of 1..2, sizes of 1..512, and a
// non-zero magic on every layout of at least 4 bytes whenever the first layout has a magic.
RecordChannel* record_channel_init(RecordChannel* channel, u64 pipe, const RecordLayout* layouts, u32 count);
// One layout without a magic.
RecordChannel* record_channel_init_plain(RecordChannel* channel, u64 pipe, u32 rec_size);
// One layout with a magic.
RecordChannel* record_channel_init_magic(RecordChannel* channel, u64 pipe, u32 rec_size, u32 magic);
// Reads every whole record the pipe holds; 1 when at least one was delivered, the newest being in
// out (room for the largest layout) and its layout in last_layout. A closed or broken pipe reads
// as no data.
b32 record_channel_read(RecordChannel* channel, void* out);
// Index of the layout whose magic equals the first four buffered bytes; 0xFFFFFFFF when none does
// (also with fewer than four bytes buffered).
u32 record_channel_match_layout(const RecordChannel* channel);
// 1 when the first layout has a magic.
b32 record_channel_has_magic(const RecordChannel* channel);
