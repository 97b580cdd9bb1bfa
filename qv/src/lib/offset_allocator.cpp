/*
 * Hands out ranges of a linear space from a table of nodes, where a node in use describes one
 * range, free or allocated. Neighbour links join the ranges in offset order, and bin links join
 * free ranges of similar size. Two levels of bitmaps over the bins let oa_alloc find a large
 * enough range without walking a list; it then files what is left over as a new free range.
 * oa_free joins a range with its free neighbours and files the result. oa_init has to come first,
 * since it sets up the tables that oa_reset refills.
 */
#include "qv/src/lib/offset_allocator.h"

#include <string.h>

#include "qv/src/lib/memory.h"

// ---------------------------------------------------------------------------
// Bins: sizes on a float scale with 3 mantissa bits

static const u32 MANTISSA_BITS = 3;
static const u32 MANTISSA_VALUE = 1u << MANTISSA_BITS;
static const u32 MANTISSA_MASK = MANTISSA_VALUE - 1;

// x must not be 0, for which __builtin_clz is undefined; callers pass sizes from 8 up or a
// non-empty bitmap.
static u32 highest_bit(u32 x) { return 31u - (u32)__builtin_clz(x); }

// Sizes below 8 have a bin each. From 8 on, the bin is an exponent followed by the three bits
// after the leading one: 100 has its highest bit at 6, so e is 4, m is (100 >> 3) & 7 = 4 and the
// bin is 36.
static u32 bin_round_down(u32 size) {
    if (size < MANTISSA_VALUE) return size;
    u32 b = highest_bit(size);
    u32 e = b - 2;
    u32 m = (size >> (b - MANTISSA_BITS)) & MANTISSA_MASK;
    return (e << MANTISSA_BITS) | m;
}

// A set bit below the mantissa moves the size up one bin, so every range filed there is large
// enough: 100 gives bin 37, which starts at 104.
static u32 bin_round_up(u32 size) {
    if (size < MANTISSA_VALUE) return size;
    u32 b = highest_bit(size);
    u32 shift = b - MANTISSA_BITS;
    u32 bin = bin_round_down(size);
    // A mantissa of 8 carries into the exponent by itself: bins are consecutive.
    if (size & ((1u << shift) - 1)) bin += 1;
    return bin;
}

// Smallest size of a bin, with the leading one put back: bin 36 gives (4 | 8) << 3 = 96.
static u32 bin_size(u32 bin) {
    if (bin < MANTISSA_VALUE) return bin;
    return ((bin & MANTISSA_MASK) | MANTISSA_VALUE) << ((bin >> MANTISSA_BITS) - 1);
}

u32 oa_round_size(u32 size) { return bin_size(bin_round_up(size)); }

// Lowest set bit of mask at or above index; OA_UNUSED when none.
static u32 lowest_bit_from(u32 mask, u32 index) {
    // Shifting a u32 by 32 or more is undefined, hence the separate case.
    u32 m = index >= 32 ? 0 : mask & (~0u << index);
    return m ? (u32)__builtin_ctz(m) : OA_UNUSED;
}

// ---------------------------------------------------------------------------
// Free lists

static u32 insert_free(OffsetAllocator* oa, u32 offset, u32 size) {
    // Rounding down here and up in oa_alloc guarantees a fit without comparing sizes.
    u32 bin = bin_round_down(size);
    u32 top = bin >> 3, leaf = bin & 7;
    if (oa->bin_indices[bin] == OA_UNUSED) {
        oa->used_bins[top] |= (u8)(1u << leaf);
        oa->used_bins_top |= 1u << top;
    }
    u32 head = oa->bin_indices[bin];
    // Needs a spare node on the stack: oa_alloc checks for one, and oa_free pushes one just before
    // its call. The new node's neighbour links start unset and are filled in by the caller.
    u32 index = oa->free_nodes[oa->free_offset--];
    oa->nodes[index] = OffsetAllocatorNode{offset, size, OA_UNUSED, head, OA_UNUSED, OA_UNUSED, 0};
    if (head != OA_UNUSED) oa->nodes[head].bin_list_prev = index;
    oa->bin_indices[bin] = index;
    oa->free_storage += size;
    return index;
}

static void remove_free(OffsetAllocator* oa, u32 index) {
    OffsetAllocatorNode* node = &oa->nodes[index];
    // A node without a predecessor heads its bin, and only then can the bin's head and bitmap bits
    // change. That bin is recomputed from data_size, which must be the same as at insertion.
    if (node->bin_list_prev != OA_UNUSED) {
        oa->nodes[node->bin_list_prev].bin_list_next = node->bin_list_next;
        if (node->bin_list_next != OA_UNUSED) oa->nodes[node->bin_list_next].bin_list_prev = node->bin_list_prev;
    } else {
        u32 bin = bin_round_down(node->data_size);
        u32 top = bin >> 3, leaf = bin & 7;
        oa->bin_indices[bin] = node->bin_list_next;
        if (node->bin_list_next != OA_UNUSED) {
            oa->nodes[node->bin_list_next].bin_list_prev = OA_UNUSED;
        } else {
            oa->used_bins[top] &= (u8)~(1u << leaf);
            if (oa->used_bins[top] == 0) oa->used_bins_top &= ~(1u << top);
        }
    }
    // The node's fields stay intact here; oa_free still reads a neighbour link from it afterwards.
    oa->free_nodes[++oa->free_offset] = index;
    oa->free_storage -= node->data_size;
}

// ---------------------------------------------------------------------------
// Interface

void oa_reset(OffsetAllocator* oa, u32 new_size) {
    oa->size = new_size;
    oa->free_storage = 0;
    oa->used_bins_top = 0;
    memset(oa->used_bins, 0, sizeof(oa->used_bins));
    // 0 is a valid node index, so an empty bin needs its own marker and zeroing would not do.
    for (u32 i = 0; i < OA_NUM_LEAF_BINS; ++i) oa->bin_indices[i] = OA_UNUSED;
    for (u32 i = 0; i < oa->max_allocs; ++i) {
        oa->nodes[i] = OffsetAllocatorNode{0, 0, OA_UNUSED, OA_UNUSED, OA_UNUSED, OA_UNUSED, 0};
        // Node 0 ends up on top, so it is taken first.
        oa->free_nodes[i] = oa->max_allocs - 1 - i;
    }
    oa->free_offset = oa->max_allocs - 1;
    // Takes the first node. With room for 4096 ranges there are 4098 nodes: free_offset drops from
    // 4097 to 4096, and 4096 splitting allocations bring it to 0, where oa_alloc refuses.
    insert_free(oa, 0, new_size);
}

void oa_init(OffsetAllocator* oa, u32 size, u32 max_allocs, Allocator* allocator) {
    memset(oa, 0, sizeof(*oa));
    // Two nodes more than live ranges: one for the initial range and one held back for a split.
    oa->max_allocs = max_allocs + 2;
    oa->nodes = (OffsetAllocatorNode*)allocator->alloc(allocator->user,
                                                        (u64)oa->max_allocs * sizeof(OffsetAllocatorNode), 16, 1);
    oa->free_nodes = (u32*)allocator->alloc(allocator->user, (u64)oa->max_allocs * sizeof(u32), 16, 0);
    oa_reset(oa, size);
}

OffsetAllocation oa_alloc(OffsetAllocator* oa, u32 size) {
    // The last spare node is kept for the remainder that a split may leave.
    if (oa->free_offset == 0) return OA_NO_SPACE;

    u32 min_bin = bin_round_up(size);
    u32 top = min_bin >> 3;
    u32 leaf = OA_UNUSED;
    // Tries the same top bin from the wanted leaf up, then the lowest leaf of the next non-empty
    // top bin. A request for 1000 starts at bin 64, so a free range of exactly 1000, filed in bin
    // 63, is passed over.
    if (oa->used_bins_top & (1u << top)) leaf = lowest_bit_from(oa->used_bins[top], min_bin & 7);
    if (leaf == OA_UNUSED) {
        top = lowest_bit_from(oa->used_bins_top, top + 1);
        if (top == OA_UNUSED) return OA_NO_SPACE;
        leaf = (u32)__builtin_ctz(oa->used_bins[top]);
    }
    u32 bin = (top << 3) | leaf;

    u32 index = oa->bin_indices[bin];
    OffsetAllocatorNode* node = &oa->nodes[index];
    u32 total = node->data_size;
    // Unlinked by hand because remove_free would also return the node to the spare stack, while
    // the allocation goes on using it.
    oa->bin_indices[bin] = node->bin_list_next;
    if (node->bin_list_next != OA_UNUSED) oa->nodes[node->bin_list_next].bin_list_prev = OA_UNUSED;
    if (oa->bin_indices[bin] == OA_UNUSED) {
        oa->used_bins[top] &= (u8)~(1u << leaf);
        if (oa->used_bins[top] == 0) oa->used_bins_top &= ~(1u << top);
    }
    oa->free_storage -= total;
    node->data_size = size;
    node->used = 1;
    node->bin_list_prev = OA_UNUSED;
    node->bin_list_next = OA_UNUSED;

    // The front goes to the caller and the rest is linked in between node and its old successor:
    // 100 taken from [0, 1000) leaves a free range of 900 at offset 100.
    if (total > size) {
        u32 rest = insert_free(oa, node->data_offset + size, total - size);
        u32 next = node->neighbor_next;
        oa->nodes[rest].neighbor_prev = index;
        oa->nodes[rest].neighbor_next = next;
        if (next != OA_UNUSED) oa->nodes[next].neighbor_prev = rest;
        node->neighbor_next = rest;
    }
    return (u64)node->data_offset | ((u64)index << 32);
}

void oa_free(OffsetAllocator* oa, OffsetAllocation allocation) {
    u32 index = oa_node(allocation);
    // An index past the table would write outside it: treated like any other invalid value.
    QV_ASSERT_MSG(index != OA_UNUSED && index < oa->max_allocs, OFFSET_ALLOCATOR_MSG_FREE_INVALID_ALLOCATION);
    OffsetAllocatorNode* node = &oa->nodes[index];
    QV_ASSERT_MSG(node->used, OFFSET_ALLOCATOR_MSG_FREE_DOUBLE_FREE);

    u32 offset = node->data_offset;
    u32 size = node->data_size;
    u32 prev = node->neighbor_prev;
    u32 next = node->neighbor_next;
    // One step each way is enough: ranges are merged on every free, so two free ranges are never
    // neighbours.
    if (prev != OA_UNUSED && !oa->nodes[prev].used) {
        OffsetAllocatorNode* p = &oa->nodes[prev];
        offset = p->data_offset;
        size += p->data_size;
        remove_free(oa, prev);
        prev = p->neighbor_prev;
    }
    if (next != OA_UNUSED && !oa->nodes[next].used) {
        OffsetAllocatorNode* n = &oa->nodes[next];
        size += n->data_size;
        remove_free(oa, next);
        next = n->neighbor_next;
    }

    node->used = 0;
    // Pushed last, so insert_free pops this same node for the merged range and overwrites it.
    // Everything needed from it is already in locals.
    oa->free_nodes[++oa->free_offset] = index;
    u32 merged = insert_free(oa, offset, size);
    oa->nodes[merged].neighbor_prev = prev;
    oa->nodes[merged].neighbor_next = next;
    if (prev != OA_UNUSED) oa->nodes[prev].neighbor_next = merged;
    if (next != OA_UNUSED) oa->nodes[next].neighbor_prev = merged;
}

u32 oa_allocation_size(const OffsetAllocator* oa, OffsetAllocation allocation) {
    u32 index = oa_node(allocation);
    // The high half of OA_NO_SPACE is OA_UNUSED, so a failed allocation ends here.
    if (index == OA_UNUSED) return 0;
    return oa->nodes[index].data_size;
}

u64 oa_storage_report(const OffsetAllocator* oa) {
    if (oa->free_offset == 0) return 0;
    u32 largest = 0;
    if (oa->used_bins_top) {
        u32 top = highest_bit(oa->used_bins_top);
        u32 leaf = highest_bit(oa->used_bins[top]);
        // A single free range of 1000 is reported as 960, a size that oa_alloc can serve from that
        // bin.
        largest = bin_size((top << 3) | leaf);
    }
    return (u64)oa->free_storage | ((u64)largest << 32);
}
