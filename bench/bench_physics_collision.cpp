// Physics collision:
// - building a collision layer of 100,000 boxes (8 x 1 x 8 cells) on 1, 4 and 16 lanes against
//   std::sort of the same boxes by min.x on one lane (goal: 16 lanes at least 4x faster);
// - box queries on that layer against a brute-force loop over all the boxes (goal >= 50x);
// - convex distance of sphere cores against the closed form of the same query (distance, the
//   witness points and the normal from the centres, as the query bench's sphere peer does)
//   (goal: at most 10x slower).
// Everything runs on 16 lanes started by the stand-alone lane runner; per rep the variants run in
// an order that rotates, each between two lane syncs and timed on lane 0, narrower builds inside
// a lane scope of their width. Figures are medians of per-rep ratios.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/engine/physics/physics_convex.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/lane_scope.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/thread_context.h"

static const u32 N = 100000;
static const u32 LANES = bench_lanes_up_to(16);
static const int REPS = 15;
static const u32 QUERIES = 2000;
static const u32 SPHERE_PAIRS = 100000;

struct Shared {
    std::vector<ColliderBody> bodies;
    std::vector<aabb> boxes;       // the bodies' world boxes, for the peers
    std::vector<aabb> sort_work;   // std::sort's copy, refilled every rep
    std::vector<aabb> queries;
    std::vector<vec3> sphere_offsets;
    Arena* arena;
    Allocator allocator;
    CollisionLayer layer;
    // seconds per rep: std::sort, build on 1, 4, 16 lanes
    std::vector<double> build_s[4];
    std::vector<double> query_s, brute_s, gjk_s, closed_s;
    u32 failures;
};

static Shared g;

typedef BenchRng Rng;

static bool overlap(const aabb& a, const aabb& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

static i32 count_hit(const CollisionLayerHit*, void* user, u64, const CollisionLayerExclusion*) {
    ++*(u64*)user;
    return 1;
}

static double time_build(u32 lanes) {
    ThreadContext* ctx = tctx_get();
    lane_sync(ctx, __FILE__, __LINE__);
    if (ctx->lane == 0) arena_reset(g.arena);
    lane_sync(ctx, __FILE__, __LINE__);
    const double t0 = bench_seconds();
    if (lane_scope_begin_n((i32)lanes)) {
        CollisionLayerDesc desc = {};
        desc.bounds = {{-500, -50, -500}, {500, 50, 500}};
        desc.cells[0] = 8;
        desc.cells[1] = 1;
        desc.cells[2] = 8;
        collision_layer_build(&g.layer, g.bodies.data(), (i32)N, &desc, &g.allocator);
        lane_scope_end();
    }
    return bench_seconds() - t0;
}

static double time_std_sort() {
    g.sort_work = g.boxes;
    const double t0 = bench_seconds();
    std::sort(g.sort_work.begin(), g.sort_work.end(), [](const aabb& a, const aabb& b) { return a.min.x < b.min.x; });
    return bench_seconds() - t0;
}

static void run_queries_and_distances(int rep) {
    // Box queries against the brute-force scan, alternated.
    u64 hits_layer = 0, hits_brute = 0;
    auto layer_queries = [&] {
        hits_layer = 0;
        const double t0 = bench_seconds();
        for (const aabb& q : g.queries) collision_layer_overlap(&q, &g.layer, 0, count_hit, &hits_layer);
        return bench_seconds() - t0;
    };
    auto brute_queries = [&] {
        hits_brute = 0;
        const double t0 = bench_seconds();
        for (const aabb& q : g.queries)
            for (const aabb& b : g.boxes) hits_brute += overlap(q, b);
        return bench_seconds() - t0;
    };
    if (rep % 2 == 0) {
        g.query_s.push_back(layer_queries());
        g.brute_s.push_back(brute_queries());
    } else {
        g.brute_s.push_back(brute_queries());
        g.query_s.push_back(layer_queries());
    }
    if (hits_layer != hits_brute || hits_layer == 0) g.failures++;

    // Sphere cores: GJK against the closed form.
    Collider a = {}, b = {};
    a.type = ColliderType_Sphere;
    a.sphere.radius = 0.5f;
    b.type = ColliderType_Sphere;
    b.sphere.radius = 0.25f;
    const quat identity = {0, 0, 0, 1};
    double sum_gjk = 0.0, sum_closed = 0.0, witness_gjk = 0.0, witness_closed = 0.0;
    // Both sides sum the distance and read the witness points and the normal the same way.
    auto gjk = [&] {
        sum_gjk = witness_gjk = 0.0;
        const double t0 = bench_seconds();
        for (const vec3& o : g.sphere_offsets) {
            ConvexDistanceResult r;
            convex_distance(&r, &a, &b, o, identity);
            sum_gjk += r.distance;
            witness_gjk += r.point_a.x + r.point_b.y + r.normal.z;
        }
        return bench_seconds() - t0;
    };
    auto closed = [&] {
        sum_closed = witness_closed = 0.0;
        const double t0 = bench_seconds();
        for (const vec3& o : g.sphere_offsets) {
            ConvexDistanceResult r;
            const f32 len = sqrtf(o.x * o.x + o.y * o.y + o.z * o.z);
            const f32 inv = 1.0f / len;
            r.normal = {-o.x * inv, -o.y * inv, -o.z * inv};  // from B towards A
            r.distance = len - a.sphere.radius - b.sphere.radius;
            r.point_a = {-r.normal.x * a.sphere.radius, -r.normal.y * a.sphere.radius, -r.normal.z * a.sphere.radius};
            r.point_b = {o.x + r.normal.x * b.sphere.radius, o.y + r.normal.y * b.sphere.radius,
                         o.z + r.normal.z * b.sphere.radius};
            sum_closed += r.distance;
            witness_closed += r.point_a.x + r.point_b.y + r.normal.z;
        }
        return bench_seconds() - t0;
    };
    if (rep % 2 == 0) {
        g.gjk_s.push_back(gjk());
        g.closed_s.push_back(closed());
    } else {
        g.closed_s.push_back(closed());
        g.gjk_s.push_back(gjk());
    }
    bench_consume((u64)(sum_gjk * 1000.0) ^ (u64)(sum_closed * 1000.0) ^ (u64)(witness_gjk * 1000.0) ^
                  (u64)(witness_closed * 1000.0));
    if (fabs(sum_gjk - sum_closed) > 1e-3 * (double)SPHERE_PAIRS) g.failures++;
    if (fabs(witness_gjk - witness_closed) > 1e-3 * (double)SPHERE_PAIRS) g.failures++;
}

static void lane_entry(u32 slot) {
    ThreadContext* ctx = tctx_get();
    const u32 widths[3] = {1, 4, LANES};
    for (int rep = 0; rep < REPS; ++rep) {
        for (int k = 0; k < 4; ++k) {
            const int variant = (rep + k) % 4;
            lane_sync(ctx, __FILE__, __LINE__);
            double t;
            if (variant == 0) t = slot == 0 ? time_std_sort() : 0.0;
            else t = time_build(widths[variant - 1]);
            if (slot == 0) g.build_s[variant].push_back(t);
        }
        lane_sync(ctx, __FILE__, __LINE__);
        // The last build left a full layer; lane 0 checks it and measures the queries on it.
        if (slot == 0) {
            i32 total = 0;
            for (i32 b = 0; b < g.layer.bucket_count; ++b) total += g.layer.bucket_len[b];
            if (g.layer.body_count != (i32)N || total != (i32)N) g.failures++;
            run_queries_and_distances(rep);
        }
        lane_sync(ctx, __FILE__, __LINE__);
    }
}

int main() {
    Rng rng{88172645463325252ull};
    g.bodies.resize(N);
    g.boxes.resize(N);
    for (u32 i = 0; i < N; ++i) {
        ColliderBody& b = g.bodies[i];
        memset(&b, 0, sizeof(b));
        b.collider.type = ColliderType_Box;
        b.collider.box.half_size = {rng.next(0.2f, 2.0f), rng.next(0.2f, 2.0f), rng.next(0.2f, 2.0f)};
        b.pos = {rng.next(-500, 500), rng.next(-50, 50), rng.next(-500, 500)};
        b.rot = {0, 0, 0, 1};
        b.scale = 1.0f;
        collider_compute_aabb(&g.boxes[i], &b.collider, b.pos, b.rot, b.scale);
    }
    for (u32 i = 0; i < QUERIES; ++i) {
        const vec3 c = {rng.next(-500, 500), rng.next(-50, 50), rng.next(-500, 500)};
        const f32 r = rng.next(1.0f, 8.0f);
        g.queries.push_back(aabb{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}});
    }
    for (u32 i = 0; i < SPHERE_PAIRS; ++i) {
        // Separated pairs: the centres at least 1 apart.
        vec3 o;
        do {
            o = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
        } while (o.x * o.x + o.y * o.y + o.z * o.z < 1.0f);
        g.sphere_offsets.push_back(o);
    }
    g.arena = QV_ARENA_CREATE(QV_GB(2), QV_MB(4));
    arena_allocator(&g.allocator, g.arena);

    const LanePlan plan = bench_lane_plan(LANES, LANES);
    mcr_run(&plan, QV_MB(64), QV_KB(64), lane_entry);

    BENCH_CHECK(!g.failures, "physics collision checks failed: %u", g.failures);
    bench_print("std_sort_boxes_by_min_x", bench_median(g.build_s[0]) * 1e3, "ms");
    bench_print("layer_build_1_lane", bench_median(g.build_s[1]) * 1e3, "ms");
    bench_print("layer_build_4_lanes", bench_median(g.build_s[2]) * 1e3, "ms");
    bench_print(bench_name("layer_build_%u_lanes", LANES), bench_median(g.build_s[3]) * 1e3, "ms");
    bench_print_spread("layer_build_1_lane_speedup_vs_std_sort", bench_ratio_spread(g.build_s[0], g.build_s[1]), "x", 3,
                       nullptr);
    bench_print_spread("layer_build_4_lanes_speedup_vs_std_sort", bench_ratio_spread(g.build_s[0], g.build_s[2]), "x",
                       3, nullptr);
    bench_print_spread(bench_name("layer_build_%u_lanes_speedup_vs_std_sort", LANES), bench_ratio_spread(g.build_s[0], g.build_s[3]), "x",
                       3, nullptr, bench_at_least(4));
    bench_print("layer_box_query", bench_median(g.query_s) * 1e9 / QUERIES, "ns");
    bench_print("brute_force_box_query", bench_median(g.brute_s) * 1e9 / QUERIES, "ns");
    bench_print_spread("layer_query_speedup_vs_brute_force", bench_ratio_spread(g.brute_s, g.query_s), "x", 3,
                       nullptr, bench_at_least(50));
    bench_print("gjk_sphere_cores", bench_median(g.gjk_s) * 1e9 / SPHERE_PAIRS, "ns");
    bench_print("closed_form_sphere_distance", bench_median(g.closed_s) * 1e9 / SPHERE_PAIRS, "ns");
    bench_print_spread("gjk_slowdown_vs_closed_form", bench_ratio_spread(g.gjk_s, g.closed_s), "x", 3, nullptr, bench_at_most(10));
    arena_destroy(g.arena);
    return 0;
}
