// Scenes: loading a cooked scene of 100k entities (two blocks: roots, and children parented to
// them) on 1 and 16 lanes, from scene_load to the end of the ECS bracket that fills the rows,
// in entities per second; against ecs_spawn_block of the same rows with their references
// already resolved (the work the scene layer adds: the blob checks, the plan, the remapping).
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/engine/scene/scene_test_chunks.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static const u32 ENTITIES = 100000;
// A quarter are roots, so 25,000 roots carry 75,000 children, three for each root.
static const u32 ROOTS = ENTITIES / 4;
static const u32 REPS = 9;

// One instance shared by the lanes: lane 0 writes the world, arena and timings, and the other
// lanes read the world pointer only after the barrier that follows its creation.
struct BenchState {
    AssetSystem* assets;
    EcsWorld* world;
    Arena* arena;
    Allocator allocator;
    SceneSystem scenes;
    // The peer's columns: the same rows, references resolved for ids 385 onwards.
    std::vector<EcsStableId> sids;
    std::vector<LocalTransform> local;
    std::vector<EcsParent> parents;
    // Seconds per rep, one entry for each variant in each rep; main clears both between lane
    // counts.
    std::vector<double> scene_s, peer_s;
    // Entity count before any row is spawned, so that check can tell the spawned entities from
    // those the world starts with.
    i32 base_count;
    SceneComponentIds ids;
    u64 first;  // entities of a fresh world (its components)
};
static BenchState g;

// Builds the cooked blob with entity i under stable id 1000 + i: the first ROOTS go to block 0,
// the rest to block 1. main fills the peer's columns by the same formulas, which keeps the two
// variants comparable.
static std::vector<u8> bench_chunk() {
    TestChunk c;
    TestBlock roots, children;
    std::vector<LocalTransform> root_local, child_local;
    std::vector<EcsParent> child_parent;
    std::vector<SceneEntityTag> root_tag, child_tag;
    for (u32 i = 0; i < ENTITIES; ++i) {
        const b32 root = i < ROOTS;
        (root ? roots : children).sids.push_back(1000 + i);
        (root ? root_local : child_local).push_back(test_local((f32)i));
        (root ? root_tag : child_tag).push_back({0});
        // The parent is stored as a block and row, not an entity id: child 25,001 refers to block
        // 0, row 1.
        if (!root) child_parent.push_back({scene_local_ref_encode(0, i % ROOTS)});
    }
    roots.columns = {test_column("LocalTransform", root_local), test_column("SceneEntityTag", root_tag)};
    children.columns = {test_column("LocalTransform", child_local), test_column("EcsParent", child_parent),
                        test_column("SceneEntityTag", child_tag)};
    c.blocks = {roots, children};
    return test_chunk_bytes(c);
}

// Runs on lane 0 before the clock starts. The world and arena are new for each variant, so neither
// inherits rows from the one before.
static void fresh_world() {
    g.world = ecs_world_create(nullptr);
    ecs_transform_init(g.world, nullptr);
    g.arena = arena_create(QV_MB(16), QV_KB(64), __FILE__, __LINE__);
    arena_allocator(&g.allocator, g.arena);
    scene_init(&g.scenes, g.world, g.assets, &g.allocator);
    scene_component_ids(&g.ids, g.world);
    // Registered before base_count is read, so that whatever the registration adds is not counted
    // as loaded.
    ecs_component_register(g.world, 1, 1, "SceneIdx");
    g.base_count = ecs_entity_count(g.world);
    // Where the one reservation of either variant starts; the peer's references are resolved
    // here, outside its timing.
    g.first = g.world->index.max_index + 1;
    // parents is indexed by child, not by entity: element 25,001 is entity 50,001 and gets first +
    // 1.
    for (u32 i = 0; i < ENTITIES - ROOTS; ++i) g.parents[i].parent = g.first + (ROOTS + i) % ROOTS;
}

// The arena goes last because the scene system was given its allocator; the slots are released
// while the world still stands.
static void drop_world() {
    scene_shutdown(&g.scenes);
    for (u32 i = 0; i < g.scenes.slots.length; ++i) scene_slot_release(&g.scenes.slots.items[i]);
    scene_slot_release(&g.scenes.none_slot);
    ecs_world_destroy(g.world);
    arena_destroy(g.arena);
}

// Spawns the rows without the scene layer: one reservation covers both blocks, roots first, so a
// parent's id is the first id plus its row.
static void peer_spawn() {
    const SceneComponentIds& ids = g.ids;
    const u64 idx = ecs_component_register(g.world, 1, 1, "SceneIdx");
    static const u8 zero = 0;
    static const WorldTransform identity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    const u64 first = ecs_reserve_ids(g.world, ENTITIES);
    g.first = first;
    // The columns flagged 1 point at a single value for the whole block, the others at one element
    // per row. The roots have no parent, so their local transforms serve as their world transforms
    // too.
    EcsSpawnColumn roots[5] = {{idx, &zero, 1, nullptr, nullptr},
                               {ids.stable_id, g.sids.data(), 0, nullptr, nullptr},
                               {ids.local, g.local.data(), 0, nullptr, nullptr},
                               {ids.world, g.local.data(), 0, nullptr, nullptr},
                               {ids.tag, &zero, 1, nullptr, nullptr}};
    for (u32 i = 0; i < ENTITIES - ROOTS; ++i) g.parents[i].parent = first + (ROOTS + i) % ROOTS;
    EcsSpawnBlock a = {first, ROOTS, roots, 5};
    ecs_spawn_block(g.world, &a);
    // The stable ids and transforms skip the first ROOTS elements; parents holds children only and
    // starts at 0.
    EcsSpawnColumn children[8] = {{idx, &zero, 1, nullptr, nullptr},
                                  {ids.stable_id, g.sids.data() + ROOTS, 0, nullptr, nullptr},
                                  {ids.local, g.local.data() + ROOTS, 0, nullptr, nullptr},
                                  {ids.world, g.local.data() + ROOTS, 0, nullptr, nullptr},
                                  {ids.parent, g.parents.data(), 0, nullptr, nullptr},
                                  {ids.previous_parent, g.parents.data(), 0, nullptr, nullptr},
                                  {ids.parent_to_world, &identity, 1, nullptr, nullptr},
                                  {ids.tag, &zero, 1, nullptr, nullptr}};
    EcsSpawnBlock b = {first + ROOTS, ENTITIES - ROOTS, children, 8};
    ecs_spawn_block(g.world, &b);
    // Covers the children's id range alone, and needs both blocks spawned first.
    ecs_transform_link_spawned(g.world, first + ROOTS, ENTITIES - ROOTS);
}

// Runs after the time is taken, for both variants. The last child, row 99,999, must point at row
// 24,999, the last root, which also proves that the ids began at g.first.
static void check(const char* what) {
    BENCH_CHECK(ecs_entity_count(g.world) == g.base_count + (i32)ENTITIES, "%s: %d entities", what,
                ecs_entity_count(g.world) - g.base_count);
    const EcsParent* p = (const EcsParent*)ecs_get(g.world, g.first + ENTITIES - 1, g.ids.parent);
    BENCH_CHECK(p && p->parent == g.first + (ENTITIES - 1) % ROOTS, "%s: the last child's parent", what);
}

// Every lane runs this same loop; lane 0 alone builds, issues the spawn, times and tears down,
// while the others join through the barriers and the ECS scope.
static void load_lane(u32) {
    ThreadContext* ctx = tctx_get();
    for (u32 rep = 0; rep < REPS; ++rep) {
        for (u32 k = 0; k < 2; ++k) {
            // Swaps the order each rep: rep 0 runs the scene first, rep 1 the peer.
            const u32 variant = (rep + k) % 2;
            if (ctx->lane == 0) fresh_world();
            // Without this barrier the other lanes could open a scope on a world that lane 0 is
            // still creating.
            lane_sync(ctx, __FILE__, __LINE__);
            const double t0 = bench_seconds();
            ecs_scope_begin(g.world);
            if (ctx->lane == 0) {
                if (variant == 0) {
                    BENCH_CHECK(scene_load(&g.scenes, "scenes/bench.qva") == 0, "scene_load: slot");
                } else {
                    peer_spawn();
                }
            }
            // Inside the timed span, since the rows are filled here; check can read them only
            // afterwards.
            ecs_scope_end(g.world);
            if (ctx->lane == 0) {
                (variant == 0 ? g.scene_s : g.peer_s).push_back(bench_seconds() - t0);
                check(variant == 0 ? "scene" : "peer");
                drop_world();
            }
            lane_sync(ctx, __FILE__, __LINE__);
        }
    }
}

int main() {
    const LanePlan setup = bench_lane_plan(1, 1);
    mcr_run(&setup, QV_MB(256), QV_KB(64), [](u32) {
        g.assets = test_asset_system();
        test_register(g.assets, "scenes/chunk_0.qva", bench_chunk(), "EntityChunkBlobAsset");
        test_register(g.assets, "scenes/bench.qva", test_scene_bytes({"scenes/chunk_0.qva"}), "SceneBlobAsset");
    });
    // The peer's data is built once and reused. The parents are placeholders that set the vector's
    // size, as fresh_world writes them by index.
    for (u32 i = 0; i < ENTITIES; ++i) {
        g.sids.push_back({1000 + i});
        g.local.push_back(test_local((f32)i));
        if (i >= ROOTS) g.parents.push_back({0});
    }
    log_set_min_level(LOG_WARN);  // one "scene loaded" line per rep otherwise
    for (u32 lanes : {1u, WIDE_LANES}) {
        g.scene_s.clear();
        g.peer_s.clear();
        const LanePlan plan = bench_lane_plan(lanes, lanes);
        mcr_run(&plan, QV_MB(256), QV_KB(64), load_lane);
        BenchRuns runs;
        // The order matters: the scene's times come first, matching the names passed below.
        runs.figures = {g.scene_s, g.peer_s};
        bench_print_rates(bench_name("scene_load_100k_%u_lanes", lanes).c_str(), "spawn_block", "entities/s", ENTITIES,
                          runs);
    }
    return 0;
}
