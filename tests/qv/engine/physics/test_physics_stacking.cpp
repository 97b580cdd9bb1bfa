// Stacks at the default settings: columns of unit cubes and a one-box-deep pyramid stand, a scene
// symmetric about the z = 0 plane stays in it, and every run repeats bit for bit on 1, 4 and 16 lanes.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "tests/qv/engine/physics/physics_scene.h"
#include "tests/qv/engine/physics/physics_test_util.h"
#include "tests/support/lane_context.h"

namespace {

void add_column(PhysicsScene* s, i32 count) {
    s->add_ground(pv3(0, -0.5f, 0), pv3(50, 0.5f, 50));
    for (i32 i = 0; i < count; ++i) s->add_box(pv3(0, 0.5f + (f32)i, 0), pv3(0.5f, 0.5f, 0.5f));
}

// A pyramid in the x-y plane, one box deep.
void add_flat_pyramid(PhysicsScene* s, i32 base) {
    s->add_ground(pv3(0, -0.5f, 0), pv3(100, 0.5f, 100));
    for (i32 row = 0; row < base; ++row)
        for (i32 i = 0; i < base - row; ++i)
            s->add_box(pv3(((f32)i - (f32)(base - row - 1) * 0.5f) * 1.05f, 0.5f + (f32)row, 0),
                       pv3(0.5f, 0.5f, 0.5f));
}

struct StackRun {
    std::vector<u8> bytes;
    vec3 top_settled;
    vec3 top_end;
    f32 max_abs_z;
};

StackRun run_stack(PhysicsScene* s, u32 lanes, i32 steps) {
    StackRun r = {};
    run_lanes(lanes, lanes, [&](u32 lane) {
        s->begin();
        for (i32 i = 0; i < steps; ++i) {
            s->step();
            if (lane == 0 && i == 59) r.top_settled = s->bodies.back().position;
        }
        s->end();
    }, QV_MB(64));
    r.top_end = s->bodies.back().position;
    for (const PhysicsSceneBody& b : s->bodies) r.max_abs_z = fmaxf(r.max_abs_z, fabsf(b.position.z));
    r.bytes.resize(s->bodies.size() * sizeof(PhysicsSceneBody));
    memcpy(r.bytes.data(), s->bodies.data(), r.bytes.size());
    return r;
}

// Runs the scene on 1, 4 and 16 lanes: the same bits each time, the top box still within 1 cm of
// where it had settled after one second, and every box still in the z = 0 plane.
void expect_stands(void (*build)(PhysicsScene*, i32), i32 size) {
    std::vector<u8> reference;
    for (u32 lanes : {1u, 4u, 16u}) {
        PhysicsScene s;
        build(&s, size);
        const StackRun r = run_stack(&s, lanes, 600);
        EXPECT_LT(physics_test_dist(r.top_end, r.top_settled), 0.01f) << size << " on " << lanes << " lanes";
        EXPECT_LT(r.max_abs_z, 0.01f) << size << " on " << lanes << " lanes";
        if (reference.empty()) reference = r.bytes;
        else EXPECT_TRUE(r.bytes == reference) << size << " on " << lanes << " lanes";
    }
}

}  // namespace

TEST(PhysicsStacking, ColumnsOfFifteenAndTwentyCubesStand) {
    for (i32 n : {15, 20}) expect_stands(add_column, n);
}

TEST(PhysicsStacking, AOneDeepPyramidOfTwoHundredTenBoxesStaysInItsPlane) {
    expect_stands(add_flat_pyramid, 20);
}
