#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <vector>

#include "qv/src/lib/handle.h"
#include "qv/src/lib/memory.h"

namespace {

// An odd record size, so the tables' 8-byte alignment is exercised.
struct Rec {
    u32 id;
    u8 tag[9];
};

struct HandleArrayTest : testing::Test {
    Arena* arena = nullptr;
    Allocator al;
    HandleArray ha;
    void SetUp() override {
        arena = arena_create_raw(QV_MB(16), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override { arena_destroy(arena); }
    u64 add(u32 id) {
        Rec r{};
        r.id = id;
        r.tag[8] = (u8)id;
        return handle_array_add(&ha, sizeof(Rec), &r);
    }
    const Rec* get(u64 h) { return (const Rec*)handle_array_get(&ha, sizeof(Rec), h); }
};

}  // namespace

TEST(HandleArrayLayout, TablesFollowTheRecordsAtEightByteBoundaries) {
    HandleArrayLayout l = handle_array_layout(5, 13);
    EXPECT_EQ(l.item_slots_offset, 72u);  // 65 rounded up
    EXPECT_EQ(l.slots_offset, 96u);       // 72 + 20 rounded up
    EXPECT_EQ(l.total, 136u);
    HandleArrayLayout z = handle_array_layout(0, 13);
    EXPECT_EQ(z.total, 0u);
}

TEST_F(HandleArrayTest, AddGetRemoveAndStaleHandles) {
    handle_array_init(&ha, sizeof(Rec), 4, 0, &al);
    u64 h0 = add(10);
    EXPECT_EQ(h0, 0x100000000ull);  // generation 1, slot 0
    u64 h1 = add(11), h2 = add(12), h3 = add(13);
    EXPECT_EQ(get(h2)->id, 12u);

    // Null, generation-0, out-of-range and even-generation handles resolve to nothing.
    const u64 bad[] = {0, 2, (1ull << 32) | 4, (1ull << 32) | 0xFFFFFFFF, (2ull << 32) | 1};
    for (u64 h : bad) {
        EXPECT_EQ(get(h), nullptr) << std::hex << h;
        EXPECT_FALSE(handle_array_is_valid(&ha, h));
        handle_array_remove(&ha, sizeof(Rec), h);
    }
    EXPECT_EQ(ha.count, 4u);

    // Removing the last dense record moves nothing; removing another moves the last into its place.
    handle_array_remove(&ha, sizeof(Rec), h3);
    EXPECT_EQ(ha.count, 3u);
    handle_array_remove(&ha, sizeof(Rec), h0);
    EXPECT_EQ(ha.count, 2u);
    EXPECT_EQ(((Rec*)ha.items)[0].id, 12u);
    EXPECT_EQ(get(h2), (Rec*)ha.items);
    EXPECT_EQ(get(h2)->tag[8], 12);
    EXPECT_EQ(get(h1)->id, 11u);
    EXPECT_EQ(get(h0), nullptr);
    handle_array_remove(&ha, sizeof(Rec), h0);  // second remove: nothing
    EXPECT_EQ(ha.count, 2u);
    // A freed slot's generation is even; a handle naming it must not read its list link as an index.
    EXPECT_EQ(get((2ull << 32) | 0), nullptr);

    // The most recently freed slot is taken first, two generations on.
    u64 h4 = add(14);
    EXPECT_EQ(h4, (3ull << 32) | 0);
    EXPECT_EQ(get(h0), nullptr);
    u64 h5 = add(15);
    EXPECT_EQ(h5, (3ull << 32) | 3);
    for (u32 i = 0; i < ha.count; i++) {
        const Rec* r = (const Rec*)ha.items + i;
        EXPECT_EQ(get(handle_array_handle_at(&ha, i)), r);
    }
}

TEST_F(HandleArrayTest, GrowthDoublesFromEightKeepsHandlesAndStopsAtTheCap) {
    handle_array_init(&ha, sizeof(Rec), 0, 0, &al);
    EXPECT_EQ(ha.memory, nullptr);
    std::vector<u64> handles;
    std::vector<u32> caps;
    for (u32 i = 0; i < 40; i++) {
        handles.push_back(add(i));
        if (caps.empty() || caps.back() != ha.capacity) caps.push_back(ha.capacity);
    }
    EXPECT_EQ(caps, (std::vector<u32>{8, 16, 32, 64}));
    for (u32 i = 0; i < 40; i++) ASSERT_EQ(get(handles[i])->id, i);

    HandleArray capped;
    handle_array_init(&capped, sizeof(Rec), 48, 64, &al);
    Rec r{};
    for (u32 i = 0; i < 64; i++) handle_array_add(&capped, sizeof(Rec), &r);
    EXPECT_EQ(capped.capacity, 64u);
    EXPECT_EXIT(handle_array_add(&capped, sizeof(Rec), &r), testing::KilledBySignal(SIGTRAP),
                "assert triggered: HandleArray exceeded max_capacity 64");

    HandleArray fixed;
    handle_array_init(&fixed, sizeof(Rec), 2, 0, &al);
    fixed.allocator = nullptr;
    u64 a = handle_array_add(&fixed, sizeof(Rec), &r);
    handle_array_add(&fixed, sizeof(Rec), &r);
    EXPECT_EXIT(handle_array_add(&fixed, sizeof(Rec), &r), testing::KilledBySignal(SIGTRAP),
                "assert triggered: handle array full \\(capacity 2\\)");
    handle_array_remove(&fixed, sizeof(Rec), a);
    EXPECT_NE(handle_array_add(&fixed, sizeof(Rec), &r), 0u);  // a freed slot needs no growth
}

// A first capacity above a non-zero maximum is lowered to it; remove says whether it removed.
TEST_F(HandleArrayTest, FirstCapacityStopsAtTheMaximumAndRemoveReports) {
    handle_array_init(&ha, sizeof(Rec), 16, 5, &al);
    EXPECT_EQ(ha.capacity, 5u);
    std::vector<u64> handles;
    for (u32 i = 0; i < 5; i++) handles.push_back(add(i));
    EXPECT_EXIT(add(5), testing::KilledBySignal(SIGTRAP), "assert triggered: HandleArray exceeded max_capacity 5");
    EXPECT_TRUE(handle_array_remove(&ha, sizeof(Rec), handles[1]));
    EXPECT_FALSE(handle_array_remove(&ha, sizeof(Rec), handles[1]));
    EXPECT_FALSE(handle_array_remove(&ha, sizeof(Rec), 0));
}

// The typed forms pass the record type's size: the same records as the untyped calls.
TEST_F(HandleArrayTest, TypedFormsUseTheRecordTypesSize) {
    handle_array_init_as<Rec>(&ha, 2, 0, &al);
    Rec r{};
    r.id = 41;
    u64 a = handle_array_add_as(&ha, &r);
    r.id = 42;
    u64 b = handle_array_add_as(&ha, &r);
    r.id = 43;
    u64 c = handle_array_add_as(&ha, &r);  // grows
    EXPECT_EQ(handle_array_get_as<Rec>(&ha, b), get(b));
    EXPECT_EQ(handle_array_get_as<Rec>(&ha, c)->id, 43u);
    EXPECT_TRUE(handle_array_remove_as<Rec>(&ha, a));
    // The last record moved into the hole at dense position 0.
    EXPECT_EQ(handle_array_at_as<Rec>(&ha, 0)->id, 43u);
    EXPECT_EQ(handle_array_handle_at(&ha, 0), c);
    EXPECT_EQ(handle_array_at(&ha, sizeof(Rec), 1), (void*)get(b));
}

// Random adds and removes against a model: every live handle resolves to its own record, every
// removed one to nothing, through growth and swap-removes.
TEST_F(HandleArrayTest, RandomTrafficMatchesAModel) {
    handle_array_init(&ha, sizeof(Rec), 3, 0, &al);
    std::map<u64, u32> live;
    std::vector<u64> dead;
    u32 rng = 99, next_id = 0;
    for (int step = 0; step < 5000; step++) {
        rng = rng * 1664525u + 1013904223u;
        if (live.empty() || (rng >> 16) % 3 != 0) {
            u64 h = add(next_id);
            ASSERT_EQ(live.count(h), 0u);
            live[h] = next_id++;
        } else {
            auto it = live.begin();
            std::advance(it, (rng >> 8) % live.size());
            handle_array_remove(&ha, sizeof(Rec), it->first);
            dead.push_back(it->first);
            live.erase(it);
        }
    }
    ASSERT_EQ(ha.count, live.size());
    for (auto& kv : live) ASSERT_EQ(get(kv.first)->id, kv.second);
    for (u64 h : dead) ASSERT_EQ(get(h), nullptr);
    // A slot's record in one step is the record its live handle names, null for a free slot.
    u32 live_slots = 0;
    for (u32 slot = 0; slot < ha.slot_count + 2; slot++) {
        const void* direct = handle_array_at_slot(&ha, sizeof(Rec), slot);
        ASSERT_EQ(direct, get(handle_array_handle_at_slot(&ha, slot))) << slot;
        live_slots += direct ? 1 : 0;
    }
    EXPECT_EQ(live_slots, live.size());
}
