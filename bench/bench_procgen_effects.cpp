// Stereo effects over 10 s of 48 kHz frames: the compressor against a plain loop applying a
// one-pole envelope-follower gain, and the room reverb against the same comb and all-pass
// network written as a plain scalar loop. Ratios are time ours / time peer.
#include <math.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/procgen/pg_sfx_compressor.h"
#include "qv/src/engine/procgen/pg_sfx_reverb.h"

// Times two stereo effects, each against a plain scalar loop over the same synthetic signal. Both
// benchmarks copy that signal into a work buffer before starting the clock, because processing is
// in place and each rep must begin from unprocessed input. The last rep's buffers stay behind for
// the checks, which run before the figures are printed.
static const u32 kRate = 48000;
static const u32 kFrames = 10 * kRate;

// Returns interleaved left/right samples, so the vector holds two floats per frame. The fixed seed
// makes each call give the same signal.
static std::vector<f32> music(u32 frames) {
    std::vector<f32> v(2 * frames);
    u32 state = 12345;
    for (u32 i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        // Loud for 4800 frames (0.1 s), then quiet for 9600, so a level follower keeps both rising
        // and falling.
        const f32 burst = ((i / 4800) % 3 == 0) ? 0.9f : 0.15f;
        // The top 24 bits over 2^24 give 0 to 1, so the noise spans -0.1 to 0.1 and the peak stays
        // within 1.0. Its sign flips between channels, so it cancels in the reverb's left plus
        // right sum.
        const f32 n = ((f32)(state >> 8) / 16777216.0f - 0.5f) * 0.2f;
        v[2 * i] = burst * sinf(0.0575f * (f32)i) + n;
        v[2 * i + 1] = burst * sinf(0.0411f * (f32)i) - n;
    }
    return v;
}

// Absolute values keep opposite samples from cancelling. One NaN or infinity makes the total
// non-finite, which the compressor check relies on.
static f64 checksum(const f32* v, size_t n) {
    f64 s = 0.0;
    for (size_t i = 0; i < n; ++i) s += fabs((f64)v[i]);
    return s;
}

static void bench_compressor() {
    const std::vector<f32> src = music(kFrames);
    std::vector<f32> a(src.size()), b(src.size());
    std::vector<f32> ring(PG_SFX_COMPRESSOR_RING_FLOATS);
    const PgSfxCompressorParams params = {-24.0f, 30.0f, 12.0f, 0.003f, 0.25f};
    BenchRuns runs = bench_alternate(
        11,
        [&]() -> double {
            a = src;
            PgSfxCompressor c;
            pg_sfx_compressor_init(&c, kRate, &params, ring.data());
            const double t0 = bench_seconds();
            pg_sfx_compressor_process(&c, a.data(), kFrames);
            return bench_seconds() - t0;
        },
        [&]() -> double {
            b = src;
            // Per-sample smoothing step for a time constant: 0.003 s is 144 samples, giving about
            // 0.0069.
            const f32 attack = 1.0f - expf(-1.0f / (0.003f * (f32)kRate));
            const f32 release = 1.0f - expf(-1.0f / (0.25f * (f32)kRate));
            const f32 threshold = 0.063f;
            const double t0 = bench_seconds();
            f32 env = 0.0f;
            for (u32 i = 0; i < kFrames; ++i) {
                const f32 l = b[2 * i], r = b[2 * i + 1];
                const f32 level = fmaxf(fabsf(l), fabsf(r));
                env += (level - env) * (level > env ? attack : release);
                // Above the threshold the gain pulls the envelope back to it: 0.63 gives 0.1. The
                // division only runs for a positive envelope.
                const f32 gain = env > threshold ? threshold / env : 1.0f;
                b[2 * i] = l * gain;
                b[2 * i + 1] = r * gain;
            }
            return bench_seconds() - t0;
        });
    BENCH_CHECK(checksum(a.data(), a.size()) > 0.0 && checksum(b.data(), b.size()) > 0.0, "compressor: silent");
    BENCH_CHECK(isfinite(checksum(a.data(), a.size())), "compressor: not finite");
    bench_print("sfx_compressor_10s", runs.median(0) * 1e3, "ms");
    bench_print_ratio("sfx_compressor_vs_envelope_loop", runs, 0, 1, bench_at_most(3));
}

// The same network as plain arrays and loops.
struct PlainReverb {
    std::vector<f32> comb[2][8], allpass[2][4];
    u32 comb_pos[2][8] = {}, allpass_pos[2][4] = {};
    f32 store[2][8] = {};
    f32 feedback, damp, wet1, wet2, dry;
    PlainReverb(f32 room, f32 damping, f32 width, f32 wet) {
        static const u32 cl[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static const u32 al[4] = {556, 441, 341, 225};
        for (u32 ch = 0; ch < 2; ++ch) {
            // The second channel's lines are 23 samples longer, so the same input yields different
            // left and right tails.
            for (u32 i = 0; i < 8; ++i) comb[ch][i].assign(cl[i] + 23 * ch, 0.0f);
            for (u32 i = 0; i < 4; ++i) allpass[ch][i].assign(al[i] + 23 * ch, 0.0f);
        }
        feedback = room * 0.28f + 0.7f;
        damp = damping * 0.4f;
        // The two wet gains add up to wet: width 0.8 and wet 0.35 give 0.315 and 0.035.
        wet1 = (width * 0.5f + 0.5f) * wet;
        wet2 = (1.0f - width) * 0.5f * wet;
        dry = 1.0f - wet;
    }
    f32 channel(u32 ch, f32 x) {
        f32 sum = 0.0f;
        for (u32 i = 0; i < 8; ++i) {
            std::vector<f32>& line = comb[ch][i];
            // Reading before the write below makes the delay exactly the line's length.
            const f32 y = line[comb_pos[ch][i]];
            // A one-pole low-pass inside the feedback path, so high frequencies fade faster; the
            // output takes the unfiltered y.
            store[ch][i] = y * (1.0f - damp) + store[ch][i] * damp;
            line[comb_pos[ch][i]] = x + store[ch][i] * feedback;
            if (++comb_pos[ch][i] == line.size()) comb_pos[ch][i] = 0;
            sum += y;
        }
        for (u32 i = 0; i < 4; ++i) {
            std::vector<f32>& line = allpass[ch][i];
            const f32 b = line[allpass_pos[ch][i]];
            // Must come before sum is replaced, since the line stores the stage's input.
            line[allpass_pos[ch][i]] = sum + b * 0.5f;
            sum = b - sum;
            if (++allpass_pos[ch][i] == line.size()) allpass_pos[ch][i] = 0;
        }
        return sum;
    }
};

static void bench_reverb() {
    const std::vector<f32> src = music(kFrames);
    std::vector<f32> a(src.size()), b(src.size());
    std::unique_ptr<PgSfxReverb> rv(new PgSfxReverb);
    BenchRuns runs = bench_alternate(
        11,
        [&]() -> double {
            a = src;
            // The object is reused across reps, so it is initialised again each time, outside the
            // timing.
            pg_sfx_reverb_init(rv.get(), kRate, 0.7f, 0.4f, 0.8f, 0.35f);
            const double t0 = bench_seconds();
            pg_sfx_reverb_process(rv.get(), (vec2*)a.data(), kFrames);
            return bench_seconds() - t0;
        },
        [&]() -> double {
            b = src;
            PlainReverb p(0.7f, 0.4f, 0.8f, 0.35f);
            const double t0 = bench_seconds();
            for (u32 i = 0; i < kFrames; ++i) {
                const f32 in_l = b[2 * i], in_r = b[2 * i + 1];
                const f32 x = (in_l + in_r) * 0.015f;
                const f32 l = p.channel(0, x), r = p.channel(1, x);
                b[2 * i] = l * p.wet1 + r * p.wet2 + in_l * p.dry;
                b[2 * i + 1] = r * p.wet1 + l * p.wet2 + in_r * p.dry;
            }
            return bench_seconds() - t0;
        });
    const f64 ca = checksum(a.data(), a.size()), cb = checksum(b.data(), b.size());
    // Compares totals with a relative tolerance, leaving room for float rounding.
    BENCH_CHECK(fabs(ca - cb) <= 1e-4 * cb, "reverb: results differ");
    bench_print("sfx_reverb_10s", runs.median(0) * 1e3, "ms");
    bench_print_ratio("sfx_reverb_vs_scalar", runs, 0, 1, bench_at_most(1.2));
}

int main() {
    bench_compressor();
    bench_reverb();
    return 0;
}
