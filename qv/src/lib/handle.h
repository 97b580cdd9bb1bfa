// Handle arrays: densely packed records of one kind behind generational 64-bit
// handles (generation << 32 | slot). A handle of a released record resolves to
// nothing, never to another record.
//
//   HandleArray textures;
//   handle_array_init(&textures, sizeof(Texture), 64, 4096, &allocator);
//   u64 h = handle_array_add(&textures, sizeof(Texture), &tex);
//   Texture* t = (Texture*)handle_array_get(&textures, sizeof(Texture), h);   // null when stale
//   handle_array_remove(&textures, sizeof(Texture), h);
//   for (u32 i = 0; i < textures.count; ++i) { Texture* t = (Texture*)textures.items + i; ... }
//   Texture* same = handle_array_get_as<Texture>(&textures, h);                // typed forms pass the size
//
// The owner embeds one array per record kind and passes that kind's record size
// to every call (a typed wrapper per kind keeps that in one place). Pointers from
// get stay valid until the next add (which may move the allocation) or remove
// (which may move the last record into the hole).
//
// Capacity: the array starts with `capacity` slots (lowered to a non-zero
// max_capacity), doubles from 8 when every slot has been used once, and stops
// at max_capacity (0 = none); adding past it is fatal, naming the maximum. An
// owner that must never reach other memory gives it an arena sized with
// handle_array_layout(max_capacity, record_size).total.
//
// Threads: none of these calls lock. An owner uses the array from one thread,
// or serialises every call (gets included) against adds and removes.
#pragma once

#include <stddef.h>
#include <string.h>

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define HANDLE_ARRAY_NO_SLOT 0xFFFFFFFFu

#define HANDLE_ARRAY_MSG_MAX_CAPACITY "HandleArray exceeded max_capacity %"
#define HANDLE_ARRAY_MSG_FULL "handle array full (capacity %)"
#define HANDLE_ARRAY_MSG_OUT_OF_MEMORY "handle array: out of memory (capacity %)"

// Per slot: the dense index of its record (for a free slot, the next free slot), and its
// generation (odd while the slot holds a live record).
struct HandleArraySlot {
    u32 dense_index;
    u32 generation;
};

struct HandleArray {
    void* items;             // count dense records, in no particular order
    u32* item_slots;         // per dense record, the slot that owns it
    HandleArraySlot* slots;  // per slot
    void* memory;            // the one allocation holding all three tables
    u32 capacity;            // slots (and dense places) the allocation holds
    u32 max_capacity;        // growth bound; 0 = none
    u32 count;               // live records
    u32 slot_count;          // slots ever handed out
    u32 free_head;           // first free slot, HANDLE_ARRAY_NO_SLOT when none
    Allocator* allocator;    // null: the array never grows
};

// Offsets inside the single allocation for a capacity and record size.
struct HandleArrayLayout {
    u32 item_slots_offset;
    u32 slots_offset;
    u32 total;
};

// Records at 0, then item_slots and slots, each 8-aligned. The block must stay below 4 GiB.
inline HandleArrayLayout handle_array_layout(u32 capacity, u32 record_size) {
    u64 a = align_up_unchecked((u64)capacity * record_size, 8);
    u64 b = align_up_unchecked(a + (u64)capacity * 4, 8);
    u64 total = b + (u64)capacity * 8;
    // Past 4 GiB the 32-bit figures would wrap and the tables would overlap.
    QV_ASSERT(total <= 0xFFFFFFFFull);
    return HandleArrayLayout{(u32)a, (u32)b, (u32)total};
}

inline void handle_array_point(HandleArray* array, void* memory, const HandleArrayLayout& layout) {
    array->memory = memory;
    array->items = memory;
    array->item_slots = (u32*)((u8*)memory + layout.item_slots_offset);
    array->slots = (HandleArraySlot*)((u8*)memory + layout.slots_offset);
}

// An empty array with room for capacity records of record_size bytes (lowered to a non-zero
// max_capacity), allocated (16-aligned, zeroed) through allocator, which is kept (by pointer:
// it must outlive the array) for growth. Setting `allocator` to null afterwards fixes the
// capacity. Capacity 0 allocates nothing until the first add. The owner frees `memory` through
// the same allocator (or discards its arena).
inline void handle_array_init(HandleArray* array, u32 record_size, u32 capacity, u32 max_capacity,
                              Allocator* allocator) {
    memset(array, 0, sizeof(*array));
    if (max_capacity && capacity > max_capacity) capacity = max_capacity;
    array->capacity = capacity;
    array->max_capacity = max_capacity;
    array->free_head = HANDLE_ARRAY_NO_SLOT;
    array->allocator = allocator;
    if (capacity == 0) return;
    HandleArrayLayout layout = handle_array_layout(capacity, record_size);
    void* memory = allocator->alloc(allocator->user, layout.total, 16, 1);
    QV_ASSERT_MSG(memory, HANDLE_ARRAY_MSG_OUT_OF_MEMORY, capacity);
    handle_array_point(array, memory, layout);
    memset(array->slots, 0, (u64)capacity * sizeof(HandleArraySlot));
}

// Doubles the allocation (8 from 0), capped at max_capacity; asserts when already at the cap.
inline void handle_array_grow(HandleArray* array, u32 record_size) {
    const u32 old_capacity = array->capacity;
    u64 wanted = old_capacity ? (u64)old_capacity * 2 : 8;
    if (array->max_capacity && wanted > array->max_capacity) wanted = array->max_capacity;
    if (wanted > 0xFFFFFFFFull) wanted = 0xFFFFFFFFull;
    const u32 new_capacity = (u32)wanted;
    QV_ASSERT_MSG(new_capacity > old_capacity, HANDLE_ARRAY_MSG_MAX_CAPACITY, array->max_capacity);

    const HandleArrayLayout old_layout = handle_array_layout(old_capacity, record_size);
    const HandleArrayLayout new_layout = handle_array_layout(new_capacity, record_size);
    Allocator* al = array->allocator;
    u8* memory = (u8*)al->realloc(al->user, array->memory, new_layout.total, 1);
    QV_ASSERT_MSG(memory, HANDLE_ARRAY_MSG_OUT_OF_MEMORY, new_capacity);
    // Later table first: the tables only move up, and the regions may overlap.
    memmove(memory + new_layout.slots_offset, memory + old_layout.slots_offset,
            (u64)old_capacity * sizeof(HandleArraySlot));
    memmove(memory + new_layout.item_slots_offset, memory + old_layout.item_slots_offset, (u64)old_capacity * 4);
    memset(memory + new_layout.slots_offset + (u64)old_capacity * sizeof(HandleArraySlot), 0,
           (u64)(new_capacity - old_capacity) * sizeof(HandleArraySlot));
    handle_array_point(array, memory, new_layout);
    array->capacity = new_capacity;
}

// The slot entry of slot as one word: dense index in the low half, generation in the high half,
// the same halves as a handle's slot and generation.
static_assert(sizeof(HandleArraySlot) == 8 && offsetof(HandleArraySlot, generation) == 4,
              "HandleArraySlot: dense index, then generation");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "handle arrays read a slot entry as one word");

// 1 with *entry set to the slot entry handle names when that slot is live, else 0. Generation 0
// and even generations fail the odd test (an even one would read a free slot's list link as a dense
// index); a generation that differs from the slot's is stale. One bounds test, one load and one
// compare of the entry's upper half with the handle's.
inline b32 handle_array_entry(const HandleArray* array, u64 handle, u64* entry) {
    const u32 slot = (u32)handle;
    if (slot >= array->capacity) return 0;
    u64 e;
    memcpy(&e, array->slots + slot, sizeof e);
    if (((e ^ handle) >> 32) != 0 || ((handle >> 32) & 1) == 0) return 0;
    *entry = e;
    return 1;
}

// The live slot that handle names, or HANDLE_ARRAY_NO_SLOT for a null, out-of-range or stale one.
inline u32 handle_array_resolve(const HandleArray* array, u64 handle) {
    u64 entry;
    return handle_array_entry(array, handle, &entry) ? (u32)handle : HANDLE_ARRAY_NO_SLOT;
}

// Stores a copy of record and returns its handle, growing first when every slot is in use.
inline u64 handle_array_add(HandleArray* array, u32 record_size, const void* record) {
    if (array->free_head == HANDLE_ARRAY_NO_SLOT && array->slot_count >= array->capacity && array->allocator) {
        handle_array_grow(array, record_size);
    }
    u32 slot;
    if (array->free_head != HANDLE_ARRAY_NO_SLOT) {
        slot = array->free_head;
        array->free_head = array->slots[slot].dense_index;
    } else {
        QV_ASSERT_MSG(array->slot_count < array->capacity, HANDLE_ARRAY_MSG_FULL, array->capacity);
        slot = array->slot_count++;
    }
    const u32 dense = array->count++;
    HandleArraySlot* s = &array->slots[slot];
    s->generation += 1;
    s->dense_index = dense;
    memcpy((u8*)array->items + (u64)dense * record_size, record, record_size);
    array->item_slots[dense] = slot;
    return ((u64)s->generation << 32) | slot;
}

// The live record that handle names, or null.
inline void* handle_array_get(const HandleArray* array, u32 record_size, u64 handle) {
    u64 entry;
    if (!handle_array_entry(array, handle, &entry)) return nullptr;
    return (u8*)array->items + (u64)(u32)entry * record_size;
}

inline b32 handle_array_is_valid(const HandleArray* array, u64 handle) {
    u64 entry;
    return handle_array_entry(array, handle, &entry);
}

// Releases the record (the last record moves into its place); null or stale handles are ignored.
// 1 when a record was removed.
inline b32 handle_array_remove(HandleArray* array, u32 record_size, u64 handle) {
    const u32 slot = handle_array_resolve(array, handle);
    if (slot == HANDLE_ARRAY_NO_SLOT) return 0;
    const u32 e = array->slots[slot].dense_index;
    const u32 last = array->count - 1;
    if (e != last) {
        u8* items = (u8*)array->items;
        memcpy(items + (u64)e * record_size, items + (u64)last * record_size, record_size);
        const u32 moved = array->item_slots[last];
        array->item_slots[e] = moved;
        array->slots[moved].dense_index = e;
    }
    array->count -= 1;
    array->slots[slot].generation += 1;
    array->slots[slot].dense_index = array->free_head;
    array->free_head = slot;
    return 1;
}

// Dense record i (< count), for iteration.
inline void* handle_array_at(const HandleArray* array, u32 record_size, u32 i) {
    QV_ASSERT(i < array->count);
    return (u8*)array->items + (u64)i * record_size;
}

// Handle of dense record i (< count), for iteration.
inline u64 handle_array_handle_at(const HandleArray* array, u32 i) {
    QV_ASSERT(i < array->count);
    const u32 slot = array->item_slots[i];
    return ((u64)array->slots[slot].generation << 32) | slot;
}

// Handle of the live record in slot (which creation order numbers when nothing is removed), or 0.
inline u64 handle_array_handle_at_slot(const HandleArray* array, u32 slot) {
    if (slot >= array->slot_count || (array->slots[slot].generation & 1) == 0) return 0;
    return ((u64)array->slots[slot].generation << 32) | slot;
}

// The live record in slot, or null: handle_array_get of handle_array_handle_at_slot in one check.
inline void* handle_array_at_slot(const HandleArray* array, u32 record_size, u32 slot) {
    if (slot >= array->slot_count) return nullptr;
    const HandleArraySlot e = array->slots[slot];
    if ((e.generation & 1) == 0) return nullptr;
    return (u8*)array->items + (u64)e.dense_index * record_size;
}

// Typed forms: the record size is the record type's, so an owner cannot pass another kind's.
template <typename T>
inline void handle_array_init_as(HandleArray* array, u32 capacity, u32 max_capacity, Allocator* allocator) {
    handle_array_init(array, (u32)sizeof(T), capacity, max_capacity, allocator);
}
template <typename T>
inline u64 handle_array_add_as(HandleArray* array, const T* record) {
    return handle_array_add(array, (u32)sizeof(T), record);
}
template <typename T>
inline T* handle_array_get_as(const HandleArray* array, u64 handle) {
    return (T*)handle_array_get(array, (u32)sizeof(T), handle);
}
template <typename T>
inline b32 handle_array_remove_as(HandleArray* array, u64 handle) {
    return handle_array_remove(array, (u32)sizeof(T), handle);
}
template <typename T>
inline T* handle_array_at_slot_as(const HandleArray* array, u32 slot) {
    return (T*)handle_array_at_slot(array, (u32)sizeof(T), slot);
}
template <typename T>
inline T* handle_array_at_as(const HandleArray* array, u32 i) {
    return (T*)handle_array_at(array, (u32)sizeof(T), i);
}
