#include "qv/src/lib/block_arena.h"

#include <string.h>

#include "qv/src/lib/memory.h"

// ---------------------------------------------------------------------------
// Block arena

static const i32 BLOCK_TABLE_START = 4;

void block_arena_init(BlockArena* arena, i32 block_size, Allocator* allocator) {
    arena->blocks = nullptr;
    arena->count = 0;
    arena->capacity = 0;
    arena->block_size = block_size;
    arena->allocator = allocator;
}

static void block_table_set_capacity(BlockArena* arena, i32 capacity) {
    Allocator* al = arena->allocator;
    arena->blocks = (BlockArenaBlock*)al->realloc(al->user, arena->blocks, (u64)capacity * sizeof(BlockArenaBlock), 1);
    arena->capacity = capacity;
}

// Doubles the table (from 4) until it holds `needed` entries.
static void block_table_grow(BlockArena* arena, i32 needed) {
    if (needed <= arena->capacity) return;
    i64 capacity = arena->capacity ? arena->capacity : BLOCK_TABLE_START;
    while (capacity < needed) capacity *= 2;
    QV_ASSERT(capacity <= 0x7FFFFFFF);
    block_table_set_capacity(arena, (i32)capacity);
}

// Offset of a push in the last block, or -1 when it does not fit there.
static i64 last_block_offset(const BlockArena* arena, u32 length, u32 align) {
    const BlockArenaBlock* b = &arena->blocks[arena->count - 1];
    // Alignment 0 passes the power-of-two test; it must not round every offset down to 0.
    i64 offset = (i64)align_up((u64)b->used, align ? align : 1);
    return (i64)b->size >= offset + (i64)length ? offset : -1;
}

void* block_arena_push(BlockArena* arena, u32 length, u32 align) {
    if (arena->count > 0) {
        QV_ASSERT(is_power_of_two(align));
        i64 offset = last_block_offset(arena, length, align);
        if (offset >= 0) {
            BlockArenaBlock* b = &arena->blocks[arena->count - 1];
            b->used = (i32)(offset + length);
            return b->data + offset;
        }
    }
    u64 size = length > (u32)arena->block_size ? align_up(length, 16) : (u64)arena->block_size;
    // Block sizes are 32-bit signed figures.
    QV_ASSERT(size <= 0x7FFFFFFF);
    block_table_grow(arena, arena->count + 1);
    Allocator* al = arena->allocator;
    u8* data = (u8*)al->alloc(al->user, size, 16, 0);
    arena->blocks[arena->count++] = BlockArenaBlock{data, (i32)length, (i32)size};
    return data;
}

b32 block_arena_fits(const BlockArena* arena, u32 length, u32 align) {
    if (arena->count == 0) return 0;
    QV_ASSERT(is_power_of_two(align));
    return last_block_offset(arena, length, align) >= 0;
}

void block_arena_reserve(BlockArena* arena, i32 block_count) {
    if (block_count > arena->capacity) block_table_set_capacity(arena, block_count);
}

void block_arena_take_blocks(BlockArena* destination, BlockArena* source) {
    if (source->count == 0) return;
    block_table_grow(destination, destination->count + source->count);
    memcpy(destination->blocks + destination->count, source->blocks, (u64)source->count * sizeof(BlockArenaBlock));
    destination->count += source->count;
    source->count = 0;
}

void block_arena_release(BlockArena* arena) {
    Allocator* al = arena->allocator;
    for (i32 i = 0; i < arena->count; ++i) al->free(al->user, arena->blocks[i].data);
    if (arena->blocks) al->free(al->user, arena->blocks);
    arena->blocks = nullptr;
    arena->count = 0;
    arena->capacity = 0;
}

// ---------------------------------------------------------------------------
// Byte ring

static const u32 RING_PREFIX = 4;

static u64 ring_record_bytes(u64 length) { return align_up(length, 4) + RING_PREFIX; }

static u32 ring_read_length(const ByteRing* ring, u64 at) {
    u32 length;
    memcpy(&length, ring->buffer + at, sizeof(length));
    return length;
}

static void ring_write_length(ByteRing* ring, u64 at, u32 length) { memcpy(ring->buffer + at, &length, sizeof(length)); }

void ring_init(ByteRing* ring, void* buffer, u64 capacity) {
    ring->buffer = (u8*)buffer;
    ring->capacity = capacity;
    ring_clear(ring);
}

void ring_clear(ByteRing* ring) {
    ring->head = 0;
    ring->tail = 0;
    ring->used = 0;
    ring->released = 0;
}

void* ring_alloc(ByteRing* ring, u32 length) {
    // A zero length word is the wrap marker, so a record must carry at least one byte.
    if (length == 0) return nullptr;
    const u64 c = ring_record_bytes(length);
    if (ring->capacity - ring->used < c) return nullptr;
    const u64 e = ring->capacity - ring->tail;
    if (e >= c) {
        u64 at = ring->tail;
        ring_write_length(ring, at, length);
        ring->tail = at + c == ring->capacity ? 0 : at + c;
        ring->used += c;
        return ring->buffer + at + RING_PREFIX;
    }
    // Wrap: the end of the buffer is skipped and the record starts at offset 0.
    if (ring->capacity - ring->used < c + e) return nullptr;
    if (e >= RING_PREFIX) ring_write_length(ring, ring->tail, 0);
    ring->used += e + c;
    ring_write_length(ring, 0, length);
    ring->tail = c;
    return ring->buffer + RING_PREFIX;
}

void* ring_alloc_copy(ByteRing* ring, const void* data, u32 length) {
    void* p = ring_alloc(ring, length);
    if (p) memcpy(p, data, length);
    return p;
}

u32 ring_free_oldest(ByteRing* ring) {
    if (ring->used == 0) return 0;
    if (ring_read_length(ring, ring->head) == 0) {
        u64 skipped = ring->capacity - ring->head;
        ring->used -= skipped;
        ring->released += skipped;
        ring->head = 0;
        if (ring->used == 0) return 0;
    }
    u32 length = ring_read_length(ring, ring->head);
    u64 c = ring_record_bytes(length);
    ring->used -= c;
    ring->released += c;
    ring->head = ring->head + c == ring->capacity ? 0 : ring->head + c;
    return length;
}

void ring_mark(RingMark* mark, const ByteRing* ring) {
    mark->tail = ring->tail;
    mark->used = ring->used;
    mark->released = ring->released;
}

void ring_rewind(ByteRing* ring, const RingMark* mark) {
    ring->tail = mark->tail;
    ring->used = mark->used + mark->released - ring->released;
    if (ring->used == 0) ring->head = mark->tail;
}
