// Mixer blocks read through the bus taps and compared with references worked out here.
#include <string.h>

#include "tests/qv/engine/audio/audio_engine_fixture.h"

namespace {

const f32 kPanCentre = 0.70710678f;  // cos(pi/4)

TEST_F(AudioEngineTest, LoopPointReadsAcrossTheEnd) {
    const std::vector<i16> s = audio_test_ramp(10, 1, -9000, 2000);
    AudioPlayParams p = {};
    p.loop = 1;
    const AudioHandle v = audio_voice_play(&sys, pcm(s, 1, 0), &p);
    const std::vector<f32> tap = mix_tap(AUDIO_BUS_MASTER, 25);
    // Pitch 1 at the device rate lands on whole frames: each output is its frame, under the gain ramp.
    for (int j = 0; j < 25; ++j) {
        const f32 gain = kPanCentre * (f32)(j + 1) / 25.0f;
        ASSERT_NEAR(tap[2 * j], s[j % 10] / 32768.0f * gain, 1e-5f) << j;
        ASSERT_NEAR(tap[2 * j + 1], s[j % 10] / 32768.0f * gain, 1e-5f) << j;
    }
    EXPECT_EQ(voice(v)->cursor, (u64)5 << 32);
    // Half a frame in, the interpolation takes frames 9, 0, 1 and 2 across the loop point.
    voice(v)->cursor = ((u64)9 << 32) | 0x80000000u;
    voice(v)->step = 0;
    const std::vector<f32> half = mix_tap(AUDIO_BUS_MASTER, 4);
    const f32 p0 = s[8] / 32768.0f, p1 = s[9] / 32768.0f, p2 = s[0] / 32768.0f, p3 = s[1] / 32768.0f;
    const f32 t = 0.5f;
    const f32 expected = (((1.5f * (p1 - p2) + 0.5f * (p3 - p0)) * t + (p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3)) * t +
                          0.5f * (p2 - p0)) * t + p1;
    EXPECT_NEAR(half[6], expected * kPanCentre, 1e-5f);
}

// At a pitch off the whole step, every frame is the cubic of its four neighbours, up to the data's
// edges (frame 0 reads frame 0 twice, the last frames clamp) and into the tail.
TEST_F(AudioEngineTest, OffPaceVoiceInterpolatesEveryFrameToTheEnd) {
    const std::vector<i16> s = audio_test_ramp(40, 2, -12000, 700);
    AudioPlayParams p = {};
    p.pitch = 1.37f;
    const AudioHandle v = audio_voice_play(&sys, pcm(s, 2, 0), &p);
    const u64 step = voice(v)->step;
    const std::vector<f32> tap = mix_tap(AUDIO_BUS_MASTER, 40);
    u64 cursor = 0;
    int checked = 0;
    for (int j = 0; j < 40 && (cursor >> 32) < 40; ++j, ++checked) {
        const i32 i = (i32)(cursor >> 32);
        const f32 t = (f32)(cursor & 0xFFFFFFFFull) * (1.0f / 4294967296.0f);
        const f32 gain = kPanCentre * (f32)(j + 1) / 40.0f;
        for (u32 c = 0; c < 2; ++c) {
            const f32 expected = audio_pcm_sample_cubic(s.data(), 2, 40, i, t, c, 0) * gain;
            ASSERT_NEAR(tap[2 * j + c], expected, 1e-6f) << j << " " << c;
        }
        cursor += step;
    }
    EXPECT_EQ(checked, 30);  // 29 x 1.37 < 40 <= 30 x 1.37: the rest of the block is the tail
}

TEST_F(AudioEngineTest, EndOfDataDecaysThenFrees) {
    const AudioHandle v = audio_voice_play(&sys, pcm(std::vector<i16>(5, 16384), 1, 0), nullptr);
    std::vector<f32> tap = mix_tap(AUDIO_BUS_MASTER, 64);
    const f32 last = 0.5f * kPanCentre;
    EXPECT_NEAR(tap[2 * 4], last * 5.0f / 64.0f, 1e-6f);
    // Frame 5 on: the held last pair times 0.94 per frame.
    f32 g = 1.0f;
    for (int j = 5; j < 64; ++j) {
        ASSERT_NEAR(tap[2 * j], 0.5f * g * kPanCentre * (f32)(j + 1) / 64.0f, 1e-6f) << j;
        g *= 0.94f;
    }
    ASSERT_NE(voice(v), nullptr);
    tap = mix_tap(AUDIO_BUS_MASTER, 64);
    EXPECT_NEAR(tap[0], 0.5f * g * kPanCentre, 1e-6f);
    // The 112th decay frame falls in this block (frames 59 .. 122 of the decay are 64..127): freed after it.
    EXPECT_EQ(voice(v), nullptr);
    f32 gain = 1.0f;
    int frames = 0;
    while (gain >= 0.001f) {
        gain *= 0.94f;
        ++frames;
    }
    EXPECT_EQ(frames, 112);
}

TEST_F(AudioEngineTest, PitchAndRateSetTheStep) {
    const AudioHandle fast = audio_voice_play(&sys, pcm(std::vector<i16>(5000, 100), 1, 0), nullptr);
    AudioPlayParams p = {};
    p.pitch = 2.0f;
    const AudioHandle twice = audio_voice_play(&sys, pcm(std::vector<i16>(5000, 100), 1, 0), &p);
    const AudioHandle half = audio_voice_play(&sys, pcm(std::vector<i16>(5000, 100), 1, 22050), nullptr);
    audio_mix(&sys, 0.0f, 100);
    EXPECT_EQ(voice(fast)->cursor, (u64)100 << 32);
    EXPECT_EQ(voice(twice)->cursor, (u64)200 << 32);
    EXPECT_EQ(voice(half)->cursor, (u64)50 << 32);
}

TEST_F(AudioEngineTest, SpatialPanningAndDistance) {
    AudioPlayParams p = {};
    p.spatial = 1;
    p.atten = AUDIO_ATTEN_LINEAR;
    const AudioHandle src = pcm(std::vector<i16>(5000, 100), 1, 0);
    const AudioHandle at = audio_voice_play(&sys, src, &p);
    p.position = vec3{52.5f, 0.0f, 0.0f};  // along the right vector of the default listener
    const AudioHandle right = audio_voice_play(&sys, src, &p);
    p.position = vec3{-20.0f, 0.0f, 0.0f};
    p.atten = AUDIO_ATTEN_NONE;
    const AudioHandle left = audio_voice_play(&sys, src, &p);
    audio_mix(&sys, 0.0f, 16);
    EXPECT_FLOAT_EQ(voice(at)->target_left, 1.0f);
    EXPECT_FLOAT_EQ(voice(at)->target_right, 1.0f);
    EXPECT_NEAR(voice(right)->distance_gain, 0.2375f, 1e-6f);
    EXPECT_NEAR(voice(right)->target_left, 0.2f * 0.2375f, 1e-6f);
    EXPECT_NEAR(voice(right)->target_right, 0.2375f, 1e-6f);
    EXPECT_NEAR(voice(left)->target_left, 1.0f, 1e-6f);
    EXPECT_NEAR(voice(left)->target_right, 0.2f, 1e-6f);
    // A listener turned round hears the right-hand voice on the left.
    const vec3 back = {0, 0, 1};
    audio_set_listener(&sys, nullptr, &back, nullptr);
    audio_mix(&sys, 0.0f, 16);
    EXPECT_NEAR(voice(right)->target_left, 0.2375f, 1e-6f);
}

TEST_F(AudioEngineTest, AttenuationTable) {
    struct Case {
        i32 model;
        f32 d, min, max, expected;
    };
    const Case cases[] = {
        {AUDIO_ATTEN_LINEAR, 52.5f, 5, 100, 0.2375f},  {AUDIO_ATTEN_LINEAR, 100, 5, 100, 0.0f},
        {AUDIO_ATTEN_LINEAR, 150, 5, 100, 0.0f},       {AUDIO_ATTEN_LINEAR, 2, 5, 100, 0.98f},
        {AUDIO_ATTEN_INVERSE, 10, 5, 100, 0.5f * 0.9f}, {AUDIO_ATTEN_EXP, 10, 5, 100, 0.5f * 0.9f},
        {AUDIO_ATTEN_NONE, 500, 5, 100, 1.0f},         {AUDIO_ATTEN_INVERSE, 50, 7, 7, 1.0f},
        {AUDIO_ATTEN_LINEAR, 50, 7, 7, 1.0f},          {AUDIO_ATTEN_EXP, 50, 7, 7, 1.0f},
        {9, 10, 5, 100, 0.5f * 0.9f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(audio_attenuation(c.model, c.d, c.min, c.max), c.expected, 1e-6f) << c.model << " " << c.d;
    }
}

TEST_F(AudioEngineTest, SoftClipAndSmallGains) {
    EXPECT_FLOAT_EQ(audio_soft_clip(1.65f), 0.9862875f);
    EXPECT_FLOAT_EQ(audio_soft_clip(7.0f), 0.9862875f);
    EXPECT_FLOAT_EQ(audio_soft_clip(-2.0f), -0.9862875f);
    EXPECT_FLOAT_EQ(audio_soft_clip(0.5f), 0.4225f);
    EXPECT_NEAR(audio_soft_clip(1.6499f), 0.9862875f, 1e-3f);
    EXPECT_FLOAT_EQ(audio_spatial_gain(1.0f, 0.2f), 1.0f);
    EXPECT_FLOAT_EQ(audio_spatial_gain(-1.0f, 0.2f), 0.2f);
    EXPECT_NEAR(audio_pan_gain_left(-1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(audio_pan_gain_right(-1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(audio_pan_gain_right(0.0f), kPanCentre, 1e-6f);
    // Loud input never leaves the clipped ceiling times the output scale.
    AudioPlayParams p = {};
    p.volume = 8.0f;
    audio_voice_play(&sys, pcm(std::vector<i16>(1000, 32767), 1, 0), &p);
    audio_mix(&sys, 0.0f, 128);
    audio_mix(&sys, 0.0f, 128);
    for (u32 k = 0; k < 256; ++k) EXPECT_NEAR(sys.output[k], 0.9862875f * 0.95f, 1e-6f);
}

TEST_F(AudioEngineTest, FadeEvaluation) {
    AudioFade f = {};
    b32 finished = 1;
    EXPECT_EQ(audio_fade_eval(&f, 5.0, &finished), 0.0f);
    EXPECT_EQ(finished, 0u);
    audio_fade_start(&f, 1.0f, 0.0f, 2.0f, 10.0);
    EXPECT_FLOAT_EQ(audio_fade_eval(&f, 11.0, &finished), 0.5f);
    EXPECT_EQ(finished, 0u);
    EXPECT_EQ(audio_fade_eval(&f, 12.0, &finished), 0.0f);
    EXPECT_EQ(finished, 1u);
    EXPECT_EQ(f.active, 0u);
    audio_fade_start(&f, 0.2f, 0.8f, -3.0f, 1.0);
    EXPECT_EQ(f.end, 1.0);
    EXPECT_FLOAT_EQ(audio_fade_eval(&f, 1.0, &finished), 0.8f);
}

TEST_F(AudioEngineTest, FortyVoicesLimitedToThirtyTwo) {
    const AudioHandle src = pcm(std::vector<i16>(10000, 1000), 1, 0);
    std::vector<AudioHandle> v(40);
    for (int i = 0; i < 40; ++i) {
        AudioPlayParams p = {};
        // Ten quiet voices (equal loudness among themselves), thirty louder.
        p.volume = i < 10 ? 0.1f : 0.5f + 0.01f * (f32)(i % 7);
        p.virtual_mode = i < 3 ? AUDIO_VIRTUAL_STOP : (i < 6 ? AUDIO_VIRTUAL_ADVANCE : AUDIO_VIRTUAL_HOLD);
        v[i] = audio_voice_play(&sys, src, &p);
    }
    // One of the loud ones is paused: never a candidate, never one of the 32.
    audio_voice_set_paused(&sys, v[39], 1, 0.0f);
    audio_mix(&sys, 0.0f, 64);  // audibility is measured in this block
    audio_mix(&sys, 0.0f, 64);
    // 29 loud voices and 3 of the quiet ones are heard: the earliest started among equals.
    std::vector<int> heard;
    for (int i = 0; i < 39; ++i) {
        if (voice(v[i]) && voice(v[i])->cursor > 0 && voice(v[i])->gain_left > 0.0f) heard.push_back(i);
    }
    EXPECT_EQ(sys.max_active_voices, 32u);
    int quiet_heard = 0;
    for (int i : heard) quiet_heard += i < 10;
    EXPECT_EQ(heard.size(), 32u);
    EXPECT_EQ(quiet_heard, 3);
}

TEST_F(AudioEngineTest, LimitedOutVoicesFollowTheirVirtualModes) {
    AudioInitDesc d = {};
    d.max_active_voices = 1;
    init(&d);
    const AudioHandle src = pcm(std::vector<i16>(10000, 1000), 1, 0);
    AudioPlayParams loud = {};
    loud.volume = 1.0f;
    audio_voice_play(&sys, src, &loud);
    AudioPlayParams q = {};
    q.volume = 0.1f;
    q.virtual_mode = AUDIO_VIRTUAL_HOLD;
    const AudioHandle hold = audio_voice_play(&sys, src, &q);
    q.virtual_mode = AUDIO_VIRTUAL_ADVANCE;
    const AudioHandle advance = audio_voice_play(&sys, src, &q);
    q.virtual_mode = AUDIO_VIRTUAL_STOP;
    const AudioHandle stop = audio_voice_play(&sys, src, &q);
    audio_mix(&sys, 0.0f, 64);  // the loud voice is heard; the others are limited out
    audio_mix(&sys, 0.0f, 64);
    EXPECT_EQ(voice(hold)->cursor, 0u);
    EXPECT_EQ(voice(advance)->cursor, (u64)128 << 32);
    EXPECT_EQ(voice(stop), nullptr);
}

void double_it(void* user, f32* samples, u32 frames, u32) {
    for (u32 i = 0; i < 2 * frames; ++i) samples[i] *= 2.0f;
    *(int*)user += 1;
}

TEST_F(AudioEngineTest, TapsHoldTheRawBusBeforeHooksAndGain) {
    const AudioHandle src = pcm(std::vector<i16>(10000, 3277), 1, 0);
    AudioPlayParams p = {};
    p.bus = AUDIO_BUS_SFX;
    audio_voice_play(&sys, src, &p);
    p.bus = AUDIO_BUS_MUSIC;
    audio_voice_play(&sys, src, &p);
    int calls = 0;
    audio_set_bus_callback(&sys, AUDIO_BUS_SFX, double_it, &calls);
    audio_set_bus_callback(&sys, 9, double_it, &calls);  // ignored
    audio_set_bus_volume(&sys, AUDIO_BUS_SFX, 0.5f);
    audio_set_bus_volume(&sys, AUDIO_BUS_MUSIC, 0.0f);
    audio_bus_tap_enable(&sys, AUDIO_BUS_MUSIC, 1);
    mix_tap(AUDIO_BUS_SFX, 32);
    const std::vector<f32> sfx = mix_tap(AUDIO_BUS_SFX, 32);
    const f32 full = 3277.0f / 32768.0f * kPanCentre;
    for (f32 x : sfx) EXPECT_NEAR(x, full, 1e-6f);
    EXPECT_EQ(calls, 2);
    u32 frames = 0;
    const f32* music = audio_bus_tap_get(&sys, AUDIO_BUS_MUSIC, &frames);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(frames, 32u);
    EXPECT_NEAR(music[10], full, 1e-6f);
    // The output: sfx doubled by its hook, times its gain 0.5; music silenced by its volume.
    EXPECT_NEAR(sys.output[10], audio_soft_clip(full) * 0.95f, 1e-6f);
    EXPECT_EQ(audio_bus_tap_get(&sys, AUDIO_BUS_UI, &frames), nullptr);
    EXPECT_EQ(frames, 0u);
    audio_bus_tap_enable(&sys, AUDIO_BUS_MUSIC, 0);
    EXPECT_EQ(audio_bus_tap_get(&sys, AUDIO_BUS_MUSIC, &frames), nullptr);
    // A bus fade moves the gain over the clock, and the volume is the target at once.
    audio_bus_fade(&sys, AUDIO_BUS_MUSIC, 1.0f, 1.0f);
    EXPECT_EQ(sys.bus_volumes[AUDIO_BUS_MUSIC], 1.0f);
    audio_mix(&sys, 0.25f, 32);
    EXPECT_NEAR(sys.bus_gains[AUDIO_BUS_MUSIC], 0.25f, 1e-6f);
    audio_mix(&sys, 1.0f, 32);
    EXPECT_EQ(sys.bus_gains[AUDIO_BUS_MUSIC], 1.0f);
}

TEST_F(AudioEngineTest, SendBufferAndEmptyBlocks) {
    // Nothing playing and no hook: mixed but not submitted; no frames: only the taps reset.
    audio_mix(&sys, 0.1f, 64);
    EXPECT_EQ(sys.frames_mixed, 64u);
    EXPECT_EQ(sys.frames_submitted, 0u);
    EXPECT_EQ(sys.last_submit_ns, 0u);
    mix_tap(AUDIO_BUS_MASTER, 16);
    const f64 clock = sys.clock;
    audio_mix(&sys, 0.5f, 0);
    audio_mix(&sys, 0.5f, -3);
    EXPECT_EQ(sys.clock, clock);
    u32 frames = 7;
    EXPECT_NE(audio_bus_tap_get(&sys, AUDIO_BUS_MASTER, &frames), nullptr);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(sys.frames_mixed, 80u);

    int calls = 0;
    audio_set_send_callback(&sys, double_it, &calls);
    AudioPlayParams p = {};
    p.send = 0.5f;
    p.bus = AUDIO_BUS_UI;
    audio_voice_play(&sys, pcm(std::vector<i16>(10000, 3277), 1, 0), &p);
    audio_mix(&sys, 0.0f, 32);
    audio_mix(&sys, 0.0f, 32);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sys.frames_submitted, 64u);
    const f32 full = 3277.0f / 32768.0f * kPanCentre;
    // Bus (gain 1) plus the send doubled by its hook: 1 + 2 x 0.5.
    EXPECT_NEAR(sys.output[20], audio_soft_clip(2.0f * full) * 0.95f, 1e-6f);
}

}  // namespace
