// Clip stream queue: twelve clip slots turned into one continuous byte stream.
//
//   ClipStreamQueue q; clip_queue_init(&q, &allocator, QV_KB(256));
//   clip_queue_set_gap(&q, 480);                       // zero bytes between clips
//   clip_queue_open(&q, 7);                            // producer
//   clip_queue_write(&q, 7, bytes, n);                 // as the bytes arrive
//   clip_queue_close(&q, 7);
//   u32 got = clip_queue_read(&q, out, 4096);          // consumer: even counts only
//   u8 now = clip_queue_heard(&q, latency_units);      // which clip is audible
//
// Clips play strictly in the order they were opened. Output is counted in 2-byte
// units. A full clip buffer drops the excess (counted in `dropped`) instead of
// blocking. No locking inside: producer and consumer serialise themselves.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define CLIP_QUEUE_SLOTS 12u
#define CLIP_QUEUE_MARKERS 64u

struct ClipSlot {
    u32 active;
    u8 id;
    u32 sequence;  // opening order
    u8* buffer;
    u32 capacity;
    u32 write_pos;
    u32 read_pos;
    u32 closed;
};

struct ClipMarker {
    u64 position;  // output position (2-byte units) where the clip started
    u8 id;
};

struct ClipStreamQueue {
    Allocator* allocator;  // owns the twelve clip buffers
    u32 clip_capacity;     // bytes per clip buffer
    ClipSlot slots[CLIP_QUEUE_SLOTS];
    u32 next_sequence;
    u32 current_sequence;  // sequence being played
    u32 finished;          // the producer said no more clips follow
    u32 dropped;           // bytes refused because a clip buffer was full
    u32 gap_bytes;         // zero bytes after each finished clip (even)
    u32 gap_left;
    u64 position;          // 2-byte units handed out since the last reset
    ClipMarker markers[CLIP_QUEUE_MARKERS];
    u32 marker_count;
    u32 marked_through;  // first sequence not yet marked
};

struct ClipQueueStatus {
    u32 current_sequence;
    u32 next_sequence;
    u32 active_slots;
    u32 buffered;  // unread bytes of the playing clip
    u32 dropped;
};

// Zeroes the queue and allocates twelve zeroed 16-aligned buffers of clip_capacity bytes through
// allocator (which must outlive the queue; the buffers go with it).
void clip_queue_init(ClipStreamQueue* queue, Allocator* allocator, u32 clip_capacity);
// Forgets every clip, marker and count; keeps the buffers, clip_capacity and gap_bytes.
void clip_queue_reset(ClipStreamQueue* queue);
// Opens a clip under id in the first free slot; false when all twelve are active.
b32 clip_queue_open(ClipStreamQueue* queue, u8 id);
// Appends n bytes to the active clip with id; the excess over its free space is dropped and
// counted. An id with no active clip is ignored.
void clip_queue_write(ClipStreamQueue* queue, u8 id, const void* bytes, u32 n);
// Marks the active clip with id closed; returns its slot, or CLIP_QUEUE_SLOTS when there is none.
u32 clip_queue_close(ClipStreamQueue* queue, u8 id);
// Empties the active clip with id for rewriting; false when there is none or it was read from.
b32 clip_queue_rewind(ClipStreamQueue* queue, u8 id);
// Copies up to n bytes (rounded down to even) of the stream to destination; returns the count.
u32 clip_queue_read(ClipStreamQueue* queue, void* destination, u32 n);
// Zero bytes inserted after each finished clip, rounded down to even.
void clip_queue_set_gap(ClipStreamQueue* queue, u32 bytes);
// Declares that no more clips follow.
void clip_queue_finish(ClipStreamQueue* queue);
// Id of the clip heard `latency` units before the current output position; 0 when none.
u8 clip_queue_heard(const ClipStreamQueue* queue, u64 latency);
// Id of the clip being played, 0 when none.
u8 clip_queue_current_id(const ClipStreamQueue* queue);
void clip_queue_status(const ClipStreamQueue* queue, ClipQueueStatus* out);
// A sequence is waiting or any slot is active.
b32 clip_queue_busy(const ClipStreamQueue* queue);
// Finished, nothing waiting and no slot active.
b32 clip_queue_done(const ClipStreamQueue* queue);
b32 clip_queue_has_free_slot(const ClipStreamQueue* queue);
// The active slot with id / with sequence, or null.
ClipSlot* clip_queue_find_id(ClipStreamQueue* queue, u8 id);
ClipSlot* clip_queue_find_sequence(ClipStreamQueue* queue, u32 sequence);
