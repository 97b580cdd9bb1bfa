// The four-wide contact batches: batch layout by colour, empty slots and missing points, the
// speculative and restitution targets, friction bounds, anchored kinematic bodies, and agreement
// with the single-manifold rows on the same contacts.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "qv/src/engine/physics/physics_contact_batch.h"
#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

// The start pose and current pose are equal, so the body has not moved since the step began. The
// memset leaves every field not set below at zero, including angular velocity, which tests that
// spin a body set afterwards.
PhysicsBodyState unit_body(vec3 centre, vec3 velocity) {
    PhysicsBodyState s;
    memset(&s, 0, sizeof(s));
    s.centre = s.centre0 = centre;
    s.rotation = s.rotation0 = kId;
    s.linear_velocity = velocity;
    s.inverse_mass = 1.0f;
    s.inverse_inertia = pv3(6, 6, 6);  // a unit cube of mass 1
    s.contact_mass_scale = 1.0f;
    return s;
}

// A small physics scene driven by hand. Fill states and kinematic, add contacts, then call
// prepare, and after that warm_start, solve or the restitution function. Bodies and contacts must
// all be in place before prepare, because it colours them, sizes the solver arrays and hands out
// raw pointers into those vectors. The arena is declared first, so it is destroyed last and
// outlives the members that hold memory from it.
struct World {
    PhysicsTestArena arena;
    PairStream stream;
    std::vector<PhysicsBodyState> states;
    std::vector<PhysicsKinematicState> kinematic;
    PhysicsColouring colouring = {};
    PhysicsContactBatches batches = {};
    std::vector<PhysicsSolverBody> solver, kinematic_solver;
    PhysicsSoftness soft = {}, static_soft = {};
    // Substep length. The softness values and the 1/h given to the solver both come from it, so
    // they describe the same substep.
    f32 h = 1.0f / 120.0f;

    World() {
        physics_pairstream_init(&stream, 1, &arena.allocator);
        PhysicsStepSettings s;
        const u32 cells[3] = {1, 1, 1};
        physics_step_settings_default(&s, aabb{pv3(-10, -10, -10), pv3(10, 10, 10)}, cells);
        physics_step_softness(&s, h, &soft, &static_soft);
    }

    // A contact whose points lie on body b's surface (below body a along +y by default).
    ContactStreamData* contact(u8 kind, i32 a, i32 b, std::vector<ContactPoint> points, vec3 normal = {0, 1, 0},
                               f32 friction = 0.5f, f32 restitution = 0.0f) {
        PairStreamIter it;
        // Pushes one record with its payload and returns the payload, so a test can seed impulses
        // before prepare. A world contact has no second body and passes -1 for it, whatever b the
        // caller gave. At most four points fit, since the arrays below have room for four.
        ContactStreamData* d = (ContactStreamData*)physics_pairstream_push(
            &stream, 0, a, kind == PAIR_KIND_CONTACT_STATIC ? -1 : b, 1, kind == PAIR_KIND_CONTACT_DYNAMIC,
            sizeof(ContactStreamData), 16, 1, &it);
        it.record->kind = kind;
        // Left uncoloured here; the colouring pass in prepare decides which batch range the
        // contact lands in.
        it.record->colour = PAIR_COLOUR_NONE;
        const i32 n = (i32)points.size();
        d->body_a = a;
        d->body_b = kind == PAIR_KIND_CONTACT_STATIC ? -1 : b;
        d->normal = normal;
        d->friction = friction;
        d->restitution = restitution;
        d->raw_point_count = n;
        d->raw_points = (ContactPoint*)physics_pairstream_iter_alloc_array(&it, sizeof(ContactPoint), 4, 4, 1);
        for (i32 i = 0; i < n; ++i) d->raw_points[i] = points[i];
        // Room for four values with sentinels past the point count, to see what store writes.
        d->normal_impulses = (f32*)physics_pairstream_iter_alloc_array(&it, 4, 4, 4, 1);
        d->total_normal_impulses = (f32*)physics_pairstream_iter_alloc_array(&it, 4, 4, 4, 1);
        // Two tangent values are kept per point, so eight floats cover four points, and point i
        // owns entries 2i and 2i + 1.
        d->tangent_impulses = (f32*)physics_pairstream_iter_alloc_array(&it, 4, 4, 8, 1);
        for (i32 i = n; i < 4; ++i) d->normal_impulses[i] = d->total_normal_impulses[i] = 77.0f;
        // All three counts are in points, so the tangent count is n although 2n floats belong to
        // it.
        d->normal_impulse_count = d->total_normal_impulse_count = d->tangent_impulse_count = n;
        return d;
    }

    // The order matters: colouring groups the contacts, the build lays them out in batches of four
    // by colour, the solver bodies are made from the states, and only then can the batch rows be
    // prepared.
    void prepare() {
        physics_graph_colour(&colouring, &stream, (i32)states.size(), (i32)kinematic.size(), &arena.allocator);
        physics_contact_batches_build(&batches, &colouring, &arena.allocator);
        // One element more than there are bodies keeps data() a real pointer even when a test has
        // no kinematic bodies.
        solver.resize(states.size() + 1);
        kinematic_solver.resize(kinematic.size() + 1);
        physics_prepare_body_states(solver.data(), states.data(), (i32)states.size(), kinematic_solver.data(),
                                   kinematic.data(), (i32)kinematic.size(), 0, 1);
        batches.solver_bodies = solver.data();
        batches.kinematic_solver_bodies = kinematic_solver.data();
        physics_contact_batches_prepare(&batches, &colouring, states.data(), kinematic.data(), &soft, &static_soft, 0,
                                        batches.batch_count);
    }
    // Runs over the whole range of batches at once, which visits the colours in order because the
    // batches are laid out by colour.
    void warm_start() {
        physics_contact_batches_warm_start(batches.batches, 0, batches.batch_count, solver.data(),
                                           kinematic_solver.data());
    }
    // One pass over all batches. The push-out speed is capped at 3 and the inverse substep is 120.
    // With use_bias set, the pass also corrects penetration; with 0 it is a relax pass that only
    // removes approach velocity.
    void solve(i32 use_bias) {
        physics_contact_batches_solve(batches.batches, 0, batches.batch_count, solver.data(), kinematic_solver.data(),
                                      3.0f, 1.0f / h, use_bias);
    }
};

ContactPoint point(f32 x, f32 y, f32 z, f32 separation, u16 feature = 0) {
    ContactPoint p = {};
    p.position = pv3(x, y, z);
    p.separation = separation;
    p.feature = feature;
    return p;
}

// The corners of a unit square at height y, in order around it. Each has its own feature id from 1
// to 4, so the points stay distinguishable.
std::vector<ContactPoint> four_corners(f32 y, f32 separation) {
    return {point(-0.5f, y, -0.5f, separation, 1), point(0.5f, y, -0.5f, separation, 2),
            point(0.5f, y, 0.5f, separation, 3), point(-0.5f, y, 0.5f, separation, 4)};
}

}  // namespace

TEST(PhysicsWideContact, InvSqrtSafe) {
    // A plain 1/sqrt(1e-11) would be about 316000 and a negative input would give NaN. Both count
    // as zero length here, so a degenerate row gets no value instead of a huge one.
    EXPECT_EQ(physics_inv_sqrt_safe(1e-11f), 0.0f);
    EXPECT_EQ(physics_inv_sqrt_safe(-1e-11f), 0.0f);
    EXPECT_EQ(physics_inv_sqrt_safe(4.0f), 0.5f);
}

TEST(PhysicsWideContact, FiveContactsOfAColourMakeTwoBatchesAndEmptySlotsChangeNoBody) {
    TestLaneScope lane;
    World w;
    // Body 0 rests apart; bodies 1 .. 5 each touch the world once (world contacts take colour 10).
    w.states.push_back(unit_body(pv3(-5, 3, 0), pv3(1, 2, 3)));
    for (i32 i = 1; i <= 5; ++i) {
        w.states.push_back(unit_body(pv3((f32)i, 0.5f, 0), pv3(0, -1, 0)));
        w.contact(PAIR_KIND_CONTACT_STATIC, i, -1, {point((f32)i, 0, 0, 0.0f)});
    }
    w.prepare();
    // Five contacts at four to a batch need two batches: the first is full, and the second holds
    // one contact in slot 0 and three empty slots.
    ASSERT_EQ(w.batches.batch_count, 2);
    // Entry c is the first batch of colour c and entry c + 1 is its end. Colour 10 therefore owns
    // batches 0 and 1, and colour 11 is an empty range from 2 to 2.
    EXPECT_EQ(w.batches.batch_starts[10], 0);
    EXPECT_EQ(w.batches.batch_starts[11], 2);
    EXPECT_EQ(w.batches.batch_starts[12], 2);
    const PhysicsWideContact* second = &w.batches.batches[1];
    EXPECT_EQ(second->kind[0], PAIR_KIND_CONTACT_STATIC);
    for (i32 k = 1; k < 4; ++k) {
        EXPECT_EQ(second->kind[k], PHYSICS_BATCH_EMPTY);
        EXPECT_EQ(second->payload[k], nullptr);
        // Empty slots name body 0 as a valid index to stand on. That makes body 0 the one a stray
        // write would hit, which is why it has a distinct velocity and no contact of its own.
        EXPECT_EQ(second->body_a[k], 0);
    }
    const PhysicsSolverBody before = w.solver[0];
    w.warm_start();
    w.solve(1);
    w.solve(0);
    physics_contact_batches_restitution(w.batches.batches, 0, 2, w.solver.data(), w.kinematic_solver.data(), 1.0f);
    // Compared byte by byte, so even a write that changes a value by rounding would show.
    EXPECT_EQ(memcmp(&before, &w.solver[0], sizeof(before)), 0);
    for (i32 i = 1; i <= 5; ++i) EXPECT_NEAR(w.solver[i].linear_velocity.y, 0.0f, 1e-4f) << i;
}

TEST(PhysicsWideContact, ATwoPointManifoldKeepsPointsTwoAndThreeAtZero) {
    TestLaneScope lane;
    World w;
    w.states.push_back(unit_body(pv3(0, 0.5f, 0), pv3(0.3f, -1, 0)));
    ContactStreamData* d = w.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, {point(-0.5f, 0, 0, 0.0f), point(0.5f, 0, 0, 0.0f)});
    // Only one of the two points gets a carried-over impulse, and it is set before prepare so that
    // the warm start has something to apply.
    d->normal_impulses[0] = 0.2f;
    w.prepare();
    w.warm_start();
    w.solve(1);
    w.solve(0);
    const PhysicsWideContact* b = &w.batches.batches[0];
    // Zero masses keep the unused points inert: whatever the velocity, their impulse stays at zero
    // through the warm start and both passes. The four-point loop can then run without branching
    // on the point count.
    for (i32 i = 2; i < 4; ++i) {
        const PhysicsWideContactPoint* p = &b->points[i];
        EXPECT_EQ(p->normal_mass[0], 0.0f);
        EXPECT_EQ(p->tangent1_mass[0], 0.0f);
        EXPECT_EQ(p->tangent2_mass[0], 0.0f);
        EXPECT_EQ(p->base_separation[0], 0.0f);
        EXPECT_EQ(p->normal_impulse[0], 0.0f);
        EXPECT_EQ(p->tangent1_impulse[0], 0.0f);
        EXPECT_EQ(p->total_normal_impulse[0], 0.0f);
    }
    EXPECT_GT(b->points[0].normal_impulse[0], 0.0f);
    // Store writes the batch impulses back into the stream arrays for the contact's own two
    // points. The 77 sentinels set in contact() show that entries 2 and 3 are left alone.
    physics_contact_batches_store(w.batches.batches, 0, 1);
    EXPECT_GT(d->normal_impulses[0], 0.0f);
    EXPECT_GT(d->total_normal_impulses[1], 0.0f);
    EXPECT_EQ(d->normal_impulses[2], 77.0f);
    EXPECT_EQ(d->total_normal_impulses[3], 77.0f);
    EXPECT_NE(d->tangent_impulses[0], 0.0f);
    // Entry 4 is the first tangent value of point 2, the first one past the two points in use.
    EXPECT_EQ(d->tangent_impulses[4], 0.0f);
}

TEST(PhysicsWideContact, ASeparatedPointStopsOnlyBodiesFasterThanTheGapPerSubstep) {
    TestLaneScope lane;
    struct Case {
        f32 speed;
        b32 pushed;
    };
    // With 1/h = 120 the limit is 0.05 * 120 = 6. A speed of 5 stays below it and gets no impulse.
    // A speed of 7 is cut back to 6, so that the body just closes the gap in one substep.
    for (const Case c : {Case{5.0f, 0}, Case{7.0f, 1}}) {
        World w;
        // Gap 0.05 at h = 1/120: the point may approach at 6 per second untouched.
        w.states.push_back(unit_body(pv3(0, 0.55f, 0), pv3(0, -c.speed, 0)));
        w.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, {point(0, 0, 0, 0.05f)});
        w.prepare();
        w.solve(1);
        const f32 lambda = w.batches.batches[0].points[0].normal_impulse[0];
        if (c.pushed) {
            EXPECT_GT(lambda, 0.0f);
            EXPECT_NEAR(w.solver[0].linear_velocity.y, -6.0f, 1e-3f);
        } else {
            EXPECT_EQ(lambda, 0.0f);
            // Exact equality holds because the impulse is clamped at zero, so nothing is added to
            // the velocity.
            EXPECT_EQ(w.solver[0].linear_velocity.y, -c.speed);
        }
    }
}

TEST(PhysicsWideContact, RestitutionNeedsAnApproachFasterThanTheThreshold) {
    TestLaneScope lane;
    struct Case {
        f32 approach;
        f32 expected;
    };
    // The threshold passed below is 1 and the restitution is 0.5. An approach of 0.5 is too slow
    // and ends at rest, while an approach of 2 bounces back at 2 * 0.5 = 1.
    for (const Case c : {Case{-0.5f, 0.0f}, Case{-2.0f, 1.0f}}) {
        World w;
        w.states.push_back(unit_body(pv3(0, 0.5f, 0), pv3(0, c.approach, 0)));
        w.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, {point(0, 0, 0, 0.0f)}, pv3(0, 1, 0), 0.0f, 0.5f);
        w.prepare();
        // The approach speed has to be recorded in prepare. After the solve the body no longer
        // moves towards the surface, so restitution could not recover the speed from the current
        // velocities.
        EXPECT_FLOAT_EQ(w.batches.batches[0].points[0].relative_velocity[0], c.approach);
        w.solve(0);  // the relax pass stops the approach
        EXPECT_NEAR(w.solver[0].linear_velocity.y, 0.0f, 1e-5f);
        physics_contact_batches_restitution(w.batches.batches, 0, 1, w.solver.data(), w.kinematic_solver.data(), 1.0f);
        EXPECT_NEAR(w.solver[0].linear_velocity.y, c.expected, 1e-5f);
    }
}

TEST(PhysicsWideContact, BiasPushesOutNoFasterThanMaxPushOutAndFrictionStaysInsideItsDisc) {
    TestLaneScope lane;
    World w;
    w.states.push_back(unit_body(pv3(0, 0.0f, 0), pv3(4, 0, 0)));
    // Undoing a depth of 0.5 within one substep would take a speed of 0.5 * 120 = 60, far above
    // the cap of 3.
    w.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, {point(0, 0, 0, -0.5f)}, pv3(0, 1, 0), 0.3f);
    w.prepare();
    w.solve(1);
    EXPECT_LE(w.solver[0].linear_velocity.y, 3.0f + 1e-4f);
    // The lower bound shows that the cap is really reached, so the check above cannot pass just
    // because the bias did nothing.
    EXPECT_GT(w.solver[0].linear_velocity.y, 2.9f);

    World v;  // sliding at 4 while pressing down at 1
    v.states.push_back(unit_body(pv3(0, 0.5f, 0), pv3(4, -1, 0)));
    v.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, {point(0, 0, 0, 0.0f)}, pv3(0, 1, 0), 0.3f);
    // The contact lies 0.5 below the centre, so the effective mass along a tangent is 1 / (1 +
    // 0.25 * 6) = 0.4. Stopping a slide of 4 would take an impulse of 1.6, but a normal impulse
    // near 1 allows only about 0.3, so friction is at its limit.
    v.prepare();
    v.solve(0);
    const PhysicsWideContactPoint* p = &v.batches.batches[0].points[0];
    // The bound applies to the length of the combined tangent impulse, not to each axis. Two axes
    // at 0.3 each would already have a length of about 0.42.
    const f32 f = sqrtf(p->tangent1_impulse[0] * p->tangent1_impulse[0] + p->tangent2_impulse[0] * p->tangent2_impulse[0]);
    // No impulse was seeded and only one pass has run, so friction above zero needs the normal
    // impulse to be found before the friction bound is taken in that same pass.
    EXPECT_GT(f, 0.0f);
    EXPECT_LE(f, 0.3f * p->normal_impulse[0] * (1.0f + 1e-5f));
}

TEST(PhysicsWideContact, AnAnchoredKinematicBodyReachesTheNormalRowsOnly) {
    TestLaneScope lane;
    for (b32 anchored : {0, 1}) {
        World w;
        w.states.push_back(unit_body(pv3(0, 0.5f, 0), pv3(0, 0, 0)));
        PhysicsKinematicState k;
        memset(&k, 0, sizeof(k));
        // After the memset the quaternion is all zeros, which is not a rotation, so the identity
        // must be written explicitly.
        k.rotation = k.rotation0 = kId;
        k.linear_velocity = pv3(2, 1, 0);  // a platform moving sideways and up
        k.anchored = anchored;
        w.kinematic.push_back(k);
        ContactStreamData* d = w.contact(PAIR_KIND_CONTACT_KINEMATIC, 0, 0, {point(0, 0, 0, 0.0f)});
        // Lifting a body of mass 1 to the platform's upward speed of 1 takes a normal impulse of
        // 1, the amount seeded here. With the default friction of 0.5, friction may then add up to
        // 0.5 sideways.
        d->normal_impulses[0] = 1.0f;
        w.prepare();
        w.warm_start();
        w.solve(0);
        EXPECT_NEAR(w.solver[0].linear_velocity.y, 1.0f, 1e-4f);  // the normal row follows the platform
        if (anchored) EXPECT_NEAR(w.solver[0].linear_velocity.x, 0.0f, 1e-6f);
        else EXPECT_GT(w.solver[0].linear_velocity.x, 0.0f);  // friction drags the body along
        // The solve reads the kinematic body's velocity but leaves it as it was, so the body
        // pushed by the platform does not slow it down.
        EXPECT_EQ(w.kinematic_solver[0].linear_velocity.x, 2.0f);
    }
}

// The same contacts through the batches and through the single-manifold rows agree.
TEST(PhysicsWideContact, BatchesAgreeWithTheSingleManifoldRows) {
    TestLaneScope lane;
    World w;
    w.states.push_back(unit_body(pv3(0, 0.49f, 0), pv3(0.5f, -2, 0.1f)));
    w.states[0].angular_velocity = pv3(0.2f, 0.1f, -0.3f);
    w.states.push_back(unit_body(pv3(0.1f, 1.48f, 0), pv3(-0.2f, -3, 0)));
    w.states[1].rotation = w.states[1].rotation0 = physics_test_axis_angle(pv3(0, 1, 0), 0.2f);
    // Body 0 reaches from -0.01 to 0.99 and body 1 starts at 0.98, hence a depth of 0.01 in both
    // contacts.
    ContactStreamData* d0 = w.contact(PAIR_KIND_CONTACT_STATIC, 0, -1, four_corners(0.0f, -0.01f));
    ContactStreamData* d1 = w.contact(PAIR_KIND_CONTACT_DYNAMIC, 1, 0, four_corners(0.98f, -0.01f), pv3(0, 1, 0), 0.4f);
    // The seeds sit away from index 0 and differ between the contacts. Mixing up points, tangent
    // axes or lanes would therefore change the result.
    d0->normal_impulses[1] = 0.3f;
    d1->tangent_impulses[2] = 0.05f;
    w.prepare();
    // Both contacts have a colour and none is left to overflow, so the batches hold the whole
    // problem and can be compared with the rows.
    ASSERT_EQ(w.colouring.contact_starts[PHYSICS_COLOUR_OVERFLOW], 2);

    // The single-manifold path on copies of the same bodies and impulses.
    PhysicsStepContext ctx = {};
    std::vector<PhysicsSolverBody> solver(2);
    // A second set of solver bodies made from the same states, so the two paths start alike and do
    // not see each other's velocities.
    physics_prepare_body_states(solver.data(), w.states.data(), 2, nullptr, nullptr, 0, 0, 1);
    ctx.states = w.states.data();
    ctx.solver_bodies = solver.data();
    ctx.contact_softness = w.soft;
    ctx.static_softness = w.static_soft;
    ctx.max_push_out = 3.0f;
    ctx.h = w.h;
    ctx.inverse_h = 1.0f / w.h;
    // These are shallow copies that still point at the stream's arrays. The impulse pointers are
    // redirected below so that the row path does not write into the originals.
    ContactStreamData copies[2] = {*d0, *d1};
    // Each contact takes 16 floats: four normal impulses, eight tangent impulses from offset 4,
    // and four totals from offset 12. The two memcpy calls fill the first 12, and the totals start
    // at zero.
    std::vector<f32> impulses(2 * 16, 0.0f);
    for (i32 c = 0; c < 2; ++c) {
        ContactStreamData* d = &copies[c];
        f32* base = &impulses[16 * c];
        memcpy(base, d->normal_impulses, 16);
        memcpy(base + 4, d->tangent_impulses, 32);
        d->normal_impulses = base;
        d->tangent_impulses = base + 4;
        d->total_normal_impulses = base + 12;
        d->point_rows = (ContactPointRow*)w.arena.allocator.alloc(w.arena.allocator.user, 4 * sizeof(ContactPointRow), 16, 1);
        d->point_row_count = 4;
        physics_contact_stream_prepare(d, c == 0 ? PAIR_KIND_CONTACT_STATIC : PAIR_KIND_CONTACT_DYNAMIC, w.states.data(),
                                       nullptr, d->raw_points, 4, 1.0f / 60.0f, 60.0f, 1, 1);
    }
    PairRecord records[2] = {};
    records[0].kind = PAIR_KIND_CONTACT_STATIC;
    records[0].payload = &copies[0];
    records[1].kind = PAIR_KIND_CONTACT_DYNAMIC;
    records[1].payload = &copies[1];
    const PhysicsConstraintRef refs[2] = {{nullptr, 0, 0, &records[0]}, {nullptr, 0, 0, &records[1]}};
    // The batch solves colour by colour; the dynamic pair (colour 0) before the world contact (10).
    const i32 order[2] = {1, 0};
    // Both contacts touch body 0, and each solve uses the velocities left by the one before. With
    // another order the few passes below would end at different velocities.
    for (i32 c : order) physics_overflow_warm_start(&refs[c], &ctx);
    for (i32 pass = 0; pass < 3; ++pass) {
        // Two biased passes followed by one relax pass, the same schedule as the batch loop below.
        ctx.use_bias = pass < 2;
        for (i32 c : order) physics_overflow_solve(&refs[c], &ctx);
    }
    for (i32 colour = 0; colour < PHYSICS_COLOUR_COUNT; ++colour) {
        // A colour without batches has equal start and end, so the calls for it do no work.
        const i32 s = w.batches.batch_starts[colour], e = w.batches.batch_starts[colour + 1];
        physics_contact_batches_warm_start(w.batches.batches, s, e, w.solver.data(), nullptr);
    }
    for (i32 pass = 0; pass < 3; ++pass)
        for (i32 colour = 0; colour < PHYSICS_COLOUR_COUNT; ++colour) {
            const i32 s = w.batches.batch_starts[colour], e = w.batches.batch_starts[colour + 1];
            physics_contact_batches_solve(w.batches.batches, s, e, w.solver.data(), nullptr, 3.0f, 1.0f / w.h, pass < 2);
        }
    for (i32 b = 0; b < 2; ++b) {
        physics_test_expect_vec(w.solver[b].linear_velocity, solver[b].linear_velocity.x, solver[b].linear_velocity.y,
                                solver[b].linear_velocity.z, 1e-4f);
        physics_test_expect_vec(w.solver[b].angular_velocity, solver[b].angular_velocity.x,
                                solver[b].angular_velocity.y, solver[b].angular_velocity.z, 1e-4f);
    }
}

// One record, one kinematic contact in lane 0 and three empty lanes: the gather reads the kinematic
// state and the neutral state, empty lanes carry zero masses, and the scatter writes body a only.
TEST(PhysicsWideContact, GatherReadsAKinematicBodyAndScatterWritesOnlyBodyA) {
    TestLaneScope lane;
    World w;
    w.states.push_back(unit_body(pv3(0, 0.5f, 0), pv3(0, -1, 0)));
    PhysicsKinematicState k;
    memset(&k, 0, sizeof(k));
    k.rotation = k.rotation0 = kId;
    k.linear_velocity = pv3(0, 0.5f, 0);
    w.kinematic.push_back(k);
    w.contact(PAIR_KIND_CONTACT_KINEMATIC, 0, 0, four_corners(0.0f, 0.0f));
    w.prepare();
    ASSERT_EQ(w.batches.batch_count, 1);
    const PhysicsWideContact* c = &w.batches.batches[0];
    for (i32 lane_k = 1; lane_k < 4; ++lane_k) {
        // With zero inverse mass and inertia an impulse in an empty lane changes no velocity, so
        // the lane can run through the same arithmetic as the full ones.
        EXPECT_EQ(c->inverse_mass_a[lane_k], 0.0f);
        EXPECT_EQ(c->inverse_inertia_a[1][lane_k], 0.0f);
        for (i32 i = 0; i < 4; ++i) {
            EXPECT_EQ(c->points[i].normal_mass[lane_k], 0.0f);
            EXPECT_EQ(c->points[i].tangent1_mass[lane_k], 0.0f);
        }
    }
    // Point 3 has a mass in lane 0, so all four corners are in use. The zeros above come from the
    // lanes being empty, not from missing points.
    EXPECT_GT(c->points[3].normal_mass[0], 0.0f);
    // A kinematic body has no inverse mass, which lets it push others without being moved by the
    // contact.
    EXPECT_EQ(c->inverse_mass_b[0], 0.0f);

    PhysicsWideBodies g;
    // Gather turns body records into arrays indexed by component and then lane, so linear_a[1][0]
    // is the y velocity of body a in lane 0.
    physics_wide_gather(&g, c, w.solver.data(), w.kinematic_solver.data());
    EXPECT_EQ(g.linear_a[1][0], -1.0f);
    EXPECT_EQ(g.linear_b[1][0], 0.5f);  // the kinematic state
    for (i32 lane_k = 1; lane_k < 4; ++lane_k) {
        // The empty lanes read 0 and not the -1 of body 0, so they take the neutral state, whose
        // rotation is the identity with w = 1.
        EXPECT_EQ(g.linear_a[1][lane_k], 0.0f);
        EXPECT_EQ(g.delta_rotation_a[3][lane_k], 1.0f);
        EXPECT_EQ(g.delta_rotation_b[3][lane_k], 1.0f);
    }
    // Change every lane's velocities and scatter: body a takes lane 0's; the kinematic body and
    // the (absent) bodies of the empty lanes are left alone.
    for (i32 j = 0; j < 3; ++j)
        for (i32 lane_k = 0; lane_k < 4; ++lane_k) g.linear_a[j][lane_k] = g.linear_b[j][lane_k] = 9.0f;
    const std::vector<PhysicsSolverBody> kinematic_before = w.kinematic_solver;
    physics_wide_scatter(&g, c, w.solver.data());
    EXPECT_EQ(w.solver[0].linear_velocity.y, 9.0f);
    EXPECT_EQ(memcmp(kinematic_before.data(), w.kinematic_solver.data(), sizeof(PhysicsSolverBody)), 0);
    // The body now carries the 9 from the scatter. What matters from here on is that full passes
    // leave the kinematic record unchanged too.
    w.warm_start();
    w.solve(1);
    w.solve(0);
    EXPECT_EQ(memcmp(kinematic_before.data(), w.kinematic_solver.data(), sizeof(PhysicsSolverBody)), 0);
}

TEST(PhysicsWideContact, LaneKernels) {
    // _mm_store_ps and its aligned load counterpart need addresses that are multiples of 16.
    alignas(16) const f32 lanes[4] = {1, 2, 3, 4};
    const PhysicsWideLanes v = physics_wide_load(lanes);
    alignas(16) f32 back[4];
    _mm_store_ps(back, v);
    EXPECT_EQ(back[3], 4.0f);
    const i32 records[4][4] = {{0, 1, 2, 3}, {10, 11, 12, 13}, {20, 21, 22, 23}, {30, 31, 32, 33}};
    i32 out[4][4];
    physics_wide_transpose4(out, records);
    // Rows become columns: out[1][2] is records[2][1] = 21, and out[3][0] is records[0][3] = 3.
    EXPECT_EQ(out[1][2], 21);
    EXPECT_EQ(out[3][0], 3);
    const i32 triples[4][3] = {{0, 1, 2}, {10, 11, 12}, {20, 21, 22}, {30, 31, 32}};
    // Four records of three values become three rows of four lanes, so out3[2][3] is triples[3][2]
    // = 32.
    i32 out3[3][4];
    physics_wide_transpose3(out3, triples);
    EXPECT_EQ(out3[2][3], 32);
    EXPECT_EQ(out3[0][1], 10);
    // The normal velocity of lane i: (vA - vB) . d + wA . rnA + wB . rnB.
    const PhysicsWideVec3 d = {_mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(1, 1, 0, 0), _mm_setzero_ps()};
    const PhysicsWideVec3 zero = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    const PhysicsWideVec3 la = {_mm_set1_ps(2), _mm_set1_ps(3), _mm_setzero_ps()};
    const PhysicsWideVec3 rn = {_mm_set1_ps(1), _mm_setzero_ps(), _mm_setzero_ps()};
    const PhysicsWideVec3 wa = {_mm_set1_ps(0.5f), _mm_setzero_ps(), _mm_setzero_ps()};
    _mm_store_ps(back, physics_wide_normal_velocity(&d, &rn, &zero, &la, &wa, &zero, &zero));
    // The angular part adds 0.5 * 1 = 0.5 in each lane. Lane 0 looks along y and gets 3 + 0.5,
    // lane 2 looks along x and gets 2 + 0.5, and lane 3 has a zero direction, so only the angular
    // part remains.
    EXPECT_EQ(back[0], 3.5f);
    EXPECT_EQ(back[2], 2.5f);
    EXPECT_EQ(back[3], 0.5f);
}
