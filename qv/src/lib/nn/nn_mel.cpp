// Log-mel spectrogram: frames, the 400-point transform through a 200-point complex one, the
// filterbank, and budgeted single-lane and all-lane ticks over two ranges of frames.
#include "qv/src/lib/nn/nn_mel.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"

// Turns a window of samples into a normalised log-mel matrix, in slices the caller can budget. The
// audio calls fill the padded window and leave two half-open frame ranges with a cursor; the ticks
// walk those ranges, and each frame is windowed, transformed and filtered into one column of a
// cached matrix. Once both ranges are done, the whole cache is clamped and rescaled into the
// caller's matrix. On an all-lane tick the lanes share window and tables, each works in its own
// scratch slot, and lane 0 alone moves the cursor between synchronisation points.
#define NN_MEL_PADDED (NN_MEL_SAMPLES + 2 * NN_MEL_PAD)
// The 200 complex inputs take 400 values, and the gather scratch of the levels 200, 100 and 50
// adds 200 + 100 + 50 behind them, so 750 are in use.
#define NN_MEL_FFT_IN 800u
// Outputs nest in the same way: the deepest odd half starts at 800 + 400 + 200 = 1400 and ends at
// 1450.
#define NN_MEL_FFT_OUT 3200u
// Half the frame: the complex transform's size.
#define NN_MEL_HALF (NN_MEL_N / 2)

static f32* mel_buffer(Allocator* alloc, u64 count) { return (f32*)alloc->alloc(alloc->user, count * 4, 16, 1); }

static void mel_free(Allocator* alloc, void* p) {
    if (p && alloc->free) alloc->free(alloc->user, p);
}

NnMelContext* nn_mel_create(const f32* filters, Allocator* alloc) {
    QV_ASSERT_MSG(filters && alloc, NN_MEL_MSG_CREATE_CONTRACT);
    NnMelContext* mel = (NnMelContext*)alloc->alloc(alloc->user, sizeof(NnMelContext), 16, 1);
    const ThreadContext* tc = tctx_get();
    mel->alloc = alloc;
    mel->filters = filters;
    // Without a lane context there is still one slot, the one the single-lane tick uses.
    mel->slots = tc && tc->lane_count ? tc->lane_count : 1;
    mel->hann = mel_buffer(alloc, NN_MEL_N);
    mel->cos_table = mel_buffer(alloc, NN_MEL_N);
    mel->sin_table = mel_buffer(alloc, NN_MEL_N);
    mel->padded = mel_buffer(alloc, NN_MEL_PADDED);
    mel->frame_buf = mel_buffer(alloc, (u64)NN_MEL_N * mel->slots);
    mel->power_buf = mel_buffer(alloc, (u64)NN_MEL_BINS * mel->slots);
    mel->fft_in = mel_buffer(alloc, (u64)NN_MEL_FFT_IN * mel->slots);
    mel->fft_out = mel_buffer(alloc, (u64)NN_MEL_FFT_OUT * mel->slots);
    mel->mel = mel_buffer(alloc, NN_MEL_VALUES);
    const double two_pi = 6.283185307179586476925286766559;
    for (u32 i = 0; i < NN_MEL_N; i++) {
        const double a = two_pi * (double)i / (double)NN_MEL_N;
        mel->hann[i] = (f32)(0.5 - 0.5 * cos(a));
        // The negative angle makes this a forward transform. The last step of nn_mel_power reads
        // the table entry by entry, while the 200-point transform uses even entries only.
        mel->cos_table[i] = (f32)cos(-a);
        mel->sin_table[i] = (f32)sin(-a);
    }
    return mel;
}

// The filters and the output matrix belong to the caller and are not freed. The context goes last
// because it holds the other pointers.
void nn_mel_destroy(NnMelContext* mel) {
    if (!mel) return;
    Allocator* alloc = mel->alloc;
    mel_free(alloc, mel->hann);
    mel_free(alloc, mel->cos_table);
    mel_free(alloc, mel->sin_table);
    mel_free(alloc, mel->padded);
    mel_free(alloc, mel->frame_buf);
    mel_free(alloc, mel->power_buf);
    mel_free(alloc, mel->fft_in);
    mel_free(alloc, mel->fft_out);
    mel_free(alloc, mel->mel);
    mel_free(alloc, mel);
}

static void mel_reflect(f32* padded) {
    // Mirrors around the edge sample without repeating it: padded[0] takes padded[400],
    // padded[199] takes padded[201], and padded[200] is the first real sample.
    for (u32 k = 0; k < NN_MEL_PAD; k++) padded[k] = padded[2 * NN_MEL_PAD - k];
    const u32 back = NN_MEL_PAD + NN_MEL_SAMPLES;
    for (u32 k = 0; k < NN_MEL_PAD; k++) padded[back + k] = padded[back - 2 - k];
}

static void mel_start(NnMelContext* mel, f32* out, u32 s0, u32 e0, u32 s1, u32 e1) {
    mel->out = out;
    mel->start[0] = s0;
    mel->end[0] = e0;
    mel->start[1] = s1;
    mel->end[1] = e1;
    mel->range = 0;
    mel->next = s0;
    atomic_store_relaxed(&mel->active, 1u);
}

b32 nn_mel_set_audio(NnMelContext* mel, const f32* samples, u32 count, f32* out) {
    if (!mel || !out || (!samples && count)) return 0;
    f32* audio = mel->padded + NN_MEL_PAD;
    // Clearing the whole window first gives a short clip a silent tail and leaves nothing of the
    // previous audio.
    memset(audio, 0, NN_MEL_SAMPLES * 4ull);
    const u32 n = count < NN_MEL_SAMPLES ? count : NN_MEL_SAMPLES;
    if (n) memcpy(audio, samples, n * 4ull);
    mel_reflect(mel->padded);
    mel_start(mel, out, 0, NN_MEL_FRAMES, NN_MEL_FRAMES, NN_MEL_FRAMES);
    return 1;
}

// Expects the previous job to have run to its end, because the columns that are kept are moved and
// not computed again.
b32 nn_mel_shift_audio(NnMelContext* mel, const f32* samples, u32 count, f32* out) {
    // Only whole hops keep old frames aligned with new columns, and at least one old hop must
    // remain.
    if (!mel || !out || !samples || count == 0 || count % NN_MEL_HOP || count > NN_MEL_SAMPLES - 1) return 0;
    f32* audio = mel->padded + NN_MEL_PAD;
    memmove(audio, audio + count, (NN_MEL_SAMPLES - count) * 4ull);
    memcpy(audio + (NN_MEL_SAMPLES - count), samples, count * 4ull);
    mel_reflect(mel->padded);
    const u32 s = count / NN_MEL_HOP;
    for (u32 c = 0; c < NN_MEL_CHANNELS; c++) {
        f32* row = mel->mel + (u64)c * NN_MEL_FRAMES;
        memmove(row, row + s, (NN_MEL_FRAMES - s) * 4ull);
    }
    // Frames 0 and 1 read the left padding, and the old last frame read the right padding, so all
    // three are stale after a slide. With s = 3 the tail starts at 2996: four frames there and two
    // in front. The lower bound of 2 keeps the ranges from overlapping after a very long slide.
    const u32 tail = NN_MEL_FRAMES - 1 - s;
    mel_start(mel, out, 0, 2, tail > 2 ? tail : 2, NN_MEL_FRAMES);
    return 1;
}

void nn_dft(const f32* in, f32* out, u32 n, const f32* cos_table, const f32* sin_table) {
    // n must divide 200. For n = 25 the step is 16, so the largest index is 16 * 24 = 384, inside
    // the 400 entries.
    const u32 step = (NN_MEL_HALF / n) * 2;
    for (u32 i = 0; i < n; i++) {
        f32 re = 0.0f, im = 0.0f;
        for (u32 j = 0; j < n; j++) {
            const u32 q = step * ((i * j) % n);
            const f32 c = cos_table[q], s = sin_table[q];
            const f32 a = in[2 * j], b = in[2 * j + 1];
            re += a * c - b * s;
            im += a * s + b * c;
        }
        out[2 * i] = re;
        out[2 * i + 1] = im;
    }
}

// Splits 200 into 100, 50 and 25, then hands the odd length to nn_dft. It writes behind the n
// input values despite the const, so both buffers need their scratch room.
void nn_fft(const f32* in, f32* out, u32 n, const f32* cos_table, const f32* sin_table) {
    if (n == 1) {
        out[0] = in[0];
        out[1] = in[1];
        return;
    }
    if (n & 1) {
        nn_dft(in, out, n, cos_table, sin_table);
        return;
    }
    const u32 half = n / 2;
    f32* gather = (f32*)in + 2 * n;
    f32* even = out + 2 * n;
    f32* odd = out + 4 * n;
    for (u32 i = 0; i < half; i++) {
        gather[2 * i] = in[4 * i];
        gather[2 * i + 1] = in[4 * i + 1];
    }
    // The even half must come first: its own scratch reaches into the place of the odd half and
    // would overwrite a finished one.
    nn_fft(gather, even, half, cos_table, sin_table);
    for (u32 i = 0; i < half; i++) {
        gather[2 * i] = in[4 * i + 2];
        gather[2 * i + 1] = in[4 * i + 3];
    }
    nn_fft(gather, odd, half, cos_table, sin_table);
    const u32 step = (NN_MEL_HALF / n) * 2;
    for (u32 k = 0; k < half; k++) {
        const f32 c = cos_table[k * step], s = sin_table[k * step];
        const f32 ore = odd[2 * k], oim = odd[2 * k + 1];
        const f32 wre = c * ore - s * oim, wim = c * oim + s * ore;
        // The twiddle factor half a turn further on is the same number negated, so one product
        // serves both outputs.
        out[2 * k] = even[2 * k] + wre;
        out[2 * k + 1] = even[2 * k + 1] + wim;
        out[2 * (k + half)] = even[2 * k] - wre;
        out[2 * (k + half) + 1] = even[2 * k + 1] - wim;
    }
}

void nn_mel_power(NnMelContext* mel, u32 slot) {
    const f32* frame = mel->frame_buf + (u64)slot * NN_MEL_N;
    f32* power = mel->power_buf + (u64)slot * NN_MEL_BINS;
    f32* in = mel->fft_in + (u64)slot * NN_MEL_FFT_IN;
    f32* z = mel->fft_out + (u64)slot * NN_MEL_FFT_OUT;
    // The copy packs the real frame as 200 complex values: even samples become real parts, odd
    // samples imaginary parts.
    memcpy(in, frame, NN_MEL_N * 4);
    nn_fft(in, z, NN_MEL_HALF, mel->cos_table, mel->sin_table);
    for (u32 k = 0; k < NN_MEL_BINS; k++) {
        // Bin k pairs with its mirror: k = 1 uses 1 and 199, while k = 0 and k = 200 both use
        // entry 0 twice.
        const u32 a = k % NN_MEL_HALF, b = (NN_MEL_HALF - k % NN_MEL_HALF) % NN_MEL_HALF;
        const f32 f = z[2 * a], g = z[2 * a + 1], l = z[2 * b], m = z[2 * b + 1];
        const f32 c = mel->cos_table[k], s = mel->sin_table[k];
        const f32 re = c * (g + m) + s * (f - l) + (f + l);
        const f32 im = (g - m) - (c * (f - l) - s * (g + m));
        // re and im hold twice the true value, which the factor 0.25 takes out after squaring.
        power[k] = (re * re + im * im) * 0.25f;
    }
}

void nn_mel_frame(NnMelContext* mel, u32 t, u32 slot) {
    f32* frame = mel->frame_buf + (u64)slot * NN_MEL_N;
    const f32* power = mel->power_buf + (u64)slot * NN_MEL_BINS;
    const f32* x = mel->padded + (u64)t * NN_MEL_HOP;
    for (u32 i = 0; i < NN_MEL_N; i++) frame[i] = mel->hann[i] * x[i];
    nn_mel_power(mel, slot);
    for (u32 ch = 0; ch < NN_MEL_CHANNELS; ch++) {
        const f32* w = mel->filters + (u64)ch * NN_MEL_BINS;
        f32 e = 0.0f;
        for (u32 k = 0; k < NN_MEL_BINS; k++) e += w[k] * power[k];
        // The floor keeps silence from giving minus infinity; it also meets the logarithm at the
        // threshold, where both sides are -10.
        mel->mel[(u64)ch * NN_MEL_FRAMES + t] = e >= 1e-10f ? log10f(e) : -10.0f;
    }
}

// Runs over all columns even after a slide, since the maximum may have changed. With a top of 1
// the floor is -7, and the output spans -0.75 to 1.25. The cache stays unclamped for the next
// slide.
static void mel_finish(NnMelContext* mel) {
    f32 top = mel->mel[0];
    for (u32 i = 1; i < NN_MEL_VALUES; i++) top = mel->mel[i] > top ? mel->mel[i] : top;
    const f32 floor_value = top - 8.0f;
    for (u32 i = 0; i < NN_MEL_VALUES; i++) {
        const f32 v = mel->mel[i] > floor_value ? mel->mel[i] : floor_value;
        mel->out[i] = (v + 4.0f) / 4.0f;
    }
}

// Where a walk over the ranges stands.
struct MelWalk {
    u32 range;
    u32 next;
};

// Walks the ranges from `w` with `budget` frames; every chunk [first, first + n) goes to `chunk`.
// Returns 1 when both ranges are done.
template <typename F>
static b32 mel_walk(const NnMelContext* mel, MelWalk* w, u32 budget, F chunk) {
    while (w->range < 2) {
        const u32 end = mel->end[w->range];
        if (w->next < end) {
            const u32 n = budget < end - w->next ? budget : end - w->next;
            chunk(w->next, n);
            w->next += n;
            budget -= n;
        } else {
            w->range++;
            if (w->range < 2) w->next = mel->start[w->range];
        }
        // A budget that ends exactly at the end of a range stops before the range is closed. A
        // full job at 500 frames a tick computes its last frame in the sixth tick and finishes in
        // the seventh.
        if (budget == 0) break;
    }
    return w->range >= 2;
}

u32 nn_mel_tick(NnMelContext* mel, u32 max_frames) {
    if (!mel || !atomic_load_relaxed(&mel->active)) return 2;
    QV_ASSERT_MSG(max_frames != 0, NN_MEL_MSG_TICK_ZERO);
    MelWalk w = {mel->range, mel->next};
    const b32 done = mel_walk(mel, &w, max_frames, [&](u32 first, u32 n) {
        for (u32 t = first; t < first + n; t++) nn_mel_frame(mel, t, 0);
    });
    mel->range = w.range;
    mel->next = w.next;
    if (!done) return 0;
    mel_finish(mel);
    atomic_store_relaxed(&mel->active, 0u);
    return 1;
}

// Every lane must call this with the same max_frames, which is the total for all lanes and not a
// share.
u32 nn_mel_tick_spmd(NnMelContext* mel, u32 max_frames) {
    ThreadContext* tc = tctx_get();
    if (!tc || tc->lane_count < 2 || !mel) return nn_mel_tick(mel, max_frames);
    if (!atomic_load_relaxed(&mel->active)) return 2;
    QV_ASSERT_MSG(max_frames != 0, NN_MEL_MSG_TICK_SPMD_ZERO);
    lane_sync(tc, __FILE__, __LINE__);
    // Only lanes with a scratch slot take frames: a producer created on fewer lanes than tick it
    // splits every chunk over the lanes it has slots for.
    const u32 lane = tc->lane;
    const u32 workers = tc->lane_count < mel->slots ? tc->lane_count : mel->slots;
    // Each lane walks its own copy from the same position, so all reach the same chunks and the
    // same result without talking to each other.
    MelWalk w = {mel->range, mel->next};
    const b32 done = mel_walk(mel, &w, max_frames, [&](u32 first, u32 n) {
        if (lane >= workers) return;
        const LaneRange r = lane_slice(lane, workers, n);
        for (u32 t = first + r.min; t < first + r.max; t++) nn_mel_frame(mel, t, lane);
    });
    // Every column must be written before lane 0 searches the matrix for its maximum.
    lane_sync(tc, __FILE__, __LINE__);
    if (lane == 0) {
        mel->range = w.range;
        mel->next = w.next;
        if (done) {
            mel_finish(mel);
            atomic_store_relaxed(&mel->active, 0u);
        }
    }
    // Holds the lanes until lane 0 has stored the cursor and the flag that the next call reads.
    lane_sync(tc, __FILE__, __LINE__);
    return done ? 1 : 0;
}

// Can be 0 while the job is still active and waits for its finishing tick, so completion is told
// by the tick's result.
u32 nn_mel_frames_left(const NnMelContext* mel) {
    if (!mel || !atomic_load_relaxed(&mel->active)) return 0;
    u32 left = 0;
    for (u32 r = mel->range; r < 2; r++) {
        const u32 from = r == mel->range ? mel->next : mel->start[r];
        left += mel->end[r] > from ? mel->end[r] - from : 0;
    }
    return left;
}
