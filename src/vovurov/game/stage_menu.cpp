// The stage select: the six grounds, the one highlighted built behind the menu, and its facts.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/stages.h"

void stage_menu_screen(VovurovGame* game, const InputState* input) {
    (void)game;
    (void)input;
}

void stage_facts_panel(VovurovGame* game, const StageLayout* stage) {
    (void)game;
    (void)stage;
}
