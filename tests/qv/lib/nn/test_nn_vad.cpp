// Voice-activity detection over a toy model, and the speech gate.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/lib/nn/vad.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// The toy detector: its probability is the last sample of the window (the frame's last sample),
// and every frame adds 1 to each state value, which shows whether the state is carried.
NnPlan toy_vad_plan() {
    NnPlanWriter w;
    // The window holds 576 samples: 64 carried over from the previous frame, then the 512 new
    // ones.
    const u32 input = w.input("input", {576});
    const u32 state = w.input("state", {256});
    const u32 output = w.output("output", {1});
    const u32 next = w.output("stateN", {256});
    // The view's offset is in bytes: 575 * 4 = 2300 is the last of the 576 floats, which is sample
    // 511 of the newest frame.
    const u32 last = w.view(input, 575 * 4, {1});
    const u32 one = w.weight({1.0f});
    w.op(NN_OP_COPY, {last}, {output});
    // The sum goes to a separate output, so the count in vad.state grows only when the detector
    // feeds stateN back in as the next frame's state.
    w.op(NN_OP_ADD, {state}, {next}, {0, 1, 0, 2}, {one});
    return w.finish();
}

// A clip of `frames` frames whose frame j has probability p[j] (its last sample).
std::vector<f32> clip_of(const std::vector<f32>& p, u32 extra = 0) {
    // Samples other than the last of each frame stay 0, since the toy model reads no others;
    // `extra` appends zeros after the last whole frame.
    std::vector<f32> s(p.size() * 512 + extra, 0.0f);
    for (size_t j = 0; j < p.size(); j++) s[j * 512 + 511] = p[j];
    return s;
}

// A loaded detector for one test. The lane member exists before the constructor body loads the
// plan, and members are destroyed after the destructor body, so the shutdown still has both lane
// and plan.
struct VadFixture {
    Vad vad{};
    NnPlan plan = toy_vad_plan();
    TestLaneScope lane;
    VadFixture() {
        VadDesc d{};
        vad_init(&vad, &d);
        // ASSERT_TRUE returns from the function and so cannot be used in a constructor; a failed
        // load is recorded and the test goes on.
        EXPECT_TRUE(vad_load_plan(&vad, plan.bytes(), plan.size));
    }
    ~VadFixture() { vad_shutdown(&vad); }
    std::vector<VadSegment> segments(const std::vector<f32>& clip, u32 capacity = 16) {
        std::vector<VadSegment> out(capacity);
        // The buffer has full capacity while it is being filled and is then cut to the returned
        // count, so size() in the tests is the number of segments found.
        out.resize(vad_segments(&vad, clip.data(), (u32)clip.size(), out.data(), capacity));
        return out;
    }
};

// Expands runs of {frame count, probability} into one value per frame: {{2, 0.9f}, {1, 0.0f}}
// gives 0.9, 0.9, 0.
std::vector<f32> frames(std::initializer_list<std::pair<u32, f32>> runs) {
    std::vector<f32> p;
    for (const auto& r : runs) p.insert(p.end(), r.first, r.second);
    return p;
}

}  // namespace

// Kept outside the anonymous namespace so that argument-dependent lookup finds it from inside
// gtest's comparison templates.
static bool operator==(const VadSegment& a, const VadSegment& b) { return a.start == b.start && a.end == b.end; }

TEST(Vad, DefaultsAreWrittenBackAndNaNTakesThem) {
    VadDesc d{};
    // NaN compares unequal to everything, so the check for 0.5 below would fail if it got through;
    // the explicit 0.2 must survive beside it.
    d.threshold = NAN;
    d.neg_threshold = 0.2f;
    Vad vad{};
    vad_init(&vad, &d);
    EXPECT_EQ(d.sample_rate, 16000u);
    EXPECT_EQ(d.threshold, 0.5f);
    EXPECT_EQ(d.neg_threshold, 0.2f);
    EXPECT_EQ(vad.threshold, 0.5f);
    // The frame size stays 0 until a plan is loaded, so it also tells whether the detector can
    // run.
    EXPECT_EQ(vad_frame_size(&vad), 0u);
    VadDesc again{8000, 0.9f, 0.1f};
    vad_init(&vad, &again);  // already initialised: nothing changes
    EXPECT_EQ(vad.sample_rate, 16000u);
    vad_shutdown(&vad);
    EXPECT_EQ(vad.initialized, 0u);
}

TEST(Vad, WithoutAPlanNothingIsDetected) {
    Vad vad{};
    TestLogCapture log;
    EXPECT_FALSE(vad_load_plan(&vad, nullptr, 10));
    EXPECT_EQ(log.only(LOG_ERROR, "lib"), VAD_MSG_NO_PLAN);
    EXPECT_EQ(vad.initialized, 0u);  // a load without bytes changes nothing
    // Each frame would score 1.0 with the toy plan, so the zeros below come from the missing plan
    // and not from quiet audio.
    const std::vector<f32> clip = clip_of(std::vector<f32>(20, 1.0f));
    VadSegment seg[4];
    EXPECT_EQ(vad_process_frame(&vad, clip.data(), 512), 0.0f);
    EXPECT_EQ(vad_segments(&vad, clip.data(), (u32)clip.size(), seg, 4), 0u);
}

TEST(Vad, BadPlansAreRefusedWithTheirReason) {
    TestLaneScope lane;
    Vad vad{};
    TestLogCapture log;
    // Bytes that are no plan at all, and a real plan cut short: refused before anything is read.
    std::vector<u8> junk(300, 0xAB);
    EXPECT_FALSE(vad_load_plan(&vad, junk.data(), (u32)junk.size()));
    EXPECT_TRUE(log.has(LOG_ERROR, "lib", VAD_MSG_PLAN_REJECTED));
    // Unlike a load with a null pointer, a load with bytes initialises the detector even when it
    // refuses them.
    EXPECT_EQ(vad.initialized, 1u);
    NnPlan good = toy_vad_plan();
    log.clear();
    // The bytes are intact and only the stated size is 16 short, so the refusal has to come from
    // checking that size.
    EXPECT_FALSE(vad_load_plan(&vad, good.bytes(), good.size - 16));
    EXPECT_TRUE(log.has(LOG_ERROR, "lib", VAD_MSG_PLAN_REJECTED));
    EXPECT_EQ(vad_frame_size(&vad), 0u);
    // A plan without the detector's bindings.
    NnPlanWriter w;
    // This plan is well formed and has an "input" of the right size, but no state, stateN or
    // output, so it gets past the plan check and fails on the bindings.
    const u32 x = w.input("input", {576});
    const u32 y = w.output("y", {1});
    w.op(NN_OP_COPY, {x}, {y});
    NnPlan other = w.finish();
    log.clear();
    EXPECT_FALSE(vad_load_plan(&vad, other.bytes(), other.size));
    EXPECT_TRUE(log.has(LOG_ERROR, "lib", VAD_MSG_PLAN_BINDINGS));
    EXPECT_EQ(vad.context, nullptr);
    log.clear();
    // Earlier refusals leave nothing behind that blocks a good plan on the same detector.
    EXPECT_TRUE(vad_load_plan(&vad, good.bytes(), good.size));
    EXPECT_TRUE(log.has(LOG_INFO, "lib", qv_test_msg(VAD_MSG_PLAN_LOADED, 512u)));
    EXPECT_EQ(vad_frame_size(&vad), 512u);
    vad_shutdown(&vad);
}

TEST(Vad, FramesCarryContextAndStateUntilReset) {
    VadFixture f;
    std::vector<f32> frame(512);
    // Each sample equals its own index, so a value in the window tells which frame sample landed
    // there: 448 at the front is 512 - 64.
    for (u32 i = 0; i < 512; i++) frame[i] = (f32)i;
    EXPECT_EQ(vad_process_frame(&f.vad, frame.data(), 512), 511.0f);
    EXPECT_EQ(vad_process_frame(&f.vad, frame.data(), 512), 511.0f);
    EXPECT_EQ(f.vad.state[0], 2.0f);
    EXPECT_EQ(f.vad.window[0], 448.0f);  // the end of the previous frame leads the window
    // Any other frame size is refused and leaves the window alone.
    const std::vector<f32> before(f.vad.window, f.vad.window + 576);
    // The 0 here is the refusal, not a score; the model does not run, so the state stays at 2.
    EXPECT_EQ(vad_process_frame(&f.vad, frame.data(), 480), 0.0f);
    EXPECT_EQ(std::vector<f32>(f.vad.window, f.vad.window + 576), before);
    EXPECT_EQ(f.vad.state[0], 2.0f);
    vad_reset(&f.vad);
    EXPECT_EQ(f.vad.state[0], 0.0f);
    EXPECT_EQ(f.vad.window[0], 0.0f);
}

TEST(Vad, ShortClipsHaveNoSegments) {
    VadFixture f;
    EXPECT_TRUE(f.segments(std::vector<f32>(511, 1.0f)).empty());
    // 1000 samples hold one whole frame and 488 left over, far less speech than the eight frames
    // that are enough below.
    EXPECT_TRUE(f.segments(std::vector<f32>(1000, 1.0f)).empty());
    VadSegment seg;
    const std::vector<f32> clip = clip_of(std::vector<f32>(30, 1.0f));
    // The clip is speech throughout, so only the capacity of 0 keeps the count at 0.
    EXPECT_EQ(vad_segments(&f.vad, clip.data(), (u32)clip.size(), &seg, 0), 0u);
}

TEST(Vad, SpeechThroughoutIsOneSegmentOverTheWholeClip) {
    VadFixture f;
    const std::vector<f32> clip(10000, 1.0f);
    const auto segs = f.segments(clip);
    ASSERT_EQ(segs.size(), 1u);
    // 19 * 512 = 9728, so 272 samples are never scored; speech still open at the end runs to the
    // clip's length, not to the last whole frame.
    EXPECT_EQ(segs[0], (VadSegment{0, 10000}));
    EXPECT_EQ(f.vad.state[0], 19.0f);  // only the 19 whole frames ran, from a cleared state
    // The same clip gives the same result and a state of 19 instead of 38, because each call
    // clears the state first.
    EXPECT_EQ(f.segments(clip)[0], (VadSegment{0, 10000}));
    EXPECT_EQ(f.vad.state[0], 19.0f);
}

TEST(Vad, RegionsShorterThanTheMinimumSpeechAreDropped) {
    VadFixture f;
    // Seven frames are 3584 samples, or 224 ms at 16 kHz, and are dropped; eight are 4096, or 256
    // ms, and are kept. The minimum lies between the two.
    EXPECT_TRUE(f.segments(clip_of(frames({{10, 0.0f}, {7, 0.9f}, {20, 0.0f}}))).empty());
    const auto kept = f.segments(clip_of(frames({{10, 0.0f}, {8, 0.9f}, {20, 0.0f}})));
    ASSERT_EQ(kept.size(), 1u);
    // Speech covers samples 5120 to 9216, and 480 samples (30 ms) of padding on each side give
    // 4640 to 9696.
    EXPECT_EQ(kept[0], (VadSegment{10 * 512 - 480, 18 * 512 + 480}));
    EXPECT_EQ(kept[0].end - kept[0].start, 5056u);
}

TEST(Vad, ShortDipsAndMiddlingDipsDoNotSplit) {
    VadFixture f;
    struct Case {
        const char* what;
        std::vector<f32> p;
        size_t segments;
    };
    // Four silent frames last 128 ms yet do not split. That fits silence measured from the start
    // of the first silent frame to the start of the current one: 3 * 32 = 96 ms for four frames,
    // 128 ms for five.
    const Case cases[] = {
        {"4 silent frames (under 100 ms of silence)", frames({{12, 0.9f}, {4, 0.1f}, {12, 0.9f}, {10, 0.0f}}), 1},
        {"5 silent frames split", frames({{12, 0.9f}, {5, 0.1f}, {12, 0.9f}, {10, 0.0f}}), 2},
        {"a long dip to 0.4", frames({{12, 0.9f}, {30, 0.4f}, {12, 0.9f}, {10, 0.0f}}), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(f.segments(clip_of(c.p)).size(), c.segments) << c.what;
    // The segments of a split come back in order and padded without overlapping.
    const auto two = f.segments(clip_of(cases[1].p));
    ASSERT_EQ(two.size(), 2u);
    // Speech starts at sample 0, so there is no room for padding in front; the end is 6144 + 480 =
    // 6624. The next speech starts at 17 * 512 = 8704, leaving a gap even after padding.
    EXPECT_EQ(two[0], (VadSegment{0, 12 * 512 + 480}));
    EXPECT_LT(two[0].end, two[1].start);
}

TEST(Vad, CapacityKeepsTheFirstSegments) {
    VadFixture f;
    const auto p = frames({{10, 0.9f}, {10, 0.0f}, {10, 0.9f}, {10, 0.0f}, {10, 0.9f}, {10, 0.0f}});
    EXPECT_EQ(f.segments(clip_of(p)).size(), 3u);
    const auto one = f.segments(clip_of(p), 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (VadSegment{0, 10 * 512 + 480}));
}

TEST(Vad, SilenceFraction) {
    VadFixture f;
    const auto p = frames({{20, 0.0f}, {20, 0.9f}});
    const std::vector<f32> clip = clip_of(p);
    // Speech from frame 20 padded back by 480 samples, to the end of the clip.
    const f32 speech = (f32)(20 * 512 + 480) / (f32)clip.size();
    // The clip has 20480 samples and padded speech covers 10720 of them, about 0.523, so the
    // silence is about 0.477.
    EXPECT_FLOAT_EQ(vad_silence_fraction(&f.vad, clip.data(), (u32)clip.size()), 1.0f - speech);
    // An empty clip reports 0, not a division by zero and not full silence.
    EXPECT_EQ(vad_silence_fraction(&f.vad, clip.data(), 0), 0.0f);
    const std::vector<f32> quiet(5000, 0.0f);
    EXPECT_EQ(vad_silence_fraction(&f.vad, quiet.data(), 5000), 1.0f);
}

TEST(VadGate, StartsAfterTwoFramesAndEndsAfterTwenty) {
    VadGate g;
    VadGateDesc d{};
    vad_gate_init(&g, &d);
    EXPECT_EQ(d.min_silence_ms, 640u);
    // A frame is 512 samples at 16 kHz, or 32 ms, so 640 ms of silence makes 20 frames.
    EXPECT_EQ(g.speech_frames, 2u);
    EXPECT_EQ(g.silence_frames, 20u);
    EXPECT_EQ(vad_gate_update(&g, 0.6f), VAD_GATE_NONE);
    EXPECT_EQ(vad_gate_update(&g, 0.3f), VAD_GATE_NONE);  // the run starts over
    // A value equal to the start threshold counts as speech, so two frames at exactly 0.5 are
    // enough to start.
    EXPECT_EQ(vad_gate_update(&g, 0.5f), VAD_GATE_NONE);
    EXPECT_EQ(vad_gate_update(&g, 0.5f), VAD_GATE_START);
    for (u32 i = 0; i < 19; i++) EXPECT_EQ(vad_gate_update(&g, 0.1f), VAD_GATE_NONE) << i;
    EXPECT_EQ(vad_gate_update(&g, 0.35f), VAD_GATE_NONE);  // at the off threshold the silence run restarts
    // Only values below 0.35 count as silence. The 19 frames before the restart no longer count,
    // so 20 new ones are needed.
    for (u32 i = 0; i < 19; i++) EXPECT_EQ(vad_gate_update(&g, 0.34f), VAD_GATE_NONE) << i;
    EXPECT_EQ(vad_gate_update(&g, 0.34f), VAD_GATE_END);
    EXPECT_EQ(g.active, 0u);
    // Set active without a reported start: still ends after the silence frames.
    vad_gate_set_active(&g);
    for (u32 i = 0; i < 19; i++) EXPECT_EQ(vad_gate_update(&g, 0.0f), VAD_GATE_NONE);
    EXPECT_EQ(vad_gate_update(&g, 0.0f), VAD_GATE_END);
    vad_gate_clear(&g);
    // One loud frame after a clear is the first of the two a start needs, so nothing is reported.
    EXPECT_EQ(vad_gate_update(&g, 0.9f), VAD_GATE_NONE);
}

TEST(VadGate, FramesForIsAtLeastOne) {
    EXPECT_EQ(vad_frames_for(64, 32), 2u);
    // A time shorter than one frame still gives one frame, and so does a frame length of 0, which
    // cannot be divided by.
    EXPECT_EQ(vad_frames_for(10, 32), 1u);
    EXPECT_EQ(vad_frames_for(100, 0), 1u);
    VadGateDesc d{0.7f, NAN, 10, 0, 0};
    // NaN takes the default of 0.35, the same off threshold a zeroed descriptor gets, while the 10
    // ms that was given is kept.
    EXPECT_EQ(vad_gate_desc_defaults(&d).off_threshold, 0.35f);
    EXPECT_EQ(vad_gate_desc_defaults(&d).min_speech_ms, 10u);
}
