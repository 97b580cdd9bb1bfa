/*
 * Lowers loud passages of a stereo signal by writing each frame into a ring, measuring its level,
 * and applying a smoothed gain to a frame written earlier, so the gain starts falling before a
 * peak is heard. Initialisation and parameter changes store clamped settings and then derive the
 * curve constants that processing reads. Per frame, the detector tracks the wanted attenuation;
 * once per block of 32 frames the envelope step turns it into a target and a rate for the gain.
 * All of this lives in one state, which must be initialised before processing.
 */
#include "qv/src/engine/procgen/pg_sfx_compressor.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#define PG_SFX_COMP_HALF_PI 1.57079632679489661923f
#define PG_SFX_COMP_MASK (PG_SFX_COMPRESSOR_RING_FRAMES - 1u)
#define PG_SFX_COMP_MAX_PREDELAY (PG_SFX_COMPRESSOR_RING_FRAMES - 1u)
#define PG_SFX_COMP_PREDELAY_SECONDS 0.006f

static f32 pg_sfx_comp_clamp(f32 x, f32 lo, f32 hi) {
    if (!(x >= lo)) return lo;  // not-a-number takes the lower bound
    return x > hi ? hi : x;
}

f32 pg_sfx_db_to_linear(f32 db) { return powf(10.0f, 0.05f * db); }
// Zero gives minus infinity and a negative amplitude not-a-number; the envelope passes its results
// through pg_sfx_finite_or for that reason.
f32 pg_sfx_linear_to_db(f32 amplitude) { return 20.0f * log10f(amplitude); }
f32 pg_sfx_finite_or(f32 x, f32 fallback) { return isfinite(x) ? x : fallback; }

PgSfxCompressorParams* pg_sfx_compressor_clamp_params(PgSfxCompressorParams* out, const PgSfxCompressorParams* in) {
    out->threshold_db = pg_sfx_comp_clamp(in->threshold_db, -100.0f, 0.0f);
    out->knee_db = pg_sfx_comp_clamp(in->knee_db, 0.0f, 40.0f);
    out->ratio = pg_sfx_comp_clamp(in->ratio, 1.0f, 20.0f);
    out->attack = pg_sfx_comp_clamp(in->attack, 0.0f, 1.0f);
    out->release = pg_sfx_comp_clamp(in->release, 0.0f, 1.0f);
    return out;
}

static void pg_sfx_compressor_store_params(PgSfxCompressor* c, const PgSfxCompressorParams* params) {
    PgSfxCompressorParams p;
    pg_sfx_compressor_clamp_params(&p, params);
    c->threshold_db = p.threshold_db;
    c->knee_db = p.knee_db;
    c->ratio = p.ratio;
    c->attack = p.attack;
    c->release = p.release;
}

// Identity up to the threshold, then an exponential that approaches linear_threshold + 1 / k. It
// leaves the threshold with slope 1, so the join has no kink; a larger k flattens it sooner.
f32 pg_sfx_compressor_knee_curve(const PgSfxCompressor* c, f32 x, f32 k) {
    if (x < c->linear_threshold) return x;
    return c->linear_threshold + (1.0f - expf(-k * (x - c->linear_threshold))) / k;
}

f32 pg_sfx_compressor_saturate(const PgSfxCompressor* c, f32 x, f32 k) {
    if (x < c->knee_threshold) return pg_sfx_compressor_knee_curve(c, x, k);
    // Past the knee the curve is a straight line in decibels: with ratio 12, another 12 dB of
    // input adds 1 dB of output.
    const f32 db = c->knee_output_db + c->slope * (pg_sfx_linear_to_db(x) - c->knee_threshold_db);
    return pg_sfx_db_to_linear(db);
}

// Bisects k on a logarithmic scale, measuring the slope across a 0.1 % step at the end of the
// knee. A larger k lowers the slope, so a reading below the wanted one pulls hi down: from k = 5
// the next guess is sqrt(0.1 * 5) = 0.71, otherwise sqrt(5 * 10000) = 224.
f32 pg_sfx_compressor_k_at_slope(const PgSfxCompressor* c, f32 slope) {
    const f32 x = c->knee_threshold;
    const f32 x_db = pg_sfx_linear_to_db(x * 1.001f) - c->knee_threshold_db;
    f32 lo = 0.1f, hi = 10000.0f, k = 5.0f;
    f32 measured = 1.0f;
    for (int i = 0; i < 15; ++i) {
        if (x >= c->linear_threshold) {
            const f32 y0 = pg_sfx_linear_to_db(pg_sfx_compressor_knee_curve(c, x, k));
            const f32 y1 = pg_sfx_linear_to_db(pg_sfx_compressor_knee_curve(c, 1.001f * x, k));
            measured = (y1 - y0) / x_db;
        }
        if (measured < slope) {
            hi = k;
        } else {
            lo = k;
        }
        k = sqrtf(lo * hi);
    }
    return k;
}

// The order matters: the search for k reads the thresholds, knee_output_db needs k, and the
// saturation call needs knee_output_db and the slope.
void pg_sfx_compressor_update_curve(PgSfxCompressor* c) {
    if (!c) return;
    c->linear_threshold = pg_sfx_db_to_linear(c->threshold_db);
    c->slope = 1.0f / c->ratio;
    c->knee_threshold_db = c->threshold_db + c->knee_db;
    c->knee_threshold = pg_sfx_db_to_linear(c->knee_threshold_db);
    c->knee_k = pg_sfx_compressor_k_at_slope(c, c->slope);
    c->knee_output_db = pg_sfx_linear_to_db(pg_sfx_compressor_knee_curve(c, c->knee_threshold, c->knee_k));
    const f32 full = pg_sfx_compressor_saturate(c, 1.0f, c->knee_k);
    // Makes up 60 % of the decibels that a full-scale input loses: if 1.0 comes out at -10 dB, the
    // gain is +6 dB.
    c->master_gain = powf(1.0f / full, 0.6f);
    const f32 rate = (f32)c->sample_rate;
    // The 1 ms floor, 48 frames at 48000, keeps the attack exponent 1 / attack_frames finite.
    c->attack_frames = (c->attack > 0.001f ? c->attack : 0.001f) * rate;
    c->detector_release_frames = 0.0025f * rate;
    c->meter_release = 1.0f - expf(-3.0769231f / rate);
    // Coefficients for the release length in frames. With y from 0 to 3 the sum runs through about
    // 0.09, 0.16, 0.42 and 0.98 of the release time.
    static const f32 shape[5] = {0.09f, 0.0059887469f, 0.050409511f, 0.012655417f, 0.00094632059f};
    const f32 r = c->release * rate;
    for (int i = 0; i < 5; ++i) c->release_poly[i] = r * shape[i];
}

void pg_sfx_compressor_reset_delay(PgSfxCompressor* c) {
    if (!c) return;
    u32 frames = (u32)(PG_SFX_COMP_PREDELAY_SECONDS * (f32)c->sample_rate);
    // 48000 gives 288 frames; 192000 would give 1152 and is cut to 1023, because the write index
    // must stay inside the ring and apart from the read index.
    if (frames > PG_SFX_COMP_MAX_PREDELAY) frames = PG_SFX_COMP_MAX_PREDELAY;
    c->predelay_frames = frames;
    if (c->delay) memset(c->delay, 0, PG_SFX_COMPRESSOR_RING_FLOATS * sizeof(f32));
    c->write_index = frames;
    c->read_index = 0;
}

void pg_sfx_compressor_init(PgSfxCompressor* c, u32 sample_rate, const PgSfxCompressorParams* params, f32* ring) {
    if (!c || !params || !ring) return;
    // Clears every field before delay, so delay has to stay last in the struct. The zeroed
    // frames_to_update makes the first frame compute an envelope.
    memset(c, 0, offsetof(PgSfxCompressor, delay));
    c->delay = ring;
    c->sample_rate = sample_rate ? sample_rate : 48000u;
    pg_sfx_compressor_store_params(c, params);
    pg_sfx_compressor_update_curve(c);
    c->detector_average = 0.0f;
    c->compressor_gain = 1.0f;
    // Above any real reading, so the first frame sets the meter directly instead of easing towards
    // it.
    c->meter_db = 1.0f;
    c->max_attack_diff_db = -1.0f;
    pg_sfx_compressor_reset_delay(c);
}

void pg_sfx_compressor_set_params(PgSfxCompressor* c, const PgSfxCompressorParams* params) {
    if (!c || !params) return;
    pg_sfx_compressor_store_params(c, params);
    pg_sfx_compressor_update_curve(c);
}

f32 pg_sfx_compressor_envelope_rate(PgSfxCompressor* c) {
    if (!isfinite(c->detector_average)) c->detector_average = 1.0f;
    // Undoes the sine warp that processing applies to the gain. An average of 0.5 gives s = 1/3,
    // and sin(pi/2 * 1/3) is 0.5 again.
    const f32 wanted = asinf(c->detector_average);
    const f32 s = wanted / PG_SFX_COMP_HALF_PI;
    const b32 releasing = c->compressor_gain < s;
    f32 d;
    if (s == 0.0f) {
        d = releasing ? -1.0f : 1.0f;
    } else {
        d = pg_sfx_linear_to_db(c->compressor_gain * PG_SFX_COMP_HALF_PI / wanted);
    }
    if (releasing) {
        c->max_attack_diff_db = -1.0f;
        // The distance to the target picks the release speed: 12 dB or more away gives y = 0 and
        // the shortest time, close to the target gives y = 3 and the longest. The resulting rate
        // is above 1 and climbs 5 dB in that many frames.
        const f32 x = pg_sfx_comp_clamp(pg_sfx_finite_or(d, -1.0f), -12.0f, 0.0f) + 12.0f;
        const f32 y = x * 0.25f;
        const f32* p = c->release_poly;
        const f32 frames = p[0] + y * (p[1] + y * (p[2] + y * (p[3] + y * p[4])));
        c->envelope_rate = pg_sfx_db_to_linear(5.0f / frames);  // 10^(0.25 / frames)
    } else {
        d = pg_sfx_finite_or(d, 1.0f);
        // Holds the largest difference seen during this attack, so the rate does not slacken as
        // the gain nears its target; -1 marks that none is recorded yet.
        if (c->max_attack_diff_db == -1.0f || c->max_attack_diff_db < d) c->max_attack_diff_db = d;
        const f32 e = c->max_attack_diff_db > 0.5f ? c->max_attack_diff_db : 0.5f;
        // After attack_frames frames the remaining distance has shrunk to 0.25 / e. The floor of
        // 0.5 on e keeps the rate between 0 and 1, which is how processing tells attack from
        // release.
        c->envelope_rate = 1.0f - powf(0.25f / e, 1.0f / c->attack_frames);
    }
    c->target_gain = s;
    c->frames_to_update = PG_SFX_COMPRESSOR_BLOCK;
    return c->envelope_rate;
}

static f32 pg_sfx_comp_flush(f32 x) { return fabsf(x) < 1e-30f || x != x ? 0.0f : x; }

void pg_sfx_compressor_process(PgSfxCompressor* c, f32* frames, u32 frame_count) {
    if (!c || !frames || !c->delay || frame_count == 0) return;
    f32* left = c->delay;
    f32* right = c->delay + PG_SFX_COMPRESSOR_RING_FRAMES;
    // Decibels through natural logarithms: 10^(0.05 x) = exp(x * kDbToLn), 20 log10(x) = ln(x) * kLnToDb.
    const f32 kDbToLn = 0.11512925f, kLnToDb = 8.6858896f;
    const f32 k = c->knee_k;
    const f32 release_scale = 0.05f * 2.3025851f / c->detector_release_frames;
    const f32 r_floor = expm1f(2.0f * release_scale);  // the rate at the 2 dB floor
    f32 last_g = -1.0f, last_m = 0.0f;
    for (u32 i = 0; i < frame_count; ++i) {
        // The counter lives in the state, so blocks run on across calls whatever their length.
        if (c->frames_to_update <= 0) pg_sfx_compressor_envelope_rate(c);
        --c->frames_to_update;
        f32* f = frames + 2u * i;
        // Saved before the output overwrites the same frame in place.
        left[c->write_index] = f[0];
        right[c->write_index] = f[1];

        // attenuation = saturate(a) / a, and minus its level in decibels, n
        const f32 al = fabsf(f[0]), ar = fabsf(f[1]);
        // The louder channel sets one gain for both, which keeps the stereo balance.
        const f32 a = al > ar ? al : ar;
        f32 attenuation = 1.0f, n = 0.0f;
        if (a > 0.0001f && !(a < c->linear_threshold)) {
            if (!(a < c->knee_threshold)) {
                const f32 level_db = logf(a) * kLnToDb;
                n = level_db - (c->knee_output_db + c->slope * (level_db - c->knee_threshold_db));
                attenuation = expf(-n * kDbToLn);
            } else {
                attenuation = pg_sfx_compressor_knee_curve(c, a, k) / a;
                n = -logf(attenuation) * kLnToDb;
            }
        }
        f32 avg = c->detector_average;
        // Attenuation deepens at once but recovers gradually, faster the deeper it is; a depth
        // under 2 dB recovers at the 2 dB rate.
        if (avg < attenuation) {
            const f32 r = n > 2.0f ? expm1f(n * release_scale) : r_floor;  // not-a-number: the floor
            avg += (attenuation - avg) * r;
        } else {
            avg = attenuation;
        }
        // An infinite sample makes the attenuation not-a-number; the average then returns to 1.
        if (avg > 1.0f || avg != avg) avg = 1.0f;
        c->detector_average = avg;

        f32 gain = c->compressor_gain;
        if (c->envelope_rate >= 1.0f) {
            gain *= c->envelope_rate;
            // The negated test also catches not-a-number and the infinite rate of a zero release,
            // which restores full gain at once.
            if (!(gain <= 1.0f)) gain = 1.0f;
        } else {
            gain += (c->target_gain - gain) * c->envelope_rate;
        }
        c->compressor_gain = gain;

        const f32 g = sinf(PG_SFX_COMP_HALF_PI * gain);
        const f32 total = g * c->master_gain;
        // Skips the logarithm while the gain holds still; -1 can't equal the sine of a gain in
        // 0..1, so the first frame computes it.
        if (g != last_g) {
            last_g = g;
            last_m = logf(g) * kLnToDb;
        }
        const f32 m = last_m;
        // Shows a drop in gain immediately and a recovery slowly, without the makeup gain.
        if (c->meter_db <= m) {
            c->meter_db += (m - c->meter_db) * c->meter_release;
        } else {
            c->meter_db = m;
        }

        f[0] = total * left[c->read_index];
        f[1] = total * right[c->read_index];
        // Both indices advance together, so their distance stays predelay_frames; the mask wraps
        // because the ring size is a power of two.
        c->read_index = (c->read_index + 1u) & PG_SFX_COMP_MASK;
        c->write_index = (c->write_index + 1u) & PG_SFX_COMP_MASK;
        c->detector_average = pg_sfx_comp_flush(c->detector_average);
        c->compressor_gain = pg_sfx_comp_flush(c->compressor_gain);
    }
}

void pg_sfx_compressor_process_at_rate(PgSfxCompressor* c, f32* frames, u32 frame_count, u32 sample_rate) {
    if (!c) return;
    // The delay reset clears the ring, so frames still waiting there are dropped, while the
    // detector and gain carry on.
    if (sample_rate != 0 && sample_rate != c->sample_rate) {
        c->sample_rate = sample_rate;
        pg_sfx_compressor_update_curve(c);
        pg_sfx_compressor_reset_delay(c);
    }
    pg_sfx_compressor_process(c, frames, frame_count);
}

f32 pg_sfx_compressor_reduction_db(const PgSfxCompressor* c) { return c ? c->meter_db : 0.0f; }
