/*
 * Checks which list a pair record lands in, how partition regroups island records, and which
 * records the walks visit. The tests push records into an arena-backed stream, either through
 * slots computed from body buckets and a task number or straight into a named list, then mostly
 * read the result back through walk. Pushing an island record leaves islands_dirty set; partition,
 * called directly or by the parallel walk, clears it after giving records that share bodies a
 * common list. The last test fills one stream per lane, appends them into a single stream and
 * compares order as well as contents.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qv/src/engine/physics/physics_pairstream.h"
#include "qv/src/lib/atomic.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

// Holds copied values rather than pointers into the stream, so stream_from_lanes can return its
// results after the arenas behind the records are gone.
struct Seen {
    i32 list, body_a, body_b, payload;
};

void collect(PairStreamIter* it, void* user) {
    auto* out = (std::vector<Seen>*)user;
    // A record without a payload reads as -1. Any other payload is read as an i32, so tests using
    // this callback must store one there.
    const i32 payload = it->record->payload ? *(i32*)it->record->payload : -1;
    out->push_back({it->list, it->record->body_a, it->record->body_b, payload});
}

std::vector<Seen> walk(PairStream* s) {
    std::vector<Seen> out;
    physics_pairstream_for_each_all(s, collect, &out);
    return out;
}

// The list is named directly instead of coming from slots, so this helper raises islands_dirty
// itself. Without the flag, a test would not be handing partition a stream marked as needing work.
void push_at(PairStream* s, i32 list, i32 a, i32 b) {
    physics_pairstream_push(s, list, a, b, 1, 1, 0, 0, 0, nullptr);
    if (list >= physics_pairstream_first_island(s->cell_count)) s->islands_dirty = 1;
}

TEST(PhysicsPairStream, ListCountsFollowTheCellCountAndFormulasMatchTheSlots) {
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 1, &arena.allocator);
    EXPECT_EQ(s.list_count, 2);
    physics_pairstream_init(&s, 4, &arena.allocator);
    EXPECT_EQ(s.list_count, 31);
    EXPECT_EQ(physics_pairstream_invalid_list(4), 29);
    EXPECT_EQ(physics_pairstream_scratch_list(4), 30);
    // The table of list choices for four cells (invalid bucket 5).
    struct Case {
        i32 bucket, task, list;
    } cases[] = {{2, 2, 6}, {2, 5, 7}, {2, 9, 8}, {4, 0, 8}, {4, 12, 20}, {5, 0, 29}, {5, 9, 31}};
    // The rows for cell bucket 2 fit 3 * bucket + task / 4 with integer division: task 2 gives 6,
    // task 5 gives 7 and task 9 gives 8.
    for (const Case& c : cases) EXPECT_EQ(physics_pairstream_contact_list(c.bucket, c.task, 4), c.list) << c.bucket;
    PairSlots slots;
    // Body 7 is in bucket 1, body 8 in bucket 3, and the task is 6. The same arithmetic gives 3 +
    // 1 = 4 for list_a and 9 + 1 = 10 for list_b.
    physics_pairstream_slots(&slots, 7, 1, 8, 3, 6, 4);
    EXPECT_EQ(slots.list_a, 4);
    EXPECT_EQ(slots.list_b, 10);
    EXPECT_EQ(slots.island_list, 22);
    physics_pairstream_release(&s);
    EXPECT_EQ(s.lists, nullptr);
    physics_pairstream_release(&s);  // a released stream is left alone
}

TEST(PhysicsPairStream, PushSlotsPutsBodiesOfTwoListsIntoTheIslandList) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 4, &arena.allocator);
    PairSlots slots;
    physics_pairstream_slots(&slots, 0, 1, 1, 2, 1, 4);  // different cells: an island record
    PairStreamIter it;
    // Both bodies are solved and sit in cells 1 and 2, so neither cell's own list can take the
    // record. The payload comes back zeroed, which the next checks rely on.
    i32* p = (i32*)physics_pairstream_push_slots(&s, &slots, 1, 1, 4, 4, 0x1234, &it);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(it.list, slots.island_list);
    EXPECT_EQ(it.record->flags, PAIR_FLAG_A_SOLVED | PAIR_FLAG_B_SOLVED | PAIR_FLAG_LIVE);
    EXPECT_TRUE(s.islands_dirty);
    physics_pairstream_slots(&slots, 2, 1, 3, 2, 1, 4);
    physics_pairstream_push_slots(&s, &slots, 0, 1, 0, 0, 0, &it);  // a not solved: b's list
    EXPECT_EQ(it.list, slots.list_b);
    EXPECT_EQ(it.record->flags, PAIR_FLAG_B_SOLVED | PAIR_FLAG_LIVE | PAIR_FLAG_UNTYPED);
    EXPECT_TRUE(s.others_dirty);
    // The count covers pushes to island and other lists alike; it is read here before the third
    // push below.
    EXPECT_EQ(s.pushed, 2);
    // The wheel rule: one solved body in the invalid bucket.
    physics_pairstream_push_bodies(&s, 4, 5, 1, -1, 5, 0, 0, 0, 0, &it);
    EXPECT_EQ(it.list, 29);
}

TEST(PhysicsPairStream, OneCellWalksBothListsOnTheMainLaneAndPartitionOnlyClearsTheFlag) {
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 1, &arena.allocator);
    push_at(&s, 0, 0, 1);
    push_at(&s, 1, 2, -1);
    s.islands_dirty = 1;
    // One vector per lane lets the callbacks append without locking and shows which lane ran them.
    std::vector<u32> lanes_seen[4];
    run_lanes(4, [&](u32 lane) {
        physics_pairstream_for_each_parallel(
            &s, [](PairStreamIter*, void* user) { ((std::vector<u32>*)user)->push_back(tctx_get()->lane); },
            &lanes_seen[lane]);
    });
    EXPECT_EQ(lanes_seen[0].size(), 2u);
    for (u32 l = 1; l < 4; ++l) EXPECT_TRUE(lanes_seen[l].empty());
    TestLaneScope lane;
    physics_pairstream_partition(&s);
    EXPECT_FALSE(s.islands_dirty);
    EXPECT_EQ(walk(&s).size(), 2u);
}

TEST(PhysicsPairStream, PartitionGivesFewComponentsOneIslandListEachInFirstRecordOrder) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 4, &arena.allocator);
    // Five components spread over the island lists 21..28; walk order decides their numbers.
    push_at(&s, 21, 10, 11);  // component 0
    push_at(&s, 21, 20, 21);  // component 1
    push_at(&s, 23, 11, 12);  // component 0
    push_at(&s, 24, 30, 31);  // component 2
    push_at(&s, 24, 40, 41);  // component 3
    push_at(&s, 26, 50, 51);  // component 4
    push_at(&s, 28, 41, 20);  // joins 3 into 1
    push_at(&s, 27, 60, 61);  // component 4 (its set is the sixth)
    // Lists are walked in ascending order, so the record on list 27 is met before the one on 28,
    // although it was pushed later.
    physics_pairstream_partition(&s);
    EXPECT_FALSE(s.islands_dirty);
    const std::vector<Seen> got = walk(&s);
    ASSERT_EQ(got.size(), 8u);
    // Sets are first numbered by the bodies 10, 20, 30, 40, 50, 60. The record 41-20 merges the
    // set of 40 into that of 20, and later sets move down one: 50 becomes component 3 on list 21 +
    // 3 = 24, and 60 becomes component 4 on list 25.
    const i32 expect_list[][2] = {{10, 21}, {11, 21}, {20, 22}, {41, 22}, {40, 22}, {30, 23}, {50, 24}, {60, 25}};
    for (const auto& e : expect_list) {
        bool found = false;
        for (const Seen& g : got)
            if (g.body_a == e[0]) {
                EXPECT_EQ(g.list, e[1]) << e[0];
                found = true;
            }
        EXPECT_TRUE(found) << e[0];
    }
    EXPECT_EQ(physics_pairstream_list_records(&s.lists[physics_pairstream_scratch_list(4)].pairs), 0);
}

TEST(PhysicsPairStream, PartitionPacksManyComponentsLargestFirst) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 2, &arena.allocator);  // island lists 11..14
    // No body is shared between records, so there are six components for four island lists and
    // some lists must take two.
    for (i32 k = 0; k < 6; ++k) push_at(&s, 11 + k % 2, 2 * k, 2 * k + 1);
    physics_pairstream_partition(&s);
    const std::vector<Seen> got = walk(&s);
    ASSERT_EQ(got.size(), 6u);
    // Walk order numbers the components 0, 2, 4 (list 11) then 1, 3, 5 (list 12): record k is
    // component c[k]. The heap order 1, 2, 3, 4, 5, 0 fills lists 11, 12, 13, 14, 11, 12.
    const i32 component_of[6] = {0, 3, 1, 4, 2, 5};
    // All components hold one record, so size cannot decide the order and the expected lists pin
    // how the heap breaks ties. For example, k = 1 has body_a 2, is component 3 and goes to list
    // 13. A different heap could balance equally well and still fail here.
    const i32 list_of_component[6] = {12, 11, 12, 13, 14, 11};
    for (const Seen& g : got) EXPECT_EQ(g.list, list_of_component[component_of[g.body_a / 2]]) << g.body_a;
}

TEST(PhysicsPairStream, EmptyDirtyIslandsAndClearedLiveBits) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 2, &arena.allocator);
    // The flag is set with no records pushed: partition must cope with zero components and still
    // clear it.
    s.islands_dirty = 1;
    physics_pairstream_partition(&s);
    EXPECT_FALSE(s.islands_dirty);
    EXPECT_TRUE(walk(&s).empty());
    PairStreamIter it;
    physics_pairstream_push(&s, 0, 1, 2, 1, 1, 0, 0, 0, &it);
    it.record->flags &= (u8)~PAIR_FLAG_LIVE;
    EXPECT_TRUE(walk(&s).empty());
    // The cursor still returns the record that walk skipped, so code using a cursor has to test
    // PAIR_FLAG_LIVE itself.
    PairStreamCursor c;
    physics_pairstream_cursor_init(&c, &s, 0, s.list_count);
    ASSERT_TRUE(physics_pairstream_cursor_next(&c));
    EXPECT_EQ(c.iter.record->body_a, 1);
    EXPECT_FALSE(physics_pairstream_cursor_next(&c));
}

TEST(PhysicsPairStream, ParallelWalkVisitsEveryLiveRecordOnceAndPartitionsTheIslands) {
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 4, &arena.allocator);
    // Sized before the lanes start, so the callbacks can add to elements concurrently without the
    // vector ever reallocating.
    std::vector<u32> visits(400, 0);
    for (i32 i = 0; i < 400; ++i) {
        PairSlots slots;
        // Bodies 2i and 2i + 1 in buckets that vary: cells, the straddling bucket, across cells.
        physics_pairstream_slots(&slots, i, i % 5, 1000 + i, (i / 5) % 5, i % 13, 4);
        i32* p = (i32*)physics_pairstream_push_slots(&s, &slots, 1, 1, 4, 4, 7, nullptr);
        *p = i;
    }
    // Without island records to begin with, the final check that the flag is cleared would prove
    // nothing.
    ASSERT_TRUE(s.islands_dirty);
    run_lanes(4, [&](u32) {
        physics_pairstream_for_each_parallel(
            &s, [](PairStreamIter* it, void* user) { atomic_fetch_add(&(*(std::vector<u32>*)user)[*(i32*)it->record->payload], 1u); },
            &visits);
    });
    for (i32 i = 0; i < 400; ++i) EXPECT_EQ(visits[i], 1u) << i;
    EXPECT_FALSE(s.islands_dirty);
}

TEST(PhysicsPairStream, UnionFindCompressPointsThePathAtTheRoot) {
    // A single chain, 4 to 3 to 2 to 1 to 0, so compressing from 4 passes through every entry. The
    // caller supplies the path buffer.
    i32 parent[5] = {0, 0, 1, 2, 3};
    i32 path[6];
    EXPECT_EQ(physics_union_find_compress(4, parent, path), 0);
    for (i32 p : parent) EXPECT_EQ(p, 0);
}

// Tasks claimed by whichever lane is free push into shared lists; the appended step stream must
// not depend on the lane count.
std::vector<Seen> stream_from_lanes(u32 lanes) {
    const i32 cells = 4, tasks = 3 * cells + 1;
    std::vector<std::unique_ptr<PhysicsTestArena>> arenas;
    // Each lane allocates from its own arena, so pushes need no locking between lanes.
    for (u32 i = 0; i < lanes; ++i) arenas.push_back(std::make_unique<PhysicsTestArena>());
    PhysicsTestArena step_arena;
    std::vector<PairStream> lane_streams(lanes);
    PairStream step;
    u32 next_task = 0;
    std::vector<Seen> out;
    run_lanes(lanes, [&](u32 lane) {
        PairStream* ls = &lane_streams[lane];
        physics_pairstream_init(ls, cells, &arenas[lane]->allocator);
        lane_sync_current();
        for (;;) {
            // Each lane stops on its first number past the last task. With 16 lanes and 13 tasks
            // at least three lanes push nothing, so append also meets empty streams.
            const u32 t = atomic_fetch_add(&next_task, 1u);
            if (t >= (u32)tasks) break;
            // Must precede the task's pushes: which lane claims a task varies between runs, so the
            // task number is what can give the appended records a fixed order.
            physics_pairstream_set_task(ls, (i32)t);
            for (i32 i = 0; i < 150; ++i) {
                PairSlots slots;
                // Body a is the one solved body and b is -1, so the record goes to a's list. The
                // body number t * 1000 + i is unique because i stays below 150; task 5 with i = 20
                // gives 5020.
                physics_pairstream_slots(&slots, (i32)t * 1000 + i, i % cells, -1, 0, (i32)t, cells);
                i32* p = (i32*)physics_pairstream_push_slots(ls, &slots, 1, 0, 4, 4, 7, nullptr);
                *p = (i32)t * 1000 + i;
            }
        }
        // Lane 0 reads every lane's stream next, so all pushes must have finished.
        lane_sync_current();
        if (lane == 0) {
            physics_pairstream_init(&step, cells, &step_arena.allocator);
            for (u32 l = 0; l < lanes; ++l) physics_pairstream_append(&step, &lane_streams[l]);
            out = walk(&step);
        }
        lane_sync_current();
    });
    EXPECT_EQ(step.pushed, tasks * 150);
    return out;
}

TEST(PhysicsPairStream, TheSamePushesFromOneFourAndSixteenLanesGiveTheSameLists) {
    const std::vector<Seen> one = stream_from_lanes(1);
    ASSERT_EQ(one.size(), 13u * 150u);
    for (u32 lanes : {4u, 16u}) {
        const std::vector<Seen> many = stream_from_lanes(lanes);
        ASSERT_EQ(many.size(), one.size());
        // Compares position by position, so the same records in another order would fail. The
        // payload was written with the body number, hence the check against body_a.
        for (size_t i = 0; i < one.size(); ++i) {
            ASSERT_EQ(many[i].list, one[i].list) << lanes << " " << i;
            ASSERT_EQ(many[i].body_a, one[i].body_a) << lanes << " " << i;
            ASSERT_EQ(many[i].payload, one[i].body_a) << lanes << " " << i;
        }
    }
}

}  // namespace
