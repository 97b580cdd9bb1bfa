// The study's dummy: its generated input from the CPU options, the per-tick input rules and the
// take recorder behind "3" and "4".
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"

VovurovInput lab_dummy_input(LabState* lab, const MatchState* match) {
    (void)lab, (void)match;
    return VovurovInput{};
}

void lab_dummy_tick(VovurovGame* game, VovurovInputFrame* inputs) {
    lab_drill_reset_tick(game);
    (void)inputs;
}

void lab_record(VovurovGame* game) { (void)game; }
void lab_play(VovurovGame* game) { (void)game; }
void lab_stop(VovurovGame* game) { (void)game; }
void lab_take_rewind(VovurovGame* game) { (void)game; }
void lab_clear_recording(VovurovGame* game) { (void)game; }
