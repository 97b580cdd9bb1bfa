/*
 * Sends progress records of a fixed size to another process over a handle named in the
 * environment, and decodes them on the receiving side. qv_progress_open checks the handle and
 * picks a long or short layout; the send functions fill a record, and qv_progress_write turns it
 * into bytes. The reader accepts both layouts and returns them in one form. Sending on a channel
 * that is not open does nothing, so callers need no check of their own.
 */
#include "qv/src/lib/progress_channel.h"

#include <string.h>

#include "qv/src/os/os_env.h"
#include "qv/src/os/os_process.h"

#define PROGRESS_ENV "QV_PROGRESS"
#define PROGRESS_LAYOUT_ENV "QV_PROGRESS_LAYOUT"

// Shifting byte by byte fixes little-endian order whatever the host uses, and p needs no
// alignment.
static void put_u32(u8* p, u32 v) {
    for (u32 i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}
static void put_u64(u8* p, u64 v) {
    for (u32 i = 0; i < 8; i++) p[i] = (u8)(v >> (8 * i));
}
static u32 get_u32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static u64 get_u64(const u8* p) { return (u64)get_u32(p) | (u64)get_u32(p + 4) << 32; }

// 1 and the value for 1 to 20 decimal digits that fit 64 bits, nothing else.
static b32 parse_handle(const char* text, u64* out) {
    const u64 n = strlen(text);
    if (n == 0 || n > PROGRESS_HANDLE_MAX_DIGITS) return 0;
    u64 v = 0;
    for (u64 i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        const u64 d = (u64)(text[i] - '0');
        // Tested before multiplying, so v * 10 + d cannot wrap. With v = 1844674407370955161, a
        // last digit of 5 gives the largest u64 and passes, while 6 is refused.
        if (v > (~0ull - d) / 10) return 0;
        v = v * 10 + d;
    }
    *out = v;
    return 1;
}

// Returns channel in every case; the early returns leave it cleared and closed, so the result is
// told by open, not by a null pointer.
ProgressChannel* qv_progress_open(ProgressChannel* channel) {
    *channel = ProgressChannel{};
    char value[256];
    if (!os_setting_read("lib", PROGRESS_ENV, value, sizeof value, PROGRESS_CHANNEL_ENV_INSTEAD)) return channel;
    u64 handle = 0;
    if (!parse_handle(value, &handle)) {
        QV_ERROR("lib", PROGRESS_CHANNEL_MSG_UNPARSEABLE, PROGRESS_ENV, (const char*)value);
        return channel;
    }
    // Only a pipe or socket: the number comes from the environment and must not aim the records at
    // a file or terminal this process happens to hold.
    if (!os_file_handle_is_stream(os_file_handle_from_u64(handle))) {
        QV_ERROR("lib", PROGRESS_CHANNEL_MSG_NOT_STREAM, PROGRESS_ENV, (const char*)value);
        return channel;
    }
    char layout[4];
    if (os_setting_read("lib", PROGRESS_LAYOUT_ENV, layout, sizeof layout, PROGRESS_CHANNEL_LAYOUT_INSTEAD) &&
        strcmp(layout, "3") != 0) {
        // Only "3" asks for the long records; another value is no layout the parent reads.
        os_setting_refused("lib", PROGRESS_LAYOUT_ENV, layout, PROGRESS_CHANNEL_LAYOUT_TEXT,
                           PROGRESS_CHANNEL_LAYOUT_INSTEAD);
    }
    // Stored only once the checks on the handle have passed. A refused layout value does not stop
    // the channel from opening; it then uses short records.
    channel->handle = os_file_handle_from_u64(handle);
    channel->open = 1;
    channel->layout_long = strcmp(layout, "3") == 0;
    return channel;
}

// Both layouts share the first 40 bytes and differ in magic, text room and total length. The
// buffer has the long size, and for a short record only its front part is sent. The caller's magic
// is overwritten to match the layout.
b32 qv_progress_write(ProgressChannel* channel, ProgressRecord* record) {
    if (!channel || !channel->open) return 0;
    u8 bytes[PROGRESS_RECORD_BYTES] = {};
    const b32 long_layout = channel->layout_long;
    record->magic = long_layout ? PROGRESS_MAGIC_LONG : PROGRESS_MAGIC_SHORT;
    put_u32(bytes, record->magic);
    put_u32(bytes + 4, record->kind);
    put_u32(bytes + 8, (u32)record->count_a);
    put_u32(bytes + 12, (u32)record->count_b);
    put_u64(bytes + 16, record->value);
    put_u64(bytes + 24, record->total);
    put_u32(bytes + 32, (u32)record->count_a2);
    put_u32(bytes + 36, (u32)record->count_b2);
    // One byte less than the text field, so the zeroed buffer always leaves a NUL after the text;
    // longer text is cut.
    const u32 room = long_layout ? PROGRESS_TEXT_BYTES - 1 : PROGRESS_SHORT_TEXT_BYTES - 1;
    // Bounded, because a caller's record may fill text without a NUL.
    const u64 n = strnlen(record->text, PROGRESS_TEXT_BYTES);
    memcpy(bytes + 40, record->text, n < room ? n : room);
    return os_file_handle_write(channel->handle, bytes, long_layout ? PROGRESS_RECORD_BYTES : PROGRESS_SHORT_RECORD_BYTES);
}

void qv_progress_send(ProgressChannel* channel, u32 kind, u64 value, u64 total, i32 count_a, i32 count_b,
                      const char* text) {
    if (!channel || !channel->open) return;
    ProgressRecord r = {};
    r.kind = kind;
    r.count_a = count_a;
    r.count_b = count_b;
    r.value = value;
    r.total = total;
    // The same counts go into both pairs, whereas qv_progress_send_counts leaves the second pair,
    // value and total at 0.
    r.count_a2 = count_a;
    r.count_b2 = count_b;
    // Copies at most one byte less than the array, and r starts zeroed, so the text stays
    // terminated.
    if (text) strncpy(r.text, text, PROGRESS_TEXT_BYTES - 1);
    qv_progress_write(channel, &r);
}

void qv_progress_send_counts(ProgressChannel* channel, u32 kind, i32 count_a, i32 count_b, const char* text) {
    if (!channel || !channel->open) return;
    ProgressRecord r = {};
    r.kind = kind;
    r.count_a = count_a;
    r.count_b = count_b;
    if (text) strncpy(r.text, text, PROGRESS_TEXT_BYTES - 1);
    qv_progress_write(channel, &r);
}

void qv_progress_close(ProgressChannel* channel) {
    // Clearing open below makes a second close do nothing, so the handle is closed once.
    if (!channel || !channel->open) return;
    os_file_handle_close(&channel->handle);
    channel->open = 0;
}

void qv_progress_layout_env(const char** name, const char** value) {
    *name = PROGRESS_LAYOUT_ENV;
    *value = "3";
}

ProgressReader qv_progress_reader_open(u64 handle) {
    ProgressReader r;
    // Each layout pairs a record size with its magic, which lets one reader serve senders of
    // either kind. qv_progress_read later uses the index of the matched entry.
    const RecordLayout layouts[2] = {{PROGRESS_RECORD_BYTES, PROGRESS_MAGIC_LONG},
                                     {PROGRESS_SHORT_RECORD_BYTES, PROGRESS_MAGIC_SHORT}};
    record_channel_init(&r.channel, handle, layouts, 2);
    return r;
}

b32 qv_progress_read(ProgressReader* reader, ProgressRecord* out) {
    u8 bytes[PROGRESS_RECORD_BYTES];
    // When no record is delivered, out is left as it was.
    if (!record_channel_read(&reader->channel, bytes)) return 0;
    const b32 short_layout = reader->channel.layouts[reader->channel.last_layout].rec_size == PROGRESS_SHORT_RECORD_BYTES;
    *out = ProgressRecord{};
    // Set to the long magic for short records too, so callers handle a single form.
    out->magic = PROGRESS_MAGIC_LONG;
    out->kind = get_u32(bytes + 4);
    out->count_a = (i32)get_u32(bytes + 8);
    out->count_b = (i32)get_u32(bytes + 12);
    out->value = get_u64(bytes + 16);
    out->total = get_u64(bytes + 24);
    out->count_a2 = (i32)get_u32(bytes + 32);
    out->count_b2 = (i32)get_u32(bytes + 36);
    // A short record fills only the front of bytes, so the copy must stop at the short text size;
    // the rest of out->text stays zero.
    const u32 room = short_layout ? PROGRESS_SHORT_TEXT_BYTES : PROGRESS_TEXT_BYTES;
    memcpy(out->text, bytes + 40, room);
    // The bytes come from another process and may lack a NUL, so one is forced into the last place
    // copied.
    out->text[room - 1] = 0;
    return 1;
}
