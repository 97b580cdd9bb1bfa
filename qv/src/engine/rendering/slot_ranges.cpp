/*
 * Manages slot numbers only and never touches what the slots hold. Allocation tries the free list
 * first and raises the top when no entry is large enough; freeing finds the range's place in the
 * list, joins it to its neighbours, then lets the top sink if the last free entry reaches it. The
 * list's memory comes from the allocator on the first range that has to be stored.
 */
#include "qv/src/engine/rendering/slot_ranges.h"

#include <string.h>

#include "qv/src/lib/base.h"

void slot_ranges_init(SlotRanges* pool, u32 capacity, u32 max_free_entries, Allocator* allocator) {
    memset(pool, 0, sizeof(*pool));
    pool->capacity = capacity;
    pool->max_free = max_free_entries;
    pool->allocator = allocator;
}

// Forgets all ranges still handed out but keeps capacity, cap and allocator, so the pool can be
// used again without another init.
void slot_ranges_release(SlotRanges* pool) {
    if (pool->free_list) pool->allocator->free(pool->allocator->user, pool->free_list);
    pool->free_list = nullptr;
    pool->free_count = pool->free_capacity = 0;
    pool->top = 0;
}

// With capacity 30, top 20 and {0, 10} free, a request for 4 returns 0 and leaves {4, 6}, while
// one for 12 fails because 20 + 12 exceeds 30. On failure *out_start is not written.
b32 slot_ranges_alloc(SlotRanges* pool, u32 count, u32* out_start) {
    for (u32 i = 0; i < pool->free_count; ++i) {
        SlotRange* e = &pool->free_list[i];
        if (e->count < count) continue;
        *out_start = e->start;
        e->start += count;
        e->count -= count;
        if (e->count == 0) {
            memmove(e, e + 1, (u64)(pool->free_count - i - 1) * sizeof(SlotRange));
            pool->free_count--;
        }
        return 1;
    }
    // Added in 64 bits so a huge count cannot wrap around and appear to fit.
    if ((u64)pool->top + count > pool->capacity) return 0;
    *out_start = pool->top;
    pool->top += count;
    return 1;
}

// Room for one more free entry; 0 when the cap (or the allocator) refuses.
static b32 slot_ranges_reserve_one(SlotRanges* pool) {
    if (pool->free_count < pool->free_capacity) return 1;
    u32 want = pool->free_capacity ? pool->free_capacity * 2 : 8;
    if (pool->max_free && want > pool->max_free) want = pool->max_free;
    // With a cap of 10 the list grows 8, then 10; the next doubling is clamped to 10 again and
    // refused here.
    if (want <= pool->free_count) return 0;
    void* grown = pool->free_list
        ? pool->allocator->realloc(pool->allocator->user, pool->free_list, (u64)want * sizeof(SlotRange), 0)
        : pool->allocator->alloc(pool->allocator->user, (u64)want * sizeof(SlotRange), 16, 0);
    if (!grown) return 0;
    pool->free_list = (SlotRange*)grown;
    pool->free_capacity = want;
    return 1;
}

void slot_ranges_free(SlotRanges* pool, u32 start, u32 count) {
    u32 i = 0;
    while (i < pool->free_count && pool->free_list[i].start < start) ++i;
    SlotRange* prev = i > 0 ? &pool->free_list[i - 1] : nullptr;
    SlotRange* next = i < pool->free_count ? &pool->free_list[i] : nullptr;
    const b32 join_prev = prev && prev->start + prev->count == start;
    const b32 join_next = next && start + count == next->start;
    // The range fills the gap between two entries: {0, 4} and {8, 4} plus a freed {4, 4} become
    // {0, 12}, so the list shrinks by one.
    if (join_prev && join_next) {
        prev->count += count + next->count;
        memmove(next, next + 1, (u64)(pool->free_count - i - 1) * sizeof(SlotRange));
        pool->free_count--;
    } else if (join_prev) {
        prev->count += count;
    } else if (join_next) {
        next->start = start;
        next->count += count;
    } else if (start + count == pool->top) {
        // Touches the top and nothing else: lower the top without storing the range.
        pool->top = start;
    } else {
        if (!slot_ranges_reserve_one(pool)) {
            QV_WARN("rendering", SLOT_RANGES_MSG_FREE_LIST_FULL, pool->free_count, start, count);
            return;
        }
        // Looked up only after the reserve, which may have moved the list.
        SlotRange* at = &pool->free_list[i];
        memmove(at + 1, at, (u64)(pool->free_count - i) * sizeof(SlotRange));
        at->start = start;
        at->count = count;
        pool->free_count++;
    }
    if (pool->free_count > 0) {
        SlotRange* last = &pool->free_list[pool->free_count - 1];
        // A merge can make the last entry end at the top: with top 20 and {0, 10} free, freeing
        // {10, 10} gives {0, 20}, and the top drops to 0. One step is enough, since no other entry
        // is adjacent to the last.
        if (last->start + last->count == pool->top) {
            pool->top = last->start;
            pool->free_count--;
        }
    }
}
