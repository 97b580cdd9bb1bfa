// QOA sources in memory and streamed from files, and push streams.
#include <string.h>

#include <string>

#include "qv/src/os/os_async_read.h"
#include "tests/qv/engine/audio/audio_engine_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Channel c is shifted by c radians, so the two sides of a stereo clip differ and a swapped
// channel would show.
std::vector<i16> sine(u32 frames, u32 channels) {
    std::vector<i16> v((size_t)frames * channels);
    for (u32 i = 0; i < frames; ++i) {
        for (u32 c = 0; c < channels; ++c) v[(size_t)i * channels + c] = (i16)(9000.0 * sin(0.01 * i + c));
    }
    return v;
}

struct QoaFile {
    std::string path;
    std::vector<u8> bytes;
};

// The clip's rate matches the test device, so at pitch 1 the cursor moves one source frame per
// output frame. The bytes returned are a copy, used for expected sizes.
QoaFile write_qoa(Allocator* al, u32 frames, u32 channels) {
    const std::vector<i16> pcm = sine(frames, channels);
    u32 size = 0;
    const u8* data = audio_qoa_encode(pcm.data(), frames, channels, 44100, al, &size);
    QoaFile f;
    f.bytes.assign(data, data + size);
    f.path = qv_test_make_temp_dir("qoa") + "/clip.qoa";
    test_write_file(f.path, std::string((const char*)data, size));
    return f;
}

TEST_F(AudioEngineTest, QoaFromMemoryPlaysAsItsDecodedPcm) {
    const std::vector<i16> pcm_data = sine(12000, 2);
    u32 size = 0;
    const u8* qoa = audio_qoa_encode(pcm_data.data(), 12000, 2, 44100, &allocator, &size);
    u32 frames = 0, channels = 0;
    // QOA is lossy, so the reference is the decoded clip and not the sine it came from.
    const i16* decoded = audio_qoa_decode(qoa, size, &allocator, &frames, &channels, nullptr);
    const AudioHandle a = audio_source_from_qoa(&sys, qoa, size);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(audio_source_qoa_bytes(&sys, a), size);
    const AudioHandle b = pcm(std::vector<i16>(decoded, decoded + (size_t)frames * channels), 2, 44100);
    AudioPlayParams p = {};
    // A bus for each voice keeps the two taps apart, so both can be read from one block.
    p.bus = AUDIO_BUS_SFX;
    p.loop = 1;
    audio_voice_play(&sys, a, &p);
    p.bus = AUDIO_BUS_MUSIC;
    audio_voice_play(&sys, b, &p);
    audio_bus_tap_enable(&sys, AUDIO_BUS_MUSIC, 1);
    // Across QOA frame boundaries and the loop point.
    for (int block = 0; block < 12; ++block) {
        // Twelve blocks are 12288 frames. QOA frames end at 5120 and 10240, exactly between
        // blocks, and the loop wraps 736 frames into the last one (11 x 1024 + 736 = 12000).
        const std::vector<f32> sfx = mix_tap(AUDIO_BUS_SFX, 1024);
        u32 n = 0;
        const f32* music = audio_bus_tap_get(&sys, AUDIO_BUS_MUSIC, &n);
        ASSERT_EQ(n, 1024u);
        for (u32 k = 0; k < 2048; ++k) ASSERT_NEAR(sfx[k], music[k], 1e-6f) << block << " " << k;
    }

    TestLogCapture log;
    EXPECT_EQ(audio_source_from_qoa(&sys, nullptr, 10), 0u);
    EXPECT_EQ(audio_source_from_qoa(&sys, qoa, 0), 0u);
    EXPECT_EQ(audio_source_from_qoa(&sys, (const u8*)"not a qoa stream at all", 23), 0u);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{AUDIO_MSG_QOA_EMPTY, AUDIO_MSG_QOA_EMPTY, AUDIO_MSG_QOA_NOT_QOA}));
}

TEST_F(AudioEngineTest, FileStreamOfOneFrame) {
    const QoaFile f = write_qoa(&allocator, 3000, 1);
    TestLogCapture log;
    AudioQoaFileDesc d = {f.path.c_str(), 0};
    const AudioHandle src = audio_source_from_qoa_file(&sys, &d);
    ASSERT_NE(src, 0u);
    QoaFileStream* s = audio_source_get(&sys, src)->qoa_stream;
    // 2072 bytes is a full mono QOA frame: 8 of header, 16 of predictor state and 256 slices of 8.
    // The window is two halves of 8 such frames, 33152 bytes, logged as 32 KiB.
    EXPECT_TRUE(log.has(LOG_INFO, "engine",
                        qv_test_msg(AUDIO_MSG_STREAM_OPENED, f.path, (u64)f.bytes.size() / 1024, 1u, 2072u, 32u)))
        << log.text();
    EXPECT_EQ(audio_source_qoa_bytes(&sys, src), 2u * 8 * 2072);
    // A finished read is taken in by a poll, so the test polls until none is pending before it
    // looks at the window.
    ASSERT_TRUE(test_eventually([&] {
        qoa_stream_poll(s);
        return s->pending == nullptr;
    }));
    EXPECT_EQ(s->half_count[0], 1u);
    EXPECT_EQ(s->bytes_read, f.bytes.size() - 8);
    u32 bytes = 0;
    ASSERT_NE(qoa_stream_frame(s, 0, &bytes), nullptr);
    EXPECT_EQ(bytes, f.bytes.size() - 8);  // the short last frame is cut to the end of the file
    EXPECT_EQ(s->pending, nullptr);  // nothing follows: no read-ahead
    EXPECT_EQ(qoa_stream_frame(s, 1, &bytes), nullptr);
}

// The window's halves hold eight QOA frames each and take turns: while one is played from, the
// other is refilled with the frames that follow.
TEST_F(AudioEngineTest, FileStreamReadsAheadAndCountsMisses) {
    const u32 frames = 20 * 5120 + 100;  // 21 QOA frames, the last one short
    const QoaFile f = write_qoa(&allocator, frames, 2);
    AudioQoaFileDesc d = {f.path.c_str(), (u64)f.bytes.size()};
    QoaFileStream* s = qoa_file_stream_open(&allocator, &d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame_count, 21u);
    auto settle = [&] {
        return test_eventually([&] {
            qoa_stream_poll(s);
            return s->pending == nullptr;
        });
    };
    ASSERT_TRUE(settle());
    EXPECT_EQ(s->half_count[0], 8u);
    // A frame in neither half while nothing is pending starts a read of the other half; a second
    // request meanwhile is a miss that starts nothing.
    EXPECT_EQ(qoa_stream_frame(s, 8, nullptr), nullptr);
    EXPECT_EQ(s->misses, 1);
    OsHandle* pending = s->pending;
    ASSERT_NE(pending, nullptr);
    // Frame 12 lies in the range 8..15 already being read, yet counts as a miss, because a half
    // serves frames only once its read has landed.
    EXPECT_EQ(qoa_stream_frame(s, 12, nullptr), nullptr);
    EXPECT_EQ(s->misses, 2);
    EXPECT_EQ(s->pending, pending);
    ASSERT_TRUE(settle());
    EXPECT_EQ(s->half_first[1], 8u);
    EXPECT_EQ(s->half_count[1], 8u);
    // Frames 8..15 in half 1: the read-ahead starts at frame 14 (16 - 8/4), filling half 0 from 16.
    ASSERT_NE(qoa_stream_frame(s, 13, nullptr), nullptr);
    EXPECT_EQ(s->pending, nullptr);
    ASSERT_NE(qoa_stream_frame(s, 14, nullptr), nullptr);
    ASSERT_NE(s->pending, nullptr);
    EXPECT_EQ(s->pending_frame, 16u);
    EXPECT_EQ(s->pending_half, 0u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(s->half_count[0], 5u);  // 16..20, the last one short
    u32 bytes = 0;
    ASSERT_NE(qoa_stream_frame(s, 20, &bytes), nullptr);
    // All frames before the last are full size, so frame n starts at 8 + n x frame_bytes and frame
    // 20 is what remains of the file.
    EXPECT_EQ(bytes, f.bytes.size() - 8 - 20 * s->frame_bytes);
    // Decoded through the window, every frame matches a decode of the whole file.
    u32 whole_frames = 0;
    const i16* whole = audio_qoa_decode(f.bytes.data(), (u32)f.bytes.size(), &allocator, &whole_frames, nullptr, nullptr);
    QoaVoiceDecoder* dec = qoa_decoder_create(&allocator, s, nullptr, 0, 2);
    ASSERT_NE(dec, nullptr);
    // Frame 20 is decoded without the twenty before it. A QOA frame carries its own predictor
    // state, so the result can still match the whole decode bit for bit.
    qoa_decoder_prime(dec, 20);
    ASSERT_EQ(dec->frame_count, 100u);
    // The decoded samples begin four stereo frames into the buffer, and 100 frames x 2 channels x
    // 2 bytes are compared.
    EXPECT_EQ(memcmp(dec->buffer + 4 * 2, whole + (size_t)20 * 5120 * 2, 100 * 4), 0);
    qoa_decoder_destroy(&allocator, dec);
    qoa_file_stream_close(s);
}

TEST_F(AudioEngineTest, StreamedVoiceStarvesThenPicksUp) {
    const u32 frames = 30 * 5120;
    const QoaFile f = write_qoa(&allocator, frames, 1);
    AudioQoaFileDesc d = {f.path.c_str(), 0};
    const AudioHandle src = audio_source_from_qoa_file(&sys, &d);
    ASSERT_NE(src, 0u);
    const AudioHandle v = audio_voice_play(&sys, src, nullptr);
    QoaVoiceDecoder* dec = voice(v)->decoder;
    ASSERT_NE(dec, nullptr);
    // Far ahead of the window: the decoder starves, the cursor keeps moving.
    audio_voice_seek(&sys, v, 20.0f * 5120 / 44100);
    audio_mix(&sys, 0.0f, 64);
    EXPECT_EQ(dec->starved, 1u);
    // A starved block still moves the cursor by its 64 frames, so the voice keeps its place in
    // time and does not resume where it ran dry.
    EXPECT_EQ(voice(v)->cursor >> 32, 20u * 5120 + 64);
    // Once the read lands (polled by audio_update), the next block decodes.
    QoaFileStream* s = audio_source_get(&sys, src)->qoa_stream;
    ASSERT_TRUE(test_eventually([&] {
        audio_update(&sys, 0.0f);
        audio_mix(&sys, 0.0f, 64);
        return !dec->starved;
    }, 5000));
    // The number of reads landed by now depends on timing, so the check is a lower bound of one
    // full half.
    EXPECT_GE(s->bytes_read, 8u * s->frame_bytes);
    // Releasing the source with a read still in flight waits for it before the window goes.
    audio_voice_seek(&sys, v, 0.0f);
    audio_mix(&sys, 0.0f, 64);
    // The voice holds a reference of its own, so with it gone the release below drops the last one
    // and destroys the source.
    audio_voice_free(&sys, v);
    audio_source_release(&sys, src);
    EXPECT_EQ(sys.sources.count, 0u);
}

TEST_F(AudioEngineTest, FileStreamFailures) {
    TestLogCapture log;
    const std::string missing = qv_test_make_temp_dir("qoa_missing") + "/none.qoa";
    AudioQoaFileDesc d = {missing.c_str(), 0};
    EXPECT_EQ(audio_source_from_qoa_file(&sys, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "engine", qv_test_msg(AUDIO_MSG_FILE_CANNOT_SIZE, missing)));
    // With size 0 the open has to find the file's size and fails there; with a size given it gets
    // as far as reading the header.
    d.size = 100;
    EXPECT_EQ(audio_source_from_qoa_file(&sys, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "engine", qv_test_msg(AUDIO_MSG_FILE_NO_HEADER, missing)));
    const std::string junk = qv_test_make_temp_dir("qoa_junk") + "/junk.qoa";
    test_write_file(junk, "this is not a qoa file at all");
    d.path = junk.c_str();
    d.size = 0;
    EXPECT_EQ(audio_source_from_qoa_file(&sys, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "engine", qv_test_msg(AUDIO_MSG_FILE_NOT_QOA, junk)));
    EXPECT_EQ(audio_source_from_qoa_file(&sys, nullptr), 0u);
}

TEST_F(AudioEngineTest, PushStreamSizing) {
    AudioStreamDesc d = {};
    d.sample_rate = 48000;
    d.sizing = AUDIO_STREAM_SIZE_LATENCY;
    d.latency_seconds = 0.25f;
    AudioSource* s = audio_source_get(&sys, audio_source_create_stream(&sys, &d));
    ASSERT_NE(s, nullptr);
    // 0.25 s at 48000 is a cap of 12000 frames. The ring takes twice the cap plus one spare frame:
    // (2 x 12000 + 1) x 2 bytes = 48002.
    EXPECT_EQ(s->ring.size, 48002u);
    EXPECT_EQ(s->max_queued_frames, 12000u);
    EXPECT_EQ(s->channels, 1u);
    d.latency_seconds = -3.0f;
    s = audio_source_get(&sys, audio_source_create_stream(&sys, &d));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max_queued_frames, 1u);
    EXPECT_EQ(s->ring.size, 6u);
    d.latency_seconds = 1e30f;
    s = audio_source_get(&sys, audio_source_create_stream(&sys, &d));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max_queued_frames, 48000u * 60);
    // NaN compares false against both limits, and converting it to an integer is undefined, so it
    // needs catching before the conversion. It ends at the same floor of one frame as a negative
    // latency.
    d.latency_seconds = NAN;
    s = audio_source_get(&sys, audio_source_create_stream(&sys, &d));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max_queued_frames, 1u);

    AudioStreamDesc b = {};
    b.channels = 2;
    b.capacity_bytes = 1001;
    s = audio_source_get(&sys, audio_source_create_stream(&sys, &b));
    ASSERT_NE(s, nullptr);
    // Whole stereo frames only: 1001 / 4 gives 250 frames, or 1000 bytes. Sizing by bytes sets no
    // queue cap, hence the 0 below.
    EXPECT_EQ(s->ring.size, 1000u);
    EXPECT_EQ(s->max_queued_frames, 0u);
    TestLogCapture log;
    // Seven bytes round down to one 4-byte frame, and as the ring keeps one frame free, nothing
    // could be queued.
    b.capacity_bytes = 7;
    EXPECT_EQ(audio_source_create_stream(&sys, &b), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "engine", qv_test_msg(AUDIO_MSG_STREAM_TOO_SMALL, 4ull, 4u))) << log.text();
    b.capacity_bytes = 1000;
    b.channels = 3;
    EXPECT_EQ(audio_source_create_stream(&sys, &b), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "engine", qv_test_msg(AUDIO_MSG_STREAM_CHANNELS, 3u)));
}

TEST_F(AudioEngineTest, PushStreamQueueCapAndFinish) {
    AudioStreamDesc d = {};
    d.sample_rate = 44100;
    d.sizing = AUDIO_STREAM_SIZE_LATENCY;
    d.latency_seconds = 100.0f / 44100.0f;  // cap of 100 frames
    const AudioHandle src = audio_source_create_stream(&sys, &d);
    EXPECT_EQ(audio_source_get(&sys, src)->max_queued_frames, 100u);
    const std::vector<i16> one(1, 5000), many(180, 5000);
    audio_stream_write(&sys, src, one.data(), 2);
    EXPECT_EQ(audio_stream_queued_frames(&sys, src), 1u);
    EXPECT_FALSE(audio_stream_has_data(&sys, src));
    audio_stream_write(&sys, src, one.data(), 2);
    EXPECT_TRUE(audio_stream_has_data(&sys, src));
    audio_stream_clear(&sys, src);
    EXPECT_EQ(audio_stream_queued_frames(&sys, src), 0u);
    // The ring is (2 x 100 + 1) x 2 = 402 bytes with one frame kept free, which leaves 400.
    EXPECT_EQ(audio_stream_free_bytes(&sys, src), 400u);
    // 180 frames fit in the ring though they exceed the cap, which is applied when a block is
    // mixed and not on writing.
    audio_stream_write(&sys, src, many.data(), 360);
    const AudioHandle v = audio_voice_play(&sys, src, nullptr);
    // 180 queued, 32 consumed by the block, then trimmed to the cap of 100.
    audio_mix(&sys, 0.0f, 32);
    EXPECT_EQ(audio_stream_queued_frames(&sys, src), 100u);
    EXPECT_EQ(audio_stream_dropped_frames(&sys, src), 48u);
    // Dry: silence, and the cursor waits.
    audio_mix(&sys, 0.0f, 100);
    EXPECT_EQ(audio_stream_queued_frames(&sys, src), 0u);
    std::vector<f32> tap = mix_tap(AUDIO_BUS_MASTER, 32);
    for (f32 x : tap) EXPECT_EQ(x, 0.0f);
    // Running dry does not end a voice while its stream is unfinished, since more data may come.
    ASSERT_NE(voice(v), nullptr);
    // Finished: plays what is queued, then decays its last sample over 112 frames and goes.
    audio_stream_write(&sys, src, many.data(), 20);
    audio_stream_finish(&sys, src);
    tap = mix_tap(AUDIO_BUS_MASTER, 64);
    const f32 full = 5000.0f / 32768.0f * 0.70710678f;
    EXPECT_NEAR(tap[2 * 9], full, 1e-6f);
    EXPECT_NEAR(tap[2 * 10], full, 1e-6f);  // the decay starts from the last pair
    EXPECT_NEAR(tap[2 * 11], full * 0.94f, 1e-6f);
    // The decay began at frame 10 of the block before, so 54 of its 112 frames are done and the
    // other 58 end in this block.
    mix_tap(AUDIO_BUS_MASTER, 64);
    EXPECT_EQ(voice(v), nullptr);
    // Writing to a source that is not a push stream changes nothing.
    const AudioHandle p = pcm(std::vector<i16>(10, 1), 1, 0);
    audio_stream_write(&sys, p, many.data(), 40);
    EXPECT_EQ(audio_stream_queued_frames(&sys, p), 0u);
    EXPECT_EQ(audio_stream_free_bytes(&sys, p), 0u);
}

}  // namespace
