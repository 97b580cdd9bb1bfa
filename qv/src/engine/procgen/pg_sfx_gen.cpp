/*
 * Renders two kinds of sound into mono buffers: a struck object, built from ringing resonators,
 * and an endless ambience of low-passed noise with random fading pings. A strike is complete in
 * one call and leaves nothing behind except the advanced random generator. The ambience keeps its
 * generator, filter, swell, pings and DC blocker in a record, so successive render calls join into
 * one continuous signal. Initialising that record clears it, so its gain and ping rate have to be
 * set afterwards.
 */
#include "qv/src/engine/procgen/pg_sfx_gen.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"

#define PG_SFX_GEN_PI 3.14159265358979323846
#define PG_SFX_GEN_TWO_PI 6.28318530717958647692f
#define PG_SFX_AMBIENCE_LOWPASS_HZ 620.0f
#define PG_SFX_AMBIENCE_SWELL_HZ 0.073f

static u32 pg_sfx_gen_rate(u32 rate) { return rate ? rate : PG_SFX_RATE_DEFAULT; }

f32 pg_sfx_strike_cutoff(f32 brightness, u32 rate) {
    const f32 b = pg_sfx_clampf(brightness, 0.0f, 1.0f);
    const f32 hi = 0.45f * (f32)pg_sfx_gen_rate(rate);
    // Brightness 0, 0.5 and 1 give 700, 1400 and 2800 hertz. The upper limit matters only at low
    // rates: at 4000 hertz it is 1800.
    const f32 c = 700.0f * powf(4.0f, b);
    return c < 200.0f ? 200.0f : (c > hi ? hi : c);
}

f32 pg_sfx_strike_level(f32 brightness) { return 1.8f * pg_sfx_clampf(brightness, 0.0f, 1.0f) + 0.1f; }

void pg_sfx_modal_strike(f32* dst, u32 count, u32 rate, const PgSfxModes* modes, f32 pitch, f32 gain, Rng* rng) {
    if (!dst || count == 0) return;
    // Clearing comes before the other checks, so a call without modes or generator yields silence
    // rather than old data.
    memset(dst, 0, (size_t)count * sizeof(f32));
    if (!modes || modes->count == 0 || !rng) return;
    const u32 r = pg_sfx_gen_rate(rate);
    const f32 p = pg_sfx_clampf(modes->position, 0.0f, 1.0f);
    const f32 weights[3] = {
        0.12f * sinf((f32)PG_SFX_GEN_PI * p),
        -0.03f * sinf(12.2522116f * p + 0.05f),
        0.11f * sinf(34.5575218f * p - 0.05f),
    };
    const f32 cutoff = pg_sfx_strike_cutoff(modes->brightness, r);
    const u32 n = (u32)(0.003f * (f32)r) + 1u;
    // Every mode replays this copy and so is struck by the same noise. The caller's generator
    // moves on by n draws however many modes are skipped.
    const Rng burst = *rng;
    for (u32 i = 0; i < n; ++i) rng_next_f32(rng);

    const u32 mode_count = modes->count < PG_SFX_MODES_MAX ? modes->count : PG_SFX_MODES_MAX;
    const f32 top = pg_sfx_max_cutoff(r);
    for (u32 i = 0; i < mode_count; ++i) {
        const PgSfxMode* m = &modes->modes[i];
        // A negative frequency marks a mode that ignores pitch: with pitch 2, 440 becomes 880 but
        // -440 stays 440.
        const f32 f = m->freq >= 0.0f ? m->freq * pitch : -m->freq;
        if (!(f > 20.0f) || f > top) continue;
        // The first three slots take their level from the strike position, not from the stored
        // amplitude. The slot number decides, so a skipped mode does not shift the weights.
        const f32 amp = i < 3 ? weights[i] : m->amplitude;
        if (amp == 0.0f) continue;
        const f32 q = pg_sfx_bandwidth_floor(f, m->decay);
        PgSfxResonator res = {};
        pg_sfx_resonator_init(&res, r, f, q);
        PgSfxBiquad lp = {};
        pg_sfx_biquad_lowpass(&lp, r, cutoff);
        Rng noise = burst;
        for (u32 j = 0; j < count; ++j) {
            f32 e;
            if (j < n) {
                e = pg_sfx_biquad_process(&lp, pg_sfx_rand_signed(&noise)) * (1.0f - (f32)j / (f32)n);
            } else {
                // Zeros go in after the burst so that the low-pass rings out and the resonator
                // keeps sounding.
                e = pg_sfx_biquad_process(&lp, 0.0f);
            }
            dst[j] += pg_sfx_resonator_process(&res, e) * amp;
        }
    }
    const f32 level = gain * pg_sfx_strike_level(modes->brightness);
    for (u32 j = 0; j < count; ++j) dst[j] *= level;
}

void pg_sfx_ambience_init(PgSfxAmbience* a, u32 rate, u64 seed) {
    if (!a) return;
    memset(a, 0, sizeof(*a));
    a->sample_rate = pg_sfx_gen_rate(rate);
    // Only the low 32 bits of the seed have an effect.
    rng_seed(&a->rng, (u32)seed);
    pg_sfx_biquad_lowpass(&a->lowpass, a->sample_rate, PG_SFX_AMBIENCE_LOWPASS_HZ);
}

void pg_sfx_ambience_render(PgSfxAmbience* a, f32* dst, u32 count) {
    if (!a || !dst) return;
    const u32 r = pg_sfx_gen_rate(a->sample_rate);
    // A designed low-pass has a positive b0, so 0 means the record was merely zeroed, and the
    // filter is designed here.
    if (a->lowpass.b0 == 0.0f) pg_sfx_biquad_lowpass(&a->lowpass, r, PG_SFX_AMBIENCE_LOWPASS_HZ);
    const f32 g = a->gain > 0.0f ? a->gain : 0.25f;
    // Turns pings per second into a chance per sample; 0.8 at 48000 hertz is about 0.000017.
    const f32 chance = pg_sfx_clampf((a->ping_rate > 0.0f ? a->ping_rate : 0.8f) / (f32)r, 0.0f, 0.5f);
    const f32 inv_rate = 1.0f / (f32)r;
    const f32 swell_step = PG_SFX_AMBIENCE_SWELL_HZ / (f32)r;
    const f32 phase_step = PG_SFX_GEN_TWO_PI / (f32)r;
    PgSfxDcBlocker dc = {a->dc_in, a->dc_out};
    for (u32 i = 0; i < count; ++i) {
        const f32 bed = pg_sfx_biquad_process(&a->lowpass, pg_sfx_rand_signed(&a->rng));
        a->swell_phase += swell_step;
        a->swell_phase -= floorf(a->swell_phase);
        // The swell moves the noise level between 1.344 and 2.4 times g, once in about 13.7
        // seconds.
        f32 x = (0.528f * sinf(PG_SFX_GEN_TWO_PI * a->swell_phase) + 1.872f) * bed * g;
        if (rng_next_f32(&a->rng) < chance) {
            for (u32 k = 0; k < PG_SFX_AMBIENCE_PINGS; ++k) {
                PgSfxPing* p = &a->pings[k];
                // The first free slot takes the new ping; when all are sounding, it is dropped.
                if (p->active) continue;
                p->freq = rng_range_f32(&a->rng, 780.0f, 4600.0f);
                p->decay = rng_range_f32(&a->rng, 0.22f, 1.1f);
                p->amplitude = rng_range_f32(&a->rng, 0.1f, 0.34f);
                p->phase = 0.0f;
                p->age = 0.0f;
                p->active = 1;
                break;
            }
        }
        for (u32 k = 0; k < PG_SFX_AMBIENCE_PINGS; ++k) {
            PgSfxPing* p = &a->pings[k];
            if (!p->active) continue;
            const f32 e = expf(-6.9078f * p->age / p->decay);
            // Reached after about 1.33 decay times, which frees the slot for a later ping.
            if (e < 1e-4f) {
                p->active = 0;
                continue;
            }
            x += sinf(p->phase) * e * p->amplitude;
            p->phase += p->freq * phase_step;
            if (p->phase > PG_SFX_GEN_TWO_PI) p->phase -= PG_SFX_GEN_TWO_PI;
            p->age += inv_rate;
        }
        dst[i] = pg_sfx_dc_block_sample(&dc, x);
    }
    // Saved before the limiter runs, so the next block continues from the unlimited signal.
    a->dc_in = dc.x1;
    a->dc_out = dc.y1;
    pg_sfx_soft_limit(dst, count);  // also scales by 0.985
}
