// Follow cameras against their bare queries: one lane updates 1000 follow cameras (boom cast of
// radius 0.3 and ground ray on) among 10,000 static boxes, each rep from the same saved records,
// and the peer runs, for every camera, the same sphere cast along its boom and the same ground
// ray alone (goal: the updates take at most 1.3x the peer's time). The variants alternate rep by rep.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "gameplay_blocks/src/gameplay/camera_rig/camera_rig.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/lib/rng.h"

#define CAMERAS 1000u
#define BOXES 10000u
#define REPS 21u
#define DT (1.0f / 60.0f)

namespace {

void static_box(EcsWorld* w, vec3 c, vec3 half) {
    const EcsEntity e = ecs_new_entity(w);
    WorldTransform t = {c, EcsQuat{0, 0, 0, 1}, vec3{1, 1, 1}};
    ecs_set(w, e, ECS_COMPONENT_ID(w, WorldTransform), &t);
    EcsCollider col = {};
    col.collider.type = ColliderType_Box;
    col.collider.box = BoxCollider{vec3{0, 0, 0}, half};
    ecs_set(w, e, ECS_COMPONENT_ID(w, EcsCollider), &col);
    const StaticBody s = {1};
    ecs_set(w, e, ECS_COMPONENT_ID(w, StaticBody), &s);
}

struct Query {
    vec3 from, to;  // the boom cast
    vec3 camera;    // where the ground ray starts from
};

void entry(u32) {
    EcsWorld* w = ecs_world_create(nullptr);
    CollisionLayerDesc desc = {};
    desc.bounds = {{-128, -8, -128}, {128, 8, 128}};
    desc.cells[0] = desc.cells[2] = 64;
    desc.cells[1] = 1;
    ecs_physics_init(w, &desc);
    Rng rng;
    rng_seed(&rng, 0x9E3779B9u);
    static_box(w, vec3{0, -0.5f, 0}, vec3{120, 0.5f, 120});
    for (u32 i = 0; i < BOXES - 1; ++i) {
        const f32 x = -110.0f + (f32)(i % 100) * 2.2f, z = -110.0f + (f32)(i / 100) * 2.2f;
        const f32 h = rng_range_f32(&rng, 0.3f, 2.5f);
        static_box(w, vec3{x, h, z}, vec3{rng_range_f32(&rng, 0.2f, 0.6f), h, rng_range_f32(&rng, 0.2f, 0.6f)});
    }
    // The colliders' bodies are made in one frame and gathered into the layer in the next.
    for (u32 f = 0; f < 2; ++f) {
        ecs_scope_begin(w);
        ecs_physics_schedule_colliders(w);
        ecs_physics_schedule_build(w);
        ecs_flush_frame(w, DT);
        ecs_scope_end(w);
    }
    const CollisionLayer* layer = ecs_physics_static_layer(w);
    BENCH_CHECK(layer && layer->body_count == (i32)BOXES, "the static layer holds %d bodies, not %u",
                layer ? layer->body_count : -1, BOXES);

    std::vector<CameraFollow> saved(CAMERAS), work(CAMERAS);
    std::vector<CameraRigInput> inputs(CAMERAS);
    std::vector<Camera> cams(CAMERAS);
    std::vector<Query> queries(CAMERAS);
    CameraRigState state = {};
    for (u32 i = 0; i < CAMERAS; ++i) {
        CameraRigInput& in = inputs[i];
        in.has_target = 1;
        in.target_position = vec3{rng_range_f32(&rng, -100, 100), 0.0f, rng_range_f32(&rng, -100, 100)};
        in.look_x = 0.01f;
        CameraFollow& f = saved[i];
        f = CameraFollow{};
        f.yaw = rng_range_f32(&rng, -3.1f, 3.1f);
        f.pitch = rng_range_f32(&rng, 0.1f, 0.6f);
        f.focus_height = 1.6f;
        f.boom_radius = 0.3f;
        f.ground_clearance = 0.5f;
        f.min_distance = 1.0f;
        f.focus_lambda = 8;
        f.boom_in_lambda = 20;
        f.boom_out_lambda = 4;
        f.position_lambda = 10;
        cams[i].rot = quat{0, 0, 0, 1};
        // Place once, so the timed updates smooth as they would every frame.
        camera_follow_update(w, layer, &in, &cams[i], &f, &state, DT);
    }
    // The queries the timed updates make: the boom from the pivot (the focus: no shoulder) along
    // the boom direction for the wanted length, and the ray at the camera's position.
    for (u32 i = 0; i < CAMERAS; ++i) {
        CameraFollow f = saved[i];
        Camera c = cams[i];
        camera_follow_update(w, layer, &inputs[i], &c, &f, &state, DT);
        const f32 sy = sinf(f.yaw), cy = cosf(f.yaw), sp = sinf(f.pitch), cp = cosf(f.pitch);
        queries[i].from = f.focus;
        queries[i].to = vec3{f.focus.x + cp * sy * f.distance, f.focus.y + sp * f.distance, f.focus.z + cp * cy * f.distance};
        queries[i].camera = f.position;
    }
    Collider sphere = {};
    sphere.type = ColliderType_Sphere;
    sphere.sphere = SphereCollider{vec3{0, 0, 0}, 0.3f};

    u32 ours_pulled = 0, peer_hits = 0, peer_ground = 0;
    auto ours = [&] {
        memcpy(work.data(), saved.data(), sizeof(CameraFollow) * CAMERAS);
        u32 pulled = 0;
        for (u32 i = 0; i < CAMERAS; ++i) {
            Camera c = cams[i];
            camera_follow_update(w, layer, &inputs[i], &c, &work[i], &state, DT);
            pulled += work[i].boom < saved[i].distance - 0.01f;
        }
        ours_pulled = pulled;
    };
    auto peer = [&] {
        u32 hits = 0, ground = 0;
        for (u32 i = 0; i < CAMERAS; ++i) {
            const Query& q = queries[i];
            PhysicsCastHit hit;
            i32 index = 0;
            hits += collision_layer_shape_cast(&sphere, q.from, quat{0, 0, 0, 1}, 1.0f, q.to, layer, 0, &hit, &index);
            PhysicsRayHit ray;
            ground += collision_layer_raycast(vec3{q.camera.x, q.camera.y + 300.0f, q.camera.z},
                                              vec3{q.camera.x, q.camera.y - 300.0f, q.camera.z}, layer, 0, &ray, nullptr);
        }
        peer_hits = hits;
        peer_ground = ground;
    };
    ours();
    peer();
    BENCH_CHECK(ours_pulled > CAMERAS / 10, "only %u of %u booms were pulled in by the cast", ours_pulled, CAMERAS);
    BENCH_CHECK(peer_hits > CAMERAS / 10, "the bare casts hit only %u of %u times", peer_hits, CAMERAS);
    BENCH_CHECK(peer_ground == CAMERAS, "the ground rays found ground under %u of %u cameras", peer_ground, CAMERAS);
    const BenchRuns runs = bench_alternate(REPS, ours, peer);
    bench_print("follow_updates_1000", runs.median(0) * 1e3, "ms");
    bench_print("boom_cast_and_ground_ray_1000", runs.median(1) * 1e3, "ms");
    bench_print_ratio("follow_updates_vs_bare_queries", runs, 0, 1, bench_at_most(1.3));
    ecs_world_destroy(w);
}

}  // namespace

int main() {
    bench_run_one_lane(QV_MB(256), entry);
    return 0;
}
