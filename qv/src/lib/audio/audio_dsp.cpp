/*
 * Works on plain float arrays, most of it in place, from raw samples to speech features and level
 * control. The feature path runs dsp_magnitude_spectrum, then dsp_mfcc, which chains mel energies,
 * decibels and a DCT. Temporary arrays come from the caller's allocator and are not handed back
 * here, so the caller reclaims them between blocks. The only state kept across calls is AutoGain,
 * which auto_gain_init must fill before auto_gain_process divides by its sample rate.
 */
#include "qv/src/lib/audio/audio_dsp.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/shared_funcs.h"

static const f32 DSP_PI = 3.14159265358979f;

// The last argument asks for zeroed memory; dsp_magnitude_spectrum relies on it for its imaginary
// part.
static f32* dsp_scratch(Allocator* a, i32 n) { return (f32*)a->alloc(a->user, (u64)n * sizeof(f32), 16, 1); }

// Recursive radix-2 split into even and odd samples. The n < 2 refusal is also the base case,
// since a single value is its own transform. Each level requests 2n floats across its calls, so n
// = 512 takes at least 2 x 512 x 9 = 9216 floats of scratch.
void dsp_fft(f32* re, f32* im, i32 n, Allocator* scratch) {
    if (!re || !im || !scratch || n < 2 || (n & (n - 1)) != 0) return;
    const i32 h = n / 2;
    f32* er = dsp_scratch(scratch, h);
    f32* ei = dsp_scratch(scratch, h);
    f32* orr = dsp_scratch(scratch, h);
    f32* oi = dsp_scratch(scratch, h);
    if (!er || !ei || !orr || !oi) return;
    for (i32 i = 0; i < h; ++i) {
        er[i] = re[2 * i];
        ei[i] = im[2 * i];
        orr[i] = re[2 * i + 1];
        oi[i] = im[2 * i + 1];
    }
    dsp_fft(er, ei, h, scratch);
    dsp_fft(orr, oi, h, scratch);
    for (i32 k = 0; k < h; ++k) {
        // Bins k and k + h share one twiddle: half a turn further on it only changes sign, hence
        // the plus and minus below.
        const f32 theta = -2.0f * DSP_PI * (f32)k / (f32)n;
        const f32 c = cosf(theta), s = sinf(theta);
        const f32 tr = c * orr[k] - s * oi[k];
        const f32 ti = c * oi[k] + s * orr[k];
        re[k] = er[k] + tr;
        im[k] = ei[k] + ti;
        re[k + h] = er[k] - tr;
        im[k + h] = ei[k] - ti;
    }
}

// Needs a power-of-two n: dsp_fft leaves other lengths untransformed, and out is then just
// |samples|.
void dsp_magnitude_spectrum(const f32* samples, f32* out, i32 n, Allocator* scratch) {
    if (!samples || !out || !scratch || n < 1) return;
    f32* re = dsp_scratch(scratch, n);
    f32* im = dsp_scratch(scratch, n);
    if (!re || !im) return;
    memcpy(re, samples, (u64)n * sizeof(f32));
    dsp_fft(re, im, n, scratch);
    for (i32 k = 0; k < n; ++k) out[k] = sqrtf(re[k] * re[k] + im[k] * im[k]);
}

void dsp_mel_energies(const f32* spectrum, f32* out, i32 n_fft, f32 sample_rate, i32 n_bands) {
    if (!spectrum || !out || n_fft < 2 || n_bands < 1 || !(sample_rate > 0.0f)) return;
    const i32 bins = (i32)((u32)n_fft / 2);
    const f32 bin_width = sample_rate * 0.5f / (f32)bins;
    // The mel value of half the sample rate: 1127 ln(1 + (rate / 2) / 700). At 16000 Hz this is
    // about 2840, so 26 bands lie about 105 mel apart.
    const f32 mel_max = 1127.0f * logf(1.0f + sample_rate / 1400.0f);
    const f32 spacing = mel_max / (f32)(n_bands + 1);
    memset(out, 0, (u64)n_bands * sizeof(f32));
    const f32 to_bin = (f32)bins / (sample_rate * 0.5f);
    // Band b rises from edge b to its peak at edge b + 1 and falls to edge b + 2, so neighbours
    // overlap by half.
    for (i32 b = 0; b < n_bands; ++b) {
        const f32 f_low = mel_to_hertz((f32)b * spacing);
        const f32 f_centre = mel_to_hertz((f32)(b + 1) * spacing);
        const f32 f_high = mel_to_hertz((f32)(b + 2) * spacing);
        i32 first = (i32)ceilf(f_low * to_bin);
        // Starts one past the bin at or above the lower edge, so bin 0 (the constant offset)
        // enters no band. A band too narrow to contain a bin keeps the 0 from the memset.
        first = (first > 0 ? first : 0) + 1;
        i32 centre = (i32)lroundf(f_centre * to_bin);
        centre = centre > 0 ? centre : 0;
        i32 last = (i32)floorf(f_high * to_bin);
        if (last > bins - 1) last = bins - 1;
        const f32 area = (f_high - f_low) * 0.5f;
        for (i32 k = first; k <= last && k < n_fft; ++k) {
            const f32 freq = (f32)k * bin_width;
            f32 w = k < centre ? (freq - f_low) / (f_centre - f_low) : (f_high - freq) / (f_high - f_centre);
            // Dividing by the triangle's area stops the wider high bands from outweighing the
            // narrow low ones.
            w /= area;
            out[b] += w * spectrum[k];
        }
    }
}

void dsp_power_to_db(f32* values, i32 n) {
    if (!values) return;
    // The floor gives -100 dB instead of minus infinity for silence; NaN fails the comparison and
    // lands there too.
    for (i32 i = 0; i < n; ++i) values[i] = 10.0f * log10f(values[i] > 1e-10f ? values[i] : 1e-10f);
}

// Direct O(n²) sum. src and dst must not overlap, because every output reads the whole input.
void dsp_dct(const f32* src, f32* dst, i32 n) {
    if (!src || !dst || n < 1) return;
    for (i32 k = 0; k < n; ++k) {
        f32 sum = 0.0f;
        for (i32 j = 0; j < n; ++j) sum += src[j] * cosf(DSP_PI / (f32)n * ((f32)j + 0.5f) * (f32)k);
        dst[k] = sum;
    }
}

void dsp_mfcc(const f32* spectrum, f32* out, i32 n_fft, f32 sample_rate, i32 n_bands, i32 n_coeffs,
              Allocator* scratch) {
    if (!spectrum || !out || !scratch || n_fft < 2 || n_bands < 1 || n_coeffs < 1) return;
    f32* mel = dsp_scratch(scratch, n_bands);
    f32* dct = dsp_scratch(scratch, n_bands);
    if (!mel || !dct) return;
    dsp_mel_energies(spectrum, mel, n_fft, sample_rate, n_bands);
    dsp_power_to_db(mel, n_bands);
    dsp_dct(mel, dct, n_bands);
    // Skips dct[0], the plain sum of the band levels. With 4 bands, out[0..2] take dct[1..3] and
    // the rest become 0.
    for (i32 i = 0; i < n_coeffs; ++i) out[i] = i + 1 < n_bands ? dct[i + 1] : 0.0f;
}

void dsp_hamming(f32* values, i32 n) {
    // One sample has no window shape; it is left as it is rather than divided by zero.
    if (!values || n < 2) return;
    // Dividing by n - 1 makes the window symmetric, with 0.08 at both ends.
    for (i32 i = 0; i < n; ++i) values[i] *= 0.54f - 0.46f * cosf(2.0f * DSP_PI * (f32)i / (f32)(n - 1));
}

void dsp_preemphasis(f32* values, i32 n, f32 coefficient) {
    if (!values || n <= 1) return;
    // Running downwards keeps values[i - 1] unmodified until it is used: {1, 2, 3} with 0.5
    // becomes {1, 1.5, 2}.
    for (i32 i = n - 1; i >= 1; --i) values[i] -= coefficient * values[i - 1];
}

f32 dsp_peak(const f32* values, i32 n) {
    if (!values || n < 1) return 0.0f;
    f32 peak = 0.0f;
    for (i32 i = 0; i < n; ++i) peak = fmaxf(peak, fabsf(values[i]));
    return peak;
}

f32 dsp_rms(const f32* values, i32 n) {
    if (!values || n <= 0) return 0.0f;
    f32 sum = 0.0f;
    for (i32 i = 0; i < n; ++i) sum += values[i] * values[i];
    return sqrtf(sum / (f32)n);
}

void dsp_normalize_peak(f32* values, i32 n, f32 target) {
    const f32 peak = dsp_peak(values, n);
    // Also covers null or empty input, for which dsp_peak returns 0.
    if (peak < 1e-6f) return;
    const f32 k = target / peak;
    for (i32 i = 0; i < n; ++i) values[i] *= k;
}

i32 dsp_lowpass_taps(f32 sample_rate, f32 transition) {
    if (!(sample_rate > 0.0f) || !(transition > 0.0f)) return 0;
    const f32 t = roundf(3.1f / (transition / sample_rate));
    // Checked before the cast, so NaN and huge quotients never reach the integer conversion.
    if (!(t >= 1.0f) || t > 1e6f) return 0;
    i32 taps = (i32)t;
    // Rounds odd counts up: 48000 Hz with a 1000 Hz transition gives 148.8, then 149, then 150.
    return taps + (taps & 1);
}

void dsp_lowpass(f32* values, i32 n, f32 sample_rate, f32 cutoff, f32 transition, Allocator* scratch) {
    if (!values || !scratch || n < 1) return;
    const i32 taps = dsp_lowpass_taps(sample_rate, transition);
    if (taps < 1) return;
    f32* copy = dsp_scratch(scratch, n);
    f32* h = dsp_scratch(scratch, taps);
    if (!copy || !h) return;
    // The filter reads earlier inputs after their slots in values have been overwritten, hence the
    // copy.
    memcpy(copy, values, (u64)n * sizeof(f32));
    const f32 fc = (cutoff - transition) / sample_rate;
    const f32 centre = (f32)(taps - 1) / 2.0f;
    for (i32 t = 0; t < taps; ++t) {
        const f32 x = 2.0f * DSP_PI * fc * ((f32)t - centre);
        // Near x = 0 the quotient tends to 2 fc, which is used directly.
        h[t] = fabsf(x) < 1e-6f ? 2.0f * fc : sinf(x) / (DSP_PI * ((f32)t - centre));
    }
    for (i32 j = 0; j < n; ++j) {
        f32 sum = 0.0f;
        // Samples before the start of the array count as zero.
        const i32 last = j < taps - 1 ? j : taps - 1;
        for (i32 t = 0; t <= last; ++t) sum += copy[j - t] * h[t];
        values[j] = sum;
    }
}

void dsp_downsample(const f32* src, f32* dst, i32 n, i32 in_rate, i32 out_rate, i32* out_count) {
    if (!out_count) return;
    *out_count = 0;
    if (!src || !dst || n < 1 || in_rate < 1 || out_rate < 1) return;
    if (out_rate >= in_rate) {
        memcpy(dst, src, (u64)n * sizeof(f32));
        *out_count = n;
        return;
    }
    if (in_rate % out_rate == 0) {
        const i32 step = in_rate / out_rate;
        // A trailing partial step is dropped: 100 samples at step 3 give 33.
        const i32 count = n / step;
        for (i32 i = 0; i < count; ++i) dst[i] = src[i * step];
        *out_count = count;
        return;
    }
    // Since out_rate < in_rate here, count never exceeds n. For 441 samples from 44100 to 16000 it
    // is 160, and output 1 reads position 2.75625, between src[2] and src[3].
    const i32 count = (i32)llround((f64)n * out_rate / in_rate);
    const f64 ratio = (f64)in_rate / out_rate;
    for (i32 i = 0; i < count; ++i) {
        const f64 x = i * ratio;
        i32 a = (i32)x;
        if (a > n - 1) a = n - 1;
        const i32 b = a + 1 < n ? a + 1 : n - 1;
        const f32 t = (f32)(x - a);
        dst[i] = src[a] + (src[b] - src[a]) * t;
    }
    *out_count = count;
}

void dsp_rotate(const i32* src, i32* dst, i32 n, i32 shift) {
    if (!src || !dst || n < 1 || shift < 0) return;
    // The 64-bit sum cannot overflow, and shift may exceed n: with n = 5 and shift = 7, dst[0] is
    // src[2].
    for (i32 i = 0; i < n; ++i) dst[i] = src[(i32)(((i64)shift + i) % n)];
}

void auto_gain_init(AutoGain* agc, f32 sample_rate, f32 target_level, f32 max_gain) {
    if (!agc) return;
    agc->sample_rate = sample_rate > 0.0f ? sample_rate : 48000.0f;
    agc->target_level = target_level > 0.0f ? target_level : 0.12f;
    agc->max_gain = max_gain > 1.0f ? max_gain : 30.0f;
    agc->gain = 1.0f;
    agc->level = agc->target_level;
}

void auto_gain_process(AutoGain* agc, f32* values, i32 n) {
    if (!agc || !values || n < 1) return;
    const f32 rms = dsp_rms(values, n);
    const f32 dt = (f32)n / agc->sample_rate;
    // Near-silent blocks leave the level estimate alone, so pauses do not drag it down and push
    // the gain up.
    if (rms > 0.003f) {
        // Smoothing depends on elapsed time, not block count: 480 samples at 48000 Hz give a =
        // exp(-0.05), about 0.95.
        const f32 a = expf(-5.0f * dt);
        agc->level = a * agc->level + (1.0f - a) * rms;
    }
    f32 wanted = agc->target_level / fmaxf(agc->level, 1e-5f);
    // Gain may rise by about 12 dB per second and fall by 40 dB per second. The absolute limits
    // come afterwards, so they win over the rate limits.
    wanted = fminf(wanted, agc->gain * expf(1.38156f * dt));
    wanted = fmaxf(wanted, agc->gain * expf(-4.6052f * dt));
    wanted = fminf(wanted, agc->max_gain);
    wanted = fmaxf(wanted, 0.05f);
    agc->gain = wanted;
    for (i32 i = 0; i < n; ++i) values[i] *= wanted;
    const f32 peak = dsp_peak(values, n);
    if (peak > 0.97f) {
        const f32 k = 0.97f / peak;
        for (i32 i = 0; i < n; ++i) values[i] *= k;
        // Keeps the peak reduction in the stored gain, so the next block climbs from the lowered
        // value.
        agc->gain *= k;
    }
}
