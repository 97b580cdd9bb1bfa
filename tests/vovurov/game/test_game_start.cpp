// Start-up switches read from the environment: the stage, the picks and the CPU opponents.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_env.h"
#include "gameplay_blocks/src/gameplay/camera_rig/camera_rig.h"
#include "gameplay_blocks/src/gameplay/character/character.h"
#include "gameplay_blocks/src/gameplay/test_clock/test_clock.h"
#include "gameplay_blocks/src/gameplay/world_ui/world_ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "qv/src/lib/memory.h"
#include "src/vovurov/net/env_setting.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "src/vovurov/replay/duel_record.h"
#include "src/vovurov/view/view.h"

namespace {

struct EnvGuard {
    const char* names[3] = {"VOVUROV_STAGE", "VOVUROV_PICKS", "VOVUROV_BOT"};
    EnvGuard() { clear(); }
    ~EnvGuard() { clear(); }
    void clear() {
        for (const char* n : names) unsetenv(n);
    }
};

TEST(GameStart, StageFromTheEnvironmentItsLeadingDigitsBelowSix) {
    EnvGuard env;
    const struct {
        const char* value;
        i32 stage;
    } cases[] = {{"3", 3}, {"0", 0}, {"5", 5}, {"  4", 4}, {"4  ", 4}, {"03", 3},
                 {"6", -1}, {"-1", -1}, {"+3", -1}, {"x", -1}, {"", -1}, {"   ", -1}, {"x2", -1},
                 // The leading digits are the stage; what follows them is not read.
                 {"2x", 2}, {"3.5", 3}, {"9x", -1}, {"2 3", 2}, {"4\t", 4}, {"12x", -1},
                 // At most 15 characters: a longer value is refused, never read in part.
                 {"              4", 4}, {"               4", -1}, {"2abcdefghijklmnopqrst", -1},
                 {"1234567890123456", -1}};
    EXPECT_EQ(game_env_stage(), -1);
    for (const auto& c : cases) {
        os_setenv("VOVUROV_STAGE", c.value);
        EXPECT_EQ(game_env_stage(), c.stage) << c.value;
    }
}

TEST(GameStart, PicksAndCpuOpponentsFromTheEnvironment) {
    EnvGuard env;
    const std::string long_picks = "3 5 t" + std::string(58, ' ') + "x";  // 64 characters
    const std::string long_bot = "2 b" + std::string(60, ' ') + "x";
    const struct {
        const char* picks;  // null: unset
        const char* bot;
        b32 result;
        i32 p1, p2;
        b32 practice;
        b32 bot_on, both;
        i32 level;
    } cases[] = {
        {"3 5 t", nullptr, 1, 3, 5, 1, 0, 0, 0},
        {"3 5", nullptr, 1, 3, 5, 0, 0, 0, 0},
        {"9 9", nullptr, 1, 1, 2, 0, 0, 0, 0},        // out of range: the picks stay
        {"  4   6  training", nullptr, 1, 4, 6, 1, 0, 0, 0},
        {"6", nullptr, 1, 6, 2, 0, 0, 0, 0},
        {"", nullptr, 0, 1, 2, 1, 0, 0, 0},            // empty: as unset
        {"3x 5", nullptr, 1, 1, 5, 0, 0, 0, 0},         // "3x" is no pick; the second still is
        {"3 5 t x", nullptr, 1, 3, 5, 1, 0, 0, 0},      // a fourth word is said, the three taken
        {"3 5 t", "2 b", 1, 3, 5, 0, 1, 1, 2},         // a CPU match is never practice
        {"3 5", "7", 1, 3, 5, 0, 1, 0, 1},
        {"3 5", "2x", 1, 3, 5, 0, 1, 0, 1},             // no leading digits taken
        {"3 5", "0 b x", 1, 3, 5, 0, 1, 1, 0},
        {nullptr, "0 x", 0, 1, 2, 1, 0, 0, 0},          // without the picks: said, nothing set
        {nullptr, "", 0, 1, 2, 1, 0, 0, 0},             // empty: as unset
        // Longer than 63 characters: refused whole, as unset, never taken in part.
        {long_picks.c_str(), long_bot.c_str(), 0, 1, 2, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        env.clear();
        if (c.picks) os_setenv("VOVUROV_PICKS", c.picks);
        if (c.bot) os_setenv("VOVUROV_BOT", c.bot);
        VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        g->picks[0] = 1;
        g->picks[1] = 2;
        g->practice = 1;
        const std::string label = std::string(c.picks ? c.picks : "-") + " / " + (c.bot ? c.bot : "-");
        EXPECT_EQ(vovurov_picks_read(g), c.result) << label;
        EXPECT_EQ(g->picks[0], c.p1) << label;
        EXPECT_EQ(g->picks[1], c.p2) << label;
        EXPECT_EQ(g->practice, c.practice) << label;
        EXPECT_EQ(g->bot, c.bot_on) << label;
        EXPECT_EQ(g->bot_both, c.both) << label;
        if (c.bot_on) {
            EXPECT_EQ(g->cpu_level, c.level) << label;
        }
        free(g);
    }
}

// A value that cannot be taken says so in one warning naming the variable, the value and all that
// stands instead; a sound value says nothing.
TEST(GameStart, MalformedValuesAreRefusedInOneWarningEach) {
    TestLaneScope lane;
    EnvGuard env;
    const std::string long_stage = std::string(15, ' ') + "4";  // 16 characters
    const std::string long_picks = "3 5" + std::string(61, ' ');
    const std::string long_bot = "2" + std::string(63, ' ');
    const struct {
        const char* name;
        std::string value;
        const char* wanted;
        const char* instead;  // null: no warning
    } cases[] = {
        {"VOVUROV_STAGE", "x", "a stage 0-5", "stage 0"},
        {"VOVUROV_STAGE", "6", "a stage 0-5", "stage 0"},
        {"VOVUROV_STAGE", "2x", "a stage 0-5", "stage 2"},
        {"VOVUROV_STAGE", "2 3", "a stage 0-5", "stage 2"},
        {"VOVUROV_STAGE", "9x", "a stage 0-5", "stage 0"},
        {"VOVUROV_STAGE", "-1", "a stage 0-5", "stage 0"},
        {"VOVUROV_STAGE", long_stage, "at most 15 characters", "unset"},
        {"VOVUROV_STAGE", " 2 ", "a stage 0-5", nullptr},
        {"VOVUROV_PICKS", "9 x t", GAME_PICKS_ENV_TEXT,
         "player 1 keeps fighter 0, its pick so far, player 2 keeps fighter 0, its pick so far"},
        {"VOVUROV_PICKS", "3 5 q", GAME_PICKS_ENV_TEXT, "four-stock rules"},
        {"VOVUROV_PICKS", "3x 5", GAME_PICKS_ENV_TEXT, "player 1 keeps fighter 0, its pick so far"},
        {"VOVUROV_PICKS", "3 5 t x", GAME_PICKS_ENV_TEXT, "the first 3 words"},
        {"VOVUROV_PICKS", "3 9 q x y", GAME_PICKS_ENV_TEXT,
         "player 2 keeps fighter 0, its pick so far, four-stock rules, the first 3 words"},
        {"VOVUROV_PICKS", long_picks, "at most 63 characters", "unset"},
        {"VOVUROV_PICKS", "3 5 l", GAME_PICKS_ENV_TEXT, nullptr},
        {"VOVUROV_BOT", "7", GAME_BOT_ENV_TEXT, "level 1"},
        {"VOVUROV_BOT", "1x", GAME_BOT_ENV_TEXT, "level 1"},
        {"VOVUROV_BOT", "2 x", GAME_BOT_ENV_TEXT, "player 1 plays"},
        {"VOVUROV_BOT", "9 x", GAME_BOT_ENV_TEXT, "level 1, player 1 plays"},
        {"VOVUROV_BOT", "2 b x", GAME_BOT_ENV_TEXT, "the first 2 words"},
        {"VOVUROV_BOT", long_bot, "at most 63 characters", "unset"},
        {"VOVUROV_BOT", "2 b", GAME_BOT_ENV_TEXT, nullptr},
    };
    for (const auto& c : cases) {
        env.clear();
        os_setenv(c.name, c.value.c_str());
        if (std::string(c.name) == "VOVUROV_BOT") os_setenv("VOVUROV_PICKS", "3 5");  // a CPU needs the picks
        TestLogCapture log;
        VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        if (std::string(c.name) == "VOVUROV_STAGE") {
            game_env_stage();
        } else {
            vovurov_picks_read(g);
        }
        free(g);
        std::vector<std::string> want;
        if (c.instead) want.push_back(qv_test_msg(ENV_SETTING_MSG_REFUSED, c.name, c.value, c.wanted, c.instead));
        std::vector<std::string> got;
        for (const auto& line : log.snapshot()) {
            if (line.level == LOG_WARN) got.push_back(line.message);
        }
        EXPECT_EQ(got, want) << c.name << "=" << c.value;
    }
}

// Every CPU match is a four-stock match: the picks' practice word beside VOVUROV_BOT is said once,
// and the match is four-stock; the other words of the picks still stand.
TEST(GameStart, APracticeWordBesideACpuIsSaid) {
    TestLaneScope lane;
    EnvGuard env;
    const struct {
        const char* picks;
        const char* bot;
        b32 practice;
        bool said;
    } cases[] = {
        {"3 5 t", "2 b", 0, true},
        {"3 5 training", "1", 0, true},
        {"3 5 t", nullptr, 1, false},
        {"3 5", "2 b", 0, false},
    };
    for (const auto& c : cases) {
        env.clear();
        os_setenv("VOVUROV_PICKS", c.picks);
        if (c.bot) os_setenv("VOVUROV_BOT", c.bot);
        TestLogCapture log;
        VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        EXPECT_TRUE(vovurov_picks_read(g)) << c.picks;
        EXPECT_EQ(g->practice, c.practice) << c.picks;
        EXPECT_EQ(g->picks[0], 3) << c.picks;
        EXPECT_EQ(g->picks[1], 5) << c.picks;
        free(g);
        if (c.said) {
            EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_PICKS", c.picks,
                                                                 GAME_PICKS_BOT_ENV_TEXT, GAME_PICKS_BOT_ENV_INSTEAD))
                << c.picks;
        } else {
            EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
        }
    }
}

// A CPU plays only in the match the picks start: VOVUROV_BOT alone is said, and sets nothing that a
// later FACE A SECOND would take.
TEST(GameStart, ACpuWithoutThePicksIsSaidAndSetsNothing) {
    TestLaneScope lane;
    EnvGuard env;
    os_setenv("VOVUROV_BOT", "2 b");
    TestLogCapture log;
    VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    g->cpu_level = 1;
    EXPECT_EQ(vovurov_picks_read(g), 0);
    EXPECT_EQ(g->bot, 0);
    EXPECT_EQ(g->bot_both, 0);
    EXPECT_EQ(g->cpu_level, 1);
    free(g);
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_BOT", "2 b",
                                                         GAME_BOT_ALONE_ENV_TEXT, GAME_BOT_ALONE_ENV_INSTEAD));
}

// VOVUROV_CALLOUT presets the call-out field with its first 31 characters, as many as its 31 bytes
// hold whole; a longer value is cut there, and the cut is said in the unit that cut it. A value
// holding a control character (a line feed, an escape) is refused, and the field starts empty.
TEST(GameStart, ALongerCalloutIsCutToThirtyOneCharactersAndSaid) {
    TestLaneScope lane;
    const std::string thirty_one = "RHEA#447" + std::string(23, 'x');
    const std::string accented = std::string(30, 'a') + "\xc3\xa9";  // the 31st character is two bytes
    const std::string first_accented = "\xc3\xa9" + std::string(29, 'a');  // 30 characters in 31 bytes
    const struct {
        std::string value;
        std::string field;
        const char* wanted;  // null: nothing said
        const char* instead;
    } cases[] = {
        {"RHEA#447", "RHEA#447", nullptr, nullptr},
        {thirty_one, thirty_one, nullptr, nullptr},
        {first_accented, first_accented, nullptr, nullptr},
        {thirty_one + "y", thirty_one, "at most 31 characters", "its first 31 characters"},
        {std::string(100, 'z'), std::string(31, 'z'), "at most 31 characters", "its first 31 characters"},
        {accented, std::string(30, 'a'), "at most 31 bytes", "its first 30 characters"},
        {first_accented + "b", first_accented, "at most 31 bytes", "its first 30 characters"},
        {"RHEA#447\n", "", GAME_CALLOUT_ENV_TEXT, GAME_CALLOUT_ENV_INSTEAD},
        {"RHEA\x1b[2J#447", "", GAME_CALLOUT_ENV_TEXT, GAME_CALLOUT_ENV_INSTEAD},
        {"", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnv callout("VOVUROV_CALLOUT", c.value.c_str());
        TestLogCapture log;
        VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        Arena* arena = QV_ARENA_CREATE(64ull << 20, 64u << 10);
        arena_allocator(&g->allocator, arena);
        game_text_edits_init(g);
        const Lyt_String text = menu_edit_text(g->callout_edit);
        EXPECT_EQ(std::string(text.chars, (size_t)text.length), c.field) << c.value;
        char shown[ENV_SETTING_PRINTABLE_BYTES];
        env_setting_printable(c.value.c_str(), shown, sizeof shown);
        if (c.wanted) {
            EXPECT_EQ(log.only(LOG_WARN, "vovurov"),
                      qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_CALLOUT", shown, c.wanted, c.instead))
                << c.value;
        } else {
            EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
        }
        arena_destroy(arena);
        free(g);
    }
}

// The game's type table: the 27 records, the gameplay blocks' among the game's own, in the game's
// order, each the size and alignment of its record.
TEST(GameStart, TheTypeTableHoldsTheGamesRecordsInOrder) {
    const struct {
        const char* name;
        size_t size, alignment;
    } want[] = {
        {"CameraFirstPerson", sizeof(CameraFirstPerson), alignof(CameraFirstPerson)},
        {"CameraFollow", sizeof(CameraFollow), alignof(CameraFollow)},
        {"CameraOrbit", sizeof(CameraOrbit), alignof(CameraOrbit)},
        {"CameraShake", sizeof(CameraShake), alignof(CameraShake)},
        {"CameraShakeTuning", sizeof(CameraShakeTuning), alignof(CameraShakeTuning)},
        {"CharacterOneWay", sizeof(CharacterOneWay), alignof(CharacterOneWay)},
        {"CharacterSurface", sizeof(CharacterSurface), alignof(CharacterSurface)},
        {"CharacterTuning", sizeof(CharacterTuning), alignof(CharacterTuning)},
        {"VovurovKeyBinds", sizeof(VovurovKeyBinds), alignof(VovurovKeyBinds)},
        {"VovurovPadBinds", sizeof(VovurovPadBinds), alignof(VovurovPadBinds)},
        {"VovurovProfile", sizeof(VovurovProfile), alignof(VovurovProfile)},
        {"VovurovRecord", sizeof(VovurovRecord), alignof(VovurovRecord)},
        {"VovurovRecordChar", sizeof(VovurovRecordChar), alignof(VovurovRecordChar)},
        {"VovurovRecordFoe", sizeof(VovurovRecordFoe), alignof(VovurovRecordFoe)},
        {"VovurovReplayBlob", sizeof(VovurovReplayBlob), alignof(VovurovReplayBlob)},
        {"VovurovReplayInfo", sizeof(VovurovReplayInfo), alignof(VovurovReplayInfo)},
        {"VovurovReplayPlayer", sizeof(VovurovReplayPlayer), alignof(VovurovReplayPlayer)},
        {"VovurovSeal", sizeof(VovurovSeal), alignof(VovurovSeal)},
        {"VovurovSealReply", sizeof(VovurovSealReply), alignof(VovurovSealReply)},
        {"VovurovSettings", sizeof(VovurovSettings), alignof(VovurovSettings)},
        {"VovurovView", sizeof(VovurovView), alignof(VovurovView)},
        {"SurfaceGui", sizeof(SurfaceGui), alignof(SurfaceGui)},
        {"SurfaceGuiText", sizeof(SurfaceGuiText), alignof(SurfaceGuiText)},
        {"TestClock", sizeof(TestClock), alignof(TestClock)},
        {"WorldUi", sizeof(WorldUi), alignof(WorldUi)},
        {"WorldUiLabel", sizeof(WorldUiLabel), alignof(WorldUiLabel)},
        {"WorldUiPrompt", sizeof(WorldUiPrompt), alignof(WorldUiPrompt)},
    };
    u32 count = 0;
    const TypeRecord* const* types = vovurov_type_records(&count);
    ASSERT_EQ(count, 27u);
    for (u32 i = 0; i < count; i++) {
        ASSERT_NE(types[i], nullptr) << i;
        EXPECT_STREQ(types[i]->name, want[i].name) << i;
        EXPECT_EQ(types[i]->size, want[i].size) << want[i].name;
        EXPECT_EQ(types[i]->alignment, want[i].alignment) << want[i].name;
        EXPECT_GT(types[i]->field_count, 0u) << want[i].name;
    }
}

}  // namespace
