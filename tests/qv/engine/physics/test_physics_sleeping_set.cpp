// Sleeping: rest timers, islands through the step's constraints, waking whole islands, island ids,
// the sleeping set's lists and events, and its rebuild with the sleeping layer.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/physics/physics_sleeping_set.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

PhysicsStepSettings settings() {
    PhysicsStepSettings s;
    const u32 cells[3] = {1, 1, 1};
    physics_step_settings_default(&s, aabb{pv3(-10, -10, -10), pv3(10, 10, 10)}, cells);
    return s;
}

PhysicsBodyState at_rest() {
    PhysicsBodyState s;
    memset(&s, 0, sizeof(s));
    // Clearing alone would leave zero quaternions, which are not rotations, so both the current
    // and the earlier rotation are set to identity.
    s.rotation = s.rotation0 = quat{0, 0, 0, 1};
    return s;
}

// Holds everything one sleep update needs and keeps it between calls. The links are pushed once
// and stay in the stream, so the same contacts and joints apply in each update, and the rest
// timers build up in the records.
struct Bodies {
    PhysicsTestArena arena;
    PairStream stream;
    std::vector<PhysicsBodyState> states;
    std::vector<RigidBodySleep> records;
    PhysicsStepSettings s = settings();
    i32 islands = 0;
    explicit Bodies(i32 n) : states(n, at_rest()), records(n, RigidBodySleep{}) {
        physics_pairstream_init(&stream, 1, &arena.allocator);
    }
    // A contact (kind 2) or joint between a and b; kind 0 for a body on the world.
    void link(u8 kind, i32 a, i32 b, b32 b_solved = 1) {
        PairStreamIter it;
        // The two body indices are written at the start of the pushed payload as well as passed to
        // the push; b is -1 when the other side is the world.
        i32* p = (i32*)physics_pairstream_push(&stream, 0, a, b, 1, b_solved, 64, 16, 1, &it);
        p[0] = a;
        p[1] = b;
        it.record->kind = kind;
    }
    void update(PhysicsSleepingSet* set = nullptr) {
        // The island counter is passed by address and survives from one update to the next, which
        // is what lets new ids continue after the old ones.
        physics_sleep_update(records.data(), states.data(), (i32)states.size(), nullptr, (i32)records.size(), &stream,
                             &s, &islands, kDt, set);
    }
};

}  // namespace

TEST(PhysicsSleep, ABodyAtRestSleepsOnItsThirtiethRestingStep) {
    TestLaneScope lane;
    Bodies b(1);
    b.link(PAIR_KIND_CONTACT_STATIC, 0, -1, 0);
    // The loop makes 29 updates, all of which must leave the body awake; the update after it is
    // the thirtieth.
    for (i32 i = 1; i < 30; ++i) {
        b.update();
        ASSERT_FALSE(b.records[0].asleep) << i;
    }
    b.states[0].linear_velocity = pv3(0.005f, 0, 0);  // below the threshold still rests
    b.update();
    EXPECT_TRUE(b.records[0].asleep);
    EXPECT_EQ(b.records[0].island, 1);
    // Falling asleep clears the small leftover velocity of 0.005, so the sleeper does not keep a
    // drift.
    physics_test_expect_vec(b.states[0].linear_velocity, 0, 0, 0);
}

// The island waits for the shortest rest time among its bodies. Body 1 moves in update 29, so
// after update 30 body 0 has rested for 30 steps but body 1 for only one. After 28 more, body 1
// stands at 29; the next update puts both to sleep.
TEST(PhysicsSleep, AnIslandSleepsOnlyWhenItsLatestMoverHasRestedLongEnough) {
    TestLaneScope lane;
    Bodies b(3);
    b.link(PAIR_KIND_POSITION, 0, 1);  // joined by a joint
    b.link(PAIR_KIND_CONTACT_STATIC, 2, -1, 0);  // on its own
    for (i32 i = 0; i < 28; ++i) b.update();
    b.states[1].angular_velocity = pv3(0, 1, 0);  // body 1 moves two steps before body 0's 30th
    b.update();
    b.states[1].angular_velocity = pv3(0, 0, 0);
    b.update();
    EXPECT_FALSE(b.records[0].asleep);
    EXPECT_FALSE(b.records[1].asleep);
    EXPECT_TRUE(b.records[2].asleep);
    for (i32 i = 0; i < 28; ++i) b.update();
    EXPECT_FALSE(b.records[0].asleep);
    b.update();
    EXPECT_TRUE(b.records[0].asleep);
    EXPECT_TRUE(b.records[1].asleep);
    EXPECT_EQ(b.records[0].island, b.records[1].island);
    EXPECT_NE(b.records[0].island, b.records[2].island);
}

// Body 1 moves throughout. If either record joined the two bodies, body 0 would be held awake with
// it; its falling asleep shows that b_solved 0 keeps them in separate islands.
TEST(PhysicsSleep, ContactsWithKinematicBodiesAndJointsToUnsolvedBodiesJoinNothing) {
    TestLaneScope lane;
    Bodies b(2);
    b.link(PAIR_KIND_CONTACT_KINEMATIC, 0, 1, 0);
    b.link(PAIR_KIND_ROTATION1, 0, 1, 0);
    b.states[1].linear_velocity = pv3(1, 0, 0);
    for (i32 i = 0; i < 30; ++i) b.update();
    EXPECT_TRUE(b.records[0].asleep);
    EXPECT_FALSE(b.records[1].asleep);
}

TEST(PhysicsSleep, WakingOneOfFiveWakesAllFiveAndIslandIdsNeverRepeat) {
    TestLaneScope lane;
    Bodies b(5);
    // Four contacts form the chain 0-1-2-3-4. Bodies 0 and 4 share no contact, so they can only
    // end up in one island through the bodies between them.
    for (i32 i = 0; i < 4; ++i) b.link(PAIR_KIND_CONTACT_DYNAMIC, i, i + 1);
    for (i32 i = 0; i < 30; ++i) b.update();
    for (const RigidBodySleep& r : b.records) ASSERT_TRUE(r.asleep);
    EXPECT_EQ(b.records[4].island, 1);
    EXPECT_EQ(physics_sleep_pair_state(b.records.data(), 0, 4), 1);
    // The request only sets a flag on one record. The island stays asleep until the next update,
    // which wakes all five, clears the flag and restarts the timers.
    physics_sleep_request_wake(b.records.data(), 2);
    EXPECT_TRUE(b.records[2].wake_requested);
    b.update();  // serves the request
    for (const RigidBodySleep& r : b.records) {
        EXPECT_FALSE(r.asleep);
        EXPECT_FALSE(r.wake_requested);
        EXPECT_EQ(r.sleep_time, 0.0f);
    }
    // The update that served the wake left every timer at 0, so a full 30 resting updates are
    // needed again.
    for (i32 i = 0; i < 30; ++i) b.update();
    EXPECT_EQ(b.records[0].island, 2);  // a new id, not the old one
    EXPECT_EQ(b.islands, 2);
}

TEST(PhysicsSleep, WakingAnAwakeBodyOnlyClearsItsTimerAndRequestsNeedASleeper) {
    // The first record is awake with some rest time behind it, the second is asleep.
    RigidBodySleep r[2] = {{0.3f, 0, 0, 0}, {0.4f, 7, 1, 0}};
    physics_sleep_request_wake(r, 0);
    EXPECT_FALSE(r[0].wake_requested);
    physics_wake_island_records(r, 2, 0);
    EXPECT_EQ(r[0].sleep_time, 0.0f);
    EXPECT_TRUE(r[1].asleep);
    // The result depends on the argument order: 3 when only the second body sleeps, 2 when only
    // the first does. Without records it is 0, while two sleepers of one island gave 1 in the test
    // above.
    EXPECT_EQ(physics_sleep_pair_state(r, 0, 1), 3);
    EXPECT_EQ(physics_sleep_pair_state(r, 1, 0), 2);
    EXPECT_EQ(physics_sleep_pair_state(nullptr, 1, 0), 0);
    EXPECT_FALSE(physics_sleep_is_asleep(nullptr, 0));
    physics_wake_island(nullptr, 2, 0, nullptr);  // no records: nothing
    const PhysicsStepSettings s = settings();
    // The linear threshold lies between 0.0099 and 0.0101. The angular one is separate and higher
    // than 0.03, so a value that counts as movement for one may be rest for the other.
    PhysicsVelocity v = {pv3(0.0101f, 0, 0), pv3(0, 0, 0)};
    EXPECT_TRUE(physics_body_is_moving(&v, &s));
    v = {pv3(0.0099f, 0, 0), pv3(0, 0.03f, 0)};
    EXPECT_FALSE(physics_body_is_moving(&v, &s));
}

TEST(PhysicsSleepingSet, ListsEventsAndTheQuietStepsBeforeARebuild) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PhysicsSleepingSet set = {};
    physics_sleeping_set_init(&set, &arena.allocator, 6);
    // Capacity is 6 but only four bodies are in use. Each starts awake in the slot of its own
    // index, and slots past the count hold -1.
    physics_sleeping_set_reset(&set, 4);
    EXPECT_EQ(set.awake_count, 4);
    EXPECT_EQ(set.awake_slot[3], 3);
    EXPECT_EQ(set.awake_slot[4], -1);

    Bodies b(4);
    b.link(PAIR_KIND_CONTACT_DYNAMIC, 0, 1);
    b.states[2].linear_velocity = pv3(1, 0, 0);
    b.states[3].linear_velocity = pv3(1, 0, 0);
    for (i32 i = 0; i < 30; ++i) {
        // Events describe a single step, so they are cleared before each update. The pending
        // counts are not cleared here; they add up until a rebuild.
        physics_sleeping_set_clear_events(&set);
        b.update(&set);
        const b32 rebuild = physics_sleeping_set_should_rebuild(&set, 8);
        EXPECT_FALSE(rebuild);
    }
    // Bodies 0 and 1 rest in contact and fall asleep in the last update; 2 and 3 move and never
    // do. The change is fresh, so a rebuild is not yet due.
    EXPECT_EQ(set.fell_asleep, 2);
    EXPECT_EQ(set.pending_asleep, 2);
    // Pending changes and quiet steps: the eighth quiet step asks for the rebuild.
    for (i32 i = 1; i <= 8; ++i) {
        physics_sleeping_set_clear_events(&set);
        EXPECT_EQ(physics_sleeping_set_should_rebuild(&set, 8), i == 8) << i;
    }
    // The callback gives the rebuild a body's collider by index. The bodies are spaced 3 apart
    // along x, inside the bounds passed below.
    auto snapshot = [](i32 body, void*) { return physics_test_box_body(pv3((f32)body * 3, 0, 0), pv3(1, 1, 1)); };
    run_lanes(1, 1, [&](u32) {
        physics_sleeping_set_rebuild(&set, b.records.data(), 4, snapshot, nullptr,
                                     aabb{pv3(-10, -10, -10), pv3(10, 10, 10)});
    }, QV_MB(16));
    EXPECT_EQ(set.awake_count, 2);
    EXPECT_EQ(set.awake[0], 2);
    EXPECT_EQ(set.sleeping_count, 2);
    EXPECT_EQ(set.sleeping[1], 1);
    // After the rebuild the awake list is {2, 3} and the sleeping list {0, 1}. awake_slot is the
    // inverse of the awake list, with -1 for a sleeper, so the two must change together.
    EXPECT_EQ(set.awake_slot[0], -1);
    EXPECT_EQ(set.awake_slot[3], 1);
    EXPECT_EQ(set.layer.body_count, 2);
    EXPECT_EQ(set.pending_asleep, 0);

    // Waking a sleeping-list body puts it on the awake list at once.
    physics_sleeping_set_clear_events(&set);
    // Waking body 0 takes its partner 1 along. Both are appended behind 2 and 3, so body 1 lands
    // in slot 3.
    physics_wake_island(b.records.data(), 4, 0, &set);
    EXPECT_EQ(set.woken_count, 2);
    EXPECT_EQ(set.awake_count, 4);
    EXPECT_EQ(set.awake[2], 0);
    EXPECT_EQ(set.awake_slot[1], 3);
    EXPECT_EQ(set.pending_woken, 2);
    // A new change starts the count of quiet steps again, so the wake does not bring an immediate
    // rebuild.
    EXPECT_FALSE(physics_sleeping_set_should_rebuild(&set, 8));
    physics_sleeping_set_destroy(&set);
}

TEST(PhysicsSleepingSet, AFullWokenListStillWakesTheBodies) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PhysicsSleepingSet set = {};
    physics_sleeping_set_init(&set, &arena.allocator, 2);
    physics_sleeping_set_wake_body(&set, 0);
    physics_sleeping_set_wake_body(&set, 1);
    // Three calls against a capacity of 2, the last one repeating body 0: the list must stop at 2
    // entries and not write past its end.
    physics_sleeping_set_wake_body(&set, 0);
    EXPECT_EQ(set.woken_count, 2);
    physics_sleeping_set_destroy(&set);
}

TEST(PhysicsSleepingSet, TheRebuildRunsOnEveryLane) {
    for (u32 lanes : {1u, 4u}) {
        PhysicsTestArena arena;
        PhysicsSleepingSet set = {};
        std::vector<RigidBodySleep> records(100, RigidBodySleep{});
        // Every third body from 0 to 99 sleeps, which makes 34 sleepers and 66 awake.
        for (i32 i = 0; i < 100; i += 3) records[i].asleep = 1;
        run_lanes(lanes, lanes, [&](u32 lane) {
            // Only lane 0 may set up the shared set. The sync holds the others back until it is
            // ready, and then all lanes enter the rebuild together.
            if (lane == 0) physics_sleeping_set_init(&set, &arena.allocator, 100);
            lane_sync_current();
            physics_sleeping_set_rebuild(
                &set, records.data(), 100,
                [](i32 body, void*) { return physics_test_box_body(pv3((f32)(body % 10), (f32)(body / 10), 0), pv3(0.4f, 0.4f, 0.4f)); },
                nullptr, aabb{pv3(-10, -10, -10), pv3(20, 20, 20)});
        }, QV_MB(16));
        EXPECT_EQ(set.sleeping_count, 34);
        EXPECT_EQ(set.awake_count, 66);
        EXPECT_EQ(set.layer.body_count, 34);
        EXPECT_EQ(set.layer.cell_count, 1);
        physics_sleeping_set_destroy(&set);
    }
}
