// One audio system over an arena on the dummy device, and sample helpers.
#pragma once

#include <math.h>
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/audio/os_audio.h"
#include "qv/src/os/os_async_read.h"
#include "tests/support/lane_context.h"

struct AudioEngineTest : ::testing::Test {
    Arena* arena = nullptr;
    Allocator allocator;
    AudioSystem sys;
    TestLaneScope lane;

    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        os_read_queue_init();  // file streams read through the queue, as after platform start-up
        arena = QV_ARENA_CREATE(QV_MB(256), 0);
        arena_allocator(&allocator, arena);
        init(nullptr);
    }
    void init(const AudioInitDesc* desc) { audio_init(&sys, &allocator, desc); }
    void TearDown() override {
        os_audio_shutdown();
        arena_destroy(arena);
    }
    // A PCM source of the given interleaved samples at rate (0: the device rate).
    AudioHandle pcm(const std::vector<i16>& samples, u32 channels, u32 rate) {
        WavPcmDesc d = {};
        d.format = 1;
        d.channels = (u16)channels;
        d.sample_rate = rate;
        d.bits_per_sample = 16;
        d.samples = samples.data();
        d.data_bytes = (u32)(samples.size() * 2);
        d.frames = (u32)(samples.size() / channels);
        return audio_source_from_pcm(&sys, &d, &allocator);
    }
    AudioVoice* voice(AudioHandle v) { return audio_voice_get(&sys, v); }
    // Mixes one block with taps on every bus and returns bus `bus`'s copy.
    std::vector<f32> mix_tap(i32 bus, u32 frames, f32 dt = 0.0f) {
        audio_bus_tap_enable(&sys, bus, 1);
        audio_mix(&sys, dt, (i32)frames);
        u32 n = 0;
        const f32* tap = audio_bus_tap_get(&sys, bus, &n);
        EXPECT_EQ(n, frames);
        return tap ? std::vector<f32>(tap, tap + 2 * n) : std::vector<f32>();
    }
};

inline std::vector<i16> audio_test_ramp(u32 frames, u32 channels, i32 base, i32 step) {
    std::vector<i16> v((size_t)frames * channels);
    for (u32 i = 0; i < frames; ++i) {
        for (u32 c = 0; c < channels; ++c) v[(size_t)i * channels + c] = (i16)(base + (i32)i * step + (i32)c * 1000);
    }
    return v;
}
