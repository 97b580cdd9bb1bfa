// Output device on SDL's disk driver (its output file is read back) or its dummy driver.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/audio/os_audio.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Each test opens and shuts the one device of the process.
struct OsAudioTest : ::testing::Test {
    std::string output;
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    void use_disk(const char* file = nullptr) {
        output = file ? file : qv_test_make_temp_dir("audio_out") + "/out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    }
    void TearDown() override {
        os_audio_shutdown();
        os_audio_hold_render(0);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
};

std::vector<f32> ramp(u32 frames, u32 channels, f32 base) {
    std::vector<f32> v((size_t)frames * channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = base + (f32)(i % 997) / 4096.0f;
    return v;
}

TEST_F(OsAudioTest, DefaultsAndTheOpeningLine) {
    TestLogCapture log;
    EXPECT_EQ(os_audio_sample_rate(), 0u);
    os_audio_init(nullptr);
    ASSERT_TRUE(os_audio_valid());
    EXPECT_TRUE(log.has(LOG_INFO, "os", qv_test_msg(OS_AUDIO_MSG_INITIALIZED, 44100, 2, 2048))) << log.text();
    EXPECT_EQ(os_audio_sample_rate(), 44100u);
    const OsAudioDesc d = os_audio_desc_defaults(nullptr);
    EXPECT_EQ(d.packet_frames, 128);
    EXPECT_EQ(d.num_packets, 64);
    EXPECT_EQ(os_audio_frames_writable(), 8192u);
}

TEST_F(OsAudioTest, QueueAcceptsWhatFitsAndCountsPartialPackets) {
    os_audio_hold_render(1);
    os_audio_init(nullptr);
    ASSERT_TRUE(os_audio_valid());
    std::vector<f32> block = ramp(10000, 2, 0.0f);
    EXPECT_EQ(os_audio_push(block.data(), 100), 100);
    EXPECT_EQ(os_audio_frames_buffered(), 100u);
    EXPECT_EQ(os_audio_frames_writable(), 8092u);
    EXPECT_EQ(os_audio_push(block.data(), 10000), 8092);
    EXPECT_EQ(os_audio_frames_writable(), 0u);
    EXPECT_EQ(os_audio_frames_buffered(), 8192u);
    EXPECT_EQ(os_audio_push(block.data(), 10), 0);
}

TEST_F(OsAudioTest, PeakIsTakenOnce) {
    os_audio_hold_render(1);
    os_audio_init(nullptr);
    std::vector<f32> block(2 * 64, 0.25f);
    block[77] = -0.75f;
    os_audio_push(block.data(), 64);
    EXPECT_FLOAT_EQ(os_audio_take_peak(), 0.75f);
    EXPECT_EQ(os_audio_take_peak(), 0.0f);
}

TEST_F(OsAudioTest, WholeBlocksOnlyReachTheDevice) {
    use_disk();
    os_audio_hold_render(1);
    os_audio_init(nullptr);
    ASSERT_TRUE(os_audio_valid());
    // 15 packets: less than a block of 2048 frames, so the device gets silence and they wait.
    const std::vector<f32> data = ramp(2048, 2, 0.25f);
    ASSERT_EQ(os_audio_push(data.data(), 15 * 128), 15 * 128);
    os_audio_hold_render(0);
    ASSERT_TRUE(test_eventually([] { return os_audio_frames_submitted() >= 3 * 2048; }, 10000));
    EXPECT_EQ(os_audio_frames_writable(), 8192u - 15 * 128);
    EXPECT_GE(os_audio_frames_buffered(), 15u * 128);
    // The sixteenth makes a block, and it is streamed.
    ASSERT_EQ(os_audio_push(data.data() + 15 * 128 * 2, 128), 128);
    ASSERT_TRUE(test_eventually([] { return os_audio_frames_writable() == 8192u; }, 10000));
    u64 previous = 0;
    ASSERT_TRUE(test_eventually(
        [&] {
            const u64 played = os_audio_frames_played();
            EXPECT_GE(played, previous);  // never decreases
            previous = played;
            return played >= os_audio_frames_submitted() - 2048 && played > 6 * 2048;
        },
        10000));
    os_audio_shutdown();
    // The output file holds silence (ours, and the driver's own while the queue ran dry), then our
    // block, byte for byte.
    const std::string bytes = test_read_file(output);
    const size_t block_bytes = 2048 * 8;
    ASSERT_GE(bytes.size(), 3 * block_bytes);
    size_t found = std::string::npos;
    for (size_t at = 0; at + block_bytes <= bytes.size(); at += 8) {
        if (memcmp(bytes.data() + at, data.data(), block_bytes) == 0) {
            found = at;
            break;
        }
        for (size_t i = 0; i < 8; ++i) ASSERT_EQ(bytes[at + i], 0) << "before our block, at " << at + i;
    }
    EXPECT_NE(found, std::string::npos);
    EXPECT_GE(found, block_bytes);
}

TEST_F(OsAudioTest, BufferFramesMustBeAMultipleOfPacketFrames) {
    TestLogCapture log;
    OsAudioDesc d = {};
    d.buffer_frames = 2000;
    os_audio_init(&d);
    EXPECT_FALSE(os_audio_valid());
    EXPECT_TRUE(log.has(LOG_ERROR, "os", OS_AUDIO_MSG_NOT_MULTIPLE)) << log.text();
    EXPECT_EQ(os_audio_sample_rate(), 44100u);
    f32 s[2] = {};
    EXPECT_EQ(os_audio_push(s, 1), 0);
    EXPECT_EQ(os_audio_frames_writable(), 0u);
    EXPECT_EQ(os_audio_frames_submitted(), 0u);
    EXPECT_EQ(os_audio_frames_played(), 0u);
    EXPECT_EQ(os_audio_frames_buffered(), 0u);
    os_audio_shutdown();
    EXPECT_EQ(os_audio_sample_rate(), 44100u);
    // A working initialisation after the failed one.
    d.sample_rate = 22050;
    d.buffer_frames = 0;
    os_audio_init(&d);
    EXPECT_TRUE(os_audio_valid());
    os_audio_shutdown();
    EXPECT_FALSE(os_audio_valid());
    EXPECT_EQ(os_audio_frames_writable(), 0u);
    EXPECT_EQ(os_audio_sample_rate(), 22050u);
}

// A machine whose sound driver does not open: one WARN naming SDL's audio and its reason, that
// the run plays muted; no ERROR, and the device stays closed.
TEST_F(OsAudioTest, NoSoundDeviceIsOneWarningThatTheRunPlaysMuted) {
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    TestLogCapture log;
    os_audio_init(nullptr);
    EXPECT_FALSE(os_audio_valid());
    const std::string line = log.only(LOG_WARN, "os");
    const std::string head = "sdl audio: no sound device could be opened (", tail = "); the run plays muted";
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    ASSERT_GE(line.size(), head.size() + tail.size() + 1) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    f32 s[2] = {};
    EXPECT_EQ(os_audio_push(s, 1), 0);
}

TEST_F(OsAudioTest, ContractViolations) {
    OsAudioDesc d = {};
    d.num_packets = 1024;
    EXPECT_DEATH(os_audio_init(&d), "num_slots \\+ 1\\) <= AUDIO_RING_MAX_SLOTS");
    os_audio_init(nullptr);
    EXPECT_DEATH(os_audio_init(nullptr), "!_audio.valid");
    f32 s[2] = {};
    EXPECT_DEATH(os_audio_push(s, 0), "samples && \\(num_frames > 0\\)");
}

TEST_F(OsAudioTest, ARemovedDeviceIsReportedOnce) {
    // Writes to /dev/full fail, which the disk driver reports as a lost device.
    use_disk("/dev/full");
    TestLogCapture log;
    os_audio_init(nullptr);
    ASSERT_TRUE(os_audio_valid());
    ASSERT_TRUE(test_eventually([&] { return log.count(LOG_WARN, OS_AUDIO_MSG_DEVICE_LOST) > 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.count(LOG_WARN, OS_AUDIO_MSG_DEVICE_LOST), 1);
}

}  // namespace
