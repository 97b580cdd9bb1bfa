// Test support of the study: a study match on the local driver, with helpers to drive frames,
// move the match and press pad buttons.
//
//   TEST_F(Lab, ...) { press(INPUT_KEY_1); drive(1); EXPECT_EQ(toast(), "STATE SAVED"); }
#pragma once

#include <string>

#include "qv/src/engine/input.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/vovurov/game/game_ui_fixture.h"

// A study match on stage 0 with picks 3 and 5, stepped by the local driver.
struct Lab : GameMatchUiTest {
    void SetUp() override {
        GameMatchUiTest::SetUp();
        game()->picks[0] = 3;
        game()->picks[1] = 5;
        lab_enter(&game()->lab);
        match_start_local(game(), 1);
    }
    LabState* lab() { return &game()->lab; }
    MatchState* match() { return &game()->match; }
    // One frame of the driver: this frame's hotkeys, then ticks ticks.
    void drive(i32 ticks) {
        match_tick_local(game(), &in, ticks);
        clear_edges();
    }
    // Moves the match on by ticks of P1 running right and P2 walking left.
    void play(i32 ticks) {
        VovurovInputFrame f = {};
        f.players[0].stick_x = 80;
        f.players[1].stick_x = -40;
        for (i32 t = 0; t < ticks; t++) sim_step(match(), &f);
    }
    void press_pad(u32 pad, u32 button) {
        in.pads[pad].buttons[button].down = 1;
        in.pads[pad].buttons[button].pressed = 1;
    }
    std::string toast() const { return block->lab.toast.value; }
};
