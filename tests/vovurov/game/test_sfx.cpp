// The game's sounds: the dumps, the player's variants, pans and gains, the match sounds of a tick,
// TAVREL_AUDIO's mute and offline recording, the settings' gains, and the drivers that call them.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/audio/audio_wav.h"
#include "qv/src/os/audio/os_audio.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/sfx.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

// The working directory moved to a fresh folder for a scope (the dumps and recordings are relative).
struct ScopedCwd {
    // The old directory is noted before the move, since the destructor has to return to it; if it
    // cannot be read, the scope falls back to ".".
    explicit ScopedCwd(const char* label) : dir(qv_test_make_temp_dir(label)) {
        char buf[4096];
        previous = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { EXPECT_EQ(chdir(previous.c_str()), 0); }
    std::string dir;
    std::string previous;
};

// Reads four bytes, lowest first: 24 08 00 00 in hex gives 0x824, which is 2084. Each byte is
// widened to u32 before its shift, so a top byte of 0x80 or more does not run into a sign bit. The
// caller must make sure that at + 4 bytes exist.
u32 le32(const std::vector<u8>& b, size_t at) {
    return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24;
}

// Copies the counters, so that a later played() can tell what was added since.
std::vector<u32> plays_of(const VovurovSfx& sfx) { return std::vector<u32>(sfx.plays, sfx.plays + SFX_COUNT); }

// The ids played between two snapshots, once per play, in id order.
std::vector<u32> played(const std::vector<u32>& before, const VovurovSfx& sfx) {
    std::vector<u32> ids;
    for (u32 id = 0; id < SFX_COUNT; id++) {
        // A counter that went from 1 to 3 adds its id twice. The order is that of the ids and not
        // of the plays, so an expected list has to be written in ascending id order.
        for (u32 k = before[id]; k < sfx.plays[id]; k++) ids.push_back(id);
    }
    return ids;
}

// A running endless match (no countdown) with both fighters standing on the stage; fighter 1 is
// character 2 so that hits on fighter 0 are not the ringing set unless a case asks for it.
MatchState standing() {
    MatchState m;
    sim_reset(&m, 1, 0);
    // The characters are set after the reset, which fills in the whole state.
    m.fighters[0].character = 3;
    m.fighters[1].character = 2;
    // Thirty ticks without input let both fighters come to rest; the event cases assert that
    // fighter 0 is grounded and in ACTION_WAIT before they build on this.
    for (i32 t = 0; t < 30; t++) {
        const VovurovInputFrame none = {};
        sim_step(&m, &none);
    }
    return m;
}

// A game block whose sound state has a mixer on the dummy driver, without dumps or mute unless a
// test sets them before init.
struct SfxMixer : testing::Test {
    // These members are built before SetUp runs, so the environment is already in place when a
    // test calls init(), and they put it back after TearDown.
    TestLaneScope lane;
    ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv dump{"VOVUROV_SFX_DUMP", nullptr};
    ScopedEnv audio{"TAVREL_AUDIO", nullptr};
    VovurovGame* game = nullptr;
    VovurovSfx* sfx = nullptr;

    void SetUp() override {
        // A zeroed block is the starting state that the sound code expects: no mixer, no mute and
        // all counters at 0.
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        sfx = &game->sfx;
    }
    // Kept apart from SetUp so that a test can set TAVREL_AUDIO first. A failed ASSERT in here
    // leaves only this function, and the calling test goes on.
    void init() {
        vovurov_sfx_init(sfx, 1);
        ASSERT_TRUE(sfx->enabled);
        ASSERT_NE(sfx->mixer, nullptr);
    }
    void TearDown() override {
        // A null mixer means that init() was not called, or that the test has already shut the
        // sound down and cleared the pointer itself.
        if (sfx->mixer) {
            os_audio_shutdown();
            arena_destroy(allocator_get_arena(&sfx->allocator));
        }
        free(game);
    }
    // Looks the voice up by the handle of the last play, so it has to be called before another
    // sound starts.
    AudioVoice* last_voice() { return audio_voice_get(sfx->mixer, sfx->last_voice); }
    u32 voices() const { return sfx->mixer->voices.count; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Dumps

TEST(VovurovSfxDump, OneWritesEveryVariantAndAStatisticsLinePerSoundTheSameOnEveryRun) {
    TestLaneScope lane;
    ScopedEnv dump("VOVUROV_SFX_DUMP", "1");
    std::vector<std::vector<u8>> first;
    for (int run = 0; run < 2; run++) {
        // Each run gets an empty folder, so a file left by the first cannot stand in for one the
        // second failed to write.
        ScopedCwd cwd("sfx_dump");
        TestLogCapture log;
        VovurovSfx sfx = {};
        vovurov_sfx_init(&sfx, 0);  // no device: nothing plays, the dump still runs
        EXPECT_FALSE(sfx.enabled);
        EXPECT_EQ(sfx.mixer, nullptr);
        EXPECT_EQ(log.count(LOG_INFO, "sfx: 32 voices synthesized in "), 1) << log.text();
        std::vector<std::vector<u8>> files;
        int stats = 0;
        for (u32 id = 0; id < SFX_COUNT; id++) {
            // The first 26 sounds have four variants and the last six have one: 26 * 4 + 6 = 110,
            // the number of files expected below.
            const u32 variants = id < 26 ? 4u : 1u;
            EXPECT_EQ(sfx.variants[id], variants);
            for (u32 v = 1; v <= variants; v++) {
                // File names count variants from 1, while the player's tables count them from 0.
                const std::string path = "out/sounds/" + std::string(sfx_name(id)) + "_" + std::to_string(v) + ".wav";
                ASSERT_TRUE(test_path_exists(path)) << path;
                files.push_back(test_read_bytes(path));
                WavPcmDesc d = {};
                ASSERT_TRUE(wav_parse(files.back().data(), (u32)files.back().size(), &d)) << path;
                EXPECT_EQ(d.channels, 1u);
                EXPECT_EQ(d.sample_rate, 48000u);
                EXPECT_EQ(d.bits_per_sample, 16u);
                EXPECT_GT(d.frames, 0u);
            }
            for (const std::string& m : log.messages()) {
                // The name is followed by " rms " in the prefix, so a sound whose name begins with
                // another's name is not taken for it.
                const std::string head = "sfx: " + std::string(sfx_name(id)) + " rms ";
                if (m.compare(0, head.size(), head) != 0) continue;
                stats++;
                EXPECT_NE(m.find(" peak "), std::string::npos) << m;
                EXPECT_NE(m.find(" dc "), std::string::npos) << m;
                // A count of zero here means that no sample of the sound came out as not-a-number.
                EXPECT_NE(m.find(" nan 0  below 200 Hz "), std::string::npos) << m;
                EXPECT_NE(m.find("%  above 2 kHz "), std::string::npos) << m;
                EXPECT_EQ(m.back(), '%') << m;
            }
        }
        // One line for each of the 32 sounds, counted over the whole log.
        EXPECT_EQ(stats, 32) << log.text();
        EXPECT_EQ(files.size(), 110u);
        EXPECT_TRUE(test_path_exists("out/sounds/hit_body_1_1.wav"));
        EXPECT_TRUE(test_path_exists("out/sounds/game_1.wav"));
        EXPECT_FALSE(test_path_exists("out/sounds/game_2.wav"));
        if (run == 0) {
            first = files;
        } else {
            // Files were collected by id and then variant in both runs, so equal positions hold
            // the same sound, and its bytes must match exactly.
            for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(files[i], first[i]) << "file " << i;
        }
    }
}

// Only "1" asks for the dump: any other value writes nothing, and all but "0" and an empty one are
// refused in one warning (seven characters or more too, never read as unset).
TEST(VovurovSfxDump, OnlyOneAsksForTheDumpAndOtherValuesAreRefused) {
    TestLaneScope lane;
    // The length is judged before the content: seven characters get the message about the limit of
    // six, while shorter wrong values get the one about the accepted text. A control character is
    // shown escaped, so the byte 1b appears as the four characters \x1b.
    const struct {
        const char* value;
        const char* shown;   // as the warning shows it
        const char* wanted;  // null: no warning
    } cases[] = {
        {"1234567", "1234567", "at most 6 characters"},
        {"2x", "2x", SFX_DUMP_ENV_TEXT},
        {"yes", "yes", SFX_DUMP_ENV_TEXT},
        {"1 1", "1 1", SFX_DUMP_ENV_TEXT},
        {"1\x1b", "1\\x1b", SFX_DUMP_ENV_TEXT},
        {" 1 ", " 1 ", SFX_DUMP_ENV_TEXT},  // exactly "1": no blank around it, no leading zero
        {"01", "01", SFX_DUMP_ENV_TEXT},
        {" 0", " 0", SFX_DUMP_ENV_TEXT},
        {"0", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnv dump("VOVUROV_SFX_DUMP", c.value);
        // A new folder for each value, so an out/sounds found there could only come from that
        // value.
        ScopedCwd cwd("sfx_nodump");
        TestLogCapture log;
        VovurovSfx sfx = {};
        vovurov_sfx_init(&sfx, 0);
        EXPECT_FALSE(test_path_exists("out/sounds")) << c.value;
        // With neither a device nor a dump asked for, no variant is synthesized at all.
        EXPECT_EQ(sfx.variants[0], 0u);
        if (c.wanted) {
            // only() is compared with the whole message, so a second warning or a different
            // wording fails the case.
            EXPECT_EQ(log.only(LOG_WARN, "vovurov"),
                      qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_SFX_DUMP", c.shown, c.wanted, SFX_DUMP_ENV_INSTEAD))
                << c.value;
        } else {
            // Counts lines of every level: an accepted "0" or an empty value says nothing at all.
            EXPECT_EQ(log.count(), 0u) << log.text();
        }
    }
}

// TAVREL_AUDIO holds at most 510 characters: a longer one is refused, and sounds play.
TEST(VovurovSfxEnv, ALongerTavrelAudioIsRefusedAndSoundsPlay) {
    TestLaneScope lane;
    // With the four characters of "wav:" the first value is 510 characters long and the second
    // 511, one on each side of the limit.
    const std::string fits = "wav:" + std::string(506, '1'), over = "wav:" + std::string(507, '1');
    {
        ScopedEnv audio("TAVREL_AUDIO", fits.c_str());
        TestLogCapture log;
        VovurovSfx sfx = {};
        // Reads the setting without starting any sound, so no device or mixer is needed to check
        // the mute.
        vovurov_sfx_env(&sfx);
        EXPECT_TRUE(sfx.muted);
        EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    }
    {
        ScopedEnv audio("TAVREL_AUDIO", over.c_str());
        TestLogCapture log;
        VovurovSfx sfx = {};
        vovurov_sfx_env(&sfx);
        EXPECT_FALSE(sfx.muted);
        // The warning does not repeat the whole value: it shows the first 64 characters, "wav:"
        // and sixty digits, and then three dots.
        EXPECT_EQ(log.only(LOG_WARN, "vovurov"),
                  qv_test_msg(ENV_SETTING_MSG_REFUSED, "TAVREL_AUDIO", "wav:" + std::string(60, '1') + "...",
                              "at most 510 characters", SFX_AUDIO_ENV_INSTEAD));
    }
}

// TAVREL_AUDIO takes "1" or "wav:" and a file name: any other value is refused in one warning, and
// sounds play; a name holding a control character names no file and is refused too.
TEST(VovurovSfxEnv, OnlyTheDocumentedTavrelAudioValuesMute) {
    TestLaneScope lane;
    // The match is exact: a blank in front, a second digit, a prefix in capitals and a prefix with
    // no name behind it are all refused. A blank inside the file name is accepted, while an
    // escape, a newline or a tab is not, wherever it stands in the name.
    const struct {
        const char* value;
        bool muted;
        const char* shown;  // null: nothing said
    } cases[] = {
        {"1", true, nullptr},
        {"wav:out.wav", true, nullptr},
        {"wav:my sounds.wav", true, nullptr},
        {"0", false, "0"},
        {"yes", false, "yes"},
        {" 1", false, " 1"},
        {"11", false, "11"},
        {"wav:", false, "wav:"},
        {"WAV:out.wav", false, "WAV:out.wav"},
        {"wav:out\x1b[2J.wav", false, "wav:out\\x1b[2J.wav"},
        {"wav:out.wav\n", false, "wav:out.wav\\x0a"},
        {"wav:\tout.wav", false, "wav:\\x09out.wav"},
    };
    for (const auto& c : cases) {
        ScopedEnv audio("TAVREL_AUDIO", c.value);
        TestLogCapture log;
        VovurovSfx sfx = {};
        vovurov_sfx_env(&sfx);
        // A refused value leaves the sound on, so a mistyped setting is heard as well as logged.
        EXPECT_EQ((bool)sfx.muted, c.muted) << c.value;
        EXPECT_EQ(sfx.capture_path, nullptr) << c.value;  // no mixer: nothing is recorded
        if (c.shown) {
            EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(ENV_SETTING_MSG_REFUSED, "TAVREL_AUDIO", c.shown,
                                                                 SFX_AUDIO_ENV_TEXT, SFX_AUDIO_ENV_INSTEAD))
                << c.value;
        } else {
            EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
        }
    }
}

TEST(VovurovSfxDump, TheBandShareFollowsTheFilterAndSilenceGivesZero) {
    std::vector<f32> low(48000), high(48000), silent(4800, 0.0f);
    // One second of a 50 Hz and of an 8000 Hz sine, each far from the 200 Hz and 2000 Hz edges
    // used below, so a gentle filter slope does not blur the result.
    for (size_t i = 0; i < low.size(); i++) {
        low[i] = sinf(2.0f * 3.14159265f * 50.0f * (f32)i / 48000.0f);
        high[i] = sinf(2.0f * 3.14159265f * 8000.0f * (f32)i / 48000.0f);
    }
    // The third argument picks the side: 0 measures the share below the given frequency, 1 the
    // share above it.
    EXPECT_GT(sfx_band_share(low.data(), (u32)low.size(), 0, 200.0f), 0.9f);
    EXPECT_LT(sfx_band_share(low.data(), (u32)low.size(), 1, 2000.0f), 0.01f);
    EXPECT_LT(sfx_band_share(high.data(), (u32)high.size(), 0, 200.0f), 0.01f);
    EXPECT_GT(sfx_band_share(high.data(), (u32)high.size(), 1, 2000.0f), 0.9f);
    // Silence has no energy to divide by; the share must come out as 0 and not as not-a-number.
    EXPECT_EQ(sfx_band_share(silent.data(), (u32)silent.size(), 0, 200.0f), 0.0f);
}

// ---------------------------------------------------------------------------
// The player

TEST_F(SfxMixer, OneSoundFiveTimesTakesItsVariantsInTurnEachFromItsOwnSource) {
    init();
    // Four variants in turn, so the fifth play is back at the first.
    const u32 want[5] = {0, 1, 2, 3, 0};
    for (u32 k = 0; k < 5; k++) {
        vovurov_sfx_play(sfx, SFX_JUMP, 0.1f, 1.0f);
        EXPECT_EQ(sfx->last_variant, want[k]) << k;
        ASSERT_NE(last_voice(), nullptr) << k;
        EXPECT_EQ(last_voice()->source, sfx->sources[SFX_JUMP][want[k]]) << k;
        EXPECT_EQ(last_voice()->bus, AUDIO_BUS_SFX);
        // Each play is varied a little so that repeats do not sound alike: the pitch stays within
        // 3 percent of 1, and the volume lies between 92 percent of the sound's own 0.40 and just
        // under it, that is from 0.368 to 0.40.
        EXPECT_GE(sfx->last_pitch, 0.97f);
        EXPECT_LT(sfx->last_pitch, 1.03f);
        EXPECT_GE(sfx->last_volume, 0.40f * 0.92f);
        EXPECT_LT(sfx->last_volume, 0.40f);
    }
    EXPECT_EQ(sfx->plays[SFX_JUMP], 5u);
    // Every one of the 110 variants has its source: the pool holds them all.
    for (u32 id = 0; id < SFX_COUNT; id++) {
        // A source missing from a full pool would show only when its variant came up, so all
        // handles are looked up here.
        for (u32 v = 0; v < sfx->variants[id]; v++) EXPECT_NE(audio_source_get(sfx->mixer, sfx->sources[id][v]), nullptr) << id;
    }
    // A menu sound has one variant and plays as it is, on the menu bus.
    for (int k = 0; k < 2; k++) {
        // Played twice, because a wrong turn of variants would show only on the second play.
        vovurov_sfx_play_centred(sfx, SFX_UI_CONFIRM);
        EXPECT_EQ(sfx->last_variant, 0u);
        EXPECT_EQ(sfx->last_pitch, 1.0f);
        EXPECT_FLOAT_EQ(sfx->last_volume, 0.45f);
        EXPECT_EQ(sfx->last_pan, 0.0f);
        ASSERT_NE(last_voice(), nullptr);
        EXPECT_EQ(last_voice()->bus, AUDIO_BUS_UI);
    }
}

TEST_F(SfxMixer, AFightersSoundPansByItsPlaceClampedToAThirdOfTheWay) {
    init();
    struct Case {
        i32 x;      // simulation units
        f32 pan;
    };
    // The pan is the place divided by 120 and held to 0.35 on either side: 12 gives 0.1 and -30
    // gives -0.25, while 60 would give 0.5 and becomes 0.35, and -200 becomes -0.35.
    const Case cases[] = {{60, 0.35f}, {-30, -0.25f}, {12, 0.1f}, {-200, -0.35f}};
    for (const Case& c : cases) {
        MatchState p = standing();
        MatchState n = p;
        // Only the new state jumps, so the change from the old one is what plays the sound.
        n.fighters[0].action = ACTION_JUMP;
        n.fighters[0].action_frame = -1;
        // Places are in 16.16 fixed point, so one unit is 65536 and x = 60 is stored as 3932160.
        n.fighters[0].x = c.x * 65536;
        const u32 before = sfx->plays[SFX_JUMP];
        vovurov_sfx_events(sfx, &p, &n);
        // The counters run on from case to case, so each case checks for one more than before.
        ASSERT_EQ(sfx->plays[SFX_JUMP], before + 1) << c.x;
        EXPECT_NEAR(sfx->last_pan, c.pan, 1e-6f) << c.x;
        ASSERT_NE(last_voice(), nullptr);
        EXPECT_NEAR(last_voice()->pan, c.pan, 1e-6f) << c.x;
    }
    // The limit also holds for a pan given directly. The gain of 0.5 scales the sound's own 0.30,
    // so the volume stays below 0.15.
    vovurov_sfx_play(sfx, SFX_DASH, -1.0f, 0.5f);
    EXPECT_EQ(sfx->last_pan, -0.35f);
    EXPECT_LT(sfx->last_volume, 0.5f * 0.30f);
}

TEST_F(SfxMixer, AnIdAbove31IsIgnoredWithoutTouchingTheTables) {
    init();
    const std::vector<u32> before = plays_of(*sfx);
    const u32 started = voices();
    // One valid play first gives last_id a known value, which the refused ids must leave alone.
    vovurov_sfx_play_centred(sfx, SFX_UI_MOVE);
    EXPECT_EQ(sfx->last_id, (i32)SFX_UI_MOVE);
    // 32 is the first id past the tables, and 0xFFFFFFFF is what -1 becomes as a u32.
    for (u32 id : {32u, 33u, 1000u, 0xFFFFFFFFu}) vovurov_sfx_play(sfx, id, 0.0f, 1.0f);
    // One voice more than at the start: the valid play started it and the four refused ids added
    // none.
    EXPECT_EQ(voices(), started + 1);
    EXPECT_EQ(sfx->last_id, (i32)SFX_UI_MOVE);
    EXPECT_EQ(played(before, *sfx), std::vector<u32>{SFX_UI_MOVE});
}

TEST(VovurovSfxPlayer, WithoutAMixerPlaysAreCountedAndNothingStarts) {
    VovurovSfx sfx = {};
    vovurov_sfx_play(&sfx, SFX_KO, 0.2f, 1.0f);
    vovurov_sfx_play_centred(&sfx, SFX_UI_BACK);
    // An id out of range is dropped before any counting, which is why last_id still names the
    // sound before it.
    vovurov_sfx_play(&sfx, 40, 0.0f, 1.0f);
    EXPECT_EQ(sfx.plays[SFX_KO], 1u);
    EXPECT_EQ(sfx.plays[SFX_UI_BACK], 1u);
    EXPECT_EQ(sfx.last_id, (i32)SFX_UI_BACK);
    EXPECT_EQ(sfx.last_voice, 0u);
    // The turn of variants moves on only when a voice can start; without a mixer it stays at the
    // first.
    EXPECT_EQ(sfx.next_variant[SFX_KO], 0u);
    vovurov_sfx_update(&sfx, 1.0f / 60.0f);  // off: nothing to mix
}

// ---------------------------------------------------------------------------
// Match sounds

TEST(VovurovSfxEvents, EachChangeOfATickPlaysItsSound) {
    // Each case starts from two equal standing states, and make() edits the old one, the new one
    // or both. The ids are those the difference between them must play, in ascending order, and an
    // empty list asks for silence.
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*make)(MatchState* p, MatchState* n);
        std::vector<u32> ids;
    };
    const Case cases[] = {
        {"hit of 4.99 %", [](MatchState*, MatchState* n) {
             // A hit is recognised by hitlag that was 0 in the old state and is above 0 in the new
             // one.
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE;
             // Damage is 16.16 fixed point: 4.99 * 65536 is 327024.64, cut to 327024, just under
             // the 327680 that makes 5 percent.
             n->fighters[0].damage = 327024;  // 4.99 %
         }, {SFX_HIT_LIGHT}},
        {"hit of 5 %", [](MatchState*, MatchState* n) {
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE;
             n->fighters[0].damage = 5 << 16;
         }, {SFX_HIT_MEDIUM}},
        {"hit of 10 % on top of 30 %", [](MatchState* p, MatchState* n) {
             // The strength comes from the damage added in this tick, 40 - 30 = 10, and not from
             // the total of 40, which would be a strong hit.
             p->fighters[0].damage = 30 << 16;
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE;
             n->fighters[0].damage = 40 << 16;
         }, {SFX_HIT_HEAVY}},
        {"hit of 16 %", [](MatchState*, MatchState* n) {
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE_FLY;
             n->fighters[0].damage = 16 << 16;
         }, {SFX_HIT_STRONG}},
        {"hit by character 0's attack", [](MatchState*, MatchState* n) {
             // The ringing set needs the other fighter to be character 0 and to be attacking; 12
             // percent added falls in its heavy step.
             n->fighters[1].character = 0;
             n->fighters[1].action = ACTION_ATTACK;
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE;
             n->fighters[0].damage = 12 << 16;
         }, {SFX_HIT_RING_HEAVY}},
        {"character 0's hit on a thrown fighter", [](MatchState* p, MatchState* n) {
             // A fighter leaving ACTION_THROWN was hit by the throw, so the plain heavy sound
             // replaces the ringing one even though character 0 is attacking, and the throw's own
             // sound is added.
             p->fighters[0].action = ACTION_THROWN;
             n->fighters[1].character = 0;
             n->fighters[1].action = ACTION_ATTACK;
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE_FLY;
             n->fighters[0].damage = 12 << 16;
         }, {SFX_HIT_HEAVY, SFX_THROW}},
        {"character 0 not attacking", [](MatchState*, MatchState* n) {
             // Character 0 is standing here, so the hit did not come from its attack and keeps the
             // plain sound.
             n->fighters[1].character = 0;
             n->fighters[0].hitlag = 4;
             n->fighters[0].action = ACTION_DAMAGE;
             n->fighters[0].damage = 2 << 16;
         }, {SFX_HIT_LIGHT}},
        {"hitlag going on", [](MatchState* p, MatchState* n) {
             // Hitlag that was already running marks an old hit: going from 5 to 4 stays silent
             // even though the damage differs by 20 percent.
             p->fighters[0].hitlag = 5;
             n->fighters[0].hitlag = 4;
             n->fighters[0].damage = 20 << 16;
         }, {}},
        {"shield struck, stun 8", [](MatchState*, MatchState* n) {
             n->fighters[0].action = ACTION_GUARD_SET_OFF;
             n->fighters[0].hitlag = 3;
             // The stun decides how heavy the block sounds: 8 is still the light sound, and 9 in
             // the next case is the heavy one.
             n->fighters[0].stun = 8;
         }, {SFX_SHIELD_HIT}},
        {"shield struck, stun 9", [](MatchState*, MatchState* n) {
             n->fighters[0].action = ACTION_GUARD_SET_OFF;
             n->fighters[0].hitlag = 3;
             n->fighters[0].stun = 9;
         }, {SFX_SHIELD_HIT_HEAVY}},
        {"shield break", [](MatchState*, MatchState* n) { n->fighters[1].action = ACTION_GUARD_BREAK; }, {SFX_SHIELD_BREAK}},
        {"caught", [](MatchState*, MatchState* n) { n->fighters[1].action = ACTION_CAPTURE_WAIT; }, {SFX_GRAB}},
        {"jump", [](MatchState*, MatchState* n) { n->fighters[0].action = ACTION_JUMP; }, {SFX_JUMP}},
        {"jump again", [](MatchState* p, MatchState* n) {
             // The action is the same in both states, so the new jump shows only in the frame
             // going back from 6 to -1. In the case after this one the frame rises from 3 to 4,
             // which is the same jump continuing.
             p->fighters[0].action = ACTION_JUMP_AERIAL;
             p->fighters[0].action_frame = 6;
             n->fighters[0].action = ACTION_JUMP_AERIAL;
             n->fighters[0].action_frame = -1;
         }, {SFX_JUMP_AERIAL}},
        {"jump going on", [](MatchState* p, MatchState* n) {
             p->fighters[0].action = ACTION_JUMP;
             p->fighters[0].action_frame = 3;
             n->fighters[0].action = ACTION_JUMP;
             n->fighters[0].action_frame = 4;
         }, {}},
        {"dash", [](MatchState*, MatchState* n) { n->fighters[1].action = ACTION_DASH; }, {SFX_DASH}},
        {"ledge", [](MatchState*, MatchState* n) {
             n->fighters[0].action = ACTION_CLIFF_CATCH;
             // A ground of -1 means that the fighter stands on nothing; the resting state has 0 or
             // more.
             n->fighters[0].ground = -1;
         }, {SFX_LEDGE_CATCH}},
        {"knocked out", [](MatchState*, MatchState* n) {
             n->fighters[0].action = ACTION_DEAD;
             n->fighters[0].ground = -1;
         }, {SFX_KO}},
        // Landings: the previous state in the air, the new one on the ground.
        {"soft landing", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_FALL;
             p->fighters[0].vy = -2 * 65536;
             n->fighters[0].action = ACTION_LANDING;
             n->fighters[0].lag = 4;
         }, {SFX_LAND}},
        {"falling at 2.6 units a tick is still soft", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_FALL;
             // 2.6 * 65536 is 170393.6, so this value is the last one on the soft side, and one
             // more, 170394, is already heavy. The lag of 10 is likewise the highest that stays
             // soft.
             p->fighters[0].vy = -170393;  // -2.6 units, rounded toward zero
             n->fighters[0].action = ACTION_LANDING;
             n->fighters[0].lag = 10;
         }, {SFX_LAND}},
        {"falling just past 2.6 units a tick", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_FALL;
             p->fighters[0].vy = -170394;
             n->fighters[0].action = ACTION_LANDING;
         }, {SFX_LAND_HEAVY}},
        {"falling faster with knockback", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_DAMAGE_FALL;
             p->fighters[0].vy = -2 * 65536;
             // The fall and the knockback are added: 2 + 1 = 3 units a tick is past 2.6, though
             // neither is alone.
             p->fighters[0].kb_vy = -65536;
             n->fighters[0].action = ACTION_LANDING;
         }, {SFX_LAND_HEAVY}},
        {"a landing of 11 frames of lag", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_ATTACK_AIR;
             n->fighters[0].action = ACTION_LANDING;
             // The lag alone is enough here: the fighter's falling speed was left as it was at
             // rest.
             n->fighters[0].lag = 11;
         }, {SFX_LAND_HEAVY}},
        {"waveland at exactly 0.6 units a tick", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_ESCAPE_AIR;
             n->fighters[0].action = ACTION_LANDING_SPECIAL;
             // 0.6 * 65536 is 39321.6, rounded up to 0x999A, which is 39322. The speed has to be
             // above this for the slide to be heard, so the exact value gives the plain landing.
             n->fighters[0].vx = 0x999A;
         }, {SFX_LAND}},
        {"wavedash left, faster", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_KNEE_BEND;
             n->fighters[0].action = ACTION_LANDING_SPECIAL;
             // One step past the limit and to the left: the size of the speed counts, not its
             // sign.
             n->fighters[0].vx = -0x999B;
         }, {SFX_WAVELAND}},
        {"tech on landing", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_DAMAGE_FALL;
             // Four units a tick would be a heavy landing, but the tech takes the landing's place
             // and is the only sound.
             p->fighters[0].vy = -4 * 65536;
             n->fighters[0].action = ACTION_PASSIVE;
         }, {SFX_TECH}},
        {"tech roll on landing", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_DAMAGE_FALL;
             n->fighters[0].action = ACTION_PASSIVE_ROLL;
         }, {SFX_TECH_ROLL}},
        {"bounce on landing", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_DAMAGE_FALL;
             n->fighters[0].action = ACTION_DOWN_BOUND;
         }, {SFX_DOWN_BOUND}},
        {"landing in DEAD", [](MatchState* p, MatchState* n) {
             p->fighters[0].ground = -1;
             p->fighters[0].action = ACTION_DAMAGE_FALL;
             // Touching the ground while entering DEAD gives the knockout alone, with no landing
             // beside it.
             n->fighters[0].action = ACTION_DEAD;
         }, {SFX_KO}},
        // The match's own sounds.
        {"countdown starts", [](MatchState* p, MatchState* n) {
             p->phase = n->phase = MATCH_PHASE_COUNTDOWN;
             p->phase_tick = 0;
             // Ready belongs to the step from tick 0 to tick 1 of the countdown.
             n->phase_tick = 1;
         }, {SFX_MATCH_READY}},
        {"go", [](MatchState* p, MatchState* n) {
             p->phase = n->phase = MATCH_PHASE_COUNTDOWN;
             p->phase_tick = 79;
             n->phase_tick = 80;
         }, {SFX_MATCH_GO}},
        {"countdown held on a tick", [](MatchState* p, MatchState* n) {
             p->phase = n->phase = MATCH_PHASE_COUNTDOWN;
             // Both states are at 80, so no tick has passed and Go is not played again.
             p->phase_tick = n->phase_tick = 80;
         }, {}},
        {"match ends", [](MatchState*, MatchState* n) {
             n->phase = MATCH_PHASE_ENDED;
             n->phase_tick = 0;
         }, {SFX_MATCH_END}},
    };
    for (const Case& c : cases) {
        MatchState p = standing();
        // The cases describe changes from a grounded, waiting fighter, so a different rest state
        // would make them meaningless; the test stops here in that case.
        ASSERT_GE(p.fighters[0].ground, 0);
        ASSERT_EQ(p.fighters[0].action, ACTION_WAIT);
        // Copied before make() runs, so everything a case leaves alone is equal in both states.
        MatchState n = p;
        n.frame++;
        c.make(&p, &n);
        // Without a mixer a play is only counted, which is all that these cases need.
        VovurovSfx sfx = {};
        const std::vector<u32> before = plays_of(sfx);
        vovurov_sfx_events(&sfx, &p, &n);
        EXPECT_EQ(played(before, sfx), c.ids) << c.name;
    }
}

TEST(VovurovSfxEvents, AnAttackSwingsTwoFramesBeforeItsFirstHitboxHeavyFrom12Percent) {
    u32 swings = 0, heavy = 0;
    for (i32 character = 0; character < 7; character++) {
        for (i32 move = 0; move < 13; move++) {
            const VovurovMove* mv = sim_move_get(character, move, 0);
            // Combinations without a move or without a hitbox have no frame to swing before.
            if (!mv || mv->hitbox_count == 0) continue;
            i32 first = mv->hitboxes[0].start, strongest = 0;
            // Hitboxes are not assumed to be in order, so the earliest start and the greatest
            // damage are searched for separately and may come from different ones.
            for (i32 h = 0; h < mv->hitbox_count; h++) {
                first = mv->hitboxes[h].start < first ? mv->hitboxes[h].start : first;
                strongest = mv->hitboxes[h].damage > strongest ? mv->hitboxes[h].damage : strongest;
            }
            // 12 percent in the fixed point of the damage is 786432; a move that reaches it
            // exactly is already heavy.
            const u32 want = strongest >= (12 << 16) ? SFX_SWING_HEAVY : SFX_SWING;
            // Runs from the first frame of the action to one past the first hitbox, so a swing
            // that comes too early, too late or twice is caught.
            for (i32 frame = -1; frame < first + 2; frame++) {
                MatchState p = standing();
                p.fighters[0].character = character;
                p.fighters[0].action = ACTION_ATTACK;
                p.fighters[0].move = move;
                p.fighters[0].action_frame = frame - 1;
                MatchState n = p;
                n.fighters[0].action_frame = frame;
                VovurovSfx sfx = {};
                vovurov_sfx_events(&sfx, &p, &n);
                const u32 n_swings = sfx.plays[SFX_SWING] + sfx.plays[SFX_SWING_HEAVY];
                // With a first hitbox at frame 5, the one swing comes when action_frame goes from
                // 2 to 3, and the other frames stay silent.
                EXPECT_EQ(n_swings, frame + 2 == first ? 1u : 0u) << character << " " << move << " " << frame;
                if (frame + 2 == first) {
                    EXPECT_EQ(sfx.plays[want], 1u) << character << " " << move;
                    swings++;
                    heavy += want == SFX_SWING_HEAVY;
                    // The same frame held (a frozen tick) swings no second time.
                    VovurovSfx again = {};
                    // The same state is given as old and new, as when the simulation stands still.
                    vovurov_sfx_events(&again, &n, &n);
                    EXPECT_EQ(again.plays[SFX_SWING] + again.plays[SFX_SWING_HEAVY], 0u);
                    // Nor while the fighter is in hitlag.
                    MatchState frozen = n;
                    frozen.fighters[0].hitlag = 3;
                    VovurovSfx lag = {};
                    vovurov_sfx_events(&lag, &p, &frozen);
                    EXPECT_EQ(lag.plays[SFX_SWING] + lag.plays[SFX_SWING_HEAVY], 0u);
                }
            }
        }
    }
    // These totals keep the loops from passing on an empty move table, and show that both the
    // light and the heavy swing occurred.
    EXPECT_GT(swings, 20u);
    EXPECT_GT(heavy, 0u);
    EXPECT_LT(heavy, swings);
}

TEST(VovurovSfxEvents, AStockMatchsFirstTickPlaysReady) {
    MatchState p;
    // A mode of 0 begins with the countdown, unlike the 1 used by standing().
    sim_reset(&p, 0, 0);
    MatchState n = p;
    const VovurovInputFrame none = {};
    // The first tick is taken alone, so that Ready is tied to the step from the reset state.
    sim_step(&n, &none);
    VovurovSfx sfx = {};
    vovurov_sfx_events(&sfx, &p, &n);
    EXPECT_EQ(sfx.plays[SFX_MATCH_READY], 1u);
    // Together with the tick above this makes 80, the tick on which Go is played. Ready is checked
    // again afterwards to show that it was not repeated on the way.
    for (i32 t = 1; t < 80; t++) {
        p = n;
        sim_step(&n, &none);
        vovurov_sfx_events(&sfx, &p, &n);
    }
    EXPECT_EQ(sfx.plays[SFX_MATCH_READY], 1u);
    EXPECT_EQ(sfx.plays[SFX_MATCH_GO], 1u);
}

// ---------------------------------------------------------------------------
// TAVREL_AUDIO and the settings

TEST_F(SfxMixer, TavrelAudioMutesAndWithAPathRecords) {
    struct Case {
        const char* value;
        const char* path;  // null: no recording
    };
    const Case cases[] = {{"1", nullptr}, {"wav:x.wav", "x.wav"}};
    for (const Case& c : cases) {
        ScopedCwd cwd("sfx_env");
        // Set on top of the fixture's unset value and before init(), which is where the variable
        // is read.
        ScopedEnv value("TAVREL_AUDIO", c.value);
        TestLogCapture log;
        // The second case would otherwise start with the handles and counters of a mixer whose
        // arena has been destroyed.
        memset(sfx, 0, sizeof *sfx);
        init();
        EXPECT_TRUE(sfx->muted) << c.value;
        const std::string line = c.path ? std::string("sfx: muted, recording to ") + c.path : std::string("sfx: muted");
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", line)) << log.text();
        if (c.path) {
            ASSERT_NE(sfx->capture_path, nullptr);
            EXPECT_STREQ(sfx->capture_path, c.path);
            EXPECT_EQ(test_read_bytes(c.path).size(), 44u);  // the header at once
        } else {
            EXPECT_EQ(sfx->capture_path, nullptr) << c.value;
        }
        // The master bus stays silent whatever the level; the others follow the settings.
        game->profile.settings.volume_master = 10;
        game->profile.settings.volume_sfx = 3;
        game->profile.settings.volume_ui = 5;
        // Applied after init(), because the buses exist only once there is a mixer.
        settings_apply(game);
        EXPECT_EQ(sfx->mixer->bus_volumes[AUDIO_BUS_MASTER], 0.0f);
        EXPECT_FLOAT_EQ(sfx->mixer->bus_volumes[AUDIO_BUS_SFX], 0.09f);
        EXPECT_FLOAT_EQ(sfx->mixer->bus_volumes[AUDIO_BUS_UI], 0.25f);
        // The recording keeps the player's master gain, although the bus beside it is held at
        // zero.
        EXPECT_FLOAT_EQ(sfx->capture_gain_master, 1.0f);
        os_audio_shutdown();
        arena_destroy(allocator_get_arena(&sfx->allocator));
        // TearDown sees the null and does not shut the driver down or destroy the arena a second
        // time.
        sfx->mixer = nullptr;
    }
}

TEST(VovurovSettingsApply, VolumesAreQuadraticAndReachTheBusesShakeAndFlash) {
    EXPECT_FLOAT_EQ(volume_gain(3), 0.09f);
    EXPECT_FLOAT_EQ(volume_gain(10), 1.0f);
    EXPECT_FLOAT_EQ(volume_gain(5), 0.25f);
    EXPECT_EQ(volume_gain(0), 0.0f);
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    VovurovSettings* s = &game->profile.settings;
    s->volume_master = 7;
    s->volume_sfx = 2;
    s->volume_ui = 10;
    s->shake = 4;
    s->hit_flash = 0;
    settings_apply(game);  // no mixer: only the recorded gains and the effects' switches
    // Volumes are squared, 0.7 * 0.7 = 0.49 and 0.2 * 0.2 = 0.04, while the shake below is a plain
    // tenth: level 4 gives 0.4.
    EXPECT_FLOAT_EQ(game->sfx.capture_gain_master, 0.49f);
    EXPECT_FLOAT_EQ(game->sfx.capture_gain_sfx, 0.04f);
    EXPECT_FLOAT_EQ(game->sfx.capture_gain_ui, 1.0f);
    EXPECT_FLOAT_EQ(game->fx.shake_scale, 0.4f);
    // The flag is the setting turned round: no hit flash means calm effects.
    EXPECT_TRUE(game->fx.calm);
    s->hit_flash = 1;
    settings_apply(game);
    EXPECT_FALSE(game->fx.calm);
    free(game);
}

TEST_F(SfxMixer, WithoutMuteTheMasterBusTakesTheMasterVolume) {
    init();
    EXPECT_FALSE(sfx->muted);
    game->profile.settings.volume_master = 6;
    settings_apply(game);
    EXPECT_FLOAT_EQ(sfx->mixer->bus_volumes[AUDIO_BUS_MASTER], 0.36f);
}

// ---------------------------------------------------------------------------
// The recording

namespace {

// Adds a steady tone to the mixer, so that what lands in the file can be measured against the
// volumes set.
struct SfxRecording : SfxMixer {
    AudioHandle tone = 0;
    // A loud constant on the effects bus for as long as the recording runs.
    void start(const char* path) {
        // The variable is needed only while init() reads it; the recording goes on after this
        // scope has put the old value back.
        ScopedEnv value("TAVREL_AUDIO", (std::string("wav:") + path).c_str());
        init();
        ASSERT_NE(sfx->capture_path, nullptr);
        // A tenth of a second at half of full scale, looped below. Being static, the samples
        // outlive this call.
        static std::vector<i16> pcm(4800, 16384);
        WavPcmDesc d;
        wav_desc_mono16(&d, pcm.data(), (u32)pcm.size(), 48000);
        tone = audio_source_from_pcm(sfx->mixer, &d, &sfx->allocator);
        AudioPlayParams p = {};
        p.loop = 1;
        p.bus = AUDIO_BUS_SFX;
        ASSERT_NE(audio_voice_play(sfx->mixer, tone, &p), 0u);
    }
    // The file's header sizes against its length; the samples after the header.
    std::vector<i16> check_file(const char* path) {
        const std::vector<u8> b = test_read_bytes(path);
        EXPECT_GE(b.size(), 44u);
        // An EXPECT does not end the function, so a file too short for its header has to be left
        // here, before the fixed offsets are read.
        if (b.size() < 44) return {};
        EXPECT_EQ(memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
        // The size at byte 4 leaves out the first 8 bytes, and the one at byte 40 leaves out the
        // whole header. With 400 bytes of samples the file has 444, and the two fields hold 436
        // and 400.
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(le32(b, 40), b.size() - 44);
        WavPcmDesc d = {};
        // Relies on the first 16 bytes of WavPcmDesc being laid out like the fmt chunk.
        memcpy(&d, b.data() + 20, 16);  // the fmt chunk's body
        EXPECT_EQ(d.format, WAV_FORMAT_PCM);
        EXPECT_EQ(d.channels, sfx->mixer->channels);
        EXPECT_EQ(d.sample_rate, sfx->mixer->sample_rate);
        EXPECT_EQ(d.block_align, 2u * sfx->mixer->channels);
        EXPECT_EQ(d.byte_rate, 2u * sfx->mixer->channels * sfx->mixer->sample_rate);
        EXPECT_EQ(d.bits_per_sample, 16u);
        // A recording that has only its header yet is checked by the fields above and not handed
        // to the parser.
        if (b.size() > 44) {
            EXPECT_TRUE(wav_parse(b.data(), (u32)b.size(), &d));
        }
        std::vector<i16> s((b.size() - 44) / 2);
        if (!s.empty()) memcpy(s.data(), b.data() + 44, s.size() * 2);
        return s;
    }
    // Sixty frames mix one second, which is how the tests below reach the five seconds between
    // saves.
    void frames(u32 count) {
        for (u32 f = 0; f < count; f++) vovurov_sfx_update(sfx, 1.0f / 60.0f);
    }
};

}  // namespace

TEST_F(SfxRecording, TheFileIsWholeAfterEachSaveAndHoldsEverySampleMixedAfterQuit) {
    ScopedCwd cwd("sfx_rec");
    start("rec.wav");
    game->profile.settings.volume_master = 10;
    game->profile.settings.volume_sfx = 5;
    game->profile.settings.volume_ui = 10;
    settings_apply(game);
    const u32 c = sfx->mixer->channels;
    frames(60);  // 1 s: nothing saved yet
    // The header alone is on disk: the samples of the first second are still held in memory.
    EXPECT_EQ(check_file("rec.wav").size(), 0u);
    frames(5 * 60);  // past 5 s: one save
    const std::vector<i16> mid = check_file("rec.wav");
    // Six seconds have been mixed, but the save came at about five, so the file holds at least
    // that much and not necessarily the rest.
    EXPECT_GE(mid.size(), (size_t)5 * sfx->mixer->sample_rate * c);
    EXPECT_EQ(mid.size(), sfx->capture_saved);
    // Louder effects from here on: the recording follows the player's volumes, not the mute.
    const i16 quiet = mid[mid.size() - 1];
    // Guards the division below and shows that the muted run still recorded an audible tone.
    EXPECT_GT(quiet, 100);
    // Level 5 is a gain of 0.25 and level 10 a gain of 1, so the same tone must come out four
    // times as large.
    game->profile.settings.volume_sfx = 10;
    settings_apply(game);
    frames(30);
    vovurov_sfx_capture_save(sfx);  // as on quit
    const std::vector<i16> all = check_file("rec.wav");
    // The mixer counts frames and the file holds samples, one for each channel of a frame.
    EXPECT_EQ(all.size(), audio_frames_mixed(sfx->mixer) * c);
    EXPECT_EQ(sfx->capture_count, 0u);
    // What the first save wrote must still stand unchanged at the head of the file.
    EXPECT_TRUE(std::equal(mid.begin(), mid.end(), all.begin()));
    EXPECT_NEAR((f32)all.back() / (f32)quiet, 4.0f, 0.01f);
    // Nothing new: a second save leaves the file as it is.
    vovurov_sfx_capture_save(sfx);
    EXPECT_EQ(check_file("rec.wav").size(), all.size());
}

TEST_F(SfxRecording, AFailedSaveIsLoggedAndTheNextOneWritesWhatItKept) {
    ScopedCwd cwd("sfx_rec_fail");
    start("rec.wav");
    // One second is too short for a save of its own, so everything mixed so far is still waiting
    // in memory.
    frames(60);
    // The file's place is taken by a folder: the save cannot write.
    ASSERT_TRUE(os_rename_file("rec.wav", "aside.wav"));
    ASSERT_TRUE(os_directory_create("rec.wav"));
    {
        TestLogCapture log;
        vovurov_sfx_capture_save(sfx);
        EXPECT_EQ(log.only(LOG_ERROR, "vovurov"), qv_test_msg(SFX_MSG_WRITE_FAILED, "rec.wav"));
    }
    const u32 kept = sfx->capture_count;
    // After the failure nothing has been dropped: the waiting samples are all those mixed since
    // the start.
    EXPECT_EQ(kept, audio_frames_mixed(sfx->mixer) * sfx->mixer->channels);
    EXPECT_EQ(sfx->capture_saved, 0u);
    ASSERT_TRUE(os_directory_remove_tree("rec.wav", 0));
    // Brings back the file with the header written at the start, which the next save continues.
    ASSERT_TRUE(os_rename_file("aside.wav", "rec.wav"));
    // Half a second more, so that the next save has to write both the kept samples and the new
    // ones.
    frames(30);
    TestLogCapture log;
    vovurov_sfx_capture_save(sfx);
    EXPECT_EQ(log.count(), 0u) << log.text();
    // Equal to everything mixed, so there is neither a gap nor a repeat where the failed save was.
    EXPECT_EQ(check_file("rec.wav").size(), audio_frames_mixed(sfx->mixer) * sfx->mixer->channels);
}

TEST_F(SfxRecording, AtTheSizeLimitTheRecordingStopsWithOneLine) {
    ScopedCwd cwd("sfx_rec_limit");
    start("rec.wav");
    const u32 c = sfx->mixer->channels;
    // The limit counts samples, so 1000 frames are multiplied by the channels. That is reached
    // well within the first second.
    sfx->capture_limit = 1000 * c;  // stands in for the 32-bit limit of the WAV sizes
    TestLogCapture log;
    frames(60);
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), SFX_MSG_LIMIT);
    // A null path is how a finished recording is marked; the second run of frames adds neither
    // samples nor a line.
    EXPECT_EQ(sfx->capture_path, nullptr);
    frames(60);
    EXPECT_EQ(log.count(), 1u);
    // The last block mixed is cut at the limit, so the file ends on exactly 1000 frames.
    EXPECT_EQ(check_file("rec.wav").size(), 1000u * c);
}

TEST_F(SfxRecording, AFailedWriteAtTheLimitIsTriedAgainEveryFiveSecondsUntilItLands) {
    ScopedCwd cwd("sfx_rec_limit_fail");
    start("rec.wav");
    const u32 c = sfx->mixer->channels;
    sfx->capture_limit = 1000 * c;
    ASSERT_TRUE(os_rename_file("rec.wav", "aside.wav"));
    ASSERT_TRUE(os_directory_create("rec.wav"));
    {
        TestLogCapture log;
        // The limit is reached, and the write refused, within the first second. The next try is
        // five seconds later, so four seconds hold exactly one error.
        frames(4 * 60);
        EXPECT_EQ(log.count(LOG_ERROR, "sfx: could not write"), 1) << log.text();
        // The recording is not given up while its samples are still unwritten.
        EXPECT_NE(sfx->capture_path, nullptr);
    }
    ASSERT_TRUE(os_directory_remove_tree("rec.wav", 0));
    ASSERT_TRUE(os_rename_file("aside.wav", "rec.wav"));
    TestLogCapture log;
    // This makes six seconds in all, enough to pass the second try, which now finds a file it can
    // write.
    frames(2 * 60);
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), SFX_MSG_LIMIT);
    EXPECT_EQ(sfx->capture_path, nullptr);
    // Nothing was added while the write was waiting: the file stops at the limit just as it does
    // without a failure.
    EXPECT_EQ(check_file("rec.wav").size(), 1000u * c);
}

// ---------------------------------------------------------------------------
// The drivers

namespace {

struct SfxDrivers : ReplayFixture {
    VovurovGame* game = nullptr;
    InputState input;
    void SetUp() override {
        ReplayFixture::SetUp();
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        // The game gets its own copy of the fixture's recorder, so a later change to one of them
        // does not show in the other.
        game->recorder = *rec;
        input_state_init(&input);
    }
    void TearDown() override {
        free(game);
        ReplayFixture::TearDown();
    }
    // Presses a key for one call of the replay view. The release is applied after the view has
    // run, so the key counts as newly pressed next time. With 0 ticks the view acts on the key
    // without playing on.
    void key_frame(u32 key, i32 ticks) {
        InputFrame f = {};
        f.event_count = 1;
        f.events[0].type = INPUT_EVENT_KEY_DOWN;
        f.events[0].key = key;
        input_state_apply_events(&input, &f, 0.0f);
        replay_view_tick(game, &input, ticks);
        f.events[0].type = INPUT_EVENT_KEY_UP;
        input_state_apply_events(&input, &f, 0.0f);
    }
};

}  // namespace

TEST_F(SfxDrivers, ALocalMatchBeginsWithConfirmAndItsFirstTickPlaysReady) {
    game->practice = 0;
    match_begin_local(game);
    EXPECT_EQ(game->screen, SCREEN_MATCH);
    EXPECT_EQ(game->sfx.plays[SFX_UI_CONFIRM], 1u);
    // A single tick is enough, since Ready belongs to the first step of the countdown.
    match_tick_local(game, &input, 1);
    EXPECT_EQ(game->sfx.plays[SFX_MATCH_READY], 1u);
    screen_enter(game, SCREEN_TITLE);
    EXPECT_EQ(game->sfx.plays[SFX_UI_BACK], 1u);
    // Stops the recorder inside the game block, which is not the fixture's own, before TearDown
    // frees the block.
    replay_stop(&game->recorder);
}

TEST_F(SfxDrivers, AReplayPlayedHasItsSoundsAndAScrubHasNone) {
    // Longer than the 300 ticks the jump below covers, so the cursor is not held back by the end
    // of the recording.
    record_match(400);
    // Read before the recorder is stopped, as a fallback should the list give no stamp.
    const u64 stamp = rec->info.stamp;
    replay_stop(rec);
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), 1u);
    ASSERT_TRUE(replay_play(game, list[0].stamp ? list[0].stamp : stamp));
    replay_view_tick(game, &input, 2);
    // Playing the recording compares states tick by tick like a live match, so its countdown is
    // heard.
    EXPECT_EQ(game->sfx.plays[SFX_MATCH_READY], 1u);
    key_frame(INPUT_KEY_R, 0);  // back to the start
    ASSERT_EQ(game->recorder.cursor, 0u);
    // Taken after the return to the start, so only the jump forward is measured.
    const std::vector<u32> before = plays_of(game->sfx);
    key_frame(INPUT_KEY_RIGHT, 0);  // 5 s ahead, through the countdown and the fight
    // Five seconds at 60 ticks each are 300.
    EXPECT_EQ(game->recorder.cursor, 300u);
    // The jump passes tick 80, where Go would sound in normal play, and yet no counter may move.
    EXPECT_EQ(plays_of(game->sfx), before);
}
