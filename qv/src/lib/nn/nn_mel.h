// Log-mel spectrogram of a 30-second window of 16 kHz mono audio: 3000 frames of 400 samples
// every 160, a periodic Hann window, the power spectrum of each frame's 400-point transform,
// an 80 x 201 filterbank from the caller, base-10 logarithms, then a clamp and rescale over the
// whole 80 x 3000 matrix. Budgeted ticks on one lane or on all lanes; a window that slides by
// whole hops recomputes only the frames that changed.
//
//   NnMelContext* mel = nn_mel_create(filters, &alloc);   // on the lanes that will tick it
//   nn_mel_set_audio(mel, samples, count, out);            // out: f32[80 * 3000], channel-major
//   while (nn_mel_tick(mel, 500) == 0) {}                  // or nn_mel_tick_spmd on every lane
//   nn_mel_shift_audio(mel, next, 3 * 160, out);           // 3 hops: 6 frames recomputed
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define NN_MEL_MSG_CREATE_CONTRACT "nn_mel_create: filters and alloc are required"
#define NN_MEL_MSG_TICK_ZERO "nn_mel_tick: max_frames of 0 never advances"
#define NN_MEL_MSG_TICK_SPMD_ZERO "nn_mel_tick_spmd: max_frames of 0 never advances"

#define NN_MEL_N 400u         // frame length
#define NN_MEL_HOP 160u       // hop between frames
#define NN_MEL_PAD 200u       // reflected samples on each side
#define NN_MEL_SAMPLES 480000u  // audio window
#define NN_MEL_FRAMES 3000u
#define NN_MEL_BINS 201u
#define NN_MEL_CHANNELS 80u
#define NN_MEL_VALUES (NN_MEL_CHANNELS * NN_MEL_FRAMES)

struct NnMelContext {
    Allocator* alloc;
    const f32* filters;  // borrowed, channel-major NN_MEL_CHANNELS x NN_MEL_BINS
    f32* hann;           // NN_MEL_N
    f32* cos_table;      // cos(-2 pi i / 400)
    f32* sin_table;      // sin(-2 pi i / 400)
    f32* padded;         // NN_MEL_SAMPLES + 2 * NN_MEL_PAD
    f32* frame_buf;      // NN_MEL_N per slot
    f32* power_buf;      // NN_MEL_BINS per slot
    f32* fft_in;         // 800 per slot
    f32* fft_out;        // 3200 per slot
    u32 slots;           // per-lane scratch slots: the creating thread's lane count
    f32* mel;            // unnormalised values, channel-major
    f32* out;            // the caller's matrix, set by the audio calls
    u32 start[2];
    u32 end[2];
    u32 range;  // current range
    u32 next;   // next frame of that range
    u32 active;
};

// Must run on a thread with a lane context; its lane count fixes the slots.
NnMelContext* nn_mel_create(const f32* filters, Allocator* alloc);
void nn_mel_destroy(NnMelContext* mel);
// Loads a whole window (min(count, 480000) samples, the rest silent) and starts a full job.
b32 nn_mel_set_audio(NnMelContext* mel, const f32* samples, u32 count, f32* out);
// Slides the window by count new samples (a multiple of 160, 160 .. 479840) and starts a job over
// the frames that changed.
b32 nn_mel_shift_audio(NnMelContext* mel, const f32* samples, u32 count, f32* out);
// 2 nothing active, 0 more to do, 1 finished (out written). max_frames 0 asserts.
u32 nn_mel_tick(NnMelContext* mel, u32 max_frames);
// The same on every lane together; each lane computes its share of every chunk. Lanes at or
// above the slot count take no frames.
u32 nn_mel_tick_spmd(NnMelContext* mel, u32 max_frames);
u32 nn_mel_frames_left(const NnMelContext* mel);

// Frame t into mel with slot k's scratch (exposed for tests and benchmarks).
void nn_mel_frame(NnMelContext* mel, u32 t, u32 slot);
// The power spectrum (201 bins) of the slot's windowed frame (frame_buf) into its power_buf:
// |X[k]|^2 of the 400-point real transform, through a 200-point complex one.
void nn_mel_power(NnMelContext* mel, u32 slot);
// Transform of n complex values (interleaved) with the 400-point tables; scratch after in and out.
void nn_fft(const f32* in, f32* out, u32 n, const f32* cos_table, const f32* sin_table);
void nn_dft(const f32* in, f32* out, u32 n, const f32* cos_table, const f32* sin_table);
