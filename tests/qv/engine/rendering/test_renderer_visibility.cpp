// The frame's visibility build without a device: the transparent sort key, the merge of the lanes'
// transparent draws with its per-frame ceiling, and the bounded lane lists.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "qv/src/engine/rendering/renderer_visibility.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Checks the visibility build on plain memory: draws are pushed into per-lane lists, merged into
// one gathered array, and read back through the sorted index array. The sort key carries the
// order, so the two field readers here take it apart to test priority and depth separately. Lane
// order matters as well, because it settles equal depths and decides which draws survive the
// ceiling. The bucket test at the end covers the opaque side, where a draw key maps to a stable
// bucket index.
u32 priority_field(u64 key) { return (u32)(key >> 48) & 0x7FFFu; }
// The cast drops everything above bit 47, so this reads bits 16 to 47. Priority sits above in bits
// 48 to 62, and the low 16 bits hold the draw index.
u32 depth_field(u64 key) { return (u32)(key >> 16); }

TEST(TransparentSortKey, PriorityIsClampedAndBiased) {
    struct Case {
        i16 priority;
        u32 field;
    } cases[] = {{20000, 32767}, {16383, 32767}, {0, 16384}, {-1, 16383}, {-16384, 0}, {-20000, 0}};
    // The field is the priority clamped to -16384..16383 plus 16384. So 20000 becomes 16383 +
    // 16384 = 32767, -1 becomes 16383, and -20000 becomes 0.
    for (const Case& c : cases) EXPECT_EQ(priority_field(renderer_transparent_sort_key(c.priority, 1.0f)), c.field) << c.priority;
    EXPECT_EQ(renderer_transparent_sort_key(0, 1.0f) & 0xFFFFu, 0u) << "the draw index is filled in at merge";
    EXPECT_EQ(renderer_transparent_sort_key(32767, 1.0f) >> 63, 0u) << "bit 63 belongs to the projection override";
}

TEST(TransparentSortKey, FartherSortsFirstAndBothZerosAgree) {
    // The two zeros compare equal as floats but differ in their sign bit, so a key made straight
    // from the bits would put them at different depths.
    EXPECT_EQ(depth_field(renderer_transparent_sort_key(0, 0.0f)), depth_field(renderer_transparent_sort_key(0, -0.0f)));
    const f32 depths[] = {1000.0f, 10.0f, 1.0f, 1e-6f, 0.0f, -1e-6f, -1.0f, -50.0f};  // far to near
    for (u32 i = 0; i + 1 < sizeof depths / sizeof depths[0]; ++i)
        EXPECT_LT(renderer_transparent_sort_key(0, depths[i]), renderer_transparent_sort_key(0, depths[i + 1]))
            << depths[i] << " before " << depths[i + 1];
    EXPECT_LT(renderer_transparent_sort_key(0, 1.0f), renderer_transparent_sort_key(1, 1000.0f))
        << "priority outranks depth";
}

// Lane lists over caller storage.
struct Lanes {
    std::vector<std::vector<RendererTransparentDraw>> transparent;
    std::vector<std::vector<RendererDrawEntry>> entries;
    std::vector<RendererLaneLists> lists;
    // The lists keep raw pointers into the inner vectors, so those are given their full size
    // before the body runs and must not be resized afterwards.
    Lanes(u32 count, u32 transparent_cap, u32 entry_cap)
        : transparent(count, std::vector<RendererTransparentDraw>(transparent_cap)),
          entries(count, std::vector<RendererDrawEntry>(entry_cap)),
          lists(count) {
        for (u32 i = 0; i < count; ++i) {
            lists[i] = {};
            lists[i].transparent = transparent[i].data();
            lists[i].transparent_capacity = transparent_cap;
            lists[i].entries = entries[i].data();
            lists[i].entry_capacity = entry_cap;
        }
    }
};

struct Merged {
    std::vector<RendererTransparentDraw> gathered;
    std::vector<u32> sorted;
    u32 count;
};

// The sorted array holds indices into the gathered one, not slots, and just the first count
// elements of each mean anything. The two key arrays are scratch space for the sort and need the
// same capacity.
Merged merge(Lanes& lanes, u32 capacity) {
    Merged m;
    m.gathered.resize(capacity);
    m.sorted.resize(capacity);
    std::vector<u64> keys(capacity), tmp(capacity);
    m.count = renderer_transparent_merge(lanes.lists.data(), (u32)lanes.lists.size(), m.gathered.data(), keys.data(),
                                         tmp.data(), m.sorted.data(), capacity);
    return m;
}

TEST(TransparentMerge, BackToFrontAndStableAcrossLanesWithOverridesLast) {
    TestLaneScope lane;
    Lanes lanes(3, 8, 1);
    auto push = [&](u32 lane_index, u32 slot, f32 depth, b32 override_projection = 0, i16 priority = 0) {
        RendererTransparentDraw d = {};
        // Bit 63 lies above the priority field, so an override sorts after a draw of any priority.
        d.key = renderer_transparent_sort_key(priority, depth) | (override_projection ? 1ull << 63 : 0);
        d.slot = slot;
        ASSERT_TRUE(renderer_lane_push_transparent(&lanes.lists[lane_index], &d));
    };
    push(0, 10, 5.0f);
    push(0, 11, 50.0f);
    push(1, 12, 5.0f);          // same depth as slot 10: lane order keeps it after
    push(1, 13, 0.5f, 1);       // projection override: after every other
    push(2, 14, 500.0f, 0, 5);  // priority 5 after priority 0 whatever the depth
    push(2, 15, 20.0f);
    const Merged m = merge(lanes, 16);
    ASSERT_EQ(m.count, 6u);
    std::vector<u32> order;
    for (u32 i = 0; i < m.count; ++i) order.push_back(m.gathered[m.sorted[i]].slot);
    // Priority 0 goes far to near: 50 (slot 11), 20 (15), then the two at depth 5 in lane order
    // (10, 12). Slot 14 follows with priority 5, and the override, slot 13, ends the list.
    EXPECT_EQ(order, (std::vector<u32>{11, 15, 10, 12, 14, 13}));
}

// Two lanes of 35000 give 70000 draws, and 70000 - 65536 = 4464 are reported as dropped. A 16-bit
// draw index can tell 65536 draws apart and no more. Lane 0 is kept whole, and lane 1 keeps its
// first 30536.
TEST(TransparentMerge, SeventyThousandDrawsKeepTheFirst65536AndReportTheRest) {
    TestLaneScope lane;
    TestLogCapture log;
    Lanes lanes(2, 35000, 1);
    for (u32 l = 0; l < 2; ++l)
        for (u32 i = 0; i < 35000; ++i) {
            RendererTransparentDraw d = {};
            // The remainder repeats each depth dozens of times per lane, so the sort has to cope
            // with many equal keys.
            d.key = renderer_transparent_sort_key(0, (f32)(i % 977));
            d.slot = l * 35000 + i;
            renderer_lane_push_transparent(&lanes.lists[l], &d);
        }
    // The storage has room for all 70000, so the limit that shows is the merge's own ceiling and
    // not the capacity passed in.
    const Merged m = merge(lanes, 70000);
    ASSERT_EQ(m.count, 65536u);
    EXPECT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_TRANSPARENT_EXCESS, 4464, 65536)));
    u32 highest = 0;
    for (u32 i = 0; i < m.count; ++i) highest = std::max(highest, m.gathered[m.sorted[i]].slot);
    EXPECT_EQ(highest, 65535u) << "the first 65536 in lane order are kept";
    // The shift removes the draw index, leaving priority and depth to compare; equal neighbours
    // are allowed.
    for (u32 i = 1; i < m.count; ++i)
        ASSERT_LE(m.gathered[m.sorted[i - 1]].key >> 16, m.gathered[m.sorted[i]].key >> 16) << i;
}

TEST(LaneLists, AppendsPastTheirCapacityAreDroppedWithOneLinePerFrame) {
    TestLogCapture log;
    Lanes lanes(2, 2, 3);
    // Each lane is offered 5 entries and keeps 3, so the report adds 2 + 2 = 4 over both lanes.
    // The transparent list of lane 1 loses 1 of 3, which makes the second line.
    for (u32 i = 0; i < 5; ++i) {
        renderer_lane_push_entry(&lanes.lists[0], i, 0);
        renderer_lane_push_entry(&lanes.lists[1], i, 0);
    }
    RendererTransparentDraw d = {};
    for (u32 i = 0; i < 3; ++i) renderer_lane_push_transparent(&lanes.lists[1], &d);
    EXPECT_EQ(lanes.lists[0].entry_count, 3u);
    EXPECT_EQ(lanes.lists[1].transparent_count, 2u);
    renderer_lane_report_dropped(lanes.lists.data(), 2);
    EXPECT_EQ(log.count(), 2u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering",
                        qv_test_msg(RENDERER_MSG_LANE_LIST_FULL, 4, "opaque", 3, "max_visible_instances")));
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering",
                        qv_test_msg(RENDERER_MSG_LANE_LIST_FULL, 1, "transparent", 2, "max_transparent_instances")));
    // The first report cleared the drop counts, so a second one without new pushes has nothing to
    // log.
    renderer_lane_report_dropped(lanes.lists.data(), 2);
    EXPECT_EQ(log.count(), 2u) << "the counts start again each frame";
}

}  // namespace

namespace {

// A lane's buckets: one per (row, first index, index count, binding id); the first material, order
// and extra flag stay with the bucket.
TEST(LaneBuckets, OneBucketPerDrawKey) {
    TestArena arena;
    RendererLaneLists l = {};
    renderer_draw_buckets_init(&l.buckets, &arena.allocator);
    struct Get {
        u32 row, first, count;
        u64 material, binding;
        i32 order;
        u32 extra;
        // The index of the bucket in order of creation; a repeated key has to give back the
        // earlier index.
        u16 expect;
    };
    const Get gets[] = {
        {1, 0, 36, 100, 7, 0, 0, 0},
        {1, 0, 36, 200, 7, 0, 0, 0},                 // another material of the same binding: shared
        {1, 0, 36, 100, 0x100000007ull, 0, 0, 1},    // the binding's high half counts
        {2, 0, 36, 100, 7, 5, 1, 2},                 // an extra pass's row
        {1, 36, 36, 100, 7, 0, 0, 3},
        {1, 0, 72, 100, 7, 0, 0, 4},
        {2, 0, 36, 300, 7, 9, 1, 2},
    };
    for (const Get& g : gets)
        EXPECT_EQ(renderer_lane_bucket_get(&l, g.row, g.first, g.count, g.material, g.binding, g.order, g.extra), g.expect)
            << g.row << " " << g.first << " " << g.count;
    EXPECT_EQ(l.buckets.count, 5u);
    EXPECT_EQ(l.buckets.buckets[0].material, 100u);
    // The last request asked for the same key with order 9 and material 300, yet the bucket still
    // holds what its first request brought.
    EXPECT_EQ(l.buckets.buckets[2].order, 5);
    EXPECT_EQ(l.buckets.buckets[2].extra_pass, 1u);
    EXPECT_EQ(l.buckets.buckets[2].material, 100u);
    renderer_draw_buckets_reset(&l.buckets);
    EXPECT_EQ(renderer_lane_bucket_get(&l, 2, 0, 36, 1, 7, 0, 0), 0u) << "emptied at the next kernel run";
    renderer_draw_buckets_release(&l.buckets);
}

}  // namespace
