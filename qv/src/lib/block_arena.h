// Two small allocators over the Allocator interface.
//
// Block arena: bump allocation from a growing list of separately allocated
// blocks. Pointers never move, and whole block lists move between arenas
// without copying the data (per-lane arenas merged after a barrier):
//
//   BlockArena ba; block_arena_init(&ba, QV_KB(16), &allocator);
//   Pair* p = (Pair*)block_arena_push(&ba, sizeof(Pair), alignof(Pair));
//   block_arena_take_blocks(&merged, &ba);         // ba's blocks now belong to merged
//   block_arena_release(&merged);
//
// Byte ring: a FIFO of variable-length records in one caller-owned buffer; the
// oldest records are released to make room (the undo history):
//
//   ByteRing r; ring_init(&r, storage, sizeof(storage));
//   void* rec;
//   while (!(rec = ring_alloc_copy(&r, data, n)) && ring_free_oldest(&r)) {}
//
// Neither is thread-safe.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// ---------------------------------------------------------------------------
// Block arena

struct BlockArenaBlock {
    u8* data;
    i32 used;  // bytes taken
    i32 size;  // bytes in the block
};

struct BlockArena {
    BlockArenaBlock* blocks;
    i32 count;
    i32 capacity;
    i32 block_size;  // size of an ordinary block
    Allocator* allocator;  // source of blocks and of the table; must outlive the arena
};

// An empty arena: no table, no blocks.
void block_arena_init(BlockArena* arena, i32 block_size, Allocator* allocator);
// length bytes (not zeroed) at a multiple of align (a power of two; up to 16 is guaranteed
// in a fresh block). A push larger than block_size gets a block of its own, rounded up to 16.
void* block_arena_push(BlockArena* arena, u32 length, u32 align);
// True when the last block takes the push without a new block; false when there is no block.
b32 block_arena_fits(const BlockArena* arena, u32 length, u32 align);
// Makes the table hold at least block_count entries.
void block_arena_reserve(BlockArena* arena, i32 block_count);
// Appends every block of source to destination, in order; source keeps its table, empty.
void block_arena_take_blocks(BlockArena* destination, BlockArena* source);
// Frees every block and the table through the allocator; the arena is empty afterwards.
void block_arena_release(BlockArena* arena);

// ---------------------------------------------------------------------------
// Byte ring

struct ByteRing {
    u8* buffer;
    u64 capacity;  // a multiple of 4
    u64 head;      // offset of the oldest record
    u64 tail;      // offset of the next record
    u64 used;      // bytes occupied: prefixes, padding and skipped ends included
    u64 released;  // bytes given back since the ring was cleared
};

// Where a ring stood, for ring_rewind.
struct RingMark {
    u64 tail;
    u64 used;
    u64 released;
};

// Over a caller-owned buffer of capacity bytes (a multiple of 4, 4-aligned); empty.
void ring_init(ByteRing* ring, void* buffer, u64 capacity);
// Empties the ring (head, tail, used and released to 0).
void ring_clear(ByteRing* ring);
// Payload of a new record of length bytes, or null when there is no room (or length is 0).
// Never overwrites records that were not released.
void* ring_alloc(ByteRing* ring, u32 length);
// ring_alloc, then copies length bytes in; null when there is no room.
void* ring_alloc_copy(ByteRing* ring, const void* data, u32 length);
// Releases the oldest record and returns its length; 0 when the ring is empty.
u32 ring_free_oldest(ByteRing* ring);
// Notes where the ring stands.
void ring_mark(RingMark* mark, const ByteRing* ring);
// Drops every record written after mark. Exact only when every release since the mark removed
// records older than it.
void ring_rewind(ByteRing* ring, const RingMark* mark);
