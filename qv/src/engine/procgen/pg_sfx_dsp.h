// Sound synthesis primitives over mono f32 sample buffers: mixing, gain and
// normalisation, envelopes, 16-bit conversion, level statistics, biquads,
// two-pole resonators, a state-variable filter, a band-limited oscillator,
// coloured noise and a tanh soft clipper.
//
//   PgSfxBiquad lp = {};                        // zero once; a re-design keeps the states
//   pg_sfx_biquad_lowpass(&lp, 48000, 2000.0f);
//   pg_sfx_noise_fill(buf, n, PG_SFX_NOISE_PINK, &rng);
//   pg_sfx_biquad_process_buffer(&lp, buf, n);
//   pg_sfx_apply_envelope(buf, n, 48000, 1.0f, 0.005f, 0.2f);
//   pg_sfx_to_s16(buf, n, pcm);
//
// Nothing here allocates, logs or keeps global state; every record belongs to its caller
// and to one thread at a time. Rates are in hertz and must be positive unless a function
// says that 0 means 48000. Times are seconds; "decay" is the time to fall by 60 dB.
// A sample that is not a number or whose magnitude exceeds 1e30 is "bad": the level
// statistics count it, and the normalisers leave it out of their measures and write 0.
#pragma once

#include "qv/src/lib/base.h"

struct Rng;

#define PG_SFX_RATE_DEFAULT 48000u

// Noise kinds of pg_sfx_noise_fill (any other value acts as white).
#define PG_SFX_NOISE_WHITE 0u
#define PG_SFX_NOISE_PINK 1u
#define PG_SFX_NOISE_BROWN 2u
#define PG_SFX_NOISE_CRACKLE 3u

// Oscillator waveforms (any other value acts as sine).
#define PG_SFX_WAVE_SINE 0u
#define PG_SFX_WAVE_TRIANGLE 1u
#define PG_SFX_WAVE_SAW 2u
#define PG_SFX_WAVE_SQUARE 3u

// State-variable filter types (any other value acts as low-pass).
#define PG_SFX_FILTER_LOWPASS 0u
#define PG_SFX_FILTER_HIGHPASS 1u
#define PG_SFX_FILTER_BANDPASS 2u

struct PgSfxLevels {
    f32 peak;           // largest magnitude of the good samples
    f32 rms;            // over all samples, bad ones counting as 0
    f32 dc;             // mean, likewise
    f32 crossing_rate;  // zero crossings expressed as a frequency in hertz
    u32 bad;            // samples that are not a number or above 1e30 in magnitude
};

// Direct form II biquad; the design functions write b0..a2 only.
struct PgSfxBiquad {
    f32 b0, b1, b2;
    f32 a1, a2;
    f32 w1, w2;
};

// Two-pole resonator; zero it before pg_sfx_resonator_init.
struct PgSfxResonator {
    f32 a0, a1, a2;
    f32 gain;
    f32 x1, y1, y2;
};

// Trapezoidal (zero-delay-feedback) state-variable filter.
struct PgSfxFilter {
    f32 a1, a2, a3;
    f32 m0, m1, m2;  // mix of input, band and low outputs
    f32 ic1, ic2;    // integrator states
};

struct PgSfxOsc {
    f32 phase;  // [0, 1)
};

// ---------------------------------------------------------------------------
// Buffers, gain and conversion

// dst[i] += gain * src[i] over the shorter of the two counts.
void pg_sfx_mix_add(f32* dst, u32 dst_count, const f32* src, u32 src_count, f32 gain);
// Scales so that the largest good magnitude becomes peak; unchanged when it is at most 1e-9.
void pg_sfx_normalize_peak(f32* samples, u32 count, f32 peak);
// Scales to the target rms, lowered so that the peak stays within peak_limit; unchanged when the
// rms is at most 1e-9.
void pg_sfx_normalize_rms(f32* samples, u32 count, f32 target_rms, f32 peak_limit);
// Clamps to [-1, 1], times 32767, rounded half away from zero; not-a-number gives 0.
void pg_sfx_to_s16(const f32* samples, u32 count, i16* out);
// Largest magnitude of the good samples.
f32 pg_sfx_peak(const f32* samples, u32 count);
// Level statistics over count samples at rate; returns out.
PgSfxLevels* pg_sfx_measure(PgSfxLevels* out, const f32* samples, u32 count, u32 rate);
// 2 * rng_next_f32 - 1.
f32 pg_sfx_rand_signed(Rng* rng);
f32 pg_sfx_sample_at(const f32* samples, u32 index);

// ---------------------------------------------------------------------------
// Envelopes and curves

// Linear attack to gain, then an exponential decay; factors below 1e-4 become 0.
void pg_sfx_apply_envelope(f32* samples, u32 count, u32 rate, f32 gain, f32 attack, f32 decay);
// Attack, decay to sustain, sustain hold, exponential release.
void pg_sfx_apply_adsr(f32* samples, u32 count, u32 rate, f32 gain, f32 attack, f32 decay, f32 hold, f32 sustain,
                       f32 release);
// Exponential decay from the first sample.
void pg_sfx_apply_decay(f32* samples, u32 count, u32 rate, f32 gain, f32 decay);
// Geometric interpolation when both ends are positive, else linear.
f32 pg_sfx_exp_lerp(f32 a, f32 b, f32 t);
// Quarter-sine rise up to split, squared quarter-cosine fall after; 0 outside (0, 1).
f32 pg_sfx_window(f32 t, f32 split);

// ---------------------------------------------------------------------------
// Filters, oscillator, noise and shaping

// Butterworth designs; a cutoff, centre or bandwidth <= 0 is taken as 1 hertz.
void pg_sfx_biquad_lowpass(PgSfxBiquad* bq, u32 rate, f32 cutoff);
void pg_sfx_biquad_highpass(PgSfxBiquad* bq, u32 rate, f32 cutoff);
void pg_sfx_biquad_bandpass(PgSfxBiquad* bq, u32 rate, f32 centre, f32 bandwidth);
f32 pg_sfx_biquad_process(PgSfxBiquad* bq, f32 x);
void pg_sfx_biquad_process_buffer(PgSfxBiquad* bq, f32* samples, u32 count);

// 0.22 * rate: the highest resonator frequency.
f32 pg_sfx_max_cutoff(u32 rate);
// Quality factor at which a resonator at frequency falls by 60 dB in decay seconds, at least 0.5.
f32 pg_sfx_bandwidth_floor(f32 frequency, f32 decay);
// Above 0.22 * rate the resonator becomes silent (all fields 0); the states are kept otherwise.
void pg_sfx_resonator_init(PgSfxResonator* r, u32 rate, f32 frequency, f32 q);
f32 pg_sfx_resonator_process(PgSfxResonator* r, f32 x);
// pg_sfx_resonator_process over a buffer: out[i] from in[i] (out may be in).
void pg_sfx_resonator_run(PgSfxResonator* r, const f32* in, f32* out, u32 count);

// Rate 0 means 48000; cutoff clamped to [1, 0.49 * rate], q to [0.001, 1000]. The states stay
// (tiny or not-a-number states become 0), so a running filter may be retuned.
void pg_sfx_filter_init(PgSfxFilter* f, u32 rate, u32 type, f32 cutoff, f32 q);
f32 pg_sfx_filter_process(PgSfxFilter* f, f32 x);
// Filters in place, then flushes tiny states.
void pg_sfx_filter_process_buffer(PgSfxFilter* f, f32* samples, u32 count);
// States below 1e-20 in magnitude become exactly 0; returns 0.
f32 pg_sfx_filter_flush(PgSfxFilter* f);

// Advances the phase (rate 0 means 48000, frequency clamped to [0, rate / 4]) and returns the
// band-limited sample at the new phase.
f32 pg_sfx_osc_next(PgSfxOsc* osc, u32 rate, f32 frequency, u32 waveform);
f32 pg_sfx_poly_blep(f32 t, f32 dt);
f32 pg_sfx_poly_blamp(f32 t, f32 dt);

// Fills with noise of a kind (PG_SFX_NOISE_*); no state carries over between calls.
void pg_sfx_noise_fill(f32* samples, u32 count, u32 kind, Rng* rng);
// Asymmetric tanh saturation in place: (T(drive x + bias) - T(bias)) / T(drive).
void pg_sfx_soft_clip(f32* samples, u32 count, f32 drive, f32 bias);
// One sample, without the normaliser; drive <= 0 means 1.
f32 pg_sfx_soft_clip_sample(f32 x, f32 drive, f32 bias);
// tanh through one exponential: 1 above 9, -1 below -9.
f32 pg_sfx_tanh9(f32 z);
// a when a is not 0, else fallback.
f32 pg_sfx_or_default(f32 a, f32 fallback);

// ---------------------------------------------------------------------------
// The names the game's sound synthesis uses for some of the above.

inline void pg_sfx_normalize(f32* samples, u32 count, f32 target_rms, f32 peak_limit) {
    pg_sfx_normalize_rms(samples, count, target_rms, peak_limit);
}
inline PgSfxLevels* pg_sfx_stats(PgSfxLevels* out, const f32* samples, u32 count, u32 rate) {
    return pg_sfx_measure(out, samples, count, rate);
}
inline void pg_sfx_filter_run(PgSfxFilter* f, f32* samples, u32 count) { pg_sfx_filter_process_buffer(f, samples, count); }
inline void pg_sfx_decay(f32* samples, u32 count, u32 rate, f32 gain, f32 decay) {
    pg_sfx_apply_decay(samples, count, rate, gain, decay);
}
