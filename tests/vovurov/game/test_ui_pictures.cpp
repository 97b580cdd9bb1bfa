// The game's menus and HUD in its own frame on the test device (lavapipe; without
// QV_GAME_WINDOW_TEST=1 these skip), against committed references: the title one second after it
// opened, the fighter select with both tokens down, and the HUD over the scripted demo at tick 200.
// Each picture is taken once the scene, the sky, the exposure and the game's font are ready; the
// screen (and the idle match behind it) restarts then, so what is shown does not depend on how long
// the device took to get there.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/reflect.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/game_frame_run.h"
#include "tests/vovurov/game/ui_picture_support.h"
#include "tests/vovurov/replay/replay_test_util.h"


// Once the roster is laid out: each player's token lies on a tile, P1 on Hask and P2 on Sil, and P2
// wears costume 3.
static void lay_both_tokens(VovurovGame* game) {
    const u32 tiles[2] = {2, 4};
    for (u32 p = 0; p < 2; p++) {
        const Lyt_ElementData tile = Lyt_GetElementData(menu_id("SelectTile", tiles[p], MENU_ID_SEED));
        EXPECT_TRUE(tile.found);
        SelectPlayer* sp = &game->select_players[p];
        sp->cursor_x = sp->token_x = tile.boundingBox.x + 0.5f * tile.boundingBox.width;
        sp->cursor_y = sp->token_y = tile.boundingBox.y + 0.5f * tile.boundingBox.height;
        sp->holding = 0;
        sp->pick = (i32)tiles[p];
        sp->active = 1;
    }
    game->select_players[1].swatch = 3;
}

TEST(VovurovUiPictures, TheTitleOneSecondAfterItOpens) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv tag("VOVUROV_TAG", "RHEA#447");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_title_data").c_str());
    picture_run(
        "ui_title",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                EXPECT_EQ(game->screen, SCREEN_TITLE);
                sim_reset(&game->match, 1, game->stage);
                screen_enter_quiet(game, SCREEN_TITLE);
            }
            return since == 59;  // that frame ends the sixtieth of 1/60 s
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_NEAR(game->screen_time, 1.0f, 1e-3f);
            picture_expect(shot, "ui_title.png");
        });
}

TEST(VovurovUiPictures, TheFighterSelectWithBothTokensDown) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_select_data").c_str());
    picture_run(
        "ui_select",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                sim_reset(&game->match, 1, game->stage);
                title_begin_session(game, SESSION_KIND_LOCAL);
                EXPECT_EQ(game->screen, SCREEN_SELECT);
            }
            if (since == 10) lay_both_tokens(game);
            return since == 70;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_SELECT);
            EXPECT_EQ(game->match.fighters[0].character, 2);
            EXPECT_EQ(game->match.fighters[1].character, 4);
            picture_expect(shot, "ui_select.png");
        });
}

TEST(VovurovUiPictures, TheHudOverTheScriptedDemoAtTick200) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", "1 4 t");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_hud_data").c_str());
    picture_run(
        "ui_hud",
        [&](VovurovGame* game, InputFrame* in, u32 since) {
            if (since <= 1) picture_key(in, INPUT_KEY_F8, since == 0);
            // One tick a frame: the frame that runs the demo's tick 200 starts at 199.
            return since > 1 && game->demo_tick != 0 && game->match.frame == 199;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->match.frame, 200u);
            picture_expect(shot, "ui_hud_demo_tick200.png");
        },
        "the scene or the font was never ready, or the demo did not reach tick 200");
}

// A short replay of busy reproducible inputs, recorded by the game's own recorder and saved into the
// per-user folder; its stamp.
static u64 picture_replay_saved(VovurovGame* game, u32 ticks) {
    return replay_test_saved_stamp(&game->recorder, ticks, "RHEA#447", "OSK#12");
}

TEST(VovurovUiPictures, TheReplayViewerPausedAtFrame300) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv replay("VOVUROV_REPLAY", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_replay_data").c_str());
    picture_run(
        "ui_replay",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                EXPECT_TRUE(replay_play(game, picture_replay_saved(game, 600)));
                // Paused, then stepped to the frame as scrubbing steps: without effects.
                game->recorder.paused = 1;
                while (game->recorder.cursor < 300) replay_play_tick(game, 0);
            }
            return since == 59;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_REPLAY);
            EXPECT_EQ(game->recorder.cursor, 300u);
            EXPECT_TRUE(game->recorder.paused);
            EXPECT_EQ(game->recorder.drift_frame, -1);
            picture_expect(shot, "ui_replay_paused.png");
        });
}

// The lobby of a quick-play search one second after it opened, 1:06 into the wait with the marker
// near the top of its pulse. The search registers with a service address where nobody answers, so
// it keeps waiting.
TEST(VovurovUiPictures, TheLobbyWaitingForAStranger) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv net("VOVUROV_NET", nullptr);
    ScopedEnv service("VOVUROV_RENDEZVOUS", "127.0.0.1 9");
    ScopedEnv tag("VOVUROV_TAG", "RHEA#447");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_lobby_data").c_str());
    const f32 dt = 1.0f / 60.0f;
    picture_run(
        "ui_lobby",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                sim_reset(&game->match, 1, game->stage);
                EXPECT_TRUE(netplay_quick_match(&game->netplay, ""));
                game->online_mode = SCREEN_SELECT;
                string32_set_cstr(&game->lobby_label, "QUICKPLAY");
                screen_enter_quiet(game, SCREEN_LOBBY);
            }
            // The wait reads 1:06 with three dots: 66.4 s once this frame's time is added.
            if (since == 59) game->menu_time = 66.4f - dt;
            return since == 59;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_LOBBY);
            EXPECT_EQ(game->netplay.state, NETPLAY_STATE_WAITING);
            EXPECT_NEAR(game->menu_time, 66.4f, 1e-3f);
            EXPECT_NEAR(game->screen_time, 1.0f, 1e-3f);
            picture_expect(shot, "ui_lobby_waiting.png");
            netplay_close(&game->netplay);
        });
}

// A four-fall duel begun from the menus, stayed with Escape two seconds after the countdown ended
// (the "BEGIN" banner has gone), one second after the pause opened: "RECESS" over the fighters and
// the HUD.
TEST(VovurovUiPictures, ThePauseOverlayOverALocalMatch) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_pause_data").c_str());
    picture_run(
        "ui_pause",
        [&](VovurovGame* game, InputFrame* in, u32 since) {
            if (since == 0) {
                picture_local_duel_begin(game, 3);
            }
            if (since == 240 || since == 241) picture_key(in, INPUT_KEY_ESCAPE, since == 240);
            return since == 300;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_TRUE(game->paused);
            EXPECT_FALSE(game->pause_settings_open);
            EXPECT_EQ(game->menu_cursor, 0);
            EXPECT_EQ(game->match.frame, 240u);  // the pause stopped the match
            EXPECT_EQ(game->match.phase, MATCH_PHASE_FIGHTING);
            picture_expect(shot, "ui_pause.png");
        });
}

// The stage select reached from the fighter select (both tokens down, Enter), the cursor stepped up
// from the Old Stone round to Lantern Quay, a second after the screen opened: the grounds, the
// facts of the highlighted one and the ground built behind with both fighters on it.
TEST(VovurovUiPictures, TheStageSelectAfterTheFighterSelect) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_stages_data").c_str());
    u32 stages_opened = 0;
    picture_run(
        "ui_stages",
        [&](VovurovGame* game, InputFrame* in, u32 since) {
            if (since == 0) {
                sim_reset(&game->match, 1, game->stage);
                title_begin_session(game, SESSION_KIND_LOCAL);
                EXPECT_EQ(game->screen, SCREEN_SELECT);
            }
            if (since == 10) lay_both_tokens(game);
            if (since == 20 || since == 21) picture_key(in, INPUT_KEY_ENTER, since == 20);
            if (!stages_opened && since > 10 && game->screen == SCREEN_STAGES) {
                stages_opened = since;
                EXPECT_EQ(game->menu_cursor, 0);
                EXPECT_EQ(game->picks[0], 2);
                EXPECT_EQ(game->picks[1], 4);
            }
            if (stages_opened && (since == stages_opened + 5 || since == stages_opened + 6)) {
                picture_key(in, INPUT_KEY_UP, since == stages_opened + 5);
            }
            return stages_opened && since == stages_opened + 59;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_STAGES);
            EXPECT_EQ(game->menu_cursor, 5);
            EXPECT_EQ(game->stage, 5);
            EXPECT_EQ(game->match.stage, 5);
            EXPECT_EQ(game->match.fighters[0].character, 2);
            EXPECT_EQ(game->match.fighters[1].character, 4);
            EXPECT_NEAR(game->screen_time, 1.0f, 1e-3f);
            picture_expect(shot, "ui_stage_select.png");
        },
        "the scene or the font was never ready, or the stage select never opened");
}
