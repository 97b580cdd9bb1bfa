// Sound recipes: the render context and result shared by every recipe, the layer
// builders they are made of (noise bursts, resonant mode banks, gliding tones,
// band-limiting cascades), the finishing chain, and the recipes themselves:
// tonal and interface sounds, surface contacts, material impacts and collisions.
//
//   Rng rng; rng_seed(&rng, 720983);
//   Allocator al; arena_allocator(&al, arena);
//   PgSfxRenderCtx ctx = {48000, &al, &rng};
//   PgSfxLandParams p = {2, 0.4f};
//   PgSfxBuffer b = pg_sfx_render_land(&ctx, &p);   // b.samples in the arena
//
// A recipe allocates its result from ctx->alloc first (count * 4 bytes, zero-filled), then takes
// its scratch from a temporary scope on the calling lane's temporary arena (the one that does not
// hold the result), closed before it returns. Every random draw comes from ctx->rng, in the order
// the recipe takes them, so equal generator states give equal sounds. The result is empty (all
// zeros) when the context, its allocator, its generator or the parameters are null. Recipes run
// on any thread that owns its context and generator; a thread without a thread context only has
// the small fallback arena for scratch, too small for any recipe.
#pragma once

#include "qv/src/engine/procgen/pg_sfx_dsp.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

struct Rng;

struct PgSfxRenderCtx {
    u32 sample_rate;  // 0 = default 48000
    Allocator* alloc; // receives the result samples
    Rng* rng;         // every random draw of the recipe
};

struct PgSfxBuffer {
    f32* samples;  // mono, nominally within +-1
    u32 count;
    u32 sample_rate;
};

struct PgSfxDcBlocker {
    f32 x1;  // previous input
    f32 y1;  // previous output
};

struct PgSfxDelay {
    f32* buffer;
    u32 length;
    u32 index;
    f32 feedback;
};

// ---------------------------------------------------------------------------
// Layer builders

// Adds white noise under the attack-decay envelope, from floor(rate * start); stops at the first
// sample past the attack whose envelope is below 1e-5. Nothing (and no draw) unless decay and
// amplitude are positive and the start lies inside the buffer.
void pg_sfx_add_noise_burst(f32* samples, u32 count, u32 rate, f32 start, f32 attack, f32 decay, f32 amplitude,
                            Rng* rng);
// Adds one resonator per mode run over the excitation, each normalised to its own peak before
// its gain; modes at or below 20 Hz, at or above 0.22 * rate, or with a gain or decay not
// positive are skipped. scratch holds count samples.
void pg_sfx_add_modes(f32* out, const f32* excitation, f32* scratch, u32 count, u32 rate, const f32* frequencies,
                      const f32* gains, const f32* decays, u32 mode_count);
// Adds an enveloped oscillator tone from start whose pitch glides geometrically from f0 to f1
// over glide seconds (f1 <= 0 holds f0; glide <= 0 sits at f1).
void pg_sfx_add_glide_tone(f32* samples, u32 count, u32 rate, f32 start, f32 f0, f32 f1, f32 glide, f32 amplitude,
                           f32 attack, f32 decay, u32 waveform);
// phase += frequency / rate wrapped into [0, 1), then the plain (not band-limited) waveform.
f32 pg_sfx_osc_step(f32* phase, u32 rate, f32 frequency, u32 waveform);
// Butterworth high-pass passes (when hp_hz > 20) then low-pass passes (when lp_hz > 20), each a
// fresh biquad; cutoffs limited to 0.45 * rate, the low-pass to at least 40 Hz.
void pg_sfx_hp_lp_cascade(f32* samples, u32 count, u32 rate, f32 hp_hz, f32 lp_hz, u32 hp_passes, u32 lp_passes);
void pg_sfx_hp_lp(f32* samples, u32 count, u32 rate, f32 hp_hz, f32 lp_hz, u32 lp_passes);
// (t / attack)^2 during the attack, then a 60 dB fall over decay; 0 for t <= 0 or decay <= 0.
f32 pg_sfx_env_at(f32 t, f32 attack, f32 decay);
// Squared fade-out of the last seconds (0 or more than the buffer: all of it).
void pg_sfx_fade_tail(f32* samples, u32 count, u32 rate, f32 seconds);

// ---------------------------------------------------------------------------
// Finishing

// DC block, normalise to the target rms with the peak held at 0.95, soft limit.
void pg_sfx_finish(PgSfxBuffer* buffer, f32 target_rms);
// DC block, soft limit, then normalise (peak 0.95): the order some recipes use.
void pg_sfx_finish_limit_first(PgSfxBuffer* buffer, f32 target_rms);
// Magnitudes above 0.66 bend toward 1 along tanh, then everything is scaled by 0.985.
void pg_sfx_soft_limit(f32* samples, u32 count);
void pg_sfx_dc_block(PgSfxDcBlocker* state, f32* samples, u32 count);
f32 pg_sfx_dc_block_sample(PgSfxDcBlocker* state, f32 x);
// Feedback delay; without a buffer or length it returns x.
f32 pg_sfx_delay_process(PgSfxDelay* delay, f32 x);

// ---------------------------------------------------------------------------
// Small helpers

// count zero-filled samples from the context's allocator; empty when that fails or count is 0.
PgSfxBuffer* pg_sfx_buffer_alloc(PgSfxBuffer* out, const PgSfxRenderCtx* ctx, u32 count, u32 rate);
// max(64, floor(rate * seconds)). Lengths are worked out in double and forgive the rounding of a
// single-precision time, so that 0.55 s at 48000 Hz is 26400 samples and not one fewer.
u32 pg_sfx_samples_for(u32 rate, f64 seconds);
// floor(rate * seconds) without the minimum (0 for a negative time).
u32 pg_sfx_samples_exact(u32 rate, f64 seconds);
inline f32 pg_sfx_clampf(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
// fallback for x <= 0, else x clamped to [lo, hi]: the rule of most recipe parameters.
inline f32 pg_sfx_param(f32 x, f32 fallback, f32 lo, f32 hi) { return x > 0.0f ? pg_sfx_clampf(x, lo, hi) : fallback; }
// 1 + uniform in [-x, x).
f32 pg_sfx_jitter(Rng* rng, f32 x);
f32 pg_sfx_or_positive(f32 a, f32 b);
// The 64-bit MurmurHash3 finaliser.
u64 pg_sfx_fmix64(u64 x);
// The sound bank's key of a request: never 0.
u64 pg_sfx_key(u8 kind, u64 fields, u32 variant);

// Hashes for seeding per-voice variation from integers (cell, voice, frame and the like).
// The PCG hash: one LCG step, then the RXS-M-XS output permutation.
u32 pg_sfx_pcg_hash(u32 x);
// [0, 1) from two words (a mixing step and the 32-bit Murmur finaliser).
f32 pg_sfx_hash2_01(u32 a, u32 b);
// [0, 1) from the PCG hash of four words mixed by odd multipliers.
f32 pg_sfx_hash4_01(u32 a, u32 b, u32 c, u32 d);
// A unit vector from the same four-word seed: an angle and a height from two PCG hashes.
vec3 pg_sfx_hash_direction(u32 a, u32 b, u32 c, u32 d);

// ---------------------------------------------------------------------------
// Modal presets: four resonant modes (frequency ratio, log of the per-sample decay, gain) and
// two closing values, for bodies struck by a mode bank.

#define PG_SFX_MODE_PRESET_COUNT 9
#define PG_SFX_MODE_PRESET_MODES 4

struct PgSfxModePresetMode {
    f32 ratio;      // frequency ratio to the fundamental (negative: a fixed partial)
    f32 log_decay;  // natural logarithm of the per-sample amplitude decay
    f32 gain;
};

struct PgSfxModePreset {
    u32 mode_count;  // PG_SFX_MODE_PRESET_MODES, 0 for an unknown preset
    PgSfxModePresetMode modes[PG_SFX_MODE_PRESET_MODES];
    f32 state[PG_SFX_MODE_PRESET_MODES];  // running state of a player; zero from the preset
    f32 d, e;                             // the preset's two closing values
};

// Fills out from preset 0 .. PG_SFX_MODE_PRESET_COUNT - 1; any other index leaves it zeroed.
PgSfxModePreset* pg_sfx_mode_preset_init(PgSfxModePreset* out, u32 preset);

// ---------------------------------------------------------------------------
// Recipe plumbing: the result, then a scratch scope on the lane's temporary arena that does not
// hold it. Recipes only; end the scope before finishing the result.

struct PgSfxRecipeScope {
    ScratchScope scratch;
    u32 rate;
};

// Empty *out and 0 when ctx, its allocator or generator, or params is null; otherwise allocates
// count result samples, opens the scope and returns 1.
b32 pg_sfx_recipe_begin(PgSfxRecipeScope* scope, PgSfxBuffer* out, const PgSfxRenderCtx* ctx, const void* params,
                        u32 count);
// count zero-filled scratch samples.
f32* pg_sfx_recipe_scratch(PgSfxRecipeScope* scope, u32 count);
void pg_sfx_recipe_end(PgSfxRecipeScope* scope);
// ctx->sample_rate, or 48000 for 0.
u32 pg_sfx_ctx_rate(const PgSfxRenderCtx* ctx);
b32 pg_sfx_ctx_usable(const PgSfxRenderCtx* ctx, const void* params);

// ---------------------------------------------------------------------------
// Tonal and interface recipes

struct PgSfxJumpParams {
    f32 strength;  // 0 = default 0.6; clamped to 0.05..1
};

struct PgSfxSwingParams {
    f32 duration;    // seconds; 0 = default 0.35; clamped to 0.05..2
    f32 start_freq;  // 0 = default 400 Hz
    f32 end_freq;    // 0 = default 2600 Hz
    f32 level;       // 0 = default 1; clamped to 0.05..1
};

struct PgSfxChimeParams {
    f32 pitch;  // 0 = default 0.5; clamped to 0..1
    i32 notes;  // 0 = default 3; above 6 or negative: 6
};

// Interface blip kinds.
#define PG_SFX_BLIP_COUNT 7

struct PgSfxUiParams {
    i32 kind;   // 0..6; any other value plays as 0
    f32 level;  // 0 = default 1
};

struct PgSfxSwitchParams {
    i32 kind;    // 0..2; 3 or more: nothing; negative: 0
    f32 pitch;   // clamped to 0..1
    f32 level;   // 0 = default 0.7; clamped to 0.05..1
    f32 gap;     // seconds between press and release; 0 = default 0.041; clamped to 0.02..0.4
    i32 ping;    // 1: a small metallic ping rides on the clicks
};

struct PgSfxClick {
    f32 high;             // amplitude of the high partials
    f32 mid;              // amplitude of the mid partials
    f32 body;             // amplitude of the body partials
    f32 tick_peak;        // peak of the noise tick
    f32 tick_highpass;    // hertz
};

PgSfxBuffer pg_sfx_render_jump(const PgSfxRenderCtx* ctx, const PgSfxJumpParams* params);
PgSfxBuffer pg_sfx_render_swing(const PgSfxRenderCtx* ctx, const PgSfxSwingParams* params);
PgSfxBuffer pg_sfx_render_chime(const PgSfxRenderCtx* ctx, const PgSfxChimeParams* params);
PgSfxBuffer pg_sfx_render_ui(const PgSfxRenderCtx* ctx, const PgSfxUiParams* params);
PgSfxBuffer pg_sfx_render_switch(const PgSfxRenderCtx* ctx, const PgSfxSwitchParams* params);
// Adds one click from offset on (nothing at or past count); scratch holds count - offset samples.
void pg_sfx_add_click(f32* samples, u32 count, u32 offset, u32 rate, const PgSfxClick* click, f32 mid_scale,
                      f32 decay_scale, Rng* rng, f32* scratch);

// ---------------------------------------------------------------------------
// Surface recipes

#define PG_SFX_SURFACE_COUNT 6
#define PG_SFX_GAIT_COUNT 5

struct PgSfxFootstepParams {
    i32 surface;  // 0..5; any other value means 0
    i32 gait;     // 0..4; any other value means 0
    f32 level;    // 0 = default 1
};

struct PgSfxFootstepLoopParams {
    i32 surface;           // 6 or more: nothing; negative: 0
    f32 steps_per_second;  // 0 = default 2.6; clamped to 0.5..6
    i32 steps;             // 0 = default 4; above 12 or negative: 12
};

struct PgSfxLandParams {
    i32 surface;  // as for the footstep
    f32 weight;   // 0 = default 0.5; clamped to 0.05..1
};

struct PgSfxKnockParams {
    f32 pitch;         // clamped to 0..1
    f32 intensity;     // 0 = default 0.7; clamped to 0.05..1.5
    i32 variant;       // 0 = drawn; else variant - 1, low two bits
    f32 mode_mix;      // 0 = default 1
    f32 tilt;          // dB per octave of the high modes; 0 = none
    f32 ring;          // decay scale of the high modes; 0 = default 1
    f32 body_weight;   // 0 = default 1
    f32 hp_scale;      // 0 = default 1
    f32 lp_scale;      // 0 = default 1
    f32 burst_decay;   // scale; 0 = default 1
    f32 duration;      // seconds; 0 = default 0.18
    f32 loudness;      // target rms; 0 = default 0.088
};

PgSfxBuffer pg_sfx_render_footstep(const PgSfxRenderCtx* ctx, const PgSfxFootstepParams* params);
PgSfxBuffer pg_sfx_render_footstep_loop(const PgSfxRenderCtx* ctx, const PgSfxFootstepLoopParams* params);
PgSfxBuffer pg_sfx_render_land(const PgSfxRenderCtx* ctx, const PgSfxLandParams* params);
PgSfxBuffer pg_sfx_render_knock(const PgSfxRenderCtx* ctx, const PgSfxKnockParams* params);

// ---------------------------------------------------------------------------
// Material impact recipes

#define PG_SFX_IMPACT_MATERIAL_COUNT 6
#define PG_SFX_COLLISION_MATERIAL_COUNT 4

struct PgSfxImpactParams {
    i32 material;   // 0..5; any other value means 0
    f32 tune;       // hertz of the first mode; 0 = untuned
    f32 size;       // clamped to 0..1
    f32 intensity;  // 0 = default 1; clamped to 0.05..1.5
    f32 softness;   // clamped to 0..1
};

struct PgSfxCollisionParams {
    i32 material;  // 0..3; any other value means 0
    f32 speed;     // clamped to 0..400
    i32 scrape;    // 1: ringing scrape clicks
};

PgSfxBuffer pg_sfx_render_impact(const PgSfxRenderCtx* ctx, const PgSfxImpactParams* params);
PgSfxBuffer pg_sfx_render_collision(const PgSfxRenderCtx* ctx, const PgSfxCollisionParams* params);

// ---------------------------------------------------------------------------
// The bank's recipe callbacks: the renderer of the same name on a typed parameter record.

typedef PgSfxBuffer (*PgSfxRecipeFn)(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_knock(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_impact(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_footstep(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_jump(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_land(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_chime(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_ui(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_collision(const PgSfxRenderCtx* ctx, const void* params);
PgSfxBuffer pg_sfx_recipe_switch(const PgSfxRenderCtx* ctx, const void* params);

// ---------------------------------------------------------------------------
// The names the game's sound synthesis uses for some recipes.

inline PgSfxBuffer pg_sfx_whoosh(const PgSfxRenderCtx* ctx, const PgSfxSwingParams* params) {
    return pg_sfx_render_swing(ctx, params);
}
inline PgSfxBuffer pg_sfx_jump(const PgSfxRenderCtx* ctx, const PgSfxJumpParams* params) {
    return pg_sfx_render_jump(ctx, params);
}
inline PgSfxBuffer pg_sfx_land(const PgSfxRenderCtx* ctx, const PgSfxLandParams* params) {
    return pg_sfx_render_land(ctx, params);
}
inline PgSfxBuffer pg_sfx_footstep(const PgSfxRenderCtx* ctx, const PgSfxFootstepParams* params) {
    return pg_sfx_render_footstep(ctx, params);
}
