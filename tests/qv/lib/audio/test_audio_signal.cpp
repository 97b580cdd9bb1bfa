// Signal-processing kit, template matcher and resampler.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/audio/audio_dsp.h"
#include "qv/src/lib/audio/resampler.h"
#include "qv/src/lib/audio/sound_matcher.h"
#include "tests/qv/lib/audio/audio_test_arena.h"

namespace {

TEST(Dsp, FftOfImpulseAndConstant) {
    TestAudioArena arena;
    f32 re[8] = {1, 0, 0, 0, 0, 0, 0, 0}, im[8] = {};
    dsp_fft(re, im, 8, &arena);
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(re[k], 1.0f, 1e-6f);
        EXPECT_NEAR(im[k], 0.0f, 1e-6f);
    }
    f32 ones[8] = {1, 1, 1, 1, 1, 1, 1, 1}, mag[8];
    dsp_magnitude_spectrum(ones, mag, 8, &arena);
    EXPECT_NEAR(mag[0], 8.0f, 1e-5f);
    for (int k = 1; k < 8; ++k) EXPECT_NEAR(mag[k], 0.0f, 1e-5f);
    // A tone on bin 5 of 64 shows there and on its mirror.
    std::vector<f32> tone(64), spec(64);
    for (int i = 0; i < 64; ++i) tone[i] = cosf(2.0f * (f32)M_PI * 5 * i / 64);
    dsp_magnitude_spectrum(tone.data(), spec.data(), 64, &arena);
    EXPECT_NEAR(spec[5], 32.0f, 1e-3f);
    EXPECT_NEAR(spec[59], 32.0f, 1e-3f);
    EXPECT_NEAR(spec[6], 0.0f, 1e-3f);
}

TEST(Dsp, MelBandsStayInsideTheSpectrumHalf) {
    std::vector<f32> spectrum(512, 0.0f), out(26);
    spectrum[0] = 1e6f;
    for (int k = 256; k < 512; ++k) spectrum[k] = 1e6f;
    dsp_mel_energies(spectrum.data(), out.data(), 512, 16000.0f, 26);
    for (f32 v : out) EXPECT_EQ(v, 0.0f);
    std::fill(spectrum.begin(), spectrum.end(), 1.0f);
    dsp_mel_energies(spectrum.data(), out.data(), 512, 16000.0f, 26);
    for (f32 v : out) EXPECT_GT(v, 0.0f);
}

TEST(Dsp, MfccPastTheBandsIsZeroAndDctMatchesItsSum) {
    TestAudioArena arena;
    std::vector<f32> spectrum(256, 1.0f), out(12, -1.0f);
    for (int i = 0; i < 256; ++i) spectrum[i] = 1.0f + (f32)(i % 7);
    dsp_mfcc(spectrum.data(), out.data(), 256, 16000.0f, 8, 12, &arena);
    for (int i = 7; i < 12; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_NE(out[0], 0.0f);
    const f32 src[3] = {1, 2, 3};
    f32 dst[3];
    dsp_dct(src, dst, 3);
    EXPECT_NEAR(dst[0], 6.0f, 1e-5f);
    EXPECT_NEAR(dst[1], 1 * cosf((f32)M_PI / 3 * 0.5f) + 2 * cosf((f32)M_PI / 3 * 1.5f) + 3 * cosf((f32)M_PI / 3 * 2.5f),
                1e-5f);
}

TEST(Dsp, LevelsWindowsAndPreemphasis) {
    f32 v[3] = {1, 1, 1};
    dsp_preemphasis(v, 3, 0.97f);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_NEAR(v[1], 0.03f, 1e-6f);
    EXPECT_NEAR(v[2], 0.03f, 1e-6f);
    const f32 w[4] = {0.5f, -0.75f, 0.25f, 0.0f};
    EXPECT_FLOAT_EQ(dsp_peak(w, 4), 0.75f);
    EXPECT_EQ(dsp_peak(w, 0), 0.0f);
    EXPECT_NEAR(dsp_rms(w, 4), sqrtf((0.25f + 0.5625f + 0.0625f) / 4), 1e-6f);
    EXPECT_EQ(dsp_rms(nullptr, 4), 0.0f);
    f32 one = 0.7f;
    dsp_hamming(&one, 1);
    EXPECT_EQ(one, 0.7f);
    f32 h[5] = {1, 1, 1, 1, 1};
    dsp_hamming(h, 5);
    EXPECT_NEAR(h[0], 0.08f, 1e-6f);
    EXPECT_NEAR(h[2], 1.0f, 1e-6f);
    f32 n[2] = {0.25f, -0.5f};
    dsp_normalize_peak(n, 2, 1.0f);
    EXPECT_FLOAT_EQ(n[1], -1.0f);
    const i32 src[5] = {1, 2, 3, 4, 5};
    i32 rot[5];
    dsp_rotate(src, rot, 5, 7);
    EXPECT_EQ(rot[0], 3);
    EXPECT_EQ(rot[4], 2);
}

TEST(Dsp, DownsampleCounts) {
    std::vector<f32> src(480), dst(480);
    for (int i = 0; i < 480; ++i) src[i] = (f32)i;
    i32 count = -1;
    dsp_downsample(src.data(), dst.data(), 480, 48000, 16000, &count);
    EXPECT_EQ(count, 160);
    EXPECT_EQ(dst[1], 3.0f);
    dsp_downsample(src.data(), dst.data(), 441, 44100, 16000, &count);
    EXPECT_EQ(count, 160);
    EXPECT_NEAR(dst[1], 44100.0f / 16000.0f, 1e-4f);
    dsp_downsample(src.data(), dst.data(), 480, 16000, 48000, &count);
    EXPECT_EQ(count, 480);
    EXPECT_EQ(dst[479], 479.0f);
    dsp_downsample(src.data(), dst.data(), 480, 0, 16000, &count);
    EXPECT_EQ(count, 0);
}

TEST(Dsp, LowpassTapsAndResponse) {
    EXPECT_EQ(dsp_lowpass_taps(48000.0f, 500.0f), 298);
    TestAudioArena arena;
    // 1 kHz passes, 15 kHz is stopped (pass band ends at 7500 Hz).
    const int n = 4800;
    std::vector<f32> low(n), high(n);
    for (int i = 0; i < n; ++i) {
        low[i] = sinf(2.0f * (f32)M_PI * 1000.0f * i / 48000.0f);
        high[i] = sinf(2.0f * (f32)M_PI * 15000.0f * i / 48000.0f);
    }
    dsp_lowpass(low.data(), n, 48000.0f, 8000.0f, 500.0f, &arena);
    dsp_lowpass(high.data(), n, 48000.0f, 8000.0f, 500.0f, &arena);
    EXPECT_NEAR(dsp_rms(low.data() + 400, n - 400), sqrtf(0.5f), 0.05f);
    EXPECT_LT(dsp_rms(high.data() + 400, n - 400), 0.05f);
}

TEST(Dsp, AutoGain) {
    AutoGain agc;
    auto_gain_init(&agc, 0, 0, 0.5f);
    EXPECT_EQ(agc.sample_rate, 48000.0f);
    EXPECT_EQ(agc.target_level, 0.12f);
    EXPECT_EQ(agc.max_gain, 30.0f);
    std::vector<f32> silence(480, 0.0f);
    auto_gain_process(&agc, silence.data(), 480);
    EXPECT_EQ(agc.level, 0.12f);
    EXPECT_EQ(agc.gain, 1.0f);
    // A quiet signal pulls the level down; the gain rises by at most 12 dB a second, up to max_gain.
    f32 previous = agc.gain;
    for (int b = 0; b < 400; ++b) {
        std::vector<f32> quiet(480);
        for (int i = 0; i < 480; ++i) quiet[i] = 0.005f * sinf((f32)i * 0.3f);
        auto_gain_process(&agc, quiet.data(), 480);
        EXPECT_LE(agc.gain, previous * expf(1.38156f * 0.01f) * 1.000001f);
        previous = agc.gain;
    }
    EXPECT_FLOAT_EQ(agc.gain, 30.0f);
    std::vector<f32> loud(480);
    for (int i = 0; i < 480; ++i) loud[i] = 0.5f * sinf((f32)i * 0.1f);
    auto_gain_process(&agc, loud.data(), 480);
    EXPECT_NEAR(dsp_peak(loud.data(), 480), 0.97f, 1e-5f);
}

TEST(SoundMatcher, SimilarityAndClassification) {
    const f32 x[3] = {1, 2, 3};
    const f32 templates[4 * 3] = {0, 0, 1, 1, 2, 4, -1, -2, -3, 2, 4, 6};
    EXPECT_FLOAT_EQ(sound_matcher_similarity(x, templates, 3, 3, nullptr, nullptr, 0, SOUND_MATCH_COSINE), 1.0f);
    EXPECT_EQ(sound_matcher_similarity(x, templates, 2, 3, nullptr, nullptr, 0, SOUND_MATCH_COSINE), 0.0f);
    const f32 same[3] = {0, 0, 1};
    EXPECT_FLOAT_EQ(sound_matcher_similarity(same, templates, 0, 3, nullptr, nullptr, 0, SOUND_MATCH_MEAN_ABS), 1.0f);
    const f32 off[3] = {1, 1, 2};
    EXPECT_NEAR(sound_matcher_similarity(off, templates, 0, 3, nullptr, nullptr, 0, SOUND_MATCH_MEAN_ABS), 0.1f, 1e-6f);
    EXPECT_NEAR(sound_matcher_similarity(off, templates, 0, 3, nullptr, nullptr, 0, SOUND_MATCH_RMS), 0.1f, 1e-6f);
    EXPECT_EQ(sound_matcher_similarity(nullptr, templates, 0, 3, nullptr, nullptr, 0, SOUND_MATCH_RMS), 0.0f);
    const f32 mean[3] = {1, 1, 1}, stdev[3] = {2, 2, 2};
    EXPECT_NEAR(sound_matcher_similarity(off, templates, 0, 3, mean, stdev, 1, SOUND_MATCH_MEAN_ABS), powf(10, -0.5f),
                1e-6f);
    EXPECT_EQ(sound_matcher_similarity(x, templates, 0, 3, nullptr, nullptr, 0, 7), 0.0f);

    f32 scores[4];
    const f32 only3[4 * 3] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 4, 6};
    const f32 negative_x[3] = {-1, -2, -3};
    EXPECT_EQ(sound_matcher_classify(x, only3, 4, 3, nullptr, nullptr, 0, SOUND_MATCH_COSINE, scores), 3);
    EXPECT_NEAR(scores[3], 1.0f, 1e-6f);
    EXPECT_EQ(sound_matcher_classify(negative_x, only3, 4, 3, nullptr, nullptr, 0, SOUND_MATCH_COSINE, scores), 0);
    for (f32 s : scores) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(sound_matcher_classify(x, only3, 0, 3, nullptr, nullptr, 0, SOUND_MATCH_COSINE, scores), -1);
    EXPECT_EQ(sound_matcher_classify(nullptr, only3, 4, 3, nullptr, nullptr, 0, SOUND_MATCH_COSINE, scores), -1);
}

std::vector<f32> tone(f32 hz, int n, int rate, f32 amp) {
    std::vector<f32> v(n);
    for (int i = 0; i < n; ++i) v[i] = amp * sinf(2.0f * (f32)M_PI * hz * i / rate);
    return v;
}

TEST(SoundMatcher, RingStrideAndTemplatesFromTheirOwnSounds) {
    TestAudioArena arena, scratch_arena;
    Allocator* scratch = &scratch_arena;
    const i32 coeffs = 12;
    SoundMatcher probe = sound_matcher_create(&arena, 48000, 0, coeffs, 26, 16000, 512, SOUND_MATCH_COSINE, 0, nullptr,
                                              nullptr, nullptr);
    EXPECT_EQ(probe.ring_capacity, 1536);
    EXPECT_EQ(probe.best_index, -1);
    // Templates: the features of a low tone, a high tone and noise.
    std::vector<f32> templates(3 * coeffs);
    std::vector<f32> noise(1536);
    u32 seed = 99;
    for (f32& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = ((f32)(seed >> 8) / 16777216.0f - 0.5f) * 0.6f;
    }
    const std::vector<f32> sounds[3] = {tone(440, 1536, 48000, 0.5f), tone(3000, 1536, 48000, 0.5f), noise};
    for (int t = 0; t < 3; ++t) sound_matcher_features(&probe, sounds[t].data(), 1536, &templates[t * coeffs], scratch);

    SoundMatcher m = sound_matcher_create(&arena, 48000, 3, coeffs, 26, 16000, 512, SOUND_MATCH_COSINE, 0,
                                          templates.data(), nullptr, nullptr);
    EXPECT_EQ(sound_matcher_update(&m, scratch), 0);
    for (int t = 0; t < 3; ++t) {
        // Stereo input: only the first channel reaches the ring.
        std::vector<f32> stereo(2 * 1536);
        for (int i = 0; i < 1536; ++i) {
            stereo[2 * i] = sounds[t][i];
            stereo[2 * i + 1] = 0.9f;
        }
        sound_matcher_push(&m, stereo.data(), 1536, 2);
        EXPECT_EQ(m.ring[5], sounds[t][5]);
        ASSERT_EQ(sound_matcher_update(&m, scratch), 1);
        EXPECT_EQ(m.updated, 1);
        const SoundMatchResult r = sound_matcher_take_result(&m);
        EXPECT_EQ(r.best_index, t);
        EXPECT_GT(r.best_score, 0.5f);
        EXPECT_NEAR(r.level, dsp_rms(sounds[t].data(), 1536), 1e-4f);
        EXPECT_EQ(m.updated, 0);
    }
    m.updated = 1;
    EXPECT_EQ(sound_matcher_update(&m, scratch), 0);
    EXPECT_EQ(m.updated, 0);
    EXPECT_EQ(m.best_index, 2);
}

TEST(SoundMatcher, FindsAKnownToneInNoiseAtItsOffset) {
    // Slide a window over noise holding a 1 kHz burst; the tone template wins only where the burst is.
    TestAudioArena arena, scratch_arena;
    const i32 coeffs = 12;
    SoundMatcher probe = sound_matcher_create(&arena, 16000, 0, coeffs, 20, 16000, 256, SOUND_MATCH_COSINE, 0, nullptr,
                                              nullptr, nullptr);
    std::vector<f32> templates(2 * coeffs);
    std::vector<f32> signal(16000), burst(256);
    u32 seed = 7;
    for (f32& s : signal) {
        seed = seed * 1664525u + 1013904223u;
        s = ((f32)(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
    }
    // The tone template is the tone over noise of another stretch.
    for (int i = 0; i < 256; ++i) burst[i] = signal[2000 + i] + 0.5f * sinf(2.0f * (f32)M_PI * 1000.0f * i / 16000.0f);
    sound_matcher_features(&probe, burst.data(), 256, &templates[0], &scratch_arena);
    sound_matcher_features(&probe, signal.data(), 256, &templates[coeffs], &scratch_arena);
    const int offset = 9984;  // a multiple of the 256-sample hop
    for (int i = 0; i < 256 * 4; ++i) signal[offset + i] += 0.5f * sinf(2.0f * (f32)M_PI * 1000.0f * i / 16000.0f);
    SoundMatcher m = sound_matcher_create(&arena, 16000, 2, coeffs, 20, 16000, 256, SOUND_MATCH_COSINE, 0,
                                          templates.data(), nullptr, nullptr);
    int first_found = -1;
    for (int at = 0; at + 256 <= 16000; at += 256) {
        sound_matcher_push(&m, signal.data() + at, 256, 1);
        sound_matcher_update(&m, &scratch_arena);
        if (m.best_index == 0 && first_found < 0) first_found = at;
    }
    EXPECT_EQ(first_found, offset);
}

TEST(Resampler, KernelAndStartUp) {
    TestAudioArena arena;
    Resampler r;
    resampler_init(&r, &arena, 16000.0f, 48000.0f);
    EXPECT_FLOAT_EQ(resampler_kernel(&r, 0.0f), 2.0f * r.cutoff);
    EXPECT_EQ(resampler_kernel(&r, 16.5f), 0.0f);
    EXPECT_EQ(resampler_kernel(&r, -17.0f), 0.0f);
    EXPECT_FLOAT_EQ(r.cutoff, 0.5f);
    std::vector<f32> ones(64, 1.0f), out(512);
    EXPECT_EQ(resampler_process(&r, ones.data(), 32, out.data(), 512), 0);
    EXPECT_GT(resampler_process(&r, ones.data(), 1, out.data(), 512), 0);
}

TEST(Resampler, ConstantSignalStaysExactlyOne) {
    TestAudioArena arena;
    const f32 rates[][2] = {{48000, 16000}, {16000, 48000}, {44100, 16000}, {44100, 48000}};
    for (const auto& rate : rates) {
        Resampler r;
        resampler_init(&r, &arena, rate[0], rate[1]);
        std::vector<f32> ones(1000, 1.0f), out(4000);
        i32 total = 0;
        for (int b = 0; b < 5; ++b) {
            const i32 n = resampler_process(&r, ones.data(), 1000, out.data(), 4000);
            for (i32 i = 0; i < n; ++i) ASSERT_NEAR(out[i], 1.0f, 1e-5f);
            total += n;
        }
        // Short only by the start-up: 32 inputs of history before the first output.
        EXPECT_NEAR(total, 5000.0 * rate[1] / rate[0], 33.0 * rate[1] / rate[0] + 2.0);
    }
}

TEST(Resampler, InputLongerThanTheHistoryIsTakenInPieces) {
    TestAudioArena arena;
    Resampler r;
    resampler_init(&r, &arena, 48000.0f, 16000.0f);
    const std::vector<f32> in = tone(440, 20000, 48000, 0.5f);
    std::vector<f32> out(resampler_max_output(&r, 20000));
    const i32 n = resampler_process(&r, in.data(), 20000, out.data(), (i32)out.size());
    EXPECT_NEAR(n, 20000 / 3, 20);
    EXPECT_LE(r.history_count, r.history_capacity);
    // The output is the tone at the new rate, delayed by nothing but its start-up.
    for (int i = 100; i < n - 100; i += 97) {
        const f32 expected = 0.5f * sinf(2.0f * (f32)M_PI * 440.0f * (i * 3 + 16) / 48000.0f);
        EXPECT_NEAR(out[i], expected, 0.02f) << i;
    }
}

}  // namespace
