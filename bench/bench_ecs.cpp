// Entity-component system:
// - create, delete and add/remove transitions in ns each, against a plain
//   array of structs keeping the same bookkeeping (generational ids with a free
//   list, per-entity membership flags and data);
// - a 1M-entity spawn block from a one-lane scope with 15 idle job lanes (the engine
//   frame's model) against the same spawn on one thread (goal: 16 >= 0.95x of 1) and
//   memcpy of the same bytes (ids and elements);
// - applying 100k sets, grouped (destination grown once for all) against
//   ungrouped (each entity's run applied with no plan).
// Variants alternate rep by rep; ratios are medians of per-rep ratios.
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

struct Elem {
    u64 a, b;
};

// ---------------------------------------------------------------------------
// The plain peer: array of structs, generational ids, a free list.

struct PlainEntity {
    u32 generation;
    u8 alive, has_a, has_b;
    Elem a, b;
};

struct PlainWorld {
    std::vector<PlainEntity> items;
    std::vector<u32> free_list;
    u32 alive = 0;

    void clear() {
        items.clear();
        free_list.clear();
        alive = 0;
    }
    u64 create() {
        u32 index;
        if (!free_list.empty()) {
            index = free_list.back();
            free_list.pop_back();
        } else {
            index = (u32)items.size();
            items.push_back(PlainEntity{});
        }
        PlainEntity& e = items[index];
        e.alive = 1;
        e.has_a = e.has_b = 0;
        alive++;
        return ((u64)e.generation << 32) | index;
    }
    PlainEntity* get(u64 id) {
        u32 index = (u32)id;
        if (index >= items.size()) return nullptr;
        PlainEntity& e = items[index];
        return e.alive && e.generation == (u32)(id >> 32) ? &e : nullptr;
    }
    void destroy(u64 id) {
        PlainEntity* e = get(id);
        if (!e) return;
        e->alive = 0;
        e->generation++;
        free_list.push_back((u32)id);
        alive--;
    }
};

static const u32 N = 100000;

struct EcsIds {
    u64 a, b;
};

static EcsWorld* make_world(EcsIds* ids) {
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_MB(512);
    EcsWorld* w = ecs_world_create(&desc);
    ids->a = ecs_component_register(w, sizeof(Elem), 8, "ElemA");
    ids->b = ecs_component_register(w, sizeof(Elem), 8, "ElemB");
    return w;
}

// The ECS side of the comparison, with the operations the peer has.
struct EcsSide {
    EcsIds c;
    EcsWorld* w;
    EcsSide() : w(make_world(&c)) {}
    ~EcsSide() { ecs_world_destroy(w); }
    u64 create() { return ecs_new_entity(w); }
    void set_a(u64 e, const Elem& v) { ecs_set(w, e, c.a, &v); }
    void set_b(u64 e, const Elem& v) { ecs_set(w, e, c.b, &v); }
    void remove_b(u64 e) { ecs_remove(w, e, c.b); }
    void destroy(u64 e) { ecs_delete(w, e); }
    u32 alive() { return (u32)ecs_entity_count(w) - 2; }  // the two components are entities too
};

// The peer, reused from rep to rep as its best ordinary set-up.
static PlainWorld g_plain;

struct PlainSide {
    PlainWorld& p = g_plain;
    PlainSide() { p.clear(); }
    u64 create() { return p.create(); }
    void set_a(u64 id, const Elem& v) {
        if (PlainEntity* e = p.get(id)) {
            e->has_a = 1;
            e->a = v;
        }
    }
    void set_b(u64 id, const Elem& v) {
        if (PlainEntity* e = p.get(id)) {
            e->has_b = 1;
            e->b = v;
        }
    }
    void remove_b(u64 id) {
        if (PlainEntity* e = p.get(id)) {
            e->has_b = 0;
            e->b = Elem{};
        }
    }
    void destroy(u64 id) { p.destroy(id); }
    u32 alive() { return p.alive; }
};

// ns per operation of one phase (0 create, 1 delete, 2 add/remove transition), timing that phase only.
template <typename Side>
static double phase_ns(int phase) {
    Side side;
    std::vector<u64> es(N);
    Elem v = {1, 2};
    double t0 = 0, t1 = 0;
    u32 ops = N;
    if (phase == 0) {
        t0 = bench_seconds();
        for (u32 i = 0; i < N; ++i) es[i] = side.create();
        t1 = bench_seconds();
    } else {
        for (u32 i = 0; i < N; ++i) {
            es[i] = side.create();
            side.set_a(es[i], v);
        }
        t0 = bench_seconds();
        if (phase == 1) {
            for (u32 i = 0; i < N; ++i) side.destroy(es[i]);
        } else {
            for (u32 i = 0; i < N; ++i) side.set_b(es[i], v);
            for (u32 i = 0; i < N; ++i) side.remove_b(es[i]);
            ops = 2 * N;
        }
        t1 = bench_seconds();
    }
    BENCH_CHECK(side.alive() == (phase == 1 ? 0u : N), "phase %d: %u entities alive", phase, side.alive());
    return (t1 - t0) * 1e9 / ops;
}

static void bench_entity_ops() {
    const char* names[3] = {"create", "delete", "add_remove_transition"};
    for (int phase = 0; phase < 3; ++phase) {
        BenchRuns runs =
            bench_alternate(15, [=] { return phase_ns<EcsSide>(phase); }, [=] { return phase_ns<PlainSide>(phase); });
        bench_print(bench_name("ecs_%s", names[phase]), runs.median(0), "ns");
        bench_print(bench_name("plain_aos_%s", names[phase]), runs.median(1), "ns");
        bench_print_ratio(bench_name("ecs_%s_cost_vs_plain_aos", names[phase]), runs, 0, 1, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Spawn blocks on lanes

static const u32 SPAWN = 1000000;
static const u32 SPAWN_REPS = 9;
static Elem* g_src_a;
static Elem* g_src_b;
static u8* g_copy_dst;
static EcsWorld* g_world;
static EcsIds g_ids;

// Lane 0 of a fresh run: a world, one scope that spawns the block, timed, and the checks.
static double spawn_once() {
    g_world = make_world(&g_ids);
    const double t0 = bench_seconds();
    ecs_scope_begin(g_world);
    EcsSpawnColumn cols[2] = {{g_ids.a, g_src_a, 0, nullptr, nullptr}, {g_ids.b, g_src_b, 0, nullptr, nullptr}};
    EcsSpawnBlock block = {0, SPAWN, cols, 2};
    ecs_spawn_block(g_world, &block);  // the columns are read at the end of the scope
    ecs_scope_end(g_world);
    const double t = bench_seconds() - t0;
    BENCH_CHECK(ecs_entity_count(g_world) == (i32)SPAWN + 2, "spawn: %d entities", ecs_entity_count(g_world));
    const Elem* last = (const Elem*)ecs_get(g_world, 385 + SPAWN - 1, g_ids.b);
    BENCH_CHECK(last && last->a == g_src_b[SPAWN - 1].a, "spawn: the last element was not filled");
    ecs_world_destroy(g_world);
    return t;
}

// The spawn from a one-lane scope with 15 idle job lanes (the engine frame's model), on a run of one
// thread, and a memcpy of the same bytes, alternating rep by rep.
static void bench_spawn() {
    const u64 bytes = (u64)SPAWN * (8 + 2 * sizeof(Elem));
    std::vector<Elem> a(bytes / sizeof(Elem) + 1), b(SPAWN);
    for (u32 i = 0; i < SPAWN; ++i) b[i] = Elem{i, i * 3ull};
    std::vector<u8> dst(bytes);
    g_src_a = a.data();
    g_src_b = b.data();
    g_copy_dst = dst.data();
    const BenchRuns runs = bench_alternate(
        SPAWN_REPS, [] { return bench_lanes_run(WIDE_LANES, spawn_once, QV_MB(64)); },
        [] { return bench_lanes_run(1, spawn_once, QV_MB(64)); },
        [bytes] {
            const double t0 = bench_seconds();
            memcpy(g_copy_dst, g_src_a, bytes);
            const double t = bench_seconds() - t0;
            bench_consume(g_copy_dst[bytes / 2]);
            return t;
        });
    bench_print(bench_name("spawn_block_1m_%u_lanes", WIDE_LANES), runs.median(0) * 1e3, "ms");
    bench_print("spawn_block_1m_1_lane", runs.median(1) * 1e3, "ms");
    bench_print("memcpy_same_bytes", runs.median(2) * 1e3, "ms");
    bench_print_ratio(bench_name("spawn_block_1m_%u_vs_1_lane", WIDE_LANES), runs, 1, 0, "peer the same spawn on 1 lane", bench_at_least(0.95));
    bench_print_ratio(bench_name("spawn_block_1m_%u_lanes_cost_vs_memcpy", WIDE_LANES), runs, 0, 2, nullptr);
}

// ---------------------------------------------------------------------------
// Grouped against ungrouped application of sets

static const u32 SETS = 100000;
static const u32 SET_REPS = 15;
static std::vector<double> g_grouped_s, g_ungrouped_s;

// Seconds to apply SETS pushed sets; grouped through the command application, else run by run.
static double apply_sets(bool grouped) {
    EcsIds c;
    EcsWorld* w = make_world(&c);
    std::vector<u64> es(SETS);
    Elem v = {5, 6};
    for (u32 i = 0; i < SETS; ++i) {
        es[i] = ecs_new_entity(w);
        ecs_set(w, es[i], c.a, &v);
    }
    ecs_lane_reset(w, 1);
    w->deferred = 1;
    for (u32 i = 0; i < SETS; ++i) ecs_set(w, es[i], c.b, &v);
    w->deferred = 0;
    EcsLaneState* lane = &w->lanes[0];
    const double t0 = bench_seconds();
    if (grouped) {
        ecs_apply_commands(w);
    } else {
        for (u32 i = 0; i < lane->cmd_count; ++i) ecs_cmd_apply_run(w, ecs_cmd_at(lane, i), 1, 0);
    }
    const double t = bench_seconds() - t0;
    BENCH_CHECK(ecs_component_entity_count(w, c.b) == SETS, "sets: %u entities with the component",
                ecs_component_entity_count(w, c.b));
    ecs_world_destroy(w);
    return t;
}

static void set_lane(u32) {
    BenchRuns runs = bench_alternate(SET_REPS, [] { return apply_sets(true); }, [] { return apply_sets(false); });
    g_grouped_s = runs.figures[0];
    g_ungrouped_s = runs.figures[1];
}

static void bench_grouped_sets() {
    bench_run_one_lane(QV_MB(256), set_lane);
    BenchRuns runs;
    runs.figures = {g_grouped_s, g_ungrouped_s};
    bench_print("apply_100k_sets_grouped", runs.median(0) * 1e3, "ms");
    bench_print("apply_100k_sets_ungrouped", runs.median(1) * 1e3, "ms");
    bench_print_ratio("apply_100k_sets_grouped_speedup", runs, 1, 0, nullptr);
}

int main() {
    // The entity operations need a lane context for their scratch memory.
    const LanePlan plan = bench_lane_plan(1, 1);
    mcr_run(&plan, QV_MB(64), QV_KB(64), [](u32) { bench_entity_ops(); });
    bench_spawn();
    bench_grouped_sets();
    return 0;
}
