// Physics sensors: contacts, entered and exited across frames, the 16 lowest ids of more touching
// bodies on any lane count, disabled sensors, and the bodies a sensor never meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/ecs/ecs_physics_sensor.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

namespace {

// One world's component ids. The tests hand these to ecs_set and ecs_get in place of names, so a
// set belongs to the world it was asked from.
struct SensorIds {
    u64 body, sensor, contacts, stat;
};

// Registering doubles as a lookup: contacts_of comes back here on every read, so a repeated
// registration under the same name has to return the id it gave before. Size and alignment must
// match the type too, since ecs_set passes only a raw pointer.
SensorIds sensor_ids(EcsWorld* w) {
    return SensorIds{ecs_component_register(w, sizeof(ColliderBody), alignof(ColliderBody), "ColliderBody"),
                     ecs_component_register(w, sizeof(PhysicsSensor), alignof(PhysicsSensor), "PhysicsSensor"),
                     ecs_component_register(w, sizeof(PhysicsSensorContacts), alignof(PhysicsSensorContacts),
                                            "PhysicsSensorContacts"),
                     ecs_component_register(w, sizeof(StaticBody), alignof(StaticBody), "StaticBody")};
}

// The rotation must be the unit quaternion and the scale 1, because zeroed fields would give a
// degenerate pose. The filter stays zeroed, and the tests still expect such bodies to be found.
ColliderBody sphere_at(vec3 at, f32 r) {
    ColliderBody b = {};
    b.collider.type = ColliderType_Sphere;
    b.collider.sphere.radius = r;
    b.pos = at;
    b.rot = {0, 0, 0, 1};
    b.scale = 1.0f;
    return b;
}

EcsEntity placed(EcsWorld* w, const SensorIds& ids, vec3 at, f32 r) {
    const EcsEntity e = ecs_new_entity(w);
    const ColliderBody b = sphere_at(at, r);
    ecs_set(w, e, ids.body, &b);
    return e;
}

// Every lane calls this. The sync comes first so that what lane 0 spawned or moved is in place
// before any lane schedules. The three schedule calls sit inside one scope, colliders before the
// build and sensors last, and the flush runs them as one 1/60 s frame.
void sensor_frame(EcsWorld* w) {
    sync();
    ecs_scope_begin(w);
    ecs_physics_schedule_colliders(w);
    ecs_physics_schedule_build(w);
    ecs_physics_sensor_schedule(w);
    ecs_flush_frame(w, 1.f / 60.f);
    ecs_scope_end(w);
}

// Copies the used part of a fixed array so that EXPECT_EQ compares length, order and values at
// once; a count of 0 gives an empty vector.
std::vector<EcsEntity> list(const EcsEntity* items, u32 n) { return std::vector<EcsEntity>(items, items + n); }

const PhysicsSensorContacts* contacts_of(EcsWorld* w, EcsEntity e) {
    return (const PhysicsSensorContacts*)ecs_get(w, e, sensor_ids(w).contacts);
}

void with_sensors(u32 lanes, const std::function<void(EcsWorld*, u32)>& body) {
    EcsWorld* w = run_world(
        lanes,
        [&](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                CollisionLayerDesc d = {};
                // The box is 100 wide and cut in two on each axis, so cells are 50 wide and meet
                // at the origin. A sensor placed there straddles all eight cells.
                d.bounds = {{-50, -50, -50}, {50, 50, 50}};
                d.cells[0] = d.cells[1] = d.cells[2] = 2;
                ecs_physics_init(w, &d);
                ecs_physics_sensor_init(w);
            }
            body(w, lane);
        },
        nullptr, QV_MB(32));
    ecs_world_destroy(w);
}

}  // namespace

TEST(PhysicsSensor, InsertKeepsTheLowestIdsInOrder) {
    PhysicsSensorContacts c = {};
    // Twenty ids arrive in descending order, the hard case: 40 to 25 fill the sixteen slots, then
    // 24, 23, 22 and 21 each push out the largest one held. That drops 40 to 37 and leaves 21 to
    // 36.
    for (EcsEntity id = 40; id >= 21; --id) physics_sensor_insert(&c, id);
    EXPECT_EQ(c.count, 16u);
    EXPECT_EQ(c.dropped, 4u);
    std::vector<EcsEntity> want;
    for (EcsEntity id = 21; id <= 36; ++id) want.push_back(id);
    EXPECT_EQ(list(c.contacts, c.count), want);
}

TEST(PhysicsSensor, EnteredAndExitedAcrossFrames) {
    with_sensors(1, [&](EcsWorld* w, u32) {
        const SensorIds ids = sensor_ids(w);
        // With radius 2 against 0.5, anything nearer than 2.5 touches. The bodies at distance 1
        // all do, so the static one and the other sensor are left out for what they are, not for
        // where they are.
        const EcsEntity sensor = placed(w, ids, {0, 0, 0}, 2.0f);
        ecs_physics_sensor_add(w, sensor);
        const EcsEntity a = placed(w, ids, {1, 0, 0}, 0.5f);
        const EcsEntity far = placed(w, ids, {10, 0, 0}, 0.5f);
        const EcsEntity stat = placed(w, ids, {0, 1, 0}, 0.5f);
        const StaticBody s = {};
        ecs_set(w, stat, ids.stat, &s);
        const EcsEntity other_sensor = placed(w, ids, {0, -1, 0}, 0.5f);
        ecs_physics_sensor_add(w, other_sensor);
        // Two frames pass before the first read, and the body still counts as entered after the
        // second.
        sensor_frame(w);
        sensor_frame(w);
        const PhysicsSensorContacts* c = contacts_of(w, sensor);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(list(c->contacts, c->count), std::vector<EcsEntity>{a});  // no static body, no sensor
        EXPECT_EQ(list(c->entered, c->entered_count), std::vector<EcsEntity>{a});
        sensor_frame(w);
        c = contacts_of(w, sensor);
        EXPECT_EQ(list(c->contacts, c->count), std::vector<EcsEntity>{a});
        EXPECT_EQ(c->entered_count, 0u);
        EXPECT_EQ(c->exited_count, 0u);
        // a leaves and far arrives.
        ColliderBody moved = sphere_at({10, 0, 0}, 0.5f);
        // ecs_set writes the whole component, so the mover is rebuilt with sphere_at. At distance
        // 10 it is out of reach, while the other body at 1.5 is within 2.5; one frame must report
        // both changes.
        ecs_set(w, a, ids.body, &moved);
        moved = sphere_at({1.5f, 0, 0}, 0.5f);
        ecs_set(w, far, ids.body, &moved);
        sensor_frame(w);
        c = contacts_of(w, sensor);
        EXPECT_EQ(list(c->contacts, c->count), std::vector<EcsEntity>{far});
        EXPECT_EQ(list(c->entered, c->entered_count), std::vector<EcsEntity>{far});
        EXPECT_EQ(list(c->exited, c->exited_count), std::vector<EcsEntity>{a});
        // Disabled: everything exits once.
        const PhysicsSensor off = {0};
        ecs_set(w, sensor, ids.sensor, &off);
        sensor_frame(w);
        c = contacts_of(w, sensor);
        EXPECT_EQ(c->count, 0u);
        EXPECT_EQ(list(c->exited, c->exited_count), std::vector<EcsEntity>{far});
        sensor_frame(w);
        EXPECT_EQ(contacts_of(w, sensor)->exited_count, 0u);
    });
}

TEST(PhysicsSensor, TwentyTouchingKeepTheSixteenLowestIdsOnAnyLaneCount) {
    for (u32 lanes : {1u, 4u, 16u}) {
        SCOPED_TRACE(lanes);
        static EcsEntity sensor;
        static std::vector<EcsEntity> bodies;
        with_sensors(lanes, [&](EcsWorld* w, u32 lane) {
            const SensorIds ids = sensor_ids(w);
            if (lane == 0) {
                // The vector is static and outlives each lane count, so the ids of the previous
                // world have to go first.
                bodies.clear();
                // Radius 5 reaches all twenty: x runs from -4 to 4 and y from -1 to 1, so the
                // farthest centre is about 4.12 away, under 5.5. For i = 1 the body lands at (3,
                // 1, 0).
                sensor = placed(w, ids, {0, 0, 0}, 5.0f);
                ecs_physics_sensor_add(w, sensor);
                // Scattered over the grid's cells so the query meets them in no particular order.
                for (i32 i = 0; i < 20; ++i)
                    bodies.push_back(placed(w, ids, {(f32)((i * 7) % 9) - 4.0f, (f32)((i * 5) % 3) - 1.0f, 0}, 0.5f));
            }
            sensor_frame(w);
            sensor_frame(w);
            // Lane 0 may read the contacts only after every lane has left the second frame.
            sync();
            if (lane == 0) {
                const PhysicsSensorContacts* c = contacts_of(w, sensor);
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->count, 16u);
                EXPECT_EQ(c->dropped, 4u);
                // The expected ids come from the entities really created, so the test does not
                // depend on how the world numbers them. Of twenty, sixteen stay and four count as
                // dropped.
                std::vector<EcsEntity> want = bodies;
                std::sort(want.begin(), want.end());
                want.resize(16);
                EXPECT_EQ(list(c->contacts, c->count), want);
            }
        });
    }
}
