// The GPU layer's object tables (HandleArrays as the device makes them) and descriptor slot
// pools, without a device.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

struct Rec {
    u64 value;
    u32 tag;
};

// A table in an arena sized exactly for its maximum, as the device makes them.
struct TableFixture {
    Arena* arena;
    Allocator al;
    HandleArray table;
    explicit TableFixture(u32 max_capacity, u32 initial = 8) {
        arena = arena_create_raw(handle_array_layout(max_capacity ? max_capacity : 4096, sizeof(Rec)).total, QV_KB(4));
        arena_allocator(&al, arena);
        handle_array_init_as<Rec>(&table, initial, max_capacity, &al);
    }
    ~TableFixture() { arena_destroy(arena); }
    u64 add(u64 value) {
        Rec r = {value, (u32)value};
        return handle_array_add_as(&table, &r);
    }
    const Rec* get(u64 h) { return handle_array_get_as<Rec>(&table, h); }
};

TEST(GpuTable, ReuseRaisesGenerationAndStaleHandlesNeverResolve) {
    TableFixture f(0);
    u64 a = f.add(1);
    EXPECT_EQ(gpu_handle_generation(a), 1u);
    ASSERT_TRUE(handle_array_remove_as<Rec>(&f.table, a));
    EXPECT_EQ(f.table.count, 0u);
    EXPECT_EQ(f.table.free_head, gpu_handle_slot(a));
    u64 b = f.add(2);
    EXPECT_EQ(gpu_handle_slot(b), gpu_handle_slot(a));
    EXPECT_EQ(gpu_handle_generation(b), gpu_handle_generation(a) + 2);
    EXPECT_EQ(f.get(a), nullptr);
    ASSERT_NE(f.get(b), nullptr);
    EXPECT_EQ(f.get(b)->value, 2u);
    // A second destroy of a stale handle does nothing.
    EXPECT_FALSE(handle_array_remove_as<Rec>(&f.table, a));
    EXPECT_EQ(f.table.count, 1u);
    // A freed slot's even generation names nothing either.
    ASSERT_TRUE(handle_array_remove_as<Rec>(&f.table, b));
    EXPECT_EQ(f.get(gpu_handle_make(gpu_handle_slot(b), gpu_handle_generation(b) + 1)), nullptr);
    EXPECT_FALSE(handle_array_remove_as<Rec>(&f.table, gpu_handle_make(gpu_handle_slot(b), gpu_handle_generation(b) + 1)));
}

TEST(GpuTable, HandlesThatResolveToNothing) {
    TableFixture f(0);
    u64 live = f.add(7);
    const u64 cases[] = {
        0,                                                      // null
        gpu_handle_slot(live),                                  // generation 0
        gpu_handle_make(f.table.capacity, 1),                   // slot at the capacity
        gpu_handle_make(0xFFFFFFFFu, 1),                        // slot far beyond it
        gpu_handle_make(gpu_handle_slot(live), 3),              // wrong generation
    };
    for (u64 h : cases) EXPECT_EQ(f.get(h), nullptr) << std::hex << h;
    EXPECT_NE(f.get(live), nullptr);
}

TEST(GpuTable, DestroyInTheMiddleMovesTheLastRecord) {
    TableFixture f(0);
    u64 h[4];
    for (u32 i = 0; i < 4; ++i) h[i] = f.add(100 + i);
    ASSERT_TRUE(handle_array_remove_as<Rec>(&f.table, h[1]));
    EXPECT_EQ(f.table.count, 3u);
    // The last record now sits at dense position 1 and its handle still finds it.
    EXPECT_EQ(handle_array_at_as<Rec>(&f.table, 1)->value, 103u);
    EXPECT_EQ(handle_array_handle_at(&f.table, 1), h[3]);
    for (u32 i : {0u, 2u, 3u}) {
        ASSERT_NE(f.get(h[i]), nullptr);
        EXPECT_EQ(f.get(h[i])->value, 100u + i);
    }
}

TEST(GpuTable, GrowsByDoublingAndKeepsEveryRecord) {
    TableFixture f(0);
    std::vector<u64> handles;
    for (u32 i = 0; i < 8; ++i) handles.push_back(f.add(i));
    EXPECT_EQ(f.table.capacity, 8u);
    handles.push_back(f.add(8));
    EXPECT_EQ(f.table.capacity, 16u);
    // Interleave destroys with growth so that the free list and moved records cross reallocations.
    for (u32 i = 9; i < 300; ++i) {
        handles.push_back(f.add(i));
        if (i % 7 == 0) {
            ASSERT_TRUE(handle_array_remove_as<Rec>(&f.table, handles[i / 2]));
            handles[i / 2] = 0;
        }
    }
    EXPECT_EQ(f.table.capacity, 512u);
    u32 live = 0;
    for (u32 i = 0; i < handles.size(); ++i) {
        if (!handles[i]) continue;
        live++;
        const Rec* r = f.get(handles[i]);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->value, i);
    }
    EXPECT_EQ(live, f.table.count);
}

TEST(GpuTable, MaximumBelowTheFirstCapacityAndItsLimit) {
    TableFixture small(5);
    EXPECT_EQ(small.table.capacity, 5u);
    for (u32 i = 0; i < 5; ++i) small.add(i);
    EXPECT_DEATH(small.add(5), "assert triggered: " + gpu_msg(HANDLE_ARRAY_MSG_MAX_CAPACITY, 5));
}

TEST(GpuTable, EleventhRecordOfTenIsFatal) {
    TableFixture f(10);
    for (u32 i = 0; i < 9; ++i) f.add(i);
    EXPECT_EQ(f.table.capacity, 10u);
    f.add(9);
    EXPECT_EQ(f.table.count, 10u);
    EXPECT_DEATH(f.add(10), "assert triggered: " + gpu_msg(HANDLE_ARRAY_MSG_MAX_CAPACITY, 10));
}

// A typed resolve that misses logs one line naming the call and the kind, at the level asked for;
// without a call name it stays quiet. (The null handle misses with or without a device.)
TEST(GpuTable, TypedResolveLogsTheCallOnce) {
    LogCapture log;
    EXPECT_EQ(vulkan_resolve_buffer(0, "gpu_test_call"), nullptr);
    EXPECT_EQ(vulkan_resolve_texture(0, "gpu_test_call", LOG_WARN), nullptr);
    EXPECT_EQ(vulkan_resolve_render_target(0), nullptr);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_test_call", "buffer")), 1);
    EXPECT_EQ(log.count(LOG_WARN, gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_test_call", "texture")), 1);
    EXPECT_EQ(log.count(LOG_ERROR, "render target"), 0);
}

TEST(GpuSlotPool, HandsOutNewIndicesThenFreedOnesNewestFirst) {
    Arena* a = arena_create_raw(QV_KB(64), QV_KB(4));
    Allocator al;
    arena_allocator(&al, a);
    GpuSlotPool pool;
    gpu_slot_pool_init(&pool, 4, &al);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(gpu_slot_pool_take(&pool), i);
    EXPECT_EQ(gpu_slot_pool_take(&pool), GPU_SLOT_NONE);
    gpu_slot_pool_give(&pool, 1);
    gpu_slot_pool_give(&pool, 3);
    EXPECT_EQ(gpu_slot_pool_take(&pool), 3u);
    EXPECT_EQ(gpu_slot_pool_take(&pool), 1u);
    EXPECT_EQ(gpu_slot_pool_take(&pool), GPU_SLOT_NONE);
    arena_destroy(a);
}

}  // namespace
