// The ECS physics module's frame against bare layer builds: 10,000 static and 1,000 dynamic
// bodies on 16 lanes. Every frame one static body moves, so the module rebuilds the static layer
// too, and the peer builds the static and the dynamic layer from the same body snapshots with
// collision_layer_build. The figure is the median over reps of the module frame's time over the
// peer's (goal: at most 1.3x). Both run from a one-lane scope with 15 idle job lanes (the engine
// frame's model); the module frame on a run of one thread is the third variant (goal: 16 lanes at
// least 0.95x of one). The variants alternate rep by rep, each on a fresh run.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"

static const u32 LANES = bench_lanes_up_to(16);
static const u32 REPS = 21;
static const i32 STATIC_BODIES = 10000, DYNAMIC_BODIES = 1000;

struct Shared {
    EcsWorld* world;
    std::vector<ColliderBody> statics, dynamics;
    std::vector<EcsEntity> static_entities;
    CollisionLayerDesc desc;
    Arena* arena;
    Allocator allocator;
    CollisionLayer layers[2];
    std::vector<double> module_seconds, peer_seconds;
    i32 module_bodies;
};
static Shared g;

static ColliderBody body_at(f32 x, f32 z) {
    ColliderBody b = {};
    b.collider.type = ColliderType_Box;
    b.collider.box.half_size = {0.5f, 0.5f, 0.5f};
    b.pos = {x, 0, z};
    b.rot = {0, 0, 0, 1};
    b.scale = 1.0f;
    return b;
}

static u32 g_frame;

// One module frame, timed; one static body moves first, so the static layer's query reports a change.
static double module_frame(EcsWorld* w) {
    const u32 rep = g_frame++;
    const u64 body_id = ecs_component_register(w, sizeof(ColliderBody), alignof(ColliderBody), "ColliderBody");
    ColliderBody b = g.statics[rep % g.statics.size()];
    b.pos.y = (f32)(rep % 7) * 0.1f;
    ecs_set(w, g.static_entities[rep % g.static_entities.size()], body_id, &b);
    const double t0 = bench_seconds();
    ecs_scope_begin(w);
    ecs_physics_schedule_colliders(w);
    ecs_physics_schedule_build(w);
    ecs_flush_frame(w, 1.f / 60.f);
    ecs_scope_end(w);
    return bench_seconds() - t0;
}

static double peer_frame() {
    arena_reset(g.arena);
    const double t0 = bench_seconds();
    collision_layer_build(&g.layers[0], g.statics.data(), (i32)g.statics.size(), &g.desc, &g.allocator);
    collision_layer_build(&g.layers[1], g.dynamics.data(), (i32)g.dynamics.size(), &g.desc, &g.allocator);
    return bench_seconds() - t0;
}

// Lane 0 of a run of 16 lane threads: the world, and one frame that builds every layer once.
static void setup() {
    g.world = ecs_world_create(nullptr);
    EcsWorld* w = g.world;
    ecs_physics_init(w, &g.desc);
    const u64 body_id = ecs_component_register(w, sizeof(ColliderBody), alignof(ColliderBody), "ColliderBody");
    const u64 static_id = ecs_component_register(w, sizeof(StaticBody), alignof(StaticBody), "StaticBody");
    for (const ColliderBody& b : g.statics) {
        const EcsEntity e = ecs_new_entity(w);
        ecs_set(w, e, body_id, &b);
        const StaticBody s = {};
        ecs_set(w, e, static_id, &s);
        g.static_entities.push_back(e);
    }
    for (const ColliderBody& b : g.dynamics) ecs_set(w, ecs_new_entity(w), body_id, &b);
    module_frame(w);
}

// Each variant on a fresh run: one untimed frame warms the lanes' arenas, then one timed.
static double module_on(u32 threads) {
    return bench_lanes_run(threads, [] {
        module_frame(g.world);
        return module_frame(g.world);
    });
}

static double peer_on(u32 threads) {
    return bench_lanes_run(threads, [] {
        peer_frame();
        return peer_frame();
    });
}

int main() {
    g.desc.bounds = {{-256, -16, -256}, {256, 16, 256}};
    g.desc.cells[0] = 8;
    g.desc.cells[1] = 1;
    g.desc.cells[2] = 8;
    for (i32 i = 0; i < STATIC_BODIES; ++i) g.statics.push_back(body_at((f32)(i % 100) * 5.0f - 250.0f, (f32)(i / 100) * 5.0f - 250.0f));
    for (i32 i = 0; i < DYNAMIC_BODIES; ++i) g.dynamics.push_back(body_at((f32)(i % 40) * 12.0f - 240.0f, (f32)(i / 40) * 19.0f - 240.0f));
    g.arena = arena_create_raw(QV_GB(1), 0);
    arena_allocator(&g.allocator, g.arena);
    bench_lanes_run(LANES, setup);
    const BenchRuns runs = bench_alternate(
        REPS, [] { return module_on(LANES); }, [] { return peer_on(LANES); }, [] { return module_on(1); });
    g.module_seconds = runs.figures[0];
    g.peer_seconds = runs.figures[1];
    bench_lanes_run(1, [] {
        EcsWorld* w = g.world;
        g.module_bodies = ecs_physics_static_layer(w)->body_count +
                          ecs_physics_layer_get(w, ecs_physics_world(w)->dynamic_layer)->body_count;
    });
    BENCH_CHECK(g.module_bodies == STATIC_BODIES + DYNAMIC_BODIES, "the module's layers hold %d bodies",
                g.module_bodies);
    BENCH_CHECK(g.layers[0].body_count == STATIC_BODIES && g.layers[1].body_count == DYNAMIC_BODIES,
                "the bare builds hold %d and %d bodies", g.layers[0].body_count, g.layers[1].body_count);
    bench_print("physics_module_frame_11k", bench_median(g.module_seconds) * 1e3, "ms", 3);
    bench_print("physics_bare_layer_builds_11k", bench_median(g.peer_seconds) * 1e3, "ms", 3);
    bench_print_spread("physics_module_frame_over_bare_builds", bench_ratio_spread(g.module_seconds, g.peer_seconds),
                       "x", 3, nullptr, bench_at_most(1.3));
    bench_print("physics_module_frame_11k_1_lane", runs.median(2) * 1e3, "ms", 3);
    bench_print_ratio(bench_name("physics_module_frame_11k_%u_vs_1_lane", LANES), runs, 2, 0, "peer the same frame on 1 lane", bench_at_least(0.95));
    ecs_world_destroy(g.world);
    arena_destroy(g.arena);
    return 0;
}
