/*
 * Stores fixed-size records densely in one block and names them by handles that survive moves. A
 * handle holds a slot index in its low 32 bits and a generation in its high 32; the slot leads to
 * the record's dense position, and a reverse array leads from there back to the slot. Creating and
 * destroying each raise the generation, so it is odd while the slot is live and old handles stop
 * resolving. A simpler pool hands out plain indices.
 */
#include "qv/src/engine/gpu/gpu_table.h"

#include "qv/src/engine/gpu/gpu.h"

#include <string.h>

// Records come first, then the dense-to-slot array, then the slots, each start rounded up to 8.
// With 12-byte records and capacity 5, the array starts at 64 (60 rounded up) and the slots at 88
// (84 rounded up).
static u64 table_index_offset(u32 record_size, u32 capacity) {
    return align_up_unchecked((u64)record_size * capacity, 8);
}

static u64 table_slots_offset(u32 record_size, u32 capacity) {
    return align_up_unchecked(table_index_offset(record_size, capacity) + 4ull * capacity, 8);
}

u64 gpu_table_block_bytes(u32 record_size, u32 capacity) {
    return table_slots_offset(record_size, capacity) + sizeof(GpuTableSlot) * (u64)capacity;
}

static void table_point_into(GpuTable* t, u8* block) {
    t->records = block;
    t->dense_to_slot = (u32*)(block + table_index_offset(t->record_size, t->capacity));
    t->slots = (GpuTableSlot*)(block + table_slots_offset(t->record_size, t->capacity));
}

void gpu_table_init(GpuTable* t, u32 record_size, u32 initial_capacity, u32 max_capacity,
                    const Allocator* allocator) {
    memset(t, 0, sizeof(*t));
    t->record_size = record_size;
    t->max_capacity = max_capacity;
    t->free_head = GPU_TABLE_FREE_NONE;
    t->allocator = *allocator;
    u32 capacity = initial_capacity;
    if (max_capacity && capacity > max_capacity) capacity = max_capacity;
    // With no initial capacity there is no block yet; the first create grows the table from null.
    if (capacity == 0) return;
    u8* block = (u8*)t->allocator.alloc(t->allocator.user, gpu_table_block_bytes(record_size, capacity), 16, 1);
    QV_ASSERT_MSG(block, "gpu table: out of memory (capacity %)", capacity);
    // Set before table_point_into, which computes the array positions from it.
    t->capacity = capacity;
    table_point_into(t, block);
}

// Doubles the block (8 when empty), capped at the maximum, and moves the index
// arrays up to where the larger record array now ends.
static void table_grow(GpuTable* t) {
    u32 old_cap = t->capacity;
    u64 wanted = old_cap ? (u64)old_cap * 2 : 8;
    if (wanted > 0xFFFFFFFFull) wanted = 0xFFFFFFFFull;
    u32 new_cap = (u32)wanted;
    if (t->max_capacity && new_cap > t->max_capacity) new_cap = t->max_capacity;
    // At the maximum the capped size equals the old one, and this assert reports it. A
    // max_capacity of 0 means no limit.
    QV_ASSERT_MSG(new_cap > old_cap, "HandleArray exceeded max_capacity %", t->max_capacity);

    u64 old_index = table_index_offset(t->record_size, old_cap);
    u64 old_slots = table_slots_offset(t->record_size, old_cap);
    u64 new_index = table_index_offset(t->record_size, new_cap);
    u64 new_slots = table_slots_offset(t->record_size, new_cap);
    u64 new_bytes = gpu_table_block_bytes(t->record_size, new_cap);

    u8* block = (u8*)t->allocator.realloc(t->allocator.user, t->records, new_bytes, 1);
    QV_ASSERT_MSG(block, "gpu table: out of memory (capacity %)", new_cap);
    // The slot table moves furthest and never lands on the old index array, so it goes first.
    if (old_cap) {
        memmove(block + new_slots, block + old_slots, sizeof(GpuTableSlot) * (u64)old_cap);
        memmove(block + new_index, block + old_index, 4ull * old_cap);
    }
    // Clears everything the old contents do not fill. New slots must start at generation 0, so
    // that their first create makes it 1, an odd and therefore live value.
    u64 records_end = (u64)t->record_size * old_cap;
    memset(block + records_end, 0, new_index - records_end);
    memset(block + new_index + 4ull * old_cap, 0, new_slots - (new_index + 4ull * old_cap));
    memset(block + new_slots + sizeof(GpuTableSlot) * (u64)old_cap, 0,
           sizeof(GpuTableSlot) * (u64)(new_cap - old_cap));
    t->capacity = new_cap;
    table_point_into(t, block);
}

void* gpu_table_resolve(const GpuTable* t, u64 handle) {
    u32 slot = (u32)handle;
    u32 generation = (u32)(handle >> 32);
    // Live slots have odd generations; an even one would name a free slot, whose dense field is a
    // free-list link.
    if (generation == 0 || (generation & 1) == 0 || slot >= t->capacity) return nullptr;
    const GpuTableSlot* s = &t->slots[slot];
    if (s->generation != generation) return nullptr;
    return t->records + (u64)s->dense * t->record_size;
}

// The record is read after a possible growth that can move the block, so it must not point into
// this table. Freed slots are reused, latest first, before unused ones.
u64 gpu_table_create(GpuTable* t, const void* record) {
    if (t->free_head == GPU_TABLE_FREE_NONE && t->next_unused == t->capacity) table_grow(t);
    u32 slot;
    if (t->free_head != GPU_TABLE_FREE_NONE) {
        slot = t->free_head;
        t->free_head = t->slots[slot].dense;
    } else {
        QV_ASSERT_MSG(t->next_unused < t->capacity, "handle array full (capacity %)", t->capacity);
        slot = t->next_unused++;
    }
    u32 dense = t->count++;
    GpuTableSlot* s = &t->slots[slot];
    s->generation += 1;
    s->dense = dense;
    memcpy(t->records + (u64)dense * t->record_size, record, t->record_size);
    t->dense_to_slot[dense] = slot;
    return gpu_handle_make(slot, s->generation);
}

// Fills the hole with the last record: with 5 records, destroying dense 1 moves record 4 there and
// repoints its slot. Handles of the moved record stay valid, but pointers and dense indices to it
// do not.
b32 gpu_table_destroy(GpuTable* t, u64 handle) {
    if (!gpu_table_resolve(t, handle)) return 0;
    u32 slot = (u32)handle;
    GpuTableSlot* s = &t->slots[slot];
    u32 dense = s->dense;
    u32 last = t->count - 1;
    if (dense != last) {
        memcpy(t->records + (u64)dense * t->record_size, t->records + (u64)last * t->record_size, t->record_size);
        u32 moved_slot = t->dense_to_slot[last];
        t->dense_to_slot[dense] = moved_slot;
        t->slots[moved_slot].dense = dense;
    }
    t->count = last;
    // The generation turns even, so the handle no longer resolves: 1 becomes 2, and the next
    // create in this slot makes 3.
    s->generation += 1;
    s->dense = t->free_head;
    t->free_head = slot;
    return 1;
}

void* gpu_table_at(const GpuTable* t, u32 dense) {
    QV_ASSERT(dense < t->count);
    return t->records + (u64)dense * t->record_size;
}

u64 gpu_table_handle_at(const GpuTable* t, u32 dense) {
    QV_ASSERT(dense < t->count);
    u32 slot = t->dense_to_slot[dense];
    return gpu_handle_make(slot, t->slots[slot].generation);
}

void gpu_slot_pool_init(GpuSlotPool* pool, u32 capacity, const Allocator* allocator) {
    memset(pool, 0, sizeof(*pool));
    pool->capacity = capacity;
    if (capacity) {
        pool->free_indices = (u32*)allocator->alloc(allocator->user, 4ull * capacity, 16, 1);
        QV_ASSERT_MSG(pool->free_indices, "gpu slot pool: out of memory (capacity %)", capacity);
    }
}

// Hands out returned indices first, latest first, then fresh ones in rising order; GPU_SLOT_NONE
// means all are in use.
u32 gpu_slot_pool_take(GpuSlotPool* pool) {
    if (pool->free_count) return pool->free_indices[--pool->free_count];
    if (pool->next_unused < pool->capacity) return pool->next_unused++;
    return GPU_SLOT_NONE;
}

// Each taken index is given back once, as a duplicate would later be handed to two owners.
void gpu_slot_pool_give(GpuSlotPool* pool, u32 index) {
    QV_ASSERT_MSG(pool->free_count < pool->capacity, "gpu slot pool: more indices given back than capacity %",
                  pool->capacity);
    pool->free_indices[pool->free_count++] = index;
}
