/*
 * Resolves character and move numbers to constant records in the shared tables. The move lookup
 * and the behaviour-row lookup use one air-variant test, so the same move and air flag give hit
 * boxes and a row that belong together.
 */
#include "src/vovurov/sim/characters.h"

#include "src/vovurov/sim/character_data.h"
#include "src/vovurov/sim/match_state.h"

const VovurovCharacter* sim_character(i32 index) {
    if (index < 0 || index >= SIM_CHARACTER_COUNT) index = 0;
    return &SIM_CHARACTERS[index];
}

const VovurovPhysics* sim_physics(i32 index) { return sim_character(index)->physics; }

// Index of the air-variant entry of a special, or -1 when the normal one holds.
static i32 air_variant(const VovurovCharacter* ch, i32 move, i32 air) {
    if (!air || move < MOVE_NEUTRAL_SPECIAL || move > MOVE_FLOOR_ATTACK || ch->air_moves == nullptr) return -1;
    i32 i = move - MOVE_NEUTRAL_SPECIAL;
    // Air slots line up with moves 20 to 30, so move 25 is slot 5. A null name marks a slot
    // without a variant.
    return ch->air_moves[i].name != nullptr ? i : -1;
}

const VovurovMove* sim_move_get(i32 character, i32 move, i32 air) {
    QV_ASSERT_MSG(move >= 0 && move < SIM_MOVE_COUNT, "sim_move_get: move % is not 0..31", move);
    const VovurovCharacter* ch = sim_character(character);
    if (move == MOVE_ITEM_THROW) return &SIM_ITEM_THROW_MOVE;
    i32 v = air_variant(ch, move, air);
    if (v >= 0) return &ch->air_moves[v];
    if (move < MOVE_GRAB) return &ch->moves[move];
    if (move < MOVE_NEUTRAL_SPECIAL) return &ch->grab_moves[move - MOVE_GRAB];
    return &ch->special_moves[move - MOVE_NEUTRAL_SPECIAL];
}

const SpecialMoveRow* sim_hit_data(const VovurovSimState* f) {
    i32 move = f->move;
    if (move == MOVE_ITEM_THROW) return &SIM_ITEM_THROW_ROW;
    // Bounds the move before the subtraction below: move -1 gets the zero row instead of index
    // -21.
    if (move < MOVE_NEUTRAL_SPECIAL || move > MOVE_FLOOR_ATTACK) return &SIM_ZERO_ROW;
    const VovurovCharacter* ch = sim_character(f->character);
    i32 v = air_variant(ch, move, f->move_air);
    if (v >= 0) return &ch->air_rows[v];
    return &ch->special_rows[move - MOVE_NEUTRAL_SPECIAL];
}
