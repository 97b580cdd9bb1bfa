#include "qv/src/lib/clip_queue.h"

#include <string.h>

#include "qv/src/lib/memory.h"

void clip_queue_init(ClipStreamQueue* queue, Allocator* allocator, u32 clip_capacity) {
    memset(queue, 0, sizeof(*queue));
    queue->allocator = allocator;
    queue->clip_capacity = clip_capacity;
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        ClipSlot* s = &queue->slots[i];
        s->buffer = (u8*)allocator->alloc(allocator->user, clip_capacity, 16, 1);
        s->capacity = clip_capacity;
    }
}

void clip_queue_reset(ClipStreamQueue* queue) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        ClipSlot* s = &queue->slots[i];
        s->active = 0;
        s->write_pos = 0;
        s->read_pos = 0;
        s->closed = 0;
    }
    queue->next_sequence = 0;
    queue->current_sequence = 0;
    queue->finished = 0;
    queue->dropped = 0;
    queue->gap_left = 0;
    queue->position = 0;
    memset(queue->markers, 0, sizeof(queue->markers));
    queue->marker_count = 0;
    queue->marked_through = 0;
}

ClipSlot* clip_queue_find_id(ClipStreamQueue* queue, u8 id) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        ClipSlot* s = &queue->slots[i];
        if (s->active && s->id == id) return s;
    }
    return nullptr;
}

static const ClipSlot* slot_with_sequence(const ClipStreamQueue* queue, u32 sequence) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        const ClipSlot* s = &queue->slots[i];
        if (s->active && s->sequence == sequence) return s;
    }
    return nullptr;
}

ClipSlot* clip_queue_find_sequence(ClipStreamQueue* queue, u32 sequence) {
    return (ClipSlot*)slot_with_sequence(queue, sequence);
}

b32 clip_queue_open(ClipStreamQueue* queue, u8 id) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        ClipSlot* s = &queue->slots[i];
        if (s->active) continue;
        s->active = 1;
        s->id = id;
        s->sequence = queue->next_sequence++;
        s->write_pos = 0;
        s->read_pos = 0;
        s->closed = 0;
        return 1;
    }
    return 0;
}

void clip_queue_write(ClipStreamQueue* queue, u8 id, const void* bytes, u32 n) {
    ClipSlot* s = clip_queue_find_id(queue, id);
    if (!s) return;
    u32 space = s->capacity - s->write_pos;
    u32 take = n < space ? n : space;
    if (take) memcpy(s->buffer + s->write_pos, bytes, take);
    s->write_pos += take;
    queue->dropped += n - take;
}

u32 clip_queue_close(ClipStreamQueue* queue, u8 id) {
    ClipSlot* s = clip_queue_find_id(queue, id);
    if (!s) return CLIP_QUEUE_SLOTS;
    s->closed = 1;
    return (u32)(s - queue->slots);
}

b32 clip_queue_rewind(ClipStreamQueue* queue, u8 id) {
    ClipSlot* s = clip_queue_find_id(queue, id);
    if (!s || s->read_pos != 0) return 0;
    s->write_pos = 0;
    s->closed = 0;
    return 1;
}

u32 clip_queue_read(ClipStreamQueue* queue, void* destination, u32 n) {
    u8* out = (u8*)destination;
    const u32 want = n & ~1u;
    u32 written = 0;
    while (written < want) {
        ClipSlot* s = clip_queue_find_sequence(queue, queue->current_sequence);
        if (!s) break;
        u32 rest = want - written;
        if (queue->gap_left) {
            u32 g = (queue->gap_left < rest ? queue->gap_left : rest) & ~1u;
            if (g == 0) break;
            memset(out + written, 0, g);
            queue->gap_left -= g;
            queue->position += g / 2;
            written += g;
            continue;
        }
        u32 unread = s->write_pos - s->read_pos;
        u32 k = (unread < rest ? unread : rest) & ~1u;
        if (k > 0) {
            if (queue->current_sequence >= queue->marked_through && queue->marker_count < CLIP_QUEUE_MARKERS) {
                queue->markers[queue->marker_count++] = ClipMarker{queue->position, s->id};
                queue->marked_through = queue->current_sequence + 1;
            }
            memcpy(out + written, s->buffer + s->read_pos, k);
            s->read_pos += k;
            queue->position += k / 2;
            written += k;
        }
        // A closed clip ends once less than one unit is left; an odd trailing byte is dropped.
        if (s->closed && s->write_pos - s->read_pos < 2) {
            s->active = 0;
            queue->current_sequence += 1;
            queue->gap_left = queue->gap_bytes;
            continue;
        }
        if (k == 0) break;
    }
    return written;
}

void clip_queue_set_gap(ClipStreamQueue* queue, u32 bytes) { queue->gap_bytes = bytes & ~1u; }

void clip_queue_finish(ClipStreamQueue* queue) { queue->finished = 1; }

u8 clip_queue_heard(const ClipStreamQueue* queue, u64 latency) {
    u64 p = latency >= queue->position ? 0 : queue->position - latency;
    u8 id = 0;
    for (u32 i = 0; i < queue->marker_count && queue->markers[i].position <= p; ++i) id = queue->markers[i].id;
    return id;
}

u8 clip_queue_current_id(const ClipStreamQueue* queue) {
    const ClipSlot* s = slot_with_sequence(queue, queue->current_sequence);
    return s ? s->id : 0;
}

void clip_queue_status(const ClipStreamQueue* queue, ClipQueueStatus* out) {
    memset(out, 0, sizeof(*out));
    out->current_sequence = queue->current_sequence;
    out->next_sequence = queue->next_sequence;
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) out->active_slots += queue->slots[i].active ? 1 : 0;
    const ClipSlot* s = slot_with_sequence(queue, queue->current_sequence);
    out->buffered = s ? s->write_pos - s->read_pos : 0;
    out->dropped = queue->dropped;
}

static b32 clip_queue_any_active(const ClipStreamQueue* queue) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        if (queue->slots[i].active) return 1;
    }
    return 0;
}

b32 clip_queue_busy(const ClipStreamQueue* queue) {
    return queue->current_sequence != queue->next_sequence || clip_queue_any_active(queue);
}

b32 clip_queue_done(const ClipStreamQueue* queue) {
    return queue->finished && queue->current_sequence == queue->next_sequence && !clip_queue_any_active(queue);
}

b32 clip_queue_has_free_slot(const ClipStreamQueue* queue) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; ++i) {
        if (!queue->slots[i].active) return 1;
    }
    return 0;
}
