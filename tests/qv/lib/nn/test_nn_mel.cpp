// Log-mel spectrogram: silent windows, frames against a direct transform, sliding windows,
// budgets, and all-lane ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "qv/src/lib/nn/nn_mel.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"

namespace {

// Holds one context together with its allocator, random filters and output matrix. Members are
// destroyed after the destructor body, so the context goes first and the live count then shows
// whether it gave back all it allocated.
struct Mel {
    CountingAllocator alloc;
    std::vector<f32> filters = random_values(NN_MEL_CHANNELS * NN_MEL_BINS, 0.0f, 0.01f, 11);
    std::vector<f32> out = std::vector<f32>(NN_MEL_VALUES);
    NnMelContext* mel = nullptr;
    // Zero lanes creates the context in a single-lane scope. Other counts create it inside
    // run_lanes, and its slot count follows the lanes running there.
    explicit Mel(u32 lanes = 0) {
        if (lanes == 0) {
            TestLaneScope lane;
            mel = nn_mel_create(filters.data(), &alloc.iface);
        } else {
            run_lanes(lanes, [&](u32 slot) {
                // Slot 0 alone creates; otherwise every lane would overwrite the one shared
                // pointer.
                if (slot == 0) mel = nn_mel_create(filters.data(), &alloc.iface);
            });
        }
    }
    ~Mel() {
        nn_mel_destroy(mel);
        EXPECT_EQ(alloc.live, 0);
    }
    // Stops on the first nonzero result: 1 when the tick finishes the window, 2 when nothing was
    // pending. The default budget exceeds the 3001 units a full window takes, so one tick is
    // enough.
    void run(u32 budget = 100000) {
        TestLaneScope lane;
        while (nn_mel_tick(mel, budget) == 0) {
        }
    }
    // The log values as they were before the rescale, stored channel by channel: frame t of
    // channel c is at c * NN_MEL_FRAMES + t.
    std::vector<f32> raw() const { return std::vector<f32>(mel->mel, mel->mel + NN_MEL_VALUES); }
};

// Frame t's log-mel values straight from the definition, in double precision.
std::vector<double> direct_frame(const std::vector<f32>& audio, const std::vector<f32>& filters, u32 t) {
    // Half a 400-sample frame is added on either side, so frame t is centred on audio[160 * t].
    // Samples that a short clip lacks stay zero.
    std::vector<double> padded(NN_MEL_SAMPLES + 400, 0.0);
    for (u32 i = 0; i < NN_MEL_SAMPLES && i < audio.size(); i++) padded[200 + i] = audio[i];
    // Mirrors around the first sample without repeating it: k = 0 takes audio[200] and k = 199
    // takes audio[1]. The audio must already be copied in, since the mirror reads from it.
    for (u32 k = 0; k < 200; k++) padded[k] = padded[400 - k];
    // The last sample sits at 480199, so the mirror starts at 480198.
    for (u32 k = 0; k < 200; k++) padded[480200 + k] = padded[480198 - k];
    std::vector<double> power(NN_MEL_BINS);
    for (u32 k = 0; k < NN_MEL_BINS; k++) {
        double re = 0, im = 0;
        for (u32 n = 0; n < 400; n++) {
            // Dividing by 400 rather than 399 gives the periodic Hann window.
            const double w = 0.5 - 0.5 * cos(2 * M_PI * n / 400.0);
            const double x = w * padded[160 * t + n];
            re += x * cos(-2 * M_PI * k * n / 400.0);
            im += x * sin(-2 * M_PI * k * n / 400.0);
        }
        power[k] = re * re + im * im;
    }
    std::vector<double> out(NN_MEL_CHANNELS);
    for (u32 c = 0; c < NN_MEL_CHANNELS; c++) {
        double e = 0;
        for (u32 k = 0; k < NN_MEL_BINS; k++) e += filters[c * NN_MEL_BINS + k] * power[k];
        // The floor keeps silence finite: an energy of 0 becomes -10.
        out[c] = e >= 1e-10 ? log10(e) : -10.0;
    }
    return out;
}

}  // namespace

// Silence gives -10 in every cell, so the maximum M is -10 too and max(-10, -18) leaves the value
// alone: (-10 + 4) / 4 = -1.5.
TEST(NnMel, ASilentWindowIsMinusOnePointFiveEverywhere) {
    Mel m;
    ASSERT_TRUE(nn_mel_set_audio(m.mel, nullptr, 0, m.out.data()));
    EXPECT_EQ(nn_mel_frames_left(m.mel), 3000u);
    m.run();
    EXPECT_EQ(m.out, std::vector<f32>(NN_MEL_VALUES, -1.5f));
    EXPECT_EQ(nn_mel_frames_left(m.mel), 0u);
    EXPECT_EQ(nn_mel_tick(m.mel, 1), 2u);
    // Null audio passes with a count of 0 but not with 5. A null output or a null context is
    // refused as well.
    EXPECT_FALSE(nn_mel_set_audio(m.mel, nullptr, 5, m.out.data()));
    EXPECT_FALSE(nn_mel_set_audio(m.mel, nullptr, 0, nullptr));
    EXPECT_FALSE(nn_mel_set_audio(nullptr, nullptr, 0, m.out.data()));
    EXPECT_EQ(nn_mel_tick(nullptr, 1), 2u);
    EXPECT_EQ(nn_mel_frames_left(nullptr), 0u);
}

TEST(NnMel, FramesMatchADirectTransform) {
    Mel m;
    const std::vector<f32> audio = random_values(NN_MEL_SAMPLES, -1.0f, 1.0f, 5);
    ASSERT_TRUE(nn_mel_set_audio(m.mel, audio.data(), (u32)audio.size(), m.out.data()));
    m.run();
    const std::vector<f32> raw = m.raw();
    // Frames 0 and 1 start at padded samples 0 and 160 and read the left mirror. Frame 2999 covers
    // 479840 to 480239 and reads the right one, while 777 and 2998 see only real samples.
    for (u32 t : {0u, 1u, 777u, 2998u, 2999u}) {
        const std::vector<double> want = direct_frame(audio, m.filters, t);
        std::vector<f32> got(NN_MEL_CHANNELS);
        for (u32 c = 0; c < NN_MEL_CHANNELS; c++) got[c] = raw[c * NN_MEL_FRAMES + t];
        EXPECT_EQ(count_off(got, want, 1e-4), 0u) << "frame " << t;
    }
    // The rescale: every output is (max(v, M - 8) + 4) / 4 over the matrix maximum M.
    f32 top = raw[0];
    for (f32 v : raw) top = std::max(top, v);
    // A stride of 997 does not divide the 3000 frames, so the samples wander across frames as well
    // as channels.
    for (u32 i = 0; i < NN_MEL_VALUES; i += 997) {
        EXPECT_EQ(m.out[i], (std::max(raw[i], top - 8.0f) + 4.0f) / 4.0f);
    }
}

TEST(NnMel, ValuesFarBelowTheMaximumAreRaised) {
    Mel m;
    std::vector<f32> audio(NN_MEL_SAMPLES, 0.0f);
    // A burst of 400 samples in a silent clip reaches only frames 624 to 628, so frame 0 stays at
    // -10.
    for (u32 i = 100000; i < 100400; i++) audio[i] = 100.0f * sinf(0.3f * i);
    ASSERT_TRUE(nn_mel_set_audio(m.mel, audio.data(), (u32)audio.size(), m.out.data()));
    m.run();
    const std::vector<f32> raw = m.raw();
    f32 top = raw[0];
    for (f32 v : raw) top = std::max(top, v);
    ASSERT_GT(top, -2.0f);  // silence (-10) lies more than 8 below
    // Frame 0 is lifted to top - 8. The lowest and highest outputs are therefore 8 / 4 = 2 apart.
    EXPECT_EQ(m.out[0], (top - 8.0f + 4.0f) / 4.0f);
    EXPECT_EQ(*std::max_element(m.out.begin(), m.out.end()), (top + 4.0f) / 4.0f);
}

TEST(NnMel, LongClipsAreCutToTheWindow) {
    // If samples past the window leaked in, the mirrored tail of frame 2999 would differ between
    // the two.
    Mel a, b;
    std::vector<f32> audio = random_values(NN_MEL_SAMPLES + 5000, -1.0f, 1.0f, 9);
    ASSERT_TRUE(nn_mel_set_audio(a.mel, audio.data(), (u32)audio.size(), a.out.data()));
    ASSERT_TRUE(nn_mel_set_audio(b.mel, audio.data(), NN_MEL_SAMPLES, b.out.data()));
    a.run();
    b.run();
    EXPECT_EQ(a.out, b.out);
}

TEST(NnMel, BudgetsWalkBothRanges) {
    Mel m;
    struct Case {
        u32 budget;
        std::vector<u32> results;
    };
    // The 3000 frames cost one unit each and the rescale one more. A budget of 3001 thus finishes
    // at once, 3000 needs a second tick, and 1000 needs three ticks for the frames and a fourth
    // for the rescale.
    const Case cases[] = {{3001, {1}}, {3000, {0, 1}}, {1000, {0, 0, 0, 1}}};
    TestLaneScope lane;
    for (const Case& c : cases) {
        ASSERT_TRUE(nn_mel_set_audio(m.mel, nullptr, 0, m.out.data()));
        std::vector<u32> got;
        u32 r = 0;
        do {
            r = nn_mel_tick(m.mel, c.budget);
            got.push_back(r);
        } while (r == 0 && got.size() < 10);
        EXPECT_EQ(got, c.results) << c.budget;
    }
}

TEST(NnMel, ShiftingRecomputesOnlyTheFramesThatChanged) {
    Mel m, full;
    std::vector<f32> audio = random_values(2 * NN_MEL_SAMPLES + 1000, -1.0f, 1.0f, 21);
    ASSERT_TRUE(nn_mel_set_audio(m.mel, audio.data(), NN_MEL_SAMPLES, m.out.data()));
    m.run();
    const std::vector<f32> before = m.raw();
    // Refused in turn: a count that is not a multiple of the 160-sample hop, a count of 0, null
    // samples, and a shift by the whole window, which would keep no frame.
    EXPECT_FALSE(nn_mel_shift_audio(m.mel, audio.data() + NN_MEL_SAMPLES, 100, m.out.data()));
    EXPECT_FALSE(nn_mel_shift_audio(m.mel, audio.data() + NN_MEL_SAMPLES, 0, m.out.data()));
    EXPECT_FALSE(nn_mel_shift_audio(m.mel, nullptr, 160, m.out.data()));
    EXPECT_FALSE(nn_mel_shift_audio(m.mel, audio.data(), 480000, m.out.data()));
    ASSERT_TRUE(nn_mel_shift_audio(m.mel, audio.data() + NN_MEL_SAMPLES, 160, m.out.data()));
    // New frames 0 and 1 read the left mirror, 2998 was the old 2999 with its mirrored tail, and
    // 2999 covers new audio.
    EXPECT_EQ(nn_mel_frames_left(m.mel), 4u);
    // Frames 0, 1, 2998 and 2999, one per tick; the fifth tick finishes.
    {
        TestLaneScope lane;
        std::vector<u32> got;
        for (u32 i = 0; i < 5; i++) got.push_back(nn_mel_tick(m.mel, 1));
        EXPECT_EQ(got, (std::vector<u32>{0, 0, 0, 0, 1}));
    }
    const std::vector<f32> after = m.raw();
    EXPECT_EQ(after[1000], before[1001]);  // moved, not recomputed
    // Identical to computing the shifted window from scratch.
    ASSERT_TRUE(nn_mel_set_audio(full.mel, audio.data() + 160, NN_MEL_SAMPLES, full.out.data()));
    full.run();
    EXPECT_EQ(after, full.raw());
    EXPECT_EQ(m.out, full.out);
    // A shift by 3 hops counts 2 + 3 + 1 frames; by 479,840 samples every frame.
    ASSERT_TRUE(nn_mel_shift_audio(m.mel, audio.data() + NN_MEL_SAMPLES + 160, 480, m.out.data()));
    EXPECT_EQ(nn_mel_frames_left(m.mel), 6u);
    // 2 + 2999 + 1 would be 3002, so the count is capped at 3000. The shift before it was never
    // ticked, yet its samples must still be part of the window.
    ASSERT_TRUE(nn_mel_shift_audio(m.mel, audio.data() + NN_MEL_SAMPLES + 640, 479840, m.out.data()));
    EXPECT_EQ(nn_mel_frames_left(m.mel), 3000u);
    m.run();
    // The three shifts add up to 160 + 480 + 479840 = 480480.
    ASSERT_TRUE(nn_mel_set_audio(full.mel, audio.data() + 480480, NN_MEL_SAMPLES, full.out.data()));
    full.run();
    EXPECT_EQ(m.out, full.out);
}

TEST(NnMel, AllLaneTicksMatchOneLane) {
    const std::vector<f32> audio = random_values(NN_MEL_SAMPLES, -1.0f, 1.0f, 31);
    Mel single;
    ASSERT_TRUE(nn_mel_set_audio(single.mel, audio.data(), NN_MEL_SAMPLES, single.out.data()));
    single.run(700);
    // Created on as many lanes as tick it, and (no slot for most lanes) on one lane.
    struct Case {
        u32 create_lanes;
        u32 tick_lanes;
    };
    for (const Case c : {Case{4, 4}, Case{16, 16}, Case{1, 4}}) {
        Mel m(c.create_lanes);
        EXPECT_EQ(m.mel->slots, c.create_lanes);
        ASSERT_TRUE(nn_mel_set_audio(m.mel, audio.data(), NN_MEL_SAMPLES, m.out.data()));
        // Lanes count their mismatches here, and the expectations run after run_lanes returns.
        std::atomic<u32> bad{0};
        run_lanes(c.tick_lanes, [&](u32) {
            u32 r = 0, ticks = 0;
            while ((r = nn_mel_tick_spmd(m.mel, 700)) == 0) ticks++;
            // The budget is shared by the lanes, not given to each: four ticks cover 2800 frames
            // and the fifth does the last 200 and the rescale. Every lane must see the same
            // results.
            if (r != 1 || ticks != 4) bad++;
            if (nn_mel_tick_spmd(m.mel, 700) != 2) bad++;
        });
        EXPECT_EQ(bad.load(), 0u) << c.create_lanes << " / " << c.tick_lanes;
        EXPECT_EQ(m.out, single.out) << c.create_lanes << " / " << c.tick_lanes;
    }
}

TEST(NnMel, TheTransformMatchesTheDirectSum) {
    Mel m;
    std::vector<f32> in = random_values(800, -1.0f, 1.0f, 2);
    std::vector<f32> fast(3200), direct(400);
    // Copied before nn_fft runs, so the direct sum gets the same input even if the transform
    // changes its own.
    std::vector<f32> in_copy = in;
    nn_fft(in.data(), fast.data(), 200, m.mel->cos_table, m.mel->sin_table);
    nn_dft(in_copy.data(), direct.data(), 200, m.mel->cos_table, m.mel->sin_table);
    std::vector<double> want(direct.begin(), direct.end());
    EXPECT_EQ(count_off(std::vector<f32>(fast.begin(), fast.begin() + 400), want, 1e-4), 0u);
}
