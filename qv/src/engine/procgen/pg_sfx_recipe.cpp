// The layer builders, the finishing chain and the plumbing shared by every recipe.
#include "qv/src/engine/procgen/pg_sfx_recipe.h"

#include <math.h>

#include "qv/src/lib/rng.h"

#define PG_SFX_TWO_PI 6.28318530717958647692
// Natural logarithm of 1000, the amplitude ratio of 60 dB: one decay time after the attack the
// envelope stands at 0.001.
#define PG_SFX_LN1000 6.9078f
#define PG_SFX_BURST_FLOOR 1e-5f  // a burst or tone past its attack ends below this envelope
#define PG_SFX_MODE_LOW_HZ 20.0f

// Both branches meet at 1 when t equals attack. With attack 0 the rise is never entered, because t
// is already positive, so nothing is divided by 0.
f32 pg_sfx_env_at(f32 t, f32 attack, f32 decay) {
    if (t <= 0.0f) return 0.0f;
    if (t < attack) {
        const f32 x = t / attack;
        return x * x;
    }
    if (decay <= 0.0f) return 0.0f;
    return expf(-(t - attack) * PG_SFX_LN1000 / decay);
}

// First sample of a layer that starts at `start` seconds; count when it lies at or past the end.
static u32 pg_sfx_start_sample(u32 rate, f32 start, u32 count) {
    // The end test precedes the cast because converting a float beyond the u32 range is undefined.
    // The negated comparison sends NaN to 0 along with negative starts.
    const f32 s = floorf((f32)rate * start);
    if (!(s > 0.0f)) return 0;
    return s >= (f32)count ? count : (u32)s;
}

// Draws one value per sample written, including the first, whose envelope is 0. The number of
// draws therefore depends on rate, attack, decay and room left, and changing any of them shifts
// what later layers receive.
void pg_sfx_add_noise_burst(f32* samples, u32 count, u32 rate, f32 start, f32 attack, f32 decay, f32 amplitude,
                            Rng* rng) {
    if (!(decay > 0.0f) || !(amplitude > 0.0f) || !samples) return;
    const u32 s0 = pg_sfx_start_sample(rate, start, count);
    // First index past the attack: 0.0009 s at 48000 Hz is 43.2 samples, so rise is 44. Without it
    // the loop would stop at once, as the envelope starts at 0.
    const u32 rise = (u32)floorf((f32)rate * (attack > 0.0f ? attack : 0.0f)) + 1;
    const f32 inv_rate = 1.0f / (f32)rate;
    for (u32 j = 0; s0 + j < count; ++j) {
        const f32 env = pg_sfx_env_at((f32)j * inv_rate, attack, decay);
        // The floor is 100 dB down, reached about 1.67 decay times after the attack.
        if (j >= rise && env < PG_SFX_BURST_FLOOR) break;
        samples[s0 + j] += pg_sfx_rand_signed(rng) * env * amplitude;
    }
}

void pg_sfx_add_modes(f32* out, const f32* excitation, f32* scratch, u32 count, u32 rate, const f32* frequencies,
                      const f32* gains, const f32* decays, u32 mode_count) {
    const f32 top = pg_sfx_max_cutoff(rate);
    for (u32 m = 0; m < mode_count; ++m) {
        const f32 f = frequencies[m];
        if (!(f > PG_SFX_MODE_LOW_HZ) || f >= top || !(gains[m] > 0.0f) || !(decays[m] > 0.0f)) continue;
        // A fresh resonator per mode keeps the ringing of one mode out of the next.
        PgSfxResonator r = {};
        pg_sfx_resonator_init(&r, rate, f, pg_sfx_bandwidth_floor(f, decays[m]));
        pg_sfx_resonator_run(&r, excitation, scratch, count);
        const f32 peak = pg_sfx_peak(scratch, count);
        // A silent response is skipped instead of being divided by a peak near 0. Since each peak
        // is scaled to 1 first, gains are relative levels whatever the excitation holds at that
        // frequency.
        if (peak > 1e-9f) pg_sfx_mix_add(out, count, scratch, count, gains[m] / peak);
    }
}

// The phase moves before the waveform is read, so a tone starting at phase 0 gives its first
// sample at frequency / rate.
f32 pg_sfx_osc_step(f32* phase, u32 rate, f32 frequency, u32 waveform) {
    f32 p = *phase + frequency / (f32)rate;
    p -= floorf(p);
    // A tiny negative phase such as -1e-9 becomes exactly 1 when floorf adds 1 in single
    // precision; this restores the half-open range.
    if (p >= 1.0f) p = 0.0f;
    *phase = p;
    switch (waveform) {
        case PG_SFX_WAVE_TRIANGLE: return fabsf(p - 0.5f) * 4.0f - 1.0f;
        case PG_SFX_WAVE_SAW: return 2.0f * p - 1.0f;
        case PG_SFX_WAVE_SQUARE: return p < 0.5f ? 1.0f : -1.0f;
        default: return sinf((f32)PG_SFX_TWO_PI * p);
    }
}

void pg_sfx_add_glide_tone(f32* samples, u32 count, u32 rate, f32 start, f32 f0, f32 f1, f32 glide, f32 amplitude,
                           f32 attack, f32 decay, u32 waveform) {
    if (!(amplitude > 0.0f) || !(decay > 0.0f) || !(f0 > 0.0f) || !samples) return;
    const u32 s0 = pg_sfx_start_sample(rate, start, count);
    if (s0 >= count) return;
    // Holding f0 for a target that is not positive also keeps the ratio positive for powf.
    const f32 end = f1 > 0.0f ? f1 : f0;
    const f32 ratio = end / f0;
    const u32 rise = (u32)floorf((f32)rate * (attack > 0.0f ? attack : 0.0f)) + 1;
    const f32 inv_rate = 1.0f / (f32)rate;
    f32 phase = 0.0f;
    for (u32 j = 0; s0 + j < count; ++j) {
        const f32 t = (f32)j * inv_rate;
        const f32 env = pg_sfx_env_at(t, attack, decay);
        if (j >= rise && env < PG_SFX_BURST_FLOOR) break;
        f32 g = glide > 0.0f ? t / glide : 1.0f;
        g = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
        // Equal times cover equal intervals: from 200 to 800 Hz the halfway point is 400 Hz, not
        // 500. The phase accumulates across samples, so the changing pitch causes no jumps.
        const f32 hz = ratio == 1.0f ? f0 : f0 * powf(ratio, g);
        samples[s0 + j] += env * pg_sfx_osc_step(&phase, rate, hz, waveform) * amplitude;
    }
}

// Filters in place. Every pass starts from rest and runs over the whole buffer, and each adds 12
// dB per octave to the slope. A cutoff of 20 Hz or less switches its side off, which is how
// callers pass 0.
void pg_sfx_hp_lp_cascade(f32* samples, u32 count, u32 rate, f32 hp_hz, f32 lp_hz, u32 hp_passes, u32 lp_passes) {
    const f32 top = 0.45f * (f32)rate;
    if (hp_hz > 20.0f) {
        const f32 fc = hp_hz < top ? hp_hz : top;
        for (u32 p = 0; p < hp_passes; ++p) {
            PgSfxBiquad bq = {};
            pg_sfx_biquad_highpass(&bq, rate, fc);
            pg_sfx_biquad_process_buffer(&bq, samples, count);
        }
    }
    if (lp_hz > 20.0f) {
        f32 fc = lp_hz > 40.0f ? lp_hz : 40.0f;
        fc = fc < top ? fc : top;
        for (u32 p = 0; p < lp_passes; ++p) {
            PgSfxBiquad bq = {};
            pg_sfx_biquad_lowpass(&bq, rate, fc);
            pg_sfx_biquad_process_buffer(&bq, samples, count);
        }
    }
}

void pg_sfx_hp_lp(f32* samples, u32 count, u32 rate, f32 hp_hz, f32 lp_hz, u32 lp_passes) {
    pg_sfx_hp_lp_cascade(samples, count, rate, hp_hz, lp_hz, 1, lp_passes);
}

void pg_sfx_fade_tail(f32* samples, u32 count, u32 rate, f32 seconds) {
    u32 n = (u32)fmaxf(floorf((f32)rate * seconds), 0.0f);
    // A fade that rounds to 0 samples covers the whole buffer. With count 0 the loop does not run,
    // so the division by n is never reached.
    if (n == 0 || n > count) n = count;
    const u32 from = count - n;
    for (u32 i = 0; i < n; ++i) {
        // Four samples are scaled by 1, 0.5625, 0.25 and 0.0625: the fade starts without a step
        // and ends close to 0, not on it.
        const f32 x = (f32)(n - i) / (f32)n;
        samples[from + i] *= x * x;
    }
}

// ---------------------------------------------------------------------------
// Finishing

void pg_sfx_soft_limit(f32* samples, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const f32 x = samples[i];
        const f32 a = fabsf(x);
        f32 y = x;
        if (a > 0.66f) {
            // Measuring the excess in units of 0.34 gives the curve slope 1 at the knee, so it
            // joins the straight part smoothly. An input of 1 has u = 1 and leaves at about 0.905
            // after the final scale.
            const f32 u = (a - 0.66f) / 0.34f;
            y = copysignf(0.66f + 0.34f * pg_sfx_tanh9(u), x);
        }
        samples[i] = y * 0.985f;
    }
}

f32 pg_sfx_dc_block_sample(PgSfxDcBlocker* state, f32 x) {
    // The difference cancels a constant input and the 0.99 feedback lets the remainder die away.
    // The coefficient is fixed, so the corner moves with the rate, near 76 Hz at 48000 Hz.
    const f32 y = x - state->x1 + 0.99f * state->y1;
    state->x1 = x;
    state->y1 = y;
    return y;
}

void pg_sfx_dc_block(PgSfxDcBlocker* state, f32* samples, u32 count) {
    // Works on a local copy and stores it back at the end, so a signal can be passed block by
    // block with the same state.
    PgSfxDcBlocker s = *state;
    for (u32 i = 0; i < count; ++i) samples[i] = pg_sfx_dc_block_sample(&s, samples[i]);
    *state = s;
}

// The offset goes first because it would count toward rms and peak. Limiting last means it acts on
// a known level.
void pg_sfx_finish(PgSfxBuffer* buffer, f32 target_rms) {
    if (!buffer->samples) return;
    PgSfxDcBlocker dc = {};
    pg_sfx_dc_block(&dc, buffer->samples, buffer->count);
    pg_sfx_normalize_rms(buffer->samples, buffer->count, target_rms, 0.95f);
    pg_sfx_soft_limit(buffer->samples, buffer->count);
}

// Here the limiter sees the recipe's raw level, so how much it bends depends on how loud the
// layers were mixed.
void pg_sfx_finish_limit_first(PgSfxBuffer* buffer, f32 target_rms) {
    if (!buffer->samples) return;
    PgSfxDcBlocker dc = {};
    pg_sfx_dc_block(&dc, buffer->samples, buffer->count);
    pg_sfx_soft_limit(buffer->samples, buffer->count);
    pg_sfx_normalize_rms(buffer->samples, buffer->count, target_rms, 0.95f);
}

f32 pg_sfx_delay_process(PgSfxDelay* delay, f32 x) {
    if (!delay->buffer || delay->length == 0) return x;
    // Reading before writing makes the delay exactly length samples. With length 3 and feedback
    // 0.5 an impulse of 1 returns as 0, 0, 0, 1, 0, 0, 0.5; the dry input is not part of the
    // output.
    const f32 out = delay->buffer[delay->index];
    delay->buffer[delay->index] = out * delay->feedback + x;
    delay->index = (delay->index + 1) % delay->length;
    return out;
}

// ---------------------------------------------------------------------------
// Small helpers

u32 pg_sfx_ctx_rate(const PgSfxRenderCtx* ctx) { return ctx->sample_rate ? ctx->sample_rate : PG_SFX_RATE_DEFAULT; }

b32 pg_sfx_ctx_usable(const PgSfxRenderCtx* ctx, const void* params) {
    return ctx && ctx->alloc && ctx->rng && params;
}

PgSfxBuffer* pg_sfx_buffer_alloc(PgSfxBuffer* out, const PgSfxRenderCtx* ctx, u32 count, u32 rate) {
    *out = PgSfxBuffer{};
    // An empty out is the only sign of failure, so callers test samples.
    if (!ctx || !ctx->alloc || count == 0) return out;
    f32* s = (f32*)ctx->alloc->alloc(ctx->alloc->user, (u64)count * sizeof(f32), 16, 1);
    if (!s) return out;
    out->samples = s;
    out->count = count;
    out->sample_rate = rate;
    return out;
}

u32 pg_sfx_samples_for(u32 rate, f64 seconds) {
    const u32 n = pg_sfx_samples_exact(rate, seconds);
    // The minimum also covers zero and negative times, so recipe buffers are never empty by
    // length.
    return n > 64u ? n : 64u;
}

u32 pg_sfx_samples_exact(u32 rate, f64 seconds) {
    // A time given in single precision is off its decimal value by up to half an ulp (0.12f is
    // 0.1199999973): the product is lifted by two ulps first, so 0.12 s at 48000 Hz is 5760.
    const f64 n = floor((f64)rate * seconds * (1.0 + 0x1p-22));
    return n > 0.0 ? (u32)n : 0u;
}

// pg_sfx_jitter(rng, 0.2f) scales by 0.8 to 1.2 and takes one draw.
f32 pg_sfx_jitter(Rng* rng, f32 x) { return 1.0f + rng_range_f32(rng, -x, x); }

f32 pg_sfx_or_positive(f32 a, f32 b) { return a > 0.0f ? a : b; }

// Each step can be undone, so different inputs give different outputs, and 0 stays 0.
u64 pg_sfx_fmix64(u64 x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

u64 pg_sfx_key(u8 kind, u64 fields, u32 variant) {
    // kind lands in the top byte and the low byte of variant just below it. Variants above 255
    // spill into the kind bits, and bits from 16 up are shifted out.
    const u64 tag = (((u64)kind << 8) ^ (u64)variant) << 48;
    // Setting the lowest bit keeps the key from being 0, at the cost of one bit of the hash.
    return pg_sfx_fmix64((fields * 0x9E3779B97F4A7C15ull) ^ tag) | 1ull;
}

u32 pg_sfx_pcg_hash(u32 x) {
    x = x * 0x2C9277B5u + 0xAC564B05u;
    // The top four bits choose the shift, from 4 to 19.
    x ^= x >> ((x >> 28) + 4u);
    x *= 0x108EF2D9u;
    return x ^ (x >> 22);
}

f32 pg_sfx_hash2_01(u32 a, u32 b) {
    a ^= b + (a << 6) + (a >> 2) + 0xF024A0C4u;
    a *= 0x85EBCA6Bu;
    a ^= a >> 13;
    a *= 0xC2B2AE35u;
    // Both operands fit in 24 bits, so the value converts to f32 exactly and the result stays
    // below 1.
    return (f32)((a >> 8) ^ (a >> 24)) * (1.0f / 16777216.0f);
}

// Different multipliers make the seed depend on which argument holds a value, so swapped arguments
// normally give another seed.
static u32 hash4_seed(u32 a, u32 b, u32 c, u32 d) { return (b * 0xE336BEB9u) ^ (c * 0x9E3779B1u) ^ (a * 0x5F356495u) ^ d; }

f32 pg_sfx_hash4_01(u32 a, u32 b, u32 c, u32 d) {
    const u32 h = pg_sfx_pcg_hash(hash4_seed(a, b, c, d));
    return (f32)((h >> 8) ^ (h >> 30)) * (1.0f / 16777216.0f);
}

vec3 pg_sfx_hash_direction(u32 a, u32 b, u32 c, u32 d) {
    const u32 seed = hash4_seed(a, b, c, d);
    const f32 angle = (f32)(pg_sfx_pcg_hash(seed) >> 8) * (6.28318530717958647692f / 16777216.0f);
    // A height uniform in [-1, 1) with a uniform angle spreads directions evenly over the sphere.
    // The altered seed keeps height and angle from sharing one hash.
    const f32 y = (f32)(pg_sfx_pcg_hash(seed ^ 0x9E3779B9u) >> 8) * (1.0f / 8388608.0f) - 1.0f;
    const f32 rest = 1.0f - y * y;
    const f32 r = sqrtf(rest > 0.0f ? rest : 0.0f);
    vec3 v;
    v.x = r * cosf(angle);
    v.y = y;
    v.z = r * sinf(angle);
    return v;
}

// A, B (per-sample decay), C per mode, then D and E.
static const f32 k_mode_presets[PG_SFX_MODE_PRESET_COUNT][14] = {
    {1, 3.99f, 10.65f, -2443, 0.9996f, 0.9994f, 0.9994f, 0.999f, 0.04f, 0.01f, 0.01f, 0.008f, 0.429688f, 0.445312f},
    {1, 2.01f, 3.9f, 14.37f, 0.99995f, 0.99991f, 0.99992f, 0.9999f, 0.025f, 0.015f, 0.015f, 0.015f, 0.390625f, 0.570312f},
    {1, 4.08f, 6.669f, -3725, 0.999f, 0.999f, 0.999f, 0.999f, 0.06f, 0.05f, 0.03f, 0.02f, 0.609375f, 0.359375f},
    {1, 2.777f, 7.378f, 15.377f, 0.996f, 0.994f, 0.994f, 0.99f, 0.04f, 0.01f, 0.01f, 0.008f, 0.460938f, 0.375f},
    {1, 2.777f, 7.378f, 15.377f, 0.99996f, 0.99994f, 0.99994f, 0.9999f, 0.02f, 0.005f, 0.005f, 0.004f, 0.453125f, 0.25f},
    {1, 1.777f, 2.378f, 3.377f, 0.996f, 0.994f, 0.994f, 0.99f, 0.04f, 0.01f, 0.01f, 0.008f, 0.3125f, 0.445312f},
    {1, 1.004f, 1.013f, 2.377f, 0.9999f, 0.9999f, 0.9999f, 0.999f, 0.02f, 0.005f, 0.005f, 0.004f, 0.398438f, 0.296875f},
    {1, 4, -1320, -3960, 0.9996f, 0.999f, 0.9994f, 0.999f, 0.04f, 0.01f, 0.01f, 0.008f, 0.453125f, 0.453125f},
    {1, 1.217f, 1.475f, 1.729f, 0.999f, 0.999f, 0.999f, 0.999f, 0.03f, 0.03f, 0.03f, 0.03f, 0.390625f, 0.570312f},
};

PgSfxModePreset* pg_sfx_mode_preset_init(PgSfxModePreset* out, u32 preset) {
    *out = PgSfxModePreset{};
    if (preset >= PG_SFX_MODE_PRESET_COUNT) return out;
    const f32* p = k_mode_presets[preset];
    out->mode_count = PG_SFX_MODE_PRESET_MODES;
    for (u32 m = 0; m < PG_SFX_MODE_PRESET_MODES; ++m) {
        out->modes[m].ratio = p[m];
        // With the logarithm, the amplitude after n samples is exp(n * log_decay). A decay of
        // 0.999 gives about -0.0010005, or 60 dB in roughly 6900 samples. Table decays must be
        // positive.
        out->modes[m].log_decay = logf(p[4 + m]);
        out->modes[m].gain = p[8 + m];
    }
    out->d = p[12];
    out->e = p[13];
    return out;
}

// The result is allocated before the scope opens, so closing the scope cannot release it. When
// this returns 0 no scope is open, and pg_sfx_recipe_end must not be called.
b32 pg_sfx_recipe_begin(PgSfxRecipeScope* scope, PgSfxBuffer* out, const PgSfxRenderCtx* ctx, const void* params,
                        u32 count) {
    *out = PgSfxBuffer{};
    if (!pg_sfx_ctx_usable(ctx, params)) return 0;
    scope->rate = pg_sfx_ctx_rate(ctx);
    pg_sfx_buffer_alloc(out, ctx, count, scope->rate);
    if (!out->samples) return 0;
    // The result may sit in one of the lane's temporary arenas: scratch comes from the other.
    tctx_scratch_begin(&scope->scratch, allocator_get_arena(ctx->alloc));
    return 1;
}

// The memory lasts until pg_sfx_recipe_end. A count of 0 still requests one sample.
f32* pg_sfx_recipe_scratch(PgSfxRecipeScope* scope, u32 count) {
    Allocator* a = &scope->scratch.allocator;
    return (f32*)a->alloc(a->user, (u64)(count ? count : 1) * sizeof(f32), 16, 1);
}

// Releases all scratch of the scope at once; call it exactly once after a successful begin.
void pg_sfx_recipe_end(PgSfxRecipeScope* scope) { tctx_temp_end(&scope->scratch.temp); }
