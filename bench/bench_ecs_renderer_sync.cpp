// Instance synchronisation: 10,000 entities with a submesh instance, WorldTransform and
// EcsVisibility in one table all move; the bridge's sync_submesh_instances_system, queued alone
// and flushed as the engine frame flushes (lane 0 of a scope of one lane, with 15, 3 or no idle
// job lanes the flush may wake), sends their visibility, shadow flag, sort priority and
// transform to the renderer. The peer is a plain loop of renderer_set_instance_transform over the
// same handles with transforms laid out in an array beforehand, on one thread. Each side moves
// every instance to a place it has not been (the renderer skips unchanged transforms); only the
// sending is timed (the flush included for the system). The thread counts and the peer alternate
// rep by rep with the starting one rotating; the ratio is the median of per-rep ratios (the
// machine is shared with other builds: read the spread). An instance that does not end where it
// was sent fails the run.
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_lanes.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/renderer.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static const u32 INSTANCES = 10000;
static const u32 REPS = 31;
static const u32 SPACING = 4;  // metres between rows of instances

static Renderer* g_renderer;
static std::vector<u64> g_handles;
static EcsWorld* g_world;
static u32 g_system;
static EcsEntity g_marker;  // one entity of the instances' table
static std::vector<WorldTransform*> g_rows;  // each handle's WorldTransform in the world's column
static u32 g_moves;                           // moves made so far: each goes to places of its own

static const u32 FLUSHES_PER_REP = 3;

// Where instance i goes in move m: every move a place of its own.
static RendererTransform place(u32 i, u32 move) {
    const f32 step = (f32)(move + 1);
    return RendererTransform{vec3{(f32)(i % 100) * SPACING + step, 0.0f, (f32)(i / 100) * SPACING}, quat{0, 0, 0, 1},
                             vec3{1, 1, 1}};
}

static void check_placed(const char* who, u32 move) {
    for (u32 i = 0; i < INSTANCES; i += 997) {
        const RendererInstance* inst = renderer_get_instance(g_renderer, g_handles[i]);
        const RendererTransform want = place(i, move);
        BENCH_CHECK(inst && inst->position.x == want.position.x && inst->position.z == want.position.z,
                    "%s: instance %u at %f, sent to %f", who, i, inst ? (double)inst->position.x : -1.0,
                    (double)want.position.x);
    }
}

static void build_world() {
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_GB(1);
    g_world = ecs_world_create(&desc);
    EcsWorld* w = g_world;
    ecs_resource_set(w, ecs_resource_declare(w, "RendererState"), g_renderer);
    const EcsRendererIds ids = ecs_renderer_ids(w);
    std::vector<EcsSubMeshInstance> inst(INSTANCES);
    std::vector<WorldTransform> worlds(INSTANCES);
    for (u32 i = 0; i < INSTANCES; ++i) {
        inst[i].instance = g_handles[i];
        worlds[i] = ecs_transform_identity();
    }
    const EcsVisibility visible = {1, 1, 0};
    EcsSpawnColumn cols[3] = {{ids.submesh_instance, inst.data(), 0, nullptr, nullptr},
                              {ids.world, worlds.data(), 0, nullptr, nullptr},
                              {ids.visibility, &visible, 1, nullptr, nullptr}};
    EcsSpawnBlock block = {0, INSTANCES, cols, 3};
    ecs_spawn_block(w, &block);
    // Each handle's row (the world's rows, found by their instance).
    g_rows.assign(INSTANCES, nullptr);
    for (i32 t = 0; t < w->table_count; ++t) {
        EcsTable* table = ecs_table_get(w, t);
        if (!ecs_table_has(table, ids.submesh_instance)) continue;
        for (i32 r = 0; r < table->rows; ++r) {
            const EcsEntity e = table->entities[r];
            g_marker = e;
            const u64 h = ((const EcsSubMeshInstance*)ecs_get(w, e, ids.submesh_instance))->instance;
            g_rows[(u32)h - (u32)g_handles[0]] = (WorldTransform*)ecs_get(w, e, ids.world);
        }
    }
    for (u32 i = 0; i < INSTANCES; ++i) BENCH_CHECK(g_rows[i], "instance %u has no row", i);
    g_system = ecs_system_get_or_create(w, sync_submesh_instances_system, kSyncSubmeshInstanceTerms,
                                        (u32)(sizeof kSyncSubmeshInstanceTerms / sizeof kSyncSubmeshInstanceTerms[0]),
                                        ECS_LANES_CLAIMED, 0, "sync_submesh_instances_system")
                   ->index;
    ecs_system_get(w, g_system)->min_rows_per_lane = RENDER_SYNC_MIN_SUBMESH_ROWS_PER_LANE;  // as the bridge names it
}

static void flush(EcsWorld* w) {
    ecs_scope_begin(w);
    ecs_system_run(w, g_system);
    ecs_flush_frame(w, 1.0f / 60.0f);
    ecs_scope_end(w);
}

// One rep of the system as the engine frame runs it: on lane 0 of a scope of one lane, with
// threads - 1 idle job lanes. A world of its own, one untimed flush (the schedule is built and
// cached, as in every later frame of a game), then FLUSHES_PER_REP timed ones after untimed moves
// of every entity; the rep's figure is their median.
static double ours_rep(u32 threads) {
    return bench_lanes_run(
        threads,
        []() -> double {
            build_world();
            EcsWorld* w = g_world;
            const u64 world_id = ecs_renderer_ids(w).world;
            flush(w);
            std::vector<double> flushes;
            for (u32 k = 0; k < FLUSHES_PER_REP; ++k) {
                const u32 move = g_moves++;
                for (u32 i = 0; i < INSTANCES; ++i) {
                    const RendererTransform t = place(i, move);
                    *g_rows[i] = WorldTransform{t.position, {0, 0, 0, 1}, t.scale};
                }
                ecs_mark_changed(w, g_marker, world_id);  // the table's column moved
                const double t0 = bench_seconds();
                flush(w);
                flushes.push_back(bench_seconds() - t0);
                check_placed("the system", move);
            }
            ecs_world_destroy(w);  // the handles stay: no destructor releases them in this world
            g_world = nullptr;
            return bench_median(flushes);
        },
        QV_MB(256));
}

// The peer: a plain loop over the handles with the transforms laid out beforehand, on one thread.
static double peer_rep() {
    std::vector<RendererTransform> sent(INSTANCES);
    std::vector<double> loops;
    for (u32 k = 0; k < FLUSHES_PER_REP; ++k) {
        const u32 move = g_moves++;
        for (u32 i = 0; i < INSTANCES; ++i) sent[i] = place(i, move);
        const double t0 = bench_seconds();
        for (u32 i = 0; i < INSTANCES; ++i) renderer_set_instance_transform(g_renderer, g_handles[i], &sent[i]);
        loops.push_back(bench_seconds() - t0);
        check_placed("the plain loop", move);
    }
    return bench_median(loops);
}

int main() {
    bench_gpu_start();
    GpuRenderTarget output = bench_gpu_output_target(64, 64);
    RendererInitDesc rd = bench_gpu_renderer_desc(output, 64, 64);
    rd.max_submesh_instances = INSTANCES + 64;
    g_renderer = renderer_init(&rd);
    BENCH_CHECK(g_renderer, "no renderer");
    // One triangle: the instances' geometry is not what is measured.
    const vec3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const u16 indices[3] = {0, 1, 2};
    SubMeshDesc md = {};
    md.vertex_count = 3;
    md.index_count = 3;
    md.index_format = GPU_INDEX_FORMAT_U16;
    md.indices = indices;
    md.positions = positions;
    md.normals = normals;
    md.bounds = aabb{vec3{0, 0, 0}, vec3{1, 1, 0}};
    const u64 submesh = create_submesh(g_renderer, &md);
    BENCH_CHECK(submesh, "the renderer refused the triangle");
    for (u32 i = 0; i < INSTANCES; ++i) {
        RendererInstanceDesc d = {};
        d.submesh = submesh;
        d.material = g_renderer->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
        d.rotation = quat{0, 0, 0, 1};
        d.scale = vec3{1, 1, 1};
        g_handles.push_back(renderer_instantiate(g_renderer, &d));
        BENCH_CHECK(g_handles.back(), "instance %u refused", i);
        BENCH_CHECK((u32)g_handles.back() == (u32)g_handles[0] + i, "instance slots are not consecutive");
    }
    const u32 threads[3] = {WIDE_LANES, 4, 1};
    const BenchRuns runs = bench_alternate(
        REPS, [] { return ours_rep(WIDE_LANES); }, [] { return ours_rep(4); }, [] { return ours_rep(1); },
        [] { return peer_rep(); });
    bench_print("sync_10k_plain_loop_run", runs.median(3) * 1e9 / INSTANCES, "ns/instance");
    for (u32 v = 0; v < 3; ++v) {
        bench_print(bench_name("sync_10k_moving_%u_lanes", threads[v]), runs.median(v) * 1e9 / INSTANCES,
                    "ns/instance");
        bench_print_ratio(bench_name("sync_10k_%u_lanes_time_vs_plain_loop", threads[v]), runs, v, 3, bench_at_most(1.5));
    }
    bench_print_ratio(bench_name("sync_10k_%u_lanes_speed_vs_1_lane", WIDE_LANES), runs, 2, 0, bench_name("1 lane's time over %u lanes'", WIDE_LANES).c_str(), bench_at_least(0.95));
    bench_print_ratio("sync_10k_4_lanes_speed_vs_1_lane", runs, 2, 1, "1 lane's time over 4 lanes'", bench_at_least(0.95));
    for (u64 h : g_handles) renderer_destroy_instance(g_renderer, h);
    renderer_destroy(g_renderer);
    gpu_destroy_render_target(output);
    gpu_shutdown();
    return 0;
}
