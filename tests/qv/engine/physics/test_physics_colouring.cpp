// Constraint graph colouring: colour ranges by kind, hints, overflow, the kinematic body's number
// and the stable grouping by colour.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/physics/physics_colouring.h"
#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_joint.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

struct Stream {
    PhysicsTestArena arena;
    PairStream stream;
    Stream() { physics_pairstream_init(&stream, 1, &arena.allocator); }

    PairRecord* contact(u8 kind, i32 a, i32 b, u16 hint = PAIR_COLOUR_NONE, i32 raw_points = 0) {
        PairStreamIter it;
        ContactStreamData* d = (ContactStreamData*)physics_pairstream_push(
            &stream, 0, a, kind == PAIR_KIND_CONTACT_STATIC ? -1 : b, 1, kind == PAIR_KIND_CONTACT_DYNAMIC,
            sizeof(ContactStreamData), 16, 1, &it);
        d->body_a = a;
        d->body_b = kind == PAIR_KIND_CONTACT_STATIC ? -1 : b;
        d->raw_point_count = raw_points;
        it.record->kind = kind;
        it.record->colour = hint;
        return it.record;
    }
    PairRecord* joint(i32 a, i32 b, b32 b_dynamic) {
        PairStreamIter it;
        JointPayloadHeader* h = (JointPayloadHeader*)physics_pairstream_push(
            &stream, 1, a, b, 1, b_dynamic, sizeof(PositionConstraintData), 16, 2, &it);
        h->body_a = a;
        h->body_b = b;
        it.record->kind = PAIR_KIND_POSITION;
        return it.record;
    }
    PhysicsColouring colour(i32 n, i32 k) {
        PhysicsColouring c;
        physics_graph_colour(&c, &stream, n, k, &arena.allocator);
        return c;
    }
};

}  // namespace

TEST(PhysicsColouring, AnEmptyStreamGivesAnAllZeroResult) {
    TestLaneScope lane;
    Stream s;
    const PhysicsColouring c = s.colour(4, 0);
    EXPECT_EQ(c.contacts, nullptr);
    EXPECT_EQ(c.joints, nullptr);
    EXPECT_EQ(c.contact_count, 0);
    EXPECT_EQ(c.joint_count, 0);
    for (i32 i = 0; i < 13; ++i) {
        EXPECT_EQ(c.contact_starts[i], 0);
        EXPECT_EQ(c.joint_starts[i], 0);
    }
}

TEST(PhysicsColouring, TwoBodyContactsTakeColoursZeroToSevenThenOverflow) {
    TestLaneScope lane;
    Stream s;
    std::vector<PairRecord*> r;
    for (i32 i = 1; i <= 9; ++i) r.push_back(s.contact(PAIR_KIND_CONTACT_DYNAMIC, 0, i));
    const PhysicsColouring c = s.colour(10, 0);
    for (i32 i = 0; i < 8; ++i) EXPECT_EQ(r[i]->colour, i);
    EXPECT_EQ(r[8]->colour, PHYSICS_COLOUR_OVERFLOW);
    EXPECT_EQ(c.contact_count, 9);
    EXPECT_EQ(c.contact_starts[PHYSICS_COLOUR_OVERFLOW], 8);
    EXPECT_EQ(c.contact_starts[12], 9);
    EXPECT_EQ(c.contacts[8].record, r[8]);
    EXPECT_EQ(c.joints, nullptr);
    for (i32 i = 0; i < 13; ++i) EXPECT_EQ(c.joint_starts[i], 0);
}

TEST(PhysicsColouring, WorldContactsTakeColoursTenDownToOneThenOverflow) {
    TestLaneScope lane;
    Stream s;
    std::vector<PairRecord*> r;
    for (i32 i = 0; i < 11; ++i) r.push_back(s.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, PAIR_COLOUR_NONE, 2));
    const PhysicsColouring c = s.colour(1, 0);
    for (i32 i = 0; i < 10; ++i) EXPECT_EQ(r[i]->colour, 10 - i);
    EXPECT_EQ(r[10]->colour, PHYSICS_COLOUR_OVERFLOW);
    EXPECT_EQ(c.contact_starts[1] - c.contact_starts[0], 0);  // colour 0 is left empty
    // The overflow contact gets its per-point rows for the single-manifold solve.
    const ContactStreamData* d = (const ContactStreamData*)r[10]->payload;
    EXPECT_NE(d->point_rows, nullptr);
    EXPECT_EQ(d->point_row_count, 2);
    EXPECT_EQ(((const ContactStreamData*)r[0]->payload)->point_rows, nullptr);
}

TEST(PhysicsColouring, AFreeHintIsKeptAndATakenOneIsNot) {
    TestLaneScope lane;
    Stream s;
    PairRecord* hinted = s.contact(PAIR_KIND_CONTACT_DYNAMIC, 0, 1, 3);
    PairRecord* world = s.contact(PAIR_KIND_CONTACT_STATIC, 2, -1, 9);
    PairRecord* clash = s.contact(PAIR_KIND_CONTACT_DYNAMIC, 1, 2, 3);  // body 1 already in colour 3
    PairRecord* low = s.contact(PAIR_KIND_CONTACT_STATIC, 3, -1, 2);    // world hints below 8 are ignored
    s.colour(4, 0);
    EXPECT_EQ(hinted->colour, 3);
    EXPECT_EQ(world->colour, 9);
    EXPECT_EQ(clash->colour, 0);
    EXPECT_EQ(low->colour, 10);
}

TEST(PhysicsColouring, ContactsAgainstOneKinematicBodyNeverShareAColour) {
    TestLaneScope lane;
    Stream s;
    // Kinematic body 0 is solver body n + 0 = 2, which is not dynamic body 0's number.
    PairRecord* a = s.contact(PAIR_KIND_CONTACT_KINEMATIC, 0, 0);
    PairRecord* b = s.contact(PAIR_KIND_CONTACT_KINEMATIC, 1, 0);
    PairRecord* c = s.contact(PAIR_KIND_CONTACT_DYNAMIC, 0, 1);
    s.colour(2, 1);
    EXPECT_EQ(a->colour, 0);
    EXPECT_EQ(b->colour, 1);
    EXPECT_EQ(c->colour, 2);
}

TEST(PhysicsColouring, ReferencesAreGroupedByColourInVisitOrder) {
    TestLaneScope lane;
    Stream s;
    PairRecord* r0 = s.contact(PAIR_KIND_CONTACT_DYNAMIC, 0, 1);  // 0
    PairRecord* r1 = s.contact(PAIR_KIND_CONTACT_DYNAMIC, 1, 2);  // 1
    PairRecord* r2 = s.contact(PAIR_KIND_CONTACT_DYNAMIC, 3, 4);  // 0
    PairRecord* r3 = s.contact(PAIR_KIND_CONTACT_STATIC, 5, -1);  // 10
    const PhysicsColouring c = s.colour(6, 0);
    ASSERT_EQ(c.contact_count, 4);
    EXPECT_EQ(c.contacts[0].record, r0);
    EXPECT_EQ(c.contacts[1].record, r2);
    EXPECT_EQ(c.contacts[2].record, r1);
    EXPECT_EQ(c.contacts[3].record, r3);
    EXPECT_EQ(c.contacts[0].stream, &s.stream);
    EXPECT_EQ(c.contacts[0].list, 0);
    const i32 starts[13] = {0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4};
    for (i32 i = 0; i < 13; ++i) EXPECT_EQ(c.contact_starts[i], starts[i]) << i;
}

TEST(PhysicsColouring, JointsAreColouredApartAndABodyBelowZeroCountsForNothing) {
    TestLaneScope lane;
    Stream s;
    s.contact(PAIR_KIND_CONTACT_DYNAMIC, 0, 1);
    PairRecord* j0 = s.joint(0, -1, 0);
    PairRecord* j1 = s.joint(1, -1, 0);
    PairRecord* j2 = s.joint(0, 1, 1);
    j0->colour = 7;
    const PhysicsColouring c = s.colour(2, 0);
    ASSERT_EQ(c.joint_count, 3);
    EXPECT_EQ(c.joints[0].record, j0);  // colour 0
    EXPECT_EQ(c.joints[1].record, j1);  // colour 0: body a alone
    EXPECT_EQ(c.joints[2].record, j2);  // colour 1
    EXPECT_EQ(c.joint_starts[1], 2);
    EXPECT_EQ(c.joint_starts[2], 3);
    EXPECT_EQ(j0->colour, 7);  // joint colours are not written back
    EXPECT_EQ(c.contact_count, 1);
}

TEST(PhysicsColouring, TwelveJointsOnOneBodyOverflowAfterEleven) {
    TestLaneScope lane;
    Stream s;
    for (i32 i = 0; i < 12; ++i) s.joint(0, i + 1, 1);
    const PhysicsColouring c = s.colour(13, 0);
    for (i32 i = 0; i < 11; ++i) EXPECT_EQ(c.joint_starts[i + 1] - c.joint_starts[i], 1);
    EXPECT_EQ(c.joint_starts[PHYSICS_COLOUR_OVERFLOW], 11);
    EXPECT_EQ(c.joint_starts[12], 12);
}
