// The study's four drills: their set-ups, judges, verdicts and score, the restore after an attempt
// and the drill panel.
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"

void lab_drill_start(VovurovGame* game, i32 drill) { (void)game, (void)drill; }
void lab_drill_end(VovurovGame* game) { (void)game; }
void lab_drill_verdict(LabState* lab, b32 success, const char* message, i32 reset_delay) {
    (void)lab, (void)success, (void)message, (void)reset_delay;
}
void lab_drill_reset_tick(VovurovGame* game) { (void)game; }
void lab_drill_judge(VovurovGame* game, const MatchState* previous) { (void)game, (void)previous; }
void lab_judge_landcancel(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now) {
    (void)game, (void)before, (void)now;
}
void lab_judge_wavedash(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now) {
    (void)game, (void)before, (void)now;
}
void lab_judge_ledgedash(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now) {
    (void)game, (void)before, (void)now;
}
void lab_judge_tech_chase(VovurovGame* game, const MatchState* before, const MatchState* now) {
    (void)game, (void)before, (void)now;
}
void lab_drill_panel(VovurovGame* game, Arena* arena) { (void)game, (void)arena; }
