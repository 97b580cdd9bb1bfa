// Triangle-mesh colliders: the baked blob's layout and order, the box query against a brute-force
// overlap test, and the four collider questions routed through the general entry points.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Builds small triangle soups, bakes each one into a single blob in a test arena and checks what
// the readers of that blob return. Baking reorders the triangles by their smallest x, so the
// indices that queries, hits and contacts report are baked ones; the tests turn them back into the
// caller's numbers with physics_mesh_source_index before naming a triangle. For the collider tests
// the blob's address is put into a Collider, which then goes through the same raycast, contact,
// collide and cast calls as a sphere. The arena has to outlive the blob and each Collider made
// from it.
struct MeshSoup {
    std::vector<vec3> vertices;
    std::vector<i32> indices;
    i32 triangles() const { return (i32)(indices.size() / 3); }
    // Corners are never shared: triangle t owns vertices 3t to 3t + 2, and its indices hold the
    // same numbers. Tests rely on this when they spoil one vertex or index and expect a single
    // triangle to go bad.
    void add(vec3 a, vec3 b, vec3 c) {
        const i32 base = (i32)vertices.size();
        vertices.push_back(a);
        vertices.push_back(b);
        vertices.push_back(c);
        indices.push_back(base);
        indices.push_back(base + 1);
        indices.push_back(base + 2);
    }
};

// n small triangles scattered over [-20, 20]^3, a few of them long along x.
MeshSoup random_soup(i32 n, u32 seed) {
    MeshSoup s;
    // The product wraps in 32 bits, which is fine for a seed; the added 7 keeps seed 0 from giving
    // a zero state.
    PhysicsTestRng rng{seed * 2654435761u + 7};
    for (i32 t = 0; t < n; ++t) {
        const vec3 a = {rng.next(-20, 20), rng.next(-20, 20), rng.next(-20, 20)};
        // Triangles 0, 13, 26 and so on can reach up to 15 along x from their first corner. They
        // can start far left of a query box and still overlap it, a case that a search on smallest
        // x alone would miss.
        const f32 len = (t % 13 == 0) ? 15.0f : 1.0f;
        s.add(a, pv3_add(a, pv3(rng.next(-len, len), rng.next(-1, 1), rng.next(-1, 1))),
              pv3_add(a, pv3(rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1))));
    }
    return s;
}

// The blob comes from the arena's allocator and is not released by the tests. For an empty soup
// the data() pointers may be null, with both counts 0.
TriMeshColliderBlob* bake(const MeshSoup& s, TestArena* arena) {
    return physics_mesh_collider_bake(s.vertices.data(), (i32)s.vertices.size(), s.indices.data(), s.triangles(),
                                      &arena->allocator);
}

Collider mesh_collider(const TriMeshColliderBlob* blob) {
    Collider c = {};
    c.type = ColliderType_TriMesh;
    // The collider carries the blob's address as an integer, not a copy of the mesh, so the blob
    // must stay where it is while the collider is in use.
    c.trimesh = (u64)(uintptr_t)blob;
    return c;
}

// A BlobPtr's offset counts from the BlobPtr field itself, not from the start of the blob. A field
// at byte 40 with offset 80 therefore gives 120 here.
u32 array_offset(const TriMeshColliderBlob* blob, const BlobPtr* p) {
    return (u32)((const u8*)p + p->offset - (const u8*)blob);
}

std::vector<i32> query_all(const TriMeshColliderBlob* blob, const aabb& box) {
    std::vector<i32> got;
    // Returning 1 asks for the next triangle. The lambda captures nothing, so it can be passed as
    // a plain function pointer, and the result vector travels through the user pointer instead.
    physics_mesh_collider_query(blob, &box, [](i32 k, void* u) {
        ((std::vector<i32>*)u)->push_back(k);
        return 1;
    }, &got);
    return got;
}

// The reference answer compares bounding boxes, not exact triangles, so a triangle whose bounds
// reach the box counts even if its surface misses it. The comparisons include equality, so
// touching counts as overlap. The result is in ascending baked order.
std::vector<i32> brute_overlaps(const TriMeshColliderBlob* blob, const aabb& box) {
    std::vector<i32> want;
    const TriangleCollider* tris = physics_mesh_triangles(blob);
    for (i32 k = 0; k < physics_mesh_triangle_count(blob); ++k) {
        const TriangleCollider& t = tris[k];
        const vec3 lo = pv3_min(pv3_min(t.point_a, t.point_b), t.point_c);
        const vec3 hi = pv3_max(pv3_max(t.point_a, t.point_b), t.point_c);
        if (lo.x <= box.max.x && hi.x >= box.min.x && lo.y <= box.max.y && hi.y >= box.min.y &&
            lo.z <= box.max.z && hi.z >= box.min.z)
            want.push_back(k);
    }
    return want;
}

}  // namespace

// The bake takes its temporary memory from the calling lane.
class PhysicsMesh : public ::testing::Test {
    // Googletest builds a new fixture for each test, so the scope is open before the test body
    // runs and closes after it.
    TestLaneScope lane_;
};

TEST_F(PhysicsMesh, BlobLayoutFollowsTheBuilderBlocks) {
    struct Case {
        i32 n;
        u32 offsets[6];
        u32 end;
    };
    // With 10 triangles the arrays are packed: 120 + 40 = 160, + 40 = 200, + 160 = 360, + 160 =
    // 520, + 360 = 880, + 40 = 920. With 100 they are not: yz ends at 920 + 1600 = 2520, but the
    // tree starts at 2560. Code that reads the blob must follow the offsets and not add up sizes.
    const Case cases[] = {
        {10, {120, 160, 200, 360, 520, 880}, 920},
        {100, {120, 520, 920, 2560, 4160, 7760}, 8160},
        {0, {120, 120, 120, 120, 120, 120}, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        TestArena arena;
        const MeshSoup s = random_soup(c.n, 3);
        const TriMeshColliderBlob* blob = bake(s, &arena);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ((uintptr_t)blob % 16, 0u);
        const BlobPtr* ptrs[6] = {&blob->min_x, &blob->max_x, &blob->yz, &blob->tree, &blob->triangles,
                                  &blob->source_index};
        // This array, ptrs and names run in parallel, in blob order; a new array in the blob needs
        // an entry in each of them and in Case::offsets.
        const u32 type_sizes[6] = {4, 4, 16, 16, 36, 4};
        const char* names[6] = {"f32", "f32", "v4", "IntervalTreeNode", "TriangleCollider", "i32"};
        for (i32 i = 0; i < 6; ++i) {
            EXPECT_EQ(array_offset(blob, ptrs[i]), c.offsets[i]) << names[i];
            EXPECT_EQ(ptrs[i]->size, (u32)c.n * type_sizes[i]);
            EXPECT_EQ(ptrs[i]->type_size, type_sizes[i]);
            EXPECT_EQ(ptrs[i]->typehash, reflect_type_hash(names[i]));
        }
        // The end of the last array, which is also 120 for the empty mesh, where each array starts
        // at the same byte with size 0.
        EXPECT_EQ(array_offset(blob, &blob->source_index) + blob->source_index.size, c.end);
        if (c.n == 0) {
            // An empty mesh keeps inverted bounds, with min above max, so an overlap test against
            // a finite box fails without a special case for a count of zero.
            EXPECT_EQ(blob->bounds.min.x, INFINITY);
            EXPECT_EQ(blob->bounds.max.y, -INFINITY);
            EXPECT_TRUE(query_all(blob, aabb{{-1e9f, -1e9f, -1e9f}, {1e9f, 1e9f, 1e9f}}).empty());
        }
    }
}

TEST_F(PhysicsMesh, BakeSortsStablyAndKeepsTheCallersNumbers) {
    TestArena arena;
    MeshSoup s;
    s.add({3, 0, 0}, {4, 0, 0}, {3, 1, 0});    // 0
    s.add({1, 0, 0}, {2, 0, 5}, {1, 2, 0});    // 1
    s.add({3, 5, 5}, {3.5f, 6, 5}, {3, 6, 6});  // 2: same smallest x as 0, after it
    s.add({-2, -1, 0}, {0, 0, 0}, {-1, 1, 1});  // 3
    const TriMeshColliderBlob* blob = bake(s, &arena);
    ASSERT_EQ(physics_mesh_triangle_count(blob), 4);
    const i32* src = physics_mesh_source_index(blob);
    // The smallest x values are 3, 1, 3 and -2 in the caller's order, so sorting gives 3, 1, 0, 2.
    // Triangles 0 and 2 tie at 3 and must keep their order.
    EXPECT_EQ(std::vector<i32>(src, src + 4), (std::vector<i32>{3, 1, 0, 2}));
    const f32* min_x = physics_mesh_min_x(blob);
    const f32* max_x = physics_mesh_max_x(blob);
    EXPECT_EQ(std::vector<f32>(min_x, min_x + 4), (std::vector<f32>{-2, 1, 3, 3}));
    EXPECT_EQ(std::vector<f32>(max_x, max_x + 4), (std::vector<f32>{0, 2, 4, 3.5f}));
    // Four floats per triangle: min y, min z, then max y and max z negated. Sorted triangle 1
    // spans y 0 to 2 and z 0 to 5, hence 0, 0, -2, -5. With the sign turned, both the min and the
    // max test have the form "stored value <= limit".
    const f32* yz = physics_mesh_yz(blob) + 4 * 1;
    EXPECT_EQ(std::vector<f32>(yz, yz + 4), (std::vector<f32>{0, 0, -2, -5}));
    physics_test_expect_vec(physics_mesh_triangles(blob)[0].point_a, -2, -1, 0);
    physics_test_expect_vec(blob->bounds.min, -2, -1, 0);
    physics_test_expect_vec(blob->bounds.max, 4, 6, 6);
    // The tree's in-order walk is the sorted order; every subtree maximum covers its children.
    const IntervalTreeNode* tree = physics_mesh_tree(blob);
    // The tree has no child pointers: the children of node i sit at 2i + 1 and 2i + 2 when those
    // are below the count. Here node 0 has children 1 and 2, and node 1 has child 3. Each node's
    // position leads back to the sorted arrays.
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(tree[i].min_x, min_x[tree[i].position]);
        for (i32 c = 2 * i + 1; c <= 2 * i + 2 && c < 4; ++c) EXPECT_GE(tree[i].subtree_max_x, tree[c].subtree_max_x);
    }
}

TEST_F(PhysicsMesh, BadTrianglesAreLeftOutWithOneError) {
    TestArena arena;
    MeshSoup s;
    s.add({0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    s.add({0, 1, 0}, {1, 1, 0}, {0, 1, 1});
    s.add({0, 2, 0}, {1, 2, 0}, {0, 2, 1});
    s.add({0, 3, 0}, {1, 3, 0}, {0, 3, 1});
    s.indices[3 * 1 + 2] = 99;                  // triangle 1: index past the vertices
    s.indices[3 * 3 + 0] = -1;                  // triangle 3: negative index
    // Vertex 7 is the second corner of triangle 2 and belongs to no other triangle.
    s.vertices[3 * 2 + 1].y = NAN;              // triangle 2: non-finite corner
    TestLogCapture log;
    const TriMeshColliderBlob* blob = bake(s, &arena);
    // One message covers all the bad triangles: 3 left out of 4, with triangle 1 and its index
    // reason as the example.
    EXPECT_EQ(log.only(LOG_ERROR, "physics"),
              qv_test_msg(PHYSICS_MESH_MSG_BAD_TRIANGLES, 3, 4, 1, PHYSICS_MESH_MSG_REASON_INDEX));
    ASSERT_EQ(physics_mesh_triangle_count(blob), 1);
    EXPECT_EQ(physics_mesh_source_index(blob)[0], 0);
    // Triangle 0 alone gives these bounds. Triangles 1 to 3 lie at y = 1 to 3, so a y above 0
    // would mean that a rejected triangle had still widened them.
    physics_test_expect_vec(blob->bounds.max, 1, 0, 1);
}

TEST_F(PhysicsMesh, QueryMatchesBruteForceAndReportsEachTriangleOnce) {
    TestArena arena;
    const MeshSoup s = random_soup(500, 11);
    const TriMeshColliderBlob* blob = bake(s, &arena);
    PhysicsTestRng rng{99};
    for (i32 q = 0; q < 300; ++q) {
        const vec3 c = {rng.next(-22, 22), rng.next(-22, 22), rng.next(-22, 22)};
        // Every fifth box is nearly a point, which mostly finds nothing, while the others are up
        // to 12 across. Centres reach 22, past the soup's first corners at 20, so boxes at the rim
        // are tried too.
        const f32 h = (q % 5 == 0) ? 0.01f : rng.next(0.1f, 6.0f);
        const aabb box = {pv3_sub(c, pv3(h, h, h)), pv3_add(c, pv3(h, h, h))};
        std::vector<i32> got = query_all(blob, box);
        // The query promises no order, while the brute-force list is ascending. Sorting also puts
        // a repeated index next to its twin for adjacent_find.
        std::sort(got.begin(), got.end());
        EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a triangle reported twice";
        EXPECT_EQ(got, brute_overlaps(blob, box)) << q;
    }
}

TEST_F(PhysicsMesh, QueryEdgesAndTheLongTriangleFromTheLeft) {
    TestArena arena;
    MeshSoup s;
    s.add({-100, 0, 0}, {100, 0, 0}, {-100, 1, 0});  // long: starts far left of the box
    s.add({2, 0, 0}, {3, 0, 0}, {2, 1, 0});          // starts at the box's max x
    s.add({0, 0, 0}, {0.5f, 0, 0}, {0, 1, 0});       // starts at the box's min x
    s.add({1, 2, 0}, {1.5f, 3, 0}, {1, 3, 0});       // touches the box's top face only
    s.add({1, 2.01f, 0}, {1.5f, 3, 0}, {1, 3, 0});   // just above it
    const TriMeshColliderBlob* blob = bake(s, &arena);
    // The box spans x 0 to 2 and y -1 to 2, both ends included. Triangle 3 starts exactly at y = 2
    // and is expected; triangle 4 starts at 2.01 and is not.
    const aabb box = {{0, -1, -1}, {2, 2, 1}};
    std::vector<i32> got = query_all(blob, box);
    std::vector<i32> src;
    for (i32 k : got) src.push_back(physics_mesh_source_index(blob)[k]);
    std::sort(src.begin(), src.end());
    EXPECT_EQ(src, (std::vector<i32>{0, 1, 2, 3}));
}

TEST_F(PhysicsMesh, ACallbackReturningZeroStopsAtOnce) {
    TestArena arena;
    const MeshSoup s = random_soup(200, 5);
    const TriMeshColliderBlob* blob = bake(s, &arena);
    // A box whose overlaps come mostly from the tree walk (long triangles from the left).
    const aabb everything = {{-40, -40, -40}, {40, 40, 40}};
    const aabb right_edge = {{19, -40, -40}, {40, 40, 40}};
    for (const aabb& box : {everything, right_edge}) {
        const size_t all = query_all(blob, box).size();
        // With fewer than three overlaps the callback could not be reached three times, and the
        // check for stop_after 3 would fail for the wrong reason.
        ASSERT_GE(all, 3u);
        for (i32 stop_after = 1; stop_after <= 3; ++stop_after) {
            struct Ctx {
                i32 calls;
                i32 stop_after;
            } ctx = {0, stop_after};
            physics_mesh_collider_query(blob, &box, [](i32, void* u) {
                Ctx* c = (Ctx*)u;
                // The count rises before the comparison, so the call numbered stop_after is the
                // one that returns 0. For 2, the first call gives 1 < 2 and goes on, the second 2
                // < 2 and stops; one call more would leave calls at 3.
                return ++c->calls < c->stop_after ? 1 : 0;
            }, &ctx);
            EXPECT_EQ(ctx.calls, stop_after);
        }
    }
}

// A floor of two triangles at y = 0 over [-5, 5]^2, plus a wall at x = 4.
static MeshSoup floor_and_wall() {
    // The floor splits along x = z: triangle 0 has the side where z is larger, triangle 1 the side
    // where x is larger. The wall is triangle 2 and slopes down from y = 5 at z = -5 to 0 at z =
    // 5, so it is 2.5 high at z = 0.
    MeshSoup s;
    s.add({-5, 0, -5}, {-5, 0, 5}, {5, 0, 5});
    s.add({-5, 0, -5}, {5, 0, 5}, {5, 0, -5});
    s.add({4, 0, -5}, {4, 5, -5}, {4, 0, 5});
    return s;
}

TEST_F(PhysicsMesh, RaycastAndPointContactMapBackToTheCallersTriangle) {
    TestArena arena;
    const MeshSoup s = floor_and_wall();
    const TriMeshColliderBlob* blob = bake(s, &arena);
    const Collider mesh = mesh_collider(blob);
    const quat id = {0, 0, 0, 1};
    // The mesh placed 10 up and scaled by 2: the wall sits at world x = 8.
    const vec3 pos = {0, 10, 0};
    PhysicsRayHit hit;
    // In mesh space the ray runs at y = (11 - 10) / 2 = 0.5 and z = 0.5, below the wall's edge
    // there. It meets the wall at world x = 8 of 20, hence the fraction 0.4.
    ASSERT_TRUE(collider_raycast({0, 11, 1}, {20, 11, 1}, &mesh, pos, id, 2.0f, &hit));
    EXPECT_EQ(physics_mesh_source_index(blob)[hit.subshape], 2);
    physics_test_expect_vec(hit.point, 8, 11, 1);
    EXPECT_NEAR(hit.fraction, 0.4f, 1e-5f);
    ASSERT_TRUE(collider_raycast({1, 20, 3}, {1, 0, 3}, &mesh, pos, id, 2.0f, &hit));
    EXPECT_EQ(physics_mesh_source_index(blob)[hit.subshape], 0);
    physics_test_expect_vec(hit.normal, 0, 1, 0);
    // World x = -20 is -10 in mesh space, past the floor's edge at -5.
    EXPECT_FALSE(collider_raycast({-20, 20, 0}, {-20, 0, 0}, &mesh, pos, id, 2.0f, &hit));

    ColliderContact c;
    // In mesh space the point is (3.75, 0.2, 1), on triangle 1's side of the floor. The distance
    // of 0.2 there has to come back as 0.4 in world units.
    ASSERT_TRUE(physics_point_contact({7.5f, 10.4f, 2}, &mesh, pos, id, 2.0f, 1.0f, &c));
    EXPECT_EQ(physics_mesh_source_index(blob)[c.subshape], 1);  // the floor 0.4 away beats the wall 0.5 away
    EXPECT_NEAR(c.distance, 0.4f, 1e-5f);
    ASSERT_TRUE(physics_point_contact({7.8f, 10.5f, 2}, &mesh, pos, id, 2.0f, 1.0f, &c));
    EXPECT_EQ(physics_mesh_source_index(blob)[c.subshape], 2);
    EXPECT_NEAR(c.distance, 0.2f, 1e-5f);
    EXPECT_FALSE(physics_point_contact({0, 13, 0}, &mesh, pos, id, 2.0f, 1.0f, &c));
}

TEST_F(PhysicsMesh, CollideTakesTheNearestTriangleWithTheShapeAsA) {
    TestArena arena;
    const MeshSoup s = floor_and_wall();
    const TriMeshColliderBlob* blob = bake(s, &arena);
    const Collider mesh = mesh_collider(blob);
    const Collider sphere = physics_test_sphere({0, 0, 0}, 0.5f);
    const quat id = {0, 0, 0, 1};
    ColliderContact c;
    // The wall is 0.3 from the centre and the floor 0.6, so with radius 0.5 the distances are -0.2
    // and 0.1. Both are within the margin of 0.2, and the deeper one must win.
    ASSERT_TRUE(collider_collide(&sphere, {3.7f, 0.6f, 0}, id, 1.0f, &mesh, {0, 0, 0}, id, 1.0f, 0.2f, &c));
    EXPECT_EQ(physics_mesh_source_index(blob)[c.subshape], 2);
    EXPECT_NEAR(c.distance, -0.2f, 1e-4f);
    physics_test_expect_vec(c.normal_a, 1, 0, 0, 1e-4f);
    // The mesh as A: the same contact with the sides exchanged.
    ColliderContact d;
    ASSERT_TRUE(collider_collide(&mesh, {0, 0, 0}, id, 1.0f, &sphere, {3.7f, 0.6f, 0}, id, 1.0f, 0.2f, &d));
    EXPECT_EQ(d.subshape, c.subshape);
    EXPECT_NEAR(d.distance, c.distance, 1e-6f);
    physics_test_expect_vec(d.normal_a, c.normal_b.x, c.normal_b.y, c.normal_b.z);
    physics_test_expect_vec(d.point_a, c.point_b.x, c.point_b.y, c.point_b.z);
    // Rotated and scaled: the mesh turned a quarter about z and doubled puts the floor at x = 0.
    const quat rz = physics_test_axis_angle({0, 0, 1}, 1.5707964f);
    // The quarter turn takes the floor's up direction from +y to -x. The sphere's centre is 0.4
    // from the plane x = 0, so 0.4 - 0.5 = -0.1, a hit even with a margin of 0.
    ASSERT_TRUE(collider_collide(&sphere, {-0.4f, 0, 1}, id, 1.0f, &mesh, {0, 0, 0}, rz, 2.0f, 0.0f, &c));
    EXPECT_NEAR(c.distance, -0.1f, 1e-4f);
    physics_test_expect_vec(c.normal_b, -1, 0, 0, 1e-4f);
    EXPECT_FALSE(collider_collide(&sphere, {0, 3, 0}, id, 1.0f, &mesh, {0, 0, 0}, id, 1.0f, 0.1f, &c));
}

TEST_F(PhysicsMesh, CastsEitherWay) {
    TestArena arena;
    const MeshSoup s = floor_and_wall();
    const TriMeshColliderBlob* blob = bake(s, &arena);
    const Collider mesh = mesh_collider(blob);
    const Collider sphere = physics_test_sphere({0, 0, 0}, 0.5f);
    const quat id = {0, 0, 0, 1};
    PhysicsCastHit hit;
    ASSERT_TRUE(collider_cast(&sphere, {0, 2, 0}, id, 1.0f, {10, 2, 0}, &mesh, {0, 0, 0}, id, 1.0f, &hit));
    EXPECT_EQ(physics_mesh_source_index(blob)[hit.subshape], 2);
    // The centre stops one radius short of the wall: 4 - 0.5 = 3.5. At y = 2 the path is below the
    // wall's edge, which is at 2.5 there.
    EXPECT_NEAR(hit.distance, 3.5f, 1e-4f);
    // The mesh moving down onto a sphere resting below the floor's middle.
    ASSERT_TRUE(collider_cast(&mesh, {0, 3, 0}, id, 1.0f, {0, -3, 0}, &sphere, {1, 0, 1}, id, 1.0f, &hit));
    // The floor starts at y = 3 and the sphere's top is at 0.5, so the mesh travels 2.5.
    EXPECT_NEAR(hit.distance, 2.5f, 1e-4f);
    // The sphere sits under the floor's diagonal, where x = z, so either floor triangle may be
    // reported; the check rules out the wall alone.
    EXPECT_NE(physics_mesh_source_index(blob)[hit.subshape], 2);
    EXPECT_FALSE(collider_cast(&sphere, {0, 2, 0}, id, 1.0f, {0, 6, 0}, &mesh, {0, 0, 0}, id, 1.0f, &hit));
}

TEST_F(PhysicsMesh, AabbToLocal) {
    const aabb world = {{1, 2, 3}, {3, 4, 5}};
    aabb local;
    // Less the position, the box spans x 0 to 2, y 2 to 4 and z 3 to 5. Turned back, x is -5 to -3
    // and z is 0 to 2, and halving gives the values below. The local min x comes from the world
    // max z, so the corners must be sorted again after the turn.
    physics_aabb_to_local(&local, &world, {1, 0, 0}, physics_test_axis_angle({0, 1, 0}, 1.5707964f), 2.0f);
    // Turning back a quarter about y maps (x, z) to (-z, x), then halves.
    physics_test_expect_vec(local.min, -2.5f, 1, 0, 1e-5f);
    physics_test_expect_vec(local.max, -1.5f, 2, 1, 1e-5f);
}
