// The compiled-in character tables behind sim_character and sim_move_get.
// Read them through characters.h; this header exists so that the lookups and
// the data can live in separate files.
#pragma once

#include "src/vovurov/sim/characters.h"

// One row per character 0..6.
extern const VovurovCharacter SIM_CHARACTERS[SIM_CHARACTER_COUNT];
// Move 31 and its row, shared by every character.
extern const VovurovMove SIM_ITEM_THROW_MOVE;
extern const SpecialMoveRow SIM_ITEM_THROW_ROW;
// The row of every move that has none.
extern const SpecialMoveRow SIM_ZERO_ROW;
