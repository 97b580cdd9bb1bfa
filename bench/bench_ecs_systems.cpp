// Entity-component systems and the flush:
// - a position += velocity * dt system over 1M entities in each lane mode (sliced, single,
//   claimed), flushed from a one-lane scope with 15 idle job lanes (the engine frame's model) against
//   the same flush on one thread and a plain loop over the same arrays (goal: 16 lanes >= 0.95x 1);
// - the flush of a mix of 100 systems over 64 tables on 4 lanes, with its cached schedule
//   against a schedule rebuilt every flush;
// - transform propagation over 100k entities (1000 roots, two levels of children) when every
//   root moved, the same way on 16 threads and on one, against a plain loop composing parents
//   before children.
// Variants alternate rep by rep with the starting one rotating; ratios are medians of per-rep
// ratios.
#include <string.h>

#include <utility>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

static void run_on_lanes(u32 lanes, MCREntryFn entry) {
    const LanePlan plan = bench_lane_plan(lanes, lanes);
    mcr_run(&plan, QV_MB(256), QV_KB(64), entry);
}

static void sync_lanes() { lane_sync(tctx_get(), __FILE__, __LINE__); }

static EcsWorld* big_world() {
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_GB(2);
    return ecs_world_create(&desc);
}

// ---------------------------------------------------------------------------
// position += velocity * dt

struct BPos {
    f32 x, y, z;
};
struct BVel {
    f32 x, y, z;
};

static const u32 MOVE_N = 1000000;
static const u32 MOVE_REPS = 11;
static const u32 MOVE_LANES = bench_lanes_up_to(16);
static const f32 MOVE_DT = 0.5f;
static const EcsTerm kMoveTerms[] = {EcsIn(BVel), EcsInOut(BPos)};

template <int Mode>
static void move_body(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kMoveTerms, 2, col);
    const BVel* v = (const BVel*)col[0];
    BPos* p = (BPos*)col[1];
    const f32 dt = it->dt;
    for (u32 i = 0; i < it->count; ++i) {
        p[i].x += v[i].x * dt;
        p[i].y += v[i].y * dt;
        p[i].z += v[i].z * dt;
    }
    int written[2] = {0, 1};
    ecs_iter_mark_written(it, kMoveTerms, 2, written);
}

static EcsWorld* g_move_world;
static u32 g_move_systems[3];
static std::vector<BPos> g_plain_pos;
static std::vector<BVel> g_plain_vel;

static void plain_move() {
    BPos* p = g_plain_pos.data();
    const BVel* v = g_plain_vel.data();
    for (u32 i = 0; i < MOVE_N; ++i) {
        p[i].x += v[i].x * MOVE_DT;
        p[i].y += v[i].y * MOVE_DT;
        p[i].z += v[i].z * MOVE_DT;
    }
    bench_consume((u64)p[MOVE_N / 2].x);
}

// Lane 0 of a run of 16 lane threads: the world and its three systems.
static void move_setup() {
    EcsWorld* w = big_world();
    g_move_world = w;
    u64 pos = ecs_component_register(w, sizeof(BPos), alignof(BPos), "BPos");
    u64 vel = ecs_component_register(w, sizeof(BVel), alignof(BVel), "BVel");
    std::vector<BPos> ps(MOVE_N);
    std::vector<BVel> vs(MOVE_N);
    for (u32 i = 0; i < MOVE_N; ++i) {
        ps[i] = BPos{(f32)(i % 1000), 0, 0};
        vs[i] = BVel{1, 2, 0};
    }
    g_plain_pos = ps;
    g_plain_vel = vs;
    EcsSpawnColumn cols[2] = {{pos, ps.data(), 0, nullptr, nullptr}, {vel, vs.data(), 0, nullptr, nullptr}};
    EcsSpawnBlock block = {0, MOVE_N, cols, 2};
    ecs_spawn_block(w, &block);
    g_move_systems[0] = ecs_system_get_or_create(w, move_body<0>, kMoveTerms, 2, ECS_LANES_SLICED, 0, "sliced")->index;
    g_move_systems[1] = ecs_system_get_or_create(w, move_body<1>, kMoveTerms, 2, ECS_LANES_SINGLE, 0, "single")->index;
    g_move_systems[2] =
        ecs_system_get_or_create(w, move_body<2>, kMoveTerms, 2, ECS_LANES_CLAIMED, 0, "claimed")->index;
}

static u32 g_move_flushes;

static void move_flush_once(u32 mode) {
    EcsWorld* w = g_move_world;
    ecs_scope_begin(w);
    ecs_system_run(w, g_move_systems[mode]);
    ecs_flush_frame(w, MOVE_DT);
    ecs_scope_end(w);
    ++g_move_flushes;
}

// Lane 0 of a fresh run: one flush of the mode's system to warm the lanes' arenas, then one timed.
static double move_flush(u32 mode) {
    move_flush_once(mode);
    const double t0 = bench_seconds();
    move_flush_once(mode);
    return bench_seconds() - t0;
}

static void move_check_and_destroy() {
    // Every ECS row moved once a flush, every plain one once a rep in each mode.
    EcsWorld* w = g_move_world;
    u64 pos = ecs_component_register(w, sizeof(BPos), alignof(BPos), "BPos");
    for (u32 i = 0; i < MOVE_N; i += 99991) {
        const BPos* p = (const BPos*)ecs_get(w, 385 + i, pos);
        f32 expect = (f32)(i % 1000) + (f32)g_move_flushes * MOVE_DT;
        BENCH_CHECK(p && p->x == expect && p->y == (f32)g_move_flushes * 2 * MOVE_DT, "move: row %u at %f", i,
                    p ? (double)p->x : -1.0);
        BENCH_CHECK(g_plain_pos[i].x == (f32)(i % 1000) + 3.f * MOVE_REPS * MOVE_DT, "move: plain row %u", i);
    }
    ecs_world_destroy(w);
}

// Each mode's flush from a one-lane scope with 15 idle job lanes (the engine frame's model), on a run
// of one thread, and the plain loop, alternating rep by rep.
static void bench_move() {
    const char* modes[3] = {"sliced", "single", "claimed"};
    bench_lanes_run(MOVE_LANES, move_setup);
    for (u32 m = 0; m < 3; ++m) {
        const BenchRuns runs = bench_alternate(
            MOVE_REPS, [&] { return bench_lanes_run(MOVE_LANES, [&] { return move_flush(m); }); },
            [&] { return bench_lanes_run(1, [&] { return move_flush(m); }); },
            [&] {
                return bench_lanes_run(1, [&] {
                    const double t0 = bench_seconds();
                    plain_move();
                    return bench_seconds() - t0;
                });
            });
        bench_print(bench_name("move_1m_%s_%u_lanes", modes[m], MOVE_LANES), runs.median(0) * 1e9 / MOVE_N, "ns/entity");
        bench_print(bench_name("move_1m_%s_1_lane", modes[m]), runs.median(1) * 1e9 / MOVE_N, "ns/entity");
        bench_print_ratio(bench_name("move_1m_%s_%u_vs_1_lane", modes[m], MOVE_LANES), runs, 1, 0,
                          "peer the same flush on 1 lane", bench_at_least(0.95));
        bench_print_ratio(bench_name("move_1m_%s_%u_lanes_speedup_vs_plain_loop", modes[m], MOVE_LANES), runs, 2, 0, nullptr);
        bench_print(bench_name("move_1m_plain_loop_%s_run", modes[m]), runs.median(2) * 1e9 / MOVE_N, "ns/entity");
    }
    bench_lanes_run(1, move_check_and_destroy);
}

// ---------------------------------------------------------------------------
// The flush of 100 systems: cached against rebuilt schedules

static const u32 MIX_SYSTEMS = 100;
static const u32 MIX_COMPONENTS = 8;
static const u32 MIX_REPS = 41;

struct MixC {
    u32 v;
};

static EcsWorld* g_mix_world;
static u64 g_mix_ids[MIX_COMPONENTS];
static u32 g_mix_index[MIX_SYSTEMS];
static std::vector<double> g_mix_s[2];  // cached, rebuilt
static u64 g_mix_rows;                  // rows visited by all bodies (atomic)
static const char* const kMixNames[MIX_COMPONENTS] = {"MixC0", "MixC1", "MixC2", "MixC3",
                                                      "MixC4", "MixC5", "MixC6", "MixC7"};

template <u32 I>
static void mix_body(EcsIter* it) {
    atomic_fetch_add_relaxed(&g_mix_rows, (u64)it->count);
}

template <u32... I>
static void mix_register(EcsWorld* w, std::integer_sequence<u32, I...>) {
    EcsSystemFn bodies[] = {mix_body<I>...};
    for (u32 i = 0; i < MIX_SYSTEMS; ++i) {
        // Two or three components with varied accesses; modes cycle.
        EcsTerm terms[3];
        u32 n = 2 + i % 2;
        for (u32 t = 0; t < n; ++t) {
            u32 c = (i * 3 + t * 5) % MIX_COMPONENTS;
            u16 access = (u16)((i + t) % 3 == 0 ? ECS_ACCESS_INOUT : ECS_ACCESS_IN);
            terms[t] = EcsTerm{sizeof(MixC), alignof(MixC), kMixNames[c], access, (u16)ECS_OP_AND, ECS_TERM_COMPONENT};
        }
        g_mix_index[i] = ecs_system_get_or_create(w, bodies[i], terms, n, i % 3, 0, "mix")->index;
    }
}

static void mix_lane(u32) {
    ThreadContext* ctx = tctx_get();
    if (ctx->lane == 0) {
        EcsWorld* w = big_world();
        g_mix_world = w;
        for (u32 c = 0; c < MIX_COMPONENTS; ++c) g_mix_ids[c] = ecs_component_register(w, sizeof(MixC), 4, kMixNames[c]);
        // 64 tables of 50 rows: every subset of the first six components, plus the last two.
        for (u32 mask = 1; mask <= 64; ++mask) {
            for (u32 r = 0; r < 50; ++r) {
                EcsEntity e = ecs_new_entity(w);
                MixC v = {r};
                for (u32 c = 0; c < MIX_COMPONENTS; ++c) {
                    if (((mask | (mask << 6)) >> c) & 1) ecs_set(w, e, g_mix_ids[c], &v);
                }
            }
        }
        mix_register(w, std::make_integer_sequence<u32, MIX_SYSTEMS>{});
    }
    sync_lanes();
    EcsWorld* w = g_mix_world;
    for (u32 rep = 0; rep < MIX_REPS; ++rep) {
        for (u32 k = 0; k < 2; ++k) {
            u32 variant = (rep + k) % 2;
            sync_lanes();
            double t0 = bench_seconds();
            ecs_scope_begin(w);
            if (ctx->lane == 0) {
                if (variant == 1) {
                    for (EcsScheduleCacheEntry& e : w->sched_cache) e.valid = 0;
                }
                for (u32 i = 0; i < MIX_SYSTEMS; ++i) ecs_system_run(w, g_mix_index[i]);
            }
            ecs_flush_frame(w, 0.f);
            ecs_scope_end(w);
            if (ctx->lane == 0) g_mix_s[variant].push_back(bench_seconds() - t0);
        }
    }
    sync_lanes();
    if (ctx->lane == 0) {
        BENCH_CHECK(g_mix_rows > 0, "mix: the systems visited no rows");
        BENCH_CHECK(w->schedule.tasks_per_system != nullptr, "mix: no schedule was built");
        ecs_world_destroy(w);
    }
}

static void bench_flush_mix() {
    run_on_lanes(4, mix_lane);
    BenchRuns runs;
    runs.figures = {g_mix_s[0], g_mix_s[1]};
    bench_print("flush_100_systems_4_lanes_cached", runs.median(0) * 1e6, "us");
    bench_print("flush_100_systems_4_lanes_rebuilt", runs.median(1) * 1e6, "us");
    bench_print_ratio("flush_100_systems_cached_speedup_vs_rebuilt", runs, 1, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Transform propagation over 100k entities

static const u32 ROOTS = 1000;
static const u32 PER_ROOT = 100;  // the root, 9 children, 10 grandchildren each
static const u32 PROP_REPS = 11;

static EcsWorld* g_prop_world;
static std::vector<EcsEntity> g_prop_entities;
static std::vector<LocalTransform> g_plain_local;
static std::vector<WorldTransform> g_plain_world;
static std::vector<i32> g_plain_parent;  // -1 for roots; parents come first
static u32 g_prop_frame;

static void prop_frame(EcsWorld* w) {
    ecs_scope_begin(w);
    ecs_transform_update(w);
    ecs_flush_frame(w, 0.f);
    ecs_scope_end(w);
}

static void plain_propagate() {
    const i32* parent = g_plain_parent.data();
    WorldTransform* world = g_plain_world.data();
    const LocalTransform* local = g_plain_local.data();
    for (u32 i = 0; i < ROOTS * PER_ROOT; ++i) {
        if (parent[i] < 0) continue;
        world[i] = ecs_transform_compose(&world[parent[i]], &local[i], 0, nullptr, nullptr);
    }
    bench_consume((u64)world[ROOTS * PER_ROOT - 1].position.x);
}

static void move_roots(EcsWorld* w, u32 frame) {
    EcsTransformIds ids = ecs_transform_ids(w);
    for (u32 r = 0; r < ROOTS; ++r) {
        WorldTransform t = ecs_transform_identity();
        t.position = vec3{(f32)r, (f32)frame, 0};
        ecs_set(w, g_prop_entities[r * PER_ROOT], ids.world, &t);
        g_plain_world[r * PER_ROOT] = t;
    }
}

// Lane 0 of a run of 16 lane threads: the hierarchy, settled.
static void prop_setup() {
    EcsWorld* w = big_world();
    g_prop_world = w;
    ecs_transform_init(w, nullptr);
    EcsTransformIds ids = ecs_transform_ids(w);
    u32 n = ROOTS * PER_ROOT;
    g_prop_entities.assign(n, 0);
    g_plain_local.assign(n, LocalTransform{});
    g_plain_world.assign(n, ecs_transform_identity());
    g_plain_parent.assign(n, -1);
    for (u32 r = 0; r < ROOTS; ++r) {
        for (u32 k = 0; k < PER_ROOT; ++k) {
            u32 i = r * PER_ROOT + k;
            i32 parent = k == 0 ? -1 : (k < 10 ? (i32)(r * PER_ROOT) : (i32)(r * PER_ROOT + 1 + (k - 10) / 10));
            LocalTransform l = {{(f32)(k % 7), 1, 0}, {0, 0.38268343f, 0, 0.9238795f}, {1, 1, 1}};
            EcsEntity e = ecs_new_entity(w);
            ecs_set(w, e, ids.local, &l);
            if (parent < 0) {
                ecs_set(w, e, ids.world, &l);
            } else {
                EcsParent p = {g_prop_entities[parent]};
                ecs_set(w, e, ids.parent, &p);
            }
            g_prop_entities[i] = e;
            g_plain_local[i] = l;
            g_plain_parent[i] = parent;
        }
    }
    // Filing, lists and world transforms settle in three frames.
    for (u32 f = 0; f < 3; ++f) prop_frame(w);
}

// Lane 0 of a fresh run: one frame to warm the lanes' arenas; then every root moves, and one
// propagation frame, timed.
static double prop_timed() {
    EcsWorld* w = g_prop_world;
    move_roots(w, ++g_prop_frame);
    prop_frame(w);
    move_roots(w, ++g_prop_frame);
    const double t0 = bench_seconds();
    prop_frame(w);
    return bench_seconds() - t0;
}

static void prop_check_and_destroy() {
    EcsWorld* w = g_prop_world;
    plain_propagate();
    for (u32 i = 7; i < ROOTS * PER_ROOT; i += 9973) {
        const WorldTransform* t = (const WorldTransform*)ecs_get(w, g_prop_entities[i], ecs_transform_ids(w).world);
        BENCH_CHECK(t && t->position.x == g_plain_world[i].position.x && t->position.y == g_plain_world[i].position.y,
                    "propagation: entity %u differs from the plain result", i);
    }
    ecs_world_destroy(w);
}

// The frame from a one-lane scope with 15 idle job lanes, on a run of one thread, and the plain
// loop, alternating rep by rep.
static void bench_propagation() {
    g_prop_frame = 0;
    bench_lanes_run(MOVE_LANES, prop_setup);
    const BenchRuns runs = bench_alternate(
        PROP_REPS, [&] { return bench_lanes_run(MOVE_LANES, prop_timed); }, [&] { return bench_lanes_run(1, prop_timed); },
        [&] {
            return bench_lanes_run(1, [&] {
                const double t0 = bench_seconds();
                plain_propagate();
                return bench_seconds() - t0;
            });
        });
    bench_print(bench_name("propagate_100k_%u_lanes", MOVE_LANES), runs.median(0) * 1e3, "ms");
    bench_print("propagate_100k_1_lane", runs.median(1) * 1e3, "ms");
    bench_print("propagate_100k_plain_loop", runs.median(2) * 1e3, "ms");
    bench_print_ratio(bench_name("propagate_100k_%u_vs_1_lane", MOVE_LANES), runs, 1, 0, "peer the same frame on 1 lane", bench_at_least(0.95));
    bench_print_ratio(bench_name("propagate_100k_%u_lanes_speedup_vs_plain_loop", MOVE_LANES), runs, 2, 0, nullptr);
    bench_lanes_run(1, prop_check_and_destroy);
}

int main() {
    bench_move();
    bench_flush_mix();
    bench_propagation();
    return 0;
}
