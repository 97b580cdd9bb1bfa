// Physics queries:
// - nearest-hit raycasts against a collision layer of 100,000 bodies against a brute-force loop
//   of physics_ray_aabb over every body's box with collider_raycast on the boxes it meets
//   (goal: the layer at least 50x faster);
// - sphere against sphere through collider_collide against the closed-form distance of the
//   centres (goal: at most 3x slower);
// - box against box shape casts against a 64-step bisection of the same motion with
//   collider_collide (goal: the cast at least 5x faster).
// The layer is built once on 16 lanes; the figures are medians of per-rep ratios of variants
// alternated rep by rep, with the starting variant rotating.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"

// Main draws one random scene, has the lanes build the collision layer from it, and then runs
// three contests in turn: rays, sphere pairs and box casts. The scene and the layer live in a
// global because the lane entry receives only a number. Bodies and their boxes must be filled
// before the lanes start and stay unchanged while the rays are cast. Each contest also compares
// the answers of its two variants, and the figures are printed after all comparisons.
static const u32 N = 100000;
static const u32 LANES = bench_lanes_up_to(16);
static const u32 REPS = 11;
static const u32 RAYS = 200;
static const u32 PAIRS = 100000;
static const u32 CASTS = 2000;
static const i32 BISECTION_STEPS = 64;

typedef BenchRng Rng;

// Scales four draws between -1 and 1 to unit length, so that the quaternion only rotates: {1, 1,
// 1, 1} has length 2 and becomes 0.5 in each component. Braced initialisers run left to right,
// which keeps the order of the draws fixed.
static quat random_rotation(Rng& rng) {
    quat q = {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)};
    const f32 l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return quat{q.x / l, q.y / l, q.z / l, q.w / l};
}

// boxes[i] is the world box of bodies[i]; the brute-force loop relies on the two sharing an index.
struct Shared {
    std::vector<ColliderBody> bodies;
    std::vector<aabb> boxes;
    Allocator allocator;
    CollisionLayer layer;
};
static Shared g;

// Run by each lane with equal arguments. The bounds match the ranges the body centres are drawn
// from, and the 12 x 1 x 12 grid gives cells about 83 units wide and the full 100 units high.
static void build_entry(u32) {
    CollisionLayerDesc desc = {};
    desc.bounds = {{-500, -50, -500}, {500, 50, 500}};
    desc.cells[0] = 12;
    desc.cells[1] = 1;
    desc.cells[2] = 12;
    collision_layer_build(&g.layer, g.bodies.data(), (i32)g.bodies.size(), &desc, &g.allocator);
}

struct Ray {
    vec3 start, end;
};

// The nearest hit by testing every body's box, and the exact shape of the boxes it meets.
static b32 brute_raycast(const Ray& r, PhysicsRayHit* out, i32* out_index) {
    const vec3 delta = {r.end.x - r.start.x, r.end.y - r.start.y, r.end.z - r.start.z};
    // Starts beyond the end of the segment, where fractions stop at 1, so the first hit found is
    // accepted.
    f32 best = 2.0f;
    i32 index = -1;
    for (u32 i = 0; i < N; ++i) {
        f32 t;
        // A box entered after the best hit cannot hold a nearer one: with best at 0.4, a box
        // entered at 0.6 is skipped without the exact test.
        if (!physics_ray_aabb(r.start, delta, &g.boxes[i], &t) || t > best) continue;
        const ColliderBody& b = g.bodies[i];
        PhysicsRayHit h;
        // The strict comparison keeps the lowest index when two bodies are hit at the same
        // fraction. On a miss out is left unwritten, so callers must test the result before
        // reading it.
        if (collider_raycast(r.start, r.end, &b.collider, b.pos, b.rot, b.scale, &h) && h.fraction < best) {
            best = h.fraction;
            index = (i32)i;
            *out = h;
        }
    }
    *out_index = index;
    return index >= 0;
}

int main() {
    // The fixed seed repeats the same scene on each run. All later data comes from this one
    // sequence, so adding or removing a draw changes everything after it.
    Rng rng{88172645463325252ull};
    g.bodies.resize(N);
    g.boxes.resize(N);
    for (u32 i = 0; i < N; ++i) {
        ColliderBody& b = g.bodies[i];
        memset(&b, 0, sizeof(b));
        // Indices 0, 3, 6 and so on become spheres: 33,334 of them, against 66,666 boxes.
        if (i % 3 == 0) {
            b.collider.type = ColliderType_Sphere;
            b.collider.sphere.radius = rng.next(0.3f, 2.0f);
        } else {
            b.collider.type = ColliderType_Box;
            b.collider.box.half_size = {rng.next(0.2f, 2.0f), rng.next(0.2f, 2.0f), rng.next(0.2f, 2.0f)};
        }
        b.pos = {rng.next(-500, 500), rng.next(-50, 50), rng.next(-500, 500)};
        b.rot = random_rotation(rng);
        b.scale = 1.0f;
        // Needs the shape and pose set above. Computing the boxes here keeps their cost out of the
        // brute-force timing.
        collider_compute_aabb(&g.boxes[i], &b.collider, b.pos, b.rot, b.scale);
    }
    Arena* arena = QV_ARENA_CREATE(QV_GB(1), QV_MB(4));
    arena_allocator(&g.allocator, arena);
    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(64), QV_KB(64), build_entry);
    // Both ray variants must search the same set of bodies, or their answers could not be
    // compared.
    BENCH_CHECK(g.layer.body_count == (i32)N, "layer holds %d bodies, not %u", g.layer.body_count, N);

    // Rays of 30 units from random points, as a camera or a character casts them.
    std::vector<Ray> rays(RAYS);
    for (Ray& r : rays) {
        // Starts stay 20 units inside the bounds in x and z, so a 30-unit ray can still leave
        // them: from x = 480 it may end near 510.
        r.start = {rng.next(-480, 480), rng.next(-40, 40), rng.next(-480, 480)};
        vec3 d = {rng.next(-1, 1), rng.next(-0.3f, 0.3f), rng.next(-1, 1)};
        const f32 l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        // Dividing by l makes each ray 30 units long: a direction of (0.6, 0, 0.8) ends (18, 0,
        // 24) from the start.
        r.end = {r.start.x + d.x * 30 / l, r.start.y + d.y * 30 / l, r.start.z + d.z * 30 / l};
    }
    u32 hits = 0, mismatches = 0;
    // The position of a lambda is its index in the results: 0 is the layer, 1 the brute-force
    // loop. The medians and ratios printed at the end depend on this order.
    BenchRuns ray_runs = bench_alternate(
        REPS,
        [&] {
            u64 sum = 0;
            for (const Ray& r : rays) {
                PhysicsRayHit h;
                i32 index;
                if (collision_layer_raycast(r.start, r.end, &g.layer, 0, &h, &index)) sum += (u64)index;
            }
            bench_consume(sum);
        },
        [&] {
            u64 sum = 0;
            for (const Ray& r : rays) {
                PhysicsRayHit h;
                i32 index;
                if (brute_raycast(r, &h, &index)) sum += (u64)index;
            }
            bench_consume(sum);
        });
    for (const Ray& r : rays) {
        PhysicsRayHit a = {}, b = {};
        i32 ia = -1, ib = -1;
        const b32 fa = collision_layer_raycast(r.start, r.end, &g.layer, 0, &a, &ia);
        const b32 fb = brute_raycast(r, &b, &ib);
        hits += fa != 0;
        // Fractions are compared rather than indices, since two bodies hit at the same point may
        // be reported in either order. The tolerance of 1e-5 is 0.0003 units on a 30-unit ray.
        if (fa != fb || (fa && fabsf(a.fraction - b.fraction) > 1e-5f)) ++mismatches;
    }
    BENCH_CHECK(mismatches == 0, "%u of %u raycasts differ from the brute-force answer", mismatches, RAYS);
    // Agreement on misses alone would prove little, so more than 20 of the 200 rays must hit.
    BENCH_CHECK(hits > RAYS / 10, "only %u of %u raycasts hit", hits, RAYS);

    // Sphere pairs, placed and turned, most within the margin.
    struct Pair {
        Collider a, b;
        vec3 pa, pb;
        quat qa, qb;
    };
    std::vector<Pair> pairs(PAIRS);
    for (Pair& p : pairs) {
        memset(&p, 0, sizeof(p));
        p.a.type = p.b.type = ColliderType_Sphere;
        p.a.sphere.radius = rng.next(0.2f, 1.0f);
        p.b.sphere.radius = rng.next(0.2f, 1.0f);
        p.pa = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
        p.pb = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
        p.qa = random_rotation(rng);
        p.qb = random_rotation(rng);
    }
    // Each rep overwrites these with the total of one full pass, so the check below compares
    // single passes.
    double sum_collide = 0.0, sum_closed = 0.0;
    BenchRuns sphere_runs = bench_alternate(
        REPS,
        [&] {
            double sum = 0.0;
            for (const Pair& p : pairs) {
                ColliderContact c;
                if (collider_collide(&p.a, p.pa, p.qa, 1.0f, &p.b, p.pb, p.qb, 1.0f, 100.0f, &c)) sum += c.distance;
            }
            sum_collide = sum;
        },
        [&] {
            double sum = 0.0;
            for (const Pair& p : pairs) {
                const f32 dx = p.pb.x - p.pa.x, dy = p.pb.y - p.pa.y, dz = p.pb.z - p.pa.z;
                const f32 d = sqrtf(dx * dx + dy * dy + dz * dz) - p.a.sphere.radius - p.b.sphere.radius;
                // Applies the same limit of 100 as the collide call. Centres are at most 6 *
                // sqrt(3), about 10.4, apart, so each pair counts. Overlap gives a negative
                // distance: centres 1 apart with radii 0.8 and 0.6 add -0.4.
                if (d <= 100.0f) sum += d;
            }
            sum_closed = sum;
        });
    // Allows 1e-4 per pair on average, 10 over the whole set.
    BENCH_CHECK(fabs(sum_collide - sum_closed) < 1e-4 * PAIRS, "sphere distances differ: %f against %f", sum_collide,
                sum_closed);

    // Box casts that end inside their target, so that a bisection of the motion brackets the
    // first touch.
    struct Cast {
        Collider box, target;
        vec3 start, end, at;
        quat q, tq;
    };
    std::vector<Cast> casts(CASTS);
    for (Cast& c : casts) {
        memset(&c, 0, sizeof(c));
        c.box.type = c.target.type = ColliderType_Box;
        c.box.box.half_size = {rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f), rng.next(0.2f, 1.0f)};
        c.target.box.half_size = {rng.next(0.5f, 1.5f), rng.next(0.5f, 1.5f), rng.next(0.5f, 1.5f)};
        c.at = {rng.next(-2, 2), rng.next(-2, 2), rng.next(-2, 2)};
        c.q = random_rotation(rng);
        c.tq = random_rotation(rng);
        // The end lies at most 0.2 * sqrt(3), about 0.35, from the target's centre, less than its
        // smallest half size of 0.5. The moving box's centre therefore ends inside the target at
        // any rotation.
        c.end = {c.at.x + rng.next(-0.2f, 0.2f), c.at.y + rng.next(-0.2f, 0.2f), c.at.z + rng.next(-0.2f, 0.2f)};
        vec3 d = {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)};
        const f32 l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        // The start is 8 units from the end, at least 7.65 from the target's centre. The corner
        // radii add up to at most 4.33, so the boxes begin apart.
        c.start = {c.end.x + d.x * 8 / l, c.end.y + d.y * 8 / l, c.end.z + d.z * 8 / l};
    }
    // Keeps lo apart and hi touching, which the start and end built above guarantee. Both shapes
    // are convex and only slide, so contact begins once along the path. Neighbouring floats are
    // reached well before the last step; the remaining steps cost a collide each but leave the
    // answer unchanged.
    auto bisect = [](const Cast& c) {
        f32 lo = 0.0f, hi = 1.0f;
        for (i32 k = 0; k < BISECTION_STEPS; ++k) {
            const f32 mid = 0.5f * (lo + hi);
            const vec3 p = {c.start.x + (c.end.x - c.start.x) * mid, c.start.y + (c.end.y - c.start.y) * mid,
                            c.start.z + (c.end.z - c.start.z) * mid};
            ColliderContact contact;
            if (collider_collide(&c.box, p, c.q, 1.0f, &c.target, c.at, c.tq, 1.0f, 0.0f, &contact)) hi = mid;
            else lo = mid;
        }
        // The path is 8 units long, so the fraction becomes a distance comparable with the cast's:
        // 0.5 gives 4.
        return hi * 8.0f;
    };
    double sum_cast = 0.0, sum_bisect = 0.0;
    BenchRuns cast_runs = bench_alternate(
        REPS,
        [&] {
            double sum = 0.0;
            for (const Cast& c : casts) {
                PhysicsCastHit h;
                if (collider_cast(&c.box, c.start, c.q, 1.0f, c.end, &c.target, c.at, c.tq, 1.0f, &h))
                    sum += h.distance;
            }
            sum_cast = sum;
        },
        [&] {
            double sum = 0.0;
            for (const Cast& c : casts) sum += bisect(c);
            sum_bisect = sum;
        });
    u32 cast_misses = 0;
    for (const Cast& c : casts) {
        PhysicsCastHit h;
        // The distance is read only after a hit, and a cast that finds nothing counts as a miss
        // because each path is known to touch.
        if (!collider_cast(&c.box, c.start, c.q, 1.0f, c.end, &c.target, c.at, c.tq, 1.0f, &h) ||
            fabsf(h.distance - bisect(c)) > 1e-3f)
            ++cast_misses;
    }
    BENCH_CHECK(cast_misses == 0, "%u of %u box casts differ from the bisection", cast_misses, CASTS);

    // Seconds per pass become nanoseconds per query: 0.0002 s over 200 rays is 1,000 ns.
    bench_print("layer_raycast", ray_runs.median(0) * 1e9 / RAYS, "ns");
    bench_print("brute_force_raycast", ray_runs.median(1) * 1e9 / RAYS, "ns");
    // The slower variant comes first, so the ratio is a speedup; the sphere ratio below reverses
    // the indices to give a slowdown.
    bench_print_ratio("layer_raycast_speedup_vs_brute_force", ray_runs, 1, 0, bench_at_least(50));
    bench_print("collider_collide_sphere_sphere", sphere_runs.median(0) * 1e9 / PAIRS, "ns");
    bench_print("closed_form_sphere_distance", sphere_runs.median(1) * 1e9 / PAIRS, "ns");
    bench_print_ratio("collider_collide_slowdown_vs_closed_form", sphere_runs, 0, 1, bench_at_most(3));
    bench_print("box_box_shape_cast", cast_runs.median(0) * 1e9 / CASTS, "ns");
    bench_print("box_box_bisection_64_steps", cast_runs.median(1) * 1e9 / CASTS, "ns");
    bench_print_ratio("shape_cast_speedup_vs_bisection", cast_runs, 1, 0, bench_at_least(5));
    // The layer was built from this arena's allocator, so the arena must outlive the last raycast.
    arena_destroy(arena);
    return 0;
}
