// The fighters' constant presentation tables: which optional parts each
// character shows, the attack style of each move, and the sword character's
// swing keys.
#include "src/vovurov/view/pose.h"

#include "src/vovurov/sim/characters.h"

namespace {

// Per character: twelve part flags (VovurovPartFlag order) and the ear length
// in body heights.
struct PartRow {
    // Indexed by VovurovPartFlag, so the columns of PART_ROWS must stay in that enum's order; any
    // non-zero value counts as shown.
    u32 flags[VOVUROV_FLAG_COUNT];
    // Read on its own, without a look at the ears flag, so the two are kept in step by hand: a row
    // with the flag at 0 has length 0.
    f32 ear_length;
};

// The row index is the character number. A new character needs a row here, since one left out
// would be zero-filled and show no optional part at all.
const PartRow PART_ROWS[SIM_CHARACTER_COUNT] = {
    // sword cape headband ears tail snout beak helmet crown skirt scarf feet
    {{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
    {{0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1}, 0.32f},
    {{0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1}, 0.22f},
    {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1}, 0.0f},
    {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 0.0f},
    {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0.3f},
    {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, 0.0f},
};

// Gives a valid row for any number: a negative character or one past the end falls back to row 0,
// so it shows the sword, cape and headband and has no ears. The style lookup below falls back
// differently, to an empty record.
const PartRow& part_row(i32 character) {
    return PART_ROWS[character < 0 || character >= SIM_CHARACTER_COUNT ? 0 : character];
}

// The non-zero style records: character, move, kind, trail style, spin turns,
// twist turns, squash, lean. Character 0 has none; character 2 takes
// character 1's records, then its own.
struct StyleEntry {
    // Used directly as table indices by build_styles. Because the table is built in a constant
    // expression, an index out of range stops the compilation instead of writing past the rows.
    i32 character, move;
    // Kind takes the limb numbers listed at VovurovAttackStyle. For the trail style, the limb
    // trail plays flame sparks on 1 and electric sparks on 2; 0 plays none.
    u8 kind, trail_style;
    // Turns are signed: character 4's move 26 spins by -1, the opposite way to the other spinning
    // moves. A zero in any of these four adds nothing to the pose.
    f32 spin_turns, twist_turns, squash, lean;
};

// Order matters: character 1's entries must all come before character 2's, because each of them is
// also written to row 2 and would overwrite an override already placed there. A move without an
// entry keeps a zero record, which reads as kind 0, so an entry such as character 6's move 12 is
// needed just to set the kind.
constexpr StyleEntry STYLE_ENTRIES[] = {
    // character 1
    {1, 1, 3, 0, 0.0f, 0.0f, 0.0f, 0.15f},
    {1, 2, 4, 0, 0.0f, 0.0f, 0.9f, 0.45f},
    {1, 3, 3, 0, 0.0f, 0.0f, 0.6f, -0.15f},
    {1, 4, 3, 0, 0.0f, 0.0f, 0.9f, 0.3f},
    {1, 5, 3, 0, 0.0f, 0.0f, 0.0f, 0.3f},
    {1, 6, 3, 0, 1.0f, 0.0f, 0.0f, 0.0f},
    {1, 7, 5, 0, 0.0f, 0.0f, 0.55f, 0.0f},
    {1, 8, 3, 0, 0.0f, 0.0f, 0.0f, 0.35f},
    {1, 9, 3, 0, 0.0f, 2.0f, 0.0f, 0.2f},
    {1, 10, 4, 0, 0.0f, 0.0f, 0.0f, -0.3f},
    {1, 11, 3, 0, 1.0f, 0.0f, 0.0f, 0.0f},
    {1, 12, 5, 0, 0.0f, 3.0f, 0.0f, 3.0f},
    {1, 21, 6, 0, 0.0f, 0.0f, 0.0f, -0.5f},
    // character 2: as character 1 but for these
    {2, 5, 0, 0, 0.0f, 0.0f, 0.0f, -0.35f},
    {2, 12, 5, 0, 0.0f, 0.0f, 1.1f, 0.25f},
    // character 3
    {3, 1, 3, 0, 0.0f, 0.0f, 0.0f, 0.2f},
    {3, 2, 3, 0, 0.0f, 0.0f, 0.0f, 0.45f},
    {3, 3, 3, 0, 0.0f, 0.0f, 0.6f, 0.0f},
    {3, 4, 6, 0, 0.0f, 0.0f, 0.85f, -0.45f},
    {3, 5, 0, 1, 0.0f, 0.0f, 0.9f, -0.4f},
    {3, 6, 3, 0, 1.0f, 0.0f, 0.0f, 0.0f},
    {3, 7, 5, 0, 0.0f, 0.0f, 0.55f, 0.0f},
    {3, 8, 5, 0, 0.0f, 0.0f, 0.75f, 0.0f},
    {3, 9, 3, 2, 0.0f, 0.0f, 0.85f, -0.25f},
    {3, 10, 1, 0, 0.0f, 0.0f, 0.0f, -0.25f},
    {3, 11, 3, 0, 1.0f, 0.0f, 0.0f, 0.0f},
    {3, 12, 5, 0, 0.0f, 0.0f, 1.1f, -0.1f},
    {3, 20, 0, 1, 0.0f, 0.0f, 0.0f, -0.45f},
    {3, 21, 0, 1, 0.0f, 0.0f, 0.0f, 0.2f},
    {3, 25, 2, 1, 0.0f, 0.0f, 0.0f, 0.0f},
    {3, 26, 3, 1, 0.0f, 0.0f, 0.0f, 0.35f},
    // character 4
    {4, 1, 3, 0, 0.0f, 0.0f, 0.0f, 0.35f},
    {4, 2, 3, 0, 0.0f, 0.0f, 0.0f, 0.45f},
    {4, 3, 3, 0, 0.0f, 0.0f, 0.55f, 0.0f},
    {4, 4, 3, 0, 0.0f, 0.0f, 0.0f, 0.3f},
    {4, 5, 3, 0, 0.0f, 0.0f, 0.0f, 0.25f},
    {4, 6, 2, 0, 0.0f, 0.0f, 1.1f, 0.0f},
    {4, 7, 3, 0, 0.0f, 1.0f, 0.55f, 0.0f},
    {4, 8, 3, 0, 0.0f, 0.0f, 0.0f, 0.3f},
    {4, 9, 0, 0, 0.0f, 0.0f, 0.0f, -0.35f},
    {4, 10, 4, 0, 0.0f, 0.0f, 0.0f, -0.3f},
    {4, 11, 3, 0, 0.0f, 0.0f, 0.0f, 0.6f},
    {4, 12, 3, 0, 0.0f, 0.0f, 0.0f, -0.6f},
    {4, 21, 0, 0, 0.0f, 0.0f, 0.0f, -0.2f},
    {4, 26, 3, 0, -1.0f, 0.0f, 0.0f, 0.0f},
    // character 5
    {5, 1, 3, 0, 0.0f, 0.0f, 0.0f, 0.2f},
    {5, 2, 4, 0, 0.0f, 0.0f, 0.0f, 0.4f},
    {5, 3, 3, 0, 0.0f, 0.0f, 0.7f, 0.0f},
    {5, 4, 6, 0, 0.0f, 0.0f, 0.0f, -0.5f},
    {5, 5, 5, 0, 0.0f, 0.0f, 0.0f, 0.35f},
    {5, 6, 6, 0, 0.0f, 0.0f, 1.15f, 0.0f},
    {5, 7, 5, 0, 0.0f, 0.0f, 0.6f, 0.0f},
    {5, 8, 6, 0, 0.0f, 0.0f, 1.12f, 0.0f},
    {5, 9, 5, 0, 0.0f, 0.0f, 0.0f, 0.25f},
    {5, 10, 5, 0, 0.0f, 0.0f, 0.0f, -0.35f},
    {5, 11, 0, 0, 0.0f, 0.0f, 0.0f, 0.2f},
    {5, 12, 5, 0, 0.0f, 3.0f, 0.0f, 0.0f},
    {5, 21, 0, 0, 0.0f, 0.0f, 0.0f, -0.3f},
    // character 6
    {6, 1, 3, 0, 0.0f, 0.0f, 0.0f, 0.35f},
    {6, 3, 0, 0, 0.0f, 0.0f, 0.6f, 0.0f},
    {6, 4, 6, 0, 0.0f, 0.0f, 0.0f, -0.4f},
    {6, 5, 0, 0, 0.0f, 0.0f, 0.0f, -0.35f},
    {6, 6, 0, 0, 0.0f, 0.0f, 1.1f, 0.0f},
    {6, 7, 6, 0, 0.0f, 3.0f, 0.7f, 0.0f},
    {6, 8, 6, 0, 0.0f, 1.0f, 0.0f, 0.0f},
    {6, 9, 0, 0, 0.0f, 0.0f, 0.0f, -0.35f},
    {6, 10, 6, 0, 0.0f, 0.0f, 0.0f, -0.25f},
    {6, 11, 0, 0, 0.0f, 0.0f, 0.0f, 0.2f},
    {6, 12, 5, 0, 0.0f, 0.0f, 0.0f, 0.0f},
    {6, 21, 6, 0, 0.0f, 0.0f, 0.0f, 0.7f},
    {6, 27, 2, 0, 0.0f, 0.0f, 0.0f, 0.0f},
};

// The array is wrapped in a struct because a function cannot return a bare array by value.
struct StyleTable {
    VovurovAttackStyle rows[SIM_CHARACTER_COUNT][SIM_MOVE_COUNT];
};

// Expands the sparse entries into a full character by move grid, so that a lookup is a plain index
// with no search.
constexpr StyleTable build_styles() {
    StyleTable t = {};
    for (const StyleEntry& e : STYLE_ENTRIES) {
        // Starts from zero for each entry, so a later entry replaces the whole record and never
        // merges with the earlier one.
        VovurovAttackStyle s = {};
        s.kind = e.kind;
        s.trail_style = e.trail_style;
        s.spin_turns = e.spin_turns;
        s.twist_turns = e.twist_turns;
        s.squash = e.squash;
        s.lean = e.lean;
        t.rows[e.character][e.move] = s;
        // Character 2 inherits here. Move 12 first gets character 1's record (twist 3, lean 3),
        // then the entry {2, 12} replaces it with twist 0, squash 1.1 and lean 0.25. Move 6 has no
        // entry of its own for character 2 and keeps the inherited single spin.
        if (e.character == 1) t.rows[2][e.move] = s;
    }
    return t;
}

// Computed at compile time, so the table is ready before any other static initialiser could ask
// for a style.
constexpr StyleTable STYLES = build_styles();
// Shared answer for lookups out of range; it has static storage, so the returned pointer stays
// valid.
constexpr VovurovAttackStyle ZERO_STYLE = {};

// Swing keys: time (frames), blade angle (degrees), hand x and y (simulation
// units, forward and up from the fighter), easing into the key.
const VovurovSwing SWINGS[VOVUROV_SWING_MOVES] = {
    // move 0
    {6, 50.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {3.0f, -110.0f, 2.5f, 9.0f, 0}, {4.0f, -70.0f, 4.0f, 9.0f, 1}, {7.0f, 40.0f, 6.0f, 8.5f, 1}, {13.0f, 50.0f, 5.5f, 8.0f, 0}, {26.0f, -140.0f, -3.85f, 6.75f, 0}}},
    // move 1
    {6, 40.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {5.0f, -75.0f, 2.0f, 6.0f, 0}, {7.0f, -40.0f, 5.0f, 8.0f, 1}, {10.0f, 75.0f, 6.0f, 10.0f, 1}, {17.0f, 85.0f, 5.0f, 11.0f, 0}, {34.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 2
    {7, 15.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {4.0f, -20.0f, 4.0f, 8.0f, 0}, {6.0f, 15.0f, 3.0f, 10.0f, 1}, {10.0f, 95.0f, 1.5f, 15.5f, 1}, {12.0f, 160.0f, -1.0f, 15.0f, 1}, {18.0f, 170.0f, -1.0f, 13.5f, 0}, {32.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 3
    {6, 0.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {5.0f, -5.0f, -1.0f, 3.0f, 0}, {7.0f, -3.0f, 6.0f, 3.0f, 1}, {9.0f, -3.0f, 7.0f, 3.0f, 2}, {13.0f, -3.0f, 6.0f, 3.0f, 0}, {20.0f, -140.0f, -3.85f, 6.75f, 0}}},
    // move 4
    {6, 35.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {8.0f, -65.0f, 1.0f, 5.0f, 0}, {12.0f, -35.0f, 5.0f, 7.0f, 1}, {15.0f, 80.0f, 6.0f, 11.0f, 1}, {23.0f, 90.0f, 5.0f, 12.0f, 0}, {40.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 5
    {7, 35.0f, {{0.0f, 220.0f, -3.85f, 6.75f, 0}, {3.0f, 150.0f, 0.0f, 13.0f, 0}, {9.0f, 160.0f, -0.5f, 13.5f, 0}, {10.0f, 70.0f, 5.0f, 12.0f, 1}, {13.0f, -40.0f, 7.0f, 7.0f, 1}, {23.0f, -45.0f, 6.5f, 6.5f, 0}, {48.0f, -140.0f, -3.85f, 6.75f, 0}}},
    // move 6
    {7, 0.0f, {{0.0f, 220.0f, -3.85f, 6.75f, 0}, {7.0f, 92.0f, 1.0f, 6.0f, 0}, {12.0f, 92.0f, 1.0f, 5.5f, 0}, {13.0f, 89.0f, 2.0f, 11.0f, 1}, {16.0f, 88.0f, 2.0f, 12.0f, 2}, {27.0f, 88.0f, 2.0f, 11.0f, 0}, {46.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 7
    {10, 55.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {3.0f, 25.0f, 3.0f, 6.0f, 0}, {5.0f, 5.0f, 4.0f, 5.0f, 1}, {7.0f, -30.0f, 5.0f, 4.0f, 1}, {13.0f, -35.0f, 4.0f, 4.5f, 0}, {19.0f, 150.0f, -2.0f, 6.0f, 0}, {20.0f, 170.0f, -4.0f, 5.0f, 1}, {22.0f, 205.0f, -5.0f, 4.0f, 1}, {31.0f, 210.0f, -4.5f, 4.5f, 0}, {60.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 8
    {9, 50.0f, {{0.0f, 220.0f, -3.85f, 6.75f, 0}, {4.0f, 110.0f, 2.0f, 10.0f, 0}, {6.0f, 70.0f, 4.0f, 10.0f, 1}, {7.0f, -20.0f, 4.0f, 9.0f, 1}, {13.0f, -250.0f, 2.0f, 9.0f, 2}, {15.0f, -300.0f, 4.0f, 9.0f, 2}, {21.0f, -420.0f, 4.0f, 9.0f, 1}, {28.0f, -430.0f, 4.0f, 8.0f, 0}, {45.0f, -500.0f, -3.85f, 6.75f, 0}}},
    // move 9
    {6, 25.0f, {{0.0f, 220.0f, -3.85f, 6.75f, 0}, {2.0f, 125.0f, 2.0f, 12.0f, 0}, {4.0f, 75.0f, 4.0f, 12.0f, 1}, {7.0f, -50.0f, 5.0f, 8.0f, 1}, {13.0f, -60.0f, 4.5f, 8.0f, 0}, {30.0f, -140.0f, -3.85f, 6.75f, 0}}},
    // move 10
    {6, 40.0f, {{0.0f, 220.0f, -3.85f, 6.75f, 0}, {5.0f, 100.0f, 0.0f, 12.0f, 0}, {7.0f, 150.0f, -3.0f, 11.0f, 1}, {11.0f, 215.0f, -5.0f, 8.0f, 1}, {17.0f, 220.0f, -4.0f, 8.0f, 0}, {35.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 11
    {6, 10.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {3.0f, -5.0f, 4.0f, 10.0f, 0}, {5.0f, 40.0f, 4.0f, 12.0f, 1}, {8.0f, 150.0f, 0.0f, 13.0f, 1}, {14.0f, 160.0f, -1.0f, 12.0f, 0}, {40.0f, 220.0f, -3.85f, 6.75f, 0}}},
    // move 12
    {6, 20.0f, {{0.0f, -140.0f, -3.85f, 6.75f, 0}, {4.0f, 25.0f, 4.0f, 6.0f, 0}, {6.0f, -20.0f, 4.0f, 4.0f, 1}, {9.0f, -165.0f, 0.0f, 3.0f, 1}, {17.0f, -170.0f, -1.0f, 3.0f, 0}, {48.0f, -140.0f, -3.85f, 6.75f, 0}}},
};

}  // namespace

// The flag is tested before the row is indexed, so a flag of 12 or more gives 0 for every
// character instead of reading past the array.
b32 vovurov_part_flag(i32 character, u32 flag) { return flag < VOVUROV_FLAG_COUNT && part_row(character).flags[flag] != 0; }

f32 vovurov_ear_length(i32 character) { return part_row(character).ear_length; }

const VovurovAttackStyle* vovurov_attack_style(i32 character, i32 move) {
    // Move -1 is a normal input: the limb trail passes it for a fighter whose move is out of
    // range. The result is never null, so callers read the fields without a check.
    if (character < 0 || character >= SIM_CHARACTER_COUNT || move < 0 || move >= SIM_MOVE_COUNT) return &ZERO_STYLE;
    return &STYLES.rows[character][move];
}

// Null means the move has no swing, and the sword trail closes its strip on it. Only the first
// key_count keys hold data; the remaining slots are zero, and move 7 alone fills all ten. Key
// angles are deliberately not wrapped: -140 and 220 are the same blade direction one full turn
// apart, so move 1 runs upward from -140 to 220 while move 8 runs down from 220 to -500. Reducing
// them to one turn would lose the direction and number of turns.
const VovurovSwing* vovurov_sword_swing(i32 move) {
    return move >= 0 && move < VOVUROV_SWING_MOVES ? &SWINGS[move] : nullptr;
}
