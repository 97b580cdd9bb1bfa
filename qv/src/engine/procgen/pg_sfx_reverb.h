// Stereo room reverb for f32 frames: per channel eight parallel damped comb filters and four
// all-pass filters in series, fed by a mono sum of the input. The record holds its own delay
// lines (about 100 KB), so nothing is allocated.
//
//   PgSfxReverb* rv = (PgSfxReverb*)arena_push(arena, sizeof(PgSfxReverb));
//   pg_sfx_reverb_init(rv, 48000, 0.7f, 0.4f, 1.0f, 0.3f);
//   pg_sfx_reverb_process(rv, frames, frame_count);   // in place; the tail carries over
//
// A record belongs to one thread while in use.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

#define PG_SFX_REVERB_COMBS 8u
#define PG_SFX_REVERB_ALLPASSES 4u
#define PG_SFX_REVERB_STEREO_SPREAD 23u
// Every comb and all-pass line of both channels.
#define PG_SFX_REVERB_LINE_SAMPLES 25450u

struct PgSfxReverbComb {
    u32 offset;    // start of its line in the record's storage
    u32 length;
    u32 position;
    f32 store;     // low-pass state of the feedback
    f32 feedback;
    f32 damp;
    f32 damp_inv;  // 1 - damp
};

struct PgSfxReverbAllpass {
    u32 offset;
    u32 length;
    u32 position;
};

struct PgSfxReverb {
    u32 sample_rate;  // stored; the delay lengths do not depend on it
    PgSfxReverbComb combs[2][PG_SFX_REVERB_COMBS];          // [channel][comb]
    PgSfxReverbAllpass allpasses[2][PG_SFX_REVERB_ALLPASSES];
    f32 wet1, wet2, dry;
    f32 lines[PG_SFX_REVERB_LINE_SAMPLES];  // every delay line, back to back
};

// Clears the record (the tail too) and sets it up: rate 0 = 48000; room size, damping, width and
// wet clamped to 0..1. Nothing for a null record.
void pg_sfx_reverb_init(PgSfxReverb* rv, u32 rate, f32 room_size, f32 damping, f32 width, f32 wet);
// One mono sample through one channel's combs and all-passes (channel 0 left, 1 right).
f32 pg_sfx_reverb_channel(PgSfxReverb* rv, u32 channel, f32 x);
// Reverberates the frames in place; nothing for a null record or buffer.
void pg_sfx_reverb_process(PgSfxReverb* rv, vec2* frames, u32 frame_count);
// Seconds in which a per-sample multiplier g falls by 60 dB at 44100 Hz; 1 unless 0 < g < 1.
f32 pg_sfx_decay_time(f32 g);
