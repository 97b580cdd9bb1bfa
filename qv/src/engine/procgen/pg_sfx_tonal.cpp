// Tonal and interface recipes: jump, swing, chime, interface blips, switch clicks.
#include <math.h>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/rng.h"

// Each render function builds one short sound in a fresh sample buffer and returns it by value, or
// returns the zeroed buffer when the context or parameters are unusable or the recipe cannot
// begin. Parameters are first put into range, then a length in samples is worked out. Layers are
// added straight into the output, or shaped in scratch memory from a recipe scope and then mixed
// in. The scope is closed before the finishing call sets the level. Random variation comes from
// the caller's generator, so the order and number of draws are part of each sound: adding,
// dropping or moving one changes what follows.
#define PG_SFX_TWO_PI 6.28318530717958647692

// A steady tone: glide tone with equal ends and no glide.
static void pg_sfx_tone(f32* s, u32 n, u32 rate, f32 start, f32 hz, f32 amp, f32 attack, f32 decay, u32 wave) {
    pg_sfx_add_glide_tone(s, n, rate, start, hz, hz, 0.0f, amp, attack, decay, wave);
}

PgSfxBuffer pg_sfx_render_jump(const PgSfxRenderCtx* ctx, const PgSfxJumpParams* params) {
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    const f32 k = pg_sfx_param(params->strength, 0.6f, 0.05f, 1.0f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // Strength also stretches the sound: k = 0.6 gives 0.12 * 0.6 + 0.18 = 0.252 s, and k = 1
    // gives 0.3 s.
    const u32 n = pg_sfx_samples_exact(rate, 0.12 * k + 0.18);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    Rng* rng = ctx->rng;
    f32* breath = pg_sfx_recipe_scratch(&scope, n);
    pg_sfx_noise_fill(breath, n, PG_SFX_NOISE_WHITE, rng);
    // Two draws that shape nothing but keep the caller's generator where its sounds expect it.
    rng_range_f32(rng, -0.15f, 0.15f);
    rng_range_f32(rng, -0.12f, 0.12f);
    // The envelope comes before the peak normalisation, so 0.6 is the peak of the shaped breath
    // and not of the raw noise.
    pg_sfx_apply_envelope(breath, n, rate, 1.0f, 0.02f, 0.1f * k + 0.12f);
    pg_sfx_normalize_peak(breath, n, 0.6f);
    pg_sfx_mix_add(out.samples, n, breath, n, 1.0f);
    f32* tone = pg_sfx_recipe_scratch(&scope, n);
    f32 phase = 0.0f;
    for (u32 i = 0; i < n; ++i) {
        // The pitch falls exponentially from 150 Hz towards 90 Hz: halfway through it is 150 *
        // sqrt(0.6), about 116 Hz.
        const f32 hz = 150.0f * powf(0.6f, (f32)i / (f32)n);
        // Because the frequency changes each sample, the phase has to be summed step by step;
        // computing it as hz * time would bend the pitch wrongly. It is counted in cycles and
        // wrapped to below 1, so the float keeps its precision.
        phase += hz / (f32)rate;
        phase -= floorf(phase);
        tone[i] = sinf((f32)PG_SFX_TWO_PI * phase);
    }
    pg_sfx_apply_envelope(tone, n, rate, 1.0f, 0.004f, 0.07f);
    // The tone's share grows with strength while the breath stays at a peak of 0.6, so a weak jump
    // is nearly all breath: at k = 0.6 the tone goes in at 0.18.
    pg_sfx_mix_add(out.samples, n, tone, n, 0.3f * k);
    pg_sfx_recipe_end(&scope);
    pg_sfx_finish_limit_first(&out, 0.088f * k);
    return out;
}

PgSfxBuffer pg_sfx_render_swing(const PgSfxRenderCtx* ctx, const PgSfxSwingParams* params) {
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    const f32 d = pg_sfx_param(params->duration, 0.35f, 0.05f, 2.0f);
    const f32 f0 = pg_sfx_or_positive(params->start_freq, 400.0f);
    const f32 f1 = pg_sfx_or_positive(params->end_freq, 2600.0f);
    const f32 level = pg_sfx_param(params->level, 1.0f, 0.05f, 1.0f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    const u32 n = pg_sfx_samples_exact(rate, d);
    // No recipe scope is opened here: the noise is filled, filtered and shaped in place in the
    // output buffer, so no scratch is needed.
    pg_sfx_buffer_alloc(&out, ctx, n, rate);
    if (!out.samples) return out;
    f32* s = out.samples;
    pg_sfx_noise_fill(s, n, PG_SFX_NOISE_WHITE, ctx->rng);
    // One band-pass whose centre glides: its states carry over while it is redesigned every sample.
    PgSfxBiquad bq = {};
    // The upper limit of 0.45 times the rate keeps the centre below half the sample rate, whatever
    // end frequency the caller asks for. The division needs f0 above zero, hence the positive
    // fallback above.
    const f32 ratio = f1 / f0, top = 0.45f * (f32)rate;
    for (u32 i = 0; i < n; ++i) {
        // Raising the ratio to the elapsed fraction moves the centre by equal musical steps in
        // equal times. From 400 to 2600 Hz the ratio is 6.5, so the midpoint is 400 * sqrt(6.5),
        // about 1020 Hz, not the 1500 Hz of a straight line.
        const f32 centre = pg_sfx_clampf(f0 * powf(ratio, (f32)i / (f32)n), 40.0f, top);
        // The last argument follows the centre, so the band keeps the same relative width
        // throughout the sweep.
        pg_sfx_biquad_bandpass(&bq, rate, centre, 0.6f * centre);
        s[i] = pg_sfx_biquad_process(&bq, s[i]);
    }
    // Both envelope times scale with d, so a longer swing keeps its shape: d = 0.35 gives 0.1225 s
    // and 0.1575 s.
    pg_sfx_apply_envelope(s, n, rate, 1.0f, 0.35f * d, 0.45f * d);
    pg_sfx_finish_limit_first(&out, 0.088f * level);
    return out;
}

PgSfxBuffer pg_sfx_render_chime(const PgSfxRenderCtx* ctx, const PgSfxChimeParams* params) {
    static const f32 ratios[6] = {1.0f, 1.25f, 1.5f, 2.0f, 2.5f, 3.0f};
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    // A pitch of zero or less selects the middle value 0.5, not the lowest note. Small positive
    // values reach the bottom of the range.
    const f32 p = params->pitch > 0.0f ? pg_sfx_clampf(params->pitch, 0.0f, 1.0f) : 0.5f;
    // Zero means three notes; negative counts and counts above six become six. This also keeps k
    // inside the six ratios below.
    const i32 notes = params->notes == 0 ? 3 : (params->notes > 6 || params->notes < 0 ? 6 : params->notes);
    // The range is one and a half octaves around 660 Hz: p = 1 gives 660 * 2^0.75, about 1110 Hz,
    // and p close to 0 gives about 392 Hz.
    const f32 base = 660.0f * powf(2.0f, (p - 0.5f) * 1.5f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // Notes start 0.055 s apart, so the last one has 0.275 s left whatever the count. Three notes
    // make 0.385 s, with the last starting at 0.11 s.
    const u32 n = pg_sfx_samples_exact(rate, 0.055 * notes + 0.22);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    Rng* rng = ctx->rng;
    // One scratch buffer serves all notes. Each pass rewrites its first len samples, and len
    // shrinks as start grows, so leftovers from an earlier note lie beyond the part that is mixed.
    f32* note = pg_sfx_recipe_scratch(&scope, n);
    for (i32 k = 0; k < notes; ++k) {
        const u32 start = pg_sfx_samples_exact(rate, 0.055 * k);
        // Without this exit the unsigned n - start could wrap to a huge length.
        if (start >= n) break;
        const f64 hz = (f64)(base * ratios[k] * pg_sfx_jitter(rng, 0.004f));
        const u32 len = n - start;
        for (u32 j = 0; j < len; ++j) {
            // Phase from a double product: long notes keep their pitch.
            const f64 cycles = hz * (f64)j / (f64)rate;
            // The whole cycles are removed in double precision before the cast, so sinf gets a
            // small argument even late in the note.
            note[j] = 0.7f * sinf((f32)(PG_SFX_TWO_PI * (cycles - floor(cycles))));
        }
        pg_sfx_apply_envelope(note, len, rate, 1.0f, 0.003f, 0.1f);
        pg_sfx_mix_add(out.samples + start, len, note, len, 0.5f);
    }
    f32* sparkle = pg_sfx_recipe_scratch(&scope, n);
    pg_sfx_noise_fill(sparkle, n, PG_SFX_NOISE_WHITE, rng);
    pg_sfx_hp_lp_cascade(sparkle, n, rate, 6000.0f, 0.0f, 1, 0);
    pg_sfx_apply_envelope(sparkle, n, rate, 1.0f, 0.005f, 0.12f);
    pg_sfx_normalize_peak(sparkle, n, 0.18f);
    pg_sfx_mix_add(out.samples, n, sparkle, n, 1.0f);
    pg_sfx_recipe_end(&scope);
    pg_sfx_finish_limit_first(&out, 0.088f);
    return out;
}

PgSfxBuffer pg_sfx_render_ui(const PgSfxRenderCtx* ctx, const PgSfxUiParams* params) {
    static const f64 durations[PG_SFX_BLIP_COUNT] = {0.11, 0.09, 0.3, 0.28, 0.03, 0.245, 0.29};
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    // An unknown kind plays as kind 0, which also keeps the index into the durations in range.
    const i32 kind = params->kind >= 0 && params->kind < PG_SFX_BLIP_COUNT ? params->kind : 0;
    const f32 level = pg_sfx_or_positive(params->level, 1.0f);
    Rng* rng = ctx->rng;
    // These three draws happen for every kind, used or not, and before the recipe begins: P scales
    // pitch, G the main gains, and T the later starts and some decays. Draws inside a case come
    // after them.
    const f32 P = pg_sfx_jitter(rng, 0.0035f);
    const f32 G = pg_sfx_jitter(rng, 0.06f);
    const f32 T = pg_sfx_jitter(rng, 0.045f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // The buffer length comes from the table alone and is not stretched by T, so a late or long
    // note can still be sounding at the end; the tail fade after the switch covers that.
    const u32 n = pg_sfx_samples_for(rate, durations[kind]);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    f32* s = out.samples;
    const u32 SIN = PG_SFX_WAVE_SINE, TRI = PG_SFX_WAVE_TRIANGLE, SAW = PG_SFX_WAVE_SAW, SQR = PG_SFX_WAVE_SQUARE;
    switch (kind) {
        case 0: {
            pg_sfx_tone(s, n, rate, 0.0f, 1900.0f * P, G, 0.0008f, 0.034f, SIN);
            pg_sfx_tone(s, n, rate, 0.0f, 3800.0f * P, 0.28f, 0.0008f, 0.018f, SIN);
            // The tick gets its own scratch so that the filters below touch only the noise and
            // leave the two tones already in s alone. Normalising after filtering makes 0.42 its
            // level however much the filters removed.
            f32* tick = pg_sfx_recipe_scratch(&scope, n);
            pg_sfx_add_noise_burst(tick, n, rate, 0.0f, 0.0002f, 0.0038f, 1.0f, rng);
            pg_sfx_hp_lp_cascade(tick, n, rate, 2600.0f, 9000.0f, 1, 1);
            pg_sfx_normalize_peak(tick, n, 1.0f);
            pg_sfx_mix_add(s, n, tick, n, 0.42f);
            break;
        }
        case 1:
            pg_sfx_tone(s, n, rate, 0.0f, 2640.0f * P, G, 0.0045f, 0.026f, SIN);
            pg_sfx_tone(s, n, rate, 0.0f, 5280.0f * P, 0.12f, 0.006f, 0.013f, SIN);
            break;
        case 2: {
            static const f32 amps[3] = {1.0f, 0.3f, 0.1f};
            // Two notes of three harmonics each; higher harmonics are quieter and die sooner. For
            // h = 3 the first note adds 2640 Hz at 0.1 * G with decay 0.03, and the second 3955.5
            // Hz with decay 0.07.
            for (u32 h = 1; h <= 3; ++h) {
                const f32 a = G * amps[h - 1], fh = (f32)h;
                pg_sfx_tone(s, n, rate, 0.0f, fh * 880.0f * P, a, 0.0025f, 0.09f / fh, SIN);
                pg_sfx_tone(s, n, rate, 0.072f * T, fh * 1318.5f * P, a, 0.0025f, 0.21f / fh, SIN);
            }
            // 5274 Hz is four times the second note's 1318.5 Hz, so this layer sits two octaves
            // above it and starts with it.
            pg_sfx_tone(s, n, rate, 0.072f * T, 5274.0f * P, 0.055f, 0.004f, 0.12f, SIN);
            break;
        }
        case 3:
            pg_sfx_tone(s, n, rate, 0.0f, 415.0f * P, G, 0.0022f, 0.1f, SQR);
            // The sine is tuned 1.3 % above the square wave, so the pair beats about 5.4 times a
            // second; the second pair, with the same ratio, beats about 3.8 times.
            pg_sfx_tone(s, n, rate, 0.0f, 420.39502f * P, 0.55f, 0.0022f, 0.1f, SIN);
            pg_sfx_tone(s, n, rate, 0.09f * T, 294.0f * P, 0.8f * G, 0.0022f, 0.165f, SQR);
            pg_sfx_tone(s, n, rate, 0.09f * T, 297.822f * P, 0.44f, 0.0022f, 0.165f, SIN);
            // Filtering s directly is fine here because it holds just these four tones, and all of
            // them are meant to be dulled.
            pg_sfx_hp_lp_cascade(s, n, rate, 0.0f, 1900.0f, 0, 2);
            break;
        case 4: {
            // One draw scales both tones, so the upper one stays exactly an octave above the
            // lower.
            const f32 r = pg_sfx_jitter(rng, 0.01f);
            pg_sfx_tone(s, n, rate, 0.0f, 2417.0f * r * P, G, 0.0004f, 0.0205f * T, TRI);
            pg_sfx_tone(s, n, rate, 0.0f, 4834.0f * r * P, 0.055f, 0.0004f, 0.009f, SIN);
            break;
        }
        case 5: {
            static const f32 freqs[3] = {900.0f, 1350.0f, 2025.0f};
            static const f32 decays[3] = {0.092f, 0.092f, 0.115f};
            for (u32 k = 0; k < 3; ++k) {
                const f32 x = pg_sfx_jitter(rng, 0.004f);
                // Three rising notes, each 1.5 times the one before. For k = 2 the start is 0.11 *
                // T and the gain is G * (0.28 + 0.72) = G; the first note has 0.72 * G.
                const f32 fk = (f32)k, start = 0.055f * T * fk, hz = freqs[k] * P * x;
                pg_sfx_tone(s, n, rate, start, hz, (0.14f * fk + 0.72f) * G, 0.0028f, decays[k] * T, TRI);
                // The octave above has 4.5 % of its note's gain for every k: 0.0324 / 0.72 at
                // first and 0.045 / 1.0 at last. Change the two gain formulas together.
                pg_sfx_tone(s, n, rate, start, 2.0f * hz, (0.0063f * fk + 0.0324f) * G, 0.003f, 0.45f * decays[k], SIN);
            }
            break;
        }
        default: {
            const f32 c = pg_sfx_jitter(rng, 0.02f), e = c * P;
            const f32 b = pg_sfx_jitter(rng, 0.01f);
            // Both saws fall to 0.86 of their starting pitch, and the second begins 8.5 % higher
            // before its own jitter b, which makes the rough, beating sound. The sine below starts
            // an octave under the first saw and falls less, to 0.92.
            pg_sfx_add_glide_tone(s, n, rate, 0.0f, 198.0f * e, 170.28f * e, 0.19f, G, 0.002f, 0.168f * T, SAW);
            pg_sfx_add_glide_tone(s, n, rate, 0.0f, 214.83f * e * b, 184.7538f * e * b, 0.19f, 0.85f * G, 0.002f,
                                  0.168f * T, SAW);
            pg_sfx_add_glide_tone(s, n, rate, 0.0f, 99.0f * e, 91.08f * e, 0.19f, 0.3f, 0.0026f, 0.09f, SIN);
            f32* thump = pg_sfx_recipe_scratch(&scope, n);
            pg_sfx_add_noise_burst(thump, n, rate, 0.0f, 0.0006f, 0.024f, 1.0f, rng);
            pg_sfx_hp_lp_cascade(thump, n, rate, 180.0f, 1700.0f, 1, 2);
            pg_sfx_normalize_peak(thump, n, 1.0f);
            pg_sfx_mix_add(s, n, thump, n, 0.55f);
            // The low-pass takes in the saws, the sine and the thump together. Clipping comes
            // after it, so the harmonics the clipper adds are not filtered away.
            pg_sfx_hp_lp_cascade(s, n, rate, 0.0f, 2400.0f, 0, 2);
            pg_sfx_soft_clip(s, n, 1.7f, 0.05f);
            break;
        }
    }
    pg_sfx_fade_tail(s, n, rate, 0.008f);
    pg_sfx_recipe_end(&scope);
    pg_sfx_finish(&out, 0.088f * level);
    return out;
}

void pg_sfx_add_click(f32* samples, u32 count, u32 offset, u32 rate, const PgSfxClick* click, f32 mid_scale,
                      f32 decay_scale, Rng* rng, f32* scratch) {
    static const f32 high_hz[3] = {2420.0f, 2580.0f, 2640.0f}, high_decay[3] = {0.031f, 0.024f, 0.018f};
    static const f32 mid_hz[3] = {940.0f, 1430.0f, 1900.0f}, mid_decay[3] = {0.024f, 0.018f, 0.013f};
    static const f32 body_hz[4] = {180.0f, 230.0f, 273.0f, 344.0f}, body_amp[4] = {1.0f, 0.44f, 0.66f, 0.2f};
    static const f32 body_decay[4] = {0.204f, 0.15f, 0.118f, 0.08f};
    // A click that starts past the end draws nothing from the generator, so later sounds then see
    // a different random sequence. The check also protects the unsigned subtraction below.
    if (offset >= count) return;
    const u32 n = count - offset;
    f32* dst = samples + offset;
    // Scratch must hold at least count - offset samples and must not overlap the output. Its old
    // content is overwritten, so callers can reuse it from click to click.
    pg_sfx_noise_fill(scratch, n, PG_SFX_NOISE_WHITE, rng);
    pg_sfx_hp_lp_cascade(scratch, n, rate, click->tick_highpass * pg_sfx_jitter(rng, 0.08f), 0.0f, 1, 0);
    pg_sfx_apply_decay(scratch, n, rate, 1.0f, 0.0016f * pg_sfx_jitter(rng, 0.2f));
    pg_sfx_normalize_peak(scratch, n, click->tick_peak);
    pg_sfx_mix_add(dst, n, scratch, n, 1.0f);
    for (u32 i = 0; i < 3; ++i) {
        const f32 fi = (f32)i;
        // Higher partials get weaker: the factors are 1, 0.78 and 0.56 here, and 1, 0.7 and 0.4
        // for the mid group. The mid_scale argument moves just the mid group's pitch, while
        // decay_scale stretches every tone but not the noise tick.
        f32 amp = (1.0f - 0.22f * fi) * click->high * pg_sfx_jitter(rng, 0.1f);
        f32 hz = high_hz[i] * pg_sfx_jitter(rng, 0.01f);
        pg_sfx_tone(dst, n, rate, 0.0f, hz, amp, 0.0002f, high_decay[i] * decay_scale, PG_SFX_WAVE_SINE);
        amp = (1.0f - 0.3f * fi) * click->mid * pg_sfx_jitter(rng, 0.1f);
        hz = mid_scale * mid_hz[i] * pg_sfx_jitter(rng, 0.012f);
        pg_sfx_tone(dst, n, rate, 0.0f, hz, amp, 0.0002f, mid_decay[i] * decay_scale, PG_SFX_WAVE_SINE);
    }
    for (u32 i = 0; i < 4; ++i) {
        const f32 amp = body_amp[i] * click->body * pg_sfx_jitter(rng, 0.08f);
        const f32 hz = body_hz[i] * pg_sfx_jitter(rng, 0.006f);
        pg_sfx_tone(dst, n, rate, 0.0f, hz, amp, 0.0004f, body_decay[i] * decay_scale, PG_SFX_WAVE_SINE);
    }
}

PgSfxBuffer pg_sfx_render_switch(const PgSfxRenderCtx* ctx, const PgSfxSwitchParams* params) {
    PgSfxBuffer out = {};
    // A kind of 3 or more gives an empty buffer, while a negative one is played as kind 0.
    if (!pg_sfx_ctx_usable(ctx, params) || params->kind >= 3) return out;
    const i32 kind = params->kind < 0 ? 0 : params->kind;
    // Pitch is clamped with no default, so 0 is a real setting: the mid scale runs from 0.72 at 0
    // to 1.34 at 1, before the random shift e.
    const f32 a = pg_sfx_clampf(params->pitch, 0.0f, 1.0f);
    const f32 h = pg_sfx_param(params->level, 0.7f, 0.05f, 1.0f);
    const f32 g = pg_sfx_param(params->gap, 0.041f, 0.02f, 0.4f);
    Rng* rng = ctx->rng;
    const f32 e = rng_range_f32(rng, -0.04f, 0.04f);
    const f32 o = pg_sfx_jitter(rng, 0.1f);
    const f32 m = (1.0f + e) * (0.62f * a + 0.72f);
    const f32 A = o * (0.2f * h + 0.9f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // The 0.2 s after the gap leaves the release click room to ring: a gap of 0.041 s gives 0.241
    // s.
    const u32 n = pg_sfx_samples_exact(rate, g + 0.2);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    f32* s = out.samples;
    f32* scratch = pg_sfx_recipe_scratch(&scope, n);
    u32 main_at = 0;
    f32 body = 0.6f * h + 0.7f;
    if (kind != 0) {
        const PgSfxClick pre1 = {0.2f, 0.1f, 0.06f, 0.16f, 2600.0f};
        const PgSfxClick pre2 = {1.0f, 0.3f, 0.12f, 1.0f, 3400.0f};
        const u32 pre_at = kind == 1 ? pg_sfx_samples_exact(rate, rng_range_f32(rng, 0.008f, 0.014f))
                                     : pg_sfx_samples_exact(rate, rng_range_f32(rng, 0.01f, 0.018f));
        pg_sfx_add_click(s, n, pre_at, rate, kind == 1 ? &pre1 : &pre2, m, A, rng, scratch);
        // For kind 2 the press keeps 72 % of its body, since the strong first click already
        // carries some: at h = 0.7 it is 0.8064 instead of 1.12.
        if (kind == 2) body = 0.432f * h + 0.504f;
        // The press follows the first click by 6 to 11 ms. For kind 0 no draws are made in this
        // block and the press starts at sample 0.
        main_at = pre_at + pg_sfx_samples_exact(rate, rng_range_f32(rng, 0.006f, 0.011f));
    }
    const PgSfxClick press = {0.275f * h + 0.4125f, 0.7f, body, 0.42f, 1500.0f};
    pg_sfx_add_click(s, n, main_at, rate, &press, m, A, rng, scratch);
    const PgSfxClick settle = {0.16f, 0.12f, 0.05f, 0.09f, 2200.0f};
    pg_sfx_add_click(s, n, pg_sfx_samples_exact(rate, rng_range_f32(rng, 0.0055f, 0.0075f)), rate, &settle, m, A, rng,
                     scratch);
    const PgSfxClick release = {0.26f, 0.3f, 0.34f, 0.2f, 1100.0f};
    // The decay scale is 0.8 times A, so the release rings shorter than the press: with o = 1 and
    // h = 0.7 it is 0.832 against 1.04.
    pg_sfx_add_click(s, n, pg_sfx_samples_exact(rate, g * pg_sfx_jitter(rng, 0.08f)), rate, &release, m,
                     (0.16f * h + 0.72f) * o, rng, scratch);
    // The ping is drawn last, so switching it on leaves the random values of the clicks unchanged.
    if (params->ping) {
        f32* ping = pg_sfx_recipe_scratch(&scope, n);
        const f32 hz = rng_range_f32(rng, 3600.0f, 6200.0f);
        pg_sfx_tone(ping, n, rate, 0.0f, hz, 1.0f, 0.0003f, 0.11f, PG_SFX_WAVE_SINE);
        // A ratio of 1.94 instead of 2 keeps the two tones from fusing into a plain octave, which
        // gives a metallic ring.
        pg_sfx_tone(ping, n, rate, 0.0f, 1.94f * hz, 0.4f, 0.0003f, 0.07f, PG_SFX_WAVE_SINE);
        pg_sfx_normalize_peak(ping, n, 0.1f);
        pg_sfx_mix_add(s, n, ping, n, 1.0f);
    }
    pg_sfx_recipe_end(&scope);
    // The level is 0.088 * (0.4 * h + 0.7), so it moves less than h does: h = 0.7 gives about
    // 0.086 and h = 1 gives 0.0968.
    pg_sfx_finish_limit_first(&out, 0.0352f * h + 0.0616f);
    return out;
}

// These wrappers give the recipes one common signature. The pointer is cast unchecked, so the
// caller must pass the parameter struct that belongs to the recipe.
PgSfxBuffer pg_sfx_recipe_jump(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_jump(ctx, (const PgSfxJumpParams*)p);
}
PgSfxBuffer pg_sfx_recipe_chime(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_chime(ctx, (const PgSfxChimeParams*)p);
}
PgSfxBuffer pg_sfx_recipe_ui(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_ui(ctx, (const PgSfxUiParams*)p);
}
PgSfxBuffer pg_sfx_recipe_switch(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_switch(ctx, (const PgSfxSwitchParams*)p);
}
