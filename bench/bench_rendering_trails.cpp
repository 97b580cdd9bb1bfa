// Ribbon samples: 16 trails of 96 points (a wavy path each, camera-facing, adaptive sample
// count) built with trail_build_samples, against a plain uniform Catmull-Rom loop writing the
// same number of samples per trail (position, side and colour, no frames). Goal: ours <= 3x the
// peer's time. Figures are medians over alternating reps on a shared machine.
#include <math.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/rendering/features/trails.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/lane_context.h"

namespace {

// Fills synthetic trails, builds each once untimed to learn its sample count, then times two
// lambdas over the same points: the library builder, and plain_loop driven by the recorded counts.
// Trail t writes from t * kCapacity in either output vector, so trails never share slots. The
// untimed pass has to come first, because both lambdas depend on its results.
constexpr u32 kTrails = 16, kPoints = 96, kCapacity = 512;

// At f = 0 this yields p1 and at f = 1 it yields p2; p0 and p3 only shape the tangents. For 0, 1,
// 2, 3 at f = 0.5 the square and cube terms cancel, leaving 0.5 * (2 + 1) = 1.5.
f32 cr(f32 p0, f32 p1, f32 p2, f32 p3, f32 f) {
    return 0.5f * (2.0f * p1 + (p2 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * f * f +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * f * f * f);
}

// The peer: samples spread evenly over the point intervals by parameter.
void plain_loop(const TrailPoint* pts, u32 n, u32 count, TrailSample* out) {
    // Needs n >= 2 and count >= 2: n - 2 is unsigned and would wrap, and count - 1 is a divisor.
    for (u32 j = 0; j < count; ++j) {
        // With n = 96 and count = 191, j = 95 gives x = 47.5, so k = 47 and f = 0.5.
        const f32 x = (f32)j * (f32)(n - 1) / (f32)(count - 1);
        u32 k = (u32)x;
        // The last sample has x = n - 1; stepping back one interval makes f = 1, which lands on
        // the final point and keeps pts[k + 1] in range.
        if (k > n - 2) k = n - 2;
        const f32 f = x - (f32)k;
        // The end intervals lack an outer neighbour, so the end point is used twice.
        const TrailPoint& a = pts[k ? k - 1 : 0];
        const TrailPoint& b = pts[k];
        const TrailPoint& c = pts[k + 1];
        const TrailPoint& d = pts[k + 2 < n ? k + 2 : n - 1];
        TrailSample& s = out[j];
        s.position = {cr(a.position.x, b.position.x, c.position.x, d.position.x, f),
                      cr(a.position.y, b.position.y, c.position.y, d.position.y, f),
                      cr(a.position.z, b.position.z, c.position.z, d.position.z, f)};
        const f32 w = 0.5f * cr(a.width, b.width, c.width, d.width, f);
        s.side = {0, w, 0};
        s.u = (f32)j / (f32)(count - 1);
        s.color = {cr(a.color.x, b.color.x, c.color.x, d.color.x, f), cr(a.color.y, b.color.y, c.color.y, d.color.y, f),
                   cr(a.color.z, b.color.z, c.color.z, d.color.z, f), cr(a.color.w, b.color.w, c.color.w, d.color.w, f)};
    }
}

}  // namespace

int main() {
    tctx_set(test_lane_context());
    std::vector<std::vector<TrailPoint>> trails(kTrails, std::vector<TrailPoint>(kPoints));
    for (u32 t = 0; t < kTrails; ++t)
        for (u32 i = 0; i < kPoints; ++i) {
            const f32 a = (f32)i * 0.08f;
            TrailPoint& p = trails[t][i];
            p = {};
            // The trail index shifts the phase in y and the offset in z, so the paths differ.
            p.position = {a * 2.0f, sinf(a * 1.3f + (f32)t) * 1.5f, cosf(a * 0.7f) * 0.5f + (f32)t * 0.3f};
            p.width = 0.3f;
            p.color = {1, 0.5f, 0.2f, 1};
        }
    TrailBuildParams prm = {};
    prm.camera_position = {4, 2, 3};
    prm.uv_length = 1.0f;
    prm.width_scale_head = prm.width_scale_tail = 1.0f;
    prm.orientation = TRAIL_ORIENT_CAMERA;
    std::vector<TrailSample> ours(kTrails * kCapacity), theirs(kTrails * kCapacity);
    u32 counts[kTrails];
    u64 total = 0;
    for (u32 t = 0; t < kTrails; ++t) {
        counts[t] = trail_build_samples_count(trails[t].data(), kPoints, &prm, &ours[t * kCapacity], kCapacity);
        BENCH_CHECK(counts[t] >= kPoints / 2, "trail %u built %u samples", t, counts[t]);
        total += counts[t];
    }
    const BenchRuns runs = bench_alternate(
        41,
        [&] {
            u64 n = 0;
            for (u32 t = 0; t < kTrails; ++t)
                n += trail_build_samples_count(trails[t].data(), kPoints, &prm, &ours[t * kCapacity], kCapacity);
            // The peer's workload is fixed by counts, so a changed total would make the comparison
            // unequal.
            BENCH_CHECK(n == total, "the sample count changed");
            bench_consume(n);
        },
        [&] {
            for (u32 t = 0; t < kTrails; ++t) plain_loop(trails[t].data(), kPoints, counts[t], &theirs[t * kCapacity]);
            bench_consume((u64)theirs[kCapacity - 1].position.x);
        });
    // Index 0 is the builder and 1 the peer, following the order of the lambdas above.
    bench_print("trail_samples_16x96_per_frame", runs.median(0) * 1e6, "us", 1);
    bench_print("trail_samples_16x96_plain_catmull_rom", runs.median(1) * 1e6, "us", 1);
    bench_print("trail_samples_count", (double)total, "samples", 0);
    bench_print_ratio("trail_samples_time_vs_plain_catmull_rom", runs, 0, 1,
                      "peer uniform Catmull-Rom loop, same sample count", bench_at_most(3));
    return 0;
}
