// Object tables and descriptor slot pools of the GPU layer.
//
// A table keeps its records densely packed and names them by generational
// handles (generation << 32 | slot). Its one memory block holds the records,
// then a dense-to-slot index per record (from the next multiple of 8 bytes),
// then the {dense index, generation} slot table (again at a multiple of 8).
//
//   GpuTable t; gpu_table_init(&t, sizeof(Rec), 8, max, &allocator);
//   u64 h = gpu_table_create(&t, &rec);
//   Rec* r = (Rec*)gpu_table_resolve(&t, h);   // null once destroyed
//   gpu_table_destroy(&t, h);
//
// A record pointer is valid only until the next create or destroy on that
// table. Main thread only; no locks.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define GPU_TABLE_FREE_NONE 0xFFFFFFFFu
#define GPU_SLOT_NONE 0xFFFFFFFFu

struct GpuTableSlot {
    u32 dense;       // dense index while live; next free slot while on the free list
    u32 generation;  // odd while live, even while free
};

struct GpuTable {
    u8* records;
    u32* dense_to_slot;
    GpuTableSlot* slots;
    u32 record_size;
    u32 capacity;
    u32 max_capacity;  // 0 = unbounded
    u32 count;
    u32 next_unused;   // the next slot never handed out
    u32 free_head;     // GPU_TABLE_FREE_NONE when the free list is empty
    Allocator allocator;  // holds the one block
};

// Bytes of the block of a table of `capacity` records.
u64 gpu_table_block_bytes(u32 record_size, u32 capacity);
// An empty table with room for initial_capacity records (lowered to a non-zero max_capacity).
void gpu_table_init(GpuTable* t, u32 record_size, u32 initial_capacity, u32 max_capacity,
                    const Allocator* allocator);
// The live record of a handle, or null (generation 0, slot beyond capacity, stale generation).
void* gpu_table_resolve(const GpuTable* t, u64 handle);
// Copies the record in and returns its handle. Growing past max_capacity is fatal.
u64 gpu_table_create(GpuTable* t, const void* record);
// Removes the record of a live handle (the last record moves into its place); 1 when removed.
b32 gpu_table_destroy(GpuTable* t, u64 handle);
// The record at a dense position (< count).
void* gpu_table_at(const GpuTable* t, u32 dense);
// The handle of the record at a dense position (< count).
u64 gpu_table_handle_at(const GpuTable* t, u32 dense);

// A stack of free indices over [0, capacity), handing out never-used indices in order once the
// stack is empty.
struct GpuSlotPool {
    u32* free_indices;  // capacity entries
    u64 free_count;
    u64 capacity;
    u32 next_unused;
};

// An empty pool; the stack comes from the allocator.
void gpu_slot_pool_init(GpuSlotPool* pool, u32 capacity, const Allocator* allocator);
// The most recently given-back index, else the next never-used one; GPU_SLOT_NONE when exhausted.
u32 gpu_slot_pool_take(GpuSlotPool* pool);
// Pushes an index back on the stack.
void gpu_slot_pool_give(GpuSlotPool* pool, u32 index);
