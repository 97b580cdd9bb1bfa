// The GPU memory tracker, without a device. The tracker is process-wide, so
// the tests work relative to what is already registered.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

TEST(GpuMemoryTracker, EntriesAddRemoveAndReuseTheirPositions) {
    u64 total = gpu_get_memory_tracker_total();
    int tag = 0;
    u32 a = gpu_memory_tracker_add(&tag, nullptr, GPU_MEMORY_BUFFER, 100, nullptr, 0);
    u32 b = gpu_memory_tracker_add_memory("tracker test b", GPU_MEMORY_TEXTURE, 50, nullptr, 0);
    GpuMemoryReport* r = gpu_get_memory_report();
    EXPECT_STREQ(r->entries[a].label, "unlabeled");
    EXPECT_EQ(r->entries[a].resource, &tag);
    EXPECT_EQ(r->entries[b].category, (u32)GPU_MEMORY_TEXTURE);
    EXPECT_EQ(gpu_get_memory_tracker_total(), total + 150);

    gpu_memory_tracker_set_size(b, 70);
    EXPECT_EQ(gpu_get_memory_tracker_total(), total + 170);

    // Removing twice subtracts once; invalid positions are ignored.
    gpu_memory_tracker_remove(a);
    gpu_memory_tracker_remove(a);
    gpu_memory_tracker_remove(GPU_MEMORY_ENTRY_NONE);
    gpu_memory_tracker_remove(r->count + 10);
    gpu_memory_tracker_set_size(a, 999);
    EXPECT_EQ(gpu_get_memory_tracker_total(), total + 70);
    EXPECT_EQ(gpu_get_memory_report()->entries[a].label, nullptr);

    // The freed position is handed out again.
    u32 c = gpu_memory_tracker_add(nullptr, "tracker test c", GPU_MEMORY_INTERNAL, 1, nullptr, 0);
    EXPECT_EQ(c, a);

    // By resource: the first live entry of that object only.
    int obj = 0;
    u32 d1 = gpu_memory_tracker_add(&obj, "tracker test d1", GPU_MEMORY_BUFFER, 5, nullptr, 0);
    u32 d2 = gpu_memory_tracker_add(&obj, "tracker test d2", GPU_MEMORY_BUFFER, 6, nullptr, 0);
    gpu_memory_tracker_remove_resource(&obj);
    gpu_memory_tracker_remove_resource(nullptr);
    r = gpu_get_memory_report();
    EXPECT_EQ(r->entries[d1].label, nullptr);
    EXPECT_STREQ(r->entries[d2].label, "tracker test d2");

    for (u32 i : {b, c, d2}) gpu_memory_tracker_remove(i);
    EXPECT_EQ(gpu_get_memory_tracker_total(), total);
}

TEST(GpuMemoryTracker, GrowthKeepsEntriesAndFreeStack) {
    u64 total = gpu_get_memory_tracker_total();
    std::vector<u32> ids;
    static const char* label = "tracker growth";
    for (u32 i = 0; i < 2500; ++i) ids.push_back(gpu_memory_tracker_add(nullptr, label, GPU_MEMORY_BUFFER, i, nullptr, 0));
    // Freed positions come back newest first, then growth continues past the old capacity.
    gpu_memory_tracker_remove(ids[10]);
    gpu_memory_tracker_remove(ids[20]);
    EXPECT_EQ(gpu_memory_tracker_add(nullptr, label, GPU_MEMORY_BUFFER, 0, nullptr, 0), ids[20]);
    EXPECT_EQ(gpu_memory_tracker_add(nullptr, label, GPU_MEMORY_BUFFER, 0, nullptr, 0), ids[10]);
    gpu_memory_tracker_remove(ids[30]);
    for (u32 i = 0; i < 2500; ++i) gpu_memory_tracker_add(nullptr, label, GPU_MEMORY_BUFFER, 0, nullptr, 0);
    GpuMemoryReport* r = gpu_get_memory_report();
    for (u32 i = 0; i < 2500; ++i) {
        if (i == 10 || i == 20 || i == 30) continue;
        ASSERT_STREQ(r->entries[ids[i]].label, label);
        ASSERT_EQ(r->entries[ids[i]].size, i);
    }
    EXPECT_EQ(r->entries[ids[30]].size, 0u);  // reused by the first add after its removal
    for (u32 i = 0; i < r->count; ++i) {
        if (r->entries[i].label == label) gpu_memory_tracker_remove(i);
    }
    EXPECT_EQ(gpu_get_memory_tracker_total(), total);
}

TEST(GpuMemoryTracker, UsedCountersSetEveryEntryOfTheirLabelAndCountOnce) {
    static const char* label = "tracker used";
    u32 e1 = gpu_memory_tracker_add(nullptr, label, GPU_MEMORY_BUFFER, 1000, nullptr, 0);
    u32 e2 = gpu_memory_tracker_add(nullptr, label, GPU_MEMORY_BUFFER, 1000, nullptr, 0);
    u32 used_before = gpu_get_memory_report()->watch_count;
    u64 used_total_before = gpu_get_memory_report()->used;
    u32 elements = 7;
    u32 other = 3;
    gpu_memory_tracker_register(label, &elements, 16);
    gpu_memory_tracker_register("tracker used elsewhere", &other, 2);
    GpuMemoryReport* r = gpu_get_memory_report();
    EXPECT_EQ(r->watch_count, used_before + 2);
    EXPECT_EQ(r->entries[e1].used, 112u);
    EXPECT_EQ(r->entries[e2].used, 112u);
    EXPECT_EQ(r->used, used_total_before + 112 + 6);

    elements = 10;
    EXPECT_EQ(gpu_get_memory_report()->entries[e2].used, 160u);

    // Unregistering moves the last counter into the freed place.
    EXPECT_EQ(gpu_memory_tracker_unregister(&elements), used_before);
    EXPECT_EQ(gpu_memory_tracker_unregister(&elements), used_before + 1);  // not found: the count
    EXPECT_EQ(gpu_memory_tracker_unregister(&other), used_before);

    u32 first = e1 < e2 ? e1 : e2;  // freed positions may hand out a lower one second
    EXPECT_EQ(gpu_memory_tracker_set_used(label, 42), first);
    EXPECT_EQ(gpu_get_memory_report()->entries[first].used, 42u);
    r = gpu_get_memory_report();
    EXPECT_EQ(gpu_memory_tracker_set_used("tracker label nobody has", 1), r->count);
    gpu_memory_tracker_remove(e1);
    gpu_memory_tracker_remove(e2);
}

TEST(GpuMemoryTracker, ResidencyOfMappedRanges) {
    tctx_set(test_lane_context());  // the GPU layer takes scratch memory from lane 0
    const u64 page = (u64)sysconf(_SC_PAGESIZE);
    // Three touched pages are resident; an untouched reservation is not; 5000 pages are not measured.
    u8* touched = (u8*)mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    u8* untouched = (u8*)mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    u8* large = (u8*)mmap(nullptr, 5000 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(touched, MAP_FAILED);
    ASSERT_NE(untouched, MAP_FAILED);
    ASSERT_NE(large, MAP_FAILED);
    memset(touched, 1, 3 * page);
    memset(large, 1, 5000 * page);

    u64 resident_before = gpu_get_memory_report()->resident;
    u32 t = gpu_memory_tracker_add(nullptr, "tracker touched", GPU_MEMORY_INTERNAL, 3 * page, touched, 3 * page);
    u32 u = gpu_memory_tracker_add(nullptr, "tracker untouched", GPU_MEMORY_INTERNAL, 3 * page, untouched, 3 * page);
    u32 l = gpu_memory_tracker_add(nullptr, "tracker large", GPU_MEMORY_INTERNAL, 5000 * page, large, 5000 * page);
    u32 n = gpu_memory_tracker_add(nullptr, "tracker unmapped", GPU_MEMORY_INTERNAL, 5, nullptr, 0);
    // One page's length from inside the first page: one page is asked about, though the range
    // touches two.
    u32 o = gpu_memory_tracker_add(nullptr, "tracker unaligned", GPU_MEMORY_INTERNAL, page, touched + 100, page);
    GpuMemoryReport* r = gpu_get_memory_report();
    EXPECT_EQ(r->entries[o].resident, page);
    EXPECT_EQ(r->entries[t].resident, 3 * page);
    EXPECT_EQ(r->entries[u].resident, 0u);
    EXPECT_EQ(r->entries[l].resident, 0u);
    EXPECT_EQ(r->entries[n].resident, 0u);
    EXPECT_EQ(r->resident, resident_before + 4 * page);
    EXPECT_GT(r->working_set, 5000 * page);  // the large range alone is resident

    for (u32 i : {t, u, l, n, o}) gpu_memory_tracker_remove(i);
    munmap(touched, 3 * page);
    munmap(untouched, 3 * page);
    munmap(large, 5000 * page);
}

}  // namespace
