// Offset allocator: constant-time bookkeeping of ranges in a linear space that
// it never touches (GPU buffer elements, heap placements, pool records).
//
//   OffsetAllocator oa; oa_init(&oa, 1 << 20, 4096, &allocator);  // 1M units, 4096 live ranges
//   OffsetAllocation a = oa_alloc(&oa, 100);
//   if (a == OA_NO_SPACE) { ...the owner logs or asserts with its own text... }
//   u32 offset = oa_offset(a);
//   oa_free(&oa, a);
//
// Sizes are abstract 32-bit units. Free sizes are binned on a small float scale
// (3 mantissa bits, 256 bins) so the first bin found always fits; an allocation
// keeps exactly the size asked for and freed neighbours merge at once. Not
// thread-safe: owners use it from one lane or under their own lock.
#pragma once

#include "qv/src/lib/base.h"

// Messages of offset_allocator.cpp (exact texts; tests compare against them).
#define OFFSET_ALLOCATOR_MSG_FREE_INVALID_ALLOCATION "oa_free: invalid allocation"
#define OFFSET_ALLOCATOR_MSG_FREE_DOUBLE_FREE "oa_free: double free"

struct Allocator;

#define OA_NUM_TOP_BINS 32u
#define OA_BINS_PER_LEAF 8u
#define OA_NUM_LEAF_BINS 256u
#define OA_UNUSED 0xFFFFFFFFu

// Offset in the low 32 bits, node index in the high 32 bits. All ones: no space.
typedef u64 OffsetAllocation;
#define OA_NO_SPACE 0xFFFFFFFFFFFFFFFFull

struct OffsetAllocatorNode {
    u32 data_offset;
    u32 data_size;
    u32 bin_list_prev;  // links of its bin's free list
    u32 bin_list_next;
    u32 neighbor_prev;  // physically adjacent ranges, allocated or free
    u32 neighbor_next;
    u32 used;  // 1 while allocated
};

struct OffsetAllocator {
    u32 size;          // units managed, from offset 0
    u32 max_allocs;    // nodes in the node table
    u32 free_storage;  // total free units
    u32 used_bins_top;                    // bit t: some bin of top bin t holds a free node
    u8 used_bins[OA_NUM_TOP_BINS];        // per top bin, bit l: leaf l holds a free node
    u32 bin_indices[OA_NUM_LEAF_BINS];    // head node of each bin, OA_UNUSED when empty
    OffsetAllocatorNode* nodes;
    u32* free_nodes;  // stack of spare node indices
    u32 free_offset;  // index of the top entry of that stack
};

inline u32 oa_offset(OffsetAllocation a) { return (u32)a; }
inline u32 oa_node(OffsetAllocation a) { return (u32)(a >> 32); }

// Manages [0, size) with room for max_allocs live ranges; the two tables come from allocator
// (16-aligned) and live as long as its memory does.
void oa_init(OffsetAllocator* oa, u32 size, u32 max_allocs, Allocator* allocator);
// Forgets every allocation and starts over on [0, new_size) with the same tables.
void oa_reset(OffsetAllocator* oa, u32 new_size);
// A range of exactly size units, or OA_NO_SPACE (nothing logged).
OffsetAllocation oa_alloc(OffsetAllocator* oa, u32 size);
// Returns a range; an invalid value or a second free is a fatal assertion.
void oa_free(OffsetAllocator* oa, OffsetAllocation allocation);
// The size asked for; 0 for a value that is not an allocation.
u32 oa_allocation_size(const OffsetAllocator* oa, OffsetAllocation allocation);
// Free units in the low half, the lower bound of the largest non-empty bin in the high half;
// 0 when no node is left for another allocation.
u64 oa_storage_report(const OffsetAllocator* oa);
// The bin size a request of size is served from (size rounded up to its bin).
u32 oa_round_size(u32 size);
