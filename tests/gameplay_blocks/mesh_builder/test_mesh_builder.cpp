// The mesh builder on the CPU: slots, appends (normals, colours, shade, tags), primitives and the
// colliders they derive, and the collider step of the finish.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "gameplay_blocks/src/gameplay/mesh_builder/mesh_builder.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/rendering/render_math.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Geometry is appended to a builder on the CPU, and the resulting vertices and colliders are
// compared with values worked out by hand. BuilderFixture owns the arena and the builder: a test
// calls begin first, appends through a part description and a transform, then reads the slots and
// the collider list. Source meshes come from the same arena and need no freeing. The last tests
// hand colliders to mesh_builder_finish, which turns them into static bodies in an ECS world and
// stops if there is no world to take them.
constexpr f32 kEps = 1e-5f;

// Matrices are stored by columns: element 4 * column + row, with the translation in 12 to 14.
mat4 identity() {
    mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.f;
    return m;
}

// A negative factor mirrors and a zero flattens an axis; tests below use both.
mat4 scaled(vec3 s) {
    mat4 m = identity();
    m.m[0] = s.x, m.m[5] = s.y, m.m[10] = s.z;
    return m;
}

// Uniform scale k, a rotation about +Y by angle, then a translation.
mat4 scale_rotate_y_translate(f32 k, f32 angle, vec3 t) {
    mat4 m = identity();
    const f32 c = cosf(angle), s = sinf(angle);
    // With k 3 and a quarter turn this column is (0, 0, -3): +X goes to -Z at three times its
    // length.
    m.m[0] = c * k, m.m[2] = -s * k;   // column 0
    m.m[8] = s * k, m.m[10] = c * k;   // column 2
    m.m[5] = k;
    m.m[12] = t.x, m.m[13] = t.y, m.m[14] = t.z;
    return m;
}

// Checks each component without stopping, so one failure shows the whole vector. An eps of 0 asks
// for exact equality.
void expect_vec3(vec3 got, vec3 want, f32 eps, const char* what) {
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// Members are destroyed in reverse order, so the arena goes while the lane scope is still in
// place, and the builder must not be used after either.
struct BuilderFixture : ::testing::Test {
    TestLaneScope lane;
    TestArena arena;
    MeshBuilder b = {};
    // Fields left at zero ask for the default capacities. Calling it again starts an empty
    // builder, which the tests that loop over cases rely on.
    void begin(u32 slots, u32 attributes = 0) {
        MeshBuilderDesc d = {};
        d.slot_count = slots;
        d.attributes = attributes;
        mesh_builder_begin(&b, arena.arena, &d);
    }
    // A source mesh in the test arena (lives until the fixture ends).
    PgMesh* source() {
        // The mesh header lies in the arena as well as its data, so the pointer stays valid after
        // this returns.
        PgMesh* m = (PgMesh*)arena_push(arena.arena, sizeof(PgMesh), 16, 1);
        pg_mesh_init(m, arena.arena, 0, 0);
        return m;
    }
    // The winding gives a face normal of (1, 0, 0) x (0, 0, 1) = (0, -1, 0), whatever normal is
    // passed in. Passing +Y therefore makes given and computed normals easy to tell apart.
    PgMesh* triangle(vec3 normal) {
        PgMesh* m = source();
        pg_mesh_add_vertex(m, vec3{0, 0, 0}, normal, vec2{0, 0});
        pg_mesh_add_vertex(m, vec3{1, 0, 0}, normal, vec2{1, 0});
        pg_mesh_add_vertex(m, vec3{0, 0, 1}, normal, vec2{0, 1});
        pg_mesh_add_triangle(m, 0, 1, 2);
        return m;
    }
};

using MeshBuilderSlots = BuilderFixture;

TEST_F(MeshBuilderSlots, BeginAppliesDefaultsAndSlotsAreCreatedOnFirstUse) {
    begin(3, PG_MESH_ATTR_COLOR);
    EXPECT_EQ(b.vertex_capacity, 1024u);
    EXPECT_EQ(b.index_capacity, 4096u);
    EXPECT_EQ(b.collider_capacity, 16u);
    EXPECT_EQ(b.slot_used[1], 0u);
    // Asking for the mesh is what creates the slot; a second request returns the same mesh.
    PgMesh* m = mesh_builder_slot_mesh(&b, 1);
    EXPECT_EQ(b.slot_used[1], 1u);
    EXPECT_EQ(m->attributes & PG_MESH_ATTR_COLOR, PG_MESH_ATTR_COLOR);
    EXPECT_EQ(mesh_builder_slot_mesh(&b, 1), m);
    EXPECT_EQ(b.slot_used[0] + b.slot_used[2], 0u);
}

// A description left at zero has no slots and stops in begin. With two slots the valid indices are
// 0 and 1, so 2 is the first that stops, at the first append.
TEST(MeshBuilderDeathTest, ZeroSlotsAndSlotsPastTheCountStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestLaneScope lane;
            TestArena arena;
            MeshBuilder b;
            MeshBuilderDesc d = {};
            mesh_builder_begin(&b, arena.arena, &d);
        },
        MESH_BUILDER_MSG_NO_SLOTS);
    EXPECT_DEATH(
        {
            TestLaneScope lane;
            TestArena arena;
            MeshBuilder b;
            MeshBuilderDesc d = {};
            d.slot_count = 2;
            mesh_builder_begin(&b, arena.arena, &d);
            MeshBuilderPartDesc p = {};
            p.slot = 2;
            mesh_builder_box(&b, &p, nullptr, vec3{1, 1, 1});
        },
        qv_test_msg(MESH_BUILDER_MSG_SLOT, 2, 2));
}

TEST_F(MeshBuilderSlots, FlatAppendUsesTheFaceNormalAndOffsetsIndices) {
    begin(1);
    const mat4 id = identity();
    MeshBuilderPartDesc p = {};
    mesh_builder_append(&b, &p, &id, triangle(vec3{0, 1, 0}));  // smooth: keeps the given normals
    // The same description is reused, so the second append differs only in taking its normals from
    // the faces.
    p.flat = 1;
    mesh_builder_append(&b, &p, &id, triangle(vec3{0, 1, 0}));
    const PgMesh* t = &b.slots[0];
    ASSERT_EQ(pg_mesh_vertex_count(t), 6u);
    ASSERT_EQ(t->indices.count, 6u);
    for (u32 v = 0; v < 3; ++v) expect_vec3(t->normals.data[v], vec3{0, 1, 0}, kEps, "smooth");
    for (u32 v = 3; v < 6; ++v) expect_vec3(t->normals.data[v], vec3{0, -1, 0}, kEps, "flat");
    // The source indices 0, 1, 2 are moved up by the three vertices already in the slot.
    EXPECT_EQ(t->indices.data[3], 3u);
    EXPECT_EQ(t->indices.data[5], 5u);
}

// Multiplying by the matrix itself would tilt the first normal towards (2, 1, 0); dividing by the
// scale gives (0.5, 1, 0), which stays perpendicular to the stretched surface. A flattened axis
// has no inverse, and the result is then zero normals instead of NaN.
TEST_F(MeshBuilderSlots, NormalsFollowTheInverseTranspose) {
    struct Case {
        vec3 scale;
        vec3 normal;
        vec3 want;
    } cases[] = {
        {{2, 1, 1}, {0.70710678f, 0.70710678f, 0}, {0.4472136f, 0.8944272f, 0}},  // (0.5, 1, 0) normalised
        {{0, 1, 1}, {0, 1, 0}, {0, 0, 0}},                                       // a zero axis: zero normals
    };
    for (const Case& c : cases) {
        // Starting over for each case puts its first vertex at index 0 again.
        begin(1);
        const mat4 m = scaled(c.scale);
        MeshBuilderPartDesc p = {};
        mesh_builder_append(&b, &p, &m, triangle(c.normal));
        expect_vec3(b.slots[0].normals.data[0], c.want, 1e-5f, "normal");
    }
}

TEST_F(MeshBuilderSlots, ColoursGradientAndTags) {
    begin(1);
    const mat4 id = identity();
    // A vertical quad from y 0 to y 2 with source colours.
    PgMesh* s = source();
    pg_mesh_add_vertex(s, vec3{0, 0, 0}, vec3{0, 0, 1}, vec2{0, 0});
    pg_mesh_add_vertex(s, vec3{1, 0, 0}, vec3{0, 0, 1}, vec2{1, 0});
    pg_mesh_add_vertex(s, vec3{0, 2, 0}, vec3{0, 0, 1}, vec2{0, 1});
    pg_mesh_add_triangle(s, 0, 1, 2);
    // The 0 is the first vertex to colour, not the only one: vertex 5 below is a copy of source
    // vertex 2 and has this colour too. The tag on the next line works the same way.
    pg_mesh_set_color(s, 0, vec4{0.25f, 0.5f, 0.75f, 1});
    pg_mesh_set_aux(s, 0, 3);

    MeshBuilderPartDesc red = {};
    red.color = vec4{1, 0, 0, 1};
    // The shade runs over the height of the part: vertex 0 at y 0 gets half the red, vertex 2 at y
    // 2 the full red.
    red.gradient_bottom = 0.5f;
    red.gradient_top = 1.f;
    red.tag = 7;
    mesh_builder_append(&b, &red, &id, s);  // vertices 0..2
    // A zero colour and a zero tag mean none was asked for, so the source's own values come
    // through.
    MeshBuilderPartDesc keep = {};
    mesh_builder_append(&b, &keep, &id, s);  // 3..5: source colours and tags
    mesh_builder_append(&b, &red, &id, triangle(vec3{0, 1, 0}));  // 6..8: flat in y, top shade

    const PgMesh* t = &b.slots[0];
    struct Want {
        u32 v;
        vec4 color;
        u32 tag;
    } wants[] = {
        {0, {0.5f, 0, 0, 1}, 7}, {2, {1, 0, 0, 1}, 7},  {3, {0.25f, 0.5f, 0.75f, 1}, 3},
        {5, {0.25f, 0.5f, 0.75f, 1}, 3}, {6, {1, 0, 0, 1}, 7}, {8, {1, 0, 0, 1}, 7},
    };
    // The indices cover the lowest and highest vertex of the shaded part, then two vertices from
    // each of the others.
    for (const Want& w : wants) {
        const vec4 c = t->colors.data[w.v];
        EXPECT_NEAR(c.x, w.color.x, kEps) << "vertex " << w.v;
        EXPECT_NEAR(c.y, w.color.y, kEps) << "vertex " << w.v;
        EXPECT_NEAR(c.z, w.color.z, kEps) << "vertex " << w.v;
        EXPECT_NEAR(c.w, w.color.w, kEps) << "vertex " << w.v;
        EXPECT_EQ(t->aux.data[w.v], w.tag) << "vertex " << w.v;
    }
}

TEST_F(MeshBuilderSlots, PartsWithoutColourKeepWhiteAndCallbacksSeePlacedVertices) {
    begin(2);
    // Moving the part up by 5 shows which positions the callbacks get: a source position would
    // give tag 0.
    const mat4 up = scale_rotate_y_translate(1.f, 0.f, vec3{0, 5, 0});
    MeshBuilderPartDesc plain = {};
    plain.tag = 1;  // asks for tags only: the colour stream stays off
    mesh_builder_append(&b, &plain, &up, triangle(vec3{0, 1, 0}));
    EXPECT_EQ(b.slots[0].attributes & PG_MESH_ATTR_COLOR, 0u);

    MeshBuilderPartDesc blend = {};
    blend.slot = 1;
    // Only the second colour is set, so the blend starts from white.
    blend.color2 = vec4{0, 0, 1, 1};
    // The result is the blend weight. The vertex at x 1 is warped to 0.5, which gives 2 and is
    // held at 1: fully the second colour.
    blend.color_fn = [](const vec3* p, const vec3*, void*) { return p->x * 4.f; };  // clamped above 1
    blend.tag_fn = [](const vec3* p, const vec3*, u32, void*) { return (u32)p->y; };
    blend.warp_fn = [](vec3* p, void*) { p->x *= 0.5f; };
    mesh_builder_append(&b, &blend, &up, triangle(vec3{0, 1, 0}));
    const PgMesh* t = &b.slots[1];
    const vec4 white = t->colors.data[0], far = t->colors.data[1];  // x 0 and x 0.5 after the warp
    EXPECT_FLOAT_EQ(white.x, 1.f);
    EXPECT_FLOAT_EQ(white.z, 1.f);
    EXPECT_FLOAT_EQ(far.x, 0.f);
    EXPECT_FLOAT_EQ(far.z, 1.f);
    EXPECT_FLOAT_EQ(t->positions.data[1].x, 0.5f);
    // Source vertex 2 has y 0, so tag 5 can only come from the placed position.
    EXPECT_EQ(t->aux.data[2], 5u);
}

// Each channel goes through the sRGB curve: 0x80 is 0.502 and becomes ((0.502 + 0.055) /
// 1.055)^2.4 = 0.216. Values up to about 0.04 are divided by 12.92 instead, so 0x0A gives 0.0392 /
// 12.92 = 0.00304.
TEST(MeshBuilderColor, HexIsConvertedToLinear) {
    struct Case {
        u32 hex;
        vec4 want;
    } cases[] = {
        {0xFF8000u, {1.f, 0.2158605f, 0.f, 1.f}},
        {0x000000u, {0, 0, 0, 1}},
        {0x0A0A0Au, {0.0030352698f, 0.0030352698f, 0.0030352698f, 1}},  // the linear segment
    };
    for (const Case& c : cases) {
        const vec4 v = mesh_builder_color_hex(c.hex);
        EXPECT_NEAR(v.x, c.want.x, 1e-6f) << std::hex << c.hex;
        EXPECT_NEAR(v.y, c.want.y, 1e-6f) << std::hex << c.hex;
        EXPECT_NEAR(v.z, c.want.z, 1e-6f) << std::hex << c.hex;
        EXPECT_EQ(v.w, 1.f);
    }
}

using MeshBuilderPrimitives = BuilderFixture;

TEST_F(MeshBuilderPrimitives, BoxColliderFromTheTransformAndMisfitKinds) {
    begin(1);
    const f32 quarter = 1.5707963f;
    // Scale, turn and position all differ from the defaults, so each has to be recovered from the
    // matrix.
    const mat4 m = scale_rotate_y_translate(3.f, quarter, vec3{1, 2, 3});
    MeshBuilderPartDesc p = {};
    p.collider_kind = MESH_BUILDER_COLLIDER_BOX;
    mesh_builder_box(&b, &p, &m, vec3{2, 4, 6});
    ASSERT_EQ(b.collider_count, 1u);
    const MeshBuilderCollider& c = b.colliders[0];
    EXPECT_EQ(c.kind, (u32)MESH_BUILDER_COLLIDER_BOX);
    expect_vec3(c.position, vec3{1, 2, 3}, kEps, "position");
    // Half extents are in the box's own axes: 2 * 3 / 2, 4 * 3 / 2 and 6 * 3 / 2. The quarter turn
    // stays in the rotation and does not swap x and z.
    expect_vec3(c.half_extents, vec3{3, 6, 9}, 1e-4f, "half extents");
    const quat want = quat_from_axis_angle(vec3{0, 1, 0}, quarter);
    // A quaternion and its negation are the same rotation, so the dot product is compared by its
    // absolute value.
    EXPECT_NEAR(fabsf(c.rotation.x * want.x + c.rotation.y * want.y + c.rotation.z * want.z + c.rotation.w * want.w),
                1.f, 1e-5f);
    // Six faces with four vertices each, because faces do not share normals. The scratch mesh is
    // empty again, ready for the next primitive.
    EXPECT_EQ(pg_mesh_vertex_count(&b.slots[0]), 24u);
    EXPECT_EQ(pg_mesh_vertex_count(&b.scratch), 0u);

    TestLogCapture log;
    // A collider kind that does not fit the primitive costs only the collider: the error is logged
    // and the mesh is still appended, giving 48 vertices.
    p.collider_kind = MESH_BUILDER_COLLIDER_SPHERE;
    mesh_builder_box(&b, &p, &m, vec3{2, 4, 6});
    EXPECT_EQ(log.only(LOG_ERROR, "mesh_builder"), qv_test_msg(MESH_BUILDER_MSG_KIND_MISFIT, "box", 2));
    EXPECT_EQ(b.collider_count, 1u);
    EXPECT_EQ(pg_mesh_vertex_count(&b.slots[0]), 48u);

    log.clear();
    const vec2 profile[3] = {{0.5f, 0}, {0.6f, 1}, {0.2f, 2}};
    p.collider_kind = MESH_BUILDER_COLLIDER_BOX;
    // A revolved profile yields no collider for a box request either, but says nothing in the log.
    mesh_builder_revolve(&b, &p, &m, profile, 3, 0);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(b.collider_count, 1u);

    // An arbitrary mesh with a collider asked: logged, appended without a collider.
    PgMesh* s = (PgMesh*)arena_push(arena.arena, sizeof(PgMesh), 16, 1);
    pg_mesh_init(s, arena.arena, 0, 0);
    pg_box(s, vec3{1, 1, 1}, 1, 1, 1);
    const u32 before = pg_mesh_vertex_count(&b.slots[0]);
    mesh_builder_add_pg(&b, &p, &m, s);
    EXPECT_EQ(log.only(LOG_ERROR, "mesh_builder"), qv_test_msg(MESH_BUILDER_MSG_ADD_PG_COLLIDER, 0));
    EXPECT_EQ(pg_mesh_vertex_count(&b.slots[0]), before + 24u);
    EXPECT_EQ(b.collider_count, 1u);
}

TEST_F(MeshBuilderPrimitives, MirroringTransformsGivePositiveColliderSizes) {
    begin(1);
    // Mirroring makes a scale negative, and a collider with a negative size would be useless, so
    // sizes use absolute values: the box gets 2 * 2 / 2 = 2 in x, and the radii of 1 become 2.
    const mat4 mirror = scaled(vec3{-2, 1, 1});
    MeshBuilderPartDesc p = {};
    p.collider_kind = MESH_BUILDER_COLLIDER_BOX;
    mesh_builder_box(&b, &p, &mirror, vec3{2, 2, 2});
    p.collider_kind = MESH_BUILDER_COLLIDER_SPHERE;
    mesh_builder_sphere(&b, &p, &mirror, 0, 0);
    p.collider_kind = MESH_BUILDER_COLLIDER_CYLINDER;
    PgCylinderDesc cyl = {};
    cyl.top_radius = cyl.bottom_radius = 1.f;
    cyl.height = 3.f;
    cyl.radial_segments = 8;
    mesh_builder_cylinder(&b, &p, &mirror, &cyl);
    ASSERT_EQ(b.collider_count, 3u);
    expect_vec3(b.colliders[0].half_extents, vec3{2, 1, 1}, 1e-5f, "box");
    EXPECT_FLOAT_EQ(b.colliders[1].radius, 2.f);
    EXPECT_FLOAT_EQ(b.colliders[2].top_radius, 2.f);
    EXPECT_FLOAT_EQ(b.colliders[2].height, 3.f);
    // The decomposition itself reports the mirror: every component negated.
    vec3 t, s;
    quat r;
    mesh_builder_decompose(&mirror, &t, &r, &s);
    // The mirror is put on all three axes, and the rotation makes up for it: a half turn about X
    // times (-2, -1, -1) gives back (-2, 1, 1).
    expect_vec3(s, vec3{-2, -1, -1}, 1e-6f, "scale");
}

TEST_F(MeshBuilderPrimitives, CapsulesBetweenPoints) {
    // The height of an upright capsule is the distance between its points plus two radii, 2 + 1 =
    // 3; lying on its side it is just two radii. Coincident points give no direction, so they are
    // moved 0.0005 apart each way along Y.
    struct Case {
        vec3 a, c;
        vec3 want_a, want_c;
        f32 mesh_height;  // y extent of the appended capsule of radius 0.5
    } cases[] = {
        {{0, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 2, 0}, 3.f},
        {{0, 0, 0}, {0, -2, 0}, {0, 0, 0}, {0, -2, 0}, 3.f},
        {{1, 1, 1}, {1, 1, 1}, {1, 0.9995f, 1}, {1, 1.0005f, 1}, 1.001f},  // coincident: 0.001 along +Y
        {{0, 0, 0}, {3, 0, 0}, {0, 0, 0}, {3, 0, 0}, 1.f},
    };
    for (const Case& k : cases) {
        // A new builder for each case keeps the bounds and collider 0 from including earlier
        // capsules.
        begin(1);
        MeshBuilderPartDesc p = {};
        p.collider_kind = MESH_BUILDER_COLLIDER_CAPSULE;
        mesh_builder_capsule_between(&b, &p, k.a, k.c, 0.5f, 0, 0);
        ASSERT_EQ(b.collider_count, 1u);
        expect_vec3(b.colliders[0].point_a, k.want_a, 1e-5f, "a");
        expect_vec3(b.colliders[0].point_b, k.want_c, 1e-5f, "b");
        EXPECT_FLOAT_EQ(b.colliders[0].radius, 0.5f);
        const aabb box = pg_mesh_bounds(&b.slots[0]);
        EXPECT_NEAR(box.max.y - box.min.y, k.mesh_height, 1e-3f);
    }
}

TEST_F(MeshBuilderPrimitives, SphereAndCylinderColliders) {
    begin(1);
    MeshBuilderPartDesc p = {};
    p.collider_kind = MESH_BUILDER_COLLIDER_SPHERE;
    // A sphere collider cannot be stretched, so it takes the largest scale, 2, and encloses the
    // ellipsoid instead of matching it.
    const mat4 tall = scaled(vec3{1, 2, 1});
    mesh_builder_sphere(&b, &p, &tall, 0, 0);
    EXPECT_FLOAT_EQ(b.colliders[0].radius, 2.f);
    const aabb box = pg_mesh_bounds(&b.slots[0]);
    EXPECT_NEAR(box.max.y, 2.f, 1e-5f);  // the mesh is an ellipsoid
    EXPECT_NEAR(box.max.x, 1.f, 1e-2f);

    p.collider_kind = MESH_BUILDER_COLLIDER_CYLINDER;
    PgCylinderDesc cyl = {};
    cyl.top_radius = 0.5f;
    cyl.bottom_radius = 1.f;
    cyl.height = 2.f;
    cyl.radial_segments = 24;
    const mat4 id = identity();
    // A count given here goes to the collider alone; with 0 the collider uses the 24 segments of
    // the mesh. The cone, given neither, ends up with 6.
    p.collider_segments = 12;
    mesh_builder_cylinder(&b, &p, &id, &cyl);
    p.collider_segments = 0;
    mesh_builder_cylinder(&b, &p, &id, &cyl);
    mesh_builder_cone_between(&b, &p, vec3{0, 0, 0}, vec3{0, 0, 4}, 1.f, 0);
    ASSERT_EQ(b.collider_count, 4u);
    EXPECT_EQ(b.colliders[1].segments, 12u);
    EXPECT_EQ(b.colliders[2].segments, 24u);
    const MeshBuilderCollider& cone = b.colliders[3];
    // The cone's collider is a cylinder with a top radius of 0. It is centred half way between the
    // points, with its +Y axis turned to run from the first point to the second.
    EXPECT_EQ(cone.segments, 6u);
    EXPECT_EQ(cone.top_radius, 0.f);
    EXPECT_FLOAT_EQ(cone.height, 4.f);
    expect_vec3(cone.position, vec3{0, 0, 2}, 1e-5f, "cone centre");
    expect_vec3(quat_rotate(cone.rotation, vec3{0, 1, 0}), vec3{0, 0, 1}, 1e-5f, "cone axis");
}

TEST(MeshBuilderMath, ShortestArcTakesOneVectorOntoTheOther) {
    // Opposite vectors are the hard case: their cross product is zero and many axes would do. That
    // is why the test rotates the vector and checks where it lands instead of comparing
    // quaternions.
    const vec3 cases[][2] = {
        {{0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, 0, -1}}, {{0, 1, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const quat q = mesh_builder_shortest_arc(c[0], c[1]);
        expect_vec3(quat_rotate(q, c[0]), c[1], 1e-5f, "arc");
    }
}

TEST_F(MeshBuilderPrimitives, TheSeventeenthColliderDoublesTheList) {
    begin(1);
    // Sixteen colliders exactly fill the default capacity, so the list must not grow before the
    // next one.
    for (u32 i = 0; i < 16; ++i) mesh_builder_collider_sphere(&b, vec3{(f32)i, 0, 0}, 1.f);
    EXPECT_EQ(b.collider_capacity, 16u);
    mesh_builder_collider_sphere(&b, vec3{16, 0, 0}, 1.f);
    EXPECT_EQ(b.collider_capacity, 32u);
    ASSERT_EQ(b.collider_count, 17u);
    // Reading back every position shows that growing kept the earlier entries and their order.
    for (u32 i = 0; i < 17; ++i) EXPECT_EQ(b.colliders[i].position.x, (f32)i);
}

// The bodies of every entity with a ColliderBody, in table order.
std::vector<ColliderBody> static_bodies(EcsWorld* w) {
    std::vector<ColliderBody> out;
    const u64 body_id = ECS_COMPONENT_ID(w, ColliderBody);
    const u64 static_id = ECS_COMPONENT_ID(w, StaticBody);
    for (EcsTableNode* n = ecs_component_tables(w, body_id)->first; n; n = n->newer) {
        // Tables without StaticBody are skipped, so dynamic or otherwise incomplete bodies are not
        // returned.
        if (n->column < 0 || ecs_table_column_index(n->table, static_id) < 0) continue;
        for (i32 r = 0; r < n->table->rows; ++r)
            out.push_back(*(const ColliderBody*)ecs_table_element(n->table, (u32)r, n->column));
    }
    // The bodies are copies, but a mesh collider in them still points to its blob, which lives
    // elsewhere.
    return out;
}

TEST(MeshBuilderFinish, CollidersBecomeStaticBodiesSharingEqualCylinderMeshes) {
    static std::vector<ColliderBody> bodies;
    static MeshBuilderResult result;
    // Statics keep their contents when a test is repeated in the same process.
    bodies.clear();
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        // Two arenas separate the builder's working memory from the blobs that finish allocates.
        // Both end with the lambda, so blobs can be read only inside it.
        TestArena arena, keep;
        MeshBuilder b;
        MeshBuilderDesc d = {};
        d.slot_count = 1;
        mesh_builder_begin(&b, arena.arena, &d);
        const quat id = {0, 0, 0, 1};
        // The first and third cylinders differ only in position, the second in its top radius. The
        // first and third can therefore share one mesh, since the position is kept in the body.
        mesh_builder_collider_cylinder(&b, vec3{0, 0, 0}, id, 1.f, 1.f, 2.f, 8);
        mesh_builder_collider_cylinder(&b, vec3{5, 0, 0}, id, 0.5f, 1.f, 2.f, 8);
        mesh_builder_collider_cylinder(&b, vec3{9, 0, 0}, id, 1.f, 1.f, 2.f, 8);
        mesh_builder_collider_capsule(&b, vec3{1, 0, 0}, vec3{1, 3, 0}, 0.25f);
        mesh_builder_collider_box(&b, vec3{0, 1, 0}, id, vec3{1, 2, 3});
        MeshBuilderFinishDesc f = {};
        f.world = w;
        f.allocator = &keep.allocator;
        f.filter = PhysicsFilter{2, 5, 0};
        // Body order follows the order in which the colliders were added, which the indices below
        // depend on.
        mesh_builder_finish(&result, &b, &f);  // no slot was created: nothing is uploaded
        bodies = static_bodies(w);
        // The blobs live in `keep`; read what is needed before it goes.
        ASSERT_EQ(bodies.size(), 5u);
        EXPECT_EQ(bodies[0].collider.trimesh, bodies[2].collider.trimesh);
        EXPECT_NE(bodies[0].collider.trimesh, bodies[1].collider.trimesh);
        // The collider stores the blob's address as an integer, hence the cast back to a pointer.
        const TriMeshColliderBlob* blob = (const TriMeshColliderBlob*)(uintptr_t)bodies[0].collider.trimesh;
        // The mesh is centred on its own origin, so a height of 2 reaches up to 1.
        EXPECT_NEAR(blob->bounds.max.y, 1.f, 1e-5f);
        EXPECT_NEAR(blob->bounds.max.x, 1.f, 1e-5f);
    });
    WorldGuard guard{w};
    EXPECT_EQ(result.collider_count, 5u);
    EXPECT_EQ(result.total_parts, 0u);
    ASSERT_EQ(bodies.size(), 5u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(bodies[i].collider.type, ColliderType_TriMesh);
    const ColliderBody& cap = bodies[3];
    EXPECT_EQ(cap.collider.type, ColliderType_Capsule);
    // The body sits at the capsule's first point and the collider is relative to it: (1, 3, 0) -
    // (1, 0, 0) = (0, 3, 0).
    expect_vec3(cap.pos, vec3{1, 0, 0}, 0, "capsule body");
    expect_vec3(cap.collider.capsule.point_b, vec3{0, 3, 0}, 0, "capsule end");
    EXPECT_EQ(bodies[4].collider.type, ColliderType_Box);
    expect_vec3(bodies[4].collider.box.half_size, vec3{1, 2, 3}, 0, "box");
    // The mask is the second value of the filter given to finish.
    EXPECT_EQ(bodies[4].filter.mask, 5u);
    EXPECT_EQ(bodies[4].scale, 1.f);
}

// The world stays null while two colliders are waiting, and the message reports that count.
TEST(MeshBuilderFinishDeathTest, CollidersWithoutAWorldStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestLaneScope lane;
            TestArena arena;
            MeshBuilder b;
            MeshBuilderDesc d = {};
            d.slot_count = 1;
            mesh_builder_begin(&b, arena.arena, &d);
            mesh_builder_collider_sphere(&b, vec3{0, 0, 0}, 1.f);
            mesh_builder_collider_sphere(&b, vec3{0, 0, 0}, 1.f);
            MeshBuilderFinishDesc f = {};
            f.allocator = &arena.allocator;
            MeshBuilderResult r;
            mesh_builder_finish(&r, &b, &f);
        },
        qv_test_msg(MESH_BUILDER_MSG_NO_WORLD, 2));
}

}  // namespace
