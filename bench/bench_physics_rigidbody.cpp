// The rigid-body module on 16 lanes: three figures.
// 1. A step of 4,096 awake boxes over static ground through ecs_rigidbody_step against the
//    physics_world_step it runs on the same prepared states and stream: per rep the step's whole
//    time over the world step's own time inside it (goal: at most 1.3x: the module's own work
//    around the solve - the dynamic layer, pairs and narrowphase, poses, sleep and write-back -
//    is a few passes over the bodies and their pairs, small beside a solve of several iterations).
//    That own work is printed beside it, whole and by its largest phases.
// 2. A chassis on four wheels against the same chassis resting on the ground without wheels, one
//    step each, alternating rep by rep (goal: at most 2x).
// 3. A pile of 16,384 boxes stepped by the module from a one-lane scope with 15 idle job lanes (the
//    engine frame's model) against the same pile on a run of one thread, alternating rep by rep
//    (goal: at least 4x: a resting pile has enough bodies and contacts for every lane); both piles
//    must stay bit-identical. Beside it: the phases the step runs on its main lane alone, timed in
//    the one-lane run, with the scaling they leave at most, and the time the wide phases take on
//    the lanes over an even share of their one-lane time (what the lanes lose waiting at the
//    step's meetings and the solver's per-colour barriers).
// The first two figures are taken in the engine frame's model on 16 lane threads.
// Sleeping is held off (sleep time 1e9 s) so every rep simulates every body.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/ecs/ecs_rigidbody.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/lane_scope.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"

static const u32 LANES = bench_lanes_up_to(16);
static const u32 REPS = 15;
static const f32 DT = 1.0f / 60.0f;

struct World {
    EcsWorld* w;
    std::vector<EcsEntity> bodies;
};

struct Shared {
    World step4k, wheels, plain, pile16, pile1;
    std::vector<double> step_seconds, solve_seconds, wheel_seconds, plain_seconds, wide_seconds, narrow_seconds;
    std::vector<double> pairs_seconds, layer_seconds, wide_serial_seconds, narrow_serial_seconds;
    i32 awake4k = 0, pile_awake = 0, contact_wheels = 0, pile_differs = 0;
};
static Shared g;

static EcsWorld* make_world() {
    EcsWorld* w = ecs_world_create(nullptr);
    EcsRigidBodyWorldDesc d = {};
    const u32 cells[3] = {8, 1, 8};
    physics_step_settings_default(&d.settings, aabb{{-96, -16, -96}, {96, 240, 96}}, cells);
    d.settings.sleep_time = 1e9f;
    d.arena_reserve = QV_MB(512);  // the contact cache of a 16k pile
    ecs_rigidbody_init(w, &d);
    return w;
}

static EcsEntity placed(EcsWorld* w, vec3 half, vec3 at) {
    const u64 collider = ecs_component_register(w, sizeof(ColliderBody), alignof(ColliderBody), "ColliderBody");
    const EcsEntity e = ecs_new_entity(w);
    ColliderBody b = {};
    b.collider.type = ColliderType_Box;
    b.collider.box.half_size = half;
    b.pos = at;
    b.rot = {0, 0, 0, 1};
    b.scale = 1.0f;
    b.filter.category = 1;
    b.filter.mask = 0xffffffffu;
    ecs_set(w, e, collider, &b);
    const WorldTransform t = {at, {0, 0, 0, 1}, {1, 1, 1}};
    ecs_set(w, e, ecs_transform_ids(w).world, &t);
    return e;
}

static void ground(EcsWorld* w) {
    const EcsEntity e = placed(w, {90, 1, 90}, {0, -1, 0});
    const StaticBody s = {};
    ecs_set(w, e, ecs_component_register(w, sizeof(StaticBody), alignof(StaticBody), "StaticBody"), &s);
}

static EcsEntity body(EcsWorld* w, vec3 half, vec3 at, f32 mass) {
    const EcsEntity e = placed(w, half, at);
    RigidBody b = {};
    b.mass = mass;
    b.friction = 0.5f;
    ecs_rigidbody_body_add(w, e, &b);
    return e;
}

// n boxes in columns of `high` over a square.
static void pile(World* out, i32 n, i32 high) {
    out->w = make_world();
    ground(out->w);
    const i32 side = (i32)ceilf(sqrtf((f32)n / (f32)high));
    for (i32 i = 0; i < n; ++i) {
        const i32 col = i / high, level = i % high;
        const vec3 at = {-side * 0.6f + 1.2f * (f32)(col % side), 0.45f + 0.95f * (f32)level, -side * 0.6f + 1.2f * (f32)(col / side)};
        out->bodies.push_back(body(out->w, {0.45f, 0.45f, 0.45f}, at, 1.0f));
    }
}

static void vehicle(World* out, b32 with_wheels) {
    out->w = make_world();
    ground(out->w);
    const EcsEntity chassis = body(out->w, {0.9f, 0.25f, 2.0f}, {0, with_wheels ? 0.9f : 0.25f, 0}, 1000.0f);
    out->bodies.push_back(chassis);
    if (!with_wheels) return;
    const vec3 corners[4] = {{-0.8f, 0, 1.5f}, {0.8f, 0, 1.5f}, {-0.8f, 0, -1.5f}, {0.8f, 0, -1.5f}};
    for (const vec3& c : corners) {
        RigidBodyWheel wh = {};
        wh.chassis = chassis;
        physics_wheel_settings_default(&wh.settings);
        wh.settings.attach = c;
        wh.settings.stiffness = 30000.0f;
        wh.settings.damping = 3000.0f;
        wh.tire_weight = 1.0f;
        wh.ground_weight = 1.0f;
        wh.ground_friction = 1.0f;
        out->bodies.push_back(ecs_rigidbody_wheel_add(out->w, &wh));
    }
}

// The step's phases run by its main lane alone, ms summed over the steps: its preparation, the
// constraint emission, the world step's colouring and stream merge, the sleep update and the caches.
static double main_lane_ms(const EcsRigidBodyWorld* rw) {
    return rw->stat_prepare_ms + rw->stat_constraints_ms + rw->stat_colour_ms + rw->stat_merge_ms +
           rw->stat_sleep_ms + rw->stat_caches_ms;
}

// One step, timed.
static double timed_step(EcsWorld* w) {
    const double t0 = bench_seconds();
    ecs_rigidbody_step(w, DT);
    return bench_seconds() - t0;
}

// The worlds are made and settled, and the first two figures taken, on lane 0 of a run of 16 lane
// threads with one default lane: the engine frame's model, the other threads idle job lanes.
static void first_figures() {
    pile(&g.step4k, 4096, 4);
    vehicle(&g.wheels, 1);
    vehicle(&g.plain, 0);
    pile(&g.pile16, 16384, 8);
    pile(&g.pile1, 16384, 8);
    for (i32 i = 0; i < 60; ++i) {
        ecs_rigidbody_step(g.step4k.w, DT);
        ecs_rigidbody_step(g.wheels.w, DT);
        ecs_rigidbody_step(g.plain.w, DT);
    }
    for (i32 i = 0; i < 10; ++i) {
        ecs_rigidbody_step(g.pile16.w, DT);
        ecs_rigidbody_step(g.pile1.w, DT);
    }
    for (u32 rep = 0; rep < REPS; ++rep) {
        EcsRigidBodyWorld* rw = ecs_rigidbody_world(g.step4k.w);
        const f64 solve0 = rw->stat_solve_ms, pairs0 = rw->stat_pairs_ms, layer0 = rw->stat_layer_ms;
        g.step_seconds.push_back(timed_step(g.step4k.w));
        g.solve_seconds.push_back((rw->stat_solve_ms - solve0) * 1e-3);
        g.pairs_seconds.push_back((rw->stat_pairs_ms - pairs0) * 1e-3);
        g.layer_seconds.push_back((rw->stat_layer_ms - layer0) * 1e-3);
        const b32 wheels_first = rep % 2 == 0;
        const double a = timed_step(wheels_first ? g.wheels.w : g.plain.w);
        const double b = timed_step(wheels_first ? g.plain.w : g.wheels.w);
        g.wheel_seconds.push_back(wheels_first ? a : b);
        g.plain_seconds.push_back(wheels_first ? b : a);
        tctx_reset_arenas();
    }
    g.awake4k = ecs_rigidbody_world(g.step4k.w)->active_count;
    const u64 ws = ecs_component_register(g.wheels.w, sizeof(RigidBodyWheelState), alignof(RigidBodyWheelState),
                                          "RigidBodyWheelState");
    for (size_t i = 1; i < g.wheels.bodies.size(); ++i)
        g.contact_wheels += ((const RigidBodyWheelState*)ecs_get(g.wheels.w, g.wheels.bodies[i], ws))->state.contact != 0;
}

// The same pile stepped from a one-lane scope with 15 idle job lanes and on a run of one thread.
static void pile_figures() {
    // Each fresh run steps once to warm its lanes' arenas, then once timed.
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            return bench_lanes_run(LANES, [&] {
                timed_step(g.pile16.w);
                const double s0 = main_lane_ms(ecs_rigidbody_world(g.pile16.w));
                const double t = timed_step(g.pile16.w);
                g.wide_serial_seconds.push_back((main_lane_ms(ecs_rigidbody_world(g.pile16.w)) - s0) * 1e-3);
                return t;
            });
        },
        [&] {
            return bench_lanes_run(1, [&] {
                timed_step(g.pile1.w);
                const double s0 = main_lane_ms(ecs_rigidbody_world(g.pile1.w));
                const double t = timed_step(g.pile1.w);
                g.narrow_serial_seconds.push_back((main_lane_ms(ecs_rigidbody_world(g.pile1.w)) - s0) * 1e-3);
                return t;
            });
        });
    g.wide_seconds = runs.figures[0];
    g.narrow_seconds = runs.figures[1];
    g.pile_awake = ecs_rigidbody_world(g.pile16.w)->active_count + ecs_rigidbody_world(g.pile1.w)->active_count;
    const u64 wt = ecs_transform_ids(g.pile16.w).world;
    for (size_t i = 0; i < g.pile16.bodies.size(); ++i) {
        const WorldTransform* a = (const WorldTransform*)ecs_get(g.pile16.w, g.pile16.bodies[i], wt);
        const WorldTransform* b = (const WorldTransform*)ecs_get(g.pile1.w, g.pile1.bodies[i], wt);
        if (memcmp(&a->position, &b->position, sizeof(a->position)) != 0) ++g.pile_differs;
    }
}

int main() {
    bench_lanes_run(LANES, first_figures);
    pile_figures();
    BENCH_CHECK(g.awake4k == 4096, "%d of 4096 bodies were simulated", g.awake4k);
    BENCH_CHECK(g.pile_awake == 2 * 16384, "%d of 32768 pile bodies were simulated", g.pile_awake);
    BENCH_CHECK(g.pile_differs == 0, "%d pile bodies differ between 16 lanes and 1 lane", g.pile_differs);
    BENCH_CHECK(g.contact_wheels == 4, "%d of 4 wheels stand on the ground", g.contact_wheels);
    bench_print("rigidbody_step_4k", bench_median(g.step_seconds) * 1e3, "ms", 3);
    bench_print("rigidbody_world_step_4k", bench_median(g.solve_seconds) * 1e3, "ms", 3);
    std::vector<double> outside(g.step_seconds.size());
    for (size_t i = 0; i < outside.size(); ++i) outside[i] = g.step_seconds[i] - g.solve_seconds[i];
    const double outside_share = bench_median_ratio(outside, g.solve_seconds);
    const std::string step_why = bench_name("the module's own work outside the world step takes %.2fx the world "
                                            "step's time, rows beside",
                                            outside_share);
    bench_print_goal("rigidbody_step_over_world_step_4k", bench_median_ratio(g.step_seconds, g.solve_seconds),
                "x", bench_at_most(1.3), 2, step_why.c_str());
    bench_print("rigidbody_module_work_outside_world_step_4k", bench_median(outside) * 1e3,
                "ms (layer, pairs and narrowphase, poses, sleep, caches, write-back)", 3);
    bench_print("rigidbody_module_pairs_and_narrowphase_4k", bench_median(g.pairs_seconds) * 1e3, "ms", 3);
    bench_print("rigidbody_module_dynamic_layer_4k", bench_median(g.layer_seconds) * 1e3, "ms", 3);
    bench_print("rigidbody_chassis_4_wheels", bench_median(g.wheel_seconds) * 1e6, "us", 1);
    bench_print("rigidbody_chassis_no_wheels", bench_median(g.plain_seconds) * 1e6, "us", 1);
    bench_print_goal("rigidbody_wheels_over_plain", bench_median_ratio(g.wheel_seconds, g.plain_seconds), "x", bench_at_most(2));
    bench_print(bench_name("rigidbody_pile_16k_%u_lanes", LANES), bench_median(g.wide_seconds) * 1e3, "ms", 2);
    bench_print("rigidbody_pile_16k_1_lane", bench_median(g.narrow_seconds) * 1e3, "ms", 2);
    // The bounds beside the goal: the main-lane phases' share of the one-lane step caps the scaling
    // at 1 / (share + (1 - share) / lanes); the rest of the wide step against an even split of the
    // rest of the one-lane step says what the lanes lose at the meetings and barriers.
    std::vector<double> wide_rest(g.wide_seconds.size()), narrow_rest(g.narrow_seconds.size());
    for (size_t i = 0; i < wide_rest.size(); ++i) wide_rest[i] = g.wide_seconds[i] - g.wide_serial_seconds[i];
    for (size_t i = 0; i < narrow_rest.size(); ++i) narrow_rest[i] = (g.narrow_seconds[i] - g.narrow_serial_seconds[i]) / LANES;
    const double serial_share = bench_median_ratio(g.narrow_serial_seconds, g.narrow_seconds);
    const double ceiling = 1.0 / (serial_share + (1.0 - serial_share) / LANES);
    const double over_even = bench_median_ratio(wide_rest, narrow_rest);
    const std::string pile_why = bench_name("the wide phases take %.2fx an even share of their one-lane time (waits at "
                                            "the step's meetings and the per-colour barriers), rows beside",
                                            over_even);
    bench_print_goal("rigidbody_pile_16k_speedup", bench_median_ratio(g.narrow_seconds, g.wide_seconds), "x",
                     bench_at_least(4), 2, pile_why.c_str());
    bench_print("rigidbody_pile_16k_1_lane_main_lane_phases", bench_median(g.narrow_serial_seconds) * 1e3,
                "ms (prepare, constraints, colouring, merge, sleep, caches)", 2);
    bench_print(bench_name("rigidbody_pile_16k_%u_lanes_main_lane_phases", LANES),
                bench_median(g.wide_serial_seconds) * 1e3, "ms", 2);
    bench_print(bench_name("rigidbody_pile_16k_speedup_ceiling_%u_lanes", LANES), ceiling,
                "x (1 / (s + (1 - s) / lanes), s the main-lane phases' share of the one-lane step)", 2);
    bench_print(bench_name("rigidbody_pile_16k_%u_lanes_wide_phases_over_even_share", LANES), over_even,
                "x (the wide step less its main-lane phases, over the same part of the one-lane step / lanes)", 2);
    for (World* w : {&g.step4k, &g.wheels, &g.plain, &g.pile16, &g.pile1}) ecs_world_destroy(w->w);
    return 0;
}
