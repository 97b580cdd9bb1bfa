/*
 * Checks the stereo reverb from its derived gains to the sound of its tail. Most tests send one
 * impulse through a fresh reverb and look at when and how strongly it returns. Processing works in
 * place and advances the state, so comparisons need a copy of the input or a second reverb with
 * equal settings.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <vector>

#include "qv/src/engine/procgen/pg_sfx_reverb.h"

static std::unique_ptr<PgSfxReverb> make_reverb(f32 room, f32 damping, f32 width, f32 wet) {
    // Plain new does not zero plain fields, so the init call must set all state before the first
    // use.
    std::unique_ptr<PgSfxReverb> rv(new PgSfxReverb);
    pg_sfx_reverb_init(rv.get(), 0, room, damping, width, wet);
    return rv;
}

TEST(PgSfxReverb, MixGainsFromWidthAndWet) {
    auto rv = make_reverb(0.5f, 0.5f, 1.0f, 0.6f);
    EXPECT_EQ(rv->sample_rate, 48000u);
    // The values fit wet1 = wet * (1 + width) / 2 and wet2 = wet * (1 - width) / 2: width 1 gives
    // 0.6 and 0, width 0 with wet 0.5 gives 0.25 twice.
    EXPECT_FLOAT_EQ(rv->wet1, 0.6f);
    EXPECT_EQ(rv->wet2, 0.0f);
    EXPECT_FLOAT_EQ(rv->dry, 0.4f);
    EXPECT_FLOAT_EQ(rv->combs[1][0].feedback, 0.84f);
    EXPECT_FLOAT_EQ(rv->combs[0][7].damp, 0.2f);
    EXPECT_EQ(rv->combs[1][7].length, 1640u);
    EXPECT_EQ(rv->allpasses[1][3].length, 248u);
    rv = make_reverb(2.0f, -1.0f, 0.0f, 0.5f);  // clamped
    EXPECT_FLOAT_EQ(rv->wet1, 0.25f);
    EXPECT_FLOAT_EQ(rv->wet2, 0.25f);
    EXPECT_FLOAT_EQ(rv->combs[0][0].feedback, 0.98f);
    EXPECT_EQ(rv->combs[0][0].damp, 0.0f);
}

TEST(PgSfxReverb, DryOnlyPassesFramesUnchanged) {
    auto rv = make_reverb(0.8f, 0.3f, 0.5f, 0.0f);
    std::vector<vec2> frames(3000);
    for (u32 i = 0; i < frames.size(); ++i) frames[i] = {sinf(0.01f * (f32)i), cosf(0.013f * (f32)i)};
    const std::vector<vec2> in = frames;
    pg_sfx_reverb_process(rv.get(), frames.data(), (u32)frames.size());
    for (u32 i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].x, in[i].x);
        ASSERT_EQ(frames[i].y, in[i].y);
    }
    // Even at wet 0 the input has to enter the delay lines.
    f32 filled = 0.0f;
    for (f32 v : rv->lines) filled = fmaxf(filled, fabsf(v));
    EXPECT_GT(filled, 0.0f);  // the lines still fill
}

TEST(PgSfxReverb, WetPartSilentUntilShortestComb) {
    auto rv = make_reverb(0.5f, 0.5f, 1.0f, 1.0f);
    std::vector<vec2> frames(1500, vec2{0.0f, 0.0f});
    frames[0] = {1.0f, 1.0f};
    pg_sfx_reverb_process(rv.get(), frames.data(), (u32)frames.size());
    // Full width keeps the channels apart, so each shows its own shortest comb: 1116 samples for x
    // and 23 more for y. The allpasses must not delay this first arrival.
    for (u32 i = 0; i < 1116; ++i) ASSERT_EQ(frames[i].x, 0.0f) << i;
    for (u32 i = 0; i < 1139; ++i) ASSERT_EQ(frames[i].y, 0.0f) << i;
    EXPECT_NE(frames[1116].x, 0.0f);
    EXPECT_NE(frames[1139].y, 0.0f);
}

static f64 tail_energy(f32 room) {
    auto rv = make_reverb(room, 0.5f, 1.0f, 1.0f);
    std::vector<vec2> frames(96000, vec2{0.0f, 0.0f});
    frames[0] = {1.0f, 1.0f};
    pg_sfx_reverb_process(rv.get(), frames.data(), (u32)frames.size());
    f64 e = 0.0;
    // Sums only the second of the two seconds, where the decay rate dominates the result.
    for (u32 i = 48000; i < frames.size(); ++i) e += (f64)frames[i].x * frames[i].x;
    return e;
}

TEST(PgSfxReverb, LargerRoomDecaysMoreSlowly) { EXPECT_GT(tail_energy(0.9f), 10.0 * tail_energy(0.2f)); }

TEST(PgSfxReverb, ChannelMatchesProcessAndNullsAreSafe) {
    auto a = make_reverb(0.6f, 0.2f, 1.0f, 1.0f);
    auto b = make_reverb(0.6f, 0.2f, 1.0f, 1.0f);
    std::vector<vec2> frames(2000, vec2{0.0f, 0.0f});
    frames[0] = {0.4f, 0.6f};
    pg_sfx_reverb_process(a.get(), frames.data(), (u32)frames.size());
    for (u32 i = 0; i < frames.size(); ++i) {
        // Process feeds both channels the sum of the inputs times 0.015, here (0.4 + 0.6) * 0.015.
        // Wet 1 and width 1 remove the dry part and the cross mix. The later zeros are needed to
        // advance the lines.
        const f32 x = i == 0 ? 0.015f : 0.0f;
        const f32 l = pg_sfx_reverb_channel(b.get(), 0, x);
        const f32 r = pg_sfx_reverb_channel(b.get(), 1, x);
        ASSERT_EQ(frames[i].x, l);
        ASSERT_EQ(frames[i].y, r);
    }
    pg_sfx_reverb_init(nullptr, 0, 0, 0, 0, 0);
    pg_sfx_reverb_process(nullptr, frames.data(), 4);
    pg_sfx_reverb_process(a.get(), nullptr, 4);
    EXPECT_EQ(pg_sfx_reverb_channel(a.get(), 2, 1.0f), 0.0f);
}

TEST(PgSfxReverb, DecayTime) {
    EXPECT_NEAR(pg_sfx_decay_time(0.5f), 2.26e-4f, 0.01e-4f);
    EXPECT_NEAR(pg_sfx_decay_time(0.5f), 1.5663946e-4f / 0.6931472f, 1e-9f);
    EXPECT_EQ(pg_sfx_decay_time(0.0f), 1.0f);
    // A logarithm of 0 or 1 gives no usable quotient, so both ends return 1, and so does NaN,
    // which fails every ordered comparison.
    EXPECT_EQ(pg_sfx_decay_time(1.0f), 1.0f);
    EXPECT_EQ(pg_sfx_decay_time(NAN), 1.0f);
}
