// End-to-end runs of the shell: the stand-in game (shell_game_double.cpp) as a
// headless process, driven by scripts, recordings and signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/qv/entrypoint/shell_double_run.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/entrypoint/screenshot.h"
#include "qv/src/entrypoint/window.h"
#include "tests/support/lavapipe.h"

#include <stb/stb_image.h>
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// The value after "<key> " in a frame line.
std::string field(const std::string& line, const std::string& key) {
    const std::string padded = " " + line;
    const size_t at = padded.find(" " + key + " ");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return padded.substr(start, padded.find(' ', start) - start);
}

float dt_of(const std::string& line) {
    const uint32_t bits = (uint32_t)std::stoul(field(line, "dt"), nullptr, 16);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// The part of a frame line that an input recording reproduces: dt and the snapshot.
std::string replayable(const std::string& line) {
    return "dt " + field(line, "dt") + line.substr(line.find(" ptr "));
}

TEST(EngineRun, FrameLoopOnSeveralLaneCounts) {
    for (int lanes : {1, 4, 16}) {
        ProcessRun r = run_double({"--headless", "--lanes", std::to_string(lanes)}, {"QV_DOUBLE_QUIT_FRAME=12"});
        ASSERT_TRUE(r.exited(0)) << lanes << "\n" << r.out;
        EXPECT_TRUE(r.has("Starting with " + std::to_string(lanes) + " lanes of ")) << r.out;
        // The game asked to quit in frame 12: the request takes effect at the end of frame 13.
        ASSERT_EQ(r.frames.size(), 14u) << lanes;
        const unsigned long long mask = lanes == 64 ? ~0ull : (1ull << lanes) - 1;
        const size_t of = r.out.find("Starting with " + std::to_string(lanes) + " lanes of ");
        ASSERT_NE(of, std::string::npos) << r.out;
        const int threads = std::stoi(r.out.substr(of + std::string("Starting with " + std::to_string(lanes) + " lanes of ").size()));
        const unsigned long long job_mask = threads == 64 ? ~0ull : (1ull << threads) - 1;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const std::string& f = r.frames[i];
            EXPECT_EQ(field(f, "frame"), std::to_string(i)) << f;
            // The game's frame runs on one lane; init ran once on every default lane.
            EXPECT_EQ(field(f, "lanes"), "1") << f;
            std::ostringstream expect;
            expect << lanes << " " << std::hex << mask;
            EXPECT_EQ(f.substr(f.find(" init ") + 6, f.find(" zero") - f.find(" init ") - 6), expect.str()) << f;
            EXPECT_EQ(field(f, "done"), std::to_string(i + 1)) << f;
            // A lane job of the frame reaches every thread of the run, default lanes and wide-only ones.
            std::ostringstream job;
            job << threads << " " << std::hex << job_mask;
            EXPECT_EQ(f.substr(f.find(" job ") + 5, f.find(" size") - f.find(" job ") - 5), job.str()) << f;
            EXPECT_EQ(field(f, "zero"), "0") << f;  // the state block started zero-filled
            EXPECT_EQ(field(f, "size"), "320x200") << f;
            // The double's 5 ms headless period: every iteration after the first lasts at least that.
            if (i > 0) {
                EXPECT_GE(dt_of(f), 0.005f) << f;
            }
        }
    }
}

TEST(EngineRun, RecordedRunReplaysFrameByFrame) {
    const std::string dir = qv_test_make_temp_dir("rec");
    const std::string rec = dir + "/input.rec";
    ProcessRun a = run_double({"--headless", "--lanes", "2", "--record", rec, "--commands",
                        "0:touch_start:10,20;0.01:touch_move:30,40;0.02:touch_end:30,40;0.03:type:hi;"
                        "0.04:pad_down:A;0.05:pad_stick:left:0.5,-0.25;0.06:scroll:1,2;0.07:pad_up:A;0.09:quit"});
    ASSERT_TRUE(a.exited(0)) << a.out;
    EXPECT_TRUE(a.has("input recording: " + std::to_string(a.frames.size()) + " frames written")) << a.out;

    ProcessRun b = run_double({"--headless", "--lanes", "2", "--replay", rec, "--replay-then-quit"});
    ASSERT_TRUE(b.exited(0)) << b.out;
    EXPECT_TRUE(b.has(QV_ENGINE_MSG_REPLAY_ENDED_QUITTING)) << b.out;
    // Every recorded frame comes back with the same snapshot and dt; the frame after the stream
    // ended runs on live input and quits.
    ASSERT_EQ(b.frames.size(), a.frames.size() + 1);
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(replayable(b.frames[i]), replayable(a.frames[i])) << i;
    }
    // The recording really carried the scripted input.
    std::string all;
    for (auto& f : a.frames) all += f;
    EXPECT_NE(all.find(" ev2:1:"), std::string::npos);
    EXPECT_NE(all.find(" pad0:1:1:"), std::string::npos);
    EXPECT_NE(all.find(" ev5:"), std::string::npos);

    // With --record as well only the replay runs.
    const std::string rec2 = dir + "/unused.rec";
    ProcessRun c = run_double({"--headless", "--replay", rec, "--record", rec2, "--replay-then-quit"});
    ASSERT_TRUE(c.exited(0)) << c.out;
    EXPECT_EQ(access(rec2.c_str(), F_OK), -1);
}

// A replay that was to end the run but cannot be read ends it at once, as a failure; so does an
// unreadable one.
TEST(EngineRun, AMissingReplayThatShouldQuitEndsTheRunWithStatusOne) {
    const std::string dir = qv_test_make_temp_dir("norec");
    test_write_file(dir + "/not_a_recording.rec", "plain text, no recording");
    for (const std::string& rec : {dir + "/missing.rec", dir + "/not_a_recording.rec", dir}) {
        ProcessRun r = run_double({"--headless", "--replay", rec, "--replay-then-quit"}, {}, 20000, SIGTERM);
        EXPECT_TRUE(r.exited(1)) << rec << "\n" << r.out;
        EXPECT_TRUE(r.has(QV_ENGINE_MSG_REPLAY_UNREADABLE_QUITTING)) << r.out;
        EXPECT_LE(r.frames.size(), 2u) << rec;
    }
}

// A recording whose frames each last one second: a script replayed against it passes its end fast.
std::string write_slow_recording(const std::string& path, unsigned frames) {
    std::string bytes;
    auto u32le = [&](uint32_t v) { bytes.append((const char*)&v, 4); };
    auto f32le = [&](float v) { bytes.append((const char*)&v, 4); };
    u32le(0x43455231u);  // "1REC"
    u32le(2);
    u32le(320);
    u32le(200);
    f32le(1.0f);
    u32le(2);
    u32le(24);
    u32le(83);
    bytes += (char)0x03;  // frame time and pointer
    bytes += (char)0xFF;
    f32le(1.0f);
    f32le(0.0f);
    f32le(0.0f);
    bytes += (char)(0x80 | (frames - 1));  // the same frame again
    test_write_file(path, bytes);
    return path;
}

TEST(EngineRun, ARunPastItsScriptAborts) {
    const std::string rec = write_slow_recording(qv_test_make_temp_dir("slow") + "/slow.rec", 40);
    ProcessRun r = run_double({"--headless", "--replay", rec, "--commands", "0.5:key_down:A;2:key_up:A"});
    EXPECT_FALSE(r.exited(0)) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(SCRIPTED_COMMANDS_MSG_SCRIPTED_RUN_OVERRAN_SCRIPT, "10", "2"))) << r.out;
    // The abort came right after the clock passed 12 s, not when the recording ran out.
    EXPECT_LE(r.frames.size(), 14u);
    EXPECT_GE(r.frames.size(), 12u);
}

TEST(EngineRun, InterruptAndTerminationQuitCleanly) {
    // No script and no quit of its own: only the signal ends the run, through the normal shutdown.
    for (int sig : {SIGTERM, SIGINT}) {
        ProcessRun r = run_double({"--headless", "--lanes", "4", "--record", qv_test_make_temp_dir("sig") + "/r.rec"},
                                  {}, 300, sig);
        ASSERT_TRUE(r.exited(0)) << sig << "\n" << r.out;
        EXPECT_FALSE(r.frames.empty());
        EXPECT_TRUE(r.has("input recording: " + std::to_string(r.frames.size()) + " frames written")) << r.out;
    }
}

TEST(EngineRun, AWindowedRunCannotStartWithoutADisplay) {
    // Should a window come up after all, the script ends the run.
    ProcessRun r = run_double({"--commands", "0.1:quit"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"});
    EXPECT_TRUE(r.exited(1)) << r.out;
    EXPECT_TRUE(r.has(WINDOW_MSG_REGISTER_CLASS)) << r.out;
    EXPECT_TRUE(r.has(WINDOW_MSG_NO_DISPLAY)) << r.out;
    EXPECT_TRUE(r.frames.empty());
}

TEST(EngineRun, AScreenshotWithoutAGpuFailsInsteadOfHanging) {
    const std::string dir = qv_test_make_temp_dir("nogpu");
    ProcessRun r = run_double({"--headless", "--screenshot"}, {}, -1, SIGTERM, dir);
    EXPECT_TRUE(r.exited(1)) << r.out;
    EXPECT_TRUE(r.has(SCREENSHOT_MSG_NO_GPU)) << r.out;
    // The shot was due at frame 60: the run ends at the end of that frame.
    EXPECT_EQ(r.frames.size(), 61u);
    struct stat st;
    EXPECT_NE(stat((dir + "/out/screenshot_commands.png").c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// Windowed runs (on an X server of their own, on lavapipe, validated: see tests/CMakeLists.txt)

bool windowed_runs_enabled() {
    const char* v = getenv("QV_SHELL_WINDOW_TEST");
    return v && v[0] == '1';
}

// Every pixel of the PNG within tolerance of the colour.
void expect_png_colour(const std::string& path, int width, int height, const unsigned char rgb[3], int tolerance) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << path;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    int off = 0;
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c) off += abs((int)px[i * 4 + c] - (int)rgb[c]) > tolerance;
    }
    stbi_image_free(px);
    EXPECT_EQ(off, 0) << path;
}

// No ERROR line: the validation layer's messages are logged as errors.
bool no_errors(const ProcessRun& r) { return r.out.find(" ERROR ") == std::string::npos; }

TEST(EngineRunWindowed, ScreenshotRunWritesTheImageAndThePlacement) {
    if (!windowed_runs_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
    test_use_lavapipe();
    const std::string dir = qv_test_make_temp_dir("windowed");
    const std::vector<std::string> env = {"LOCALAPPDATA=" + dir + "/data"};
    ProcessRun r = run_double({"--lanes", "2", "--screenshot"}, env, -1, SIGTERM, dir);
    ASSERT_TRUE(r.exited(0)) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(SCREENSHOT_MSG_SAVED, "out/screenshot_commands.png", 320u, 200u))) << r.out;
    EXPECT_TRUE(no_errors(r)) << r.out;
    const unsigned char magenta[3] = {255, 0, 255};
    expect_png_colour(dir + "/out/screenshot_commands.png", 320, 200, magenta, 1);
    const std::string placement = dir + "/data/qv_shell_double/window.dat";
    const std::string saved = test_read_file(placement);
    ASSERT_EQ(saved.size(), 64u);
    u32 length = 0;
    memcpy(&length, saved.data(), 4);
    EXPECT_EQ(length, 44u);

    // A bad placement is ignored: the run starts as usual and saves a good one again.
    std::string bad = saved;
    const i32 far_away[4] = {40000, 40000, 40320, 40200};
    memcpy(&bad[28], far_away, sizeof far_away);
    for (const std::string& contents : {bad, std::string("short"), std::string(64, '\0')}) {
        test_write_file(placement, contents);
        ProcessRun again = run_double({"--commands", "0.05:quit"}, env, -1, SIGTERM, dir);
        ASSERT_TRUE(again.exited(0)) << again.out;
        EXPECT_TRUE(no_errors(again)) << again.out;
        EXPECT_EQ(test_read_file(placement).size(), 64u);
        EXPECT_NE(test_read_file(placement), bad);
    }
}

// A game that draws nothing into its window still gets its screenshot: the frame presents a
// cleared back buffer instead of nothing, so the read arrives (it used to time out).
TEST(EngineRunWindowed, AScreenshotOfAWindowNothingDrewIntoIsBlack) {
    if (!windowed_runs_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
    test_use_lavapipe();
    const std::string dir = qv_test_make_temp_dir("undrawn");
    for (const char* shot : {"--screenshot", "--screenshot-full"}) {
        ProcessRun r = run_double({shot}, {"LOCALAPPDATA=" + dir + "/data", "QV_DOUBLE_CLEAR=none"}, -1, SIGTERM, dir);
        ASSERT_TRUE(r.exited(0)) << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(SCREENSHOT_MSG_SAVED, "out/screenshot_commands.png", 320u, 200u))) << r.out;
        EXPECT_TRUE(no_errors(r)) << r.out;
        const unsigned char black[3] = {0, 0, 0};
        expect_png_colour(dir + "/out/screenshot_commands.png", 320, 200, black, 0);
    }
}

// A scripted resize resizes the window itself: the screenshot after it, due in the same frame,
// waits for the window's size to reach the engine and the swap chain and has the new size, all of
// it the game's colour; the shot before it keeps the size it was asked at; the window shrinks and
// grows, and the game's frames carry each size. All five entries are due at once, as a loaded
// machine's long frames make a script's entries: each still waits for the one before it.
TEST(EngineRunWindowed, AScriptedResizeResizesTheWindowAndTheNextScreenshotHasTheNewSize) {
    if (!windowed_runs_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
    test_use_lavapipe();
    const std::string dir = qv_test_make_temp_dir("resized");
    ProcessRun r = run_double({"--commands", "0.05:screenshot:out/before.png;0.05:resize:200,120;0.05:screenshot:out/small.png;"
                                             "0.05:resize:400,260;0.05:screenshot:out/large.png;0.2:quit"},
                              {"LOCALAPPDATA=" + dir + "/data", "QV_DOUBLE_CLEAR=010"}, -1, SIGTERM, dir);
    ASSERT_TRUE(r.exited(0)) << r.out;
    EXPECT_TRUE(no_errors(r)) << r.out;
    const unsigned char green[3] = {0, 255, 0};
    expect_png_colour(dir + "/out/before.png", 320, 200, green, 1);
    expect_png_colour(dir + "/out/small.png", 200, 120, green, 1);
    expect_png_colour(dir + "/out/large.png", 400, 260, green, 1);
    EXPECT_EQ(double_frame_sizes(r), (std::vector<std::string>{"320x200", "200x120", "400x260"})) << r.out;
}

TEST(EngineRunWindowed, ALostDeviceEndsTheRunWithExitCodeOne) {
    if (!windowed_runs_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
    test_use_lavapipe();
    const std::string dir = qv_test_make_temp_dir("lost");
    for (const char* lanes : {"1", "4"}) {
        ProcessRun r = run_double({"--lanes", lanes}, {"LOCALAPPDATA=" + dir + "/data", "QV_DOUBLE_LOSE_FRAME=5"}, -1,
                                  SIGTERM, dir);
        EXPECT_TRUE(r.exited(1)) << lanes << "\n" << r.out;
        EXPECT_TRUE(r.has(QV_ENGINE_MSG_DEVICE_LOST)) << r.out;
        // The frame that lost it still ends; no frame runs after it.
        EXPECT_EQ(r.frames.size(), 6u) << lanes << "\n" << r.out;
        EXPECT_EQ(r.out.find("watchdog"), std::string::npos) << r.out;
    }
}

TEST(EngineRunWindowed, LimitedScreenshotIsBoxDownsampled) {
    if (!windowed_runs_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
    test_use_lavapipe();
    const std::string dir = qv_test_make_temp_dir("limited");
    // Red: a shot that swapped red and blue on the way through the GPU downsample would be blue.
    ProcessRun r = run_double({"--commands", "0.05:screenshot:out/small.png:100;0.05:key_down:A;0.5:quit"},
                              {"LOCALAPPDATA=" + dir + "/data", "QV_DOUBLE_CLEAR=100"}, -1, SIGTERM, dir);
    ASSERT_TRUE(r.exited(0)) << r.out;
    // 320 x 200 with its longest side limited to 100: 100 x 63.
    EXPECT_TRUE(r.has(qv_test_msg(SCREENSHOT_MSG_SAVED, "out/small.png", 100u, 63u))) << r.out;
    EXPECT_TRUE(no_errors(r)) << r.out;
    const unsigned char red[3] = {255, 0, 0};
    expect_png_colour(dir + "/out/small.png", 100, 63, red, 1);
    // Input reaches the game through the windowed path too.
    bool key_seen = false;
    for (const std::string& f : r.frames) key_seen |= f.find(" ev0:0") != std::string::npos;
    EXPECT_TRUE(key_seen);

    // Shots one after another each downsample their own capture.
    ProcessRun two = run_double({"--commands", "0.05:screenshot:out/a.png:160;0.3:screenshot:out/b.png:64;0.6:quit"},
                                {"LOCALAPPDATA=" + dir + "/data", "QV_DOUBLE_CLEAR=011"}, -1, SIGTERM, dir);
    ASSERT_TRUE(two.exited(0)) << two.out;
    EXPECT_TRUE(no_errors(two)) << two.out;
    const unsigned char cyan[3] = {0, 255, 255};
    expect_png_colour(dir + "/out/a.png", 160, 100, cyan, 1);
    expect_png_colour(dir + "/out/b.png", 64, 40, cyan, 1);
}

#ifdef QV_LIT_SCENE_DOUBLE_PATH
// The renderer's lit test scene drawn into the window by renderer_update: the --screenshot image
// is the offscreen frame's reference image (|difference| <= 3/255, at most 0.1 % of the pixels
// outside it).
TEST(EngineRunWindowed, TheLitSceneScreenshotEqualsTheOffscreenFrame) {
    if (!windowed_runs_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
    test_use_lavapipe();
    const std::string dir = qv_test_make_temp_dir("lit");
    for (const char* lanes : {"1", "3"}) {
        ProcessRun r = run_program(QV_LIT_SCENE_DOUBLE_PATH, {"--lanes", lanes, "--screenshot"},
                                   {"LOCALAPPDATA=" + dir + "/data"}, {}, -1, SIGTERM, 120000, dir);
        ASSERT_TRUE(r.exited(0)) << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(SCREENSHOT_MSG_SAVED, "out/screenshot_commands.png", 256u, 144u))) << r.out;
        EXPECT_TRUE(no_errors(r)) << r.out;
        int w = 0, h = 0, n = 0, rw = 0, rh = 0;
        unsigned char* shot = stbi_load((dir + "/out/screenshot_commands.png").c_str(), &w, &h, &n, 4);
        const std::string reference = qv_test_source_path("tests/qv/engine/rendering/reference/lit_scene_1x.png");
        unsigned char* ref = stbi_load(reference.c_str(), &rw, &rh, &n, 4);
        ASSERT_NE(shot, nullptr);
        ASSERT_NE(ref, nullptr);
        ASSERT_EQ(w, rw);
        ASSERT_EQ(h, rh);
        int outliers = 0;
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                if (abs((int)shot[i * 4 + c] - (int)ref[i * 4 + c]) > 3) {
                    ++outliers;
                    break;
                }
        stbi_image_free(shot);
        stbi_image_free(ref);
        EXPECT_LE(outliers, w * h / 1000) << lanes << " lanes: " << outliers << " pixels differ by more than 3/255";
    }
}
#endif

}  // namespace
