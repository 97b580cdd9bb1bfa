// Signal-processing kit over mono float arrays: FFT and magnitude spectrum, mel
// filterbank, decibels, DCT and cepstral coefficients, windows and filters,
// level measures, a rate reducer and an automatic gain control.
//
//   Allocator* scratch = arena_allocator(&al, arena);   // never given back: reset the arena
//   dsp_magnitude_spectrum(window, spectrum, 512, scratch);
//   dsp_mfcc(spectrum, coeffs, 512, 16000.0f, 26, 13, scratch);
//
// Every function does nothing (or returns 0) for null pointers or counts that are
// not positive. Scratch requests are alloc(size, 16, zeroed) and never freed.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

struct AutoGain {
    f32 sample_rate;   // default 48000
    f32 target_level;  // RMS aimed at, default 0.12
    f32 max_gain;      // default 30
    f32 gain;          // current gain, starts at 1
    f32 level;         // smoothed RMS estimate, starts at target_level
};

// In-place forward DFT of n complex values, n a power of two (others are refused). No scaling.
void dsp_fft(f32* re, f32* im, i32 n, Allocator* scratch);
// out[k] = |DFT(samples)[k]| for all n bins.
void dsp_magnitude_spectrum(const f32* samples, f32* out, i32 n, Allocator* scratch);
// n_bands triangular, equal-area mel bands over spectrum[0 .. n_fft/2 - 1].
void dsp_mel_energies(const f32* spectrum, f32* out, i32 n_fft, f32 sample_rate, i32 n_bands);
// values[i] = 10 log10(max(values[i], 1e-10)).
void dsp_power_to_db(f32* values, i32 n);
// Unnormalised DCT-II.
void dsp_dct(const f32* src, f32* dst, i32 n);
// Cepstral coefficients 1 .. n_coeffs (0 where the band count runs out).
void dsp_mfcc(const f32* spectrum, f32* out, i32 n_fft, f32 sample_rate, i32 n_bands, i32 n_coeffs,
              Allocator* scratch);
// Hamming window in place; a single sample keeps its value.
void dsp_hamming(f32* values, i32 n);
// values[i] -= coefficient x values[i - 1] (the original previous sample), from the end down.
void dsp_preemphasis(f32* values, i32 n, f32 coefficient);
f32 dsp_peak(const f32* values, i32 n);
f32 dsp_rms(const f32* values, i32 n);
// Scales to target / peak when the peak is at least 1e-6.
void dsp_normalize_peak(f32* values, i32 n, f32 target);
// Windowless sinc FIR low-pass in place (output delayed by half the taps).
void dsp_lowpass(f32* values, i32 n, f32 sample_rate, f32 cutoff, f32 transition, Allocator* scratch);
// Rate reduction by picking (whole ratios) or linear interpolation; no anti-alias filter.
void dsp_downsample(const f32* src, f32* dst, i32 n, i32 in_rate, i32 out_rate, i32* out_count);
// dst[i] = src[(shift + i) mod n].
void dsp_rotate(const i32* src, i32* dst, i32 n, i32 shift);
// Taps dsp_lowpass uses for these arguments (even), 0 when they give none.
i32 dsp_lowpass_taps(f32 sample_rate, f32 transition);
void auto_gain_init(AutoGain* agc, f32 sample_rate, f32 target_level, f32 max_gain);
void auto_gain_process(AutoGain* agc, f32* values, i32 n);
