// The title menu: its two lists, the staggered entry of the options, the cursor, back, and what
// each choice sets before a session begins.
#include <string.h>

#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_arena.h"
#include "tests/vovurov/game/game_ui_fixture.h"

namespace {

// Each test starts on the title with the screen clock at 3 s, late enough for the staggered entry
// to be over, so a test that isn't about the fade sees the options at rest.
struct TitleMenu : GameMatchUiTest {
    void SetUp() override {
        GameMatchUiTest::SetUp();
        game()->screen = SCREEN_TITLE;
        game()->screen_time = 3.0f;
    }
    void draw() { frame([&] { title_menu(game(), &in); }); }
    // Chooses the option at index by the keyboard's confirm.
    void choose(i32 index) {
        // The cursor is placed directly, so no move is made and no move sound is counted. The
        // navigation is cleared before the confirm is set and again after the one frame, since a
        // confirm left standing would choose again on the next draw.
        game()->menu_cursor = index;
        game()->menu_nav = {};
        game()->menu_nav.confirm = 1;
        draw();
        game()->menu_nav = {};
    }
    // Sets the state directly, without the confirm sound or the cursor change of choosing the
    // first option, so a test that cares about the cursor sets it afterwards. With menu_anim at 0
    // and the clock at 3 s the list has long finished fading in.
    void open_play_list() {
        game()->title_play_open = 1;
        game()->menu_anim = 0.0f;
    }
};

TEST_F(TitleMenu, TheOptionsComeInOneAfterAnother) {
    struct Case {
        f32 t;
        const char* label;
        f32 alpha;  // an option fades in by its alpha (one not highlighted is dimmed by its colour)
    };
    // The expected alphas fit a start of 0.12 s plus 0.06 s per index and a cubic ease-out over
    // 0.32 s. THE RECORD, index 1, starts at 0.18; at 0.34 it is half done, 1 - 0.5^3 = 0.875, and
    // 0.875 * 255 gives 223. THE RULES, index 2, is 0.8125 done at 0.50, which gives 253.
    const Case cases[] = {
        {0.18f, "THE RECORD", 0.0f},    // starts at 0.18 s
        {0.34f, "THE RECORD", 223.0f},  // halfway: 0.875
        {0.50f, "THE RECORD", 255.0f},
        {0.50f, "THE RULES", 253.0f},   // 0.06 s behind
        {0.24f, "THE RULES", 0.0f},
    };
    for (const Case& c : cases) {
        game()->screen_time = c.t;
        draw();
        const Lyt_RenderCommand* t = text(c.label);
        // The label must be found even where its alpha is 0: an option is drawn from the first
        // frame and only its opacity changes.
        ASSERT_NE(t, nullptr) << c.label;
        EXPECT_EQ(t->renderData.text.textColor.a, c.alpha) << c.label << " at " << c.t;
    }
    // At rest an option not highlighted is 0.7 of the way from the kit's slate to the warm white.
    game()->screen_time = 2.0f;
    draw();
    EXPECT_EQ(rgba(text("THE RECORD")->renderData.text.textColor), (Rgba{196, 195, 195, 255}));
    EXPECT_NE(text("TOLLBRAND"), nullptr);
    EXPECT_NE(text("SETTLE IT ON THE STONE"), nullptr);
    EXPECT_TRUE(box("MainMenu").found);
    EXPECT_TRUE(box("MenuItem", 2, MENU_ID_SEED).found);
    // The lists replace each other, so no play item may be laid out while the root list shows.
    EXPECT_FALSE(box("PlayItem", 0, MENU_ID_SEED).found);
}

TEST_F(TitleMenu, TheCursorWrapsAtBothEndsAndSoundsOnlyWhenItMoves) {
    struct Case {
        b32 play;
        i32 cursor, step, expected;
        u32 sounds;
    };
    // The root list wraps over three options and the play list over five: a step of -1 from 0
    // lands on 2 or on 4. The last case has no step, so the cursor stays and no sound is played.
    const Case cases[] = {
        {0, 0, -1, 2, 1}, {0, 2, 1, 0, 1}, {1, 0, -1, 4, 1}, {1, 4, 1, 0, 1}, {1, 2, 1, 3, 1}, {0, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        game()->title_play_open = c.play;
        game()->menu_cursor = c.cursor;
        game()->menu_nav = {};
        game()->menu_nav.vertical = c.step;
        // The play counts add up over the whole test, so each case compares against the count
        // before its own frame.
        const u32 before = game()->sfx.plays[SFX_UI_MOVE];
        draw();
        EXPECT_EQ(game()->menu_cursor, c.expected) << c.play << " " << c.cursor << " " << c.step;
        EXPECT_EQ(game()->sfx.plays[SFX_UI_MOVE] - before, c.sounds) << c.play << " " << c.cursor;
    }
}

TEST_F(TitleMenu, BackDoesNothingInTheRootListAndWithdrawShowsOnlyInThePlayList) {
    game()->menu_cursor = 1;
    game()->menu_nav.back = 1;
    draw();
    EXPECT_FALSE(game()->title_play_open);
    EXPECT_EQ(game()->menu_cursor, 1);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_BACK], 0u);
    EXPECT_EQ(text("WITHDRAW"), nullptr);

    open_play_list();
    game()->menu_cursor = 3;
    // The back press from the first half is still set; without this the next draw would close the
    // play list just opened.
    game()->menu_nav = {};
    draw();
    EXPECT_NE(text("WITHDRAW"), nullptr);
    EXPECT_NE(text("FACE A SECOND"), nullptr);

    game()->menu_nav.back = 1;
    draw();
    EXPECT_FALSE(game()->title_play_open);
    // The cursor was at 3, so 0 shows that back resets it.
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_BACK], 1u);
    // menu_anim is an offset on the screen clock. Setting it 0.12 s before now cancels the first
    // option's usual 0.12 s delay, so the list that comes back starts fading in at once.
    EXPECT_FLOAT_EQ(game()->menu_anim, 3.0f - 0.12f);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
}

TEST_F(TitleMenu, TakeTheStoneOpensThePlayListWithItsFirstOptionStartingAtOnce) {
    choose(0);
    EXPECT_TRUE(game()->title_play_open);
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);
    EXPECT_FLOAT_EQ(game()->menu_anim, 3.0f - 0.12f);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
    draw();
    // The clock still reads 3.0 and the first option starts at 2.88 + 0.12 = 3.0, so its progress
    // is exactly zero.
    EXPECT_EQ(text("SEEK A DUEL")->renderData.text.textColor.a, 0.0f);  // its fade begins now
}

TEST_F(TitleMenu, TheRecordAndTheRulesEnterTheirScreens) {
    // Stale values, so that the resets checked below can't pass by chance.
    game()->rebind_slot = 3;
    game()->settings_cursor = 5;
    choose(2);
    EXPECT_EQ(game()->screen, SCREEN_SETTINGS);
    EXPECT_EQ(game()->prev_screen, SCREEN_TITLE);
    EXPECT_EQ(game()->rebind_slot, -1);
    EXPECT_EQ(game()->settings_cursor, 0);
    EXPECT_FALSE(game()->pause_settings_open);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);

    game()->screen = SCREEN_TITLE;
    game()->screen_time = 3.0f;
    choose(1);
    EXPECT_EQ(game()->screen, SCREEN_RECORD);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 2u);
}

TEST_F(TitleMenu, EachWayToFightSetsItsRulesAndBeginsALocalSession) {
    struct Case {
        i32 item;
        b32 practice_after, bot_after, lab_after;
    };
    // Before each choice: practice rules on, the second on, the study on.
    const Case cases[] = {
        {2, 1, 0, 0},  // DUEL HERE keeps the practice setting
        {3, 0, 1, 0},  // FACE A SECOND: four stocks against the second
        {4, 1, 0, 1},  // THE STUDY
    };
    for (const Case& c : cases) {
        game()->screen = SCREEN_TITLE;
        game()->screen_time = 3.0f;
        open_play_list();
        // Every flag is switched on before each choice, so a 0 afterwards was cleared by that
        // choice and not left over from the case before.
        game()->practice = 1;
        game()->bot = 1;
        game()->lab.on = 1;
        game()->lab.menu_open = 1;
        game()->session_kind = SESSION_KIND_NONE;
        game()->select_players[1].pick = 3;
        choose(c.item);
        EXPECT_EQ(game()->select_players[1].pick, -1) << c.item;  // the select opens afresh
        EXPECT_EQ(game()->screen, SCREEN_SELECT) << c.item;
        EXPECT_EQ(game()->session_kind, SESSION_KIND_LOCAL) << c.item;
        EXPECT_EQ(game()->practice, c.practice_after) << c.item;
        EXPECT_EQ(game()->bot, c.bot_after) << c.item;
        EXPECT_EQ(game()->lab.on, c.lab_after) << c.item;
        if (c.lab_after) {
            const LabState& lab = game()->lab;
            EXPECT_EQ(lab.menu_open, 0);  // the study starts afresh, from its defaults
            EXPECT_EQ(lab.cpu_behaviour, 1);
            EXPECT_EQ(lab.info_panel, 1);
            EXPECT_EQ(lab.actionable_flash, 1);
            EXPECT_EQ(lab.adv_attacker, -1);
            EXPECT_EQ(lab.record_vovurov, 1);
            EXPECT_EQ(lab.loop_playback, 1);
        }
    }
}

TEST_F(TitleMenu, AnOnlineDuelWithoutAValidSealGoesToTheCallOutScreen) {
    string32_set_cstr(&game()->profile.tag, "KESTREL#0412");
    for (i32 item : {0, 1}) {
        // The previous choice left the game on the online screen, so the title has to be restored
        // for the second item.
        game()->screen = SCREEN_TITLE;
        open_play_list();
        choose(item);
        EXPECT_EQ(game()->screen, SCREEN_ONLINE) << item;
        // The kind is already set when the online screen opens, so it still tells which of the two
        // options led there.
        EXPECT_EQ(game()->session_kind, item == 0 ? SESSION_KIND_SEEK : SESSION_KIND_CALL_OUT);
    }
}

TEST_F(TitleMenu, ReturningToPlayPutsTheCursorOnTheSessionsEntry) {
    struct Case {
        i32 kind;
        b32 lab, bot;
        i32 cursor;
    };
    // For a local session the study takes precedence over the second: with both on the cursor goes
    // to 4, not 3. With no session kind both flags are ignored and the cursor goes to 0.
    const Case cases[] = {
        {SESSION_KIND_SEEK, 0, 0, 0}, {SESSION_KIND_CALL_OUT, 0, 0, 1}, {SESSION_KIND_LOCAL, 0, 0, 2},
        {SESSION_KIND_LOCAL, 0, 1, 3}, {SESSION_KIND_LOCAL, 1, 1, 4},   {SESSION_KIND_NONE, 1, 1, 0},
    };
    for (const Case& c : cases) {
        game()->screen = SCREEN_SELECT;
        game()->title_play_open = 0;
        game()->paused = 1;
        game()->session_kind = c.kind;
        game()->lab.on = c.lab;
        game()->bot = c.bot;
        game()->menu_anim = 5.0f;
        const u32 before = game()->sfx.plays[SFX_UI_BACK];
        title_return_to_play(game());
        EXPECT_EQ(game()->screen, SCREEN_TITLE);
        EXPECT_EQ(game()->prev_screen, SCREEN_SELECT);
        EXPECT_TRUE(game()->title_play_open);
        EXPECT_FALSE(game()->paused);
        // Here menu_anim becomes 0 rather than the clock less 0.12, so the stagger counts from the
        // start of the screen's clock.
        EXPECT_EQ(game()->menu_anim, 0.0f);
        EXPECT_EQ(game()->menu_cursor, c.cursor) << c.kind << " " << c.lab << " " << c.bot;
        EXPECT_EQ(game()->sfx.plays[SFX_UI_BACK] - before, 1u);
    }
}

}  // namespace
