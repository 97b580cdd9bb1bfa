// Material impact recipes: impacts on six materials and collisions on four, one
// table row per material and the same code for every row.
#include <math.h>

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/rng.h"

// One row holds the unscaled numbers of a material: frequencies in hertz, decays as seconds to
// fall by 60 dB, weights as linear gains. The renderer scales them by size, intensity and
// softness, so an edited row shifts that material at every setting.
struct PgSfxImpactRow {
    f32 body_hp, body_lp, burst_decay, body_weight;
    f32 mode_hz[4], mode_gain[4];
    // A mode_weight of 0 skips the mode bank together with its twelve draws, so the random
    // sequence that follows depends on the row.
    f32 mode_decay, mode_weight;
    f32 thump, thump_decay, thump_weight;
    f32 rattle_filter, rattle_decay, rattle_weight;
    u32 rattle_noise;  // PG_SFX_NOISE_*
    // A ring_amp of 0 skips the gliding tone and its three draws. ring_time sets both the glide,
    // at 0.8 of it, and the decay, stretched by size.
    f32 ring_start, ring_end, ring_time, ring_amp;
    // Divides the caller's tune, so it must not be 0. It equals the first mode in four rows, the
    // second mode (1010) in the fourth row and the thump (98) in the last.
    f32 reference_hz;
    f32 final_lp;
    f64 duration;
    f32 drive;
};

// The material number is the row index, so reordering rows changes what existing callers hear; row
// 0 also serves numbers out of range.
static const PgSfxImpactRow pg_sfx_impacts[PG_SFX_IMPACT_MATERIAL_COUNT] = {
    {900, 7200, 0.0055f, 0.58f, {905, 1292, 1706, 2205}, {0.8f, 0.7f, 0.6f, 0.35f}, 0.034f, 0.55f, 185, 0.03f, 0.62f,
     2600, 0.045f, 0.1f, PG_SFX_NOISE_WHITE, 0, 0, 0, 0, 905, 8500, 0.26, 1.6f},
    {1500, 9500, 0.0048f, 0.6f, {1520, 2160, 3510, 4800}, {0.75f, 0.9f, 0.6f, 0.35f}, 0.058f, 0.66f, 265, 0.026f, 0.5f,
     4200, 0.085f, 0.22f, PG_SFX_NOISE_CRACKLE, 0, 0, 0, 0, 1520, 12000, 0.3, 1.5f},
    {480, 5200, 0.0072f, 0.52f, {402, 508, 1333, 2350}, {1.0f, 0.62f, 0.32f, 0.14f}, 0.056f, 1.18f, 168, 0.045f, 0.78f,
     1900, 0.07f, 0.26f, PG_SFX_NOISE_WHITE, 0, 0, 0, 0, 402, 8000, 0.3, 1.7f},
    {1200, 11000, 0.0038f, 0.55f, {248, 1010, 1610, 3960}, {0.85f, 0.45f, 0.62f, 0.85f}, 0.23f, 0.95f, 236, 0.03f,
     0.45f, 6000, 0.055f, 0.14f, PG_SFX_NOISE_WHITE, 4800, 2150, 0.15f, 0.22f, 1010, 15000, 0.44, 1.5f},
    {2000, 12500, 0.004f, 0.62f, {1310, 2380, 4090, 5710}, {0.45f, 0.9f, 0.7f, 0.4f}, 0.145f, 0.8f, 300, 0.022f, 0.36f,
     5200, 0.17f, 0.36f, PG_SFX_NOISE_CRACKLE, 0, 0, 0, 0, 1310, 15000, 0.42, 1.4f},
    {180, 1250, 0.013f, 0.52f, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f, 0.0f, 98, 0.058f, 1.0f, 700, 0.048f, 0.16f,
     PG_SFX_NOISE_WHITE, 0, 0, 0, 0, 98, 2100, 0.26, 1.2f},
};

struct PgSfxCollisionRow {
    f32 crack_hp, crack_lp, crack_decay, crack_weight;
    f32 body_hp, body_lp, body_decay, body_weight;
    f32 boom, boom_decay, boom_weight;
    f32 growl, growl_decay, growl_amp;
    f32 rumble_lp, rumble_decay, rumble_weight;
    // Partial i of the scrape ring lies at ring * (1 + i * ring_spacing). The first row gives
    // 3050, 7777.5 and 12505 Hz before jitter; at 48000 Hz the mode bank drops the last, since its
    // limit is 10560 Hz.
    f32 ring, ring_weight, ring_spacing;
    f32 crack_drive;
    f64 duration;
    // Nonzero starts body, boom and rumble later than the crack, by a time that grows with speed.
    u32 delayed_body;
};

static const PgSfxCollisionRow pg_sfx_collisions[PG_SFX_COLLISION_MATERIAL_COUNT] = {
    {2100, 11000, 0.013f, 1.28f, 250, 900, 0.04f, 0.22f, 132, 0.08f, 1.12f, 58, 0.15f, 0.6f, 3000, 0.17f, 0.2f, 3050,
     0.13f, 1.55f, 2.3f, 0.52, 1},
    {1000, 9000, 0.03f, 0.8f, 200, 900, 0.085f, 0.3f, 86, 0.175f, 1.6f, 42, 0.24f, 0.75f, 2600, 0.29f, 0.3f, 1750,
     0.07f, 1.4f, 1.8f, 0.78, 0},
    {1700, 7500, 0.01f, 0.88f, 300, 950, 0.03f, 0.18f, 150, 0.056f, 1.15f, 70, 0.09f, 0.5f, 2600, 0.105f, 0.15f, 3700,
     0.18f, 1.7f, 1.6f, 0.4, 0},
    {2200, 11500, 0.008f, 0.92f, 300, 1100, 0.024f, 0.2f, 180, 0.046f, 0.9f, 66, 0.075f, 0.35f, 3000, 0.088f, 0.13f,
     4300, 0.24f, 1.85f, 1.55f, 0.36, 1},
};

// samples[i] *= the attack-decay envelope at (i / rate - from).
static void pg_sfx_shape_env(f32* s, u32 n, u32 rate, f32 from, f32 attack, f32 decay) {
    const f32 inv_rate = 1.0f / (f32)rate;
    // The envelope is 0 up to and including from, so this also silences the noise that was filled
    // in before the onset.
    for (u32 i = 0; i < n; ++i) s[i] *= pg_sfx_env_at((f32)i * inv_rate - from, attack, decay);
}

// The unfiltered excitation feeds both the body filter and the mode bank, while thump and rattle
// bring their own noise. Layers are normalised before they are weighted, so the mix weights set
// the balance whatever the filters removed. Draws happen in statement order: moving a block
// changes the sound an existing seed gives.
PgSfxBuffer pg_sfx_render_impact(const PgSfxRenderCtx* ctx, const PgSfxImpactParams* params) {
    PgSfxBuffer out = {};
    // Has to come before params is read below; the check inside pg_sfx_recipe_begin would be too
    // late.
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    const PgSfxImpactRow& row =
        pg_sfx_impacts[params->material >= 0 && params->material < PG_SFX_IMPACT_MATERIAL_COUNT ? params->material : 0];
    const f32 size = pg_sfx_clampf(params->size, 0.0f, 1.0f);
    const f32 I = pg_sfx_param(params->intensity, 1.0f, 0.05f, 1.5f);
    const f32 k = pg_sfx_clampf(params->softness, 0.0f, 1.0f);
    // Common pitch factor. Size 1 gives 2^-0.95, about 0.518, so a 905 Hz mode drops to about 468
    // Hz. A positive tune is divided by the row's reference, and size still lowers the tuned
    // pitch.
    const f32 F = powf(2.0f, -0.95f * size) * (params->tune > 0.0f ? params->tune / row.reference_hz : 1.0f);
    const f32 V = 1.15f * size + 1.0f;
    // Softness darkens and intensity brightens: row 0 at intensity 1 has its cutoff at 7488 Hz for
    // softness 0 and near 1498 Hz for softness 1.
    const f32 BL = pg_sfx_clampf((1.0f - 0.8f * k) * row.body_lp * (0.34f * I + 0.7f), 300.0f, 18000.0f);
    const f32 FL = pg_sfx_clampf((1.0f - 0.86f * k) * row.final_lp * (0.3f * I + 0.72f), 420.0f, 18000.0f);
    const u32 rate = pg_sfx_ctx_rate(ctx);
    const u32 n = pg_sfx_samples_for(rate, (0.55 * size + 1.0) * row.duration);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    Rng* rng = ctx->rng;
    // The builders add into their buffers, so the layers rely on scratch starting zero-filled.
    f32* exc = pg_sfx_recipe_scratch(&scope, n);
    f32* body = pg_sfx_recipe_scratch(&scope, n);
    f32* modes = pg_sfx_recipe_scratch(&scope, n);
    f32* thump = pg_sfx_recipe_scratch(&scope, n);
    f32* rattle = pg_sfx_recipe_scratch(&scope, n);

    const f32 d1 = V * row.burst_decay * pg_sfx_jitter(rng, 0.16f);
    const f32 a = pg_sfx_jitter(rng, 0.3f);
    pg_sfx_add_noise_burst(exc, n, rate, 0.0f, (2.2e-4f * k + 1e-4f) * a, d1 * (0.36f * I + 0.72f), 1.0f, rng);
    // A second, quieter burst follows about 2.6 ms later with 2.6 times the decay. It reuses a, so
    // both attacks vary together.
    const f32 j = pg_sfx_jitter(rng, 0.4f);
    const f32 amp2 = 0.34f * pg_sfx_jitter(rng, 0.3f);
    pg_sfx_add_noise_burst(exc, n, rate, 0.0026f * j, (4.4e-4f * k + 2e-4f) * a, d1 * (0.936f * I + 1.872f), amp2, rng);

    pg_sfx_mix_add(body, n, exc, n, 1.0f);
    // Both draws go into locals because C++ leaves the evaluation order of function arguments
    // open; drawn inside the call, they could trade places between compilers.
    const f32 lpj = pg_sfx_jitter(rng, 0.06f);
    const f32 hpu = rng_range_f32(rng, -0.07f, 0.07f);
    pg_sfx_hp_lp_cascade(body, n, rate, row.body_hp * (1.0f + hpu), BL * lpj, 2, 2);
    pg_sfx_normalize_peak(body, n, 1.0f);

    if (row.mode_weight > 0.0f) {
        f32 hz[4], gain[4], decay[4];
        for (u32 m = 0; m < 4; ++m) {
            hz[m] = F * row.mode_hz[m] * pg_sfx_jitter(rng, 0.022f);
            gain[m] = row.mode_gain[m] * pg_sfx_jitter(rng, 0.18f) * (0.5f * I + 0.55f);
            // Higher modes die sooner: the divisors are 1, 1.6, 2.2 and 2.8.
            decay[m] = V * row.mode_decay * pg_sfx_jitter(rng, 0.2f) / (1.0f + 0.6f * (f32)m);
        }
        // thump is only lent as the work buffer and comes back dirty, so it must be cleared before
        // the thump layer adds to it.
        pg_sfx_add_modes(modes, exc, thump, n, rate, hz, gain, decay, 4);
        pg_sfx_normalize_peak(modes, n, 1.0f);
        for (u32 i = 0; i < n; ++i) thump[i] = 0.0f;
    }
    if (row.ring_amp > 0.0f) {
        const f32 from = F * row.ring_start * pg_sfx_jitter(rng, 0.14f);
        const f32 to = F * row.ring_end * pg_sfx_jitter(rng, 0.14f);
        const f32 amp = row.ring_amp * pg_sfx_jitter(rng, 0.25f);
        // Added after the bank is normalised, so amp is relative to a mode peak of 1.
        pg_sfx_add_glide_tone(modes, n, rate, 0.0035f, from, to, 0.8f * row.ring_time, amp, 0.0022f, row.ring_time * V,
                              PG_SFX_WAVE_SINE);
    }

    const f32 T = F * row.thump * pg_sfx_jitter(rng, 0.1f);
    pg_sfx_add_noise_burst(thump, n, rate, 0.0f, 0.0009f, V * row.thump_decay * pg_sfx_jitter(rng, 0.14f), 1.0f, rng);
    // Only the noise is low-passed; the tone joins afterwards. For a thump of 185 Hz it falls from
    // about 287 to 163 Hz in 20 ms.
    pg_sfx_hp_lp_cascade(thump, n, rate, 0.0f, 2.1f * T, 0, 2);
    pg_sfx_add_glide_tone(thump, n, rate, 0.0f, 1.55f * T, 0.88f * T, 0.02f, 0.6f, 0.0012f,
                          (1.035f * size + 0.9f) * row.thump_decay, PG_SFX_WAVE_SINE);
    pg_sfx_normalize_peak(thump, n, 1.0f);

    pg_sfx_noise_fill(rattle, n, row.rattle_noise, rng);
    const f32 R = row.rattle_decay * V * pg_sfx_jitter(rng, 0.2f);
    const f32 onset = 0.0045f * pg_sfx_jitter(rng, 0.35f);
    pg_sfx_shape_env(rattle, n, rate, onset, 0.0035f, R);
    // The cap at BL lets softness dull the rattle too. Row 0 asks for 6240 Hz, which holds until
    // BL sinks below that.
    pg_sfx_hp_lp_cascade(rattle, n, rate, 0.55f * row.rattle_filter * F, fminf(2.4f * row.rattle_filter, BL), 1, 1);
    pg_sfx_normalize_peak(rattle, n, 1.0f);

    // The ring shares the modes buffer, so a row with a ring but no modes still needs a weight;
    // with neither, as in the last row, it is 0.
    const f32 M = row.mode_weight > 0.0f ? row.mode_weight : (row.ring_amp > 0.0f ? 0.55f : 0.0f);
    f32* s = out.samples;
    pg_sfx_mix_add(s, n, modes, n, M);
    // Softness moves the balance from noise to thump: at 1 the body loses 45 percent and the thump
    // gains half.
    pg_sfx_mix_add(s, n, body, n, (0.6f * I + 0.45f) * row.body_weight * (1.0f - 0.45f * k));
    pg_sfx_mix_add(s, n, thump, n, (0.55f * I + 0.6f) * row.thump_weight * (0.5f * k + 1.0f));
    pg_sfx_mix_add(s, n, rattle, n, (0.6f * I + 0.5f) * row.rattle_weight);
    // Clipping adds harmonics, so the final low-pass has to follow it, and the fade comes last to
    // bring the filtered tail down as well.
    pg_sfx_soft_clip(s, n, (0.4f * I + 0.8f) * row.drive, 0.06f);
    pg_sfx_hp_lp_cascade(s, n, rate, 0.0f, FL, 0, 2);
    pg_sfx_fade_tail(s, n, rate, 0.014f);
    // The layer pointers are dead from here on; the samples of out belong to the caller's
    // allocator and can still be finished.
    pg_sfx_recipe_end(&scope);
    // The target rms runs from 0.022 at intensity 0.25 and below to 0.11 at 1.25 and above.
    pg_sfx_finish(&out, 0.088f * pg_sfx_clampf(I, 0.25f, 1.25f));
    return out;
}

// Rising speed lowers cutoffs, slows attacks, lengthens decays and shifts the mix from crack to
// rumble. The crack starts at time 0 and the other three main layers at e.
PgSfxBuffer pg_sfx_render_collision(const PgSfxRenderCtx* ctx, const PgSfxCollisionParams* params) {
    static const f32 click_at[3] = {0.013f, 0.026f, 0.041f}, click_amp[3] = {1.0f, 0.6f, 0.34f};
    PgSfxBuffer out = {};
    if (!pg_sfx_ctx_usable(ctx, params)) return out;
    const PgSfxCollisionRow& row =
        pg_sfx_collisions[params->material >= 0 && params->material < PG_SFX_COLLISION_MATERIAL_COUNT ? params->material
                                                                                                      : 0];
    const f32 v = pg_sfx_clampf(params->speed, 0.0f, 400.0f);
    const b32 scrape = params->scrape != 0 && row.ring_weight > 0.0f;
    // Speed 100 gives 0.11 s; the cap of 0.19 s is reached near speed 173.
    const f32 e = row.delayed_body ? fminf(0.0011f * v, 0.19f) : 0.0f;
    const f32 c = 1.0f + v * (1.0f / 26.0f);
    const f32 q = 1.0f + v * (1.0f / 17.0f);
    // Ceiling for the bright layers and the final mix: 16400 Hz at speed 0, 8650 Hz at 17, and it
    // stays above 900 Hz.
    const f32 W = 15500.0f / q + 900.0f;
    const f32 hit = 1.0f + v * (1.0f / 22.0f);  // attack stretch of every burst
    const u32 rate = pg_sfx_ctx_rate(ctx);
    // Row 0 at speed 80 lasts 2 * 0.52 + 0.088 = 1.128 s; adding e keeps the delayed layers from
    // losing their tails.
    const u32 n = pg_sfx_samples_for(rate, (1.0 + (f64)v / 80.0) * row.duration + (f64)e);
    PgSfxRecipeScope scope;
    if (!pg_sfx_recipe_begin(&scope, &out, ctx, params, n)) return out;
    Rng* rng = ctx->rng;
    f32* crack = pg_sfx_recipe_scratch(&scope, n);
    f32* body = pg_sfx_recipe_scratch(&scope, n);
    f32* boom = pg_sfx_recipe_scratch(&scope, n);
    f32* rumble = pg_sfx_recipe_scratch(&scope, n);

    const f32 a = pg_sfx_jitter(rng, 0.25f);
    const f32 d = (1.0f + v * (1.0f / 40.0f)) * row.crack_decay * pg_sfx_jitter(rng, 0.12f);
    pg_sfx_add_noise_burst(crack, n, rate, 0.0f, a * 1.2e-4f * hit, d, 1.0f, rng);
    const f32 amp2 = 0.42f * pg_sfx_jitter(rng, 0.2f);
    const f32 start2 = 0.0016f * pg_sfx_jitter(rng, 0.4f);
    pg_sfx_add_noise_burst(crack, n, rate, start2, a * 3.6e-4f * hit, 2.8f * d, amp2, rng);
    const f32 crack_hp = row.crack_hp * pg_sfx_jitter(rng, 0.08f);
    const f32 crack_lp = fminf(row.crack_lp * pg_sfx_jitter(rng, 0.06f), W);
    pg_sfx_hp_lp_cascade(crack, n, rate, crack_hp, crack_lp, 2, 2);
    // Clipping changes the peak, so the normalisation comes after it.
    pg_sfx_soft_clip(crack, n, row.crack_drive, 0.1f);
    pg_sfx_normalize_peak(crack, n, 1.0f);

    pg_sfx_add_noise_burst(body, n, rate, e, 3.5e-4f * hit,
                           (1.0f + v * (1.0f / 55.0f)) * row.body_decay * pg_sfx_jitter(rng, 0.14f), 1.0f, rng);
    const f32 body_lpj = pg_sfx_jitter(rng, 0.07f);
    const f32 body_hpj = pg_sfx_jitter(rng, 0.07f);
    pg_sfx_hp_lp_cascade(body, n, rate, row.body_hp * body_hpj, row.body_lp * body_lpj, 2, 2);
    pg_sfx_normalize_peak(body, n, 1.0f);

    const f32 B = row.boom * pg_sfx_jitter(rng, 0.06f);
    const f32 b = (1.0f + v * (1.0f / 90.0f)) * row.boom_decay * pg_sfx_jitter(rng, 0.12f);
    pg_sfx_add_noise_burst(boom, n, rate, e, 4e-4f * hit, b, 1.0f, rng);
    // The three passes touch only the noise; both tones are added later. In row 0 the first glides
    // from about 224 to 98 Hz, the second from 87 to 58 Hz.
    pg_sfx_hp_lp_cascade(boom, n, rate, 0.0f, 1.35f * B, 0, 3);
    pg_sfx_add_glide_tone(boom, n, rate, e, 1.7f * B, 0.74f * B, 0.026f, 1.1f, 0.001f, 0.95f * b, PG_SFX_WAVE_SINE);
    pg_sfx_add_glide_tone(boom, n, rate, e, 1.5f * row.growl, row.growl, 0.045f, row.growl_amp, 0.0018f,
                          row.growl_decay * pg_sfx_jitter(rng, 0.1f), PG_SFX_WAVE_SINE);
    pg_sfx_normalize_peak(boom, n, 1.0f);

    pg_sfx_noise_fill(rumble, n, PG_SFX_NOISE_PINK, rng);
    const f32 rumble_decay = (1.0f + v * (1.0f / 45.0f)) * row.rumble_decay * pg_sfx_jitter(rng, 0.15f);
    pg_sfx_shape_env(rumble, n, rate, e + 0.004f, 2.2e-4f * v + 0.006f, rumble_decay);
    pg_sfx_hp_lp_cascade(rumble, n, rate, 90.0f, fminf((0.68f / q + 0.32f) * row.rumble_lp, W), 1, 2);
    pg_sfx_normalize_peak(rumble, n, 1.0f);

    f32* s = out.samples;
    // These draws come after those of every other layer, so switching scrape on leaves the other
    // layers' noise unchanged for the same generator state.
    if (scrape) {
        f32* clicks = pg_sfx_recipe_scratch(&scope, n);
        f32* ring = pg_sfx_recipe_scratch(&scope, n);
        f32* work = pg_sfx_recipe_scratch(&scope, n);
        for (u32 i = 0; i < 3; ++i) {
            const f32 amp = click_amp[i] * pg_sfx_jitter(rng, 0.25f);
            const f32 decay = 0.0035f * pg_sfx_jitter(rng, 0.3f);
            const f32 at = click_at[i] * pg_sfx_jitter(rng, 0.2f);
            pg_sfx_add_noise_burst(clicks, n, rate, at, 0.00016f, decay, amp, rng);
        }
        f32 hz[3], gain[3], decay[3];
        for (u32 i = 0; i < 3; ++i) {
            const f32 fi = (f32)i;
            hz[i] = (fi * row.ring_spacing + 1.0f) * row.ring * pg_sfx_jitter(rng, 0.05f);
            gain[i] = (0.9f - 0.28f * fi) * pg_sfx_jitter(rng, 0.2f);
            decay[i] = 0.03f * (1.0f + rng_range_f32(rng, -0.25f, 0.25f)) / (1.0f + 0.5f * fi);
        }
        pg_sfx_add_modes(ring, clicks, work, n, rate, hz, gain, decay, 3);
        // The dry clicks join only after the bank has read them, giving the ring a noisy onset.
        pg_sfx_mix_add(ring, n, clicks, n, 0.55f);
        pg_sfx_hp_lp_cascade(ring, n, rate, 1100.0f, fminf(W, 9500.0f), 2, 1);
        pg_sfx_normalize_peak(ring, n, 1.0f);
        pg_sfx_mix_add(s, n, ring, n, row.ring_weight / c);
    }
    // At speed 26, where c is 2, the body factor is 0.64, the crack's 0.65 and the boom's 1.075,
    // while the rumble's has grown to about 1.93.
    pg_sfx_mix_add(s, n, body, n, (0.72f / c + 0.28f) * row.body_weight);
    pg_sfx_mix_add(s, n, crack, n, (0.7f / c + 0.3f) * row.crack_weight);
    pg_sfx_mix_add(s, n, boom, n, (0.25f / c + 0.95f) * row.boom_weight);
    pg_sfx_mix_add(s, n, rumble, n, (1.0f + v * (1.0f / 28.0f)) * row.rumble_weight);
    pg_sfx_soft_clip(s, n, 1.25f, 0.04f);
    pg_sfx_hp_lp_cascade(s, n, rate, 0.0f, W, 0, 2);
    pg_sfx_fade_tail(s, n, rate, 0.03f);
    pg_sfx_recipe_end(&scope);
    // The target ignores speed, so distance is carried by tone and timing rather than by the
    // requested level.
    pg_sfx_finish(&out, 0.088f);
    return out;
}

// Gives the renderer the PgSfxRecipeFn signature. p must point to PgSfxImpactParams, as nothing
// checks the type; null yields an empty buffer.
PgSfxBuffer pg_sfx_recipe_impact(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_impact(ctx, (const PgSfxImpactParams*)p);
}
PgSfxBuffer pg_sfx_recipe_collision(const PgSfxRenderCtx* ctx, const void* p) {
    return pg_sfx_render_collision(ctx, (const PgSfxCollisionParams*)p);
}
