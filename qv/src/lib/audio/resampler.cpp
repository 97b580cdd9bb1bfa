/*
 * Converts a stream of samples from one rate to another, keeping recent input in a history so that
 * calls join without a seam. Each piece of input is appended, outputs are computed while enough
 * samples lie to the right of the read position, and history that is no longer needed is dropped.
 * The read position is an index into that history, so it moves back whenever samples are dropped.
 * Equal rates bypass all of this with a plain copy.
 */
#include "qv/src/lib/audio/resampler.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/memory.h"

static const f32 RESAMPLER_PI = 3.14159265358979f;

void resampler_init(Resampler* r, Allocator* allocator, f32 in_rate, f32 out_rate) {
    memset(r, 0, sizeof(*r));
    r->in_rate = in_rate;
    r->out_rate = out_rate;
    r->step = out_rate > 0.0f ? in_rate / out_rate : 1.0f;
    const f32 ratio = in_rate > 0.0f ? out_rate / in_rate : 1.0f;
    // Going down, the cutoff shrinks to the output's Nyquist limit to prevent aliasing: 48000 to
    // 16000 gives 1/3 x 0.5 = 0.167. Going up it stays at 0.5.
    r->cutoff = (ratio < 1.0f ? ratio : 1.0f) * 0.5f;
    r->half_width = RESAMPLER_HALF_WIDTH;
    r->history_capacity = RESAMPLER_HISTORY;
    r->history = (f32*)allocator->alloc(allocator->user, RESAMPLER_HISTORY * sizeof(f32), 16, 1);
    r->passthrough = in_rate == out_rate;
    // Starting at 16 leaves room for the left taps; the first output needs 33 buffered samples.
    r->pos = (f32)r->half_width;
    r->history_count = 0;
}

void resampler_reset(Resampler* r) {
    if (r->history) memset(r->history, 0, (u64)r->history_capacity * sizeof(f32));
    r->pos = (f32)r->half_width;
    r->history_count = 0;
}

i32 resampler_max_output(const Resampler* r, i32 n) {
    if (r->passthrough) return n;
    return (i32)((f32)(n + r->history_count) / r->step) + 2;
}

f32 resampler_kernel(const Resampler* r, f32 x) {
    const f32 w = (f32)r->half_width;
    if (fabsf(x) > w) return 0.0f;
    const f32 a = 2.0f * RESAMPLER_PI * r->cutoff * x;
    f32 g = 2.0f * r->cutoff;
    // sin(a) / a tends to 1 at the centre, so g keeps its limit there instead of dividing by zero.
    if (fabsf(a) >= 1e-6f) g = sinf(a) * 2.0f * r->cutoff / a;
    const f32 window = 0.42f + 0.5f * cosf(RESAMPLER_PI * x / w) + 0.08f * cosf(2.0f * RESAMPLER_PI * x / w);
    return window * g;
}

static void resampler_drop(Resampler* r, i32 d) {
    memmove(r->history, r->history + d, (u64)(r->history_count - d) * sizeof(f32));
    r->history_count -= d;
    // Keeps pos on the same sample after the move, and small enough for a float to hold its
    // fraction well.
    r->pos -= (f32)d;
}

// One piece that fits the history.
static i32 resampler_process_piece(Resampler* r, const f32* src, i32 src_count, f32* dst, i32 dst_count) {
    if (r->history_count + src_count > r->history_capacity) {
        resampler_drop(r, r->history_count + src_count - r->history_capacity);
        // Reached when a full dst left outputs unread: their input is gone, so reading resumes at
        // the first position with all its left taps.
        if (r->pos < (f32)r->half_width) r->pos = (f32)r->half_width;
    }
    memcpy(r->history + r->history_count, src, (u64)src_count * sizeof(f32));
    r->history_count += src_count;
    i32 written = 0;
    while (written < dst_count) {
        const i32 c = (i32)floorf(r->pos);
        // The rightmost tap is not here yet; pos stays put and the next piece continues from it.
        if (c + r->half_width >= r->history_count) break;
        f32 weight_sum = 0.0f, value_sum = 0.0f;
        for (i32 t = c - r->half_width + 1; t <= c + r->half_width; ++t) {
            if (t < 0) continue;
            const f32 w = resampler_kernel(r, (f32)t - r->pos);
            weight_sum += w;
            value_sum += w * r->history[t];
        }
        dst[written++] = fabsf(weight_sum) > 1e-6f ? value_sum / weight_sum : 0.0f;
        r->pos += r->step;
    }
    // Keeps the left taps of the next output. At step 3, a first piece of 2068 samples gives 679
    // outputs and pos 2053, so 2037 are dropped, 31 stay and pos is 16.
    const i32 d = (i32)floorf(r->pos) - r->half_width;
    if (d > 0) resampler_drop(r, d < r->history_count ? d : r->history_count);
    return written;
}

i32 resampler_process(Resampler* r, const f32* src, i32 src_count, f32* dst, i32 dst_count) {
    if (!r || !src || !dst || src_count < 1 || dst_count < 1) return 0;
    if (r->passthrough) {
        const i32 n = src_count < dst_count ? src_count : dst_count;
        memcpy(dst, src, (u64)n * sizeof(f32));
        return n;
    }
    if (!r->history) return 0;
    // Longer inputs than the history would overflow it: feed them in pieces that leave room for the
    // taps still needed on the left.
    const i32 piece = r->history_capacity / 2;
    i32 written = 0;
    for (i32 at = 0; at < src_count; at += piece) {
        const i32 n = src_count - at < piece ? src_count - at : piece;
        // Once dst is full, later pieces write nothing but still enter the history.
        written += resampler_process_piece(r, src + at, n, dst + written, dst_count - written);
    }
    return written;
}
