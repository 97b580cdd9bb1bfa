/*
 * Recognises short sounds by comparing the latest stretch of audio with stored templates. Pushing
 * writes samples into a ring and marks them pending; an update clears that mark, unrolls the ring
 * into time order, reduces it to coefficients and classifies them. Its results stay in the
 * matcher, where taking them clears only the updated flag. Temporary buffers come from the scratch
 * allocator passed to each update, while the ring and the scores belong to the matcher.
 */
#include "qv/src/lib/audio/sound_matcher.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/audio/audio_dsp.h"
#include "qv/src/lib/memory.h"

SoundMatcher sound_matcher_create(Allocator* allocator, i32 sample_rate, i32 num_templates, i32 num_coeffs,
                                  i32 num_bands, i32 analysis_rate, i32 window, i32 metric, i32 normalise,
                                  const f32* templates, const f32* mean, const f32* std) {
    SoundMatcher m;
    memset(&m, 0, sizeof(m));
    m.sample_rate = sample_rate;
    m.num_coeffs = num_coeffs;
    m.num_bands = num_bands;
    m.analysis_rate = analysis_rate;
    m.window = window;
    m.metric = metric;
    m.normalise = normalise;
    // Only the pointers are kept, so these arrays must outlive the matcher.
    m.templates = templates;
    m.mean = mean;
    m.std = std;
    m.num_templates = num_templates;
    m.best_index = -1;
    if (allocator && sample_rate > 0 && analysis_rate > 0 && window > 0) {
        // Rounded up so the ring covers a full analysis window: 48000 x 512 / 16000 = 1536
        // samples. The 64-bit product avoids overflow.
        const i64 cap = ((i64)sample_rate * window + analysis_rate - 1) / analysis_rate;
        m.ring_capacity = (i32)cap;
        m.ring = (f32*)allocator->alloc(allocator->user, (u64)cap * sizeof(f32), 16, 1);
    }
    if (allocator && num_templates > 0) {
        m.scores = (f32*)allocator->alloc(allocator->user, (u64)num_templates * sizeof(f32), 16, 1);
    }
    return m;
}

void sound_matcher_push(SoundMatcher* m, const f32* samples, i32 count, i32 stride) {
    if (!m || !m->ring || m->ring_capacity < 1 || !samples || count < 1) return;
    if (stride < 1) stride = 1;
    for (i32 i = 0; i < count; ++i) {
        m->ring[m->ring_pos] = samples[(i64)stride * i];
        // After a wrap the oldest samples are overwritten, so a push longer than the ring leaves
        // just its last ring_capacity samples.
        m->ring_pos = m->ring_pos + 1 == m->ring_capacity ? 0 : m->ring_pos + 1;
    }
    m->pending = 1;
}

// The order matters: the low-pass at half the analysis rate must precede the downsampling, or
// higher frequencies would fold into the result. If a scratch allocation here fails, out is left
// unwritten.
void sound_matcher_features(const SoundMatcher* m, const f32* window, i32 n, f32* out, Allocator* scratch) {
    f32* buffer = (f32*)scratch->alloc(scratch->user, (u64)n * sizeof(f32), 16, 1);
    const i32 reduced_cap = (i32)((i64)n * m->analysis_rate / m->sample_rate) + 1;
    f32* reduced = (f32*)scratch->alloc(scratch->user, (u64)(reduced_cap > n ? reduced_cap : n) * sizeof(f32), 16, 1);
    if (!buffer || !reduced) return;
    // Filtering happens in this copy because the caller's window is const.
    memcpy(buffer, window, (u64)n * sizeof(f32));
    dsp_lowpass(buffer, n, (f32)m->sample_rate, (f32)m->analysis_rate * 0.5f, 500.0f, scratch);
    i32 count = 0;
    dsp_downsample(buffer, reduced, n, m->sample_rate, m->analysis_rate, &count);
    dsp_preemphasis(reduced, count, 0.97f);
    dsp_hamming(reduced, count);
    dsp_normalize_peak(reduced, count, 1.0f);
    f32* spectrum = (f32*)scratch->alloc(scratch->user, (u64)(count > 0 ? count : 1) * sizeof(f32), 16, 1);
    if (!spectrum) return;
    dsp_magnitude_spectrum(reduced, spectrum, count, scratch);
    dsp_mfcc(spectrum, out, count, (f32)m->analysis_rate, m->num_bands, m->num_coeffs, scratch);
}

i32 sound_matcher_update(SoundMatcher* m, Allocator* scratch) {
    if (!m || !m->pending || !scratch) {
        if (m) m->updated = 0;
        return 0;
    }
    // Cleared before the analysis, so another update without a new push returns 0.
    m->pending = 0;
    const i32 n = m->ring ? m->ring_capacity : 0;
    const f32 level = dsp_rms(m->ring, n);
    f32* x = (f32*)scratch->alloc(scratch->user, (u64)(m->num_coeffs > 0 ? m->num_coeffs : 1) * sizeof(f32), 16, 1);
    if (n > 0 && x) {
        f32* ordered = (f32*)scratch->alloc(scratch->user, (u64)n * sizeof(f32), 16, 1);
        if (ordered) {
            // Starts at the oldest sample: with 4 slots and ring_pos 1 the order is 1, 2, 3, 0.
            // Until the ring has filled once, the window begins with the ring's initial contents.
            for (i32 j = 0; j < n; ++j) ordered[j] = m->ring[(m->ring_pos + j) % n];
            sound_matcher_features(m, ordered, n, x, scratch);
        }
    }
    m->best_index = sound_matcher_classify(x, m->templates, m->num_templates, m->num_coeffs, m->mean, m->std,
                                           m->normalise, m->metric, m->scores);
    // The index is tested first because -1 is also the answer when scores is null. The update
    // still returns 1 then, so callers should check best_index.
    m->best_score = m->best_index >= 0 ? m->scores[m->best_index] : 0.0f;
    m->level = level;
    m->updated = 1;
    return 1;
}

// The values themselves stay, so a second call before the next analysis returns the same result.
SoundMatchResult sound_matcher_take_result(SoundMatcher* m) {
    m->updated = 0;
    return SoundMatchResult{m->best_index, m->best_score, m->level};
}

f32 sound_matcher_level(const SoundMatcher* m) { return m->level; }

i32 sound_matcher_classify(const f32* x, const f32* templates, i32 num_templates, i32 num_coeffs, const f32* mean,
                           const f32* std, i32 normalise, i32 metric, f32* scores) {
    if (!x || !templates || !scores) return -1;
    f32 sum = 0.0f;
    for (i32 j = 0; j < num_templates; ++j) {
        scores[j] = sound_matcher_similarity(x, templates, j, num_coeffs, mean, std, normalise, metric);
        sum += scores[j];
    }
    // Similarities of 0.001 and 0.003 become 0.25 and 0.75: a share ranks the templates against
    // each other and does not tell how close the sound is. A lone template with a positive
    // similarity gets 1.
    for (i32 j = 0; j < num_templates; ++j) scores[j] = sum > 0.0f ? scores[j] / sum : 0.0f;
    i32 best = num_templates > 0 ? 0 : -1;
    for (i32 j = 1; j < num_templates; ++j) {
        // Strictly greater, so a tie goes to the lower index. If every score is 0 the result is
        // index 0 with score 0, not -1.
        if (scores[j] > scores[best]) best = j;
    }
    return best;
}

f32 sound_matcher_similarity(const f32* x, const f32* templates, i32 template_index, i32 num_coeffs,
                             const f32* mean, const f32* std, i32 normalise, i32 metric) {
    if (!x || !templates || num_coeffs < 1 || template_index < 0) return 0.0f;
    // Templates lie end to end: with 12 coefficients, template 2 starts at element 24.
    const f32* y = templates + (i64)template_index * num_coeffs;
    const b32 standardise = normalise && mean && std;
    // a collects absolute differences, squared differences or the dot product, depending on the
    // metric; xx and yy serve the cosine alone.
    f64 a = 0.0, xx = 0.0, yy = 0.0;
    for (i32 i = 0; i < num_coeffs; ++i) {
        f32 xi = x[i], yi = y[i];
        if (standardise) {
            xi = (xi - mean[i]) / std[i];
            yi = (yi - mean[i]) / std[i];
        }
        const f64 d = (f64)xi - yi;
        if (metric == SOUND_MATCH_MEAN_ABS) a += fabs(d);
        if (metric == SOUND_MATCH_RMS) a += d * d;
        if (metric == SOUND_MATCH_COSINE) {
            a += (f64)xi * yi;
            xx += (f64)xi * xi;
            yy += (f64)yi * yi;
        }
    }
    switch (metric) {
        // A mean difference of 0 scores 1, 0.5 about 0.316 and 1 scores 0.1.
        case SOUND_MATCH_MEAN_ABS: return (f32)pow(10.0, -a / num_coeffs);
        case SOUND_MATCH_RMS: return (f32)pow(10.0, -sqrt(a / num_coeffs));
        case SOUND_MATCH_COSINE: {
            // A vector of almost no length has no direction to compare, and dividing by it would
            // blow up.
            if (sqrt(xx) < 1e-6 || sqrt(yy) < 1e-6) return 0.0f;
            f64 c = a / sqrt(xx * yy);
            if (c < 0.0) c = 0.0;
            if (c > 1.0) c = 1.0;
            // The high power separates near matches: a cosine of 0.99 keeps about 0.37, while 0.95
            // falls to about 0.006.
            return (f32)pow(c, 100.0);
        }
        default: return 0.0f;
    }
}
