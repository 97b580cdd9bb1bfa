// The match overlay: the local pause, the online withdraw prompt, the end menu under the verdict
// banner, and the select's leave prompt.
#include <string.h>

#include "src/vovurov/sim/sim_step.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_arena.h"
#include "tests/vovurov/game/game_ui_fixture.h"

namespace {

// The tests set the cursor, the navigation and the match's phase by hand and then draw a frame.
// The online tests build on this struct and swap the screen and the session's kind.
struct MatchOverlay : GameMatchUiTest {
    void SetUp() override {
        GameMatchUiTest::SetUp();
        game()->screen = SCREEN_MATCH;
        game()->session_kind = SESSION_KIND_LOCAL;
    }
    // Draws one frame with the overlay alone and then clears the navigation, so a press set by a
    // test acts in that frame only. A test that wants another press must set menu_nav again before
    // the next call.
    void overlay(const char* title, const char* subtitle, i32 form) {
        frame([&] { match_overlay(game(), &in, title, subtitle, form); });
        game()->menu_nav = {};
    }
    void pause_menu() { overlay("RECESS", "The duel is stayed. The tollbrand is not.", OVERLAY_FORM_PAUSE); }
    void end_menu() { overlay(nullptr, nullptr, OVERLAY_FORM_END); }
    // Writes the phase straight into the local match without stepping it. The online dispatch
    // takes its phase from the session's rollback.live, so a test of that screen sets it there
    // instead.
    void ended_for(i32 ticks) {
        game()->match.phase = MATCH_PHASE_ENDED;
        game()->match.phase_tick = ticks;
    }
    // The frame drew something of the element named key.
    bool drawn(const char* key) const {
        // The frame's commands tell what was drawn now; a layout lookup through box() can still
        // find an element from a frame before.
        const u32 id = menu_id(key, 0, 0).id;
        for (i32 i = 0; i < ui->command_count; i++)
            if (ui->commands[i].id == id) return true;
        return false;
    }
    f32 alpha(const char* label) const {
        const Lyt_RenderCommand* t = text(label);
        return t ? t->renderData.text.textColor.a : -1.0f;
    }
};

TEST_F(MatchOverlay, BackOnALocalPauseResumesEvenOnLeaveTheStone) {
    // Entry 2 is LEAVE THE STONE, so a confirm that won over back in the same frame would leave
    // the match. Both passes must end alike: resumed, and still on the match screen.
    for (b32 confirm_too : {0, 1}) {
        game()->paused = 1;
        // Cleared first, so that the check below passes only if resuming sets the hold for both
        // players.
        game()->input_hold[0] = game()->input_hold[1] = 0;
        game()->menu_cursor = 2;
        game()->menu_nav.back = 1;
        game()->menu_nav.confirm = confirm_too;
        pause_menu();
        EXPECT_FALSE(game()->paused) << confirm_too;
        EXPECT_TRUE(game()->input_hold[0] && game()->input_hold[1]);
        EXPECT_EQ(game()->screen, SCREEN_MATCH) << confirm_too;
    }
}

TEST_F(MatchOverlay, ThePauseListsItsThreeEntriesOverAScrim) {
    game()->paused = 1;
    pause_menu();
    for (const char* label : {"RECESS", "RESUME THE DUEL", "THE RULES", "LEAVE THE STONE"}) {
        EXPECT_NE(text(label), nullptr) << label;
    }
    EXPECT_EQ(alpha("The duel is stayed. The tollbrand is not."), 204.0f);
    EXPECT_TRUE(box("MatchScrim").found);
    const Lyt_BoundingBox b = box("MatchOverlay").boundingBox;
    EXPECT_NEAR(b.y + 0.5f * b.height, 360.0f, 0.5f);
    EXPECT_NEAR(b.x + 0.5f * b.width, 640.0f, 0.5f);

    // One step up from entry 0 wraps to the last of the three entries, 2, and sounds once.
    game()->menu_nav.vertical = -1;
    pause_menu();
    EXPECT_EQ(game()->menu_cursor, 2);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_MOVE], 1u);
}

TEST_F(MatchOverlay, TheRulesOpenTheSettingsPanelOverThePause) {
    game()->paused = 1;
    game()->menu_cursor = 1;
    // These stand for what an earlier visit to the panel left. Opening it takes the cursor from 6
    // to 0 and the slot from 4 to -1 and drops the armed state, but keeps settings_dirty, or the
    // unwritten change would be forgotten.
    game()->rebind_slot = 4;
    game()->rebind_armed = 1;
    game()->settings_dirty = 1;
    game()->settings_cursor = 6;
    game()->menu_nav.confirm = 1;
    pause_menu();
    EXPECT_TRUE(game()->paused);
    EXPECT_TRUE(game()->pause_settings_open);
    EXPECT_EQ(game()->settings_cursor, 0);
    EXPECT_EQ(game()->rebind_slot, -1);
    EXPECT_TRUE(!game()->rebind_armed && game()->settings_dirty);  // an unwritten change waits for the next leave
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);
    EXPECT_EQ(game()->screen, SCREEN_MATCH);
}

TEST_F(MatchOverlay, LeaveTheStoneReturnsByTheSessionsKind) {
    game()->paused = 1;
    game()->menu_cursor = 2;
    game()->menu_nav.confirm = 1;
    pause_menu();
    EXPECT_EQ(game()->screen, SCREEN_STAGES);
    EXPECT_FALSE(game()->paused);
}

TEST_F(MatchOverlay, TheEndMenuWaits120TicksAndSitsBelowTheBannerWithoutAScrim) {
    // Drawn through screen_draw, since the wait is kept there: a direct match_overlay call shows
    // the end menu whatever the tick. At 119 it is one tick short.
    ended_for(119);
    frame([&] { screen_draw(game(), &in, 1.0f / 60.0f); });
    EXPECT_EQ(text("LEAVE THE STONE"), nullptr);
    EXPECT_FALSE(box("MatchOverlay").found);

    ended_for(120);
    frame([&] { screen_draw(game(), &in, 1.0f / 60.0f); });
    EXPECT_NE(text("DEMAND ANOTHER"), nullptr);
    EXPECT_NE(text("LEAVE THE STONE"), nullptr);
    EXPECT_EQ(text("CHOOSE ANEW"), nullptr);
    EXPECT_FALSE(box("MatchScrim").found);
    const Lyt_BoundingBox b = box("MatchOverlay").boundingBox;
    EXPECT_NEAR(b.y + 0.5f * b.height, 360.0f + 150.0f, 0.5f);
}

TEST_F(MatchOverlay, DemandAnotherRestartsALocalMatchAtOnce) {
    struct Case {
        b32 practice;
        const char* line;
    };
    const Case cases[] = {{0, "match: 4-stock match start"}, {1, "match: training start"}};
    for (const Case& c : cases) {
        // A fresh capture for each case, so that the line of the first start cannot answer for the
        // second.
        TestLogCapture log;
        game()->practice = c.practice;
        ended_for(300);
        game()->input_hold[0] = game()->input_hold[1] = 0;
        game()->menu_cursor = 0;
        game()->menu_nav.confirm = 1;
        end_menu();
        EXPECT_NE(game()->match.phase, MATCH_PHASE_ENDED) << c.line;
        EXPECT_EQ(game()->match.phase_tick, 0) << c.line;
        EXPECT_TRUE(game()->input_hold[0] && game()->input_hold[1]);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", c.line)) << log.text();
        EXPECT_EQ(game()->screen, SCREEN_MATCH);
    }
}

struct OnlineOverlay : MatchOverlay {
    void SetUp() override {
        MatchOverlay::SetUp();
        game()->screen = SCREEN_NET_MATCH;
        game()->session_kind = SESSION_KIND_SEEK;
    }
};

TEST_F(OnlineOverlay, AfterDemandingAnotherTheFirstEntryAwaitsAnAnswerAndCannotBeTaken) {
    game()->netplay.own_rematch = 1;
    // The own demand is already out, so confirming entry 0 must do nothing: no input hold, no
    // change of screen.
    game()->menu_cursor = 0;
    game()->menu_nav.confirm = 1;
    end_menu();
    ASSERT_NE(text("AWAITING ANSWER..."), nullptr);
    EXPECT_EQ(text("DEMAND ANOTHER"), nullptr);
    // Drawn disabled: 0.4 of the way from the kit's slate to the warm white.
    EXPECT_EQ(rgba(text("AWAITING ANSWER...")->renderData.text.textColor), (Rgba{142, 144, 153, 255}));
    EXPECT_FALSE(game()->input_hold[0] || game()->input_hold[1]);
    EXPECT_EQ(game()->screen, SCREEN_NET_MATCH);
    EXPECT_NE(text("CHOOSE ANEW"), nullptr);

    // The counterpart: with the demand gone, the same confirm on the same entry acts, which shows
    // that own_rematch alone held it back.
    game()->netplay.own_rematch = 0;
    game()->menu_nav.confirm = 1;
    end_menu();
    EXPECT_NE(text("DEMAND ANOTHER"), nullptr);
    EXPECT_TRUE(game()->input_hold[0] && game()->input_hold[1]);
}

TEST_F(OnlineOverlay, OnceThePeerChoseAnewTheCursorNeverLandsOnTheFirstEntry) {
    game()->netplay.peer_choice_seen = 1;
    game()->menu_cursor = 0;
    overlay(nullptr, "The other party chooses anew.", OVERLAY_FORM_END);
    EXPECT_EQ(game()->menu_cursor, 1);
    EXPECT_EQ(text("DEMAND ANOTHER"), nullptr);
    EXPECT_NE(text("The other party chooses anew."), nullptr);
    struct Step {
        i32 step, cursor;
    };
    // Each step starts where the one before ended: from 1 up past 0 to 2, from 2 down past 0 to 1,
    // then from 1 to 2.
    for (const Step s : {Step{-1, 2}, Step{1, 1}, Step{1, 2}}) {  // 0 is stepped over both ways
        game()->menu_nav.vertical = s.step;
        end_menu();
        EXPECT_EQ(game()->menu_cursor, s.cursor) << s.step;
    }
}

TEST_F(OnlineOverlay, ChooseAnewGoesBackToTheFighterSelect) {
    game()->menu_cursor = 1;
    game()->paused = 1;
    game()->menu_nav.confirm = 1;
    end_menu();
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->prev_screen, SCREEN_NET_MATCH);
    EXPECT_FALSE(game()->paused);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);
}

TEST_F(OnlineOverlay, ChooseAnewPutsTheSessionBackToChoosingAndResetsTheMatch) {
    NetplaySession* s = &game()->netplay;
    // own_rematch and peer_ready are set further down so that clearing them shows, and tick 500
    // against a last choice at 9 shows that a choice was sent in this very frame.
    s->state = NETPLAY_STATE_ONLINE;
    s->round = 2;
    s->tick = 500;
    s->last_choice_sent = 9;
    s->own_rematch = 1;
    s->peer_ready = 1;
    game()->stage = 4;
    game()->challenge_open = 1;
    game()->screen_time = 8.0f;
    game()->input_hold[0] = game()->input_hold[1] = 0;
    const i32 picks[2] = {1, 2}, costumes[2] = {0, 1};
    replay_recorder_begin(&game()->recorder, 0, picks, costumes, "P1", "P2", 0);
    // The recording must be seen running first, or the later check that it has stopped would pass
    // without one.
    ASSERT_EQ(game()->recorder.state, REPLAY_STATE_RECORDING);
    ended_for(200);
    game()->menu_cursor = 1;
    game()->menu_nav.confirm = 1;
    end_menu();
    EXPECT_EQ(s->state, NETPLAY_STATE_CHOOSING);
    EXPECT_EQ(s->last_choice_sent, 500);  // the choice went out now
    EXPECT_FALSE(s->own_rematch || s->own_ready || s->peer_ready);
    EXPECT_NE(game()->recorder.state, REPLAY_STATE_RECORDING);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_TRUE(game()->screen_fresh);
    EXPECT_EQ(game()->screen_time, 0.0f);
    EXPECT_TRUE(game()->input_hold[0] && game()->input_hold[1]);
    EXPECT_FALSE(game()->challenge_open);
    // The match is set up anew on the stage held in the game, in a mode other than 0, the stock
    // match's, and fights at once with no countdown.
    EXPECT_EQ(game()->match.stage, 4);
    EXPECT_NE(game()->match.mode, 0);
    EXPECT_EQ(game()->match.phase, MATCH_PHASE_FIGHTING);
}

TEST_F(OnlineOverlay, TheDispatchShowsTheEndMenuWithThePeersAnswer) {
    struct Case {
        b32 peer_chose, peer_rematch, own_rematch;
        const char* line;
    };
    // The peer's choosing anew outranks its demand when both flags are set, and the demand's line
    // goes away once the own side has demanded too.
    const Case cases[] = {
        {1, 1, 0, "The other party chooses anew."},
        {0, 1, 0, "The other party demands another."},
        {0, 1, 1, nullptr},
        {0, 0, 0, nullptr},
    };
    NetplaySession* s = &game()->netplay;
    s->state = NETPLAY_STATE_ONLINE;
    for (const Case& c : cases) {
        s->peer_choice_seen = c.peer_chose;
        s->peer_rematch = c.peer_rematch;
        s->own_rematch = c.own_rematch;
        s->rollback.live.phase = MATCH_PHASE_ENDED;
        s->rollback.live.phase_tick = 119;
        // Paused is set anew in each case, since the end menu at tick 120 clears it; at 119 it is
        // what brings up the withdraw prompt.
        game()->paused = 1;
        frame([&] { screen_draw(game(), &in, 1.0f / 60.0f); });
        EXPECT_EQ(text("CHOOSE ANEW"), nullptr);
        EXPECT_NE(text("WITHDRAW?"), nullptr);  // the withdraw prompt until the end menu is due
        EXPECT_TRUE(drawn("MatchScrim"));

        s->rollback.live.phase_tick = 120;
        frame([&] { screen_draw(game(), &in, 1.0f / 60.0f); });
        EXPECT_FALSE(game()->paused);
        EXPECT_NE(text("CHOOSE ANEW"), nullptr);
        EXPECT_FALSE(drawn("MatchScrim"));  // laid out a frame before, under the withdraw prompt
        for (const char* line : {"The other party chooses anew.", "The other party demands another."}) {
            const bool shown = c.line && strcmp(c.line, line) == 0;
            EXPECT_EQ(text(line) != nullptr, shown) << line;
        }
        EXPECT_EQ(text("DEMAND ANOTHER") != nullptr, !c.peer_chose && !c.own_rematch);
    }
}

TEST_F(OnlineOverlay, TheWithdrawPromptHasTwoEntriesAndLeavesForTheSelect) {
    game()->paused = 1;
    overlay("WITHDRAW?", "The duel continues while you consider it.", OVERLAY_FORM_PAUSE);
    EXPECT_EQ(text("THE RULES"), nullptr);
    game()->menu_nav.vertical = 1;
    // From 1 a step down would reach 2 among the local pause's three entries; here it wraps to 0.
    game()->menu_cursor = 1;
    overlay("WITHDRAW?", "The duel continues while you consider it.", OVERLAY_FORM_PAUSE);
    EXPECT_EQ(game()->menu_cursor, 0);  // two entries: wraps
    game()->menu_cursor = 1;
    game()->menu_nav.confirm = 1;
    overlay("WITHDRAW?", "The duel continues while you consider it.", OVERLAY_FORM_PAUSE);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
}

TEST_F(MatchOverlay, TheLeavePromptRemainsOnBackAndLeavesForThePlayList) {
    // The session is still a local one, which a match would leave for the stages; this form goes
    // to the title instead.
    game()->screen = SCREEN_SELECT;
    game()->paused = 1;
    game()->menu_nav.back = 1;
    overlay("LEAVE THE STONE?", "The other party will be told. The bond ends here.", OVERLAY_FORM_PART);
    EXPECT_FALSE(game()->paused);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);

    // The back press closed the prompt, so it is opened again before the leave entry, 1, is
    // confirmed.
    game()->paused = 1;
    game()->menu_cursor = 1;
    game()->menu_nav.confirm = 1;
    overlay("LEAVE THE STONE?", "The other party will be told. The bond ends here.", OVERLAY_FORM_PART);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
    EXPECT_TRUE(game()->title_play_open);
    EXPECT_EQ(game()->menu_cursor, 2);  // "DUEL HERE"
}

}  // namespace
