/*
 * Starts local matches and checks what each start leaves behind: the match reset from the game's
 * stage and picks, the names and computer players settled, and a recording begun for a stock
 * match. Starting a match first ends the recording that runs, saving or discarding it by its
 * length, so the order of starts and played ticks decides what the replay list holds. A saved
 * replay is then loaded, rewound and stepped through to the checksum stored with it.
 */
#include <stdlib.h>

#include "src/vovurov/game/game.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

struct MatchStart : ReplayFixture {
    VovurovGame* game = nullptr;
    void SetUp() override {
        ReplayFixture::SetUp();
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        ASSERT_TRUE(replay_recorder_init(&game->recorder, &alloc));
        game->stage = 4;
        game->picks[0] = 2;
        game->picks[1] = 6;
        game->costume[0] = 3;
        game->costume[1] = 1;
    }
    void TearDown() override {
        free(game);
        ReplayFixture::TearDown();
    }
    std::string name(i32 player) const {
        return player == 0 ? game->recorder.info.p1.name.value : game->recorder.info.p2.name.value;
    }
};

TEST_F(MatchStart, AStockMatchIsResetAndRecordedUnderThePlayersNames) {
    struct Case {
        const char* tag;
        b32 bot, both;
        i32 level;
        const char* p1;
        const char* p2;
    };
    // An empty tag falls back to P1; a bot takes the second name, or both with bot_both. Level 7
    // lies outside 0 to 2 and falls back to 1, A PROFESSIONAL, not to the nearest level.
    const Case cases[] = {
        {"", 0, 0, 0, "P1", "P2"},
        {"ADA#12", 0, 0, 0, "ADA#12", "P2"},
        {"ADA#12", 1, 0, 0, "ADA#12", "second, A COUSIN"},
        {"", 1, 0, 2, "P1", "second, A CHAMPION"},
        {"ADA#12", 1, 1, 7, "second, A PROFESSIONAL", "second, A PROFESSIONAL"},
    };
    for (const Case& c : cases) {
        string32_set(&game->profile.tag, c.tag, (u32)strlen(c.tag));
        game->bot = c.bot;
        game->bot_both = c.both;
        game->cpu_level = c.level;
        // The fill shows whether the start writes the computer players: without a bot, player must
        // still read 0xEEEEEEEE.
        memset(&game->cpu, 0xEE, sizeof game->cpu);
        match_start_local(game, 0);
        EXPECT_EQ(game->recorder.state, REPLAY_STATE_RECORDING);
        EXPECT_EQ(name(0), c.p1);
        EXPECT_EQ(name(1), c.p2);
        const VovurovReplayInfo& info = game->recorder.info;
        EXPECT_EQ(info.stage, 4);
        EXPECT_EQ(info.p1.character, 2);
        EXPECT_EQ(info.p2.character, 6);
        EXPECT_EQ(info.p1.costume, 3);
        EXPECT_EQ(info.p2.costume, 1);
        EXPECT_EQ(info.local_player, -1);
        EXPECT_EQ(info.online, 0);
        EXPECT_EQ(game->match.phase, MATCH_PHASE_COUNTDOWN);
        EXPECT_EQ(game->match.stage, 4);
        EXPECT_EQ(game->match.fighters[0].character, 2);
        EXPECT_EQ(game->match.fighters[1].character, 6);
        if (c.bot) {
            const i32 level = c.level >= 0 && c.level <= 2 ? c.level : 1;
            EXPECT_EQ(game->cpu[0].player, 0);
            EXPECT_EQ(game->cpu[1].player, 1);
            EXPECT_EQ(game->cpu[0].level, level);
            EXPECT_EQ(game->cpu[1].level, level);
        } else {
            EXPECT_EQ(game->cpu[0].player, (i32)0xEEEEEEEE);  // left alone
        }
    }
}

TEST_F(MatchStart, ARunningRecordingIsSavedOnlyWhenLongEnoughAndEndlessModesRecordNothing) {
    auto play = [&](u32 ticks) {
        ReplayInputScript script;
        for (u32 t = 0; t < ticks; t++) {
            VovurovInputFrame in = script.frame();
            // The step comes first, since the recorder is given the match as the tick leaves it.
            sim_step(&game->match, &in);
            replay_record_frame(&game->recorder, &in, &game->match);
        }
    };
    match_start_local(game, 0);
    play(120);
    match_start_local(game, 0);  // 120 ticks: discarded
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    EXPECT_EQ(replay_list_load(list.data()), 0u);
    // The start before began a new recording, so its count is 121, not 241.
    play(121);
    match_start_local(game, 1);  // saved first; the endless match is not recorded
    ASSERT_EQ(replay_list_load(list.data()), 1u);
    EXPECT_EQ(list[0].frames, 121u);
    EXPECT_EQ(game->recorder.state, REPLAY_STATE_IDLE);
    EXPECT_EQ(game->match.phase, MATCH_PHASE_FIGHTING);

    // The saved replay rewinds the live match and the costumes.
    ASSERT_TRUE(replay_load(&game->recorder, list[0].stamp));
    // Zeroed so that the rewind has to bring back 3 and 1.
    game->costume[0] = game->costume[1] = 0;
    replay_rewind(game);
    EXPECT_EQ(game->costume[0], 3);
    EXPECT_EQ(game->costume[1], 1);
    EXPECT_EQ(game->match.frame, 0u);
    EXPECT_EQ(game->match.mode, 0);
    // The same input from frame 0 must reach the recorded end; a leftover of the endless match
    // could change the checksum.
    for (u32 t = 0; t < game->recorder.frame_count; t++) sim_step(&game->match, &game->recorder.frames[t]);
    EXPECT_EQ(sim_checksum(&game->match), game->recorder.info.end_checksum);
}

}  // namespace
