// The narrowphase and its contact stream: margins, warm starts from the cache, list choice,
// store-back and reuse of the anchors.
#include <gtest/gtest.h>
#include <float.h>

#include <vector>

#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

// A unit box body a over a static floor box (top at y = 0.5), its bottom `gap` above it.
struct Floor {
    // The stream takes its memory from the arena, so the arena is declared first and destroyed
    // last.
    PhysicsTestArena arena;
    PairStream stream;
    Collider box = physics_test_box(pv3(0, 0, 0), pv3(0.5f, 0.5f, 0.5f));
    Collider floor = physics_test_box(pv3(0, 0, 0), pv3(5, 0.5f, 5));
    std::vector<PhysicsBodyState> states = std::vector<PhysicsBodyState>(2);
    vec3 pos;
    PairSlots slots;

    // The stream must be initialised before collide() can push into it. The slots name body 0 and
    // give -1 for the other side, because the static floor has no body state.
    explicit Floor(f32 gap, f32 x = 0.0f) {
        physics_pairstream_init(&stream, 1, &arena.allocator);
        place(gap, x);
        physics_pairstream_slots(&slots, 0, 0, -1, 1, 0, 1);
    }
    // Body a is rebuilt at rest with its centre at y = 1 + gap. Its half height of 0.5 and the
    // floor's top at 0.5 leave exactly the gap: 1.004 - 0.5 - 0.5 = 0.004.
    void place(f32 gap, f32 x) {
        CollisionLayerGrid g = {};
        // One grid cell covers -100 to 100 on each axis, so every position used here falls inside
        // it.
        g.origin = pv3(-100, -100, -100);
        g.cell_size = pv3(200, 200, 200);
        g.cells[0] = g.cells[1] = g.cells[2] = 1;
        g.cell_count = 1;
        pos = pv3(x, 1.0f + gap, 0);
        PhysicsVelocity v = {};
        physics_body_state_build(&states[0], &box, pos, kId, 1.0f, &v, 1.0f, 0.5f, 0.0f, pv3(0, -9.8f, 0), 0, 0, kDt,
                                 1, nullptr, 0, &g, nullptr);
    }
    // Returns 1 when a contact was pushed and 0 when the pair was left out. The last two arguments
    // are the cache key, so a test that stores or looks up an entry must use the same pair of
    // values. A null cache is allowed and selects the uncached path.
    i32 collide(ContactCache* cache) {
        return physics_narrowphase_pair(&stream, &slots, states.data(), nullptr, PAIR_KIND_CONTACT_STATIC, 0, -1,
                                        &box, pos, kId, 1.0f, &floor, pv3(0, 0, 0), kId, 1.0f, 0.0f, 0.5f, FLT_MAX,
                                        kDt, 1.0f / kDt, 1, cache, 10, 0x8000000000000001ull);
    }
    // The pointers lead into the stream's own storage. They outlive the returned vector, which is
    // why records()[0] can be kept, but not the Floor.
    std::vector<PairRecord*> records() {
        std::vector<PairRecord*> out;
        // The callback is a plain function pointer, so the lambda captures nothing and the vector
        // travels through the user pointer.
        physics_pairstream_for_each_all(
            &stream, [](PairStreamIter* it, void* u) { ((std::vector<PairRecord*>*)u)->push_back(it->record); }, &out);
        return out;
    }
};

}  // namespace

TEST(PhysicsContactStream, BoundRadii) {
    // The bound is measured from the collider's origin, not from its centre: the sphere's centre
    // is 5 away, plus radius 1 makes 6, times scale 2 makes 12.
    EXPECT_FLOAT_EQ(collider_bound_radius(&(const Collider&)physics_test_sphere(pv3(3, 4, 0), 1), 2.0f), 12.0f);
    // The farther end decides: 2 from the origin plus the radius 0.5.
    EXPECT_FLOAT_EQ(collider_bound_radius(&(const Collider&)physics_test_capsule(pv3(0, -1, 0), pv3(0, 2, 0), 0.5f), 1.0f),
                    2.5f);
    // The half diagonal of (3, 4, 0) is 5, halved by the scale.
    EXPECT_FLOAT_EQ(collider_bound_radius(&(const Collider&)physics_test_box(pv3(0, 0, 0), pv3(3, 4, 0)), 0.5f), 2.5f);
    // Terrain and meshes report an unbounded radius whatever the scale. Multiplying FLT_MAX by 2
    // would give infinity and fail the exact comparison below.
    Collider terrain = {};
    terrain.type = ColliderType_Terrain;
    EXPECT_EQ(collider_bound_radius(&terrain, 0.5f), FLT_MAX);
    Collider mesh = {};
    mesh.type = ColliderType_TriMesh;
    EXPECT_EQ(collider_bound_radius(&mesh, 2.0f), FLT_MAX);
}

TEST(PhysicsContactStream, MarginDecidesAndUncachedContactsArePreparedAtOnce) {
    {
        Floor far(0.5f);  // margin here is |g dt^0| + 0.005 + 0.005: far beyond
        EXPECT_EQ(far.collide(nullptr), 0);
        EXPECT_EQ(far.stream.pushed, 0);
        EXPECT_TRUE(far.records().empty());
    }
    Floor near(0.004f);
    ASSERT_EQ(near.collide(nullptr), 1);
    const std::vector<PairRecord*> recs = near.records();
    ASSERT_EQ(recs.size(), 1u);
    const PairRecord* r = recs[0];
    EXPECT_EQ(r->kind, PAIR_KIND_CONTACT_STATIC);
    EXPECT_EQ(r->colour, PAIR_COLOUR_NONE);
    EXPECT_EQ(r->flags, PAIR_FLAG_A_SOLVED | PAIR_FLAG_LIVE);
    EXPECT_EQ(r->body_b, -1);
    const ContactStreamData* d = (const ContactStreamData*)r->payload;
    EXPECT_EQ(d->feature_count, 4);
    EXPECT_EQ(d->point_row_count, 4);
    ASSERT_NE(d->point_rows, nullptr);
    // Without a cache the rows are prepared during the push, so no raw points are kept for later.
    // The cached path in the next test is the reverse: raw points and no rows.
    EXPECT_EQ(d->raw_points, nullptr);
    EXPECT_EQ(d->tangent_impulses, nullptr);
    EXPECT_EQ(d->fresh, 1);
    EXPECT_EQ(d->body_b, -1);
    physics_test_expect_vec(d->normal, 0, 1, 0);
    // Gravity's pull against the normal is stored as a positive number: (0, -9.8, 0) along +y
    // gives 9.8.
    EXPECT_NEAR(d->gravity_normal, 9.8f, 1e-5f);
    // A speculative target: the approach speed that uses up the gap in one step, 0.004 * 60 =
    // 0.24, negative because it is towards the floor.
    EXPECT_NEAR(d->point_rows[0].bounce, -0.004f * 60, 1e-3f);
    EXPECT_EQ(d->rows.point_friction, 0);
}

TEST(PhysicsContactStream, WarmStartsByFeatureAndStaleEntries) {
    TestLaneScope lane;
    PhysicsTestArena cache_arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &cache_arena.allocator, 16);
    cache.reuse_tolerance = 0.0f;  // always collide
    // Last step stored two of the four box-on-floor features, and one that no longer touches.
    const CachedContactPoint stored[3] = {{0x1001, 0, 2.0f, {0.1f, 0.2f}}, {0x1101, 0, 3.0f, {0, 0}},
                                          {0x7777, 0, 9.0f, {0, 0}}};
    // The entry is stored under the key that collide() uses, with no anchors and with colour 6.
    // The commit then makes it the previous step's entry, which is what the narrowphase looks up.
    physics_contact_cache_store(&cache, 10, 0x8000000000000001ull, stored, 3, nullptr, 6);
    physics_contact_cache_commit(&cache, nullptr, nullptr);

    Floor f(0.004f);
    ASSERT_EQ(f.collide(&cache), 1);
    const PairRecord* r = f.records()[0];
    const ContactStreamData* d = (const ContactStreamData*)r->payload;
    // The new record inherits the colour kept in the cache entry.
    EXPECT_EQ(r->colour, 6);
    EXPECT_NE(d->cache_entry, nullptr);
    EXPECT_EQ(d->point_rows, nullptr);  // the world step gives them rows
    ASSERT_NE(d->raw_points, nullptr);
    ASSERT_EQ(d->feature_count, 4);
    // Impulses are matched by feature id and not by index, so the loop assumes no point order. The
    // 9.0 stored for 0x7777 must not turn up on any point.
    i32 matched = 0;
    for (i32 i = 0; i < 4; ++i) {
        if (d->features[i] == 0x1001) {
            EXPECT_EQ(d->normal_impulses[i], 2.0f);
            // Tangent impulses lie in pairs, two for each point, so 2 * i + 1 is the second
            // component.
            EXPECT_EQ(d->tangent_impulses[2 * i + 1], 0.2f);
            ++matched;
        } else if (d->features[i] == 0x1101) {
            EXPECT_EQ(d->normal_impulses[i], 3.0f);
            ++matched;
        } else {
            EXPECT_EQ(d->normal_impulses[i], 0.0f);
        }
    }
    // Without this count the loop would also pass if neither stored feature had been found.
    EXPECT_EQ(matched, 2);

    // An entry older than the previous step gives nothing.
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    // The contact of f was never stored back, so the second commit only aged the entry.
    Floor g(0.004f);
    ASSERT_EQ(g.collide(&cache), 1);
    const PairRecord* r2 = g.records()[0];
    const ContactStreamData* d2 = (const ContactStreamData*)r2->payload;
    EXPECT_EQ(r2->colour, PAIR_COLOUR_NONE);
    EXPECT_EQ(d2->cache_entry, nullptr);
    // The impulse array exists even without an entry and starts at zero.
    for (i32 i = 0; i < 4; ++i) EXPECT_EQ(d2->normal_impulses[i], 0.0f);
}

TEST(PhysicsContactStream, StoreBackThenReuseOfTheAnchors) {
    TestLaneScope lane;
    PhysicsTestArena cache_arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &cache_arena.allocator, 16);
    cache.reuse_tolerance = 0.05f;

    Floor f(0.004f);
    ASSERT_EQ(f.collide(&cache), 1);
    ContactStreamData* d = (ContactStreamData*)f.records()[0]->payload;
    // The test stands in for the solver here. Four different values make a lost or doubled impulse
    // show up in the sum.
    for (i32 i = 0; i < 4; ++i) d->normal_impulses[i] = 1.5f + (f32)i;
    // The store has to come before the commit, and the lookup after it.
    physics_contact_stream_store(&f.stream, &cache, f.states.data(), nullptr, 0, 1);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    const ContactCacheEntry* e = physics_contact_cache_find(&cache, 10, 0x8000000000000001ull);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->point_count, 4);
    EXPECT_EQ(e->anchors.point_count, 4);
    EXPECT_EQ(e->anchors.penetrating, 0);
    physics_test_expect_vec(e->anchors.normal, 0, 1, 0);

    // The next step, barely moved: rebuilt from the anchors with the stored impulses.
    Floor g(0.0045f);
    // The box is only 0.0005 higher than in f, well inside the tolerance of 0.05.
    ASSERT_EQ(g.collide(&cache), 1);
    const ContactStreamData* r = (const ContactStreamData*)g.records()[0]->payload;
    EXPECT_EQ(r->fresh, 0);
    ASSERT_EQ(r->feature_count, 4);
    // Comparing the sum, 12, leaves the order of the rebuilt points open.
    f32 sum = 0.0f;
    for (i32 i = 0; i < 4; ++i) {
        sum += r->normal_impulses[i];
        // The separation follows the present pose and is not the stored 0.004.
        EXPECT_NEAR(r->raw_points[i].separation, 0.0045f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(sum, 1.5f + 2.5f + 3.5f + 4.5f);
    // A reused contact refreshes its entry but keeps the anchors it was given by collision.
    physics_contact_stream_store(&g.stream, &cache, g.states.data(), nullptr, 0, 1);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    e = physics_contact_cache_find(&cache, 10, 0x8000000000000001ull);
    ASSERT_NE(e, nullptr);
    // The anchors still hold the 0.004 of the real collision, although g sat at 0.0045. If each
    // reuse moved them, many small steps could add up to a long drift without ever passing the
    // tolerance.
    EXPECT_NEAR(e->anchors.points[0].separation, 0.004f, 1e-6f);

    // Moved past the tolerance: collided afresh.
    Floor h(0.004f, 0.1f);
    // The height is that of f, so only the sideways move of 0.1 exceeds the 0.05.
    ASSERT_EQ(h.collide(&cache), 1);
    EXPECT_EQ(((const ContactStreamData*)h.records()[0]->payload)->fresh, 1);
}

TEST(PhysicsContactStream, ListsByKindAndStoreSkipsJoints) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    PairStream s;
    physics_pairstream_init(&s, 4, &arena.allocator);
    std::vector<PhysicsBodyState> states(2);
    std::vector<PhysicsKinematicState> kin(2);
    // These states do not go through physics_body_state_build, so both of their rotations are set
    // by hand.
    for (auto& b : states) b.rotation = b.rotation0 = kId;
    for (auto& b : kin) b.rotation = b.rotation0 = kId;
    const PairSlots slots = {0, 1, 0, 3, physics_pairstream_first_island(4), 4};
    const ContactPoint p = {pv3(0, 0, 0), 0.0f, 0, 0};
    physics_contact_stream_push(&s, &slots, states.data(), kin.data(), PAIR_KIND_CONTACT_DYNAMIC, 0, 1, pv3(0, 1, 0),
                                &p, 1, 0, 0.5f, 3.0f, kDt, 1 / kDt, 1, nullptr, 1, 2, 1);
    // A contact between two dynamic bodies goes to the island list and marks only the islands as
    // changed.
    EXPECT_EQ(s.islands_dirty, 1);
    EXPECT_EQ(s.others_dirty, 0);
    EXPECT_EQ(physics_pairstream_list_records(&s.lists[slots.island_list].pairs), 1);
    physics_contact_stream_push(&s, &slots, states.data(), kin.data(), PAIR_KIND_CONTACT_KINEMATIC, 0, 1,
                                pv3(0, 1, 0), &p, 1, 0, 0.5f, 3.0f, kDt, 1 / kDt, 1, nullptr, 1, 2, 1);
    EXPECT_EQ(s.others_dirty, 1);
    // A count of 1 after both pushes also shows that the dynamic contact did not land in this
    // list.
    EXPECT_EQ(physics_pairstream_list_records(&s.lists[slots.list_a].pairs), 1);
    EXPECT_EQ(s.pushed, 2);

    // A joint record in the stream: the store-back leaves the cache alone.
    PairStream j;
    physics_pairstream_init(&j, 1, &arena.allocator);
    PairStreamIter it;
    physics_pairstream_push(&j, 0, 0, 1, 1, 1, 64, 8, 0, &it);
    // The kind tells the store-back that this payload is not ContactStreamData and must not be
    // read as such.
    it.record->kind = PAIR_KIND_POSITION;
    PhysicsTestArena cache_arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &cache_arena.allocator, 16);
    physics_contact_stream_store(&j, &cache, states.data(), kin.data(), 0, 1);
    physics_contact_cache_commit(&cache, nullptr, nullptr);
    EXPECT_EQ(physics_contact_cache_count(&cache), 0u);
}

TEST(PhysicsContactStream, ReuseAgainstTerrainNeedsTheExactRelativeRotation) {
    TestLaneScope lane;
    PhysicsTestArena arena;
    ContactCache cache;
    physics_contact_cache_init(&cache, &arena.allocator, 16);
    cache.reuse_tolerance = 0.05f;
    // The anchors agree with the poses below: a's point is at 1 - 0.5 = 0.5 in the world and b's
    // at 0 + 0.5, so the separation is 0.
    ContactAnchors anchors = {};
    anchors.rotation_a = kId;
    anchors.rotation_b = kId;
    anchors.relative_position = pv3(0, -1, 0);
    anchors.normal = pv3(0, 1, 0);
    anchors.point_count = 1;
    anchors.points[0] = {pv3(0, -0.5f, 0), pv3(0, 0.5f, 0), 0.0f, 0x0110};
    const CachedContactPoint cp = {0x0110, 0, 1.0f, {0, 0}};

    std::vector<PhysicsBodyState> states(1);
    states[0].centre = states[0].centre0 = pv3(0, 1, 0);
    states[0].rotation = states[0].rotation0 = kId;
    std::vector<PhysicsKinematicState> kin(1);
    kin[0].centre = kin[0].centre0 = pv3(0, 0, 0);
    Collider box = physics_test_box(pv3(0, 0, 0), pv3(0.5f, 0.5f, 0.5f));
    // Only the type is set, so a fresh collision finds no ground to touch. A return of 1 can
    // therefore only come from the anchors.
    Collider terrain = {};
    terrain.type = ColliderType_Terrain;
    const PairSlots slots = {0, 0, 0, 0, 1, 1};
    struct Case {
        f32 turn;
        i32 reused;
    };
    // A turn of 0.001 rad shifts the corners of the box by less than 0.001, far below the
    // tolerance, so a check by distance alone would still reuse the anchors.
    for (const Case c : {Case{0.0f, 1}, Case{1e-3f, 0}}) {
        // The entry is stored again for each case because every commit ages it. Otherwise the
        // second case could return 0 merely because the entry was too old.
        physics_contact_cache_store(&cache, 1, 2, &cp, 1, &anchors, 0);
        physics_contact_cache_commit(&cache, nullptr, nullptr);
        kin[0].rotation = kin[0].rotation0 = physics_test_axis_angle(pv3(0, 1, 0), c.turn);
        PairStream s;
        physics_pairstream_init(&s, 1, &arena.allocator);
        EXPECT_EQ(physics_narrowphase_pair(&s, &slots, states.data(), kin.data(), PAIR_KIND_CONTACT_KINEMATIC, 0, 0,
                                           &box, pv3(0, 1, 0), kId, 1.0f, &terrain, pv3(0, 0, 0), kin[0].rotation,
                                           1.0f, 0.0f, 0.5f, FLT_MAX, kDt, 1 / kDt, 1, &cache, 1, 2),
                  c.reused)
            << "turn " << c.turn;
    }
}
