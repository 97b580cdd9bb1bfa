// The stage select: the cursor wrapping round the six grounds, the ground built behind the menu at
// once, the facts of every ground, the choice by the session's kind, the online note and back.
#include <string.h>

#include "src/vovurov/sim/stages.h"
#include "tests/support/log_capture.h"
#include "tests/vovurov/game/game_ui_fixture.h"

namespace {

// Drives the stage select one frame at a time and checks what each frame leaves in the game block,
// the drawn text and the sound counters. SetUp puts a local session on the screen with picks 3 and
// 5 and both the cursor and the stage on ground 0. A test then changes the fields it cares about
// and calls step, which runs the screen once with a given navigation, or choose, which confirms a
// ground in a single frame. Sound counts add up over a whole test, so later checks either count
// from the start or compare with a saved value.
struct StageMenu : GameMatchUiTest {
    void SetUp() override {
        GameMatchUiTest::SetUp();
        game()->screen = SCREEN_STAGES;
        game()->session_kind = SESSION_KIND_LOCAL;
        game()->screen_time = 3.0f;  // every entry and the facts have faded in
        game()->picks[0] = 3;
        game()->picks[1] = 5;
        game()->stage = 0;
        game()->menu_cursor = 0;
    }
    // One frame of the screen with this navigation; the navigation is spent after it.
    void step(MenuInput nav = {}) {
        game()->menu_nav = nav;
        frame([&] { stage_menu_screen(game(), &in); });
        game()->menu_nav = {};
    }
    void choose(i32 ground) {
        // Cursor and stage get the same ground, so the confirm frame is not also a move to another
        // ground.
        game()->menu_cursor = ground;
        game()->stage = ground;
        MenuInput nav = {};
        nav.confirm = 1;
        step(nav);
    }
    u32 plays(i32 id) const { return block->sfx.plays[id]; }
};

MenuInput vertical(i32 v) {
    MenuInput m = {};
    m.vertical = v;
    return m;
}

TEST_F(StageMenu, TheCursorWrapsAtBothEndsWithTheMoveSound) {
    step();
    EXPECT_EQ(plays(SFX_UI_MOVE), 0u);  // no step, no sound
    ASSERT_NE(text("LANTERN QUAY"), nullptr);
    ASSERT_NE(text("THE OLD STONE"), nullptr);

    // Up from ground 0 wraps to 5, the last of the six; the step down after it wraps from 5 back
    // to 0.
    step(vertical(-1));
    EXPECT_EQ(game()->menu_cursor, 5);
    EXPECT_EQ(plays(SFX_UI_MOVE), 1u);
    EXPECT_EQ(game()->stage, 5);

    step(vertical(1));
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(plays(SFX_UI_MOVE), 2u);

    // An ordinary step, 0 to 1, makes the same sound as the two wraps before it.
    step(vertical(1));
    EXPECT_EQ(game()->menu_cursor, 1);
    EXPECT_EQ(plays(SFX_UI_MOVE), 3u);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 0u);
    EXPECT_EQ(game()->screen, SCREEN_STAGES);
}

TEST_F(StageMenu, MovingRebuildsTheGroundBehindWithBothPicks) {
    // The idle match behind the menu has run a while on the Old Stone.
    VovurovInputFrame idle = {};
    // Ninety ticks bring the match to frame 90, so the frame 0 expected after the move can only
    // come from a match started afresh.
    for (i32 t = 0; t < 90; t++) sim_step(&game()->match, &idle);
    ASSERT_EQ(game()->match.frame, 90u);

    step(vertical(-1));
    EXPECT_EQ(game()->stage, 5);
    EXPECT_EQ(game()->match.stage, 5);  // what the stage builder builds from
    EXPECT_EQ(game()->match.frame, 0u);
    EXPECT_NE(game()->match.mode, 0);
    EXPECT_EQ(game()->match.phase, MATCH_PHASE_FIGHTING);
    // The two picks differ, so swapped fighters or one pick used twice would fail here.
    EXPECT_EQ(game()->match.fighters[0].character, 3);
    EXPECT_EQ(game()->match.fighters[1].character, 5);
    EXPECT_EQ(game()->screen, SCREEN_STAGES);  // no confirm needed for the preview
}

TEST_F(StageMenu, TheFactsOfEveryGround) {
    struct Case {
        i32 ground;
        const char* floor;
        const char* platforms;
        const char* drop;
    };
    const Case cases[] = {
        {0, "137", "3", "224 / 200 / 109"},  {1, "171", "NONE", "246 / 188 / 140"},
        {2, "155", "3", "255 / 250 / 123"},  {3, "112", "3", "176 / 168 / 91"},
        {4, "176", "2", "230 / 180 / 111"},  {5, "140", "1", "225 / 190 / 110"},
    };
    for (const Case& c : cases) {
        StageFactsText facts;
        // The strings are first made straight from the sim's stage data, then looked for on the
        // drawn panel, which tells a wrong fact from a wrong layout.
        stage_facts_text(sim_stage(c.ground), &facts);
        EXPECT_STREQ(facts.floor, c.floor) << c.ground;
        EXPECT_STREQ(facts.platforms, c.platforms) << c.ground;
        EXPECT_STREQ(facts.drop, c.drop) << c.ground;

        // The panel shows the highlighted ground's.
        game()->menu_cursor = c.ground;
        step();
        const Lyt_BoundingBox panel = box("StageFacts").boundingBox;
        for (const char* value : {c.floor, c.platforms, c.drop}) {
            const Lyt_RenderCommand* t = text(value);
            ASSERT_NE(t, nullptr) << c.ground << " " << value;
            EXPECT_GE(t->boundingBox.x, panel.x) << value;
            // The right edge has half a unit of slack for the measured text width; the left edge
            // has none.
            EXPECT_LE(t->boundingBox.x + t->boundingBox.width, panel.x + panel.width + 0.5f) << value;
        }
    }
    EXPECT_NE(text("THE DROP  SIDE / TOP / BOTTOM"), nullptr);
}

TEST_F(StageMenu, ACursorOutsideTheGroundsShowsTheFirstGround) {
    game()->stage = 3;
    // Grounds run from 0 to 5, so 9 is past the end. The drop expected is ground 0's; the chosen
    // ground 3 would read 176 / 168 / 91.
    game()->menu_cursor = 9;
    step();
    EXPECT_NE(text("224 / 200 / 109"), nullptr);
    EXPECT_EQ(game()->stage, 3);  // nothing to build for a ground that is not there
}

TEST_F(StageMenu, ALocalChoiceStartsTheMatchWithPracticeRulesOnlyForTrainingAndTheLab) {
    struct Case {
        b32 practice, bot, lab;
        i32 flag;
        const char* line;
    };
    // The lab wins over the other two flags, and a bot wins over practice: practice with a bot
    // logs a second start and leaves the mode at 0, while practice alone gives mode 1.
    const Case cases[] = {
        {0, 0, 0, 0, "match: 4-stock match start"}, {1, 0, 0, 1, "match: training start"},
        {1, 1, 0, 0, "match: second start"},        {0, 1, 0, 0, "match: second start"},
        {0, 0, 1, 1, "match: lab start"},           {1, 1, 1, 1, "match: lab start"},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        // The case before left the game on the match screen.
        game()->screen = SCREEN_STAGES;
        const u32 confirms = plays(SFX_UI_CONFIRM);
        game()->practice = c.practice;
        game()->bot = c.bot;
        game()->lab.on = c.lab;
        // Paused and the demo tick start out non-zero, so the checks below show that starting a
        // match clears them.
        game()->paused = 1;
        game()->demo_tick = 7;
        choose(2);
        EXPECT_EQ(game()->screen, SCREEN_MATCH) << c.line;
        EXPECT_EQ(game()->match.mode, c.flag) << c.line;
        EXPECT_EQ(game()->match.stage, 2) << c.line;
        EXPECT_EQ(game()->match.fighters[0].character, 3);
        EXPECT_EQ(game()->match.fighters[1].character, 5);
        // Practice rules are never recorded; every other local match is.
        EXPECT_EQ(game()->recorder.state == REPLAY_STATE_RECORDING, c.flag == 0) << c.line;
        EXPECT_FALSE(game()->paused);
        EXPECT_EQ(game()->demo_tick, 0u);
        EXPECT_EQ(plays(SFX_UI_CONFIRM), confirms + 1) << c.line;
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", c.line)) << log.text();
        // Ends this case's recording before the next one. The first case records and the second,
        // training, expects no recording, so a recorder left running could fail it.
        replay_stop(&game()->recorder);
    }
}

TEST_F(StageMenu, BetweenOnlineMatchesTheChoiceGoesToTheSessionOnceAndTheLobbyWaits) {
    game()->session_kind = SESSION_KIND_SEEK;
    // The tag is longer than the session keeps: only its first 16 characters, A to P, are expected
    // in both session tags, without the number part.
    string32_set_cstr(&game()->profile.tag, "ABCDEFGHIJKLMNOPQRST#1234");
    game()->costume[0] = 4;
    game()->menu_time = 12.0f;
    NetplaySession* s = &game()->netplay;
    s->state = NETPLAY_STATE_CHOOSING;
    // The tick and the last send differ, 40 against 3, so finding 40 afterwards proves that the
    // choice went out at this tick.
    s->tick = 40;
    s->last_choice_sent = 3;
    strcpy(s->direct_tag, "OLD#1");
    choose(3);
    EXPECT_EQ(game()->screen, SCREEN_LOBBY);
    EXPECT_EQ(game()->menu_time, 0.0f);
    EXPECT_EQ(s->own_character, 3);
    EXPECT_EQ(s->own_colour, 4);
    EXPECT_EQ(s->own_stage, 3);
    EXPECT_TRUE(s->own_ready);
    EXPECT_EQ(s->last_choice_sent, 40);  // sent in this frame
    EXPECT_STREQ(s->own_tag, "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(s->direct_tag, "ABCDEFGHIJKLMNOP");
    // Sending the choice does not move the session on by itself; it is still choosing while the
    // lobby shows.
    EXPECT_EQ(s->state, NETPLAY_STATE_CHOOSING);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 1u);
}

TEST_F(StageMenu, ACallOutWithoutASessionGoesToTheOnlineScreen) {
    game()->session_kind = SESSION_KIND_CALL_OUT;
    // Cleared first, so the mismatch seen below was raised by this choice.
    game()->seal_mismatch = 0;
    choose(1);
    EXPECT_EQ(game()->screen, SCREEN_ONLINE);
    EXPECT_TRUE(game()->seal_mismatch);  // no seal at all
    EXPECT_EQ(game()->stage, 1);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 1u);
}

TEST_F(StageMenu, TheHeaderFollowsTheSelectAndTheOnlineNoteOnlyOnline) {
    const char* note =
        "Online, if the parties choose different grounds, one of the two is used. The rite does not say which.";
    struct Case {
        i32 kind;
        b32 bot, lab;
        const char* subtitle;
        b32 note;
    };
    // The third row sets both bot and lab and expects the lab's subtitle, so the lab takes
    // precedence here too.
    const Case cases[] = {
        {SESSION_KIND_LOCAL, 0, 0, "DUEL HERE", 0},    {SESSION_KIND_LOCAL, 1, 0, "FACE A SECOND", 0},
        {SESSION_KIND_LOCAL, 1, 1, "THE STUDY", 0},    {SESSION_KIND_CALL_OUT, 0, 0, "CALL OUT", 1},
        {SESSION_KIND_SEEK, 0, 0, "SEEK A DUEL", 1},
    };
    for (const Case& c : cases) {
        game()->session_kind = c.kind;
        game()->bot = c.bot;
        game()->lab.on = c.lab;
        step();
        EXPECT_TRUE(box("StageMenu").found);
        EXPECT_NE(text("THE GROUND"), nullptr);
        EXPECT_NE(text(c.subtitle), nullptr) << c.subtitle;
        // Checked both ways: the note must be missing in the three local rows and present in the
        // two online ones.
        EXPECT_EQ(text(note) != nullptr, c.note != 0) << c.subtitle;
    }
}

TEST_F(StageMenu, BackPlaysTheConfirmChimeAndKeepsTheHighlightedGround) {
    step(vertical(1));
    step(vertical(1));
    ASSERT_EQ(game()->stage, 2);
    // Two moves have sounded by now; the same count after going back shows that leaving is not
    // heard as a move.
    const u32 moves = plays(SFX_UI_MOVE);
    MenuInput nav = {};
    nav.back = 1;
    step(nav);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->prev_screen, SCREEN_STAGES);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 1u);
    EXPECT_EQ(plays(SFX_UI_BACK), 0u);
    EXPECT_EQ(plays(SFX_UI_MOVE), moves);
    EXPECT_EQ(game()->stage, 2);
    EXPECT_EQ(game()->match.stage, 2);
}

}  // namespace
