// Surface recipes: footsteps on six surfaces in five gaits, seamless footstep loops,
// landings and knocks.
#include <math.h>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/rng.h"

#define PG_SFX_TWO_PI 6.28318530717958647692

struct PgSfxSurfaceRow {
    f32 mode_hz[4];
    f32 mode_gain[4];
    // Decay of the lowest mode; mode k gets this divided by 1 + 0.55 * k.
    f32 mode_decay;
    // 0 skips the mode layer altogether, as in the last row of the table.
    f32 mode_weight;
    f32 body_hp;
    f32 body_lp;
    f32 thump;
    f32 thump_weight;
    f32 air_filter;
    f32 air_weight;
    f32 final_lp;
    f64 duration;  // factor of the gait's duration
};

// Indexed by the surface parameter. Row 0 is also what a footstep falls back to when the index is
// out of range.
static const PgSfxSurfaceRow pg_sfx_surfaces[PG_SFX_SURFACE_COUNT] = {
    {{905, 1292, 1706, 2205}, {0.85f, 0.7f, 0.9f, 0.55f}, 0.048f, 0.55f, 380, 3600, 88, 0.75f, 3000, 0.3f, 7000, 1.0},
    {{1520, 2160, 3510, 4800}, {0.8f, 0.9f, 0.6f, 0.35f}, 0.075f, 0.62f, 620, 5600, 96, 0.6f, 4200, 0.26f, 10000, 1.15},
    {{318, 884, 2346, 3410}, {1.0f, 0.55f, 0.3f, 0.16f}, 0.042f, 0.6f, 210, 2800, 78, 0.85f, 2200, 0.28f, 5500, 1.0},
    {{1240, 3420, 5890, 8130}, {0.75f, 1.0f, 0.65f, 0.4f}, 0.48f, 0.6f, 330, 7000, 104, 0.95f, 5000, 0.42f, 13000, 1.9},
    {{1310, 2380, 4090, 5710}, {0.45f, 0.9f, 0.7f, 0.4f}, 0.24f, 0.55f, 380, 8500, 98, 0.85f, 6000, 0.38f, 13000, 1.5},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f, 0.0f, 120, 1150, 72, 1.0f, 1050, 0.6f, 2400, 0.9},
};

// Scales a surface row: times are in seconds, while air, thump and brightness multiply the
// surface's own weights and cutoffs.
struct PgSfxGaitRow {
    f64 duration;
    f32 attack, decay;
    f32 delay, amplitude;  // the second hit
    f32 air, thump, brightness;
};

// The order matters beyond the parameter: the footstep loop asks for row 1 and the landing for row
// 4 by number.
static const PgSfxGaitRow pg_sfx_gaits[PG_SFX_GAIT_COUNT] = {
    {0.3, 0.0028f, 0.082f, 0.05f, 0.45f, 0.3f, 0.75f, 0.95f},
    {0.3, 0.0016f, 0.06f, 0.03f, 0.4f, 0.42f, 1.0f, 1.15f},
    {0.28, 0.0009f, 0.042f, 0.017f, 0.34f, 0.78f, 1.1f, 1.6f},
    {0.34, 0.007f, 0.092f, 0.068f, 0.58f, 0.22f, 0.5f, 0.62f},
    {0.52, 0.0011f, 0.145f, 0.026f, 0.72f, 0.52f, 1.35f, 0.92f},
};

// Builds one step from two noise hits. The raw hits feed a filtered body layer and later drive the
// resonant modes; a thump and an air layer are made separately. Each layer is normalized before
// mixing, so the weights set their balance. The random draws happen in a fixed order, and adding
// or moving one changes every sound rendered after it from the same seed.
PgSfxBuffer pg_sfx_render_footstep(const PgSfxRenderCtx* ctx, const PgSfxFootstepParams* params) {
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    const PgSfxSurfaceRow& S =
        pg_sfx_surfaces[params->surface >= 0 && params->surface < PG_SFX_SURFACE_COUNT ? params->surface : 0];
    const PgSfxGaitRow& G = pg_sfx_gaits[params->gait >= 0 && params->gait < PG_SFX_GAIT_COUNT ? params->gait : 0];
    const f32 level = pg_sfx_or_positive(params->level, 1.0f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // The factors multiply: row 3 with gait 4 asks for 1.9 * 0.52 = 0.988 s.
    const u32 n = pg_sfx_samples_for(rate, S.duration * G.duration);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    Rng* rng = ctx->rng;
    f32* exc = pg_sfx_recipe_scratch(&scope, n);
    f32* body = pg_sfx_recipe_scratch(&scope, n);
    f32* thump = pg_sfx_recipe_scratch(&scope, n);
    f32* air = pg_sfx_recipe_scratch(&scope, n);

    const f32 ja = pg_sfx_jitter(rng, 0.18f), jb = pg_sfx_jitter(rng, 0.14f);
    const f32 jc = pg_sfx_jitter(rng, 0.22f), jd = pg_sfx_jitter(rng, 0.2f);
    const f32 A = G.attack * ja, D = G.decay * jb, E = G.delay * jc;
    pg_sfx_add_noise_burst(exc, n, rate, 0.0f, A, D, 1.0f, rng);
    // The second hit is softer in onset and shorter than the first, and comes E seconds later,
    // about 50 ms for gait 0.
    pg_sfx_add_noise_burst(exc, n, rate, E, 1.4f * A, 0.62f * D, G.amplitude * jd, rng);

    // The body works on a copy because exc must stay unfiltered to drive the modes below.
    pg_sfx_mix_add(body, n, exc, n, 1.0f);
    const f32 jg = pg_sfx_jitter(rng, 0.06f), jh = pg_sfx_jitter(rng, 0.06f);
    pg_sfx_hp_lp_cascade(body, n, rate, S.body_hp * jh, S.body_lp * G.brightness * jg, 1, 2);
    pg_sfx_normalize_peak(body, n, 1.0f);

    const f32 L = S.thump * pg_sfx_jitter(rng, 0.09f);
    pg_sfx_add_noise_burst(thump, n, rate, 0.0f, 0.0012f, 1.25f * D, 1.0f, rng);
    pg_sfx_hp_lp_cascade(thump, n, rate, 0.0f, 1.9f * L, 0, 2);
    pg_sfx_add_glide_tone(thump, n, rate, 0.0f, 1.35f * L, L, 0.022f, 0.55f, 0.0016f, 0.85f * D, PG_SFX_WAVE_SINE);
    pg_sfx_normalize_peak(thump, n, 1.0f);

    pg_sfx_noise_fill(air, n, PG_SFX_NOISE_PINK, rng);
    // Brighter gaits get a faster onset. The clamp keeps the attack between 0.010 and 0.020 s:
    // brightness 1.6 counts as 1.4 and gives 0.010.
    const f32 air_attack = 0.024f - 0.01f * pg_sfx_clampf(G.brightness, 0.4f, 1.4f);
    // The air starts halfway between the two hits, so the envelope below is asked for negative
    // times at first.
    const f32 air_from = 0.5f * E, inv_rate = 1.0f / (f32)rate;
    for (u32 i = 0; i < n; ++i) air[i] *= pg_sfx_env_at((f32)i * inv_rate - air_from, air_attack, 1.6f * D);
    pg_sfx_hp_lp_cascade(air, n, rate, 0.55f * S.air_filter, 2.2f * S.air_filter * G.brightness, 1, 1);
    pg_sfx_normalize_peak(air, n, 1.0f);

    f32* s = out.samples;
    pg_sfx_mix_add(s, n, thump, n, 1.7f * S.thump_weight * G.thump);
    pg_sfx_mix_add(s, n, body, n, 1.0f);
    pg_sfx_mix_add(s, n, air, n, S.air_weight * G.air);
    if (S.mode_weight > 0.0f) {
        f32 hz[4], gain[4], decay[4];
        for (u32 k = 0; k < 4; ++k) {
            hz[k] = S.mode_hz[k] * pg_sfx_jitter(rng, 0.018f);
            gain[k] = S.mode_gain[k] * pg_sfx_jitter(rng, 0.14f);
            // Higher modes die sooner: for surface 0 the base of 0.048 s falls to 0.048 / 2.65,
            // about 0.018 s, at k = 3 before jitter.
            decay[k] = S.mode_decay * pg_sfx_jitter(rng, 0.16f) / (1.0f + 0.55f * (f32)k);
        }
        f32* modes = thump;  // the thump is mixed in: its memory holds the modes now
        // The body is already in the mix as well, so its memory can serve as work space.
        f32* ring = body;
        // Without this the old thump would still be in the mode layer.
        for (u32 i = 0; i < n; ++i) modes[i] = 0.0f;
        pg_sfx_add_modes(modes, exc, ring, n, rate, hz, gain, decay, 4);
        pg_sfx_normalize_peak(modes, n, 1.0f);
        pg_sfx_mix_add(s, n, modes, n, S.mode_weight);
    }
    pg_sfx_hp_lp_cascade(s, n, rate, 0.0f, S.final_lp, 0, 2);
    pg_sfx_fade_tail(s, n, rate, 0.012f);
    pg_sfx_recipe_end(&scope);
    pg_sfx_finish(&out, 0.088f * level);
    return out;
}

// Renders separate footsteps and adds them into a circular buffer. Unlike the single footstep, a
// surface index past the table gives an empty result; only a negative one becomes 0.
PgSfxBuffer pg_sfx_render_footstep_loop(const PgSfxRenderCtx* ctx, const PgSfxFootstepLoopParams* params) {
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params) || params->surface >= PG_SFX_SURFACE_COUNT) return out;
    const i32 surface = params->surface < 0 ? 0 : params->surface;
    const f32 rate_steps = pg_sfx_param(params->steps_per_second, 2.6f, 0.5f, 6.0f);
    // 0 means the default of 4 steps; negative counts and those above 12 become 12.
    const i32 steps = params->steps == 0 ? 4 : (params->steps > 12 || params->steps < 0 ? 12 : params->steps);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // The length is exactly the steps' spacing times their count, so the gap from the last step to
    // the repeated first one matches the others. 4 steps at 2.6 per second take about 1.538 s.
    const u32 n = pg_sfx_samples_exact(rate, (f64)steps / (f64)rate_steps);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    // Each step renders into this scope; its own scratch then comes from the lane's other arena.
    const PgSfxRenderCtx inner = {rate, &scope.scratch.allocator, ctx->rng};
    for (i32 i = 0; i < steps; ++i) {
        // Each step gets a slightly different level, and its own jitter from the shared generator,
        // so repeats do not sound identical.
        const PgSfxFootstepParams fp = {surface, 1, rng_range_f32(ctx->rng, 0.85f, 1.1f)};
        const PgSfxBuffer step = pg_sfx_render_footstep(&inner, &fp);
        const f32 u = rng_range_f32(ctx->rng, -0.012f, 0.012f);
        // Up to 12 ms early or late. The first step can land before 0: at 48000 Hz, u = -0.01
        // gives -480, which the next expression turns into n - 480, since the C++ remainder keeps
        // the sign of a negative value.
        const i64 offset = (i64)(((f32)i / rate_steps + u) * (f32)rate);
        // Steps that run past the end continue at the beginning: the loop joins seamlessly.
        i64 pos = (((i64)n + offset) % (i64)n + (i64)n) % (i64)n;
        for (u32 j = 0; j < step.count; ++j) {
            out.samples[pos] += step.samples[j];
            // Wrapping inside the loop also covers a step longer than the whole buffer: one step
            // at 6 per second leaves 0.167 s, while surface 3 asks for 0.57 s and goes round
            // several times.
            if (++pos == (i64)n) pos = 0;
        }
    }
    // The rendered steps live in this scope's scratch memory, so it may only end after the last
    // one is mixed.
    pg_sfx_recipe_end(&scope);
    pg_sfx_finish_limit_first(&out, 0.088f);
    return out;
}

// Starts from a finished footstep with the heaviest gait row, then adds a sine thud of falling
// pitch and sets the loudness again for the sum. Weight raises the step level, the thud's pitch,
// length and share, and the final loudness.
PgSfxBuffer pg_sfx_render_land(const PgSfxRenderCtx* ctx, const PgSfxLandParams* params) {
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    const f32 w = pg_sfx_param(params->weight, 0.5f, 0.05f, 1.0f);
    const PgSfxFootstepParams fp = {params->surface, 4, 0.6f * w + 0.6f};
    out = pg_sfx_render_footstep(ctx, &fp);
    if (!out.samples) return out;
    const u32 n = out.count, rate = out.sample_rate;
    ScratchScope scratch;
    // The arena behind the result is passed in so that the thud's scratch memory can be kept apart
    // from the samples already rendered there.
    tctx_scratch_begin(&scratch, allocator_get_arena(ctx->alloc));
    f32* thud = (f32*)scratch.allocator.alloc(scratch.allocator.user, (u64)n * sizeof(f32), 16, 1);
    // The thud glides exponentially from f0 towards 42 Hz; at w = 0.5 it starts at 90 Hz with a
    // ratio of 0.467.
    const f32 f0 = 70.0f + 40.0f * w, ratio = 42.0f / f0;
    f32 phase = 0.0f;
    for (u32 i = 0; i < n; ++i) {
        // The phase is summed step by step, in cycles, because the frequency changes with each
        // sample; multiplying the current frequency by time would bend the glide.
        phase += f0 * powf(ratio, (f32)i / (f32)n) / (f32)rate;
        // Dropping whole cycles leaves the sine unchanged and keeps the float phase small, so it
        // does not lose precision.
        phase -= floorf(phase);
        thud[i] = sinf((f32)PG_SFX_TWO_PI * phase);
    }
    pg_sfx_apply_decay(thud, n, rate, 1.0f, 0.06f * w + 0.09f);
    pg_sfx_mix_add(out.samples, n, thud, n, 0.55f * w);
    tctx_temp_end(&scratch.temp);
    pg_sfx_finish_limit_first(&out, 0.044f * w + 0.044f);
    return out;
}

// Four noise hits in quick succession drive two banks of modes, a high one shaped by the
// parameters and a low one that stays nearly fixed. A filtered copy of the hits forms the body,
// and a low thump is added under the second hit. The variant v picks a column or row in the small
// tables.
PgSfxBuffer pg_sfx_render_knock(const PgSfxRenderCtx* ctx, const PgSfxKnockParams* params) {
    static const f32 high_gain[4][6] = {{0.55f, 0.55f, 0.45f, 0.8f, 1.0f, 0.45f},
                                        {0.9f, 0.85f, 0.6f, 0.55f, 1.0f, 0.22f},
                                        {1.0f, 0.9f, 0.85f, 0.8f, 0.35f, 0.1f},
                                        {0.85f, 0.7f, 0.7f, 1.0f, 0.95f, 0.28f}};
    static const f32 hp_factor[4] = {1.12f, 1.0f, 0.72f, 0.95f}, lp_factor[4] = {1.05f, 0.82f, 0.7f, 0.92f};
    static const f32 thump_weight[4] = {0.22f, 0.3f, 1.0f, 0.35f};
    static const f32 high_hz[6] = {905, 1176, 1292, 1706, 2205, 2834};
    static const f32 high_a[6] = {0.0108f, 0.0096f, 0.009f, 0.0078f, 0.0069f, 0.0057f};
    static const f32 high_b[6] = {0.0306f, 0.0272f, 0.0255f, 0.0221f, 0.01955f, 0.01615f};
    static const f32 low_hz[5] = {418, 510, 623, 907, 1290}, low_gain[5] = {0.34f, 0.32f, 0.26f, 1.0f, 0.8f};
    static const f32 low_decay[5] = {0.14f, 0.135f, 0.13f, 0.12f, 0.1f};
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    Rng* rng = ctx->rng;
    // Pitch 0.5 leaves the high modes alone; 0 and 1 shift them by 0.8 semitone down or up,
    // factors of about 0.955 and 1.047.
    const f32 h = powf(2.0f, (pg_sfx_clampf(params->pitch, 0.0f, 1.0f) - 0.5f) * 0.13333334f);
    const f32 M = pg_sfx_param(params->intensity, 0.7f, 0.05f, 1.5f);
    const f32 X = pg_sfx_or_positive(params->mode_mix, 1.0f);
    const f32 R = pg_sfx_or_positive(params->ring, 1.0f);
    const f32 bw = pg_sfx_or_positive(params->body_weight, 1.0f);
    const f32 T = pg_sfx_or_positive(params->burst_decay, 1.0f);
    const f64 duration = params->duration > 0.0f ? (f64)params->duration : 0.18;
    const f32 loudness = pg_sfx_or_positive(params->loudness, 0.088f);
    // 0 draws a variant at random, which uses up one more random number than a fixed choice. 1 to
    // 4 select table entries 0 to 3, and the mask keeps other values in range: 5 becomes 0.
    const u32 v = params->variant == 0 ? (rng_next_u32(rng) & 3u) : ((u32)(params->variant - 1) & 3u);
    const f32 HP = 800.0f * hp_factor[v] * pg_sfx_or_positive(params->hp_scale, 1.0f) * pg_sfx_jitter(rng, 0.05f);
    const f32 LP = 3350.0f * lp_factor[v] * pg_sfx_or_positive(params->lp_scale, 1.0f) * pg_sfx_jitter(rng, 0.08f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    const u32 n = pg_sfx_samples_for(rate, duration);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    f32* exc = pg_sfx_recipe_scratch(&scope, n);
    f32* high = pg_sfx_recipe_scratch(&scope, n);
    f32* low = pg_sfx_recipe_scratch(&scope, n);
    f32* body = pg_sfx_recipe_scratch(&scope, n);
    f32* thump = pg_sfx_recipe_scratch(&scope, n);
    f32* ring = pg_sfx_recipe_scratch(&scope, n);

    const f32 u1 = rng_range_f32(rng, -0.16f, 0.16f);
    const f32 j1 = pg_sfx_jitter(rng, 0.22f);
    const f32 u2 = rng_range_f32(rng, -0.25f, 0.25f);
    const f32 j2 = pg_sfx_jitter(rng, 0.14f), j3 = pg_sfx_jitter(rng, 0.2f);
    const f32 d2 = 0.0134f * (1.0f + u1);
    // u1 moves the second and third hits together. d2 stays within about 11.3 to 15.5 ms and d3
    // within 21.4 to 32.4 ms, so their order never flips.
    const f32 d3 = 0.0269f + 0.0135f * u2 + 0.0134f * u1;
    pg_sfx_add_noise_burst(exc, n, rate, 0.0f, 0.0034f * j3, 0.0075f * T * j2, 0.75f * M + 0.55f, rng);
    const f32 j4 = pg_sfx_jitter(rng, 0.16f);
    // The second hit grows faster than linearly with intensity: at M = 0.7 its gain is about 0.154
    // before jitter, against 1.075 for the first.
    pg_sfx_add_noise_burst(exc, n, rate, d2, 0.0016f, 0.019f * T * j4, (0.0675f * M * M + 0.1095f * M + 0.044f) * j1,
                           rng);
    const f32 j5 = pg_sfx_jitter(rng, 0.35f);
    pg_sfx_add_noise_burst(exc, n, rate, d3, 0.001f, 0.009f * T, (0.04125f * M + 0.03025f) * j5, rng);
    const f32 j6 = pg_sfx_jitter(rng, 0.4f), j7 = pg_sfx_jitter(rng, 0.3f);
    pg_sfx_add_noise_burst(exc, n, rate, d3 + 0.0115f * j7, 0.001f, 0.0075f * T, (0.03f * M + 0.022f) * j6, rng);

    f32 hz[6], gain[6], decay[6];
    for (u32 k = 0; k < 6; ++k) {
        hz[k] = h * high_hz[k] * pg_sfx_jitter(rng, 0.006f);
        gain[k] = high_gain[v][k] * pg_sfx_jitter(rng, 0.12f);
        // Tilt acts as decibels per octave around 1500 Hz: with tilt 3, a mode at 3000 Hz gains 3
        // dB, a factor of about 1.41.
        if (params->tilt != 0.0f) gain[k] *= powf(10.0f, log2f(hz[k] / 1500.0f) * params->tilt * 0.05f);
        // Harder knocks ring longer: the first mode has 0.0108 * 0.7 + 0.0306 = 0.038 s at M =
        // 0.7, before ring scale and jitter.
        decay[k] = R * (high_a[k] * M + high_b[k]) * pg_sfx_jitter(rng, 0.1f);
    }
    pg_sfx_add_modes(high, exc, ring, n, rate, hz, gain, decay, 6);
    pg_sfx_hp_lp_cascade(high, n, rate, 0.0f, 3400.0f, 0, 3);
    pg_sfx_normalize_peak(high, n, 1.0f);
    // Reuses the first five slots, as the high bank is already rendered. Pitch, tilt, ring and
    // variant are left out on purpose of these values, so they affect the high bank only.
    for (u32 k = 0; k < 5; ++k) {
        hz[k] = low_hz[k] * pg_sfx_jitter(rng, 0.003f);
        gain[k] = low_gain[k] * pg_sfx_jitter(rng, 0.06f);
        decay[k] = low_decay[k] * pg_sfx_jitter(rng, 0.08f);
    }
    pg_sfx_add_modes(low, exc, ring, n, rate, hz, gain, decay, 5);
    pg_sfx_hp_lp_cascade(low, n, rate, 0.0f, 3400.0f, 0, 3);
    pg_sfx_normalize_peak(low, n, 1.0f);

    // Copied only into its own layer; the unfiltered hits have served both mode banks by now.
    pg_sfx_mix_add(body, n, exc, n, 1.0f);
    pg_sfx_hp_lp_cascade(body, n, rate, HP, LP, 2, 3);
    pg_sfx_normalize_peak(body, n, 1.0f);

    // Starts at d2, so the thump coincides with the second hit.
    pg_sfx_add_noise_burst(thump, n, rate, d2, 0.0009f, 0.03f, 1.0f, rng);
    pg_sfx_hp_lp_cascade(thump, n, rate, 0.0f, 190.0f, 0, 2);
    pg_sfx_normalize_peak(thump, n, 1.0f);

    f32* s = out.samples;
    // Layers have been normalized, so these factors set the balance. The body dominates: at M =
    // 0.7 and a body weight of 1 it gets 1.005, the high modes 0.13 and the thump at most 0.0084.
    pg_sfx_mix_add(s, n, low, n, 0.055f * X);
    pg_sfx_mix_add(s, n, high, n, 0.13f * X);
    pg_sfx_mix_add(s, n, body, n, (0.55f * M + 0.62f) * bw);
    pg_sfx_mix_add(s, n, thump, n, thump_weight[v] * (0.006f * M + 0.0042f));
    pg_sfx_recipe_end(&scope);
    pg_sfx_finish(&out, loudness);
    return out;
}

// The three wrappers below share one signature with an untyped parameter pointer. The cast is
// unchecked, so p must point to the parameter struct of that very recipe.
PgSfxBuffer pg_sfx_recipe_footstep(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_footstep(ctx, (const PgSfxFootstepParams*)p);
}
PgSfxBuffer pg_sfx_recipe_land(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_land(ctx, (const PgSfxLandParams*)p);
}
PgSfxBuffer pg_sfx_recipe_knock(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_knock(ctx, (const PgSfxKnockParams*)p);
}
