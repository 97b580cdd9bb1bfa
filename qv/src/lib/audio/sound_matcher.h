// Sound template matcher: mono samples stream into a ring; an update analyses
// the latest window into cepstral coefficients and scores them against fixed
// templates (shares of the total score), reporting the best one and the level.
//
//   SoundMatcher m = sound_matcher_create(&al, 48000, 4, 12, 26, 16000, 512, SOUND_MATCH_COSINE, 0, t, 0, 0);
//   sound_matcher_push(&m, interleaved, frames, 2);      // stride 2: the first channel
//   if (sound_matcher_update(&m, scratch)) use(sound_matcher_take_result(&m));
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// Values of SoundMatcher.metric.
#define SOUND_MATCH_MEAN_ABS 0  // 10^-(mean absolute difference)
#define SOUND_MATCH_RMS 1       // 10^-(RMS difference)
#define SOUND_MATCH_COSINE 2    // max(0, cosine)^100

struct SoundMatcher {
    i32 sample_rate;
    i32 num_coeffs;
    i32 num_bands;
    i32 analysis_rate;
    i32 window;     // samples at analysis_rate; a power of two
    i32 metric;     // SOUND_MATCH_*
    i32 normalise;  // standardise by mean and std before comparing
    const f32* templates;
    const f32* mean;
    const f32* std;
    i32 num_templates;
    f32* ring;
    i32 ring_capacity;  // ceil(sample_rate x window / analysis_rate)
    i32 ring_pos;       // next write, so the oldest sample
    i32 pending;
    i32 best_index;     // -1 until the first analysis
    f32 best_score;
    f32 level;
    i32 updated;
    f32* scores;
};

struct SoundMatchResult {
    i32 best_index;
    f32 best_score;
    f32 level;
};

// The ring and scores come zeroed from the allocator; the caller owns the template arrays.
SoundMatcher sound_matcher_create(Allocator* allocator, i32 sample_rate, i32 num_templates, i32 num_coeffs,
                                  i32 num_bands, i32 analysis_rate, i32 window, i32 metric, i32 normalise,
                                  const f32* templates, const f32* mean, const f32* std);
void sound_matcher_push(SoundMatcher* m, const f32* samples, i32 count, i32 stride);
// Analyses when samples arrived since the last update (1), else clears updated (0).
i32 sound_matcher_update(SoundMatcher* m, Allocator* scratch);
SoundMatchResult sound_matcher_take_result(SoundMatcher* m);
f32 sound_matcher_level(const SoundMatcher* m);
i32 sound_matcher_classify(const f32* x, const f32* templates, i32 num_templates, i32 num_coeffs, const f32* mean,
                           const f32* std, i32 normalise, i32 metric, f32* scores);
f32 sound_matcher_similarity(const f32* x, const f32* templates, i32 template_index, i32 num_coeffs,
                             const f32* mean, const f32* std, i32 normalise, i32 metric);
// The coefficients one analysis computes from a time-ordered window of n samples (the update's steps 3 to 7).
void sound_matcher_features(const SoundMatcher* m, const f32* window, i32 n, f32* out, Allocator* scratch);
