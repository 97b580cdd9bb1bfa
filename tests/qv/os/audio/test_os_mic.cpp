// Microphone capture and the microphone stream on SDL's disk driver, whose input file is the microphone.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/audio/mic_stream.h"
#include "qv/src/os/audio/os_mic.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

struct OsMicTest : ::testing::Test {
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    // Sample i of the input file is i x 2^-21, exact in a float, so every sample names its place.
    void use_input(u32 samples, f32 constant = -1.0f, const char* delay_ms = "1") {
        std::vector<f32> v(samples);
        for (u32 i = 0; i < samples; ++i) v[i] = constant >= 0.0f ? constant : (f32)i / 2097152.0f;
        const std::string path = qv_test_make_temp_dir("mic") + "/in.raw";
        test_write_file(path, std::string((const char*)v.data(), v.size() * 4));
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", path.c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", (qv_test_make_temp_dir("mic_out") + "/out.raw").c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", delay_ms, 1);
    }
    void TearDown() override {
        os_mic_stop();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIODELAY");
    }
};

TEST_F(OsMicTest, AskingForProcessingFallsBackToRawCapture) {
    use_input(48000);
    TestLogCapture log;
    EXPECT_EQ(os_mic_supported(), 1);
    EXPECT_EQ(os_mic_sample_rate(), 0u);
    EXPECT_EQ(os_mic_available(), 0u);
    ASSERT_EQ(os_mic_start(nullptr), 1);
    EXPECT_EQ(os_mic_active(), 1);
    EXPECT_EQ(os_mic_sample_rate(), 48000u);
    EXPECT_TRUE(log.has(LOG_INFO, "os", qv_test_msg(OS_MIC_MSG_STARTED, "raw", 48000u))) << log.text();
    EXPECT_EQ(os_mic_start(nullptr), 1);  // already running
    os_mic_stop();
    EXPECT_EQ(os_mic_active(), 0);
    EXPECT_EQ(os_mic_sample_rate(), 0u);
    f32 x;
    EXPECT_EQ(os_mic_read(&x, 1), 0u);
    EXPECT_EQ(os_mic_supported(), 1);
}

TEST_F(OsMicTest, OverflowKeepsTheNewest128000) {
    use_input(2000000);
    const OsMicDesc raw = {};
    ASSERT_EQ(os_mic_start(&raw), 1);
    ASSERT_TRUE(test_eventually([] { return os_mic_available() == OS_MIC_RING_CAPACITY; }, 20000));
    // Full. One sample read leaves room for one: the next block the capture takes in fills the ring
    // again and pushes the rest of its length out at the oldest end (counted in what arrives, not
    // in how long the capture is given).
    f32 oldest = -1.0f;
    ASSERT_EQ(os_mic_read(&oldest, 1), 1u);
    ASSERT_TRUE(test_eventually([] { return os_mic_available() == OS_MIC_RING_CAPACITY; }, 20000));
    std::vector<f32> got(OS_MIC_RING_CAPACITY + 10);
    const u32 n = os_mic_read(got.data(), (i32)got.size());
    ASSERT_GE(n, OS_MIC_RING_CAPACITY);
    // The oldest samples went: the first one read is past the one after the sample read alone, and
    // the rest follow it in order.
    const f64 first = (f64)got[0] * 2097152.0;
    EXPECT_GT(first, (f64)oldest * 2097152.0 + 1.0);
    for (u32 i = 1; i < OS_MIC_RING_CAPACITY; ++i) {
        if (got[i] == 0.0f) break;  // the file ran out: the driver goes on with silence
        ASSERT_EQ((f64)got[i] * 2097152.0, first + i) << i;
    }
    EXPECT_LE(os_mic_available(), OS_MIC_RING_CAPACITY);
}

TEST_F(OsMicTest, StreamResamplesToTheAskedRate) {
    use_input(480000, 0.5f, "10");
    MicStream mic = {};
    MicStreamDesc d = {};
    d.sample_rate = 16000;
    ASSERT_EQ(mic_stream_open(&mic, &d), 1);
    EXPECT_EQ(mic_stream_is_active(&mic), 1);
    EXPECT_EQ(mic_stream_sample_rate(&mic), 16000u);
    EXPECT_EQ(mic.passthrough, 0);
    EXPECT_FLOAT_EQ(mic.ratio, 3.0f);
    ASSERT_TRUE(test_eventually([] { return os_mic_available() >= 9000; }, 10000));
    const u32 device = os_mic_available();
    const u32 available = mic_stream_available(&mic);
    EXPECT_NEAR((f64)available, device / 3.0, 400.0);
    std::vector<f32> out(2000);
    const i32 n = mic_stream_read(&mic, out.data(), 2000);
    ASSERT_GT(n, 1000);
    for (i32 i = 0; i < n; ++i) ASSERT_NEAR(out[i], 0.5f, 1e-5f) << i;

    // The same rate again does nothing; a new rate rebuilds the resampler on the next query.
    mic_stream_set_rate(&mic, 16000);
    EXPECT_EQ(mic.configured, 1);
    mic_stream_set_rate(&mic, 24000);
    EXPECT_EQ(mic.configured, 0);
    EXPECT_EQ(mic_stream_sample_rate(&mic), 24000u);
    EXPECT_FLOAT_EQ(mic.ratio, 2.0f);
    mic_stream_close(&mic);
    EXPECT_EQ(mic_stream_is_active(&mic), 0);
    EXPECT_EQ(mic_stream_read(&mic, out.data(), 10), 0);

    // Passed through when the rates agree; a restart at the old pair keeps the resampler's memory.
    d.sample_rate = 0;
    ASSERT_EQ(mic_stream_open(&mic, &d), 1);
    EXPECT_EQ(mic_stream_sample_rate(&mic), 48000u);
    EXPECT_EQ(mic.passthrough, 1);
    mic_stream_close(&mic);
    f32* history = mic.resampler.history;
    d.sample_rate = 24000;
    ASSERT_EQ(mic_stream_open(&mic, &d), 1);
    EXPECT_EQ(mic_stream_sample_rate(&mic), 24000u);
    EXPECT_EQ(mic.resampler.history, history);
    mic_stream_close(&mic);
}

}  // namespace
