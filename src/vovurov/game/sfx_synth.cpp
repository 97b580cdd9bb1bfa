/*
 * Builds one sound per call. vovurov_sfx_synth first offers the id to the procedural bank;
 * otherwise it allocates a buffer, lets sfx_layers add the id's recipe into it, and ends with
 * sfx_synth_finish. Layers sum into the same samples, so their order matters wherever a recipe
 * soft-clips: the clip bends what is already there and leaves later layers alone. The random
 * generator is shared too, so adding, removing or reordering a layer that draws from it changes
 * the sounds synthesized afterwards. Layer scratch is not released here; the caller's temp scope
 * bounds it.
 */
#include "src/vovurov/game/sfx_synth.h"

#include <math.h>

#include "qv/src/engine/procgen/pg_sfx_dsp.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/rng.h"
#include "src/vovurov/game/sfx.h"

// These counts are in samples, so their times depend on SFX_SYNTH_RATE: at 48000 Hz the fade lasts
// 5 ms and the strike 2 ms.
#define SFX_SYNTH_FADE 240u    // samples of the closing fade
#define SFX_MODES_STRIKE 96u   // white-noise samples that excite a resonator bank
#define SFX_BLADE_DELAY 48u    // the metal modes of a ringing hit sound 1 ms after the blow
#define SFX_SVF_Q 0.7071f

// ---------------------------------------------------------------------------
// Lengths

u32 sfx_synth_length(u32 id) {
    // The default serves the ids not listed below, unknown ones included. A recipe whose layers
    // run longer than its entry here is cut at the buffer's end, so lengthen both together.
    u32 ms = 400;
    switch (id) {
        case SFX_HIT_HEAVY:
        case SFX_HIT_STRONG:
        case SFX_HIT_RING_HEAVY:
        case SFX_HIT_RING_STRONG:
        case SFX_MATCH_GO: ms = 700; break;
        case SFX_HIT_RING_LIGHT:
        case SFX_HIT_RING_MEDIUM: ms = 500; break;
        case SFX_SHIELD_BREAK: ms = 800; break;
        case SFX_KO: ms = 1600; break;
        case SFX_UI_MOVE: ms = 50; break;
        case SFX_UI_CONFIRM:
        case SFX_UI_BACK: ms = 160; break;
        case SFX_MATCH_END: ms = 1200; break;
        default: break;
    }
    return ms * (SFX_SYNTH_RATE / 1000u);
}

// ---------------------------------------------------------------------------
// Layer helpers

namespace {

// The samples a layer covers: [first, first + count) of the buffer.
struct SfxSpan {
    u32 first;
    u32 count;
};

u32 sfx_seconds(f32 seconds) { return pg_sfx_samples_exact(SFX_SYNTH_RATE, (f64)seconds); }

// False when the layer starts at or past the end of the buffer (or covers nothing).
bool sfx_span(const SfxLayerOut* out, f32 start, f32 duration, SfxSpan* span) {
    const u32 s = sfx_seconds(start);
    // Testing s against the count first keeps the unsigned subtraction below from wrapping.
    if (!out->samples || s >= out->count) return false;
    const u32 d = sfx_seconds(duration), room = out->count - s;
    span->first = s;
    // In a buffer of 19200 samples, a layer at 0.375 s lasting 0.125 s has s = 18000 and d = 6000
    // but room = 1200, so it covers 1200 samples.
    span->count = d < room ? d : room;
    return span->count > 0;
}

// Callers depend on zeroed memory: sfx_modes_from fills at most 96 samples of its excitation yet
// runs the resonators over the whole length. Null means the caller drops its layer.
f32* sfx_scratch(const SfxLayerOut* out, u32 count) {
    if (!out->scratch) return nullptr;
    return (f32*)out->scratch->alloc(out->scratch->user, (u64)count * sizeof(f32), 16, 1);
}

// Writes the attack-decay envelope's factors into env and returns the number of leading samples
// that can be non-zero: past them the envelope has fallen under its floor for good.
u32 sfx_envelope(f32* env, u32 count, f32 gain, f32 attack, f32 decay) {
    // Applying the envelope to a run of ones leaves its bare factors in env, which the callers
    // multiply into their signal later.
    for (u32 i = 0; i < count; ++i) env[i] = 1.0f;
    pg_sfx_apply_envelope(env, count, SFX_SYNTH_RATE, gain, attack, decay);
    // The scan runs from the end, so zeros at the start of an attack stay inside the live part. A
    // click of gain 1 and decay 0.006 s falls below 1e-4 after 0.008 s, leaving about 384 of its
    // 960 samples live.
    u32 live = count;
    while (live > 0 && env[live - 1] == 0.0f) --live;
    return live;
}

// A frequency that glides from f0 to f1 over count samples: geometric when both are positive,
// else linear. The geometric glide is stepped in double precision by a constant ratio.
struct SfxGlide {
    // The geometric glide uses f, the frequency the next call returns, and step, the ratio between
    // neighbouring samples. The linear one ignores both and works from f0, f1 and count.
    f64 f;
    f64 step;
    f32 f0, f1;
    u32 count;
    bool geometric;
};

SfxGlide sfx_glide(f32 f0, f32 f1, u32 count) {
    SfxGlide g = {};
    g.f0 = f0;
    g.f1 = f1;
    // At least 1, because count is a divisor in both kinds of glide.
    g.count = count ? count : 1;
    g.geometric = f0 > 0.0f && f1 > 0.0f;
    g.f = (f64)f0;
    // From 80 to 30 Hz over 57600 samples the ratio is about 1 - 0.000017, too near 1 for a float
    // to step accurately, and the midpoint is about 49 Hz, not 55. With f0 equal to f1 the ratio
    // is exactly 1 and the pitch holds.
    g.step = g.geometric ? pow((f64)f1 / (f64)f0, 1.0 / (f64)g.count) : 0.0;
    return g;
}

// The frequency at sample i; calls come in order i = 0, 1, 2...
f32 sfx_glide_at(SfxGlide* g, u32 i) {
    // Only this linear branch reads i. The geometric one advances its state on each call, so a
    // skipped or repeated call would shift the rest of the glide.
    if (!g->geometric) return g->f0 + (g->f1 - g->f0) * ((f32)i / (f32)g->count);
    const f32 f = (f32)g->f;
    g->f *= g->step;
    return f;
}

// The resonator bank of sfx_layer_modes, from sample first on.
void sfx_modes_from(const SfxLayerOut* out, u32 first, const f32* frequencies, const f32* decays, const f32* gains,
                    u32 count, f32 gain) {
    if (!out->samples || first >= out->count) return;
    // Modes have no duration: they ring to the end of the buffer, where the closing fade takes
    // what is left.
    const u32 n = out->count - first;
    f32* excitation = sfx_scratch(out, n);
    f32* ring = sfx_scratch(out, n);
    if (!excitation || !ring) return;
    // One strike is drawn before the loop and shared by the whole bank, so a mode skipped below
    // does not alter the random sequence.
    pg_sfx_noise_fill(excitation, n < SFX_MODES_STRIKE ? n : SFX_MODES_STRIKE, PG_SFX_NOISE_WHITE, out->rng);
    for (u32 k = 0; k < count; ++k) {
        const f32 f = frequencies[k];
        // Written as a negated comparison so that a NaN frequency is skipped as well.
        if (!(f < pg_sfx_max_cutoff(SFX_SYNTH_RATE))) continue;
        PgSfxResonator r = {};
        pg_sfx_resonator_init(&r, SFX_SYNTH_RATE, f, pg_sfx_bandwidth_floor(f, decays[k]));
        pg_sfx_resonator_run(&r, excitation, ring, n);
        // ring is reused for the next mode, so each mode is mixed into the buffer before the loop
        // goes on.
        pg_sfx_mix_add(out->samples + first, n, ring, n, gain * gains[k]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Layer primitives

void sfx_layer_noise(const SfxLayerOut* out, f32 start, f32 duration, f32 highpass, f32 lowpass, f32 gain, f32 decay,
                     u32 kind) {
    SfxSpan sp;
    if (!sfx_span(out, start, duration, &sp)) return;
    f32* noise = sfx_scratch(out, sp.count);
    f32* env = sfx_scratch(out, sp.count);
    if (!noise || !env) return;
    // Noise is drawn for the full span although just the live part is filtered and added. Changing
    // a layer's gain or decay therefore leaves the random draws of later layers as they were;
    // changing its duration does not.
    pg_sfx_noise_fill(noise, sp.count, kind, out->rng);
    const u32 live = sfx_envelope(env, sp.count, gain, 0.0f, decay);
    PgSfxFilter hp = {}, lp = {};
    pg_sfx_filter_init(&hp, SFX_SYNTH_RATE, PG_SFX_FILTER_HIGHPASS, highpass, SFX_SVF_Q);
    pg_sfx_filter_init(&lp, SFX_SYNTH_RATE, PG_SFX_FILTER_LOWPASS, lowpass, SFX_SVF_Q);
    pg_sfx_filter_process_buffer(&hp, noise, live);
    pg_sfx_filter_process_buffer(&lp, noise, live);
    f32* dst = out->samples + sp.first;
    for (u32 i = 0; i < live; ++i) dst[i] += noise[i] * env[i];
}

void sfx_layer_tone(const SfxLayerOut* out, f32 start, f32 duration, f32 f0, f32 f1, u32 waveform, f32 gain,
                    f32 attack, f32 decay) {
    SfxSpan sp;
    if (!sfx_span(out, start, duration, &sp)) return;
    f32* env = sfx_scratch(out, sp.count);
    if (!env) return;
    const u32 live = sfx_envelope(env, sp.count, gain, attack, decay);
    // The glide spans the whole layer, not its live part, so a short decay can silence a tone
    // before it reaches f1: the 80 to 30 Hz tone of SFX_KO dies out after roughly 0.95 s, near 37
    // Hz.
    SfxGlide glide = sfx_glide(f0, f1, sp.count);
    PgSfxOsc osc = {};
    f32* dst = out->samples + sp.first;
    for (u32 i = 0; i < live; ++i) {
        dst[i] += pg_sfx_osc_next(&osc, SFX_SYNTH_RATE, sfx_glide_at(&glide, i), waveform) * env[i];
    }
}

void sfx_layer_chord(const SfxLayerOut* out, f32 start, const f32* frequencies, u32 count, f32 duration, f32 gain) {
    for (u32 k = 0; k < count; ++k) {
        // gain applies to each tone, so the chord can peak near count * gain: the three tones of
        // SFX_MATCH_GO at 0.6 add up to 1.8, which the soft limit in sfx_synth_finish has to bring
        // down.
        sfx_layer_tone(out, start, duration, frequencies[k], frequencies[k], PG_SFX_WAVE_TRIANGLE, gain, 0.004f,
                       0.6f * duration);
    }
}

void sfx_layer_modes(const SfxLayerOut* out, f32 start, const f32* frequencies, const f32* decays, const f32* gains,
                     u32 count, f32 gain) {
    sfx_modes_from(out, sfx_seconds(start), frequencies, decays, gains, count, gain);
}

void sfx_layer_sweep_noise(const SfxLayerOut* out, f32 start, f32 duration, f32 f0, f32 f1, f32 q, f32 gain,
                           f32 attack) {
    SfxSpan sp;
    if (!sfx_span(out, start, duration, &sp)) return;
    f32* noise = sfx_scratch(out, sp.count);
    f32* env = sfx_scratch(out, sp.count);
    if (!noise || !env) return;
    pg_sfx_noise_fill(noise, sp.count, PG_SFX_NOISE_WHITE, out->rng);
    // The decay fills the time after the attack, so the level is down by 60 dB just as the layer
    // ends. For SFX_THROW that is 0.15 - 0.04 = 0.11 s. attack must stay below duration.
    const u32 live = sfx_envelope(env, sp.count, gain, attack, duration - attack);
    SfxGlide glide = sfx_glide(f0, f1, sp.count);
    PgSfxFilter bp = {};
    f32* dst = out->samples + sp.first;
    for (u32 i = 0; i < live; ++i) {
        // Retuning before every sample makes the centre move smoothly, and it calls sfx_glide_at
        // once per sample in order, as its stepping requires.
        pg_sfx_filter_init(&bp, SFX_SYNTH_RATE, PG_SFX_FILTER_BANDPASS, sfx_glide_at(&glide, i), q);
        dst[i] += pg_sfx_filter_process(&bp, noise[i]) * env[i];
    }
}

void sfx_layer_knock(const SfxLayerOut* out, f32 start, f32 gain) {
    static const f32 freqs[3] = {110.0f, 175.0f, 260.0f};
    static const f32 decays[3] = {0.16f, 0.12f, 0.09f};
    static const f32 gains[3] = {1.0f, 0.7f, 0.45f};
    sfx_layer_modes(out, start, freqs, decays, gains, 3, gain);
}

void sfx_layer_click(const SfxLayerOut* out, f32 gain) {
    sfx_layer_noise(out, 0.0f, 0.02f, 1200.0f, 4000.0f, gain, 0.006f, PG_SFX_NOISE_WHITE);
}

void sfx_two_tone(const SfxLayerOut* out, f32 f1, f32 f2) {
    sfx_layer_tone(out, 0.0f, 0.06f, f1, f1, PG_SFX_WAVE_SINE, 0.8f, 0.002f, 0.04f);
    sfx_layer_tone(out, 0.0f, 0.06f, 2.0f * f1, 2.0f * f1, PG_SFX_WAVE_SINE, 0.15f, 0.002f, 0.03f);
    // The second blip starts 15 ms before the first one's layer ends, so they overlap. It ends at
    // 0.135 s, inside the 160 ms buffer and clear of the closing fade.
    sfx_layer_tone(out, 0.045f, 0.09f, f2, f2, PG_SFX_WAVE_SINE, 0.8f, 0.002f, 0.06f);
    sfx_layer_tone(out, 0.045f, 0.09f, 2.0f * f2, 2.0f * f2, PG_SFX_WAVE_SINE, 0.15f, 0.002f, 0.04f);
}

void sfx_hit_body(const SfxLayerOut* out, u32 c, f32 w) {
    const f32 k = (f32)c;
    // Gain rises from 4 to 7 and decay shrinks from 0.014 to 0.008 s between class 0 and class 3,
    // for a harder contact. Levels this far above 1 count on the soft clip at the end. The decay
    // formula reaches 0 at class 7, so c must stay within 0 to 3.
    sfx_layer_noise(out, 0.0f, 0.04f, 1500.0f, 5000.0f, (k + 4.0f) * w, 0.014f - 0.002f * k, PG_SFX_NOISE_WHITE);
    // Both partials share this one random detune, which moves the pitch of a variant by up to 4 %
    // while keeping their ratio.
    const f32 j = 1.0f + rng_range_f32(out->rng, -0.04f, 0.04f);
    const f32 d = 0.18f + 0.165f * k;
    // Each class lowers both partials by 8 % of their class 0 pitch: for class 3 this one falls
    // from 114 to 96.9 Hz over 0.675 s, before detune.
    sfx_layer_tone(out, 0.0f, d, (150.0f - 12.0f * k) * j, (127.5f - 10.2f * k) * j, PG_SFX_WAVE_SINE, 0.9f * w,
                   0.001f, 0.06f + 0.055f * k);
    sfx_layer_tone(out, 0.0f, d, (94.5f - 7.56f * k) * j, (82.5f - 6.6f * k) * j, PG_SFX_WAVE_SINE, 0.6f * w, 0.001f,
                   0.072f + 0.066f * k);
    // The boom lasts 0.6 s and fits because the ids of classes 2 and 3 have 700 ms buffers; the
    // lighter ones have 400 or 500 ms.
    if (c >= 2) {
        sfx_layer_tone(out, 0.0f, 0.6f, 60.0f, 38.0f, PG_SFX_WAVE_SINE, (0.8f + 0.2f * (k - 2.0f)) * w, 0.002f,
                       0.25f + 0.1f * (k - 2.0f));
    }
    // The clip works on the whole buffer, so anything a caller added before sfx_hit_body would be
    // distorted with the blow.
    pg_sfx_soft_clip(out->samples, out->count, 1.5f + 0.8f * k, 0.1f);
}

void sfx_hit_blade(const SfxLayerOut* out, u32 c) {
    static const f32 freqs[5] = {2240.0f, 3170.0f, 4430.0f, 5810.0f, 6470.0f};
    const f32 k = (f32)c;
    f32 decays[5], gains[5];
    for (u32 m = 0; m < 5; ++m) {
        // Higher modes die sooner: from 0.25 down to 0.17 s for class 0, and from 0.49 down to
        // about 0.33 s for class 3.
        decays[m] = (0.25f + 0.08f * k) - (f32)m * (0.02f + 0.0064f * k);
        gains[m] = rng_range_f32(out->rng, 0.4f, 1.0f);
    }
    // The body goes first so that its soft clip does not reach the metal modes and the hiss added
    // after it.
    sfx_hit_body(out, c, 1.0f);
    if (out->count > SFX_BLADE_DELAY) sfx_modes_from(out, SFX_BLADE_DELAY, freqs, decays, gains, 5, 0.06f + 0.015f * k);
    sfx_layer_sweep_noise(out, 0.0f, 0.03f, 6000.0f, 2000.0f, 1.2f, 0.8f, 0.002f);
}

void sfx_shield_ring(const SfxLayerOut* out, b32 heavy) {
    // The heavy modes are the light ones at 0.8 times the frequency; the first two also ring
    // longer, while the third keeps its 0.08 s.
    static const f32 light_freqs[3] = {1400.0f, 2300.0f, 3600.0f}, heavy_freqs[3] = {1120.0f, 1840.0f, 2880.0f};
    static const f32 light_decays[3] = {0.12f, 0.1f, 0.08f}, heavy_decays[3] = {0.2f, 0.16f, 0.08f};
    static const f32 gains[3] = {1.0f, 0.6f, 0.35f};
    sfx_layer_modes(out, 0.0f, heavy ? heavy_freqs : light_freqs, heavy ? heavy_decays : light_decays, gains, 3, 1.0f);
    sfx_layer_tone(out, 0.0f, 0.15f, 180.0f, 120.0f, PG_SFX_WAVE_SINE, 0.7f, 0.001f, 0.05f);
    sfx_layer_noise(out, 0.0f, 0.01f, 2000.0f, 6000.0f, 0.3f, 0.003f, PG_SFX_NOISE_WHITE);
}

void sfx_synth_finish(f32* samples, u32 count) {
    if (!samples) return;
    PgSfxDcBlocker dc = {};
    pg_sfx_dc_block(&dc, samples, count);
    const u32 fade = count < SFX_SYNTH_FADE ? count : SFX_SYNTH_FADE;
    // The last sample becomes exactly 0, so playback ends without a step. The divisor stays 240
    // even for a shorter buffer: with 100 samples the first is already scaled by 99/240.
    for (u32 k = 0; k < fade; ++k) samples[count - 1 - k] *= (f32)k / (f32)SFX_SYNTH_FADE;
    // Last, because the summed layers can exceed full scale.
    pg_sfx_soft_limit(samples, count);
}

// ---------------------------------------------------------------------------
// The recipes

static void sfx_shield_break(const SfxLayerOut* o) {
    // Each of the 24 shards is its own one-mode bank, giving it a separate strike and start time.
    // Each call takes two scratch blocks reaching from its start to the buffer's end, up to about
    // 7.4 MB over the loop if nothing is freed in between.
    for (u32 i = 0; i < 24; ++i) {
        const f32 f = rng_range_f32(o->rng, 2000.0f, 7000.0f);
        const f32 decay = rng_range_f32(o->rng, 0.05f, 0.15f);
        const f32 g = rng_range_f32(o->rng, 0.3f, 0.8f);
        const f32 start = rng_range_f32(o->rng, 0.0f, 0.12f);
        const f32 one = 1.0f;
        sfx_layer_modes(o, start, &f, &decay, &one, 1, g);
    }
    sfx_layer_tone(o, 0.05f, 0.7f, 900.0f, 250.0f, PG_SFX_WAVE_TRIANGLE, 0.5f, 0.01f, 0.6f);
    sfx_layer_tone(o, 0.0f, 0.3f, 140.0f, 90.0f, PG_SFX_WAVE_SINE, 0.8f, 0.001f, 0.12f);
}

static void sfx_tech(const SfxLayerOut* o) {
    sfx_layer_click(o, 1.0f);
    sfx_layer_knock(o, 0.0f, 0.6f);
}

// The layers of a synthesized (not bank-made) id.
static void sfx_layers(const SfxLayerOut* o, u32 id) {
    switch (id) {
        case SFX_HIT_LIGHT:
        case SFX_HIT_MEDIUM:
        case SFX_HIT_HEAVY:
        // The id itself serves as the class, which holds because SFX_HIT_LIGHT is 0 and the four
        // ids are consecutive. The ringing hits subtract their first id: 6 becomes class 2.
        case SFX_HIT_STRONG: sfx_hit_body(o, id, 1.0f); break;
        case SFX_HIT_RING_LIGHT:
        case SFX_HIT_RING_MEDIUM:
        case SFX_HIT_RING_HEAVY:
        case SFX_HIT_RING_STRONG: sfx_hit_blade(o, id - SFX_HIT_RING_LIGHT); break;
        case SFX_SHIELD_HIT: sfx_shield_ring(o, 0); break;
        case SFX_SHIELD_HIT_HEAVY: sfx_shield_ring(o, 1); break;
        case SFX_SHIELD_BREAK: sfx_shield_break(o); break;
        case SFX_GRAB:
            sfx_layer_tone(o, 0.0f, 0.1f, 220.0f, 160.0f, PG_SFX_WAVE_SINE, 1.0f, 0.001f, 0.03f);
            sfx_layer_noise(o, 0.0f, 0.06f, 300.0f, 1500.0f, 0.6f, 0.025f, PG_SFX_NOISE_PINK);
            break;
        case SFX_THROW: sfx_layer_sweep_noise(o, 0.0f, 0.15f, 400.0f, 1500.0f, 1.5f, 0.9f, 0.04f); break;
        case SFX_KO:
            sfx_layer_noise(o, 0.0f, 1.0f, 40.0f, 8000.0f, 1.0f, 0.35f, PG_SFX_NOISE_WHITE);
            sfx_layer_noise(o, 0.0f, 0.04f, 3000.0f, 9000.0f, 1.2f, 0.015f, PG_SFX_NOISE_WHITE);
            sfx_layer_tone(o, 0.0f, 1.2f, 80.0f, 30.0f, PG_SFX_WAVE_SINE, 1.4f, 0.003f, 0.7f);
            sfx_layer_noise(o, 0.05f, 1.3f, 100.0f, 1200.0f, 0.4f, 0.6f, PG_SFX_NOISE_CRACKLE);
            // Clipping after the four layers are summed saturates them together as one blast
            // rather than one by one.
            pg_sfx_soft_clip(o->samples, o->count, 3.0f, 0.15f);
            break;
        case SFX_JUMP_AERIAL: sfx_layer_sweep_noise(o, 0.0f, 0.16f, 500.0f, 1800.0f, 2.0f, 1.0f, 0.03f); break;
        case SFX_DASH: sfx_layer_sweep_noise(o, 0.0f, 0.09f, 600.0f, 2400.0f, 1.5f, 1.0f, 0.005f); break;
        case SFX_WAVELAND: sfx_layer_sweep_noise(o, 0.0f, 0.26f, 2400.0f, 700.0f, 1.2f, 1.0f, 0.01f); break;
        case SFX_TECH: sfx_tech(o); break;
        case SFX_TECH_ROLL:
            sfx_tech(o);
            sfx_layer_sweep_noise(o, 0.03f, 0.2f, 500.0f, 1500.0f, 1.5f, 0.6f, 0.05f);
            break;
        case SFX_DOWN_BOUND:
            sfx_layer_knock(o, 0.0f, 1.2f);
            sfx_layer_noise(o, 0.0f, 0.15f, 60.0f, 400.0f, 0.8f, 0.06f, PG_SFX_NOISE_BROWN);
            sfx_layer_tone(o, 0.0f, 0.3f, 90.0f, 60.0f, PG_SFX_WAVE_SINE, 0.9f, 0.002f, 0.12f);
            break;
        case SFX_LEDGE_CATCH: {
            const f32 f = 175.0f, decay = 0.08f, gain = 1.0f;
            sfx_layer_click(o, 1.0f);
            sfx_layer_modes(o, 0.0f, &f, &decay, &gain, 1, 0.6f);
            break;
        }
        case SFX_UI_MOVE:
            sfx_layer_tone(o, 0.0f, 0.04f, 1600.0f, 1600.0f, PG_SFX_WAVE_SINE, 1.0f, 0.001f, 0.025f);
            break;
        case SFX_UI_CONFIRM: sfx_two_tone(o, 880.0f, 1320.0f); break;
        case SFX_UI_BACK: sfx_two_tone(o, 660.0f, 440.0f); break;
        case SFX_MATCH_READY:
            sfx_layer_tone(o, 0.0f, 0.3f, 440.0f, 440.0f, PG_SFX_WAVE_TRIANGLE, 1.0f, 0.002f, 0.12f);
            sfx_layer_click(o, 0.4f);
            break;
        case SFX_MATCH_GO: {
            static const f32 triad[3] = {660.0f, 830.0f, 990.0f};
            sfx_layer_chord(o, 0.0f, triad, 3, 0.65f, 0.6f);
            sfx_layer_noise(o, 0.0f, 0.04f, 2000.0f, 8000.0f, 0.8f, 0.012f, PG_SFX_NOISE_WHITE);
            break;
        }
        case SFX_MATCH_END: {
            static const f32 triad[3] = {523.0f, 659.0f, 784.0f};
            sfx_layer_tone(o, 0.0f, 0.8f, 60.0f, 38.0f, PG_SFX_WAVE_SINE, 1.2f, 0.002f, 0.4f);
            sfx_layer_noise(o, 0.0f, 0.3f, 60.0f, 6000.0f, 0.8f, 0.08f, PG_SFX_NOISE_WHITE);
            sfx_layer_chord(o, 0.02f, triad, 3, 1.1f, 0.45f);
            // Here the chord is clipped along with the boom and the noise, unlike the chord of
            // SFX_MATCH_GO, which is left unclipped.
            pg_sfx_soft_clip(o->samples, o->count, 1.6f, 0.05f);
            break;
        }
        default: break;  // ids above 31: silence
    }
}

// The bank-made ids: true when id is one (out then holds the generator's own finished buffer).
static bool sfx_from_bank(PgSfxBuffer* out, u32 id, Allocator* buffer, Rng* rng) {
    // The generators allocate from buffer, so the layers allocator goes unused for these ids.
    const PgSfxRenderCtx ctx = {SFX_SYNTH_RATE, buffer, rng};
    switch (id) {
        case SFX_SWING: {
            const PgSfxSwingParams p = {0.12f, 700.0f, 2600.0f, 0.0f};
            *out = pg_sfx_whoosh(&ctx, &p);
            break;
        }
        case SFX_SWING_HEAVY: {
            const PgSfxSwingParams p = {0.22f, 350.0f, 1600.0f, 0.0f};
            *out = pg_sfx_whoosh(&ctx, &p);
            break;
        }
        case SFX_JUMP: {
            const PgSfxJumpParams p = {0.6f};
            *out = pg_sfx_jump(&ctx, &p);
            break;
        }
        case SFX_LAND:
        case SFX_LAND_HEAVY: {
            const PgSfxLandParams p = {2, id == SFX_LAND ? 0.4f : 0.85f};
            *out = pg_sfx_land(&ctx, &p);
            break;
        }
        default: return false;
    }
    // A generator that returned no samples yields an empty result. The function still returns
    // true, so the caller does not go on to build a layered buffer for a bank id.
    if (!out->samples) out->count = 0;
    out->sample_rate = SFX_SYNTH_RATE;
    return true;
}

void vovurov_sfx_synth(PgSfxBuffer* out, u32 id, Allocator* layers, Allocator* buffer, Rng* rng) {
    *out = PgSfxBuffer{nullptr, 0, SFX_SYNTH_RATE};
    if (!buffer || !layers || !rng) return;
    if (sfx_from_bank(out, id, buffer, rng)) return;
    const u32 n = sfx_synth_length(id);
    // Layers add to what is there, so this memory has to start as silence. It comes before any
    // scratch, and the header's example passes one allocator for both roles.
    f32* samples = (f32*)buffer->alloc(buffer->user, (u64)n * sizeof(f32), 16, 1);
    if (!samples) return;
    const SfxLayerOut o = {samples, n, layers, rng};
    // A layer whose scratch allocation fails is left out without notice; the sound is still
    // finished and returned with the layers that succeeded.
    sfx_layers(&o, id);
    sfx_synth_finish(samples, n);
    out->samples = samples;
    out->count = n;
}
