/*
 * Tests a bank that renders procedural sounds on demand, keeps them as audio sources in keyed
 * slots and plays them with small random variations, and a streamed ambience voice fed from the
 * same bank. A play request is reduced to a key; the bank reuses the slot holding that key or
 * renders into one, then draws pitch and volume spread from its random state. Several tests run a
 * second bank on the fixture's audio system to compare keys, draws or samples from equal starting
 * states. That bank has to be cleared inside the test, because its sources live in the shared
 * system. The cache tests bypass the requests with stub recipes, and the ambience tests alternate
 * pumping and mixing by hand.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <set>

#include "qv/src/engine/procgen/audio/pg_sfx_bank.h"
#include "tests/qv/engine/audio/audio_engine_fixture.h"

// A recipe that renders a short ramp, so cache logic is tested without real synthesis.
static PgSfxBuffer tiny_recipe(const PgSfxRenderCtx* ctx, const void*) {
    PgSfxBuffer b = {};
    pg_sfx_buffer_alloc(&b, ctx, 64, ctx->sample_rate);
    for (u32 i = 0; i < b.count; ++i) b.samples[i] = (f32)i / 64.0f;
    return b;
}
// Returns a buffer with no samples, which stands for a render that produced nothing.
static PgSfxBuffer empty_recipe(const PgSfxRenderCtx*, const void*) { return PgSfxBuffer{}; }

// Gives each test a fresh bank with seed 0 on a working audio system. The base set-up must come
// first, since the bank is initialised with that system and its allocator; tear-down runs the
// other way round so that the sources are released while the system still exists.
struct PgSfxBankTest : AudioEngineTest {
    PgSfxBank bank;
    void SetUp() override {
        AudioEngineTest::SetUp();
        pg_sfx_bank_init(&bank, &sys, &allocator, 0);
    }
    void TearDown() override {
        pg_sfx_bank_clear(&bank);
        AudioEngineTest::TearDown();
    }
    u32 valid_slots(const PgSfxBank& b) {
        u32 n = 0;
        for (const PgSfxVoiceSlot& s : b.slots) n += s.valid;
        return n;
    }
    // Fills all 48 slots with tiny sources under the keys 2i + 1.
    void fill_slots() {
        // Keys run 1, 3, ... 95, so later lookups of 1001 and 1003 are certain misses. A fatal
        // assertion here leaves only this helper, not the test that called it.
        for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
            ASSERT_NE(pg_sfx_bank_get_or_render(&bank, 2 * i + 1, tiny_recipe, nullptr), 0u);
        }
        ASSERT_EQ(valid_slots(bank), PG_SFX_BANK_SLOTS);
    }
};

TEST_F(PgSfxBankTest, SeedZeroBehavesAsDefaultSeed) {
    PgSfxBank other;
    pg_sfx_bank_init(&other, &sys, &allocator, PG_SFX_BANK_DEFAULT_SEED);
    EXPECT_EQ(bank.seed, 10874893ull);
    EXPECT_EQ(bank.sample_rate, 48000u);
    // Equal random state means that the two plays below draw the same spread, so pitch and volume
    // can be compared exactly.
    EXPECT_EQ(bank.rng.state, other.rng.state);
    PgSfxKnockRequest k = {0.3f, 0.5f};
    const AudioHandle va = pg_sfx_bank_play_knock(&bank, &k, nullptr);
    const AudioHandle vb = pg_sfx_bank_play_knock(&other, &k, nullptr);
    ASSERT_NE(va, 0u);
    ASSERT_NE(vb, 0u);
    EXPECT_EQ(bank.slots[0].key, other.slots[0].key);
    EXPECT_EQ(voice(va)->pitch, voice(vb)->pitch);
    EXPECT_EQ(voice(va)->volume, voice(vb)->volume);
    // Same key, same seed: the same samples.
    const AudioSource* sa = audio_source_get(&sys, bank.slots[0].source);
    const AudioSource* sb = audio_source_get(&sys, other.slots[0].source);
    ASSERT_EQ(sa->frames, sb->frames);
    // The size is in bytes, two for each frame.
    EXPECT_EQ(memcmp(sa->samples, sb->samples, sa->frames * 2), 0);
    pg_sfx_bank_clear(&other);
}

// Both pitches fall in step 6 of 12 (6.12 and 6.24) and share a key. Their offsets from the step's
// centre at 6.5 are -0.38 and -0.26 semitones, so the ratio is 2^(0.35 * 0.12 / 12), about 1.0024.
// Two banks are needed because a second play on one bank would move on to the next variant and to
// other random draws.
TEST_F(PgSfxBankTest, NearbyPitchesShareKeyWithOtherDetune) {
    PgSfxBank other;
    pg_sfx_bank_init(&other, &sys, &allocator, 0);
    PgSfxKnockRequest a = {0.51f, 0.7f}, b = {0.52f, 0.7f};
    const AudioHandle va = pg_sfx_bank_play_knock(&bank, &a, nullptr);
    const AudioHandle vb = pg_sfx_bank_play_knock(&other, &b, nullptr);
    ASSERT_NE(va, 0u);
    ASSERT_NE(vb, 0u);
    EXPECT_EQ(bank.slots[0].key, other.slots[0].key);
    // Both banks drew the same spread; only the detune differs: 0.35 semitone per unit.
    const f32 da = 0.51f * 12.0f - 6.5f, db = 0.52f * 12.0f - 6.5f;
    EXPECT_NEAR(voice(vb)->pitch / voice(va)->pitch, exp2f(0.35f * (db - da) / 12.0f), 1e-5f);
    EXPECT_NE(voice(vb)->pitch, voice(va)->pitch);
    pg_sfx_bank_clear(&other);
}

// Variants cycle with a period of four, so the fifth knock returns to the first key and renders
// nothing. The counter itself is not wrapped and reads 5.
TEST_F(PgSfxBankTest, FiveKnocksUseFourKeys) {
    PgSfxKnockRequest k = {0.25f, 0.7f};
    for (int i = 0; i < 5; ++i) ASSERT_NE(pg_sfx_bank_play_knock(&bank, &k, nullptr), 0u);
    EXPECT_EQ(bank.rendered, 4u);
    EXPECT_EQ(valid_slots(bank), 4u);
    std::set<u64> keys;
    for (u32 i = 0; i < 4; ++i) keys.insert(bank.slots[i].key);
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(bank.round_robin[PG_SFX_KNOCK], 5u);
    EXPECT_EQ(bank.slots[0].last_use, 5u);  // the fifth play found the first key
    // The lowest bit is set in these keys, so none of them can be zero.
    for (u64 key : keys) EXPECT_EQ(key & 1u, 1u);
}

// Interface sounds have no variants: repeated requests play the one rendered source and leave the
// round-robin counters alone. Without play parameters they go to the interface bus; a bus given by
// the caller wins.
TEST_F(PgSfxBankTest, InterfaceRequestsKeepOneKeyAndNoCounter) {
    PgSfxUiRequest u = {2, 0.5f};
    const AudioHandle v1 = pg_sfx_bank_play_ui(&bank, &u, nullptr);
    const AudioHandle v2 = pg_sfx_bank_play_ui(&bank, &u, nullptr);
    ASSERT_NE(v1, 0u);
    ASSERT_NE(v2, 0u);
    for (u32 c : bank.round_robin) EXPECT_EQ(c, 0u);
    EXPECT_EQ(bank.rendered, 1u);
    EXPECT_EQ(voice(v1)->bus, AUDIO_BUS_UI);
    AudioPlayParams p = {};
    p.bus = AUDIO_BUS_SFX;
    EXPECT_EQ(voice(pg_sfx_bank_play_ui(&bank, &u, &p))->bus, AUDIO_BUS_SFX);
}

TEST_F(PgSfxBankTest, PlayHandsSpreadVolumeAndPitch) {
    // A copy taken before the play replays the bank's draws. The order matters: pitch spread in
    // semitones first, then volume spread in decibels.
    Rng mirror = bank.rng;
    AudioPlayParams p = {};
    p.volume = 0.5f;
    p.pitch = 2.0f;
    PgSfxKnockRequest k = {0.4f, 0.7f};
    const AudioHandle v = pg_sfx_bank_play_knock(&bank, &k, &p);
    ASSERT_NE(v, 0u);
    const f32 s = rng_range_f32(&mirror, -0.7f, 0.7f);
    const f32 d = rng_range_f32(&mirror, -1.5f, 1.5f);
    // Pitch 0.4 is 4.8 semitones up, in step 4 with its centre at 4.5, so the leftover detune is
    // 0.3. It is scaled by 0.35 and added to the random spread.
    const f32 detune = 0.4f * 12.0f - 4.0f - 0.5f;
    EXPECT_NEAR(voice(v)->pitch, 2.0f * exp2f((s + 0.35f * detune) / 12.0f), 1e-5f);
    EXPECT_NEAR(voice(v)->volume, 0.5f * 1.0f * powf(10.0f, d * 0.05f), 1e-5f);
    // Equal states show that one play consumes exactly these two draws.
    EXPECT_EQ(bank.rng.state, mirror.state);

    // A kind's gain and the request's adjustments multiply in: switch at volume 1, gain 1.
    bank.gains[PG_SFX_SWITCH] = 0.5f;
    mirror = bank.rng;
    PgSfxSwitchRequest sw = {0, 0.5f, 1.0f, 0.05f, 0};
    const AudioHandle vs = pg_sfx_bank_play_switch(&bank, &sw, nullptr);
    ASSERT_NE(vs, 0u);
    // The pitch draw is discarded, but it has to be taken so that the next one lines up with the
    // volume draw.
    rng_range_f32(&mirror, -0.7f, 0.7f);
    const f32 d2 = rng_range_f32(&mirror, -1.5f, 1.5f);
    // The request contributes 0.65 + 0.55 = 1.2 and the kind's gain 0.5, giving 0.6 before the
    // decibel spread.
    EXPECT_NEAR(voice(vs)->volume, (0.65f + 0.55f) * 0.5f * powf(10.0f, d2 * 0.05f), 1e-5f);
}

// Looking up an unknown key in a full bank empties the slot with the smallest last_use, releases
// its source and returns that slot without rendering. Equal values go to the lower index, so slot
// 5 is taken before slot 9.
TEST_F(PgSfxBankTest, MissEvictsLeastRecentlyPlayed) {
    fill_slots();
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) bank.slots[i].last_use = 100 + i;
    bank.slots[9].last_use = 0;  // rendered, never played: first out
    bank.slots[5].last_use = 0;
    AudioHandle old5 = bank.slots[5].source;
    PgSfxVoiceSlot* s = pg_sfx_bank_slot_for_key(&bank, 1001);
    EXPECT_EQ(s, &bank.slots[5]);
    EXPECT_EQ(s->valid, 0u);
    EXPECT_EQ(audio_source_get(&sys, old5), nullptr);

    ASSERT_NE(pg_sfx_bank_get_or_render(&bank, 1001, tiny_recipe, nullptr), 0u);
    // Rendering does not stamp last_use, so the test sets it by hand. Slots 1 and 20 now share the
    // minimum of 101.
    bank.slots[5].last_use = 500;
    bank.slots[9].last_use = 120;
    bank.slots[0].last_use = 300;
    bank.slots[20].last_use = 101;  // ties with slot 1: the lower index goes
    PgSfxVoiceSlot* t = pg_sfx_bank_slot_for_key(&bank, 1003);
    EXPECT_EQ(t, &bank.slots[1]);

    // A hit neither renders nor touches last_use.
    const u32 rendered = bank.rendered;
    EXPECT_EQ(pg_sfx_bank_get_or_render(&bank, 1001, tiny_recipe, nullptr), bank.slots[5].source);
    EXPECT_EQ(bank.slots[5].last_use, 500u);
    EXPECT_EQ(bank.rendered, rendered);
}

// A failed render returns handle 0, takes no slot and is not counted. Playing an unrendered key
// fails too and does not advance the use clock.
TEST_F(PgSfxBankTest, EmptyRenderLeavesSlotEmpty) {
    EXPECT_EQ(pg_sfx_bank_get_or_render(&bank, 7, empty_recipe, nullptr), 0u);
    EXPECT_EQ(valid_slots(bank), 0u);
    EXPECT_EQ(bank.rendered, 0u);
    EXPECT_EQ(pg_sfx_bank_play_voice(&bank, PG_SFX_KNOCK, 7, 0, 0.0f, nullptr), 0u);
    EXPECT_EQ(bank.clock, 0u);
}

TEST_F(PgSfxBankTest, CollisionSpeedQuantisesOnTheLastStep) {
    PgSfxBank other;
    pg_sfx_bank_init(&other, &sys, &allocator, 0);
    PgSfxCollisionRequest fast = {1, 300.0f, 0}, top = {1, 240.0f, 0}, slow = {1, 100.0f, 0};
    ASSERT_NE(pg_sfx_bank_play_collision(&bank, &fast, nullptr), 0u);
    ASSERT_NE(pg_sfx_bank_play_collision(&other, &top, nullptr), 0u);
    EXPECT_EQ(bank.slots[0].key, other.slots[0].key);
    EXPECT_EQ(pg_sfx_quantize(1.0f, 6), 5u);
    pg_sfx_bank_clear(&other);
    // Puts the slow request on the same variant as the first play, so a different key can come
    // only from the speed.
    other.round_robin[PG_SFX_COLLISION] = 0;
    ASSERT_NE(pg_sfx_bank_play_collision(&other, &slow, nullptr), 0u);
    EXPECT_NE(bank.slots[0].key, other.slots[0].key);
    pg_sfx_bank_clear(&other);
}

// Each pair differs in a single field, tune 200 against 400 and gap 0.03 against 0.2. Each bank
// plays once per kind, so both are on the same variant. Were the field left out of the key, the
// second request would replay the first one's sound.
TEST_F(PgSfxBankTest, ImpactTuneAndSwitchGapAreInTheKey) {
    PgSfxBank other;
    pg_sfx_bank_init(&other, &sys, &allocator, 0);
    PgSfxImpactRequest low = {2, 200.0f, 0.5f, 1.0f, 0.2f}, high = {2, 400.0f, 0.5f, 1.0f, 0.2f};
    ASSERT_NE(pg_sfx_bank_play_impact(&bank, &low, nullptr), 0u);
    ASSERT_NE(pg_sfx_bank_play_impact(&other, &high, nullptr), 0u);
    EXPECT_NE(bank.slots[0].key, other.slots[0].key);
    PgSfxSwitchRequest a = {1, 0.5f, 1.0f, 0.03f, 0}, b = {1, 0.5f, 1.0f, 0.2f, 0};
    ASSERT_NE(pg_sfx_bank_play_switch(&bank, &a, nullptr), 0u);
    ASSERT_NE(pg_sfx_bank_play_switch(&other, &b, nullptr), 0u);
    EXPECT_NE(bank.slots[1].key, other.slots[1].key);
    pg_sfx_bank_clear(&other);
}

// Requests with zero strength still have to render and play. Four different kinds make four
// renders and advance the clock four times.
TEST_F(PgSfxBankTest, EveryKindPlays) {
    PgSfxFootstepRequest f = {1, 2, 1.0f};
    PgSfxJumpRequest j = {0.0f};
    PgSfxLandRequest l = {2, 0.0f};
    PgSfxChimeRequest c = {0.7f, 0};
    EXPECT_NE(pg_sfx_bank_play_footstep(&bank, &f, nullptr), 0u);
    EXPECT_NE(pg_sfx_bank_play_jump(&bank, &j, nullptr), 0u);
    EXPECT_NE(pg_sfx_bank_play_land(&bank, &l, nullptr), 0u);
    EXPECT_NE(pg_sfx_bank_play_chime(&bank, &c, nullptr), 0u);
    EXPECT_EQ(bank.rendered, 4u);
    EXPECT_EQ(bank.clock, 4u);
}

// A gain of zero or below restores the kind's default, 1.1 for landing; 0.4 is set before -2 so
// that the reset can be seen. Kind 12 is out of range: setting it is ignored and reading it gives
// 1.
TEST_F(PgSfxBankTest, GainsAndQuantiser) {
    EXPECT_FLOAT_EQ(pg_sfx_bank_gain(&bank, PG_SFX_LAND), 1.1f);
    pg_sfx_bank_set_gain(&bank, PG_SFX_LAND, 0.3f);
    EXPECT_FLOAT_EQ(pg_sfx_bank_gain(&bank, PG_SFX_LAND), 0.3f);
    pg_sfx_bank_set_gain(&bank, PG_SFX_LAND, 0.0f);
    EXPECT_FLOAT_EQ(pg_sfx_bank_gain(&bank, PG_SFX_LAND), 1.1f);
    pg_sfx_bank_set_gain(&bank, PG_SFX_LAND, 0.4f);
    pg_sfx_bank_set_gain(&bank, PG_SFX_LAND, -2.0f);
    EXPECT_FLOAT_EQ(pg_sfx_bank_gain(&bank, PG_SFX_LAND), 1.1f);
    pg_sfx_bank_set_gain(&bank, 12, 3.0f);  // ignored
    EXPECT_FLOAT_EQ(pg_sfx_bank_gain(&bank, 12), 1.0f);
    EXPECT_FLOAT_EQ(pg_sfx_default_gain(PG_SFX_KIND_RESERVED), 0.7f);
    pg_sfx_bank_set_gain(nullptr, 0, 1.0f);
    struct Case {
        f32 x;
        // The result is the whole part of x * steps, held to 0 .. steps - 1: 0.51 * 12 = 6.12
        // gives 6, 1.0 * 12 gives 11 and 7 over three steps gives 2. NaN maps to 0, so it cannot
        // become an index out of range.
        u32 steps, q;
    } cases[] = {{-1.0f, 12, 0}, {0.0f, 12, 0}, {0.51f, 12, 6}, {0.52f, 12, 6}, {1.0f, 12, 11}, {7.0f, 3, 2}, {NAN, 8, 0}};
    for (const Case& c : cases) EXPECT_EQ(pg_sfx_quantize(c.x, c.steps), c.q) << c.x;
    // Returns 0, then 1, 2 and 3 in the loop, then 0 again.
    EXPECT_EQ(pg_sfx_bank_next_round_robin(&bank, PG_SFX_JUMP), 0u);
    for (int i = 0; i < 3; ++i) pg_sfx_bank_next_round_robin(&bank, PG_SFX_JUMP);
    EXPECT_EQ(pg_sfx_bank_next_round_robin(&bank, PG_SFX_JUMP), 0u);
}

TEST_F(PgSfxBankTest, NullArgumentsChangeNothing) {
    PgSfxKnockRequest k = {0.5f, 0.5f};
    EXPECT_EQ(pg_sfx_bank_play_knock(nullptr, &k, nullptr), 0u);
    EXPECT_EQ(pg_sfx_bank_play_knock(&bank, nullptr, nullptr), 0u);
    // The bank is copied while its slots are still empty, so the two do not hold the same sources
    // and both can be cleared.
    PgSfxBank no_audio = bank;
    no_audio.audio = nullptr;
    EXPECT_EQ(pg_sfx_bank_play_knock(&no_audio, &k, nullptr), 0u);
    // A refused play must not use up a variant, or the next sound that works would skip one.
    EXPECT_EQ(no_audio.round_robin[PG_SFX_KNOCK], 0u);
    EXPECT_EQ(bank.round_robin[PG_SFX_KNOCK], 0u);
    PgSfxCollisionRequest c = {};
    EXPECT_EQ(pg_sfx_bank_play_collision(&bank, nullptr, nullptr), 0u);
    EXPECT_EQ(pg_sfx_bank_play_collision(&no_audio, &c, nullptr), 0u);
    EXPECT_EQ(bank.round_robin[PG_SFX_COLLISION], 0u);
    pg_sfx_bank_clear(&no_audio);
    pg_sfx_bank_clear(nullptr);
}

TEST_F(PgSfxBankTest, ClearReleasesSources) {
    fill_slots();
    const AudioHandle first = bank.slots[0].source;
    bank.clock = 9;
    pg_sfx_bank_clear(&bank);
    EXPECT_EQ(valid_slots(bank), 0u);
    EXPECT_EQ(audio_source_get(&sys, first), nullptr);
    // Clearing drops the sources but not the use clock, so stamps given afterwards still increase.
    EXPECT_EQ(bank.clock, 9u);
}

// ---------------------------------------------------------------------------
// Streamed ambience voice

TEST_F(PgSfxBankTest, AmbienceStartsWithDefaultRingAndTarget) {
    // Zero seconds selects the default ring of 0.25 s, 12000 frames at 48 kHz. The target is three
    // quarters of that, 9000 frames, and starting fills the ring up to it at once.
    PgSfxAmbienceVoice amb = {};
    pg_sfx_ambience_start(&amb, &bank, 0, 0.0f);
    ASSERT_NE(amb.stream, 0u);
    ASSERT_NE(amb.voice, 0u);
    EXPECT_EQ(amb.target_frames, 9000u);
    EXPECT_EQ(audio_source_get(&sys, amb.stream)->max_queued_frames, 12000u);  // 0.25 s
    EXPECT_TRUE(voice(amb.voice)->protect);
    EXPECT_EQ(audio_stream_queued_frames(&sys, amb.stream), 9000u);
    // At the target already: a pump writes nothing.
    PgSfxAmbience before = amb.ambience;
    pg_sfx_ambience_pump(&amb, &bank);
    EXPECT_EQ(audio_stream_queued_frames(&sys, amb.stream), 9000u);
    // The generator's state is unchanged too, so a pump with nothing to write does not skip ahead
    // in the sound.
    EXPECT_EQ(memcmp(&before, &amb.ambience, sizeof(before)), 0);
    // Mixing drains the ring; the next pump tops it up again.
    std::vector<f32> out = mix_tap(AUDIO_BUS_MASTER, 1024, 1024.0f / 48000.0f);
    EXPECT_LT(audio_stream_queued_frames(&sys, amb.stream), 9000u);
    f32 peak = 0.0f;
    for (f32 v : out) peak = fmaxf(peak, fabsf(v));
    EXPECT_GT(peak, 0.0f);
    pg_sfx_ambience_pump(&amb, &bank);
    EXPECT_EQ(audio_stream_queued_frames(&sys, amb.stream), 9000u);
    pg_sfx_ambience_stop(&amb, &bank);
}

// Seed 0 falls back to the bank's seed; another value is used as given. A 0.1 s ring holds 4800
// frames, which makes the target 3600. Comparing generator states after equal renders checks both
// the seed and the number of frames rendered.
TEST_F(PgSfxBankTest, AmbienceSeedsFromBankOrArgument) {
    PgSfxAmbienceVoice a = {}, b = {};
    pg_sfx_ambience_start(&a, &bank, 0, 0.1f);
    PgSfxAmbience expect;
    pg_sfx_ambience_init(&expect, 48000, bank.seed);
    EXPECT_EQ(a.target_frames, 3600u);
    pg_sfx_ambience_start(&b, &bank, 77, 0.1f);
    PgSfxAmbience e77;
    pg_sfx_ambience_init(&e77, 48000, 77);
    // Both rendered their first 3600 frames: compare against the same render of fresh states.
    std::vector<f32> scratch(3600);
    pg_sfx_ambience_render(&expect, scratch.data(), 3600);
    pg_sfx_ambience_render(&e77, scratch.data(), 3600);
    EXPECT_EQ(memcmp(&expect, &a.ambience, sizeof(expect)), 0);
    EXPECT_EQ(memcmp(&e77, &b.ambience, sizeof(e77)), 0);
    pg_sfx_ambience_stop(&a, &bank);
    pg_sfx_ambience_stop(&b, &bank);
}

// The pump writes the smaller of target - queued and the whole two-byte frames that fit: 11 free
// bytes hold 5 frames, and 8990 queued leaves 10 to go. A queue above the target gives 0; the
// unsigned difference must not wrap to a huge count.
TEST(PgSfxAmbiencePump, FramesBoundedByFreeSpaceAndTarget) {
    struct Case {
        u32 queued, target, free_bytes, frames;
    } cases[] = {{0, 9000, 10, 5}, {0, 9000, 11, 5}, {8990, 9000, 1000, 10}, {9000, 9000, 1000, 0},
                 {9500, 9000, 1000, 0}, {0, 9000, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(pg_sfx_ambience_pump_frames(c.queued, c.target, c.free_bytes), c.frames)
            << c.queued << " " << c.free_bytes;
    }
}

// Starting over a running record gives it a new stream and lets the former voice fade out instead
// of cutting it off.
TEST_F(PgSfxBankTest, AmbienceRestartWithoutStopLeaksNothing) {
    PgSfxAmbienceVoice amb = {};
    pg_sfx_ambience_start(&amb, &bank, 5, 0.0f);
    const AudioHandle first_stream = amb.stream, first_voice = amb.voice;
    ASSERT_NE(first_voice, 0u);
    pg_sfx_ambience_start(&amb, &bank, 6, 0.0f);
    ASSERT_NE(amb.stream, first_stream);
    EXPECT_EQ(voice(first_voice)->state, AUDIO_VOICE_STOPPING);
    // The fade advances only while mixing; twenty blocks of 1024 frames are about 0.43 s. Pumping
    // each time keeps the new stream fed, so that it is still alive at the end.
    for (int i = 0; i < 20; ++i) {
        pg_sfx_ambience_pump(&amb, &bank);
        audio_mix(&sys, 1024.0f / 48000.0f, 1024);
    }
    EXPECT_EQ(voice(first_voice), nullptr);
    EXPECT_EQ(audio_source_get(&sys, first_stream), nullptr);
    EXPECT_NE(voice(amb.voice), nullptr);
    pg_sfx_ambience_stop(&amb, &bank);
    EXPECT_EQ(amb.stream, 0u);
    EXPECT_EQ(amb.voice, 0u);
}

TEST_F(PgSfxBankTest, AmbienceStopOnIdleRecordZeroes) {
    PgSfxAmbienceVoice amb;
    // Cleared with memset so that padding bytes are zero as well, which the bytewise comparison
    // below depends on.
    memset(&amb, 0, sizeof(amb));
    amb.target_frames = 33;
    amb.ambience.gain = 2.0f;
    // No stream or voice is held here, yet stopping still wipes the leftover target and gain.
    pg_sfx_ambience_stop(&amb, &bank);
    PgSfxAmbienceVoice zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&amb, &zero, sizeof(amb)), 0);
    pg_sfx_ambience_pump(&amb, &bank);  // no stream: nothing
    pg_sfx_ambience_start(nullptr, &bank, 0, 0.0f);
    PgSfxBank no_audio = bank;
    no_audio.audio = nullptr;
    // A bank without an audio system cannot open a stream, and the record stays idle.
    pg_sfx_ambience_start(&amb, &no_audio, 0, 0.0f);
    EXPECT_EQ(amb.stream, 0u);
}
