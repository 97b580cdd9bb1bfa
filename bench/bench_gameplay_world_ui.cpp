// World UI occlusion: projecting and consolidating 1000 occluded elements over a layer of 10,000
// boxes, each element re-testing its ray one frame in three, against casting all 1000 rays every
// frame (goal: at most 0.5x the time of the rays alone). One lane; 30 frames a rep; the variants
// alternate rep by rep with the starting one rotating, and the figure is the median of per-rep
// ratios. Before timing, the elements' occlusion after a full cycle must equal the rays' answers.
#include <math.h>

#include <vector>

#include "bench/bench_support.h"
#include "gameplay_blocks/src/gameplay/world_ui/world_ui.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/entrypoint/qv_engine.h"

static const u32 BOXES = 10000;
static const u32 ELEMENTS = 1000;
static const u32 FRAMES = 30;
static const u32 REPS = 11;

static EngineContext g_app;

struct Scene {
    std::vector<ColliderBody> bodies;
    Allocator allocator;
    CollisionLayer layer;
    std::vector<vec3> points;
    std::vector<EcsEntity> entities;
    EcsWorld* world;
    vec3 eye;
};
static Scene g;

static void frame(EcsWorld* w) {
    ecs_scope_begin(w);
    world_ui_schedule(w);
    ecs_flush_frame(w, 1.0f / 60.0f);
    ecs_scope_end(w);
    // The view resolves no occluder layer of its own here (no physics module): it is the bench's.
    WorldUiView* view = (WorldUiView*)ecs_resource_get(w, ecs_resource_find(w, "WorldUiView"));
    view->occluder = &g.layer;
}

static u32 cast_all() {
    u32 hits = 0;
    const f32 skin = 0.02f;
    for (const vec3& p : g.points) {
        const vec3 d = {p.x - g.eye.x, p.y - g.eye.y, p.z - g.eye.z};
        const f32 dist = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        const f32 k = (dist - skin) / dist;
        const vec3 end = {g.eye.x + d.x * k, g.eye.y + d.y * k, g.eye.z + d.z * k};
        PhysicsRayHit hit;
        i32 body = -1;
        hits += collision_layer_raycast(g.eye, end, &g.layer, 0, &hit, &body);
    }
    return hits;
}

static void entry(u32) {
    BenchRng rng = {0x1234567u};
    Arena* arena = arena_create_raw(QV_MB(512), QV_MB(4));
    arena_allocator(&g.allocator, arena);
    for (u32 i = 0; i < BOXES; ++i) {
        ColliderBody b = {};
        b.collider.type = ColliderType_Box;
        b.collider.box = BoxCollider{vec3{0, 0, 0}, vec3{rng.next(0.3f, 2), rng.next(0.5f, 4), rng.next(0.3f, 2)}};
        b.pos = vec3{rng.next(-100, 100), rng.next(-2, 2), rng.next(-100, 100)};
        b.rot = quat{0, 0, 0, 1};
        b.scale = 1;
        g.bodies.push_back(b);
    }
    CollisionLayerDesc desc = {};
    desc.bounds = {{-120, -20, -120}, {120, 20, 120}};
    desc.cells[0] = 8;
    desc.cells[1] = 1;
    desc.cells[2] = 8;
    collision_layer_build(&g.layer, g.bodies.data(), (i32)g.bodies.size(), &desc, &g.allocator);

    g_app.width = 1280;
    g_app.height = 720;
    qv_engine_set_context(&g_app);
    EcsWorld* w = ecs_world_create(nullptr);
    g.world = w;
    ecs_input_init(w);
    world_ui_init(w, nullptr);
    g.eye = vec3{0, 60, 160};
    Camera cam = {};
    CameraDesc cd = {};
    cd.position = g.eye;
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, 1280, 720);
    const EcsEntity ce = ecs_new_entity(w);
    ecs_set(w, ce, ecs_camera_component(w), &cam);
    for (u32 i = 0; i < ELEMENTS; ++i) {
        WorldUi el = {};
        el.kind = WORLD_UI_NAMETAG;
        el.occlude = 1;
        el.offset = vec3{rng.next(-90, 90), rng.next(0, 3), rng.next(-90, 90)};
        WorldUiLabel l = {};
        const EcsEntity e = ecs_new_entity(w);
        world_ui_add(w, e, &el, &l);
        g.points.push_back(el.offset);
        g.entities.push_back(e);
    }
    // A full cycle of the interval, then the occlusion flags equal the rays' answers.
    for (u32 f = 0; f < 4; ++f) frame(w);
    u32 occluded = 0;
    for (EcsEntity e : g.entities) occluded += world_ui_get_screen(w, e)->occluded;
    const u32 rays = cast_all();
    BENCH_CHECK(occluded == rays, "world UI occluded %u elements, the rays %u", occluded, rays);
    BENCH_CHECK(rays > ELEMENTS / 10, "only %u of %u elements are occluded: the scene tests too little", rays, ELEMENTS);

    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            for (u32 f = 0; f < FRAMES; ++f) frame(w);
        },
        [&] {
            u32 n = 0;
            for (u32 f = 0; f < FRAMES; ++f) n += cast_all();
            bench_consume(n);
        });
    bench_print("world_ui_occluded_elements", (double)occluded, "of 1000", 0);
    bench_print("world_ui_frame", runs.median(0) / FRAMES * 1e6, "us");
    bench_print("rays_frame", runs.median(1) / FRAMES * 1e6, "us");
    bench_print_ratio("world_ui_vs_all_rays", runs, 0, 1, bench_at_most(0.5));
    ecs_world_destroy(w);
    qv_engine_set_context(nullptr);
    arena_destroy(arena);
}

int main() {
    bench_run_one_lane(QV_MB(256), entry);
    return 0;
}
