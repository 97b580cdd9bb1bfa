/*
 * Builds small RIFF/WAVE files in memory and checks how the reader and the writer of 16-bit PCM
 * treat them. The helpers nest: little-endian integers make a fmt body, bodies are wrapped as
 * chunks, and the chunks are wrapped in the outer header, so a test can damage one layer and keep
 * the others well formed. The parse tests compare both the returned descriptor and the log
 * messages. The encode tests go the other way, from samples to bytes, and read the result back
 * through the same parser.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/audio/audio_wav.h"
#include "tests/qv/lib/audio/audio_test_arena.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Appends the lowest byte first, as RIFF requires, whatever the host's byte order: 1000 (0x3E8)
// becomes E8 03 00 00.
void put_u32(std::string* s, u32 v) {
    for (int i = 0; i < 4; ++i) s->push_back((char)(v >> (8 * i)));
}
void put_u16(std::string* s, u16 v) {
    s->push_back((char)v);
    s->push_back((char)(v >> 8));
}
// The default of declared is a sentinel for "use the real body size", so a chunk cannot claim
// exactly 0xFFFFFFFF bytes here. A different value lets the header lie about the body. An odd body
// gets a zero pad byte that the size field does not count: "12345" declares 5 and occupies 6.
std::string chunk(const char* id, const std::string& body, u32 declared = 0xFFFFFFFFu) {
    std::string s(id, 4);
    put_u32(&s, declared == 0xFFFFFFFFu ? (u32)body.size() : declared);
    s += body;
    if (body.size() & 1) s.push_back(0);
    return s;
}
std::string fmt_body(u16 format, u16 channels, u32 rate, u16 bits) {
    std::string s;
    put_u16(&s, format);
    put_u16(&s, channels);
    put_u32(&s, rate);
    // Bytes per frame, with the division rounding down: 2 channels of 16 bits give 4, and 1
    // channel of 12 bits gives 1. The partial-byte case therefore has a nonzero alignment and must
    // be refused for its bit depth.
    const u16 align = (u16)(channels * bits / 8);
    put_u32(&s, rate * align);
    put_u16(&s, align);
    put_u16(&s, bits);
    return s;
}
std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header but counts the four bytes of "WAVE", hence
    // the + 4.
    put_u32(&s, (u32)chunks.size() + 4);
    return s + "WAVE" + chunks;
}

struct ParseCase {
    const char* name;
    std::string file;
    i32 ok;
    std::string warning;  // the last WARN expected ("" for none)
    u32 frames;
};

TEST(AudioWav, ParseTable) {
    const std::string stereo = fmt_body(1, 2, 44100, 16);
    const std::string data4000(4000, '\x01');
    // The header promises 1000 bytes and 8 follow. At 4 bytes per stereo frame the clamped result
    // is 2 frames.
    std::string clamped = riff(chunk("fmt ", stereo) + chunk("data", std::string(8, 0), 1000));
    // The two numbers of the MISSING message tell whether fmt and data were found. "data before
    // fmt" expects 0 and 1 although a fmt chunk follows, so the walk has to stop at the data
    // chunk.
    const ParseCase cases[] = {
        {"eleven bytes", std::string(11, 'R'), 0, qv_test_msg(AUDIO_WAV_MSG_TOO_SMALL, 11u), 0},
        {"not riff", std::string("RIFX") + std::string(8, 0), 0, AUDIO_WAV_MSG_BAD_RIFF, 0},
        {"not wave", std::string("RIFF\0\0\0\0WAVX", 12), 0, AUDIO_WAV_MSG_BAD_WAVE, 0},
        {"float format", riff(chunk("fmt ", fmt_body(3, 1, 48000, 32)) + chunk("data", "abcd")), 0,
         qv_test_msg(AUDIO_WAV_MSG_UNSUPPORTED, 3u), 0},
        {"fmt too small", riff(chunk("fmt ", std::string(14, 0)) + chunk("data", "ab")), 0, AUDIO_WAV_MSG_FMT_TOO_SMALL,
         0},
        {"odd chunk skipped with pad", riff(chunk("fmt ", stereo) + chunk("junk", "12345") + chunk("data", data4000)), 1,
         "", 1000},
        {"data before fmt", riff(chunk("data", "abcd") + chunk("fmt ", stereo)), 0,
         qv_test_msg(AUDIO_WAV_MSG_MISSING, 0u, 1u), 0},
        {"empty data at the very end is not seen", riff(chunk("fmt ", stereo) + chunk("data", "")), 0,
         qv_test_msg(AUDIO_WAV_MSG_MISSING, 1u, 0u), 0},
        {"zero channels", riff(chunk("fmt ", fmt_body(1, 0, 44100, 16)) + chunk("data", "abcd")), 0,
         qv_test_msg(AUDIO_WAV_MSG_BAD_LAYOUT, 0u, 16u), 0},
        {"partial-byte depth", riff(chunk("fmt ", fmt_body(1, 1, 44100, 12)) + chunk("data", "abcd")), 0,
         qv_test_msg(AUDIO_WAV_MSG_BAD_LAYOUT, 1u, 12u), 0},
        {"data past the end is clamped", clamped, 1, qv_test_msg(AUDIO_WAV_MSG_DATA_CLAMPED, 1000ull, 8ull), 2},
        // A skipped chunk declaring nearly 4 GiB must end the walk, not wrap it back into the file.
        {"huge skipped chunk", riff(chunk("fmt ", stereo) + chunk("junk", "", 0xFFFFFFF0u) + chunk("data", "abcd")), 0,
         qv_test_msg(AUDIO_WAV_MSG_MISSING, 1u, 0u), 0},
        {"fmt body past the end", riff(chunk("fmt ", "abcd", 16)), 0, AUDIO_WAV_MSG_FMT_PAST_END, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestLogCapture log;
        WavPcmDesc d = {};
        EXPECT_EQ(wav_parse((const u8*)c.file.data(), (u32)c.file.size(), &d), c.ok);
        EXPECT_EQ(d.valid, (u32)c.ok);
        if (c.ok) {
            EXPECT_EQ(d.frames, c.frames);
            // The samples must point into the file's own bytes, so a descriptor is usable only
            // while the parsed buffer lives.
            EXPECT_GE((const u8*)d.samples, (const u8*)c.file.data());
            EXPECT_LE((const u8*)d.samples + d.data_bytes, (const u8*)c.file.data() + c.file.size());
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.has(LOG_WARN, "lib", c.warning)) << log.text();
        } else {
            EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
        }
    }
}

TEST(AudioWav, FloatFormatLogsItsLayoutFirst) {
    const std::string f = riff(chunk("fmt ", fmt_body(3, 1, 48000, 32)) + chunk("data", "abcd"));
    TestLogCapture log;
    WavPcmDesc d = {};
    EXPECT_EQ(wav_parse((const u8*)f.data(), (u32)f.size(), &d), 0);
    const std::vector<std::string> m = log.messages();
    // The count matters as much as the order: the layout line comes first, then the refusal, and
    // nothing else.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], qv_test_msg(AUDIO_WAV_MSG_FORMAT, 1u, 48000u, 32u));
    EXPECT_EQ(m[1], qv_test_msg(AUDIO_WAV_MSG_UNSUPPORTED, 3u));
}

TEST(AudioWav, EncodeWritesTheCanonicalHeaderAndReadsBack) {
    TestAudioArena arena;
    std::vector<i16> pcm(100);
    // Runs from -15000 to 14700, so both signs go through the round trip.
    for (int i = 0; i < 100; ++i) pcm[i] = (i16)(i * 300 - 15000);
    WavPcmDesc d;
    wav_desc_mono16(&d, pcm.data(), 100, 22050);
    EXPECT_EQ(d.byte_rate, 44100u);
    WavFile f = wav_encode(&d, &arena);
    // 44 header bytes plus 100 samples of 2 bytes. The RIFF size below is 8 less, 236, and the
    // data id sits at 36 after 12 bytes of RIFF header, 8 of chunk header and 16 of fmt body.
    ASSERT_EQ(f.size, 244u);
    u32 riff_size;
    memcpy(&riff_size, f.data + 4, 4);
    EXPECT_EQ(riff_size, 236u);
    EXPECT_EQ(memcmp(f.data, "RIFF", 4), 0);
    EXPECT_EQ(memcmp(f.data + 36, "data", 4), 0);

    WavPcmDesc back = {};
    ASSERT_EQ(wav_parse(f.data, f.size, &back), 1);
    EXPECT_EQ(back.frames, 100u);
    EXPECT_EQ(back.sample_rate, 22050u);
    EXPECT_EQ(memcmp(back.samples, pcm.data(), 200), 0);

    WavPcmDesc* copy = wav_desc_mono16_copy(pcm.data(), 100, 8000, &arena);
    ASSERT_NE(copy, nullptr);
    // Unlike wav_desc_mono16, the copying form must not refer to the caller's samples.
    EXPECT_NE(copy->samples, pcm.data());
    EXPECT_EQ(memcmp(copy->samples, pcm.data(), 200), 0);
}

TEST(AudioWav, WriteRefusesASmallBuffer) {
    i16 pcm[4] = {};
    WavPcmDesc d;
    wav_desc_mono16(&d, pcm, 4, 8000);
    // One byte short of the 44 + 4 * 2 = 52 needed. The refusal returns 0 and logs both sizes, and
    // the exact fit below must succeed.
    u8 out[51];
    TestLogCapture log;
    EXPECT_EQ(wav_write(&d, out, sizeof out), 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "lib"), qv_test_msg(AUDIO_WAV_MSG_BUFFER_SMALL, 52ull, 51u));
    u8 fits[52];
    EXPECT_EQ(wav_write(&d, fits, sizeof fits), 52u);
}

}  // namespace
