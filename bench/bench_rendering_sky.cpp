// The split-sum BRDF table of the sky's image-based lighting (32 x 32 entries, 64 samples each)
// against a plain loop of the same GGX terms written inline (Hammersley by bit reversal,
// Smith-Schlick with k = alpha, Schlick Fresnel). Goal: ours <= 1.5 x the plain loop.
#include <math.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/rendering/ibl_precompute.h"

namespace {

constexpr u32 kSize = 32, kSamples = 64;

void plain_table(f32* table) {
    for (u32 r = 0; r < kSize; ++r) {
        const f32 rough = ((f32)r + 0.5f) / (f32)kSize, a = rough * rough;
        for (u32 c = 0; c < kSize; ++c) {
            const f32 nv = fmaxf(((f32)c + 0.5f) / (f32)kSize, 1e-4f), vx = sqrtf(1.0f - nv * nv);
            f32 scale = 0.0f, bias = 0.0f;
            for (u32 s = 0; s < kSamples; ++s) {
                u32 bits = s;
                bits = (bits << 16) | (bits >> 16);
                bits = ((bits & 0x55555555u) << 1) | ((bits & 0xAAAAAAAAu) >> 1);
                bits = ((bits & 0x33333333u) << 2) | ((bits & 0xCCCCCCCCu) >> 2);
                bits = ((bits & 0x0F0F0F0Fu) << 4) | ((bits & 0xF0F0F0F0u) >> 4);
                bits = ((bits & 0x00FF00FFu) << 8) | ((bits & 0xFF00FF00u) >> 8);
                const f32 u2 = (f32)bits * 2.3283064365386963e-10f;
                const f32 phi = ((f32)s / (f32)kSamples) * 6.28318530718f;
                const f32 cos2 = (1.0f - u2) / ((a * a - 1.0f) * u2 + 1.0f);
                const f32 nh = sqrtf(cos2), sin_t = sqrtf(fmaxf(1.0f - cos2, 0.0f));
                const f32 vh = fmaxf(sin_t * cosf(phi) * vx + nh * nv, 0.0f);
                const f32 nl = 2.0f * vh * nh - nv;
                if (!(nl > 0.0f)) continue;
                const f32 g = nl / (nl * (1.0f - a) + a) * (nv / (nv * (1.0f - a) + a));
                const f32 vis = g * vh / (nh * nv + 1e-5f);
                const f32 f = powf(1.0f - vh, 5.0f);
                scale += (1.0f - f) * vis;
                bias += f * vis;
            }
            table[2 * (r * kSize + c)] = scale / (f32)kSamples;
            table[2 * (r * kSize + c) + 1] = bias / (f32)kSamples;
        }
    }
}

}  // namespace

int main() {
    std::vector<f32> ours(kSize * kSize * 2), peer(kSize * kSize * 2);
    ibl_integrate_brdf_lut(ours.data(), kSize, kSamples);
    plain_table(peer.data());
    for (u32 i = 0; i < kSize * kSize * 2; ++i)
        BENCH_CHECK(fabsf(ours[i] - peer[i]) <= 1e-5f, "the plain loop does not compute the same table");
    BenchRuns runs = bench_alternate(
        41,
        [&] {
            const double t = bench_seconds();
            for (int k = 0; k < 20; ++k) ibl_integrate_brdf_lut(ours.data(), kSize, kSamples);
            bench_consume((u64)(ours[5] * 1e6f));
            return bench_seconds() - t;
        },
        [&] {
            const double t = bench_seconds();
            for (int k = 0; k < 20; ++k) plain_table(peer.data());
            bench_consume((u64)(peer[5] * 1e6f));
            return bench_seconds() - t;
        });
    bench_print("brdf_table_32x32x64_ms", runs.median(0) * 1000.0 / 20.0, "ms", 3);
    bench_print("plain_loop_32x32x64_ms", runs.median(1) * 1000.0 / 20.0, "ms", 3);
    bench_print_ratio("brdf_table_cost_vs_plain_loop", runs, 0, 1, "peer: the same GGX terms inline; goal <= 1.5");
    return 0;
}
