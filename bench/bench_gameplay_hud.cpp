// HUD outline texture: the distance values of a 256 x 256 texture of a 100-point closed line,
// visiting only the texels near each segment, against computing every texel's distance to every
// segment (goal: at most 0.2x the time). The texels within half the range of the line must equal
// the full computation's. Variants alternate rep by rep with the starting one rotating; the figure
// is the median of per-rep ratios.
#include <math.h>

#include <vector>

#include "bench/bench_support.h"
#include "gameplay_blocks/src/gameplay/hud/hud_messages.h"

static const u32 SIZE = 256;
static const u32 POINTS = 100;
static const f32 RANGE = 8.0f;
static const u32 REPS = 21;

static void brute(u16* out, const std::vector<vec2>& pts, const HudFit& fit) {
    std::vector<vec2> t(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        t[i] = vec2{fit.offset_x + fit.scale * pts[i].x, fit.offset_y + fit.scale * pts[i].y};
    for (u32 y = 0; y < SIZE; ++y)
        for (u32 x = 0; x < SIZE; ++x) {
            f32 best = RANGE;
            const vec2 c = {(f32)x + 0.5f, (f32)y + 0.5f};
            for (size_t i = 0; i < t.size(); ++i) {
                const f32 d = hud_segment_distance(c, t[i], t[(i + 1) % t.size()]);
                if (d < best) best = d;
            }
            f32 n = best / RANGE;
            n = n > 1 ? 1 : n;
            out[y * SIZE + x] = (u16)(n * 65535.0f + 0.5f);
        }
}

static void entry(u32) {
    std::vector<vec2> pts;
    for (u32 i = 0; i < POINTS; ++i) {
        const f32 a = 6.2831853f * (f32)i / POINTS;
        const f32 r = 40 + 12 * sinf(5 * a);
        pts.push_back(vec2{r * cosf(a), r * sinf(a)});
    }
    HudFit fit;
    hud_fit_points(&fit, pts.data(), POINTS, (f32)SIZE, 0.05f);
    std::vector<u16> ours(SIZE * SIZE), peer(SIZE * SIZE);
    hud_outline_sdf_values(ours.data(), pts.data(), POINTS, 1, &fit, SIZE, RANGE);
    brute(peer.data(), pts, fit);
    // A texel within half the range of its nearest segment lies in that segment's visited
    // rectangle: there both agree. Farther texels may miss a segment whose rectangle they lie
    // outside, so the builder never reads nearer than the full computation.
    u32 reached = 0;
    for (u32 i = 0; i < SIZE * SIZE; ++i) {
        BENCH_CHECK(ours[i] >= peer[i], "texel %u: %u nearer than %u", i, ours[i], peer[i]);
        if (ours[i] >= 32767) continue;
        ++reached;
        BENCH_CHECK(ours[i] == peer[i], "texel %u: %u against %u", i, ours[i], peer[i]);
    }
    BENCH_CHECK(reached > SIZE * 4, "the outline reaches only %u texels", reached);
    const BenchRuns runs = bench_alternate(
        REPS, [&] { hud_outline_sdf_values(ours.data(), pts.data(), POINTS, 1, &fit, SIZE, RANGE); },
        [&] { brute(peer.data(), pts, fit); });
    bench_consume(ours[SIZE * SIZE / 2] + peer[SIZE * SIZE / 2]);
    bench_print("outline_texels_near_the_line", (double)reached, "texels", 0);
    bench_print("outline_values", runs.median(0) * 1e3, "ms");
    bench_print("every_texel_every_segment", runs.median(1) * 1e3, "ms");
    bench_print_ratio("outline_vs_brute_force", runs, 0, 1, bench_at_most(0.2));
}

int main() {
    bench_run_one_lane(QV_MB(64), entry);
    return 0;
}
