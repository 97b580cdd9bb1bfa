// Buffer-wide loops run over blocks of eight floats with a scalar tail so that the
// compiler keeps them in vector registers; per sample they compute the scalar formulas.
#include "qv/src/engine/procgen/pg_sfx_dsp.h"

#include <math.h>

#include "qv/src/lib/rng.h"

#define PG_SFX_PI 3.14159265358979323846
#define PG_SFX_LN1000 6.9078f    // natural logarithm of 1000: an exponential falls by 60 dB
#define PG_SFX_ENV_FLOOR 1e-4f   // exponential envelope factors below this become 0
#define PG_SFX_BAD_ABOVE 1e30f   // magnitudes above this count as bad samples
#define PG_SFX_BLOCK 8u

static inline b32 pg_sfx_good(f32 x) { return fabsf(x) <= PG_SFX_BAD_ABOVE; }  // false for NaN

// Peak magnitude and sum of squares of the good samples, and the number of bad ones.
struct PgSfxScan {
    f32 peak;
    f64 sum_sq;
    u32 bad;
};

// Eight lanes keep their own peak, square sum and bad count, so no lane waits for another, and
// they are merged at the end. With count 19, two blocks cover 16 samples and the tail loop takes
// the last 3.
static PgSfxScan pg_sfx_scan(const f32* s, u32 count) {
    f32 peak[PG_SFX_BLOCK] = {};
    f64 sq[PG_SFX_BLOCK] = {};
    u32 bad[PG_SFX_BLOCK] = {};
    u32 i = 0;
    for (; i + PG_SFX_BLOCK <= count; i += PG_SFX_BLOCK) {
        for (u32 j = 0; j < PG_SFX_BLOCK; ++j) {
            const f32 x = s[i + j];
            const f32 a = fabsf(x);
            const b32 ok = a <= PG_SFX_BAD_ABOVE;
            // A bad sample becomes magnitude 0 here, which leaves the lane's peak and sum as they
            // were and needs no branch.
            const f32 g = ok ? a : 0.0f;
            peak[j] = g > peak[j] ? g : peak[j];
            // The square is taken in double because a good sample may be as large as 1e30, and its
            // square would overflow single precision.
            sq[j] += (f64)g * (f64)g;
            bad[j] += ok ? 0u : 1u;
        }
    }
    PgSfxScan r = {};
    for (; i < count; ++i) {
        const f32 a = fabsf(s[i]);
        if (a <= PG_SFX_BAD_ABOVE) {
            r.peak = a > r.peak ? a : r.peak;
            r.sum_sq += (f64)a * (f64)a;
        } else {
            r.bad++;
        }
    }
    for (u32 j = 0; j < PG_SFX_BLOCK; ++j) {
        r.peak = peak[j] > r.peak ? peak[j] : r.peak;
        r.sum_sq += sq[j];
        r.bad += bad[j];
    }
    return r;
}

// samples *= gain, bad samples written as 0.
static void pg_sfx_scale_good(f32* s, u32 count, f32 gain) {
    u32 i = 0;
    for (; i + PG_SFX_BLOCK <= count; i += PG_SFX_BLOCK) {
        for (u32 j = 0; j < PG_SFX_BLOCK; ++j) {
            const f32 x = s[i + j];
            s[i + j] = fabsf(x) <= PG_SFX_BAD_ABOVE ? x * gain : 0.0f;
        }
    }
    for (; i < count; ++i) s[i] = pg_sfx_good(s[i]) ? s[i] * gain : 0.0f;
}

// Uses the lanes of pg_sfx_scan without the sum and the bad count. A null or empty buffer, or one
// with only bad samples, gives 0.
f32 pg_sfx_peak(const f32* samples, u32 count) {
    if (!samples) return 0.0f;
    f32 peak[PG_SFX_BLOCK] = {};
    u32 i = 0;
    for (; i + PG_SFX_BLOCK <= count; i += PG_SFX_BLOCK) {
        for (u32 j = 0; j < PG_SFX_BLOCK; ++j) {
            const f32 a = fabsf(samples[i + j]);
            const f32 g = a <= PG_SFX_BAD_ABOVE ? a : 0.0f;
            peak[j] = g > peak[j] ? g : peak[j];
        }
    }
    f32 p = 0.0f;
    for (; i < count; ++i) {
        const f32 a = fabsf(samples[i]);
        if (a <= PG_SFX_BAD_ABOVE && a > p) p = a;
    }
    for (u32 j = 0; j < PG_SFX_BLOCK; ++j) p = peak[j] > p ? peak[j] : p;
    return p;
}

// Samples are not tested here, so a not-a-number in src passes into dst.
void pg_sfx_mix_add(f32* dst, u32 dst_count, const f32* src, u32 src_count, f32 gain) {
    const u32 n = dst_count < src_count ? dst_count : src_count;
    if (!dst || !src) return;
    u32 i = 0;
    for (; i + PG_SFX_BLOCK <= n; i += PG_SFX_BLOCK) {
        for (u32 j = 0; j < PG_SFX_BLOCK; ++j) dst[i + j] += gain * src[i + j];
    }
    for (; i < n; ++i) dst[i] += gain * src[i];
}

// Two passes are needed, since the gain depends on the largest sample of the whole buffer. A peak
// of 0.5 with a target of 0.9 gives gain 1.8.
void pg_sfx_normalize_peak(f32* samples, u32 count, f32 peak) {
    if (!samples || count == 0) return;
    const PgSfxScan scan = pg_sfx_scan(samples, count);
    // Near silence the division would give an enormous or infinite gain, so such a buffer keeps
    // its level and has only its bad samples cleared.
    if (scan.peak > 1e-9f) {
        pg_sfx_scale_good(samples, count, peak / scan.peak);
    } else if (scan.bad) {
        pg_sfx_scale_good(samples, count, 1.0f);
    }
}

void pg_sfx_normalize_rms(f32* samples, u32 count, f32 target_rms, f32 peak_limit) {
    if (!samples || count == 0) return;
    const PgSfxScan scan = pg_sfx_scan(samples, count);
    // The divisor is the full count, so bad samples lower the rms just as zeros would.
    const f32 rms = sqrtf((f32)(scan.sum_sq / (f64)count));
    if (rms > 1e-9f) {
        f32 g = target_rms / rms;
        // The peak limit wins over the rms target. With rms 0.1, peak 0.8, target 0.2 and limit 1,
        // the gain 2 would give a peak of 1.6, so it drops to 1.25 and the rms ends at 0.125.
        if (scan.peak * g > peak_limit) g = peak_limit / scan.peak;
        pg_sfx_scale_good(samples, count, g);
    } else if (scan.bad) {
        pg_sfx_scale_good(samples, count, 1.0f);
    }
}

void pg_sfx_to_s16(const f32* samples, u32 count, i16* out) {
    if (!samples || !out) return;
    u32 i = 0;
    for (; i + PG_SFX_BLOCK <= count; i += PG_SFX_BLOCK) {
        for (u32 j = 0; j < PG_SFX_BLOCK; ++j) {
            f32 c = samples[i + j];
            // This must come before the clamp and the cast: a not-a-number fails both clamp
            // comparisons, and converting it to an integer is undefined.
            c = c == c ? c : 0.0f;
            c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
            // The cast cuts towards zero, so adding half with the sign of c rounds to nearest. 0.5
            // becomes 16383.5 + 0.5 = 16384, and -1 becomes -32767.5, cut to -32767, so -32768 is
            // never produced.
            out[i + j] = (i16)(c * 32767.0f + (c >= 0.0f ? 0.5f : -0.5f));
        }
    }
    for (; i < count; ++i) {
        f32 c = samples[i];
        c = c == c ? c : 0.0f;
        c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
        out[i] = (i16)(c * 32767.0f + (c >= 0.0f ? 0.5f : -0.5f));
    }
}

PgSfxLevels* pg_sfx_measure(PgSfxLevels* out, const f32* samples, u32 count, u32 rate) {
    *out = PgSfxLevels{};
    if (!samples || count == 0) return out;
    f64 sum = 0.0, sum_sq = 0.0;
    // Starting from 0 makes the first non-zero sample count as a crossing.
    f32 prev = 0.0f;
    u32 crossings = 0;
    for (u32 i = 0; i < count; ++i) {
        const f32 x = samples[i];
        if (!pg_sfx_good(x)) {
            out->bad++;
            // prev keeps the last good sample, so a crossing is judged across the gap. The skipped
            // sample still counts in the divisors below.
            continue;
        }
        const f32 a = fabsf(x);
        out->peak = a > out->peak ? a : out->peak;
        sum += x;
        sum_sq += (f64)x * (f64)x;
        // Zeros never count themselves; the next non-zero sample does. The run 1, 0, 0, -1
        // therefore gives one crossing, not two.
        if ((x > 0.0f && prev <= 0.0f) || (x < 0.0f && prev >= 0.0f)) crossings++;
        prev = x;
    }
    out->rms = sqrtf((f32)(sum_sq / (f64)count));
    out->dc = (f32)(sum / (f64)count);
    // A cycle crosses zero twice, hence the half. 200 crossings in 48000 samples at 48000 hertz
    // give 100 hertz.
    out->crossing_rate = (0.5f / (f32)count) * ((f32)crossings * (f32)rate);
    return out;
}

f32 pg_sfx_rand_signed(Rng* rng) { return 2.0f * rng_next_f32(rng) - 1.0f; }

// No bounds check is made; index must lie inside the buffer.
f32 pg_sfx_sample_at(const f32* samples, u32 index) { return samples[index]; }

// ---------------------------------------------------------------------------
// Envelopes

// samples[i] *= gain * exp(-ln1000 * (i - from) / (rate * decay)) for i >= from; once the factor
// is below the floor it stays there (gain is constant), so the rest becomes 0 without exp calls.
static void pg_sfx_exp_segment(f32* s, u32 from, u32 count, u32 rate, f32 gain, f32 decay) {
    // After rate * decay samples the exponent is -ln1000 and the factor is gain / 1000. At 48000
    // hertz with decay 0.2 that is 9600 samples on.
    const f32 k = -PG_SFX_LN1000 / ((f32)rate * decay);
    u32 i = from;
    for (; i < count; ++i) {
        const f32 e = gain * expf(k * (f32)(i - from));
        // The floor applies to the product with gain, so a larger gain takes longer to reach it.
        // With gain 1 it is reached after about 1.33 decay times. The absolute value lets a
        // negative gain decay in the same way.
        if (fabsf(e) < PG_SFX_ENV_FLOOR) break;
        s[i] *= e;
    }
    for (; i < count; ++i) s[i] *= 0.0f;
}

// The ramp starts at 0 and would reach gain exactly at index a, where the exponential takes over
// with factor gain, so the two parts join without a step. An attack longer than the buffer leaves
// only the ramp, cut off before full gain.
void pg_sfx_apply_envelope(f32* samples, u32 count, u32 rate, f32 gain, f32 attack, f32 decay) {
    if (!samples) return;
    const u32 a = (u32)((f32)rate * (attack > 0.0f ? attack : 0.0f));
    // A zero or negative decay would make the exponent infinite or growing, so a very short
    // positive time replaces it.
    const f32 d = decay > 0.0f ? decay : 1e-4f;
    const u32 rise = a < count ? a : count;
    // With no attack, a is 0 and the loop does not run, so the division by a is never reached.
    for (u32 i = 0; i < rise; ++i) samples[i] *= gain * (f32)i / (f32)a;
    pg_sfx_exp_segment(samples, rise, count, rate, gain, d);
}

// One index runs through all stages, each loop starting where the last one stopped. The buffer may
// therefore end in any stage, and a stage of zero length is passed over.
void pg_sfx_apply_adsr(f32* samples, u32 count, u32 rate, f32 gain, f32 attack, f32 decay, f32 hold, f32 sustain,
                       f32 release) {
    if (!samples) return;
    const u32 a = (u32)((f32)rate * (attack > 0.0f ? attack : 0.0f));
    const u32 dn = (u32)((f32)rate * (decay > 0.0f ? decay : 0.0f));
    const u32 h = (u32)((f32)rate * (hold > 0.0f ? hold : 0.0f));
    const f32 s = sustain < 0.0f ? 0.0f : (sustain > 1.0f ? 1.0f : sustain);
    const f32 r = release > 0.0f ? release : 1e-4f;
    const f32 dn_div = dn ? (f32)dn : 1.0f;
    u32 i = 0;
    for (; i < count && i < a; ++i) samples[i] *= gain * (f32)i / (f32)a;
    // Falls in a straight line from gain to gain * s. With s at 0.5, the factor halfway through is
    // 1 - 0.5 * 0.5 = 0.75 of gain.
    for (; i < count && i < a + dn; ++i) samples[i] *= gain * (1.0f - (f32)(i - a) / dn_div * (1.0f - s));
    for (; i < count && i < a + dn + h; ++i) samples[i] *= gain * s;
    // Release starts from the sustain level. With sustain 0 the first factor is already below the
    // floor, so the rest of the buffer is zeroed at once.
    if (i < count) pg_sfx_exp_segment(samples, i, count, rate, gain * s, r);
}

// Gives the same result as pg_sfx_apply_envelope with attack 0.
void pg_sfx_apply_decay(f32* samples, u32 count, u32 rate, f32 gain, f32 decay) {
    if (!samples) return;
    pg_sfx_exp_segment(samples, 0, count, rate, gain, decay > 0.0f ? decay : 1e-4f);
}

// Equal steps of t multiply by equal ratios: from 100 to 400, t = 0.5 gives 200, where the linear
// form gives 250. The ratio needs two positive ends, so a zero or negative end takes the linear
// path. t is not clamped.
f32 pg_sfx_exp_lerp(f32 a, f32 b, f32 t) {
    if (a > 0.0f && b > 0.0f) return a * powf(b / a, t);
    return a + (b - a) * t;
}

f32 pg_sfx_window(f32 t, f32 split) {
    if (t <= 0.0f || t >= 1.0f) return 0.0f;
    const f32 half_pi = (f32)(PG_SFX_PI * 0.5);
    if (t < split) return sinf(half_pi * t / fmaxf(split, 1e-4f));
    const f32 c = cosf(half_pi * (t - split) / fmaxf(1.0f - split, 1e-4f));
    return c * c;
}

// ---------------------------------------------------------------------------
// Biquads (coefficients worked out in double, stored in single precision)

static f64 pg_sfx_hz_or_one(f32 hz) { return hz > 0.0f ? (f64)hz : 1.0; }

// c is the cotangent of the warped cutoff angle, as the bilinear transform requires, so the corner
// falls exactly on cutoff. Gain is 1 at 0 hertz. A cutoff of rate / 4 gives c = 1, b0 about 0.293,
// a1 = 0 and a2 about 0.172. The cutoff is not clamped and must stay below rate / 2.
void pg_sfx_biquad_lowpass(PgSfxBiquad* bq, u32 rate, f32 cutoff) {
    const f64 c = 1.0 / tan(PG_SFX_PI * pg_sfx_hz_or_one(cutoff) / (f64)rate);
    const f64 d = 1.0 + M_SQRT2 * c + c * c;
    bq->b0 = (f32)(1.0 / d);
    bq->b1 = (f32)(2.0 / d);
    bq->b2 = bq->b0;
    bq->a1 = (f32)(2.0 * (1.0 - c * c) / d);
    bq->a2 = (f32)((1.0 - M_SQRT2 * c + c * c) / d);
}

// Here c is the tangent itself, not its reciprocal. b0 + b1 + b2 is 0, so a constant input is
// removed, and the gain at rate / 2 is 1.
void pg_sfx_biquad_highpass(PgSfxBiquad* bq, u32 rate, f32 cutoff) {
    const f64 c = tan(PG_SFX_PI * pg_sfx_hz_or_one(cutoff) / (f64)rate);
    const f64 d = 1.0 + M_SQRT2 * c + c * c;
    bq->b0 = (f32)(1.0 / d);
    bq->b1 = (f32)(-2.0 / d);
    bq->b2 = bq->b0;
    bq->a1 = (f32)(2.0 * (c * c - 1.0) / d);
    bq->a2 = (f32)((1.0 - M_SQRT2 * c + c * c) / d);
}

// bandwidth alone sets a2 and with it how long the filter rings, while centre enters only through
// the cosine in a1. Gain is 1 at centre and 0 at both 0 hertz and rate / 2.
void pg_sfx_biquad_bandpass(PgSfxBiquad* bq, u32 rate, f32 centre, f32 bandwidth) {
    const f64 g = tan(PG_SFX_PI * pg_sfx_hz_or_one(bandwidth) / (f64)rate);
    const f64 c = 1.0 / g;
    bq->b0 = (f32)(1.0 / (c + 1.0));
    bq->b1 = 0.0f;
    bq->b2 = (f32)(-1.0 / (c + 1.0));
    bq->a1 = (f32)(-2.0 * cos(2.0 * PG_SFX_PI * pg_sfx_hz_or_one(centre) / (f64)rate) / (1.0 + g));
    bq->a2 = (f32)((c - 1.0) / (c + 1.0));
}

// Both halves of the filter share the two past values of w. The output must be formed before the
// shift, and w2 must take the old w1 before w1 is overwritten. pg_sfx_biquad_process_buffer
// repeats this recursion, so a change here belongs there too.
f32 pg_sfx_biquad_process(PgSfxBiquad* bq, f32 x) {
    const f32 w = x - bq->a1 * bq->w1 - bq->a2 * bq->w2;
    const f32 y = bq->b0 * w + bq->b1 * bq->w1 + bq->b2 * bq->w2;
    bq->w2 = bq->w1;
    bq->w1 = w;
    return y;
}

void pg_sfx_biquad_process_buffer(PgSfxBiquad* bq, f32* samples, u32 count) {
    // The recursion is serial; the coefficients and states stay in registers.
    const f32 b0 = bq->b0, b1 = bq->b1, b2 = bq->b2, a1 = bq->a1, a2 = bq->a2;
    f32 w1 = bq->w1, w2 = bq->w2;
    for (u32 i = 0; i < count; ++i) {
        const f32 w = samples[i] - a1 * w1 - a2 * w2;
        samples[i] = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
    }
    // Storing the states lets the next call continue, so a sound filtered in pieces matches one
    // filtered whole.
    bq->w1 = w1;
    bq->w2 = w2;
}

// ---------------------------------------------------------------------------
// Resonator

f32 pg_sfx_max_cutoff(u32 rate) { return 0.22f * (f32)rate; }

f32 pg_sfx_bandwidth_floor(f32 frequency, f32 decay) {
    // Written as a negated test so that a not-a-number decay also returns 0.5.
    if (!(decay > 0.0f)) return 0.5f;
    // A longer ring or a higher pitch needs a higher factor: 440 hertz over 1 second gives about
    // 200.
    const f32 q = frequency * decay * 0.45478916f;
    return q > 0.5f ? q : 0.5f;
}

void pg_sfx_resonator_init(PgSfxResonator* r, u32 rate, f32 frequency, f32 q) {
    const f32 f = frequency > 0.0f ? frequency : 1.0f;
    const f32 qq = q > 0.0f ? q : 1.0f;
    // At 48000 hertz the limit is 10560. It keeps p above about 0.72; the recursion needs p above
    // 0.5 to stay stable.
    if (f > pg_sfx_max_cutoff(rate)) {
        *r = PgSfxResonator{};
        return;
    }
    const f64 p = (f64)rate / (2.0 * PG_SFX_PI * (f64)f);
    const f64 gain = (f64)rate / (4.0 * PG_SFX_PI * (f64)f);
    const f64 d = gain / (f64)qq;
    // The coefficients come from a damped oscillator with its derivatives replaced by central
    // differences. d is the damping: a larger q makes it smaller, which moves a2 closer to 1 and
    // lengthens the ring.
    const f64 n = d + p * p;
    r->a0 = (f32)(1.0 / n);
    r->a1 = (f32)((1.0 - 2.0 * p * p) / n);
    r->a2 = (f32)((p * p - d) / n);
    r->gain = (f32)gain;
}

static inline f32 pg_sfx_resonate(PgSfxResonator* r, f32 x) {
    // The input acts through x1, so a sample is first heard one call later.
    const f32 y = r->a0 * r->x1 - r->a1 * r->y1 - r->a2 * r->y2;
    r->y2 = r->y1;
    r->y1 = y;
    r->x1 = x;
    // gain scales only the returned value. The stored y1 stays unscaled, or the gain would feed
    // back into the recursion.
    return y * r->gain;
}

f32 pg_sfx_resonator_process(PgSfxResonator* r, f32 x) { return pg_sfx_resonate(r, x); }

void pg_sfx_resonator_run(PgSfxResonator* r, const f32* in, f32* out, u32 count) {
    PgSfxResonator s = *r;  // the recursion is serial: keep the state in registers
    for (u32 i = 0; i < count; ++i) out[i] = pg_sfx_resonate(&s, in[i]);
    *r = s;
}

// ---------------------------------------------------------------------------
// State-variable filter

static f32 pg_sfx_flush_state(f32 s) { return fabsf(s) < 1e-20f || s != s ? 0.0f : s; }

f32 pg_sfx_filter_flush(PgSfxFilter* f) {
    f->ic1 = pg_sfx_flush_state(f->ic1);
    f->ic2 = pg_sfx_flush_state(f->ic2);
    return 0.0f;
}

// The states are read and kept, so a new record must be zeroed before its first call. type selects
// only the output mix; the a coefficients are the same for all types.
void pg_sfx_filter_init(PgSfxFilter* f, u32 rate, u32 type, f32 cutoff, f32 q) {
    const u32 r = rate ? rate : PG_SFX_RATE_DEFAULT;
    const f32 top = 0.49f * (f32)r;
    // Staying below rate / 2 keeps the tangent finite and positive. A not-a-number cutoff fails
    // the first comparison and becomes 1; q on the next line works the same way.
    const f32 fc = cutoff > 1.0f ? (cutoff < top ? cutoff : top) : 1.0f;
    const f32 qq = q > 0.001f ? (q < 1000.0f ? q : 1000.0f) : 0.001f;
    const f64 g = tan(PG_SFX_PI * (f64)fc / (f64)r);
    const f64 k = 1.0 / (f64)qq;
    const f64 a1 = 1.0 / (1.0 + g * (g + k));
    f->a1 = (f32)a1;
    f->a2 = (f32)(g * a1);
    f->a3 = (f32)(g * g * a1);
    switch (type) {
        case PG_SFX_FILTER_HIGHPASS: f->m0 = 1.0f, f->m1 = (f32)-k, f->m2 = -1.0f; break;
        // Scaling the band output by k, which is 1 / q, holds the gain at the cutoff to 1 whatever
        // q is.
        case PG_SFX_FILTER_BANDPASS: f->m0 = 0.0f, f->m1 = (f32)k, f->m2 = 0.0f; break;
        default: f->m0 = 0.0f, f->m1 = 0.0f, f->m2 = 1.0f; break;
    }
    pg_sfx_filter_flush(f);
}

// band and low are solved from the present input and the old states, with no sample of delay in
// the loop. Both must be computed before either state changes, since low also reads ic1. Nothing
// is flushed here, so a caller working sample by sample has to call pg_sfx_filter_flush itself.
f32 pg_sfx_filter_process(PgSfxFilter* f, f32 x) {
    const f32 t = x - f->ic2;
    const f32 band = f->a1 * f->ic1 + f->a2 * t;
    const f32 low = f->ic2 + f->a2 * f->ic1 + f->a3 * t;
    f->ic1 = 2.0f * band - f->ic1;
    f->ic2 = 2.0f * low - f->ic2;
    return f->m0 * x + f->m1 * band + f->m2 * low;
}

void pg_sfx_filter_process_buffer(PgSfxFilter* f, f32* samples, u32 count) {
    PgSfxFilter s = *f;
    for (u32 i = 0; i < count; ++i) samples[i] = pg_sfx_filter_process(&s, samples[i]);
    *f = s;
    pg_sfx_filter_flush(f);
}

// ---------------------------------------------------------------------------
// Oscillator

f32 pg_sfx_poly_blep(f32 t, f32 dt) {
    if (t < dt) {
        const f32 x = 1.0f - t / dt;
        return -x * x * 0.5f;
    }
    if (t > 1.0f - dt) {
        const f32 x = (t - 1.0f) / dt + 1.0f;
        return x * x * 0.5f;
    }
    return 0.0f;
}

// The matching correction for a corner, where the slope jumps rather than the value. It has the
// same sign on both sides and peaks at 1/6 on the corner.
f32 pg_sfx_poly_blamp(f32 t, f32 dt) {
    if (t < dt) {
        const f32 x = 1.0f - t / dt;
        return x * x * x / 6.0f;
    }
    if (t > 1.0f - dt) {
        const f32 x = (t - 1.0f) / dt + 1.0f;
        return x * x * x / 6.0f;
    }
    return 0.0f;
}

f32 pg_sfx_osc_next(PgSfxOsc* osc, u32 rate, f32 frequency, u32 waveform) {
    const f32 r = (f32)(rate ? rate : PG_SFX_RATE_DEFAULT);
    f32 hz = frequency > 0.0f ? frequency : 0.0f;
    // With dt at most 0.25, one subtraction is enough to wrap the phase, and the corrected zones
    // around phase 0 and 0.5 do not overlap.
    hz = hz < r * 0.25f ? hz : r * 0.25f;
    const f32 dt = hz / r;
    // The phase moves before it is used, so a zeroed oscillator gives its first sample at phase
    // dt, not 0.
    f32 p = osc->phase + dt;
    if (p >= 1.0f) p -= 1.0f;
    if (p < 0.0f) p = 0.0f;
    osc->phase = p;
    // The phase seen from half a cycle away: the edge at p = 0.5 appears at e = 0, so the same
    // correction functions serve it.
    const f32 e = p >= 0.5f ? p - 0.5f : p + 0.5f;
    switch (waveform) {
        case PG_SFX_WAVE_TRIANGLE:
            // The peak is at phase 0 and the trough at 0.5. The slope changes by 8 per cycle at
            // each, in opposite directions, hence the opposite signs.
            return 4.0f * fabsf(p - 0.5f) - 1.0f - 8.0f * dt * pg_sfx_poly_blamp(p, dt) +
                   8.0f * dt * pg_sfx_poly_blamp(e, dt);
        case PG_SFX_WAVE_SAW: return 2.0f * p - 1.0f - 2.0f * pg_sfx_poly_blep(p, dt);
        case PG_SFX_WAVE_SQUARE:
            // The value rises at phase 0 and falls at 0.5. At p = 0 the result is 1 - 1 = 0,
            // midway through the jump.
            return (p < 0.5f ? 1.0f : -1.0f) + 2.0f * pg_sfx_poly_blep(p, dt) - 2.0f * pg_sfx_poly_blep(e, dt);
        default: return sinf((f32)(2.0 * PG_SFX_PI) * p);
    }
}

// ---------------------------------------------------------------------------
// Noise

static void pg_sfx_crackle(f32* s, u32 count, Rng* rng) {
    const f32 rate = 48000.0f;  // clicks are laid out for 48000 hertz whatever the buffer's rate
    // Clicks are added and may overlap, so the buffer has to start at zero.
    for (u32 i = 0; i < count; ++i) s[i] = 0.0f;
    for (u32 i = 0; i < count; ++i) {
        if (rng_next_f32(rng) >= 0.004f) continue;
        const f32 f = rng_range_f32(rng, 900.0f, 5200.0f);
        const f32 tau = rng_range_f32(rng, 0.0012f, 0.01f);
        const f32 a = rng_range_f32(rng, 0.25f, 1.0f);
        // This is four time constants at 48000 hertz, so a click is cut off when its envelope is
        // down to about 0.018.
        const u32 len = (u32)(tau * 192000.0f);
        const f32 w = f * (f32)(2.0 * PG_SFX_PI) / rate;
        const f32 k_decay = -1.0f / (rate * tau);
        for (u32 k = 0; k < len && i + k < count; ++k) s[i + k] += a * sinf((f32)k * w) * expf((f32)k * k_decay);
    }
    // Overlapping clicks can add up to any height, so the level is fixed afterwards. A buffer
    // without clicks stays silent.
    pg_sfx_normalize_peak(s, count, 0.9f);
}

void pg_sfx_noise_fill(f32* samples, u32 count, u32 kind, Rng* rng) {
    if (!samples || !rng) return;
    switch (kind) {
        case PG_SFX_NOISE_PINK: {
            f32 b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
            for (u32 i = 0; i < count; ++i) {
                const f32 w = pg_sfx_rand_signed(rng);
                b0 = 0.99886f * b0 + 0.0555179f * w;
                b1 = 0.99332f * b1 + 0.0750759f * w;
                b2 = 0.969f * b2 + 0.153852f * w;
                b3 = 0.8665f * b3 + 0.3104856f * w;
                b4 = 0.55f * b4 + 0.5329522f * w;
                b5 = -0.7616f * b5 - 0.016898f * w;
                // Filters with short and long memories are summed, the slow ones supplying the low
                // end. b6 is updated only after this line, so it contributes the previous white
                // sample.
                samples[i] = 0.11f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * w);
                b6 = 0.115926f * w;
            }
            break;
        }
        case PG_SFX_NOISE_BROWN: {
            f32 s = 0.0f;
            for (u32 i = 0; i < count; ++i) {
                // The factor just below 1 makes the running sum forget old input over roughly 670
                // samples, so it cannot wander off without bound.
                s = 0.9985f * s + 0.0189715f * pg_sfx_rand_signed(rng);
                samples[i] = 5.2f * s;
            }
            break;
        }
        case PG_SFX_NOISE_CRACKLE: pg_sfx_crackle(samples, count, rng); break;
        default:
            for (u32 i = 0; i < count; ++i) samples[i] = pg_sfx_rand_signed(rng);
            break;
    }
}

// ---------------------------------------------------------------------------
// Shaping

f32 pg_sfx_tanh9(f32 z) {
    if (z > 9.0f) return 1.0f;
    if (z < -9.0f) return -1.0f;
    const f32 e = expf(2.0f * z);
    return (e - 1.0f) / (e + 1.0f);
}

void pg_sfx_soft_clip(f32* samples, u32 count, f32 drive, f32 bias) {
    if (!samples) return;
    f32 norm = 1.0f;
    if (drive >= -9.0f && drive <= 9.0f) {
        const f32 t = pg_sfx_tanh9(drive);
        // A drive of 0 or less leaves norm at 1, which avoids a division by zero or a sign flip.
        // Above 9 the curve is already 1, so no norm is needed.
        if (t > 1e-6f) norm = t;
    }
    const f32 d = drive > 0.0f ? drive : 1.0f;
    const f32 tb = pg_sfx_tanh9(bias);
    // Subtracting tb keeps silence at 0 for every bias. With bias 0 and drive 2, an input of 1
    // gives 1 and 0.5 gives about 0.79.
    for (u32 i = 0; i < count; ++i) samples[i] = (pg_sfx_tanh9(d * samples[i] + bias) - tb) / norm;
}

f32 pg_sfx_soft_clip_sample(f32 x, f32 drive, f32 bias) {
    const f32 d = drive > 0.0f ? drive : 1.0f;
    return pg_sfx_tanh9(x * d + bias) - pg_sfx_tanh9(bias);
}

f32 pg_sfx_or_default(f32 a, f32 fallback) { return a != 0.0f ? a : fallback; }
