/*
 * Assembles fixed-size records from whatever bytes a pipe has ready, holding at most one record at
 * a time. Initialisation checks the layouts before it touches the channel. Each read then tops the
 * buffer up to the next goal: with a magic, first the four bytes that select the layout, then that
 * layout's full size. The fill count and the buffer carry an unfinished record from one read to
 * the next.
 */
#include "qv/src/lib/record_channel.h"

#include <string.h>

#include "qv/src/os/os_process.h"

RecordChannel* record_channel_init(RecordChannel* channel, u64 pipe, const RecordLayout* layouts, u32 count) {
    QV_ASSERT_MSG(count >= 1 && count <= RECORD_CHANNEL_MAX_LAYOUTS, RECORD_CHANNEL_MSG_LAYOUT_COUNT_OUT_BOUNDS, count,
                  (u32)RECORD_CHANNEL_MAX_LAYOUTS);
    for (u32 i = 0; i < count; i++) {
        u32 size = layouts[i].rec_size;
        QV_ASSERT_MSG(size >= 1 && size <= RECORD_CHANNEL_MAX_RECORD, RECORD_CHANNEL_MSG_REC_SIZE_OUT_BOUNDS, size,
                      (u32)RECORD_CHANNEL_MAX_RECORD);
    }
    if (count > 1) {
        for (u32 i = 0; i < count; i++) {
            QV_ASSERT_MSG(layouts[i].magic != 0 && layouts[i].rec_size >= 4,
                          RECORD_CHANNEL_MSG_SEVERAL_LAYOUTS_NEED_LEADING);
        }
    } else if (layouts[0].magic != 0) {
        // A magic is read from the first four bytes; a shorter record could never be delivered.
        QV_ASSERT_MSG(layouts[0].rec_size >= 4, RECORD_CHANNEL_MSG_REC_SIZE_TOO_SMALL, layouts[0].rec_size);
    }
    // This leaves last_layout at 0 too, so it means something only once a read has returned 1.
    memset(channel, 0, sizeof *channel);
    channel->pipe = pipe;
    for (u32 i = 0; i < count; i++) {
        channel->layouts[i] = layouts[i];
    }
    channel->layout_count = count;
    return channel;
}

RecordChannel* record_channel_init_plain(RecordChannel* channel, u64 pipe, u32 rec_size) {
    RecordLayout layout = {rec_size, 0};
    return record_channel_init(channel, pipe, &layout, 1);
}

RecordChannel* record_channel_init_magic(RecordChannel* channel, u64 pipe, u32 rec_size, u32 magic) {
    RecordLayout layout = {rec_size, magic};
    return record_channel_init(channel, pipe, &layout, 1);
}

b32 record_channel_has_magic(const RecordChannel* channel) { return channel->layouts[0].magic != 0; }

u32 record_channel_match_layout(const RecordChannel* channel) {
    if (channel->fill < 4) {
        return 0xFFFFFFFFu;
    }
    const u8* b = channel->buffer;
    // Built by shifts, so the host's byte order does not matter: bytes 78 56 34 12 give
    // 0x12345678.
    u32 magic = (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
    for (u32 i = 0; i < channel->layout_count && i < RECORD_CHANNEL_MAX_LAYOUTS; i++) {
        if (channel->layouts[i].magic == magic) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}

// Reads up to `want` more bytes into the buffer; the count read.
static u32 fill_from_pipe(RecordChannel* channel, u32 want) {
    u32 got = os_pipe_read_available(channel->pipe, channel->buffer + channel->fill, want);
    channel->fill += got;
    return got;
}

b32 record_channel_read(RecordChannel* channel, void* out) {
    // A zeroed channel that was never initialised stops here; with a record size of 0 the loop
    // below would never end.
    if (channel->layout_count < 1 || channel->layout_count > RECORD_CHANNEL_MAX_LAYOUTS) {
        return 0;
    }
    b32 delivered = 0;
    b32 magic_mode = record_channel_has_magic(channel);
    for (;;) {
        u32 target;
        u32 layout;
        if (magic_mode) {
            if (channel->fill < 4) {
                if (!fill_from_pipe(channel, 4 - channel->fill)) {
                    return delivered;
                }
                continue;
            }
            layout = record_channel_match_layout(channel);
            if (layout == 0xFFFFFFFFu) {
                if (!channel->warned) {
                    QV_WARN("lib", RECORD_CHANNEL_MSG_DESYNCHRONIZED_WRITER_DIFFERENT_RECORD);
                    channel->warned = 1;
                }
                // fill is 4 here. The other three bytes stay because a magic may start at any of
                // them, and the next turn reads one more.
                memmove(channel->buffer, channel->buffer + 1, channel->fill - 1);
                channel->fill--;
                continue;
            }
            target = channel->layouts[layout].rec_size;
        } else {
            layout = 0;
            target = channel->layouts[0].rec_size;
        }
        if (channel->fill < target) {
            // With 60 of 104 bytes held this asks for 44, which leaves the next record in the
            // pipe. If nothing comes, the 60 bytes wait, and the result is still 1 when an earlier
            // turn delivered.
            if (!fill_from_pipe(channel, target - channel->fill)) {
                return delivered;
            }
            continue;
        }
        // A later record in the same call overwrites out, so of three waiting records only the
        // third remains.
        memcpy(out, channel->buffer, target);
        channel->last_layout = (i32)layout;
        channel->fill = 0;
        delivered = 1;
    }
}
