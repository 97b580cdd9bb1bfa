// The study menu: its tabs, rows and value steps from keys, pads and the pointer, what each row
// does when chosen, what it draws, the gate that opens it over the match, the session's caption
// on the select screens, and the menu's picture over a study match in the game's own frame.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include "qv/src/engine/input.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/lab_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// The study menu open over a study match.
struct LabMenu : Lab {
    // The flag is set directly, so a test starts inside the menu without sending a key through the
    // gate. The tests that cover the gate clear it again first.
    void SetUp() override {
        Lab::SetUp();
        lab()->menu_open = 1;
    }
    // One frame of the menu: the frame's navigation, then the menu declared and laid out.
    void menu() {
        // The navigation is read before the menu is laid out, so that lab_menu acts on this
        // frame's keys and pads and not on the last frame's.
        menu_input_read(&game()->menu_nav, game(), &in);
        frame([&] { lab_menu(game(), &in); });
    }
    // A frame of the screen flow on the match screen: the gates and ticks, then the screen's UI.
    void step(i32 ticks) {
        // ticks is the number of match ticks asked for, while the frame time stays one sixtieth of
        // a second: step(3) asks for three ticks in a single frame. The update runs before the
        // drawing, so the UI shows the state after this frame's input.
        vovurov_update_screens(game(), &in, ticks, 1.0f / 60.0f);
        frame([&] { screen_draw(game(), &in, 1.0f / 60.0f); });
    }
    // Selects row (LabRowId) on its tab.
    void select(i32 row) {
        // Looks the row up in the tab tables instead of fixing its place, so a test names a row by
        // its id and still works when rows move between tabs. menu_row is the position inside the
        // tab, not the id.
        for (i32 t = 0; t < LAB_MENU_TABS; t++) {
            for (i32 i = 0; i < lab_tab_row_count(t); i++) {
                if (lab_tab_row(t, i) == row) {
                    lab()->menu_tab = t;
                    lab()->menu_row = i;
                    return;
                }
            }
        }
        // FAIL leaves only this helper. The calling test goes on with the selection it had before.
        FAIL() << "no tab holds row " << row;
    }
    // A running total since the game was set up, so tests compare it with a count they keep
    // themselves or with a value taken just before the step.
    u32 plays(u32 sound) const { return block->sfx.plays[sound]; }
    // The pointer over the middle of last frame's box of the element key with index (repeated ids).
    void point_at(const char* key, u32 index) {
        // The box comes from the last layout, so at least one frame must have been drawn with this
        // element in it. The pointer goes to the middle: a box at x 100 with width 40 gives 120.
        // The movement deltas stay as they are; a test that needs a moving pointer sets them
        // itself.
        const Lyt_BoundingBox b = box(key, index, MENU_ID_SEED).boundingBox;
        ASSERT_GT(b.width, 0.0f) << key << " " << index;
        in.pointer_x = b.x + b.width / 2;
        in.pointer_y = b.y + b.height / 2;
    }
    // 1 when the text command lies inside last frame's box of the element key with index.
    bool inside(const Lyt_RenderCommand* t, const char* key, u32 index = 0, u32 seed = MENU_ID_SEED) {
        // The whole text box has to fit, with touching edges allowed. seed must be the one the
        // element was declared with: the rows use MENU_ID_SEED, while LabHints and LabMenu are
        // looked up with 0 in the tests below.
        const Lyt_BoundingBox b = box(key, index, seed).boundingBox;
        const Lyt_BoundingBox& x = t->boundingBox;
        return x.x >= b.x && x.y >= b.y && x.x + x.width <= b.x + b.width && x.y + x.height <= b.y + b.height;
    }
};

// E and every pressed RB of a connected pad count +1, Q and every LB count -1, and only the sign
// of the sum moves the tab. Two RBs against Q give 2 - 1 = 1, one step up from tab 1 to 2; E with
// LB gives 0 and stays. With four tabs, a step down from 0 lands on 3.
TEST_F(LabMenu, TabsStepByTheSignOfQEAndTheBumpersOfConnectedPadsWrappingAndBackToTheFirstRow) {
    struct Case {
        const char* what;
        i32 tab;
        b32 q, e;
        i32 rb_pads, lb_pads;  // how many pads press the bumper
        b32 connected;
        i32 expected;
    };
    const Case cases[] = {
        {"E", 0, 0, 1, 0, 0, 1, 1},
        {"Q wraps down", 0, 1, 0, 0, 0, 1, 3},
        {"E wraps up", 3, 0, 1, 0, 0, 1, 0},
        {"RB", 1, 0, 0, 1, 0, 1, 2},
        {"LB", 1, 0, 0, 0, 1, 1, 0},
        {"two RBs step once", 1, 0, 0, 2, 0, 1, 2},
        {"two RBs outweigh Q", 1, 1, 0, 2, 0, 1, 2},
        {"E and LB cancel", 2, 0, 1, 0, 1, 1, 2},
        {"a disconnected pad", 2, 0, 0, 1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        lab()->menu_tab = c.tab;
        // Starts on row 3 so that a return to the first row can be told apart from a row that was
        // left alone.
        lab()->menu_row = 3;
        for (u32 p = 0; p < INPUT_MAX_PADS; p++) in.pads[p].connected = c.connected;
        if (c.q) press(INPUT_KEY_Q);
        if (c.e) press(INPUT_KEY_E);
        for (i32 p = 0; p < c.rb_pads; p++) press_pad((u32)p, INPUT_PAD_RB);
        // The LB presses are taken from pad 3 downwards and the RB presses from pad 0 upwards, so
        // a case that used both would spread them over different pads.
        for (i32 p = 0; p < c.lb_pads; p++) press_pad((u32)(3 - p), INPUT_PAD_LB);
        menu();
        EXPECT_EQ(lab()->menu_tab, c.expected) << c.what;
        // The row goes back to 0 only when the tab really changed. A cancelled step or one from a
        // disconnected pad keeps row 3.
        EXPECT_EQ(lab()->menu_row, c.expected == c.tab ? 3 : 0) << c.what;
        // Nothing may stay held into the next case, or its sum would include this case's keys and
        // bumpers.
        for (auto& k : in.keys) k.down = 0;
        for (auto& p : in.pads)
            for (auto& b : p.buttons) b.down = 0;
    }
}

TEST_F(LabMenu, RowsStepWrappingInTheirTabWithTheMoveSound) {
    struct Case {
        i32 tab, row;
        u32 key;
        i32 expected;
    };
    // INPUT_KEY_COUNT stands for no key at all. That case checks that a stale row number, here 7
    // in the DRILLS tab, is brought back to the first row by the menu itself.
    const Case cases[] = {
        {0, 0, INPUT_KEY_UP, 6},    // CPU: 7 rows
        {0, 6, INPUT_KEY_DOWN, 0},
        {0, 2, INPUT_KEY_S, 3},
        {1, 4, INPUT_KEY_DOWN, 0},  // RECORD: 5 rows
        {3, 0, INPUT_KEY_W, 5},     // GENERAL: 6 rows
        {2, 7, INPUT_KEY_COUNT, 0}, // a row beyond the tab's count is the first
    };
    u32 moves = 0;
    for (const Case& c : cases) {
        lab()->menu_tab = c.tab;
        lab()->menu_row = c.row;
        if (c.key != INPUT_KEY_COUNT) press(c.key);
        menu();
        // INPUT_KEY_COUNT is one past the last key and cannot be released, so the case without a
        // key releases UP, which it never pressed.
        release(c.key == INPUT_KEY_COUNT ? INPUT_KEY_UP : c.key);
        EXPECT_EQ(lab()->menu_row, c.expected) << c.tab << " " << c.row;
        // Only a real step makes the move sound. Correcting a row that is out of range is silent,
        // so that case adds nothing to the total.
        if (c.key != INPUT_KEY_COUNT) moves++;
        EXPECT_EQ(plays(SFX_UI_MOVE), moves);
    }
}

TEST_F(LabMenu, EveryOptionStepsWrappingBothWays) {
    struct Case {
        i32 row;
        // A pointer to member lets one table drive every option through the same call, whichever
        // field the row changes.
        i32 LabState::*field;
        i32 from, step, to;
    };
    const Case cases[] = {
        {LAB_ROW_CPU_BEHAVIOUR, &LabState::cpu_behaviour, 4, 1, 0},
        {LAB_ROW_CPU_BEHAVIOUR, &LabState::cpu_behaviour, 0, -1, 4},
        {LAB_ROW_CPU_BEHAVIOUR, &LabState::cpu_behaviour, 1, 1, 2},
        {LAB_ROW_CPU_DI, &LabState::cpu_di, 5, 1, 0},
        {LAB_ROW_CPU_DI, &LabState::cpu_di, 0, -1, 5},
        {LAB_ROW_CPU_TECH, &LabState::cpu_tech, 4, 1, 0},
        {LAB_ROW_CPU_TECH, &LabState::cpu_tech, 0, -1, 4},
        {LAB_ROW_AFTER_HITSTUN, &LabState::after_hitstun, 4, 1, 0},
        {LAB_ROW_AFTER_HITSTUN, &LabState::after_hitstun, 0, -1, 4},
        {LAB_ROW_OUT_OF_SHIELD, &LabState::out_of_shield, 6, 1, 0},
        {LAB_ROW_OUT_OF_SHIELD, &LabState::out_of_shield, 0, -1, 6},
        {LAB_ROW_OUT_OF_SHIELD, &LabState::out_of_shield, 3, -1, 2},
        // Toggles, whatever the sign.
        {LAB_ROW_INFO_PANEL, &LabState::info_panel, 1, 1, 0},
        {LAB_ROW_INFO_PANEL, &LabState::info_panel, 0, -1, 1},
        {LAB_ROW_ACTIONABLE_FLASH, &LabState::actionable_flash, 1, -1, 0},
        {LAB_ROW_ACTIONABLE_FLASH, &LabState::actionable_flash, 0, 1, 1},
        {LAB_ROW_LOOP_PLAYBACK, &LabState::loop_playback, 1, -1, 0},
        {LAB_ROW_LOOP_PLAYBACK, &LabState::loop_playback, 1, 1, 0},
        {LAB_ROW_LOOP_PLAYBACK, &LabState::loop_playback, 0, -1, 1},
        {LAB_ROW_RECORD_VOVUROV, &LabState::record_vovurov, LAB_RECORD_P2, 1, LAB_RECORD_P1},
        {LAB_ROW_RECORD_VOVUROV, &LabState::record_vovurov, LAB_RECORD_P1, -1, LAB_RECORD_P2},
    };
    for (const Case& c : cases) {
        lab()->*c.field = c.from;
        // The step function is called directly, without keys or layout, so this covers the value
        // arithmetic alone: five values run 0 to 4, and 4 + 1 gives 0 while 0 - 1 gives 4.
        lab_option_step(game(), c.row, c.step);
        EXPECT_EQ(lab()->*c.field, c.to) << lab_row_label(c.row) << " from " << c.from << " by " << c.step;
    }
    // Action rows hold nothing to step.
    const LabState before = *lab();
    for (i32 row : {LAB_ROW_SAVE_STATE, LAB_ROW_LEAVE, LAB_ROW_RECORD, LAB_ROW_END_DRILL}) {
        lab_option_step(game(), row, 1);
    }
    EXPECT_EQ(memcmp(&before, lab(), sizeof before), 0);
}

// A step is ten percent and the ends meet: 300 + 10 gives 0 and 0 - 10 gives 300. The new value
// must be on the fighter in the same frame, without waiting for a reset or a tick.
TEST_F(LabMenu, PercentsWrapBetweenZeroAndThreeHundredAndReachTheFighterAtOnce) {
    struct Case {
        i32 row, from, step, to, fighter;
    };
    const Case cases[] = {
        {LAB_ROW_CPU_PERCENT, 300, 1, 0, 1},
        {LAB_ROW_CPU_PERCENT, 0, -1, 300, 1},
        {LAB_ROW_CPU_PERCENT, 40, 1, 50, 1},
        {LAB_ROW_YOUR_PERCENT, 0, 1, 10, 0},
        {LAB_ROW_YOUR_PERCENT, 0, -1, 300, 0},
    };
    for (const Case& c : cases) {
        i32* option = c.row == LAB_ROW_CPU_PERCENT ? &lab()->cpu_percent : &lab()->your_percent;
        *option = c.from;
        // 7 is a raw fixed-point amount that no case can produce, since the steps write 0 or
        // multiples of 10 * 65536. A fighter still holding 7 was therefore not touched.
        match()->fighters[0].damage = match()->fighters[1].damage = 7;
        select(c.row);
        press(c.step > 0 ? INPUT_KEY_RIGHT : INPUT_KEY_LEFT);
        menu();
        release(c.step > 0 ? INPUT_KEY_RIGHT : INPUT_KEY_LEFT);
        EXPECT_EQ(*option, c.to) << lab_row_label(c.row) << " from " << c.from;
        // Damage is held with 16 fraction bits, so 50 percent is 50 * 65536 = 3276800.
        EXPECT_EQ(match()->fighters[c.fighter].damage, c.to * 65536);
        EXPECT_EQ(match()->fighters[1 - c.fighter].damage, 7);
    }
}

TEST_F(LabMenu, AHeldStickStepsOnceAndAgainAfterTheCentreWhileActionRowsIgnoreSideSteps) {
    in.pads[0].connected = 1;
    select(LAB_ROW_CPU_DI);
    // A push steps once and then waits. 0.7 moves from 0 to 1, the further push to 0.9 and the
    // drop to 0.3 do nothing, 0.0 arms it again and the next 0.7 gives 2. Swinging straight over
    // to -0.8 steps back to 1 without a stop in the centre.
    const struct {
        f32 lx;
        i32 di;
    } pushes[] = {{0.7f, 1}, {0.9f, 1}, {0.3f, 1}, {0.0f, 1}, {0.7f, 2}, {-0.8f, 1}, {-0.8f, 1}, {0.0f, 1}, {-0.7f, 0}};
    u32 moves = 0;
    i32 last = 0;
    for (const auto& p : pushes) {
        in.pads[0].lx = p.lx;
        menu();
        EXPECT_EQ(lab()->cpu_di, p.di) << p.lx;
        // The sound has to follow the changes of the value exactly: a held stick neither steps nor
        // sounds.
        if (p.di != last) moves++;
        last = p.di;
        EXPECT_EQ(plays(SFX_UI_MOVE), moves);
    }
    // The d-pad and the keys step too; A and D together cancel.
    press_pad(0, INPUT_PAD_DPAD_RIGHT);
    // The stick is still at -0.7 from the last push. Being held it adds nothing, so the d-pad
    // alone brings the value from 0 to 1.
    menu();
    EXPECT_EQ(lab()->cpu_di, 1);
    press(INPUT_KEY_A);
    press(INPUT_KEY_D);
    menu();
    EXPECT_EQ(lab()->cpu_di, 1);

    select(LAB_ROW_SAVE_STATE);
    // The count is taken after the selection, so the comparison covers just the side step on a row
    // that has no value.
    const u32 before = plays(SFX_UI_MOVE);
    press(INPUT_KEY_D);
    menu();
    EXPECT_EQ(plays(SFX_UI_MOVE), before);
    EXPECT_FALSE(lab()->has_saved);
    EXPECT_TRUE(lab()->menu_open);
}

TEST_F(LabMenu, ChoosingARowDoesItsThingAndTheActionsCloseTheMenuHoldingBothPlayers) {
    play(30);
    struct Case {
        i32 row;
        b32 closes;
        const char* toast;
    };
    // The cases share one study and depend on their order: saving provides the state that loading
    // needs, and RECORD starts the recording that PLAY ends.
    const Case cases[] = {
        {LAB_ROW_SAVE_STATE, 1, LAB_MSG_STATE_SAVED},
        {LAB_ROW_LOAD_STATE, 1, LAB_MSG_STATE_LOADED},
        {LAB_ROW_RESET_POSITIONS, 1, LAB_MSG_POSITIONS_RESET},
        {LAB_ROW_RECORD, 1, LAB_MSG_RECORDING_P2},
        {LAB_ROW_PLAY, 1, nullptr},  // ends the recording and plays the take
        {LAB_ROW_CLEAR_RECORDING, 0, LAB_MSG_RECORDING_CLEARED},
        {LAB_ROW_CPU_BEHAVIOUR, 0, nullptr},
        {LAB_ROW_LOOP_PLAYBACK, 0, nullptr},
    };
    u32 confirms = 0;
    b32 by_j = 0;
    for (const Case& c : cases) {
        lab()->menu_open = 1;
        // The holds and the toast are cleared before each case, so what the checks find was set by
        // this row and is not left over from the one before.
        game()->input_hold[0] = game()->input_hold[1] = 0;
        string64_set_cstr(&lab()->toast, "");
        select(c.row);
        // Loading is tried in the middle of a playback, because it must also stop the recorder.
        // Had the mode been idle already, the check below would prove nothing.
        if (c.row == LAB_ROW_LOAD_STATE) lab()->rec_mode = LAB_REC_PLAYING;
        // The loop draws menu frames and runs no ticks in between, so the take would be empty. Its
        // length is set by hand, since PLAY on an empty take ends idle instead of playing.
        if (c.row == LAB_ROW_PLAY) lab()->rec_length[1] = 30;  // the take holds half a second of P2
        const i32 behaviour = lab()->cpu_behaviour, loop = lab()->loop_playback;
        // Enter and J take turns from case to case, so both confirm keys are covered without
        // running the table twice.
        if (by_j) press(INPUT_KEY_J);
        else press(INPUT_KEY_ENTER);
        menu();
        for (auto& k : in.keys) k.down = 0;
        by_j = !by_j;
        EXPECT_EQ(plays(SFX_UI_CONFIRM), ++confirms) << lab_row_label(c.row);
        EXPECT_EQ((b32)(lab()->menu_open == 0), c.closes) << lab_row_label(c.row);
        // Closing by an action puts a hold on the input of both players, so the key that chose the
        // row does not reach the match as an attack or a jump. Rows that leave the menu open must
        // not set it.
        EXPECT_EQ((b32)(game()->input_hold[0] && game()->input_hold[1]), c.closes) << lab_row_label(c.row);
        if (c.toast) {
            EXPECT_EQ(toast(), c.toast) << lab_row_label(c.row);
        }
        switch (c.row) {
            case LAB_ROW_SAVE_STATE: EXPECT_TRUE(lab()->has_saved); break;
            case LAB_ROW_LOAD_STATE: EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE); break;
            case LAB_ROW_RECORD: EXPECT_EQ(lab()->rec_mode, LAB_REC_RECORDING); break;
            case LAB_ROW_PLAY: EXPECT_EQ(lab()->rec_mode, LAB_REC_PLAYING); break;
            case LAB_ROW_CLEAR_RECORDING: EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE); break;
            // Choosing an option row steps it by one. This sum fits only while the starting value
            // is below the last one, because 4 wraps to 0.
            case LAB_ROW_CPU_BEHAVIOUR: EXPECT_EQ(lab()->cpu_behaviour, behaviour + 1); break;
            case LAB_ROW_LOOP_PLAYBACK: EXPECT_EQ(lab()->loop_playback, !loop); break;
            default: break;
        }
    }
    // A frame without a choice does nothing.
    menu();
    EXPECT_EQ(plays(SFX_UI_CONFIRM), confirms);
}

TEST_F(LabMenu, TheDrillRowsStartTheirDrillAndEndDrillStopsItClosingTheMenu) {
    // Relies on the row ids being consecutive from the first drill to END DRILL. Since END DRILL
    // comes last, it always finds the previous drill running and has something to stop.
    for (i32 row = LAB_ROW_DRILL_LAND_CANCEL; row <= LAB_ROW_END_DRILL; row++) {
        lab()->menu_open = 1;
        game()->input_hold[0] = game()->input_hold[1] = 0;
        select(row);
        // The navigation is emptied and menu_input_read is left out, so the choice made here comes
        // from the J in the input frame that lab_menu receives.
        game()->menu_nav = MenuInput{};
        press(INPUT_KEY_J);
        frame([&] { lab_menu(game(), &in); });
        EXPECT_FALSE(lab()->menu_open) << lab_row_label(row);
        EXPECT_TRUE(game()->input_hold[0] && game()->input_hold[1]) << lab_row_label(row);
        // The drill ids run in the same order as their rows, 18 apart. Adding a row ahead of the
        // drills shifts this offset, and reordering either list breaks the match.
        EXPECT_EQ(lab()->drill, row == LAB_ROW_END_DRILL ? LAB_DRILL_NONE : row - 18) << lab_row_label(row);
    }
    EXPECT_EQ(toast(), LAB_MSG_DRILL_ENDED);
}

// With no take the recorder must stay idle and not enter a playback of length zero. The row still
// counts as an action, so the menu closes as it does for a successful one.
TEST_F(LabMenu, PlayWithNothingRecordedOnlyToastsAndStillCloses) {
    select(LAB_ROW_PLAY);
    press(INPUT_KEY_ENTER);
    menu();
    EXPECT_EQ(toast(), LAB_MSG_NOTHING_RECORDED);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    EXPECT_FALSE(lab()->menu_open);
}

TEST_F(LabMenu, LeavingTheStudyOpensTheSelectWithTheStudyOnAndTheMenuFlagKept) {
    game()->screen = SCREEN_MATCH;
    // Clears the flag from SetUp, so that Tab has to open the menu through the gate as it would in
    // play.
    lab()->menu_open = 0;
    press(INPUT_KEY_TAB);
    step(1);
    ASSERT_TRUE(lab()->menu_open);
    // Q steps down from tab 0 and wraps to the last tab, and UP then wraps from row 0 to that
    // tab's last row. The assertion below makes sure this route ended on the intended row before
    // Enter is pressed.
    press(INPUT_KEY_Q);  // to GENERAL
    step(1);
    press(INPUT_KEY_UP);  // its last row
    step(1);
    ASSERT_EQ(lab_tab_row(lab()->menu_tab, lab()->menu_row), LAB_ROW_LEAVE);
    press(INPUT_KEY_ENTER);
    step(1);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_TRUE(lab()->on);
    EXPECT_TRUE(lab()->menu_open);
    // The next study match begins with the menu open and holds its ticks.
    match_begin_local(game());
    step(1);
    // The frame number is taken with the menu already open. Three more ticks are asked for and
    // none may run, so the number has to stay equal.
    const u32 at = match()->frame;
    step(3);
    EXPECT_EQ(match()->frame, at);
    EXPECT_NE(text("THE STUDY"), nullptr);
}

TEST_F(LabMenu, PointingSelectsARowClickingChoosesItAndATabClickWinsOverAChoice) {
    menu();  // laid out once: the pointer's hit test uses the last layout
    // The row elements are indexed by row id and not by position in the tab, so the id finds the
    // right box directly.
    point_at("LabRow", LAB_ROW_CPU_TECH);
    // A nonzero delta marks the pointer as moved. Only then does the row under it take the
    // selection; a resting pointer leaves the choice to the keys.
    in.delta_x = 2.0f;
    menu();
    EXPECT_EQ(lab_tab_row(lab()->menu_tab, lab()->menu_row), LAB_ROW_CPU_TECH);
    EXPECT_EQ(lab()->cpu_tech, 0);

    point_at("LabRow", LAB_ROW_OUT_OF_SHIELD);
    menu();  // not moved: the selection stays
    EXPECT_EQ(lab_tab_row(lab()->menu_tab, lab()->menu_row), LAB_ROW_CPU_TECH);
    // A click is the release of the button and acts on the row under the pointer, not on the
    // selected one: OUT OF SHIELD goes from 0 to 1 while CPU TECH, selected until now, keeps its
    // value.
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    menu();
    EXPECT_EQ(lab()->out_of_shield, 1);
    EXPECT_EQ(lab()->cpu_tech, 0);

    // Enter on the selected row and a click on a tab in the same frame: the tab wins.
    point_at("LabTab", 3);
    press(INPUT_KEY_ENTER);
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    // Taken after the earlier click has sounded, so an equal count later means that neither Enter
    // nor the tab click confirmed a row.
    const u32 confirms = plays(SFX_UI_CONFIRM);
    menu();
    EXPECT_EQ(lab()->menu_tab, 3);
    EXPECT_EQ(lab()->menu_row, 0);
    EXPECT_EQ(lab()->cpu_tech, 0);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), confirms);
    EXPECT_TRUE(lab()->menu_open);
}

TEST_F(LabMenu, TheDrillsTabShowsOnOnTheRunningDrillsRowOnly) {
    lab()->menu_tab = 2;
    menu();
    EXPECT_EQ(text("ON"), nullptr);
    // Set directly and not through the row, so this checks the marker alone and the menu stays
    // open.
    lab()->drill = LAB_DRILL_LEDGEDASH;
    menu();
    const Lyt_RenderCommand* on = text("ON");
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(inside(on, "LabRow", LAB_ROW_DRILL_LEDGEDASH));
    EXPECT_EQ(cap_radius(on), 4.0f);  // a key cap
    i32 count = 0;
    // The comparison adds 1 for a match. Counting over all texts catches a second marker, which a
    // search for a single text would not reveal.
    for (const Lyt_RenderCommand* t : texts()) count += text_of(t) == "ON";
    EXPECT_EQ(count, 1);
}

TEST_F(LabMenu, ItDrawsTheHeadingTabsRowsWithTheirValuesAndTheHints) {
    lab()->cpu_percent = 80;
    for (i32 i = 0; i < 60; i++) menu();  // the highlights settle
    EXPECT_EQ(box("LabMenu").boundingBox.width, 560.0f);
    for (const char* s : {"THE STUDY", "REHEARSAL", "CPU", "RECORD", "DRILLS", "GENERAL", "CPU BEHAVIOUR", "CPU DI",
                          "CPU TECH", "AFTER HITSTUN", "OUT OF SHIELD", "CPU PERCENT", "YOUR PERCENT"}) {
        EXPECT_NE(text(s), nullptr) << s;
    }
    EXPECT_EQ(text("SAVE STATE"), nullptr);  // another tab's row
    // The selected row draws its value and both arrows as one text, so the bare word must not
    // appear as a text of its own.
    EXPECT_NE(text("‹  STAND  ›"), nullptr);  // the selected value row is framed
    EXPECT_EQ(text("STAND"), nullptr);
    EXPECT_NE(text("MISS"), nullptr);
    EXPECT_NE(text("80%"), nullptr);
    EXPECT_NE(text("0%"), nullptr);
    EXPECT_EQ(rgba(text("CPU")->renderData.text.textColor), (Rgba{250, 246, 238, 255}));
    // Unselected tabs have half opacity: 255 * 0.5 cut to 127. In the same way 178 is 0.7 for
    // unselected labels and 204 is 0.8 for their values.
    EXPECT_EQ(rgba(text("DRILLS")->renderData.text.textColor).a, 127);
    EXPECT_EQ(rgba(text("CPU DI")->renderData.text.textColor).a, 178);
    // The highlight eases towards full strength, so after 60 frames it is accepted a little short
    // of 255.
    EXPECT_GE(rgba(text("CPU BEHAVIOUR")->renderData.text.textColor).a, 253);
    EXPECT_EQ(rgba(text("MISS")->renderData.text.textColor).a, 204);
    EXPECT_TRUE(inside(text("‹  STAND  ›"), "LabRow", LAB_ROW_CPU_BEHAVIOUR));

    const char* keyboard[] = {"Q E", "TAB", "↑↓", "CHOOSE", "←→", "CHANGE", "J", "SO BE IT", "CLOSE"};
    for (const char* s : keyboard) {
        ASSERT_NE(text(s), nullptr) << s;
        EXPECT_TRUE(inside(text(s), "LabHints", 0, 0)) << s;
    }

    // Other tabs: key caps on the actions, values on the value rows.
    lab()->menu_tab = 3;
    menu();
    for (const char* s : {"‹  ON  ›", "ON", "SAVE STATE", "1", "2", "RESET POSITIONS", "LEAVE THE STUDY"}) {
        EXPECT_NE(text(s), nullptr) << s;
    }
    EXPECT_TRUE(inside(text("1"), "LabRow", LAB_ROW_SAVE_STATE));
    lab()->menu_tab = 1;
    menu();
    for (const char* s : {"‹  P2 (CPU)  ›", "3", "4", "LOOP PLAYBACK", "CLEAR RECORDING"}) {
        EXPECT_NE(text(s), nullptr) << s;
    }

    // After a pad press the hints name the pad's buttons in round caps.
    in.pads[0].connected = 1;
    // A press on a pad is what switches the hints over; being connected is not enough to rely on,
    // hence the assertion on pad_mode before the texts are read.
    press_pad(0, INPUT_PAD_DPAD_DOWN);
    menu();
    ASSERT_TRUE(game()->pad_mode);
    for (const char* s : {"LB RB", "A", "START"}) {
        ASSERT_NE(text(s), nullptr) << s;
        EXPECT_EQ(cap_radius(text(s)), 13.0f) << s;
    }
    for (const char* s : {"LB RB", "CHANGE", "START", "CLOSE"}) EXPECT_TRUE(inside(text(s), "LabMenu", 0, 0)) << s;
    EXPECT_EQ(text("Q E"), nullptr);
    EXPECT_EQ(text("J"), nullptr);
    // The arrows keep the squarer cap with radius 4 even in pad mode. Only the named pad buttons
    // get the round cap of 13.
    EXPECT_EQ(cap_radius(text("↑↓")), 4.0f);
}

TEST_F(LabMenu, OverTheMatchEscapeOpensNoPauseNoTickRunsAndAPadsStartChoosesNothing) {
    game()->screen = SCREEN_MATCH;
    lab()->menu_open = 0;
    in.pads[0].connected = 1;
    // Remembers the options so that the Start press can be shown to open the menu and nothing
    // more. The cursor rests on CPU BEHAVIOUR, which a confirm would step by one.
    const LabState options = *lab();
    press_pad(0, INPUT_PAD_START);
    step(1);
    ASSERT_TRUE(lab()->menu_open);
    EXPECT_EQ(lab()->cpu_behaviour, options.cpu_behaviour);  // the opening press is no choice
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 1u);
    const u32 at = match()->frame;
    step(3);
    EXPECT_EQ(match()->frame, at);
    // Escape is taken by the open menu: it closes with the back sound, and the same press must not
    // go on to open the pause.
    press(INPUT_KEY_ESCAPE);
    step(2);
    EXPECT_FALSE(game()->paused);
    EXPECT_FALSE(lab()->menu_open);
    EXPECT_EQ(plays(SFX_UI_BACK), 1u);
}

TEST(SessionModeCaption, NamesTheStudyTheSecondTheLocalDuelTheCallOutAndTheSearch) {
    // The study wins over the second when both flags are set in a local session. For a call-out or
    // a search the flags do not matter, and a session without a kind reads like a search.
    const struct {
        i32 kind;
        i32 lab, bot;
        const char* caption;
    } cases[] = {
        {SESSION_KIND_LOCAL, 1, 1, "THE STUDY"},
        {SESSION_KIND_LOCAL, 0, 1, "FACE A SECOND"},
        {SESSION_KIND_LOCAL, 0, 0, "DUEL HERE"},
        {SESSION_KIND_CALL_OUT, 1, 0, "CALL OUT"},
        {SESSION_KIND_SEEK, 0, 1, "SEEK A DUEL"},
        {SESSION_KIND_NONE, 0, 0, "SEEK A DUEL"},
    };
    // The game is zeroed memory without any set-up; the loop fills in the three fields the cases
    // vary.
    VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    for (const auto& c : cases) {
        g->session_kind = c.kind;
        g->lab.on = c.lab;
        g->bot = c.bot;
        EXPECT_STREQ(session_mode_caption(g), c.caption) << c.kind << " " << c.lab << " " << c.bot;
    }
    free(g);
}

// ---------------------------------------------------------------------------
// Picture

// The study from the start-up picks with its menu opened by Tab over the match, CPU PERCENT at
// 80 and the cursor stepped down to CPU TECH, a second later: the heading, the CPU tab and its
// seven rows with the selected one highlighted and framed, and the key hints.
TEST(VovurovUiPictures, TheStudyMenuOnItsCpuTab) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", "3 5 l");
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    // The game gets an empty data folder of its own, so settings saved on the machine cannot
    // change the picture.
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_study_menu_data").c_str());
    picture_run(
        "ui_study_menu",
        [&](VovurovGame* game, InputFrame* in, u32 since) {
            if (since == 0) {
                EXPECT_EQ(game->screen, SCREEN_MATCH);
                EXPECT_EQ(game->lab.on, 1);
                match_start_local(game, 1);
                game->lab.cpu_percent = 80;
                // Writing the option alone does not move the fighter's damage, as a step in the
                // menu would, so it is applied by hand to the dummy.
                lab_apply_percent(game, 1);
            }
            // Each key goes down on its frame and up on the next: Tab at 10 and 11, Down at 20 and
            // 21, then at 30 and 31. The release between the two Downs makes them separate steps,
            // from row 0 to row 2. The shot at 90 leaves the highlight time to settle.
            for (const auto& k : {std::pair<u32, u32>{10, INPUT_KEY_TAB}, {20, INPUT_KEY_DOWN}, {30, INPUT_KEY_DOWN}}) {
                if (since == k.first || since == k.first + 1) picture_key(in, k.second, since == k.first);
            }
            return since == 90;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->lab.menu_open, 1);
            EXPECT_EQ(game->lab.menu_tab, 0);
            EXPECT_EQ(lab_tab_row(game->lab.menu_tab, game->lab.menu_row), LAB_ROW_CPU_TECH);
            EXPECT_EQ(game->match.fighters[1].damage, 80 * 65536);
            picture_expect(shot, "ui_study_menu.png");
        });
}

}  // namespace
