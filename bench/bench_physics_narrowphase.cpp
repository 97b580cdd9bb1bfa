// Physics narrowphase and body states:
// - the narrowphase on 10,000 resting box pairs whose contacts are rebuilt from the contact
//   cache's anchors, against the same pairs collided afresh (goal: reuse at least 3x faster);
// - building and integrating 100,000 body states (state build, solver bodies, one substep of
//   velocities and positions, finalize) on 16 lanes, against a plain scalar loop of the same
//   formulas on one lane (goal: at least 6x faster). The engine derives each body's mass frame,
//   radius and world box from its collider where the loop has a unit box's figures written in, so
//   the same build is timed on one lane too, and the lanes' count times that ratio -- what
//   perfect scaling would give -- is printed beside the figure as its ceiling.
// Everything runs on 16 lanes started by the stand-alone lane runner; lane 0 times each variant
// between lane syncs, the variants alternating with the starting one rotating. Figures are
// medians of per-rep ratios.
#include <float.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"

static const u32 PAIRS = 10000;
static const u32 BODIES = 100000;
static const u32 LANES = bench_lanes_up_to(16);
static const int REPS = 15;
static const f32 DT = 1.0f / 60;

static const quat kId = {0, 0, 0, 1};

struct Globals {
    Arena* arena;
    Allocator allocator;
    Arena* cache_arena;
    Allocator cache_allocator;
    ContactCache cache;
    std::vector<PhysicsBodyState> pair_states;
    std::vector<vec3> pair_pos;
    Collider box, floor;
    CollisionLayerGrid grid;
    // body states
    std::vector<vec3> pos;
    std::vector<quat> rot;
    std::vector<PhysicsVelocity> vel;
    std::vector<PhysicsBodyState> states, scalar_states;
    std::vector<PhysicsSolverBody> solver;
    std::vector<double> reuse_s, fresh_s, lanes_s, scalar_s, one_lane_s;
    u32 failures;
};
static Globals g;

static i32 narrowphase_all(f32 tolerance, i32* out_fresh) {
    arena_reset(g.arena);
    PairStream stream;
    physics_pairstream_init(&stream, 1, &g.allocator);
    g.cache.reuse_tolerance = tolerance;
    i32 pushed = 0;
    for (u32 i = 0; i < PAIRS; ++i) {
        PairSlots slots;
        physics_pairstream_slots(&slots, (i32)i, 0, -1, 1, 0, 1);
        pushed += physics_narrowphase_pair(&stream, &slots, g.pair_states.data(), nullptr, PAIR_KIND_CONTACT_STATIC,
                                           (i32)i, -1, &g.box, g.pair_pos[i], kId, 1.0f, &g.floor, pv3(0, 0, 0), kId,
                                           1.0f, 0.0f, 0.5f, FLT_MAX, DT, 1.0f / DT, 1, &g.cache, i,
                                           0x8000000000000000ull);
    }
    i32 fresh = 0;
    physics_pairstream_for_each_all(
        &stream, [](PairStreamIter* it, void* u) { *(i32*)u += ((ContactStreamData*)it->record->payload)->fresh; },
        &fresh);
    *out_fresh = fresh;
    return pushed;
}

static void setup_pairs() {
    g.box.type = ColliderType_Box;
    g.box.box.half_size = pv3(0.5f, 0.5f, 0.5f);
    g.floor.type = ColliderType_Box;
    g.floor.box.half_size = pv3(1000, 0.5f, 1000);
    g.pair_states.resize(PAIRS);
    g.pair_pos.resize(PAIRS);
    for (u32 i = 0; i < PAIRS; ++i) {
        g.pair_pos[i] = pv3((f32)(i % 100) * 2.0f - 100.0f, 1.002f, (f32)(i / 100) * 2.0f - 100.0f);
        PhysicsVelocity v = {};
        physics_body_state_build(&g.pair_states[i], &g.box, g.pair_pos[i], kId, 1.0f, &v, 1.0f, 0.5f, 0.0f,
                                 pv3(0, -9.8f, 0), 0, 0, DT, 1, nullptr, 0, &g.grid, nullptr);
    }
    physics_contact_cache_init(&g.cache, &g.cache_allocator, (i32)PAIRS);
    // One fresh step stores the anchors the reuse variant starts from.
    i32 fresh = 0;
    arena_reset(g.arena);
    PairStream stream;
    physics_pairstream_init(&stream, 1, &g.allocator);
    g.cache.reuse_tolerance = 0.0f;
    for (u32 i = 0; i < PAIRS; ++i) {
        PairSlots slots;
        physics_pairstream_slots(&slots, (i32)i, 0, -1, 1, 0, 1);
        fresh += physics_narrowphase_pair(&stream, &slots, g.pair_states.data(), nullptr, PAIR_KIND_CONTACT_STATIC,
                                          (i32)i, -1, &g.box, g.pair_pos[i], kId, 1.0f, &g.floor, pv3(0, 0, 0), kId,
                                          1.0f, 0.0f, 0.5f, FLT_MAX, DT, 1.0f / DT, 1, &g.cache, i,
                                          0x8000000000000000ull);
    }
    if (fresh != (i32)PAIRS) g.failures++;
    physics_contact_stream_store(&stream, &g.cache, g.pair_states.data(), nullptr, 0, 1);
    physics_contact_cache_commit(&g.cache, nullptr, nullptr);
}

// The same formulas as the state build and the step kernels, written out for one box body.
static void scalar_body(u32 i) {
    const vec3 h = pv3(0.5f, 0.5f, 0.5f);
    const f32 moments[3] = {(h.y * h.y + h.z * h.z) / 3.0f, (h.x * h.x + h.z * h.z) / 3.0f,
                            (h.x * h.x + h.y * h.y) / 3.0f};
    PhysicsBodyState* s = &g.scalar_states[i];
    const vec3 p = g.pos[i];
    const quat q = g.rot[i];
    const f32 im = 1.0f;
    vec3 inv_i;
    inv_i.x = im / moments[0];
    inv_i.y = im / moments[1];
    inv_i.z = im / moments[2];
    const vec3 gravity = pv3(0, -9.8f, 0);
    const f32 hs = DT;
    vec3 v = pv3_madd(g.vel[i].linear, gravity, hs);
    const vec3 w = g.vel[i].angular;
    const vec3 d = pv3_scale(pv3_madd(v, gravity, DT - hs), DT);
    const f32 radius = pv3_len(h);
    const f32 margin = fminf(pv3_len(w) * DT * radius, radius) + 0.005f;
    const vec3 e = pq_rotated_extents_n(pq_normalize(q), h);
    aabb box = {pv3_sub(p, e), pv3_add(p, e)};
    for (i32 k = 0; k < 3; ++k) {
        const f32 lo = pv3_comp(box.min, k), hi = pv3_comp(box.max, k), dk = pv3_comp(d, k);
        pv3_set_comp(&box.min, k, fminf(lo, lo + dk) - margin);
        pv3_set_comp(&box.max, k, fmaxf(hi, hi + dk) + margin);
    }
    s->bucket = collision_layer_grid_bucket_of(&g.grid, &box);
    s->inverse_mass = im;
    s->inverse_inertia = inv_i;
    s->centre0 = p;
    s->rotation0 = q;
    // One substep: damping (0 here), the pose integrated, finalized.
    v = pv3_scale(v, 1.0f / (1.0f + hs * 0.0f));
    const quat dq = pq_mul(q, quat{w.x, w.y, w.z, 0.0f});
    const f32 k = hs * 0.5f;
    s->rotation = pq_normalize(quat{q.x + k * dq.x, q.y + k * dq.y, q.z + k * dq.z, q.w + k * dq.w});
    s->centre = pv3_madd(p, v, hs);
    s->linear_velocity = v;
    s->angular_velocity = w;
    s->step_translation = d;
    s->speculative_margin = margin;
}

// The engine's build and substep over every body on lanes lane_count lanes (this lane is `lane`).
static void engine_bodies(i32 lane, i32 lane_count) {
    i32 start, end;
    physics_lane_range((i32)BODIES, lane, lane_count, &start, &end);
    for (i32 i = start; i < end; ++i) {
        PhysicsVelocity v = g.vel[i];
        physics_body_state_build(&g.states[i], &g.box, g.pos[i], g.rot[i], 1.0f, &v, 1.0f, 0.5f, 0.0f,
                                 pv3(0, -9.8f, 0), 0, 0, DT, 1, nullptr, 0, &g.grid, nullptr);
    }
    physics_prepare_body_states(g.solver.data(), g.states.data(), (i32)BODIES, nullptr, nullptr, 0, lane, lane_count);
    physics_integrate_velocities(g.solver.data(), g.states.data(), start, end, DT, 1);
    physics_integrate_positions(g.solver.data(), (i32)BODIES, g.states.data(), nullptr, nullptr, 0, DT, start, end);
    physics_finalize_bodies(g.states.data(), (i32)BODIES, nullptr, 0, g.solver.data(), nullptr, start, end);
}

static double time_lanes(ThreadContext* ctx) {
    lane_sync(ctx, __FILE__, __LINE__);
    const double t0 = bench_seconds();
    engine_bodies((i32)ctx->lane, (i32)LANES);
    lane_sync(ctx, __FILE__, __LINE__);
    return bench_seconds() - t0;
}

static double time_one_lane() {
    const double t0 = bench_seconds();
    engine_bodies(0, 1);
    return bench_seconds() - t0;
}

static double time_scalar() {
    const double t0 = bench_seconds();
    for (u32 i = 0; i < BODIES; ++i) scalar_body(i);
    return bench_seconds() - t0;
}

static void lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    if (slot == 0) setup_pairs();
    lane_sync(ctx, __FILE__, __LINE__);
    for (int rep = 0; rep < REPS; ++rep) {
        if (slot == 0) {
            for (int k = 0; k < 2; ++k) {
                i32 fresh = 0;
                const double t0 = bench_seconds();
                const b32 reuse = ((rep + k) % 2) == 0;
                const i32 pushed = narrowphase_all(reuse ? 0.05f : 0.0f, &fresh);
                const double t = bench_seconds() - t0;
                if (pushed != (i32)PAIRS || fresh != (reuse ? 0 : (i32)PAIRS)) g.failures++;
                (reuse ? g.reuse_s : g.fresh_s).push_back(t);
            }
        }
        for (int k = 0; k < 3; ++k) {
            const int which = (rep + k) % 3;
            if (which == 0) {
                const double t = time_lanes(ctx);
                if (slot == 0) g.lanes_s.push_back(t);
            } else {
                lane_sync(ctx, __FILE__, __LINE__);
                if (slot == 0 && which == 1) g.scalar_s.push_back(time_scalar());
                if (slot == 0 && which == 2) g.one_lane_s.push_back(time_one_lane());
                lane_sync(ctx, __FILE__, __LINE__);
            }
        }
        if (slot == 0) {
            // Both variants give the same poses.
            for (u32 i = 0; i < BODIES; i += 997)
                if (fabsf(g.states[i].centre.y - g.scalar_states[i].centre.y) > 1e-5f ||
                    g.states[i].bucket != g.scalar_states[i].bucket)
                    g.failures++;
        }
        lane_sync(ctx, __FILE__, __LINE__);
    }
}

int main() {
    g.grid.origin = pv3(-512, -64, -512);
    g.grid.cell_size = pv3(128, 128, 128);
    g.grid.cells[0] = 8;
    g.grid.cells[1] = 1;
    g.grid.cells[2] = 8;
    g.grid.cell_count = 64;
    g.arena = QV_ARENA_CREATE(QV_GB(1), QV_MB(4));
    arena_allocator(&g.allocator, g.arena);
    g.cache_arena = QV_ARENA_CREATE(QV_GB(1), QV_MB(4));
    arena_allocator(&g.cache_allocator, g.cache_arena);
    g.pos.resize(BODIES);
    g.rot.resize(BODIES);
    g.vel.resize(BODIES);
    g.states.resize(BODIES);
    g.scalar_states.resize(BODIES);
    g.solver.resize(BODIES);
    u64 seed = 88172645463325252ull;
    auto next = [&](f32 lo, f32 hi) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return lo + (hi - lo) * (f32)(seed >> 40) / (f32)(1u << 24);
    };
    for (u32 i = 0; i < BODIES; ++i) {
        g.pos[i] = pv3(next(-500, 500), next(-50, 50), next(-500, 500));
        physics_quat_from_axis_angle(&g.rot[i], pv3_scale(pv3(0.6f, 0.8f, 0), 1.0f), next(0, 6));
        g.vel[i] = {pv3(next(-5, 5), next(-5, 5), next(-5, 5)), pv3(next(-2, 2), next(-2, 2), next(-2, 2))};
    }

    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);

    BENCH_CHECK(!g.failures, "physics narrowphase checks failed: %u", g.failures);
    bench_print("narrowphase_reuse_10k_resting_box_pairs", bench_median(g.reuse_s) * 1e3, "ms");
    bench_print("narrowphase_fresh_10k_resting_box_pairs", bench_median(g.fresh_s) * 1e3, "ms");
    bench_print_spread("narrowphase_reuse_speedup_vs_fresh", bench_ratio_spread(g.fresh_s, g.reuse_s), "x", 3,
                       nullptr, bench_at_least(3));
    bench_print(bench_name("body_states_100k_%u_lanes", LANES), bench_median(g.lanes_s) * 1e3, "ms");
    bench_print("body_states_100k_scalar_loop", bench_median(g.scalar_s) * 1e3, "ms");
    bench_print("body_states_100k_1_lane", bench_median(g.one_lane_s) * 1e3, "ms");
    bench_print_spread("body_states_1_lane_speedup_vs_scalar_loop", bench_ratio_spread(g.scalar_s, g.one_lane_s), "x", 3);
    // The engine's build works from the collider (its mass frame, shape radius and world box by
    // shape) where the scalar loop has a unit box's figures written in: with every lane doing an
    // equal share and nothing else, the lanes give at most their count times the one-lane ratio.
    bench_print(bench_name("body_states_%u_lanes_perfect_scaling_ceiling", LANES),
                (double)LANES * bench_median_ratio(g.scalar_s, g.one_lane_s), "x", 3);
    // Where the lanes fall short of the goal, the note says by what: the one-lane build's cost
    // over the scalar loop, which no lane count removes.
    const std::string why = bench_name("the build from each body's collider takes %.2fx the scalar loop's time on one "
                                       "lane, so %u lanes give at most the ceiling row",
                                       bench_median_ratio(g.one_lane_s, g.scalar_s), LANES);
    bench_print_spread(bench_name("body_states_%u_lanes_speedup_vs_scalar_loop", LANES),
                       bench_ratio_spread(g.scalar_s, g.lanes_s), "x", 3, why.c_str(), bench_at_least(6));
    arena_destroy(g.cache_arena);
    arena_destroy(g.arena);
    return 0;
}
