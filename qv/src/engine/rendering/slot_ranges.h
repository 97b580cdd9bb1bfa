// Contiguous ranges of slots out of a fixed capacity (particle pools hand these out).
// A bump top plus a free list sorted by start; freed ranges are reused first fit,
// neighbours merge, and a free range touching the top lowers the top.
//
//   SlotRanges pool; slot_ranges_init(&pool, 30, 0, &allocator);
//   u32 start; if (slot_ranges_alloc(&pool, 10, &start)) ...; slot_ranges_free(&pool, start, 10);
#pragma once

#include "qv/src/lib/memory.h"

#define SLOT_RANGES_MSG_FREE_LIST_FULL "slot_ranges: free list full (% entries), range % + % is lost"

struct SlotRange {
    u32 start;
    u32 count;
};

struct SlotRanges {
    u32 capacity;        // slots
    u32 top;             // slots below it have been handed out at some time
    SlotRange* free_list;  // sorted by start, never two adjacent, none ending at top
    u32 free_count;
    u32 free_capacity;   // grows by doubling from 8
    u32 max_free;        // 0 = no cap
    Allocator* allocator;
};

void slot_ranges_init(SlotRanges* pool, u32 capacity, u32 max_free_entries, Allocator* allocator);
void slot_ranges_release(SlotRanges* pool);
// 1 with the first slot of a range of `count` slots in *out_start, 0 when the capacity is exhausted.
b32 slot_ranges_alloc(SlotRanges* pool, u32 count, u32* out_start);
// Returns a range. Freeing twice, or a range never handed out, is outside the contract.
void slot_ranges_free(SlotRanges* pool, u32 start, u32 count);
