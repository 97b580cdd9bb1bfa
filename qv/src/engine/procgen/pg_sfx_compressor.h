// Look-ahead dynamics compressor for interleaved stereo f32 frames (left, right), working in
// place with a delay ring the caller supplies (2 x 1024 floats: left half, then right half).
//
//   static f32 ring[PG_SFX_COMPRESSOR_RING_FLOATS];
//   PgSfxCompressorParams p = {-24.0f, 30.0f, 12.0f, 0.003f, 0.25f};
//   PgSfxCompressor c;
//   pg_sfx_compressor_init(&c, 48000, &p, ring);
//   pg_sfx_compressor_process(&c, frames, frame_count);   // output is 6 ms late
//   f32 reduction = pg_sfx_compressor_reduction_db(&c);
//
// Allocates nothing; a state and its ring belong to one thread at a time. Null arguments make
// every operation a no-op. Infinite or not-a-number values in the detector and the envelope are
// replaced, so the compressor recovers from a bad frame.
#pragma once

#include "qv/src/lib/base.h"

#define PG_SFX_COMPRESSOR_RING_FRAMES 1024u
#define PG_SFX_COMPRESSOR_RING_FLOATS (2u * PG_SFX_COMPRESSOR_RING_FRAMES)
#define PG_SFX_COMPRESSOR_BLOCK 32

struct PgSfxCompressorParams {
    f32 threshold_db;  // clamped to -100..0
    f32 knee_db;       // clamped to 0..40
    f32 ratio;         // input dB per output dB; clamped to 1..20
    f32 attack;        // seconds; clamped to 0..1
    f32 release;       // seconds; clamped to 0..1
};

struct PgSfxCompressor {
    f32 threshold_db, knee_db, ratio, attack, release;  // clamped parameters
    u32 sample_rate;
    f32 linear_threshold;   // 10^(threshold_db / 20)
    f32 knee_threshold;     // end of the knee as an amplitude
    f32 knee_threshold_db;  // threshold_db + knee_db
    f32 knee_output_db;     // curve output at the end of the knee
    f32 slope;              // 1 / ratio
    f32 knee_k;             // knee curvature
    f32 master_gain;        // makeup gain
    f32 attack_frames;
    f32 detector_release_frames;
    f32 meter_release;
    f32 release_poly[5];
    u32 predelay_frames;  // at most 1023
    u32 read_index, write_index;
    f32 detector_average;    // 1 = no attenuation wanted
    f32 compressor_gain;     // before warping; 1 = none
    f32 max_attack_diff_db;  // -1 when not attacking
    f32 meter_db;            // 1 after init, 0 or below once running
    f32 envelope_rate;
    f32 target_gain;
    i32 frames_to_update;
    f32* delay;  // the caller's ring of PG_SFX_COMPRESSOR_RING_FLOATS
};

// Rate 0 means 48000. Nothing for a null state, params or ring.
void pg_sfx_compressor_init(PgSfxCompressor* c, u32 sample_rate, const PgSfxCompressorParams* params, f32* ring);
// New parameters and curve; the detector, envelope, meter and ring are kept.
void pg_sfx_compressor_set_params(PgSfxCompressor* c, const PgSfxCompressorParams* params);
void pg_sfx_compressor_process(PgSfxCompressor* c, f32* frames, u32 frame_count);
// Adopts a new non-zero rate (curve recomputed, pre-delay reset), then processes.
void pg_sfx_compressor_process_at_rate(PgSfxCompressor* c, f32* frames, u32 frame_count, u32 sample_rate);
// The metered gain change in dB; 0 for a null state.
f32 pg_sfx_compressor_reduction_db(const PgSfxCompressor* c);
PgSfxCompressorParams* pg_sfx_compressor_clamp_params(PgSfxCompressorParams* out, const PgSfxCompressorParams* in);
void pg_sfx_compressor_update_curve(PgSfxCompressor* c);
void pg_sfx_compressor_reset_delay(PgSfxCompressor* c);
// The per-block envelope: stored in the state and returned.
f32 pg_sfx_compressor_envelope_rate(PgSfxCompressor* c);
f32 pg_sfx_compressor_knee_curve(const PgSfxCompressor* c, f32 x, f32 k);
f32 pg_sfx_compressor_saturate(const PgSfxCompressor* c, f32 x, f32 k);
// The knee curvature whose slope at the end of the knee matches slope (dB per dB).
f32 pg_sfx_compressor_k_at_slope(const PgSfxCompressor* c, f32 slope);
f32 pg_sfx_db_to_linear(f32 db);
f32 pg_sfx_linear_to_db(f32 amplitude);
// x unless it is infinite or not a number, else fallback.
f32 pg_sfx_finite_or(f32 x, f32 fallback);
