// The record browser ("THE RECORD"): three tabs over the saved replays, the opponents met online
// and the player's fighters, with sealing, presence, replays opened and opponents called out.
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

void record_screen(VovurovGame* game, const InputState* input) { (void)game, (void)input; }
void record_tabs(VovurovGame* game, const InputState* input) { (void)game, (void)input; }
