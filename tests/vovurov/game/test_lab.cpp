// The training mode: its entry from the start-up picks, save and load of the match, reset
// positions, the hotkeys of keyboard and pads, and the percent options.
#include <string.h>

#include <string>

#include "qv/src/engine/input.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/lab_fixture.h"
#include "tests/vovurov/game/match_state_same.h"

namespace {

// Checks the training mode from the outside: start-up picks, key and pad presses and direct calls
// to lab functions go in, and the match, the lab block and the toast are compared with what should
// come out. The first test builds its own game, while the others share the one of the Lab fixture.
// Hotkeys are sent with drive(0), which leaves the simulation where it is, so whole match states
// can be compared before and after a press.
TEST(LabPicks, TheThirdPickWordLEntersTheStudyWhichStartsEndlessAndUnrecorded) {
    TestArena arena;
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("lab_picks").c_str());
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    const struct {
        const char* picks;
        b32 lab;
        const char* kind;
        i32 mode;
    } cases[] = {
        {"3 5 lab", 1, "lab", 1},
        {"3 5 l", 1, "lab", 1},
        {"3 5 t", 0, "training", 1},
        {"3 5 x", 0, "4-stock match", 0},
    };
    for (const auto& c : cases) {
        ScopedEnv picks("VOVUROV_PICKS", c.picks);
        VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        ASSERT_TRUE(replay_recorder_init(&g->recorder, &arena.allocator));
        // The block is filled with junk so that a field the entry fails to clear shows up. The
        // flag is then put back to 0, since junk there would read as already entered in the two
        // rows that expect 0.
        memset(&g->lab, 0xAB, sizeof g->lab);
        g->lab.on = 0;
        ASSERT_TRUE(vovurov_picks_read(g)) << c.picks;
        ASSERT_EQ(g->lab.on, c.lab) << c.picks;
        if (c.lab) {
            // Entered with its defaults over a zeroed block.
            EXPECT_EQ(g->lab.cpu_behaviour, LAB_CPU_STAND);
            EXPECT_EQ(g->lab.info_panel, 1);
            EXPECT_EQ(g->lab.actionable_flash, 1);
            EXPECT_EQ(g->lab.adv_attacker, -1);
            EXPECT_EQ(g->lab.record_vovurov, LAB_RECORD_P2);
            EXPECT_EQ(g->lab.loop_playback, 1);
            EXPECT_EQ(g->lab.has_saved, 0);
            EXPECT_EQ(g->lab.cpu_percent, 0);
            // The last recorded tick is checked to show that the clearing reached the recorded
            // inputs and not only the options.
            EXPECT_EQ(g->lab.rec_inputs[1][LAB_REC_TICKS - 1].buttons, 0);
            EXPECT_EQ(g->practice, 0);
        }
        TestLogCapture log;
        match_start_picked(g);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_MATCH_START, c.kind))) << log.text();
        EXPECT_EQ(g->match.mode, c.mode) << c.picks;
        // Mode 1 leaves the recorder idle, in the study as in plain training; only the 4-stock
        // row, with mode 0, starts recording.
        EXPECT_EQ(g->recorder.state, c.mode ? REPLAY_STATE_IDLE : REPLAY_STATE_RECORDING) << c.picks;
        EXPECT_EQ(g->match.fighters[0].character, 3);
        EXPECT_EQ(g->match.fighters[1].character, 5);
        // The recorder lives inside g, so it is dropped before g is freed.
        replay_recorder_drop(&g->recorder);
        free(g);
    }
}

TEST_F(Lab, LoadBeforeAnySaveOnlyToasts) {
    play(20);
    const MatchState before_match = *match();
    LabState before = *lab();
    press(INPUT_KEY_2);
    drive(0);
    EXPECT_EQ(toast(), LAB_MSG_NO_SAVED_STATE);
    EXPECT_FLOAT_EQ(lab()->toast_time, LAB_TOAST_SECONDS);
    EXPECT_TRUE(same(*match(), before_match));
    // The toast and its time are the two fields allowed to change. Copying them over lets one
    // memcmp hold the rest of the block to its old bytes.
    before.toast = lab()->toast;
    before.toast_time = lab()->toast_time;
    EXPECT_EQ(memcmp(&before, lab(), sizeof before), 0);
}

TEST_F(Lab, OneAndTwoInOneFrameSaveThenLoadTheStateJustSaved) {
    lab_save_state(game());
    const MatchState older = *match();
    play(40);
    const MatchState now = *match();
    // A load that ran first would bring back the older state, so the test can tell the two orders
    // apart only while the states differ.
    ASSERT_FALSE(same(older, now));
    press(INPUT_KEY_1);
    press(INPUT_KEY_2);
    drive(0);
    EXPECT_TRUE(lab()->has_saved);
    EXPECT_TRUE(same(lab()->saved_state, now));
    EXPECT_TRUE(same(*match(), now));
    // The later toast replaces the earlier one, so the load's text is further proof of the order.
    EXPECT_EQ(toast(), LAB_MSG_STATE_LOADED);
}

TEST_F(Lab, ResetPositionsThenLoadBringsBackTheSavedStateWithTheRecorderIdle) {
    play(30);
    press(INPUT_KEY_1);
    drive(0);
    EXPECT_EQ(toast(), LAB_MSG_STATE_SAVED);
    const MatchState saved = *match();
    play(50);

    lab()->cpu_percent = 120;
    lab()->your_percent = 30;
    // These are left in mid-use on purpose: every one but idle_ticks[1] must come back to its
    // resting value.
    lab()->rec_mode = LAB_REC_PLAYING;
    lab()->adv_attacker = 0;
    lab()->combo_live = 1;
    lab()->pending = 2;
    lab()->tech_pressed = 1;
    lab()->idle_ticks[0] = lab()->idle_ticks[1] = 9;
    lab_reset_positions(game());
    EXPECT_EQ(toast(), LAB_MSG_POSITIONS_RESET);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    EXPECT_EQ(match()->frame, 0u);
    EXPECT_EQ(match()->mode, 1);
    EXPECT_EQ(match()->fighters[0].character, 3);
    EXPECT_EQ(match()->fighters[1].character, 5);
    // Damage is fixed point with 16 fraction bits: 30 percent is 30 * 65536 = 1966080. The reset
    // takes it from the percent options, not from the damage the fighters had.
    EXPECT_EQ(match()->fighters[0].damage, 30 * 65536);
    EXPECT_EQ(match()->fighters[1].damage, 120 * 65536);
    EXPECT_EQ(game()->recorder.state, REPLAY_STATE_IDLE);
    EXPECT_EQ(lab()->adv_attacker, -1);
    EXPECT_EQ(lab()->combo_live, 0);
    EXPECT_EQ(lab()->pending, 0);
    EXPECT_EQ(lab()->tech_pressed, 0);
    EXPECT_EQ(lab()->idle_ticks[0], 0);
    EXPECT_EQ(lab()->idle_ticks[1], 9);  // only P1's count restarts

    // More play and a running recording give the load something to undo: it must replace the match
    // and stop the recorder, and the reset in between must not have touched the saved state.
    play(10);
    lab()->rec_mode = LAB_REC_RECORDING;
    lab()->pending = 1;
    press(INPUT_KEY_2);
    drive(0);
    EXPECT_TRUE(same(*match(), saved));
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    EXPECT_EQ(lab()->pending, 0);
    EXPECT_EQ(toast(), LAB_MSG_STATE_LOADED);
}

TEST_F(Lab, PadDpadsActOnlyWhenConnectedAndInTheSameOrderAsTheKeys) {
    const struct {
        // Bit p stands for pad p: 0x3 is pads 0 and 1, 0x8 is pad 3.
        u32 connected;  // pad bits
        u32 left;       // pads pressing d-pad left (save)
        u32 right;      // pads pressing d-pad right (load)
        b32 saved;
        const char* toast;
    } cases[] = {
        {0x3, 0x3, 0x0, 1, LAB_MSG_STATE_SAVED},   // two pads, one save
        {0x8, 0x8, 0x0, 1, LAB_MSG_STATE_SAVED},   // the fourth pad counts
        {0x1, 0x2, 0x0, 0, ""},                    // a pad not connected does not
        {0x3, 0x1, 0x2, 1, LAB_MSG_STATE_LOADED},  // save on one pad, load on the other: save first
    };
    for (const auto& c : cases) {
        // Entering again drops the saved state and toast of the row before; without it the third
        // row would still find both.
        lab_enter(lab());
        play(5);
        const MatchState now = *match();
        for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
            in.pads[p].connected = (c.connected >> p) & 1;
            if ((c.left >> p) & 1) press_pad(p, INPUT_PAD_DPAD_LEFT);
            if ((c.right >> p) & 1) press_pad(p, INPUT_PAD_DPAD_RIGHT);
        }
        drive(0);
        EXPECT_EQ(lab()->has_saved, c.saved) << c.connected << "/" << c.left;
        if (c.saved) {
            EXPECT_TRUE(same(lab()->saved_state, now));
        }
        EXPECT_TRUE(same(*match(), now));
        // In the last row a load run first would find nothing saved, and the save's toast would be
        // the one left showing.
        EXPECT_EQ(toast(), c.toast);
    }
}

TEST_F(Lab, F4StepsTheDummysBehaviourRoundWithoutAToastOrTheOrdinaryDummy) {
    TestLogCapture log;
    game()->dummy_mode = DUMMY_CROUCH;
    const i32 order[] = {LAB_CPU_SHIELD, LAB_CPU_CROUCH, LAB_CPU_JUMP, LAB_CPU_HUMAN, LAB_CPU_STAND};
    ASSERT_EQ(lab()->cpu_behaviour, LAB_CPU_STAND);
    // Five presses make the full round, so the last one must come back to the standing dummy it
    // began with.
    for (i32 want : order) {
        press(INPUT_KEY_F4);
        drive(1);
        EXPECT_EQ(lab()->cpu_behaviour, want);
    }
    EXPECT_EQ(toast(), "");
    EXPECT_EQ(game()->dummy_mode, DUMMY_CROUCH);
    EXPECT_EQ(log.count(LOG_INFO, "dummy:"), 0) << log.text();
    // The ordinary dummy does not drive P2 in the study: with no device pressed P2 stays still.
    EXPECT_EQ(game()->last_inputs.players[1].stick_y, 0);
}

TEST_F(Lab, APercentStepWritesTheFightersDamageAtOnce) {
    const struct {
        i32 player;  // 0 YOUR PERCENT, 1 CPU PERCENT
        // A step is ten percent and wraps at both ends: from 300 up gives 0, from 0 down gives
        // 300.
        i32 from, step, to;
    } cases[] = {
        {1, 0, +1, 10}, {1, 300, +1, 0}, {1, 0, -1, 300}, {0, 150, +1, 160}, {0, 10, -1, 0},
    };
    for (const auto& c : cases) {
        i32* option = c.player == 0 ? &lab()->your_percent : &lab()->cpu_percent;
        *option = c.from;
        // Seven is no multiple of ten, so it cannot be mistaken for a stepped value: the chosen
        // fighter must lose it and the other must keep it.
        match()->fighters[0].damage = match()->fighters[1].damage = 7 * 65536;
        lab_percent_step(game(), c.player, c.step);
        EXPECT_EQ(*option, c.to) << c.player << " " << c.from << " " << c.step;
        EXPECT_EQ(match()->fighters[c.player].damage, c.to * 65536);
        EXPECT_EQ(match()->fighters[1 - c.player].damage, 7 * 65536);
    }
}

TEST_F(Lab, AToastIsCutTo63BytesAndReplacesTheLastOne) {
    // A short toast goes in first, so that the text and length checked below must come from the
    // second one.
    lab_toast(lab(), "FIRST");
    const std::string longer(80, 'X');
    lab_toast(lab(), longer.c_str());
    EXPECT_EQ(toast(), std::string(63, 'X'));
    EXPECT_EQ(lab()->toast.len, 63u);
    EXPECT_FLOAT_EQ(lab()->toast_time, LAB_TOAST_SECONDS);
}

}  // namespace
