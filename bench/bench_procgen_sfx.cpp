// Sound synthesis: the primitives over 1 s of samples against plain scalar loops that compute
// the same formulas, and the recipes the game renders at start-up against the same number of
// samples filled with noise and pushed through one biquad. Ratios are time ours / time peer.
#include <math.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/sfx.h"
#include "src/vovurov/game/sfx_synth.h"

// Times pairs of implementations that alternate rep by rep. Each primitive bench draws seeded
// noise once, lets both sides start every rep from that same input, compares the two outputs left
// by the last reps, and only then prints the timings, so a wrong result is caught before its speed
// is reported. The recipe bench instead makes one untimed pass to learn the total sample count,
// which sizes its peer's buffer and serves as the reference for later reps. The primitive benches
// share nothing but the sample rate; the recipe bench also sets up a thread context and an arena.
static const u32 kRate = 48000;

static std::vector<f32> noise(u32 n, u32 seed) {
    Rng r;
    rng_seed(&r, seed);
    std::vector<f32> s(n);
    pg_sfx_noise_fill(s.data(), n, PG_SFX_NOISE_WHITE, &r);
    return s;
}

// Sums magnitudes, since the signed samples of noise would largely cancel and leave a total too
// small for a relative tolerance. The sum is in f64 so that rounding over 48000 terms stays far
// below the 1e-3 and 1e-4 limits used by the callers.
static f64 checksum(const std::vector<f32>& s) {
    f64 sum = 0.0;
    for (f32 v : s) sum += fabs((f64)v);
    return sum;
}

static void bench_filter() {
    const std::vector<f32> src = noise(kRate, 1);
    std::vector<f32> a = src, b = src;
    PgSfxFilter f = {};
    pg_sfx_filter_init(&f, kRate, PG_SFX_FILTER_BANDPASS, 1200.0f, 2.0f);
    // Kept as the starting point of both sides: ours copies it each rep, so no filter memory
    // carries over, and the scalar loop reads its coefficients.
    const PgSfxFilter f0 = f;
    BenchRuns runs = bench_alternate(
        31,
        [&] {
            a = src;
            PgSfxFilter s = f0;
            pg_sfx_filter_process_buffer(&s, a.data(), kRate);
        },
        [&] {
            b = src;
            f32 ic1 = 0.0f, ic2 = 0.0f;
            for (u32 i = 0; i < kRate; ++i) {
                const f32 x = b[i], t = x - ic2;
                const f32 band = f0.a1 * ic1 + f0.a2 * t, low = ic2 + f0.a2 * ic1 + f0.a3 * t;
                // Both integrators advance only after band and low are computed, because low still
                // needs the old ic1.
                ic1 = 2.0f * band - ic1;
                ic2 = 2.0f * low - ic2;
                b[i] = f0.m0 * x + f0.m1 * band + f0.m2 * low;
            }
        });
    // The comparison is strict, so a silent peer fails (0 < 0 is false), and so does a NaN in
    // either buffer.
    BENCH_CHECK(fabs(checksum(a) - checksum(b)) < 1e-3 * checksum(b), "filter: results differ");
    bench_print("sfx_filter_1s", runs.median(0) * 1e6, "us");
    bench_print_ratio("sfx_filter_vs_scalar", runs, 0, 1, bench_at_most(1.0));
}

static void bench_resonator() {
    const std::vector<f32> src = noise(kRate, 2);
    std::vector<f32> a(kRate), b(kRate), scratch(kRate), scratch2(kRate);
    const f32 hz = 1500.0f, decay = 0.2f, gain = 0.5f;
    BenchRuns runs = bench_alternate(
        31,
        [&] {
            std::fill(a.begin(), a.end(), 0.0f);
            pg_sfx_add_modes(a.data(), src.data(), scratch.data(), kRate, kRate, &hz, &gain, &decay, 1);
        },
        [&] {
            // The last loop adds into b, so without this clear each rep would pile onto the one
            // before.
            std::fill(b.begin(), b.end(), 0.0f);
            PgSfxResonator r = {};
            // Set up inside the timed rep, because pg_sfx_add_modes is also handed the frequency
            // and decay and not ready coefficients.
            pg_sfx_resonator_init(&r, kRate, hz, pg_sfx_bandwidth_floor(hz, decay));
            f32 x1 = 0.0f, y1 = 0.0f, y2 = 0.0f, peak = 0.0f;
            for (u32 i = 0; i < kRate; ++i) {
                // Uses the previous input x1, so the output lags the source by one sample.
                const f32 y = r.a0 * x1 - r.a1 * y1 - r.a2 * y2;
                y2 = y1;
                y1 = y;
                x1 = src[i];
                scratch2[i] = y * r.gain;
                peak = fmaxf(peak, fabsf(scratch2[i]));
            }
            // Needs a second pass because the peak is known only after the whole run. With a peak
            // of 0.25 and a gain of 0.5 every sample is doubled, so the loudest lands at 0.5.
            for (u32 i = 0; i < kRate; ++i) b[i] += scratch2[i] * (gain / peak);
        });
    BENCH_CHECK(fabs(checksum(a) - checksum(b)) < 1e-3 * checksum(b), "resonator: results differ");
    bench_print("sfx_resonator_1s", runs.median(0) * 1e6, "us");
    bench_print_ratio("sfx_resonator_vs_scalar", runs, 0, 1, bench_at_most(1.0));
}

static void bench_envelope() {
    const std::vector<f32> src = noise(kRate, 3);
    std::vector<f32> a = src, b = src;
    BenchRuns runs = bench_alternate(
        31,
        [&] {
            a = src;
            pg_sfx_apply_envelope(a.data(), kRate, kRate, 1.0f, 0.01f, 0.4f);
        },
        [&] {
            b = src;
            // 0.01 s at 48000 Hz gives 480 samples of linear rise, from 0 at i = 0 to full gain at
            // i = 480, where the decay branch takes over with expf(0) = 1.
            const u32 att = (u32)(0.01f * (f32)kRate);
            for (u32 i = 0; i < kRate; ++i) {
                f32 g;
                if (i < att) {
                    g = (f32)i / (f32)att;
                } else {
                    // The decay time is 0.4 * 48000 = 19200 samples, after which the gain is about
                    // 0.001. It drops under 1e-4 some 25600 samples after the attack, and from
                    // there the output is exactly zero.
                    g = expf(-6.9078f * (f32)(i - att) / ((f32)kRate * 0.4f));
                    if (fabsf(g) < 1e-4f) g = 0.0f;
                }
                b[i] *= g;
            }
        });
    BENCH_CHECK(fabs(checksum(a) - checksum(b)) < 1e-3 * checksum(b), "envelope: results differ");
    bench_print("sfx_envelope_1s", runs.median(0) * 1e6, "us");
    bench_print_ratio("sfx_envelope_vs_scalar", runs, 0, 1, bench_at_most(1.0));
}

static void bench_soft_limit() {
    std::vector<f32> src = noise(kRate, 4);
    // Raises the level so that more samples pass the 0.66 knee and exercise the tanh branch.
    for (f32& v : src) v *= 1.2f;
    std::vector<f32> a = src, b = src;
    BenchRuns runs = bench_alternate(
        31,
        [&] {
            a = src;
            pg_sfx_soft_limit(a.data(), kRate);
        },
        [&] {
            b = src;
            for (u32 i = 0; i < kRate; ++i) {
                const f32 x = b[i], m = fabsf(x);
                f32 y = x;
                // The curve meets the straight part at the knee with the same slope and stays
                // within 1. For x = 1 it gives 0.66 + 0.34 * tanh(1) = 0.919, then 0.905 after the
                // final scale.
                if (m > 0.66f) y = copysignf(0.66f + 0.34f * tanhf((m - 0.66f) / 0.34f), x);
                b[i] = y * 0.985f;
            }
        });
    BENCH_CHECK(fabs(checksum(a) - checksum(b)) < 1e-4 * checksum(b), "soft limit: results differ");
    bench_print("sfx_soft_limit_1s", runs.median(0) * 1e6, "us");
    bench_print_ratio("sfx_soft_limit_vs_scalar", runs, 0, 1, bench_at_most(1.0));
}

// The game's start-up synthesis: all 110 variants (ids 0-25 four each, 26-31 one each) from one
// generator seeded 720983, each call in a temporary scope as the game makes them, against as
// many samples filled with white noise and put through one biquad.
static void bench_startup_recipes() {
    ThreadContext* tc = tctx_create((ThreadContext*)calloc(1, sizeof(ThreadContext)), 0, 1, nullptr, nullptr,
                                    QV_MB(256), 0);
    tctx_set(tc);
    Arena* arena = arena_create_raw(QV_MB(256), 0);
    Allocator al;
    arena_allocator(&al, arena);
    auto is_bank = [](u32 id) {
        return id == SFX_SWING || id == SFX_SWING_HEAVY || id == SFX_JUMP || id == SFX_LAND || id == SFX_LAND_HEAVY;
    };
    u32 buffers = 0;
    u64 synthesized = 0;  // the samples of the ids not made by the bank
    // Reseeds and clears its counters on every call, so each rep renders the same sequence and the
    // counters describe the latest call alone. The generator is shared by all ids, so changing the
    // order of the loops changes the random numbers later sounds receive.
    auto synth_all = [&]() -> u64 {
        Rng rng;
        rng_seed(&rng, 720983);
        u64 samples = 0;
        buffers = 0;
        synthesized = 0;
        for (u32 id = 0; id < SFX_COUNT; ++id) {
            for (u32 v = 0; v < (id < 26 ? 4u : 1u); ++v) {
                TempScope t;
                arena_temp_begin(&t, arena);
                PgSfxBuffer b;
                vovurov_sfx_synth(&b, id, &al, &al, &rng);
                if (b.samples && b.count > 0) buffers++;
                samples += b.count;
                if (!is_bank(id)) synthesized += b.count;
                // Reads the samples before the temporary scope ends and releases them. The cast
                // goes through i64 because converting a negative float straight to an unsigned
                // type is undefined.
                bench_consume((u64)(i64)(b.count ? b.samples[b.count / 2] * 1e6f : 0.0f));
                arena_temp_end(&t);
            }
        }
        return samples;
    };
    const u64 total = synth_all();
    u64 expected = 0;
    for (u32 id = 0; id < SFX_COUNT; ++id) {
        // The variant counts here must match those in synth_all, or the totals disagree.
        if (!is_bank(id)) expected += (u64)sfx_synth_length(id) * (id < 26 ? 4u : 1u);
    }
    BENCH_CHECK(buffers == 110, "start-up synthesis made %u of 110 buffers", buffers);
    BENCH_CHECK(synthesized == expected, "start-up synthesis made %llu samples of its own, expected %llu",
                (unsigned long long)synthesized, (unsigned long long)expected);
    std::vector<f32> plain(total);
    u64 again = 0;
    BenchRuns runs = bench_alternate(
        15, [&] { again = synth_all(); },
        [&] {
            Rng rng;
            rng_seed(&rng, 1);
            pg_sfx_noise_fill(plain.data(), (u32)total, PG_SFX_NOISE_WHITE, &rng);
            PgSfxBiquad bq = {};
            pg_sfx_biquad_lowpass(&bq, kRate, 2000.0f);
            pg_sfx_biquad_process_buffer(&bq, plain.data(), (u32)total);
            bench_consume((u64)(i64)(plain[total / 2] * 1e6f));
        });
    BENCH_CHECK(again == total && buffers == 110, "start-up synthesis changed between reps");
    bench_print("sfx_startup_recipes", runs.median(0) * 1e3, "ms");
    bench_print("sfx_startup_recipes_samples", (double)total, "samples", 0);
    bench_print_ratio("sfx_startup_recipes_vs_noise_biquad", runs, 0, 1, bench_at_most(20));
    arena_destroy(arena);
}

int main() {
    // The thread context set by bench_startup_recipes stays set after it returns, so a bench added
    // after it would run under that context.
    bench_filter();
    bench_resonator();
    bench_envelope();
    bench_soft_limit();
    bench_startup_recipes();
    return 0;
}
