// The pair calls on a pair context: one pair solved, warm started or refreshed by its kind, the
// pair-stream contact solve and its touching counts, and the wheel bodies and wheel solve on the
// records or on solver states.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/engine/physics/physics_vehicle.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

// Sets up bodies, constraint records and a pair context by hand, runs one pair call at a time and
// compares the velocities it leaves behind. The context holds bare pointers to body arrays that
// the test owns, and those arrays must stay in place while it is used. Contacts and joints are
// pushed into a pair stream, read back as records and passed on as a PhysicsConstraintRef; wheel
// records are made directly and find their wheel through the context. Solves add to the impulses
// kept in a record's payload, so a test that repeats a solve needs a new stream or cleared
// impulses. Many checks compare bytes, because the paths under test must agree exactly and not
// just closely.
PhysicsBodyState body_at(vec3 centre, vec3 velocity, f32 inverse_mass = 1.0f) {
    PhysicsBodyState s;
    memset(&s, 0, sizeof(s));
    // The pose and its counterpart start equal. Tests that need a body to have moved change centre
    // or rotation afterwards and leave the other copy as it is.
    s.centre = s.centre0 = centre;
    s.rotation = s.rotation0 = kId;
    s.linear_velocity = s.presolve_linear_velocity = velocity;
    s.inverse_mass = inverse_mass;
    // Equal on all three axes, so the response to a torque does not depend on the body's rotation.
    // It stays 6 whatever inverse mass is passed.
    s.inverse_inertia = pv3(6, 6, 6);
    s.contact_mass_scale = 1.0f;
    return s;
}

PhysicsKinematicState kinematic_at(vec3 centre, vec3 velocity, b32 anchored) {
    PhysicsKinematicState k;
    memset(&k, 0, sizeof(k));
    k.centre = k.centre0 = centre;
    k.rotation = k.rotation0 = kId;
    k.linear_velocity = velocity;
    // Decides whether contacts see this body's motion: with 0 the contact solve treats it as
    // standing still, even when linear_velocity is not zero.
    k.anchored = anchored;
    return k;
}

// The pair-stream path's context over records.
PhysicsPairContext records_context(PhysicsBodyState* states, PhysicsKinematicState* kinematic) {
    // The zeroed fields matter: without solver bodies the velocities are read from and written to
    // the records, without wheels a wheel pair does nothing, and first and relax are off until a
    // test sets them.
    PhysicsPairContext p = {};
    p.states = states;
    p.kinematic_states = kinematic;
    p.weight = 1.0f;
    p.h = kDt;
    // Kept as the reciprocal of h; a test that changes one has to change the other.
    p.inverse_h = 1.0f / kDt;
    return p;
}

// A stream on the calling thread holding the records a test pushes.
struct Pairs {
    // Declared before the stream, so it is built first and destroyed last; the stream takes its
    // memory from it.
    PhysicsTestArena arena;
    PairStream stream;
    Pairs() { physics_pairstream_init(&stream, 1, &arena.allocator); }
    // The records in stream order.
    std::vector<PairRecord*> records() {
        // These are pointers to the stream's own records, not copies. Tests change body indices
        // and impulses through them, and the next solve sees the change.
        std::vector<PairRecord*> out;
        PairStreamCursor cur;
        // The cursor covers the lists from 0 up to list_count and stands before the first record,
        // so it must be advanced once before iter.record is read.
        physics_pairstream_cursor_init(&cur, &stream, 0, stream.list_count);
        while (physics_pairstream_cursor_next(&cur)) out.push_back(cur.iter.record);
        return out;
    }
    // Walks the whole stream on each call, and i must be below the number of records pushed. The
    // result points at this object's stream, so the Pairs has to outlive it and stay in place.
    PhysicsConstraintRef ref(i32 i) { return PhysicsConstraintRef{&stream, 0, 0, records()[(size_t)i]}; }
};

// One softness for all the joint tests, so differences between their results come from the bodies
// and the context.
PhysicsSoftness joint_softness() {
    PhysicsSoftness soft;
    physics_softness_make(&soft, 74341.3125f, 2530.126f, 1.0f / 120);
    return soft;
}

// One contact of `kind` at the origin with normal +y between body 0 and body b.
void push_contact(Pairs* pairs, PhysicsBodyState* states, PhysicsKinematicState* kinematic, i32 kind, i32 b) {
    // What b means depends on the kind: -1 for the world, an index into states for a dynamic body,
    // an index into kinematic for a kinematic one. The separation is 0, so the bodies just touch,
    // and any impulse comes from their approach along y.
    PairSlots slots;
    physics_pairstream_slots(&slots, 0, 0, b, 1, 0, 1);
    const ContactPoint p = {pv3(0, 0, 0), 0.0f, 0, 0};
    physics_contact_stream_push(&pairs->stream, &slots, states, kinematic, kind, 0, b, pv3(0, 1, 0), &p, 1, 0.0f,
                                0.5f, FLT_MAX, kDt, 1.0f / kDt, 1, nullptr, 1, 2, 1);
}

// A wheel constraint record (kind 7) of wheel 0 on chassis 0 over its payload.
PairRecord wheel_record_of(WheelConstraintData* data) {
    *data = WheelConstraintData{0, -1, 0};
    PairRecord r = {};
    r.body_a = 0;
    r.body_b = -1;
    r.kind = PAIR_KIND_WHEEL;
    r.payload = data;
    return r;
}

// Compares bits, not values: even 0 and -0 count as different. That suits paths that must run the
// same arithmetic in the same order.
b32 same_velocity(const PhysicsBodyState& a, const PhysicsBodyState& b) {
    return memcmp(&a.linear_velocity, &b.linear_velocity, sizeof(vec3)) == 0 &&
           memcmp(&a.angular_velocity, &b.angular_velocity, sizeof(vec3)) == 0;
}

}  // namespace

TEST(PhysicsPairDispatch, ContactSolveRaisesTouchingCountsByMassRatioInTheFirstIteration) {
    TestLaneScope lane;
    struct Case {
        u8 kind;
        f32 inverse_mass_b;
        i32 first;
        i32 count_a, count_b;
    };
    // The counts follow the mass ratio. At 0.4 body b has 2.5 times the mass of a and gets no
    // count; at 4.0 body a has 4 times the mass of b and gets none. In the static and kinematic
    // rows the contact does not involve states[1], so its count stays 0.
    const Case cases[] = {
        {PAIR_KIND_CONTACT_DYNAMIC, 1.0f, 1, 1, 1},    // equal masses: both
        {PAIR_KIND_CONTACT_DYNAMIC, 0.4f, 1, 1, 0},    // b much heavier: only a rests on it
        {PAIR_KIND_CONTACT_DYNAMIC, 4.0f, 1, 0, 1},    // a much heavier: only b
        {PAIR_KIND_CONTACT_DYNAMIC, 1.0f, 0, 0, 0},    // later iterations count nothing
        {PAIR_KIND_CONTACT_STATIC, 0.0f, 1, 1, 0},     // the world: a counts
        {PAIR_KIND_CONTACT_KINEMATIC, 0.0f, 1, 1, 0},  // a kinematic body: a counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << (i32)c.kind << " inverse mass b " << c.inverse_mass_b
                                        << " first " << c.first);
        Pairs pairs;
        std::vector<PhysicsBodyState> states = {body_at(pv3(0, 0.5f, 0), pv3(0, -2, 0)),
                                                body_at(pv3(0, -0.5f, 0), pv3(0, 0, 0), c.inverse_mass_b)};
        std::vector<PhysicsKinematicState> kinematic = {kinematic_at(pv3(0, -0.5f, 0), pv3(0, 0, 0), 1)};
        // For the kinematic kind, 0 is the first entry of the kinematic array. It equals the index
        // of body a but names a different body.
        const i32 b = c.kind == PAIR_KIND_CONTACT_STATIC ? -1 : c.kind == PAIR_KIND_CONTACT_DYNAMIC ? 1 : 0;
        push_contact(&pairs, states.data(), kinematic.data(), c.kind, b);
        PhysicsPairContext ctx = records_context(states.data(), kinematic.data());
        ctx.first = c.first;
        // The routed solve further down must start from the same states, so they are copied before
        // the direct solve changes them.
        const std::vector<PhysicsBodyState> before = states;
        const PhysicsConstraintRef ref = pairs.ref(0);
        physics_pair_contact_solve(&ctx, &ref, c.kind);
        EXPECT_EQ(states[0].contact_count, c.count_a);
        EXPECT_EQ(states[1].contact_count, c.count_b);
        // Holds for first = 0 as well: a later iteration skips the counting, not the solving.
        EXPECT_GT(states[0].linear_velocity.y, -1.9f);  // the approach was slowed

        // physics_pair_solve routes a contact kind to the same solve.
        std::vector<PhysicsBodyState> routed = before;
        // The direct solve left its impulses in the payload. A second solve on top of them would
        // start from a contact already holding the body and give other velocities. Bodies here
        // meet head on without sliding, so clearing the normal impulses is enough.
        for (const PairRecord* r : pairs.records()) {
            ContactStreamData* d = (ContactStreamData*)r->payload;
            for (i32 i = 0; i < d->point_row_count; ++i) d->normal_impulses[i] = 0.0f;
        }
        PhysicsPairContext routed_ctx = records_context(routed.data(), kinematic.data());
        routed_ctx.first = c.first;
        // The kind is not passed here; the call has to take it from the record, whereas the direct
        // solve was told.
        physics_pair_solve(&ref, &routed_ctx);
        EXPECT_TRUE(same_velocity(routed[0], states[0]));
        EXPECT_TRUE(same_velocity(routed[1], states[1]));
    }
}

TEST(PhysicsPairDispatch, AKinematicBodyThatDoesNotMoveCountsAsTheWorldAndIsNeverWritten) {
    TestLaneScope lane;
    // The kinematic body drops away faster than body a falls: when its motion counts, nothing
    // approaches and body a keeps falling; when it does not, body a lands as on the world.
    struct Case {
        vec3 velocity;
        b32 anchored;
        b32 as_world;
    };
    // Along the normal, body a moves at -2 and the kinematic body at -5. If that motion counts,
    // the gap opens at -2 - (-5) = 3 and no impulse is due. If it does not, a closes at 2, as it
    // would on the world.
    const Case cases[] = {{pv3(0, -5, 0), 0, 1}, {pv3(0, -5, 0), 1, 0}};
    // The reference result, solved once against the world in its own block, so that nothing of its
    // stream or context reaches the cases.
    PhysicsBodyState world_result;
    {
        Pairs pairs;
        std::vector<PhysicsBodyState> states = {body_at(pv3(0, 0.5f, 0), pv3(0, -2, 0))};
        push_contact(&pairs, states.data(), nullptr, PAIR_KIND_CONTACT_STATIC, -1);
        PhysicsPairContext ctx = records_context(states.data(), nullptr);
        const PhysicsConstraintRef ref = pairs.ref(0);
        physics_pair_contact_solve(&ctx, &ref, PAIR_KIND_CONTACT_STATIC);
        world_result = states[0];
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchored);
        Pairs pairs;
        std::vector<PhysicsBodyState> states = {body_at(pv3(0, 0.5f, 0), pv3(0, -2, 0))};
        std::vector<PhysicsKinematicState> kinematic = {kinematic_at(pv3(0, -0.5f, 0), c.velocity, c.anchored)};
        push_contact(&pairs, states.data(), kinematic.data(), PAIR_KIND_CONTACT_KINEMATIC, 0);
        const PhysicsKinematicState kinematic_before = kinematic[0];
        PhysicsPairContext ctx = records_context(states.data(), kinematic.data());
        const PhysicsConstraintRef ref = pairs.ref(0);
        physics_pair_contact_solve(&ctx, &ref, PAIR_KIND_CONTACT_KINEMATIC);
        // Both sides are 0 or 1, so this also demands a difference from the world result in the
        // anchored case.
        EXPECT_EQ(same_velocity(states[0], world_result), c.as_world);
        if (!c.as_world) {
            // Exact, since a separating contact must leave the velocity alone and not just nearly
            // so.
            EXPECT_EQ(states[0].linear_velocity.y, -2.0f);
        }
        // Covers the whole record, pose included, because a kinematic body is input to the solve
        // and must not react to the contact.
        EXPECT_EQ(memcmp(&kinematic[0], &kinematic_before, sizeof(PhysicsKinematicState)), 0);
    }
}

TEST(PhysicsPairDispatch, AJointRowsBodyBIsTheWorldOriginAKinematicBodyOrADynamicOne) {
    TestLaneScope lane;
    const PhysicsSoftness soft = joint_softness();
    // A ball joint at the origin holding body 0 at (1, 0, 0), which falls.
    auto solve = [&](i32 body_b, PhysicsKinematicState* kinematic, std::vector<PhysicsBodyState>* states) {
        Pairs pairs;
        physics_joint_add_ball(&pairs.stream, states->data(), 0, -1, 1, 0, pv3(0, 0, 0), &soft);
        PairRecord* r = pairs.records()[0];
        // The index is held twice, in the record and in the payload's header, and the two must
        // agree.
        r->body_b = body_b;
        ((JointPayloadHeader*)r->payload)->body_b = body_b;
        PhysicsPairContext ctx = records_context(states->data(), kinematic);
        const PhysicsConstraintRef ref = {&pairs.stream, 0, 0, r};
        physics_pair_solve(&ref, &ctx);
    };
    std::vector<PhysicsBodyState> world = {body_at(pv3(1, 0, 0), pv3(0, -1, 0))};
    solve(-1, nullptr, &world);
    // The anchor is 1 away from the centre, so part of the correction goes into spin. A rigid
    // joint would apply 1 / (1 + 6 * 1) = 0.143 and leave the velocity at -0.857; the soft one may
    // correct a little less, hence the bound of -0.95.
    EXPECT_GT(world[0].linear_velocity.y, -0.95f);  // held up by the joint

    // A kinematic body at rest at the origin with no rotation holds exactly as the world does.
    std::vector<PhysicsBodyState> resting = {body_at(pv3(1, 0, 0), pv3(0, -1, 0))};
    // With its centre at the origin and no rotation, the body's local frame is the world frame, so
    // the same anchor numbers mean the same point and the results match bit for bit.
    PhysicsKinematicState k = kinematic_at(pv3(0, 0, 0), pv3(0, 0, 0), 1);
    solve(0, &k, &resting);
    EXPECT_TRUE(same_velocity(resting[0], world[0]));

    // A moving kinematic body pulls body a along and keeps its own velocity.
    std::vector<PhysicsBodyState> pulled = {body_at(pv3(1, 0, 0), pv3(0, -1, 0))};
    PhysicsKinematicState moving = kinematic_at(pv3(0, 0, 0), pv3(0, 0, 2), 1);
    const PhysicsKinematicState moving_before = moving;
    solve(0, &moving, &pulled);
    // The anchor moves at 2 along z, and by the same 1 / 7 share a rigid joint would give body a
    // about 0.29. The bound of 0.1 leaves room for the softness.
    EXPECT_GT(pulled[0].linear_velocity.z, 0.1f);
    EXPECT_EQ(memcmp(&moving, &moving_before, sizeof(moving)), 0);
}

TEST(PhysicsPairDispatch, RelaxSolvesJointRowsWithoutPositionBias) {
    TestLaneScope lane;
    const PhysicsSoftness soft = joint_softness();
    for (i32 relax : {0, 1}) {
        SCOPED_TRACE(relax);
        // Made anew for each pass, so the biased solve leaves no impulses behind for the relaxed
        // one.
        Pairs pairs;
        std::vector<PhysicsBodyState> states = {body_at(pv3(1, 0, 0), pv3(0, 0, 0))};
        physics_joint_add_ball(&pairs.stream, states.data(), 0, -1, 1, 0, pv3(0, 0, 0), &soft);
        // Set after the joint was added, so that the anchors, which met when it was made, are now
        // 0.2 apart along x.
        states[0].centre = pv3(1.2f, 0, 0);  // drifted 0.2 from the anchor, at rest
        PhysicsPairContext ctx = records_context(states.data(), nullptr);
        ctx.relax = relax;
        const PhysicsConstraintRef ref = pairs.ref(0);
        physics_pair_solve(&ref, &ctx);
        if (relax) {
            // The tolerance is 0: with the body at rest, the position error is the one thing that
            // could cause an impulse, and relax has to ignore it completely.
            physics_test_expect_vec(states[0].linear_velocity, 0, 0, 0, 0.0f);
        } else {
            EXPECT_LT(states[0].linear_velocity.x, -0.1f);  // pulled back toward the anchor
        }
    }
}

TEST(PhysicsPairDispatch, WarmStartAppliesJointImpulsesAndLeavesContactsAndUnwheeledPairsAlone) {
    TestLaneScope lane;
    const PhysicsSoftness soft = joint_softness();
    Pairs pairs;
    std::vector<PhysicsBodyState> states = {body_at(pv3(1, 0, 0), pv3(0, 0, 0))};
    physics_joint_add_ball(&pairs.stream, states.data(), 0, -1, 1, 0, pv3(0, 0, 0), &soft);
    // The joint and the contact share a stream, so the loops below sort them by kind before they
    // touch a payload.
    push_contact(&pairs, states.data(), nullptr, PAIR_KIND_CONTACT_STATIC, -1);
    WheelConstraintData wheel;
    PairRecord wheel_record = wheel_record_of(&wheel);
    PhysicsPairContext ctx = records_context(states.data(), nullptr);  // no wheels

    for (PairRecord* r : pairs.records()) {
        // The cast below rests on the stream holding position rows and contacts and nothing else.
        // Another kind of joint in this test would need its own branch.
        if (r->kind != PAIR_KIND_POSITION) {
            ContactStreamData* d = (ContactStreamData*)r->payload;
            // An impulse of 5 with an inverse mass of 1 would change the velocity by 5, so a
            // contact that was warm started by mistake could not go unnoticed.
            d->normal_impulses[0] = 5.0f;  // a warm start of this pair would push
        }
    }
    const PhysicsBodyState before = states[0];
    for (PairRecord* r : pairs.records()) {
        if (r->kind == PAIR_KIND_POSITION) continue;
        const PhysicsConstraintRef ref = {&pairs.stream, 0, 0, r};
        physics_joint_warm_start(&ref, &ctx);
    }
    const PhysicsConstraintRef wheel_ref = {&pairs.stream, 0, 0, &wheel_record};
    physics_joint_warm_start(&wheel_ref, &ctx);
    // Solved as well as warm started: without wheels in the context both calls must pass over the
    // record.
    physics_pair_solve(&wheel_ref, &ctx);
    // Has to come before the loop below, which does change the body. The whole state is compared,
    // so the contact count and pose must be untouched too.
    EXPECT_EQ(memcmp(&states[0], &before, sizeof(PhysicsBodyState)), 0);

    for (PairRecord* r : pairs.records()) {
        if (r->kind != PAIR_KIND_POSITION) continue;
        ((PositionConstraintData*)r->payload)->impulse = pv3(0, 2, 0);
        const PhysicsConstraintRef ref = {&pairs.stream, 0, 0, r};
        physics_joint_warm_start(&ref, &ctx);
    }
    // Only the size is checked, not the direction. The impulse acts away from the centre and may
    // also turn the body, but that does not affect the linear change of 2 * 1.
    EXPECT_NEAR(fabsf(states[0].linear_velocity.y), 2.0f, 1e-5f);  // inverse mass 1 times the impulse
}

TEST(PhysicsPairDispatch, RefreshStoresTheRelativeRotationOfTheRotationRows) {
    TestLaneScope lane;
    const PhysicsSoftness soft = joint_softness();
    const quat turned = physics_test_axis_angle(pv3(0, 0, 1), 0.7f);
    const quat tilted = physics_test_axis_angle(pv3(1, 0, 0), -0.3f);
    // rotation of a, of b; the relative rotation the refresh stores (conj(b) a).
    struct Case {
        quat a, b, relative;
    };
    // Equal rotations must cancel to the identity, which storing either one alone would not give.
    // The other two rows leave one body unturned and so fix the order: conj(a) b would give the
    // opposite turn in both.
    const Case cases[] = {
        {turned, turned, kId},
        {turned, kId, turned},
        {kId, tilted, pq_conj(tilted)},
    };
    for (const Case& c : cases) {
        Pairs pairs;
        std::vector<PhysicsBodyState> states = {body_at(pv3(0, 0, 0), pv3(0, 0, 0)),
                                                body_at(pv3(1, 0, 0), pv3(0, 0, 0))};
        physics_joint_add_weld_at_origin(&pairs.stream, states.data(), 0, 1, 1, 2, &soft);
        // Changed after the weld was added, so the stored relative rotation is out of date and the
        // refresh must work it out from the current ones.
        states[0].rotation = c.a;
        states[1].rotation = c.b;
        // Pulls the weld's anchors apart, so an anchor refresh that did take place would have
        // something to change.
        states[1].centre = pv3(3, 0, 0);
        PhysicsPairContext ctx = records_context(states.data(), nullptr);
        i32 rotations = 0;
        for (PairRecord* r : pairs.records()) {
            const PhysicsConstraintRef ref = {&pairs.stream, 0, 0, r};
            if (r->kind == PAIR_KIND_POSITION) {
                PositionConstraintData* p = (PositionConstraintData*)r->payload;
                const PositionConstraintData old = *p;
                physics_pair_refresh(&ref, &ctx);
                EXPECT_EQ(memcmp(&old, p, sizeof(old)), 0);  // every axis locked: the anchors stay
                continue;
            }
            // Stops the test before the payload is read as a type it does not have.
            ASSERT_EQ(r->kind, PAIR_KIND_ROTATION3);
            physics_pair_refresh(&ref, &ctx);
            const quat q = ((Rotation3ConstraintData*)r->payload)->relative;
            // A quaternion and its negative are the same rotation, and the refresh may store
            // either. Comparing w settles the sign, as w is well away from 0 in all three cases.
            const f32 sign = q.w * c.relative.w < 0.0f ? -1.0f : 1.0f;
            EXPECT_NEAR(q.x, sign * c.relative.x, 1e-6f);
            EXPECT_NEAR(q.y, sign * c.relative.y, 1e-6f);
            EXPECT_NEAR(q.z, sign * c.relative.z, 1e-6f);
            EXPECT_NEAR(q.w, sign * c.relative.w, 1e-6f);
            ++rotations;
        }
        // Without this the test would pass even if the weld had no rotation record and the checks
        // above never ran.
        EXPECT_EQ(rotations, 1);
    }
}

// ---------------------------------------------------------------------------
// Wheels on a pair context

namespace {

// Owns all that a wheel context points at. The wheel points at the scene's own settings, and
// context() hands out the addresses of the wheel and the vectors, so a scene must be used in place
// and not copied.
struct WheelScene {
    std::vector<PhysicsBodyState> states;
    std::vector<PhysicsKinematicState> kinematic;
    std::vector<PhysicsSolverBody> solver;
    std::vector<PhysicsSolverBody> kinematic_solver;
    PhysicsWheelSettings settings;
    PhysicsWheel wheel;
    // The ground is turned about y while its spin is about z or x, so its body-frame and world
    // spin differ and a forgotten rotation shows up. The initializer runs before the constructor
    // body, which already uses the value.
    quat ground_rotation = physics_test_axis_angle(pv3(0, 1, 0), 0.5f);
    WheelScene() {
        states = {body_at(pv3(0, 1, 0), pv3(1, -2, 0)), body_at(pv3(0, 0, 0), pv3(0, 0, 0), 0.5f)};
        states[0].angular_velocity = pv3(0, 0, 1);
        states[1].rotation = states[1].rotation0 = ground_rotation;
        states[1].angular_velocity = pv3(0, 0, 2);
        kinematic = {kinematic_at(pv3(0, 0, 0), pv3(0, 0, 3), 1)};
        kinematic[0].rotation = kinematic[0].rotation0 = ground_rotation;
        kinematic[0].angular_velocity = pv3(1, 0, 0);
        // Solver states that differ from the records: velocities and a lift of 0.25.
        for (const PhysicsBodyState& s : states)
            solver.push_back(PhysicsSolverBody{pv3_scale(s.linear_velocity, 2), s.angular_velocity,
                                               pv3(0, 0.25f, 0), kId});
        // Linear z is 6 against 3 in the record, and the position is lifted by 0.25, so the values
        // a test gets back show which storage was read.
        kinematic_solver = {PhysicsSolverBody{pv3(0, 0, 6), pv3(1, 0, 0), pv3(0, 0.25f, 0), kId}};
        physics_wheel_settings_default(&settings);
        memset(&wheel, 0, sizeof(wheel));
        wheel.settings = &settings;
        wheel.chassis_index = 0;
        // A zero left by the memset would name a real body, and for ground_index that body is the
        // chassis itself. -1 stands for none.
        wheel.ground_index = -1;
        wheel.ground_kinematic = -1;
        wheel.frame_rotation = kId;
    }
    // Sets the index that belongs to the kind and resets the other, so the ground is never given
    // twice. A dynamic ground is body 1, a kinematic one entry 0 of its own array, and with no
    // ground both are -1.
    void stand_on(i32 kind) {
        wheel.ground_kind = kind;
        wheel.ground_index = kind == PHYSICS_WHEEL_GROUND_DYNAMIC ? 1 : -1;
        wheel.ground_kinematic = kind == PHYSICS_WHEEL_GROUND_KINEMATIC ? 0 : -1;
    }
    // Both solver arrays are set together or not at all, and they use the same indices as the
    // records. The wheel is passed as an array of one, so 0 is the one valid wheel number.
    PhysicsPairContext context(b32 with_states) {
        PhysicsPairContext p = records_context(states.data(), kinematic.data());
        if (with_states) {
            p.solver_bodies = solver.data();
            p.kinematic_solver_bodies = kinematic_solver.data();
        }
        p.wheels = &wheel;
        return p;
    }
};

}  // namespace

TEST(PhysicsPairDispatch, WheelBodiesPresentTheGroundByKindOnRecordsOrSolverStates) {
    for (b32 with_states : {0, 1}) {
        for (i32 kind : {PHYSICS_WHEEL_GROUND_NONE, PHYSICS_WHEEL_GROUND_KINEMATIC, PHYSICS_WHEEL_GROUND_DYNAMIC}) {
            SCOPED_TRACE(testing::Message() << "states " << with_states << " ground " << kind);
            WheelScene s;
            s.stand_on(kind);
            const PhysicsPairContext ctx = s.context(with_states);
            PhysicsWheelBodies b;
            physics_wheel_bodies(&ctx, &s.wheel, &b);
            const f32 lift = with_states ? 0.25f : 0.0f;

            EXPECT_EQ(b.chassis.kind, PHYSICS_WHEEL_GROUND_DYNAMIC);
            // Compares addresses: the ref must lead into the chosen storage itself, so that the
            // write-back lands in the records or in the solver states.
            EXPECT_EQ(b.chassis_ref, physics_body_velocity_ref(&ctx, 0));
            physics_test_expect_vec(b.chassis.position, 0, 1 + lift, 0);
            // The record holds (1, -2, 0) and the solver state twice that.
            physics_test_expect_vec(b.chassis_linear, with_states ? 2.0f : 1.0f, with_states ? -4.0f : -2.0f, 0);
            physics_test_expect_vec(b.chassis_angular, 0, 0, 1);  // unrotated: body frame is world
            EXPECT_EQ(b.ground.kind, kind);
            // The expected spin in world axes, from the body-frame value of the ground in use.
            // With no ground it is just a value to feed into the write-back.
            const vec3 spun = pq_rotate_n(s.ground_rotation, kind == PHYSICS_WHEEL_GROUND_DYNAMIC ? pv3(0, 0, 2)
                                                                                                 : pv3(1, 0, 0));
            switch (kind) {
                case PHYSICS_WHEEL_GROUND_NONE:
                    EXPECT_EQ(b.ground_ref, nullptr);
                    // With no ground there is nothing to write and no motion to read either, so
                    // both are null.
                    EXPECT_EQ(physics_wheel_ground_velocity(&b), nullptr);
                    physics_test_expect_vec(b.ground_linear, 0, 0, 0, 0.0f);
                    EXPECT_EQ(b.ground.rotation.w, 1.0f);
                    break;
                case PHYSICS_WHEEL_GROUND_KINEMATIC:
                    // The null ref keeps the write-back away from this ground, while
                    // physics_wheel_ground_velocity still gives its motion to the rows. Zero
                    // inverse mass and inertia mean that no impulse can change it.
                    EXPECT_EQ(b.ground_ref, nullptr);
                    EXPECT_EQ(b.ground.inverse_mass, 0.0f);
                    physics_test_expect_vec(b.ground.inverse_inertia, 0, 0, 0, 0.0f);
                    physics_test_expect_vec(b.ground.position, 0, lift, 0);
                    physics_test_expect_vec(b.ground_linear, 0, 0, with_states ? 6.0f : 3.0f);
                    physics_test_expect_vec(b.ground_angular, spun.x, spun.y, spun.z);
                    ASSERT_NE(physics_wheel_ground_velocity(&b), nullptr);
                    EXPECT_EQ(physics_wheel_ground_velocity(&b)->linear.z, b.ground_linear.z);
                    break;
                default:
                    // The one kind of ground that both pushes back and is pushed, so it has a ref
                    // and its real inverse mass.
                    EXPECT_EQ(b.ground_ref, physics_body_velocity_ref(&ctx, 1));
                    EXPECT_EQ(b.ground.inverse_mass, 0.5f);
                    physics_test_expect_vec(b.ground_angular, spun.x, spun.y, spun.z);
                    break;
            }

            // Write-back: the chassis and a dynamic ground take the new velocities (angular back
            // in body frame); a kinematic ground is never written.
            const std::vector<PhysicsKinematicState> kinematic_before = s.kinematic;
            const std::vector<PhysicsSolverBody> kinematic_solver_before = s.kinematic_solver;
            b.chassis_linear = pv3(5, 0, 0);
            // Set for each kind of ground, also where it must be dropped; a 9 that turns up in the
            // wrong place gives the mistake away.
            b.ground_linear = pv3(9, 9, 9);
            // In world axes. For the dynamic ground the write-back has to turn it back by the
            // ground's rotation, which gives the (0, 0, 2) expected below.
            b.ground_angular = spun;
            physics_wheel_write_back(&b);
            const PhysicsVelocity* chassis = physics_body_velocity_ref(&ctx, 0);
            physics_test_expect_vec(chassis->linear, 5, 0, 0, 0.0f);
            EXPECT_EQ(memcmp(s.kinematic.data(), kinematic_before.data(), sizeof(PhysicsKinematicState)), 0);
            EXPECT_EQ(memcmp(s.kinematic_solver.data(), kinematic_solver_before.data(), sizeof(PhysicsSolverBody)),
                      0);
            // Body 1 exists in each scene, also when the wheel does not stand on it, and then it
            // must not receive the ground's velocity.
            const PhysicsVelocity* ground = physics_body_velocity_ref(&ctx, 1);
            if (kind == PHYSICS_WHEEL_GROUND_DYNAMIC) {
                physics_test_expect_vec(ground->linear, 9, 9, 9, 0.0f);
                physics_test_expect_vec(ground->angular, 0, 0, 2);
            } else {
                EXPECT_NE(ground->linear.x, 9.0f);
            }
        }
    }
}

TEST(PhysicsPairDispatch, AWheelPairSolvesThroughThePairCallsOnlyWithWheelsAndContact) {
    for (b32 with_states : {0, 1}) {
        SCOPED_TRACE(with_states);
        WheelScene s;
        s.stand_on(PHYSICS_WHEEL_GROUND_NONE);
        // Cleared in the records and in the solver states, so the chassis falls without spin
        // whichever of the two the context uses.
        s.states[0].angular_velocity = pv3(0, 0, 0);
        s.solver[0].angular_velocity = pv3(0, 0, 0);
        WheelConstraintData data;
        PairRecord record = wheel_record_of(&data);
        // A wheel pair needs no stream, so the ref carries none.
        const PhysicsConstraintRef ref = {nullptr, 0, 0, &record};
        PhysicsPairContext ctx = s.context(with_states);
        // A copy, not a reference, as the solves below write to the same velocity. Its y is -2 on
        // the records and -4 on the solver states.
        const PhysicsVelocity start = *physics_body_velocity_ref(&ctx, 0);

        // Without contact the rows hold nothing: the chassis keeps its velocity.
        physics_joint_warm_start(&ref, &ctx);
        physics_pair_solve(&ref, &ctx);
        EXPECT_EQ(memcmp(physics_body_velocity_ref(&ctx, 0), &start, sizeof(start)), 0);

        // Sunk past the bump stop on flat ground: the stop row stops the fall.
        s.wheel.state.contact = 1;
        s.wheel.state.length = 0.1f;
        // Normal, forward and side are unit vectors at right angles to each other. The contact
        // point lies straight below the chassis centre, so a push along the normal slows the fall
        // without turning the body.
        s.wheel.state.normal = pv3(0, 1, 0);
        s.wheel.state.forward = pv3(0, 0, 1);
        s.wheel.state.side = pv3(1, 0, 0);
        s.wheel.state.contact_point = pv3(0, 0.5f, 0);
        s.wheel.state.mu_long = s.wheel.state.mu_lat = 1.0f;
        PhysicsWheelBodies b;
        physics_wheel_bodies(&ctx, &s.wheel, &b);
        // The order matters: the contact state has to be filled in and the bodies read from the
        // context before the rows can be prepared from them. The rows are stored in the wheel,
        // where the pair solve finds them through the context.
        physics_wheel_rows_prepare(&s.settings, &s.wheel.state, s.wheel.rows, ctx.h, &b);
        // A row without effective mass would do nothing. The check with no wheels would then pass
        // without proving anything, and the last check would fail for another reason.
        ASSERT_NE(s.wheel.rows[PHYSICS_WHEEL_ROW_STOP].eff_mass, 0.0f);

        // The same pair with no wheels in the context is left alone.
        PhysicsPairContext no_wheels = ctx;
        no_wheels.wheels = nullptr;
        // Has to run before the real solve, since it is compared with the velocity from the start.
        // The rows are ready by now, so the missing wheels are the only thing that can hold it
        // back.
        physics_pair_solve(&ref, &no_wheels);
        EXPECT_EQ(memcmp(physics_body_velocity_ref(&ctx, 0), &start, sizeof(start)), 0);

        physics_pair_solve(&ref, &ctx);
        // The fall must slow by more than 0.5: to above -1.5 on the records, or above -3.5 on the
        // solver states.
        EXPECT_GT(physics_body_velocity_ref(&ctx, 0)->linear.y, start.linear.y + 0.5f);
    }
}
