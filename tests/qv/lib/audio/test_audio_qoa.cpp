#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/audio/audio_qoa.h"
#include "qv/src/lib/rng.h"
#include "tests/qv/lib/audio/audio_test_arena.h"

namespace {

enum Signal { SINE, NOISE, SILENCE, FULL_SCALE };

std::vector<i16> make_signal(Signal kind, u32 frames, u32 channels) {
    std::vector<i16> v((size_t)frames * channels);
    u32 seed = 12345;
    for (u32 i = 0; i < frames; ++i) {
        for (u32 c = 0; c < channels; ++c) {
            i32 s = 0;
            switch (kind) {
                case SINE: s = (i32)(12000.0 * sin(2.0 * M_PI * (220.0 + 110.0 * c) * i / 44100.0)); break;
                case NOISE:
                    seed = seed * 1664525u + 1013904223u;
                    s = (i32)(seed >> 16) - 32768;
                    s /= 4;
                    break;
                case SILENCE: s = 0; break;
                case FULL_SCALE: s = ((i / 50) & 1) ? 32767 : -32768; break;
            }
            v[(size_t)i * channels + c] = (i16)s;
        }
    }
    return v;
}

f64 snr_db(const std::vector<i16>& a, const i16* b) {
    f64 signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        signal += (f64)a[i] * a[i];
        const f64 d = (f64)a[i] - b[i];
        noise += d * d;
    }
    if (noise == 0.0) return 200.0;
    if (signal == 0.0) return -200.0;
    return 10.0 * log10(signal / noise);
}

struct RoundTrip {
    const char* name;
    Signal signal;
    u32 channels;
    u32 frames;
    f64 min_snr;
};

TEST(AudioQoa, RoundTripsOverAnSnrFloor) {
    const RoundTrip cases[] = {
        {"mono sine 5121", SINE, 1, 5121, 30.0},     {"stereo sine", SINE, 2, 12000, 30.0},
        {"3 channels sine", SINE, 3, 6000, 30.0},    {"8 channels sine", SINE, 8, 5121, 30.0},
        {"mono noise", NOISE, 1, 10240, 10.0},       {"stereo noise", NOISE, 2, 5121, 10.0},
        {"5 channels noise", NOISE, 5, 777, 10.0},   {"silence", SILENCE, 2, 5121, 0.0},
        {"full scale", FULL_SCALE, 1, 5121, 10.0},   {"full scale stereo", FULL_SCALE, 2, 300, 10.0},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        TestAudioArena arena;
        const std::vector<i16> pcm = make_signal(c.signal, c.frames, c.channels);
        u32 size = 0;
        u8* file = audio_qoa_encode(pcm.data(), c.frames, c.channels, 44100, &arena, &size);
        ASSERT_NE(file, nullptr);
        const u32 frames = (c.frames + 5119) / 5120;
        const u32 slices = (c.frames + 19) / 20;
        EXPECT_EQ(size, 8 + frames * 8 + frames * c.channels * 16 + slices * c.channels * 8);
        u32 out_frames = 0, out_channels = 0, out_rate = 0;
        i16* back = audio_qoa_decode(file, size, &arena, &out_frames, &out_channels, &out_rate);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(out_frames, c.frames);
        EXPECT_EQ(out_channels, c.channels);
        EXPECT_EQ(out_rate, 44100u);
        if (c.signal == SILENCE) {
            // A zero residual has no code of its own: silence comes back as the smallest steps around 0.
            for (size_t i = 0; i < pcm.size(); ++i) ASSERT_LE(abs(back[i]), 2) << i;
        } else {
            EXPECT_GE(snr_db(pcm, back), c.min_snr);
        }
    }
}

TEST(AudioQoa, EncodeSizesAndRefusals) {
    TestAudioArena arena;
    const std::vector<i16> pcm = make_signal(SINE, 5121, 1);
    u32 size = 0;
    ASSERT_NE(audio_qoa_encode(pcm.data(), 5121, 1, 44100, &arena, &size), nullptr);
    EXPECT_LE(size, 2112u);
    EXPECT_EQ(size, 8u + 2 * 8 + 2 * 16 + 257 * 8);
    std::vector<i16> nine(9 * 10);
    EXPECT_EQ(audio_qoa_encode(nine.data(), 10, 9, 44100, &arena, &size), nullptr);
    EXPECT_EQ(audio_qoa_encode(pcm.data(), 10, 1, 0, &arena, &size), nullptr);
    EXPECT_EQ(audio_qoa_encode(pcm.data(), 10, 1, 16777216, &arena, &size), nullptr);
    EXPECT_NE(audio_qoa_encode(pcm.data(), 10, 1, 16777215, &arena, &size), nullptr);
    EXPECT_EQ(audio_qoa_encode(pcm.data(), 0, 1, 44100, &arena, &size), nullptr);
}

TEST(AudioQoa, ReaderFramesSeeksAndEnds) {
    TestAudioArena arena;
    const u32 frames = 3 * 5120 - 100;
    const std::vector<i16> pcm = make_signal(SINE, frames, 2);
    u32 size = 0;
    u8* file = audio_qoa_encode(pcm.data(), frames, 2, 48000, &arena, &size);
    u32 whole_frames = 0;
    i16* whole = audio_qoa_decode(file, size, &arena, &whole_frames, nullptr, nullptr);

    QoaReader r;
    ASSERT_EQ(qoa_reader_open(&r, file, size), 1);
    EXPECT_EQ(r.frame_bytes, 4136u);
    EXPECT_EQ(r.frame_count, 3u);
    EXPECT_EQ(r.sample_rate, 48000u);
    std::vector<i16> block(2 * 5120);
    EXPECT_EQ(qoa_reader_decode_frame(&r, block.data(), 5119), 0u);
    EXPECT_EQ(r.frame_index, 0u);

    ASSERT_EQ(qoa_reader_seek(&r, 2), 1);
    EXPECT_EQ(r.offset, 8280u);
    EXPECT_EQ(qoa_reader_seek(&r, 3), 0);
    EXPECT_EQ(qoa_reader_decode_frame(&r, block.data(), 5120), 5120u - 100);
    // Every frame carries its own predictor state: the sought frame decodes as in a whole decode.
    EXPECT_EQ(memcmp(block.data(), whole + 2 * 5120 * 2, (5120 - 100) * 4), 0);
    EXPECT_EQ(qoa_reader_decode_frame(&r, block.data(), 5120), 0u);
    EXPECT_EQ(qoa_reader_decode_frame(&r, block.data(), 5120), 0u);

    ASSERT_EQ(qoa_reader_seek(&r, 0), 1);
    u32 total = 0;
    while (u32 n = qoa_reader_decode_frame(&r, block.data(), 5120)) {
        EXPECT_EQ(memcmp(block.data(), whole + (size_t)total * 2, (size_t)n * 4), 0);
        total += n;
    }
    EXPECT_EQ(total, frames);
}

TEST(AudioQoa, DamagedHeadersAndFramesAreRefusedBeforeWriting) {
    TestAudioArena arena;
    const std::vector<i16> pcm = make_signal(NOISE, 10240, 2);
    u32 size = 0;
    u8* file = audio_qoa_encode(pcm.data(), 10240, 2, 44100, &arena, &size);
    std::vector<u8> bytes(file, file + size);
    u32 frames = 0;
    QoaReader r;
    EXPECT_EQ(audio_qoa_decode(bytes.data(), 15, &arena, &frames, nullptr, nullptr), nullptr);

    {  // a declared length of 4 billion samples allocates for what the file can hold, not for the claim
        std::vector<u8> b = bytes;
        b[4] = b[5] = b[6] = b[7] = 0xFF;
        const u64 used = arena_used(arena.arena);
        i16* out = audio_qoa_decode(b.data(), size, &arena, &frames, nullptr, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(frames, 10240u);
        EXPECT_LT(arena_used(arena.arena) - used, (u64)QV_MB(1));
    }
    {  // the second frame claims another channel count
        std::vector<u8> b = bytes;
        b[8 + QOA_FRAME_BYTES(2)] = 3;
        audio_qoa_decode(b.data(), size, &arena, &frames, nullptr, nullptr);
        EXPECT_EQ(frames, 5120u);
    }
    {  // the first frame claims more than 5120 samples
        std::vector<u8> b = bytes;
        b[8 + 4] = 0x20;
        b[8 + 5] = 0x01;
        ASSERT_EQ(qoa_reader_open(&r, b.data(), size), 1);
        std::vector<i16> out(2 * 5120);
        EXPECT_EQ(qoa_reader_decode_frame(&r, out.data(), 5120), 0u);
        EXPECT_EQ(r.offset, 8u);
    }
    {  // the file is cut inside the last frame
        ASSERT_EQ(qoa_reader_open(&r, bytes.data(), size - 9), 1);
        std::vector<i16> out(2 * 5120);
        EXPECT_EQ(qoa_reader_decode_frame(&r, out.data(), 5120), 5120u);
        EXPECT_EQ(qoa_reader_decode_frame(&r, out.data(), 5120), 0u);
        EXPECT_EQ(r.frame_index, 1u);
    }
    {  // nine channels
        std::vector<u8> b = bytes;
        b[8] = 9;
        EXPECT_EQ(qoa_reader_open(&r, b.data(), size), 0);
        EXPECT_EQ(audio_qoa_decode(b.data(), size, &arena, &frames, nullptr, nullptr), nullptr);
    }
    {  // not QOA at all
        std::vector<u8> b = bytes;
        b[0] = 'x';
        EXPECT_EQ(qoa_reader_open(&r, b.data(), size), 0);
    }
}

}  // namespace
