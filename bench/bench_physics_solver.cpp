// Physics solver:
// - the four-wide contact batches against the single-manifold rows on the same 8,192 contacts
//   (a step's prepare, two substeps of warm start, two biased solves and the relax pass, then
//   restitution; goal: batches at least 2.5x faster);
// - colouring 100,000 contacts against a plain pass over the stream counting body degrees
//   (goal: at most 5x the plain pass);
// - the world step of a 16,000-body pile of boxes and spheres on 16 lanes against 1 lane (goal:
//   at least 4x faster: a resting pile has enough contacts in every colour for every lane), with
//   the overflow count and the driver's phase times, and beside it the step's one-lane phase (the
//   colouring and its allocation, timed in the one-lane run), the scaling it leaves at most, and
//   the wide step's remaining time over an even share of the same part of the one-lane step (what
//   the lanes lose waiting at the per-colour barriers and on colours of uneven size);
// - once everything sleeps, a whole step against the gather alone (goal: at most 1.5x);
// - 1,000 boxes falling onto a plane and a 385-box pyramid on 16 lanes against 1 lane (goal: at
//   least 0.95x, that is no slower beyond the spread of identical work: these worlds push fewer
//   records than the step's width rule asks of a second lane, so on 16 lanes the step takes the
//   same one-lane path and the idle lanes must cost it nothing; a wider step would spend most of
//   what the lanes save on its per-colour barriers and on the overflow set, solved on one lane).
// Variants alternate rep by rep with the first one rotating; ratios are medians of per-rep ratios.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/physics/physics_contact_batch.h"
#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/engine/physics/physics_scene.h"
#include "tests/support/lane_context.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static const quat kId = {0, 0, 0, 1};
static const f32 DT = 1.0f / 60.0f;

// ---------------------------------------------------------------------------
// Batches against single manifolds

namespace batches {

const i32 TOWERS = 4096;  // a box on the ground and a box on it: two contacts each

struct Setup {
    Arena* arena;
    Allocator allocator;
    Arena* cache_arena;
    Allocator cache_allocator;
    ContactCache cache;
    PairStream stream;
    std::vector<PhysicsBodyState> states;
    PhysicsColouring colouring;
    std::vector<ContactStreamData*> payloads;
    std::vector<std::vector<f32>> saved;  // the warm-start impulses every rep starts from
    PhysicsSoftness soft, static_soft;
    PhysicsStepSettings settings;
    std::vector<PhysicsSolverBody> solver;
};

ContactPoint point(f32 x, f32 y, f32 z) {
    ContactPoint p = {};
    p.position = pv3(x, y, z);
    p.separation = -0.002f;
    return p;
}

void setup(Setup* s) {
    s->arena = QV_ARENA_CREATE(QV_GB(2), 0);
    arena_allocator(&s->allocator, s->arena);
    s->cache_arena = QV_ARENA_CREATE(QV_GB(1), 0);
    arena_allocator(&s->cache_allocator, s->cache_arena);
    physics_contact_cache_init(&s->cache, &s->cache_allocator, 2 * TOWERS);
    physics_pairstream_init(&s->stream, 1, &s->allocator);
    const u32 cells[3] = {1, 1, 1};
    physics_step_settings_default(&s->settings, aabb{pv3(-1000, -1000, -1000), pv3(1000, 1000, 1000)}, cells);
    physics_step_softness(&s->settings, DT / 2, &s->soft, &s->static_soft);
    CollisionLayerGrid grid = {};
    grid.origin = pv3(-1000, -1000, -1000);
    grid.cell_size = pv3(2000, 2000, 2000);
    grid.cells[0] = grid.cells[1] = grid.cells[2] = 1;
    grid.cell_count = 1;
    Collider box = {};
    box.type = ColliderType_Box;
    box.box.half_size = pv3(0.5f, 0.5f, 0.5f);
    BenchRng rng{12345};
    for (i32 t = 0; t < TOWERS; ++t) {
        const f32 x = (f32)(t % 64) * 2.0f, z = (f32)(t / 64) * 2.0f;
        for (i32 k = 0; k < 2; ++k) {
            PhysicsVelocity v = {pv3(rng.next(-0.5f, 0.5f), rng.next(-2, 0), rng.next(-0.5f, 0.5f)),
                                 pv3(rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1))};
            PhysicsBodyState st;
            physics_body_state_build(&st, &box, pv3(x, 0.498f + (f32)k, z), kId, 1.0f, &v, 1.0f, 0.5f, 0.3f,
                                     s->settings.gravity, 0, 0, DT, 2, nullptr, 0, &grid, nullptr);
            s->states.push_back(st);
        }
    }
    for (i32 t = 0; t < TOWERS; ++t) {
        const f32 x = (f32)(t % 64) * 2.0f, z = (f32)(t / 64) * 2.0f;
        for (i32 k = 0; k < 2; ++k) {
            const f32 y = (f32)k;
            const ContactPoint pts[4] = {point(x - 0.5f, y, z - 0.5f), point(x + 0.5f, y, z - 0.5f),
                                         point(x + 0.5f, y, z + 0.5f), point(x - 0.5f, y, z + 0.5f)};
            const i32 a = 2 * t + k, b = k == 0 ? -1 : 2 * t;
            PairSlots slots;
            physics_pairstream_slots(&slots, a, 0, b, k == 0 ? 1 : 0, 0, 1);
            ContactStreamData* d = physics_contact_stream_push(
                &s->stream, &slots, s->states.data(), nullptr, k == 0 ? PAIR_KIND_CONTACT_STATIC : PAIR_KIND_CONTACT_DYNAMIC,
                a, b, pv3(0, 1, 0), pts, 4, 0.3f, 0.5f, FLT_MAX, DT, 1.0f / DT, 1, &s->cache, (u64)a + 1,
                (u64)(b + 1), 1);
            for (i32 i = 0; i < 4; ++i) d->normal_impulses[i] = rng.next(0, 0.1f);
            d->point_rows =
                (ContactPointRow*)s->allocator.alloc(s->allocator.user, 4 * sizeof(ContactPointRow), 16, 0);
            d->point_row_count = 4;
            s->payloads.push_back(d);
            s->saved.push_back(std::vector<f32>(d->normal_impulses, d->normal_impulses + 4));
        }
    }
    physics_graph_colour(&s->colouring, &s->stream, (i32)s->states.size(), 0, &s->allocator);
    BENCH_CHECK(s->colouring.contact_starts[PHYSICS_COLOUR_OVERFLOW] == s->colouring.contact_count,
                "every tower contact should be coloured");
    s->solver.resize(s->states.size());
}

void reset(Setup* s) {
    for (size_t i = 0; i < s->payloads.size(); ++i) {
        ContactStreamData* d = s->payloads[i];
        memcpy(d->normal_impulses, s->saved[i].data(), 16);
        memset(d->tangent_impulses, 0, 32);
        memset(d->total_normal_impulses, 0, 16);
    }
}

// One step of the batch kernels; returns seconds and a checksum of the velocities.
f64 run_batches(Setup* s, Arena* scratch, f32* check) {
    reset(s);
    arena_reset(scratch);
    Allocator a;
    arena_allocator(&a, scratch);
    const f64 t0 = bench_seconds();
    PhysicsContactBatches b;
    physics_contact_batches_build(&b, &s->colouring, &a);
    const i32 n = (i32)s->states.size();
    physics_prepare_body_states(s->solver.data(), s->states.data(), n, nullptr, nullptr, 0, 0, 1);
    physics_contact_batches_prepare(&b, &s->colouring, s->states.data(), nullptr, &s->soft, &s->static_soft, 0,
                                    b.batch_count);
    const f32 h = DT / 2;
    for (i32 sub = 0; sub < 2; ++sub) {
        physics_integrate_velocities(s->solver.data(), s->states.data(), 0, n, h, sub == 0);
        physics_contact_batches_warm_start(b.batches, 0, b.batch_count, s->solver.data(), nullptr);
        for (i32 it = 0; it < 2; ++it)
            physics_contact_batches_solve(b.batches, 0, b.batch_count, s->solver.data(), nullptr, 3.0f, 1.0f / h, 1);
        physics_contact_batches_solve(b.batches, 0, b.batch_count, s->solver.data(), nullptr, 3.0f, 1.0f / h, 0);
    }
    physics_contact_batches_restitution(b.batches, 0, b.batch_count, s->solver.data(), nullptr, 1.0f);
    physics_contact_batches_store(b.batches, 0, b.batch_count);
    const f64 t = bench_seconds() - t0;
    *check = 0;
    for (const PhysicsSolverBody& sb : s->solver) *check += sb.linear_velocity.y;
    return t;
}

f64 run_single(Setup* s, f32* check) {
    reset(s);
    const f64 t0 = bench_seconds();
    const i32 n = (i32)s->states.size();
    physics_prepare_body_states(s->solver.data(), s->states.data(), n, nullptr, nullptr, 0, 0, 1);
    PhysicsStepContext ctx = {};
    ctx.states = s->states.data();
    ctx.solver_bodies = s->solver.data();
    ctx.contact_softness = s->soft;
    ctx.static_softness = s->static_soft;
    ctx.max_push_out = 3.0f;
    ctx.restitution_threshold = 1.0f;
    const PhysicsColouring* c = &s->colouring;
    for (i32 i = 0; i < c->contact_count; ++i) {
        const PairRecord* r = c->contacts[i].record;
        ContactStreamData* d = (ContactStreamData*)r->payload;
        physics_contact_stream_prepare(d, r->kind, s->states.data(), nullptr, d->raw_points, 4, DT, 1.0f / DT, 1, 1);
    }
    const f32 h = DT / 2;
    ctx.h = h;
    ctx.inverse_h = 1.0f / h;
    for (i32 sub = 0; sub < 2; ++sub) {
        physics_integrate_velocities(s->solver.data(), s->states.data(), 0, n, h, sub == 0);
        for (i32 i = 0; i < c->contact_count; ++i) physics_overflow_warm_start(&c->contacts[i], &ctx);
        for (i32 pass = 0; pass < 3; ++pass) {
            ctx.use_bias = pass < 2;
            for (i32 i = 0; i < c->contact_count; ++i) physics_overflow_solve(&c->contacts[i], &ctx);
        }
    }
    for (i32 i = 0; i < c->contact_count; ++i) physics_overflow_restitution(&c->contacts[i], &ctx);
    const f64 t = bench_seconds() - t0;
    *check = 0;
    for (const PhysicsSolverBody& sb : s->solver) *check += sb.linear_velocity.y;
    return t;
}

void run() {
    Setup s;
    setup(&s);
    Arena* scratch = QV_ARENA_CREATE(QV_GB(1), 0);
    f32 cb = 0, cs = 0;
    BenchRuns runs = bench_alternate(15, [&] { return run_batches(&s, scratch, &cb); },
                                     [&] { return run_single(&s, &cs); });
    // Both solve the same contacts to nearly the same velocities.
    BENCH_CHECK(fabsf(cb - cs) < 0.01f * (f32)s.states.size(), "batches and single rows disagree: %f vs %f", cb, cs);
    const f64 contacts = (f64)s.colouring.contact_count;
    bench_print("solver_batches_contacts", contacts, "contacts", 0);
    bench_print("solver_batches_ms", runs.median(0) * 1e3, "ms");
    bench_print("solver_single_manifold_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("solver_batches_speedup_vs_single_manifold", runs, 1, 0,
                      "peer single-manifold rows", bench_at_least(2.5));
    arena_destroy(scratch);
    arena_destroy(s.arena);
    arena_destroy(s.cache_arena);
}

}  // namespace batches

// ---------------------------------------------------------------------------
// Colouring against a degree count

namespace colouring {

const i32 CONTACTS = 100000;
const i32 BODIES = 60000;

void run() {
    Arena* arena = QV_ARENA_CREATE(QV_GB(1), 0);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    Arena* scratch = QV_ARENA_CREATE(QV_GB(1), 0);
    PairStream stream;
    physics_pairstream_init(&stream, 1, &allocator);
    BenchRng rng{777};
    std::vector<PairRecord*> records;
    for (i32 i = 0; i < CONTACTS; ++i) {
        // Mostly neighbours in a chain of bodies, some world contacts: a pile's graph.
        const i32 a = (i32)rng.next(0, (f32)BODIES);
        const b32 world = i % 4 == 0;
        const i32 b = world ? -1 : (a + 1 + (i32)rng.next(0, 8)) % BODIES;
        PairStreamIter it;
        ContactStreamData* d = (ContactStreamData*)physics_pairstream_push(
            &stream, 0, a, b, 1, !world, sizeof(ContactStreamData), 16, 1, &it);
        memset(d, 0, sizeof(*d));
        d->body_a = a;
        d->body_b = b;
        it.record->kind = world ? PAIR_KIND_CONTACT_STATIC : PAIR_KIND_CONTACT_DYNAMIC;
        records.push_back(it.record);
    }
    std::vector<i32> degree(BODIES);
    i32 overflow = 0;
    BenchRuns runs = bench_alternate(
        21,
        [&] {
            for (PairRecord* r : records) r->colour = PAIR_COLOUR_NONE;  // no hints: the first step of a scene
            arena_reset(scratch);
            Allocator a;
            arena_allocator(&a, scratch);
            const f64 t0 = bench_seconds();
            PhysicsColouring c;
            physics_graph_colour(&c, &stream, BODIES, 0, &a);
            const f64 t = bench_seconds() - t0;
            overflow = c.contact_count - c.contact_starts[PHYSICS_COLOUR_OVERFLOW];
            BENCH_CHECK(c.contact_count == CONTACTS, "colouring lost contacts");
            return t;
        },
        [&] {
            const f64 t0 = bench_seconds();
            memset(degree.data(), 0, degree.size() * sizeof(i32));
            PairStreamCursor cur;
            physics_pairstream_cursor_init(&cur, &stream, 0, stream.list_count);
            while (physics_pairstream_cursor_next(&cur)) {
                const PairRecord* r = cur.iter.record;
                degree[r->body_a] += 1;
                if (r->body_b >= 0) degree[r->body_b] += 1;
            }
            const f64 t = bench_seconds() - t0;
            bench_consume((u64)degree[0]);
            return t;
        });
    bench_print("colouring_100k_ms", runs.median(0) * 1e3, "ms");
    bench_print("colouring_degree_count_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("colouring_vs_degree_count", runs, 0, 1, "peer a plain degree-count pass", bench_at_most(5));
    bench_print("colouring_stat_overflow", (f64)overflow, "contacts", 0);
    arena_destroy(scratch);
    arena_destroy(arena);
}

}  // namespace colouring

// ---------------------------------------------------------------------------
// A pile on 16 lanes against 1 lane, and a sleeping world

namespace pile {

const i32 SIDE = 40;    // 40 x 40 columns
const i32 LAYERS = 10;  // 16,000 bodies
const i32 STEPS = 4;
const u32 WIDE = WIDE_LANES;

void build(PhysicsScene* s) {
    s->grid_min = pv3(-2, -2, -2);
    s->grid_max = pv3(43, 14, 43);
    s->cells[0] = s->cells[2] = 8;
    s->add_ground(pv3(0, -0.5f, 0), pv3(200, 0.5f, 200));
    for (i32 y = 0; y < LAYERS; ++y)
        for (i32 z = 0; z < SIDE; ++z)
            for (i32 x = 0; x < SIDE; ++x) {
                const vec3 c = pv3((f32)x * 1.02f, 0.5f + (f32)y * 1.0f, (f32)z * 1.02f);
                if ((x + z + y) % 3 == 0) s->add_sphere(c, 0.5f);
                else s->add_box(c, pv3(0.5f, 0.5f, 0.5f));
            }
}

struct Result {
    f64 step_seconds;
    PhysicsScene scene;
};

// From a one-lane scope with lanes - 1 idle job lanes, as the engine frame steps it.
void run_on(PhysicsScene* base, u32 lanes, PhysicsScene* out) {
    *out = *base;
    bench_lanes_run(lanes, [&] {
        out->begin();
        for (i32 i = 0; i < STEPS; ++i) out->step();
        out->end();
    }, QV_MB(256));
}

void run() {
    PhysicsScene base;
    build(&base);
    // Settle a little first so the figures are those of a resting pile.
    run_on(&base, WIDE_LANES, &base);
    base.gather_seconds = base.step_seconds = base.scatter_seconds = base.colouring_ms = 0;
    PhysicsScene wide, narrow;
    std::vector<f64> wide_step, narrow_step, wide_serial, narrow_serial;
    BenchRuns runs = bench_alternate(
        5,
        [&] {
            run_on(&base, WIDE, &wide);
            wide_step.push_back(wide.step_seconds);
            wide_serial.push_back(wide.colouring_ms * 1e-3);
            return wide.step_seconds;
        },
        [&] {
            run_on(&base, 1, &narrow);
            narrow_step.push_back(narrow.step_seconds);
            narrow_serial.push_back(narrow.colouring_ms * 1e-3);
            return narrow.step_seconds;
        });
    BENCH_CHECK(memcmp(wide.bodies.data(), narrow.bodies.data(), wide.bodies.size() * sizeof(PhysicsSceneBody)) == 0,
                "the pile differs between 16 lanes and 1 lane");
    bench_print("pile_bodies", (f64)base.bodies.size(), "bodies", 0);
    bench_print("pile_stat_overflow", (f64)wide.last_overflow, "contacts", 0);
    bench_print("pile_gather_ms", wide.gather_seconds * 1e3 / STEPS, "ms per step");
    bench_print("pile_colouring_ms", wide.colouring_ms / STEPS, "ms per step");
    bench_print(bench_name("pile_step_%u_lanes_ms", WIDE_LANES), runs.median(0) * 1e3 / STEPS, "ms per step");
    bench_print("pile_step_1_lane_ms", runs.median(1) * 1e3 / STEPS, "ms per step");
    bench_print("pile_scatter_ms", wide.scatter_seconds * 1e3 / STEPS, "ms per step");
    // The bounds beside the goal: the one-lane phase's share s of the one-lane step caps the scaling
    // at 1 / (s + (1 - s) / lanes); the rest of the wide step against an even split of the rest of
    // the one-lane step says what the lanes lose at the barriers.
    std::vector<f64> wide_rest(wide_step.size()), narrow_rest(narrow_step.size());
    for (size_t i = 0; i < wide_rest.size(); ++i) wide_rest[i] = wide_step[i] - wide_serial[i];
    for (size_t i = 0; i < narrow_rest.size(); ++i) narrow_rest[i] = (narrow_step[i] - narrow_serial[i]) / WIDE;
    const f64 serial_share = bench_median_ratio(narrow_serial, narrow_step);
    const f64 ceiling = 1.0 / (serial_share + (1.0 - serial_share) / WIDE);
    const f64 over_even = bench_median_ratio(wide_rest, narrow_rest);
    const std::string why = bench_name("peer the same step on 1 lane; the wide phases take %.2fx an even share of their "
                                       "one-lane time (waits at the per-colour barriers and "
                                       "on uneven colours), rows beside",
                                       over_even);
    bench_print_ratio(bench_name("pile_step_speedup_%u_vs_1_lane", WIDE_LANES), runs, 1, 0, why.c_str(), bench_at_least(4));
    bench_print("pile_step_1_lane_one_lane_phase_ms", bench_median(narrow_serial) * 1e3 / STEPS,
                "ms per step (colouring and its allocation)");
    bench_print(bench_name("pile_step_speedup_ceiling_%u_lanes", WIDE_LANES), ceiling,
                "x (1 / (s + (1 - s) / lanes), s the one-lane phase's share of the one-lane step)");
    bench_print(bench_name("pile_step_%u_lanes_wide_phases_over_even_share", WIDE_LANES), over_even,
                "x (the wide step less its one-lane phase, over the same part of the one-lane step / lanes)");
}

// Separate boxes on the ground fall asleep; then a full step costs about its gather.
void run_sleeping() {
    PhysicsScene s;
    s.sleeping = 1;
    s.add_ground(pv3(0, -0.5f, 0), pv3(200, 0.5f, 200));
    for (i32 z = 0; z < 64; ++z)
        for (i32 x = 0; x < 64; ++x) s.add_box(pv3((f32)x * 1.5f, 0.5f, (f32)z * 1.5f), pv3(0.5f, 0.5f, 0.5f));
    std::vector<f64> step_s, gather_s;
    b32 all_asleep = 0;
    bench_run_lanes(bench_lanes_up_to(4), [&](u32 lane) {
        s.begin();
        for (i32 i = 0; i < 40; ++i) s.step();
        if (lane == 0) {
            all_asleep = 1;
            for (const RigidBodySleep& r : s.sleep) all_asleep &= r.asleep ? 1 : 0;
        }
        for (i32 rep = 0; rep < 21; ++rep) {
            for (i32 v = 0; v < 2; ++v) {
                const i32 which = (rep + v) % 2;
                lane_sync_current();
                const f64 t0 = bench_seconds();
                if (which == 0) s.step();
                else if (lane == 0) s.gather();
                lane_sync_current();
                if (lane == 0) (which == 0 ? step_s : gather_s).push_back(bench_seconds() - t0);
            }
        }
        s.end();
    }, QV_MB(64));
    BENCH_CHECK(all_asleep, "the boxes did not fall asleep");
    bench_print("asleep_step_ms", bench_median(step_s) * 1e3, "ms");
    bench_print("asleep_gather_ms", bench_median(gather_s) * 1e3, "ms");
    bench_print_spread("asleep_step_vs_gather", bench_ratio_spread(step_s, gather_s), "x", 3,
                       "peer the gather alone", bench_at_most(1.5));
}

}  // namespace pile

// ---------------------------------------------------------------------------
// Small worlds: 1,000 boxes falling onto a plane and a square pyramid of 385 boxes, on 16 lanes
// against 1 lane (goal: 16 lanes as fast, within the spread of identical work)

namespace small {

const i32 STEPS = 60;

void boxes(PhysicsScene* s) {
    s->add_ground(pv3(0, -0.5f, 0), pv3(100, 0.5f, 100));
    for (i32 y = 0; y < 10; ++y)
        for (i32 z = 0; z < 10; ++z)
            for (i32 x = 0; x < 10; ++x)
                s->add_box(pv3((f32)x * 1.5f, 1.0f + (f32)y * 1.5f, (f32)z * 1.5f), pv3(0.5f, 0.5f, 0.5f));
}

void pyramid(PhysicsScene* s) {
    s->add_ground(pv3(0, -0.5f, 0), pv3(100, 0.5f, 100));
    for (i32 layer = 0; layer < 10; ++layer) {
        const i32 side = 10 - layer;
        for (i32 z = 0; z < side; ++z)
            for (i32 x = 0; x < side; ++x)
                s->add_box(pv3(((f32)x - (f32)(side - 1) * 0.5f) * 1.01f, 0.5f + (f32)layer,
                               ((f32)z - (f32)(side - 1) * 0.5f) * 1.01f),
                           pv3(0.5f, 0.5f, 0.5f));
    }
}

void run_one(const char* name, void (*build)(PhysicsScene*)) {
    PhysicsScene base;
    build(&base);
    PhysicsScene wide, narrow;
    // The steps as the engine frame runs them: from a one-lane scope, the other threads idle job lanes.
    auto run_on = [&](u32 threads, PhysicsScene* out) {
        *out = base;
        return bench_lanes_run(threads, [&] {
            out->begin();
            for (i32 i = 0; i < STEPS; ++i) out->step();
            out->end();
            return out->step_seconds;
        }, QV_MB(64));
    };
    BenchRuns runs = bench_alternate(15, [&] { return run_on(WIDE_LANES, &wide); }, [&] { return run_on(1, &narrow); });
    BENCH_CHECK(memcmp(wide.bodies.data(), narrow.bodies.data(), wide.bodies.size() * sizeof(PhysicsSceneBody)) == 0,
                "the world differs between 16 lanes and 1 lane");
    char key[96];
    snprintf(key, sizeof(key), "%s_step_%u_lanes_ms", name, WIDE_LANES);
    bench_print(key, runs.median(0) * 1e3 / STEPS, "ms per step");
    snprintf(key, sizeof(key), "%s_step_1_lane_ms", name);
    bench_print(key, runs.median(1) * 1e3 / STEPS, "ms per step");
    snprintf(key, sizeof(key), "%s_step_speedup_%u_vs_1_lane", name, WIDE_LANES);
    bench_print_ratio(key, runs, 1, 0, "peer the same step on 1 lane", bench_at_least(0.95));
}

void run() {
    run_one("plane_1000_boxes", boxes);
    run_one("pyramid_385", pyramid);
}

}  // namespace small

int main(int argc, char** argv) {
    TestLaneScope lane;
    if (argc > 1 && strcmp(argv[1], "small") == 0) {
        small::run();
        return 0;
    }
    batches::run();
    colouring::run();
    pile::run();
    pile::run_sleeping();
    small::run();
    return 0;
}
