// The screen and session state machine: screen changes, the toast and the dip, the pause and the
// other gates on the match screens, and the reactions to an online session (two games on the
// loopback address).
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <tuple>

#include "qv/src/engine/input.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_arena.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

// A game with its recorder and the headless UI, stepped frame by frame.
struct Screens : GameMatchUiTest {
    // One frame: the machine with ticks, then (with a UI) the screen's UI.
    void step(i32 ticks, f32 dt = 1.0f / 60.0f) {
        vovurov_update_screens(game(), &in, ticks, dt);
        frame([&] { screen_draw(game(), &in, dt); }, dt);
    }
    // The first rectangle of the element named key in the last frame, or null.
    const Lyt_RenderCommand* rect(const char* key) const {
        const u32 id = menu_id(key, 0, 0).id;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.id == id && c.commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) return &c;
        }
        return nullptr;
    }
};

TEST_F(Screens, EnteringAScreenResetsItsFieldsAndPlaysItsSound) {
    VovurovGame* g = game();
    g->screen = SCREEN_SELECT;
    g->menu_cursor = 4;
    g->screen_time = 9.0f;
    g->screen_message = "x";
    screen_enter(g, SCREEN_STAGES);
    EXPECT_EQ(g->prev_screen, SCREEN_SELECT);
    EXPECT_EQ(g->screen, SCREEN_STAGES);
    EXPECT_EQ(g->menu_cursor, 0);
    EXPECT_EQ(g->screen_time, 0.0f);
    EXPECT_EQ(g->screen_message, nullptr);
    EXPECT_TRUE(g->screen_fresh && g->input_hold[0] && g->input_hold[1]);
    EXPECT_EQ(g->sfx.plays[SFX_UI_CONFIRM], 1u);
    screen_enter(g, SCREEN_TITLE);
    EXPECT_EQ(g->sfx.plays[SFX_UI_BACK], 1u);
    EXPECT_EQ(g->sfx.plays[SFX_UI_CONFIRM], 1u);
}

TEST_F(Screens, LeavingToTheTitleSwitchesOffTheStudyAndTheSecondAndOtherScreensKeepThem) {
    VovurovGame* g = game();
    for (i32 target : {SCREEN_SELECT, SCREEN_TITLE}) {
        g->screen = SCREEN_MATCH;
        g->bot = 1;
        g->lab.on = 1;
        g->lab.menu_open = 1;
        g->paused = g->challenge_open = g->title_play_open = g->pause_settings_open = 1;
        g->demo_tick = 7;
        g->stage = 2;
        leave_match(g, target);
        EXPECT_EQ(g->screen, target);
        EXPECT_EQ(g->bot, target == SCREEN_TITLE ? 0 : 1);
        EXPECT_EQ(g->lab.on, target == SCREEN_TITLE ? 0 : 1);
        EXPECT_FALSE(g->lab.menu_open || g->paused || g->challenge_open || g->title_play_open ||
                     g->pause_settings_open || g->demo_tick);
        EXPECT_EQ(g->match.stage, 2);
        EXPECT_EQ(g->match.mode, 1);
    }
}

TEST_F(Screens, TheToastShowsAtFullStrengthForThreeSecondsAndFadesOverItsLastPart) {
    VovurovGame* g = game();
    g->screen = SCREEN_TITLE;
    screen_toast(g, SCREEN_MSG_PARTY_LEFT);
    struct Case {
        f32 elapsed;
        i32 text_alpha;  // -1: no toast
    };
    // Steps of 0.1 s count the timer down from 3.5.
    const Case cases[] = {{0.1f, 255}, {3.0f, 255}, {3.2f, 191}, {3.4f, 63}, {3.6f, -1}};
    f32 at = 0.0f;
    for (const Case& c : cases) {
        while (at + 0.05f < c.elapsed) {
            step(0, 0.1f);
            at += 0.1f;
        }
        const Lyt_RenderCommand* t = text(SCREEN_MSG_PARTY_LEFT);
        if (c.text_alpha < 0) {
            EXPECT_EQ(t, nullptr) << c.elapsed;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.elapsed;
        EXPECT_NEAR(t->renderData.text.textColor.a, (f32)c.text_alpha, 1.0f) << c.elapsed;
        const Lyt_RenderCommand* back = rect("ScreenToast");
        ASSERT_NE(back, nullptr);
        EXPECT_NEAR(back->renderData.rectangle.backgroundColor.a, (f32)(i32)(0.92f * (f32)c.text_alpha), 1.5f);
    }
}

TEST_F(Screens, TheDipIsLongerAndDarkerAroundMatchScreens) {
    struct Case {
        i32 from, to;
        f32 seconds, peak;
    };
    const Case cases[] = {{SCREEN_MATCH, SCREEN_SELECT, 0.45f, 240.0f},
                          {SCREEN_SELECT, SCREEN_REPLAY, 0.45f, 240.0f},
                          {SCREEN_TITLE, SCREEN_RECORD, 0.25f, 140.0f}};
    for (const Case& c : cases) {
        VovurovGame* g = game();
        g->screen = c.from;
        screen_enter_quiet(g, c.to);
        frame([&] { screen_draw(g, &in, 0.0f); }, 0.0f);
        const Lyt_RenderCommand* dip = rect("ScreenDip");
        ASSERT_NE(dip, nullptr);
        EXPECT_EQ(dip->renderData.rectangle.backgroundColor.a, c.peak);
        EXPECT_EQ(dip->boundingBox.width, 1280.0f);
        EXPECT_EQ(dip->boundingBox.height, 720.0f);
        frame([&] { screen_draw(g, &in, c.seconds * 0.5f); }, 0.0f);
        ASSERT_NE(rect("ScreenDip"), nullptr);
        EXPECT_NEAR(rect("ScreenDip")->renderData.rectangle.backgroundColor.a, (f32)(i32)(0.25f * c.peak), 1.0f);
        frame([&] { screen_draw(g, &in, c.seconds * 0.5f + 0.001f); }, 0.0f);
        EXPECT_EQ(rect("ScreenDip"), nullptr);
    }
}

TEST_F(Screens, EscapePausesTheLocalMatchWhichStandsStillUnderRecess) {
    VovurovGame* g = game();
    g->practice = 1;
    g->screen = SCREEN_MATCH;
    match_start_local(g, 1);
    step(2);
    const u32 running = g->match.frame;
    EXPECT_GT(running, 0u);
    press(INPUT_KEY_ESCAPE);
    step(2);
    EXPECT_TRUE(g->paused);
    EXPECT_EQ(g->menu_cursor, 0);
    for (i32 i = 0; i < 5; i++) step(4);
    EXPECT_EQ(g->match.frame, running);
    EXPECT_NE(text("RECESS"), nullptr);
    EXPECT_NE(text("The duel is stayed. The tollbrand is not."), nullptr);
    // Resumed, the match runs again.
    g->paused = 0;
    step(3);
    EXPECT_EQ(g->match.frame, running + 3);
    EXPECT_EQ(text("RECESS"), nullptr);
}

TEST_F(Screens, TheStudyMenuHoldsTheMatchAndEscapeThereClosesItInsteadOfPausing) {
    VovurovGame* g = game();
    g->screen = SCREEN_MATCH;
    g->lab.on = 1;
    match_start_local(g, 1);
    press(INPUT_KEY_TAB);
    step(1);
    EXPECT_TRUE(g->lab.menu_open);
    EXPECT_EQ(g->sfx.plays[SFX_UI_CONFIRM], 1u);
    const u32 frame_at = g->match.frame;
    step(2);
    EXPECT_EQ(g->match.frame, frame_at);  // the menu holds the match
    press(INPUT_KEY_ESCAPE);
    step(2);
    EXPECT_FALSE(g->paused);
    EXPECT_FALSE(g->lab.menu_open);
    EXPECT_EQ(g->sfx.plays[SFX_UI_BACK], 1u);
    EXPECT_EQ(g->match.frame, frame_at + 2);  // closed, the match runs on in the same frame
    press(INPUT_KEY_TAB);
    step(1);
    press(INPUT_KEY_TAB);
    step(2);
    EXPECT_FALSE(g->lab.menu_open);
    EXPECT_EQ(g->sfx.plays[SFX_UI_BACK], 2u);
    EXPECT_EQ(g->match.frame, frame_at + 4);
}

TEST_F(Screens, BehindTheMenusTheMatchRunsOnWithEmptyInputs) {
    VovurovGame* g = game();
    g->screen = SCREEN_TITLE;
    const u32 at = g->match.frame;
    step(3, 0.05f);
    EXPECT_EQ(g->match.frame, at + 3);
    EXPECT_NEAR(g->menu_time, 0.05f, 1e-6f);
}

TEST_F(Screens, SideStepsCountAStickPushOnceAndTabsComeFromQEAndTheBumpers) {
    i32 held = 0;
    in.pads[0].connected = 1;
    in.pads[0].lx = 0.7f;
    EXPECT_EQ(menu_step_x(&held, &in), 1);
    EXPECT_EQ(menu_step_x(&held, &in), 0);  // still held
    in.pads[0].lx = 0.3f;
    EXPECT_EQ(menu_step_x(&held, &in), 0);
    in.pads[0].lx = -0.9f;
    EXPECT_EQ(menu_step_x(&held, &in), -1);
    in.pads[0].lx = 0.0f;
    press(INPUT_KEY_D);
    EXPECT_EQ(menu_step_x(&held, &in), 1);
    clear_edges();
    press(INPUT_KEY_E);
    EXPECT_EQ(menu_step_tab(&in), 1);
    clear_edges();
    in.pads[0].buttons[INPUT_PAD_LB].pressed = 1;
    EXPECT_EQ(menu_step_tab(&in), -1);
}

// The ways out of the study, and what comes next: each local duel and a replay from THE RECORD.
enum StudyWayOut { LEFT_BY_ITS_MENU, LEFT_BY_THE_PAUSE, LEFT_THROUGH_A_REPLAY, QUIT_TO_THE_TITLE };
enum NextSession { DUEL_HERE_PRACTICE, DUEL_HERE_FOUR_FALLS, FACE_A_SECOND, A_REPLAY };

// The title's play list (indices of its entries) and the pause overlay's LEAVE THE STONE.
constexpr i32 kPlayDuelHere = 2, kPlaySecond = 3, kPlayStudy = 4, kPauseLeave = 2;

struct StudyLeft : Screens, testing::WithParamInterface<std::tuple<StudyWayOut, NextSession>> {
    u64 replay = 0;
    std::set<std::string> seen;  // every text drawn since the last clear
    bool cards = false;          // the last frame drew the damage cards
    void SetUp() override {
        Screens::SetUp();
        replay = replay_test_saved_stamp(&game()->recorder, 200, "RHEA#447", "OSK#12");
        game()->screen = SCREEN_TITLE;
    }
    // A frame as the game frame draws it: the HUD first on the match screens.
    void frame_of_game(i32 ticks) {
        VovurovGame* g = game();
        vovurov_update_screens(g, &in, ticks, 1.0f / 60.0f);
        frame([&] {
            if (g->screen == SCREEN_MATCH || g->screen == SCREEN_REPLAY) hud_draw(g, g->time);
            screen_draw(g, &in, 1.0f / 60.0f);
        });
        for (const Lyt_RenderCommand* t : texts()) seen.insert(text_of(t));
        cards = text("P1") && text("P2") && text("%");  // each card heads with its player
    }
    void key(u32 k, i32 frames = 1) {
        press(k);
        frame_of_game(1);
        release(k);
        for (i32 i = 1; i < frames; i++) frame_of_game(1);
    }
    // From the title, the play list's entry chosen with Enter.
    void title_play(i32 entry) {
        ASSERT_EQ(game()->screen, SCREEN_TITLE);
        if (!game()->title_play_open) {
            game()->menu_cursor = 0;  // TAKE THE STONE
            key(INPUT_KEY_ENTER);
        }
        game()->menu_cursor = entry;
        key(INPUT_KEY_ENTER);
        ASSERT_EQ(game()->screen, SCREEN_SELECT);
    }
    // A study match begun from the title, played a little, its menu opened and closed once.
    void study() {
        title_play(kPlayStudy);
        ASSERT_TRUE(game()->lab.on);
        match_begin_local(game());  // the stage menu's proceed
        for (i32 i = 0; i < 30; i++) frame_of_game(1);
        key(INPUT_KEY_TAB);
        ASSERT_TRUE(game()->lab.menu_open);
        key(INPUT_KEY_TAB);
        ASSERT_FALSE(game()->lab.menu_open);
    }
    // LEAVE THE STUDY from its menu, then the fighter select's withdraw to the title.
    void leave_by_the_menu() {
        key(INPUT_KEY_TAB);
        key(INPUT_KEY_Q);   // GENERAL
        key(INPUT_KEY_UP);  // its last row
        ASSERT_EQ(lab_tab_row(game()->lab.menu_tab, game()->lab.menu_row), LAB_ROW_LEAVE);
        key(INPUT_KEY_ENTER);
        ASSERT_EQ(game()->screen, SCREEN_SELECT);
        key(INPUT_KEY_ESCAPE);
        ASSERT_EQ(game()->screen, SCREEN_TITLE);
    }
    // The replay from THE RECORD: its cards over a few frames, then back to the title.
    void watch_the_replay() {
        ASSERT_EQ(game()->screen, SCREEN_TITLE);
        if (game()->title_play_open) key(INPUT_KEY_ESCAPE);  // back to the root list
        game()->menu_cursor = 1;                             // THE RECORD
        key(INPUT_KEY_ENTER);
        ASSERT_EQ(game()->screen, SCREEN_RECORD);
        game()->menu_cursor = 0;
        key(INPUT_KEY_ENTER);
        ASSERT_EQ(game()->screen, SCREEN_REPLAY);
        ASSERT_EQ(game()->recorder.info.stamp, replay);
        seen.clear();
        for (i32 i = 0; i < 20; i++) frame_of_game(1);
        EXPECT_TRUE(cards) << "the replay's damage cards";
        key(INPUT_KEY_ESCAPE);
        ASSERT_EQ(game()->screen, SCREEN_RECORD);
        key(INPUT_KEY_ESCAPE);
        ASSERT_EQ(game()->screen, SCREEN_TITLE);
    }
};

TEST_P(StudyLeft, LeavesNothingBehindThatTheNextDuelOrReplayReads) {
    const auto [way, next] = GetParam();
    VovurovGame* g = game();
    study();
    switch (way) {
        case LEFT_BY_ITS_MENU: leave_by_the_menu(); break;
        case LEFT_BY_THE_PAUSE:
            key(INPUT_KEY_ESCAPE);
            ASSERT_TRUE(g->paused);
            g->menu_cursor = kPauseLeave;
            key(INPUT_KEY_ENTER);
            ASSERT_EQ(g->screen, SCREEN_SELECT);
            key(INPUT_KEY_ESCAPE);
            break;
        case LEFT_THROUGH_A_REPLAY:
            leave_by_the_menu();
            watch_the_replay();
            break;
        case QUIT_TO_THE_TITLE:
            key(INPUT_KEY_TAB);  // the study menu is up when the run drops to the title
            leave_match(g, SCREEN_TITLE);
            break;
    }
    ASSERT_EQ(g->screen, SCREEN_TITLE);
    EXPECT_FALSE(g->lab.on || g->lab.menu_open) << "the title switches the study off";

    if (next == A_REPLAY) {
        watch_the_replay();
        return;
    }
    title_play(next == FACE_A_SECOND ? kPlaySecond : kPlayDuelHere);
    g->practice = next == DUEL_HERE_PRACTICE;
    EXPECT_EQ(session_mode_caption(g), std::string(next == FACE_A_SECOND ? "FACE A SECOND" : "DUEL HERE"));
    match_begin_local(g);
    seen.clear();
    const u32 at = g->match.frame;
    for (i32 i = 0; i < 200; i++) frame_of_game(1);
    EXPECT_EQ(g->match.frame, at + 200) << "the match steps";
    EXPECT_TRUE(cards) << "the match's damage cards";
    EXPECT_EQ(seen.count("STUDY MENU") + seen.count("THE STUDY"), 0u) << "no panel of the study";
    if (next == DUEL_HERE_PRACTICE) return;
    EXPECT_TRUE(seen.count("PREPARE") && seen.count("BEGIN")) << "the countdown";
    EXPECT_EQ(seen.count("8:00"), 1u);
    EXPECT_EQ(text("8:00"), nullptr) << "the clock runs";
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, StudyLeft,
                         testing::Combine(testing::Values(LEFT_BY_ITS_MENU, LEFT_BY_THE_PAUSE, LEFT_THROUGH_A_REPLAY,
                                                          QUIT_TO_THE_TITLE),
                                          testing::Values(DUEL_HERE_PRACTICE, DUEL_HERE_FOUR_FALLS, FACE_A_SECOND,
                                                          A_REPLAY)));

// Two games on the loopback address: the host and the joiner choose, and their sessions meet.
struct OnlineScreens : Screens {
    VovurovGame* other = nullptr;
    TestArena other_arena;
    InputState none = {};
    void SetUp() override {
        Screens::SetUp();
        for (const char* v : {"VOVUROV_NET", "VOVUROV_NET_LAG", "VOVUROV_NET_RELAY"}) os_setenv(v, "");
        other = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        ASSERT_TRUE(replay_recorder_init(&other->recorder, &other_arena.allocator));
        sim_reset(&other->match, 1, 0);
        for (VovurovGame* g : {game(), other}) {
            g->screen = SCREEN_SELECT;
            g->session_kind = SESSION_KIND_LOCAL;
            g->select_players[0].swatch = 2;  // the costume each side chose
        }
        ASSERT_TRUE(netplay_host(&game()->netplay, 0));
        ASSERT_TRUE(netplay_join(&other->netplay, "127.0.0.1", game()->netplay.local_port));
        netplay_set_choice(&game()->netplay, 1, 2, 0, "HOST#111");
        netplay_set_choice(&other->netplay, 3, 2, 0, "JOIN#222");
    }
    void TearDown() override {
        netplay_close(&other->netplay);
        netplay_close(&game()->netplay);
        free(other);
        Screens::TearDown();
    }
    // Frames of one tick on both sides until both show the online match (bounded).
    bool meet() {
        for (i32 i = 0; i < 600; i++) {
            step(1);
            vovurov_update_screens(other, &none, 1, 1.0f / 60.0f);
            if (game()->screen == SCREEN_NET_MATCH && other->screen == SCREEN_NET_MATCH) return true;
        }
        return false;
    }
};

TEST_F(OnlineScreens, TheOnlineMatchOpensWithDistinctCostumesAndRunsOnUnderWithdraw) {
    ASSERT_TRUE(meet());
    VovurovGame* g = game();
    // Both chose costume 2: each shows its own in 2 and the other party's in 3.
    const i32 local = g->netplay.rollback.local_player;
    EXPECT_EQ(g->costume[local], 2);
    EXPECT_EQ(g->costume[1 - local], 3);
    EXPECT_EQ(g->sfx.plays[SFX_UI_CONFIRM], 1u);
    press(INPUT_KEY_ESCAPE);
    step(1);
    vovurov_update_screens(other, &none, 1, 1.0f / 60.0f);
    ASSERT_TRUE(g->paused);
    const i32 at = g->netplay.rollback.current_frame;
    for (i32 i = 0; i < 120; i++) {
        step(1);
        vovurov_update_screens(other, &none, 1, 1.0f / 60.0f);
    }
    EXPECT_TRUE(g->paused);
    EXPECT_GT(g->netplay.rollback.current_frame, at + 60);
    EXPECT_NE(text("WITHDRAW?"), nullptr);
    EXPECT_NE(text("The duel continues while you consider it."), nullptr);
}

TEST_F(OnlineScreens, TheOtherPartyLeavingToastsAndTheDuelsKindPicksTheScreen) {
    struct Case {
        i32 kind;
        b32 goodbye;  // the other party closed its session (else it stops answering)
        i32 screen;
    };
    const Case cases[] = {{SESSION_KIND_LOCAL, 1, SCREEN_TITLE},
                          {SESSION_KIND_CALL_OUT, 1, SCREEN_ONLINE},
                          {SESSION_KIND_SEEK, 1, SCREEN_SELECT}};  // no certificate: no new search
    for (const Case& c : cases) {
        ASSERT_TRUE(meet());
        VovurovGame* g = game();
        g->session_kind = c.kind;
        g->bot = 1;
        netplay_close(&other->netplay);
        for (i32 i = 0; i < 30 && g->screen == SCREEN_NET_MATCH; i++) step(1);
        EXPECT_EQ(g->screen, c.screen);
        EXPECT_STREQ(g->toast.value, SCREEN_MSG_PARTY_LEFT);
        EXPECT_EQ(g->toast_timer, SCREEN_TOAST_SECONDS);
        EXPECT_EQ(g->netplay.state, NETPLAY_STATE_OFFLINE);
        EXPECT_EQ(g->costume[0], 2) << c.kind;
        if (c.kind == SESSION_KIND_CALL_OUT) {
            EXPECT_TRUE(g->seal_mismatch);
        }
        EXPECT_EQ(g->bot, c.screen == SCREEN_TITLE ? 0 : 1);
        // Again for the next case: a new pair of sessions.
        g->screen = other->screen = SCREEN_SELECT;
        ASSERT_TRUE(netplay_host(&g->netplay, 0));
        ASSERT_TRUE(netplay_join(&other->netplay, "127.0.0.1", g->netplay.local_port));
        netplay_set_choice(&g->netplay, 1, 2, 0, "HOST#111");
        netplay_set_choice(&other->netplay, 3, 2, 0, "JOIN#222");
    }
}

}  // namespace
