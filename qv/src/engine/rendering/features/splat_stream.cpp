// Progressive reading of a splat record array, coarsest level first.
#include "qv/src/engine/rendering/features/splat_stream.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_async_read.h"

// Turns a splat record array into a series of file reads, working from the highest level index
// down to level 0. Creation reduces the level table to one contiguous byte range per level; each
// poll then fills idle slots with reads and hands back at most one finished piece. A level is
// requested only after the one before it has fully arrived. Any failed or short read stops the
// stream for good.
#define TAG "rendering"

// Stores the path pointer itself, so the string must stay alive while polls still start reads; the
// table is only read here.
SplatStream* splat_stream_create(const char* path, const SplatLodRange* table, u32 block_count, u32 level_count,
                                 u64 file_offset, u32 record_count, u32 record_size, Allocator* allocator) {
    if (!path || !table || block_count == 0 || level_count == 0 || record_size == 0 ||
        level_count > SPLAT_STREAM_MAX_LEVELS)
        return nullptr;
    SplatStream* s = (SplatStream*)allocator->alloc(allocator->user, sizeof(SplatStream), 16, 1);
    if (!s) return nullptr;
    s->path = path;
    s->file_offset = file_offset;
    s->record_size = record_size;
    s->total = (u64)record_count * record_size;
    s->level_count = level_count;
    b32 has_start[SPLAT_STREAM_MAX_LEVELS] = {};
    // The table is ordered by block, then level. A level starts at the lowest offset among its
    // non-empty ranges.
    for (u32 l = 0; l < level_count; ++l)
        for (u32 b = 0; b < block_count; ++b) {
            const SplatLodRange& r = table[(u64)b * level_count + l];
            if (r.count == 0) continue;
            const u64 start = (u64)r.record_base * record_size;
            if (!has_start[l] || start < s->level_start[l]) s->level_start[l] = start;
            has_start[l] = 1;
        }
    // Walks back from the array's end, each level ending where the next coarser one starts. With
    // 100 records of 24 bytes and levels 0 and 1 starting at records 0 and 80, level 1 gets bytes
    // 1920 to 2400 and level 0 gets 0 to 1920. An empty level gets length 0.
    u64 end = s->total;
    for (u32 l = level_count; l-- > 0;) {
        if (has_start[l]) {
            s->level_length[l] = end > s->level_start[l] ? end - s->level_start[l] : 0;
            end = s->level_start[l];
        } else {
            s->level_start[l] = end;
            s->level_length[l] = 0;
        }
    }
    for (u8*& b : s->buffers) {
        b = (u8*)allocator->alloc(allocator->user, SPLAT_STREAM_PIECE_BYTES, 16, 0);
        if (!b) return nullptr;
    }
    s->requesting = s->finest_complete = level_count - 1;
    return s;
}

// Slot i always reads into buffer i, so a handed-out piece is overwritten once a later poll reuses
// its slot.
static void request(SplatStream* s) {
    for (u32 i = 0; i < SPLAT_STREAM_READS && !s->failed; ++i) {
        SplatStreamSlot* slot = &s->slots[i];
        if (slot->read) continue;
        // Everything of this level is requested: wait until it is also received, then skip empty
        // levels to the next finer one.
        while (s->requested >= s->level_length[s->requesting]) {
            if (s->level_received[s->requesting] < s->level_length[s->requesting]) return;
            u32 next = s->requesting;
            while (next > 0 && s->level_length[next - 1] == 0) --next;
            if (next == 0) return;
            s->requesting = next - 1;
            s->requested = 0;
        }
        const u64 rest = s->level_length[s->requesting] - s->requested;
        const u32 size = (u32)(rest < SPLAT_STREAM_PIECE_BYTES ? rest : SPLAT_STREAM_PIECE_BYTES);
        const u64 offset = s->level_start[s->requesting] + s->requested;
        slot->read = os_start_read_file_range(s->path, s->file_offset + offset, size, s->buffers[i]);
        if (!slot->read) {
            QV_ERROR(TAG, SPLAT_STREAM_MSG_READ_FAILED, offset);
            s->failed = 1;
            return;
        }
        slot->offset = offset;
        slot->size = size;
        slot->level = s->requesting;
        s->requested += size;
        ++s->outstanding;
    }
}

static void end_read(SplatStream* s, SplatStreamSlot* slot) {
    os_read_file_release(slot->read);
    slot->read = nullptr;
    --s->outstanding;
}

// Pieces come in slot order, which need not be file order.
u32 splat_stream_poll(SplatStream* s, SplatStreamPiece* out) {
    if (!s || s->failed) return SPLAT_STREAM_FAILED;
    if (s->finished) return SPLAT_STREAM_FINISHED;
    request(s);
    if (s->failed) return SPLAT_STREAM_FAILED;
    for (u32 i = 0; i < SPLAT_STREAM_READS; ++i) {
        SplatStreamSlot* slot = &s->slots[i];
        if (!slot->read) continue;
        const u32 state = os_read_file_poll(slot->read);
        if (state == OS_FILE_READ_PENDING) continue;
        if (state != OS_FILE_READ_DONE) {
            QV_ERROR(TAG, SPLAT_STREAM_MSG_READ_FAILED, slot->offset);
            end_read(s, slot);
            s->failed = 1;
            return SPLAT_STREAM_FAILED;
        }
        const u32 got = os_read_file_transferred(slot->read);
        if (got != slot->size) {
            QV_ERROR(TAG, SPLAT_STREAM_MSG_SHORT_READ, slot->offset, got, slot->size);
            end_read(s, slot);
            s->failed = 1;
            return SPLAT_STREAM_FAILED;
        }
        s->level_received[slot->level] += slot->size;
        end_read(s, slot);
        // The piece that completes level 0 is still returned as a piece; the next poll reports the
        // end.
        u32 complete = s->level_count;  // levels complete..coarsest are all received
        while (complete > 0 && s->level_received[complete - 1] >= s->level_length[complete - 1]) --complete;
        s->finest_complete = complete < s->level_count ? complete : s->level_count - 1;
        if (complete == 0) s->finished = 1;
        *out = {slot->offset, slot->size, s->buffers[i], slot->level};
        return SPLAT_STREAM_PIECE;
    }
    // Reached with no read in flight when there was nothing to request, as when all ranges are
    // empty.
    if (s->outstanding) return SPLAT_STREAM_PENDING;
    s->finished = 1;
    return SPLAT_STREAM_FINISHED;
}

f32 splat_stream_progress(const SplatStream* s) {
    if (!s || s->total == 0 || s->finished) return 1.0f;
    u64 received = 0;
    for (u32 l = 0; l < s->level_count; ++l) received += s->level_received[l];
    return (f32)((f64)received / (f64)s->total);
}

// Leaves the stream and its buffers to the allocator's owner.
void splat_stream_release(SplatStream* s) {
    if (!s) return;
    for (SplatStreamSlot& slot : s->slots)
        if (slot.read) end_read(s, &slot);
}
