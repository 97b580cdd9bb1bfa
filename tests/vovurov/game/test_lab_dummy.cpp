// The study's dummy and take recorder: the generated input over crafted match states, and the
// recorder, the HUMAN pass-through and the aerial after hitstun through the local driver.
#include <string.h>

#include <ostream>
#include <set>

#include "src/vovurov/sim/fighter.h"
#include "tests/vovurov/game/lab_fixture.h"
#include "tests/vovurov/game/match_state_same.h"

// Checks the inputs the lab feeds the second fighter in two ways. LabDummy copies the live match,
// edits the copy and asks lab_dummy_input for one tick's input, while LabDriven runs the driver
// and reads what reached the match from last_inputs. In both, the lab keeps its state between
// calls: pending reactions, the pressed tech and the recorded tracks carry over, so the order of
// calls matters and many loops reset a field by hand. Inputs are compared byte by byte and printed
// in a readable form when an expectation fails.
inline bool operator==(const VovurovInput& a, const VovurovInput& b) { return memcmp(&a, &b, sizeof a) == 0; }
inline std::ostream& operator<<(std::ostream& o, const VovurovInput& v) {
    return o << "{x " << (int)v.stick_x << " y " << (int)v.stick_y << " c " << (int)v.cstick_x << "," << (int)v.cstick_y
             << " trigger " << (int)v.trigger << " buttons 0x" << std::hex << v.buttons << std::dec << "}";
}

namespace {

constexpr u16 ATTACK = VOVUROV_BUTTON_ATTACK;
constexpr u16 SPECIAL = VOVUROV_BUTTON_SPECIAL;
constexpr u16 JUMP = VOVUROV_BUTTON_JUMP;
constexpr u16 GRAB = VOVUROV_BUTTON_GRAB;
constexpr u16 L = VOVUROV_BUTTON_SHIELD_L;

VovurovInput stick(i32 x, i32 y, u16 buttons = 0, i32 trigger = 0) {
    VovurovInput v = {};
    v.stick_x = (i8)x;
    v.stick_y = (i8)y;
    v.trigger = (u8)trigger;
    v.buttons = buttons;
    return v;
}
// Shield held: the L bit and the trigger fully down.
VovurovInput shield(i32 x = 0, i32 y = 0, u16 more = 0) { return stick(x, y, L | more, 140); }
const VovurovInput NOTHING = {};

// The RANDOM options' pick, worked out in 64-bit arithmetic cut back to 32 bits.
u64 mix(u64 seed, i32 damage) {
    u64 h = (seed & 0xFFFFFFFFull) ^ (u64)(u32)damage;
    h = (h * 0x9E3779B1ull) & 0xFFFFFFFFull;
    return h >> 20;
}
// Gives 1 to 4, never 0, so a random DI always holds some direction. With no tries, hits or damage
// the seed is 11, mix gives 3270, 3270 % 4 is 2 and the pick is 3, stick up.
i32 expected_di(i32 tries, i32 hits, i32 damage) { return 1 + (i32)(mix(6007ull * tries + 7919ull * hits + 11, damage) % 4); }
// Gives 0 to 3, where 0 is the missed tech. With no tries, hits or damage the seed is 29, mix
// gives 3780, 3780 % 4 is 0 and nothing is pressed.
i32 expected_tech(i32 tries, i32 hits, i32 damage) {
    return (i32)(mix(15485863ull * tries + 29 + 104729ull * hits, damage) % 4);
}

// Crafted states for the generated input: P1 at its spawn left of the dummy, so toward P1 is -80.
struct LabDummy : Lab {
    MatchState at(i32 action, i32 hitlag = 0, b32 air = 0) {
        // A copy, so edits to the dummy never reach the live match. The lab itself is not copied,
        // and what gen() changes in it lasts into the next call.
        MatchState m = *match();
        VovurovSimState* d = &m.fighters[1];
        d->action = action;
        d->action_frame = 0;
        d->hitlag = hitlag;
        // A negative ground means airborne. The height is raised along with it so that the two
        // fields agree.
        d->ground = air ? -1 : 0;
        if (air) d->y = FX(40);
        return m;
    }
    // A tumble falling at 1.0 a tick onto the main floor from height above it, beside the platforms.
    MatchState falling(i32 height, i32 action = ACTION_DAMAGE_FLY) {
        MatchState m = at(action, 0, 1);
        VovurovSimState* d = &m.fighters[1];
        d->x = FX(62);
        d->y = height;
        d->vy = -FX(1);
        d->kb_vy = 0;
        return m;
    }
    // Besides returning the input, this call may arm or clear lab()->pending and
    // lab()->tech_pressed, so the tests also call it for that effect alone and drop the result.
    VovurovInput gen(const MatchState& m) { return lab_dummy_input(lab(), &m); }
};

TEST_F(LabDummy, DiHoldsItsDirectionOnlyWhileHitAndInHitlag) {
    // The first rows cover both sides of P1 for each sideways option. The NOTHING rows each take
    // away one condition: hitlag at zero, an action that is not a hit, or the option switched off.
    const struct {
        i32 di;
        i32 action;
        i32 hitlag;
        i32 p1_x;  // relative to the dummy
        VovurovInput want;
    } cases[] = {
        {LAB_DI_IN, ACTION_DAMAGE, 3, -FX(10), stick(-80, 0)},
        {LAB_DI_IN, ACTION_DAMAGE, 3, FX(10), stick(80, 0)},
        {LAB_DI_IN, ACTION_DAMAGE, 3, 0, stick(80, 0)},  // level with P1 counts as P1 on the right
        {LAB_DI_OUT, ACTION_DAMAGE, 3, -FX(10), stick(80, 0)},
        {LAB_DI_OUT, ACTION_DAMAGE_FLY, 1, FX(10), stick(-80, 0)},
        {LAB_DI_UP, ACTION_DAMAGE_FLY, 5, -FX(10), stick(0, 80)},
        {LAB_DI_DOWN, ACTION_DAMAGE, 5, -FX(10), stick(0, -80)},
        {LAB_DI_IN, ACTION_DAMAGE, 0, -FX(10), NOTHING},
        {LAB_DI_IN, ACTION_DAMAGE_FALL, 4, -FX(10), NOTHING},
        {LAB_DI_IN, ACTION_GUARD_SET_OFF, 4, -FX(10), NOTHING},
        {LAB_DI_NONE, ACTION_DAMAGE, 3, -FX(10), NOTHING},
    };
    for (const auto& c : cases) {
        lab()->cpu_di = c.di;
        MatchState m = at(c.action, c.hitlag, c.action != ACTION_DAMAGE);
        // P1 is placed relative to the dummy, so the sign of p1_x alone decides which way is in
        // and which is out.
        m.fighters[0].x = m.fighters[1].x + c.p1_x;
        EXPECT_EQ(gen(m), c.want) << "di " << c.di << " action " << c.action << " hitlag " << c.hitlag;
    }
}

TEST_F(LabDummy, RandomDiAndTechRepeatForTheSameHitsTriesAndDamage) {
    // Tries, hits and damage each vary on their own in some rows, and the set as a whole is wide
    // enough to reach all four picks of both options, which the size checks at the end confirm.
    const struct {
        i32 tries, hits, damage;
    } seeds[] = {
        {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0},
        {0, 0, FX(12)}, {3, 7, FX(45)}, {2, 5, FX(999)}, {10, 40, FX(80)}, {0, 1, FX(3)},
    };
    // Indexed by expected_di. Entry 0 is a filler, since the pick starts at 1; the rest are in,
    // out, up and down with P1 on the left.
    const VovurovInput di_stick[5] = {NOTHING, stick(-80, 0), stick(80, 0), stick(0, 80), stick(0, -80)};
    // Indexed by expected_tech: missed, in place, toward P1, away from P1. The last three all
    // carry L.
    const VovurovInput tech_stick[4] = {NOTHING, stick(0, 0, L), stick(-80, 0, L), stick(80, 0, L)};
    std::set<i32> dis, techs;
    for (const auto& s : seeds) {
        SCOPED_TRACE(testing::Message() << "tries " << s.tries << " hits " << s.hits << " damage " << s.damage);
        lab()->drill_tries = s.tries;
        lab()->dummy_hits = s.hits;
        lab()->cpu_di = LAB_DI_RANDOM;
        MatchState hit = at(ACTION_DAMAGE, 3);
        hit.fighters[1].damage = s.damage;
        const i32 di = expected_di(s.tries, s.hits, s.damage);
        dis.insert(di);
        EXPECT_EQ(gen(hit), di_stick[di]);
        // Asked twice on the same state: the pick must come from the hit alone and not move on
        // with each call, or the direction would flicker during one hitlag.
        EXPECT_EQ(gen(hit), di_stick[di]);

        lab()->cpu_tech = LAB_TECH_RANDOM;
        MatchState tumble = falling(FX(3));
        tumble.fighters[1].damage = s.damage;
        const i32 tech = expected_tech(s.tries, s.hits, s.damage);
        techs.insert(tech);
        // L goes down once a tumble, so a press left over from the previous seed would hide this
        // one.
        lab()->tech_pressed = 0;
        EXPECT_EQ(gen(tumble), tech_stick[tech]);
        EXPECT_EQ(lab()->tech_pressed, tech != 0 ? 1 : 0);
    }
    // The table reaches every pick, the missed tech among them.
    EXPECT_EQ(dis.size(), 4u);
    EXPECT_EQ(techs.size(), 4u);
}

TEST_F(LabDummy, TechPressesOnlyWithinSixTicksOfTheGround) {
    const i32 top = 1782586;      // the right platform of the stage
    const i32 left_edge = 1310720;  // its ends, both inclusive
    const i32 right_edge = 3774874;
    // The limit is height over total fall speed. A height of 6 at 1 a tick is six ticks and
    // presses, and one unit higher does not. Total speed is vy plus kb_vy: two halves downward
    // count as 1, while -1 with +2 of knockback is a rise and presses nothing. The platform rows
    // check that the surface must lie under the dummy, both horizontally and vertically.
    const struct {
        const char* name;
        i32 x, y, vy, kb_vy;
        bool tech;
    } cases[] = {
        {"six ticks up", FX(62), 6 * FX(1), -FX(1), 0, true},
        {"just beyond six ticks", FX(62), 6 * FX(1) + 1, -FX(1), 0, false},
        {"on the ground line", FX(62), 0, -1, 0, true},
        {"speed split over knockback", FX(62), 6 * FX(1), -FX(1) / 2, -FX(1) / 2, true},
        {"knockback still rising", FX(62), FX(1), -FX(1), FX(2), false},
        {"not falling", FX(62), FX(1), 0, 0, false},
        {"over the platform's end", left_edge, top + 6 * FX(1), -FX(1), 0, true},
        {"beside the platform", left_edge - 1, top + 6 * FX(1), -FX(1), 0, false},
        {"over the platform's far end", right_edge, top + 6 * FX(1), -FX(1), 0, true},
        {"past the platform's far end", right_edge + 1, top + 6 * FX(1), -FX(1), 0, false},
        {"under the platform", left_edge, top - 1, -FX(1), 0, false},
        {"off the stage", FX(90), FX(1), -FX(1), 0, false},
    };
    lab()->cpu_tech = LAB_TECH_IN_PLACE;
    for (const auto& c : cases) {
        MatchState m = at(ACTION_DAMAGE_FLY, 0, 1);
        VovurovSimState* d = &m.fighters[1];
        d->x = c.x, d->y = c.y, d->vy = c.vy, d->kb_vy = c.kb_vy;
        // Cleared for each row, or the first row that presses would keep L out of every later one.
        lab()->tech_pressed = 0;
        EXPECT_EQ(gen(m), c.tech ? stick(0, 0, L) : NOTHING) << c.name;
    }
}

TEST_F(LabDummy, TechChoosesItsStickAndPressesLOnceATumble) {
    // P1 stands to the left, so toward is -80 and away is 80.
    const struct {
        i32 tech;
        i8 x;
    } choices[] = {{LAB_TECH_IN_PLACE, 0}, {LAB_TECH_TOWARD, -80}, {LAB_TECH_AWAY, 80}};
    for (const auto& c : choices) {
        lab()->cpu_tech = c.tech;
        EXPECT_EQ(gen(falling(FX(20))), NOTHING) << c.tech;  // too high yet: nothing pressed
        EXPECT_EQ(lab()->tech_pressed, 0);
        EXPECT_EQ(gen(falling(FX(5))), stick(c.x, 0, L)) << c.tech;
        // The change from DAMAGE_FLY to DAMAGE_FALL does not begin a new tumble: the stick stays
        // held but L is not pressed again.
        EXPECT_EQ(gen(falling(FX(3), ACTION_DAMAGE_FALL)), stick(c.x, 0)) << c.tech;
        EXPECT_EQ(gen(falling(FX(1))), stick(c.x, 0)) << c.tech;
        gen(at(ACTION_DOWN_BOUND));  // out of the tumble: the next one presses again
        EXPECT_EQ(lab()->tech_pressed, 0);
        EXPECT_EQ(gen(falling(FX(1))), stick(c.x, 0, L)) << c.tech;
        // Ends this tumble so that the next option starts with tech_pressed clear.
        gen(at(ACTION_WAIT));
    }
    lab()->cpu_tech = LAB_TECH_MISS;
    EXPECT_EQ(gen(falling(FX(1))), NOTHING);
    lab()->cpu_tech = LAB_TECH_AWAY;
    EXPECT_EQ(gen(falling(FX(1), ACTION_DAMAGE)), NOTHING);  // a stagger is no tumble
    // Low enough to tech, but still frozen in hitlag, so neither the stick nor L may appear yet.
    MatchState lagged = falling(FX(1));
    lagged.fighters[1].hitlag = 2;
    EXPECT_EQ(gen(lagged), NOTHING);
}

TEST_F(LabDummy, AfterHitstunFiresOnTheFirstTickOutOfIt) {
    // The neutral air depends on where hitstun ends. In the air it attacks at once and is
    // finished; on the ground it jumps first and leaves LAB_PENDING_AERIAL for the attack to
    // follow.
    const struct {
        i32 option;
        b32 air;
        VovurovInput want;
        i32 pending_after;
    } cases[] = {
        {LAB_AFTER_JUMP, 0, stick(0, 0, JUMP), LAB_PENDING_NONE},
        {LAB_AFTER_NAIR, 0, stick(0, 0, JUMP), LAB_PENDING_AERIAL},
        {LAB_AFTER_NAIR, 1, stick(0, 0, ATTACK), LAB_PENDING_NONE},
        {LAB_AFTER_DODGE, 1, shield(), LAB_PENDING_NONE},
        {LAB_AFTER_UP_B, 0, stick(0, 80, SPECIAL), LAB_PENDING_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " air " << c.air);
        lab()->after_hitstun = c.option;
        // Being hit arms the reaction but sends nothing. The next two calls show that it waits for
        // both conditions, out of the hit actions and out of hitlag.
        EXPECT_EQ(gen(at(ACTION_DAMAGE, 4, c.air)), NOTHING);
        EXPECT_EQ(lab()->pending, LAB_PENDING_AFTER_HITSTUN);
        EXPECT_EQ(gen(at(ACTION_DAMAGE_FLY, 0, 1)), NOTHING);  // still in hitstun
        EXPECT_EQ(gen(at(ACTION_WAIT, 2, c.air)), NOTHING);    // still in hitlag
        EXPECT_EQ(lab()->pending, LAB_PENDING_AFTER_HITSTUN);
        EXPECT_EQ(gen(at(c.air ? ACTION_FALL : ACTION_WAIT, 0, c.air)), c.want);
        EXPECT_EQ(lab()->pending, c.pending_after);
        // The grounded neutral air still has its aerial waiting, which would otherwise run into
        // the next row.
        lab()->pending = LAB_PENDING_NONE;
    }
    // Out of hitstun into a tumble that techs: the reaction joins the tech's L, up B keeps its
    // stick straight up.
    lab()->after_hitstun = LAB_AFTER_UP_B;
    lab()->cpu_tech = LAB_TECH_TOWARD;
    gen(at(ACTION_DAMAGE, 4));
    // Buttons from both sources are joined, but there is one stick: the reaction's 0, 80 wins over
    // the tech's -80, 0.
    EXPECT_EQ(gen(falling(FX(2), ACTION_DAMAGE_FALL)), stick(0, 80, SPECIAL | L));

    lab()->after_hitstun = LAB_AFTER_NONE;
    gen(at(ACTION_DAMAGE, 4));
    EXPECT_EQ(lab()->pending, LAB_PENDING_NONE);
}

TEST_F(LabDummy, OutOfShieldFiresInGuardAlwaysHoldingShield) {
    // Each answer keeps L and the trigger down and adds its own button or stick to them. Away is
    // 80 because P1 is on the left, and the neutral air again starts as a jump that leaves an
    // aerial waiting.
    const struct {
        i32 option;
        VovurovInput want;
        i32 pending_after;
    } cases[] = {
        {LAB_OOS_JUMP, shield(0, 0, JUMP), LAB_PENDING_NONE},
        {LAB_OOS_GRAB, shield(0, 0, GRAB), LAB_PENDING_NONE},
        {LAB_OOS_SPOT_DODGE, shield(0, -80), LAB_PENDING_NONE},
        {LAB_OOS_ROLL_AWAY, shield(80, 0), LAB_PENDING_NONE},
        {LAB_OOS_NAIR, shield(0, 0, JUMP), LAB_PENDING_AERIAL},
        {LAB_OOS_UP_B, shield(0, 80, SPECIAL), LAB_PENDING_NONE},
    };
    for (const auto& c : cases) {
        lab()->out_of_shield = c.option;
        // The shield being hit arms the reaction, and the plain GUARD that follows fires it.
        gen(at(ACTION_GUARD_SET_OFF, 3));
        EXPECT_EQ(lab()->pending, LAB_PENDING_OUT_OF_SHIELD) << c.option;
        EXPECT_EQ(gen(at(ACTION_GUARD)), c.want) << c.option;
        EXPECT_EQ(lab()->pending, c.pending_after) << c.option;
        lab()->pending = LAB_PENDING_NONE;
    }
}

TEST_F(LabDummy, TheAerialAfterAJumpWaitsForTheAirAndAnAirborneJumpOrFall) {
    // Set by hand to test the second half of a neutral air without the jump before it.
    lab()->pending = LAB_PENDING_AERIAL;
    EXPECT_EQ(gen(at(ACTION_KNEE_BEND)), NOTHING);
    EXPECT_EQ(gen(at(ACTION_JUMP)), NOTHING);  // still on the ground
    // Airborne is not enough: an air dodge is not one of the actions that let the attack out, and
    // the reaction goes on waiting.
    EXPECT_EQ(gen(at(ACTION_ESCAPE_AIR, 0, 1)), NOTHING);
    EXPECT_EQ(lab()->pending, LAB_PENDING_AERIAL);
    for (i32 action : {ACTION_JUMP, ACTION_JUMP_AERIAL, ACTION_FALL}) {
        lab()->pending = LAB_PENDING_AERIAL;
        // Crouch would hold the stick down. The expected neutral stick shows that the attack
        // replaces the behaviour's input, since down would change which aerial comes out.
        lab()->cpu_behaviour = LAB_CPU_CROUCH;
        EXPECT_EQ(gen(at(action, 0, 1)), stick(0, 0, ATTACK)) << action;
        EXPECT_EQ(lab()->pending, LAB_PENDING_NONE);
    }
}

TEST_F(LabDummy, AReactionThatNeverComesIsDroppedAfter180Ticks) {
    lab()->out_of_shield = LAB_OOS_GRAB;
    gen(at(ACTION_GUARD_SET_OFF, 2));
    // The arming call counts as tick 1, so 179 more WAIT calls bring pending_ticks to 180 with the
    // reaction still alive. The call after that drops it.
    for (i32 t = 1; t < LAB_PENDING_MAX_TICKS; t++) gen(at(ACTION_WAIT));
    EXPECT_EQ(lab()->pending, LAB_PENDING_OUT_OF_SHIELD);
    EXPECT_EQ(lab()->pending_ticks, LAB_PENDING_MAX_TICKS);
    gen(at(ACTION_WAIT));
    EXPECT_EQ(lab()->pending, LAB_PENDING_NONE);
    EXPECT_EQ(lab()->pending_ticks, 0);
    EXPECT_EQ(gen(at(ACTION_GUARD)), NOTHING);  // a late GUARD no longer grabs
}

TEST_F(LabDummy, BehavioursShieldCrouchAndJump) {
    // Shield is held in grounded actions, even the landing, but not in the jump squat, in the air
    // or while being hit. Crouch is also held while falling. Jump follows the match frame: it is
    // pressed at 140 and 71 but not at 69 or 72, so the press spans two ticks and is then let go.
    const struct {
        i32 behaviour;
        i32 action;
        b32 air;
        u32 frame;
        VovurovInput want;
    } cases[] = {
        {LAB_CPU_STAND, ACTION_WAIT, 0, 0, NOTHING},
        {LAB_CPU_SHIELD, ACTION_WAIT, 0, 5, shield()},
        {LAB_CPU_SHIELD, ACTION_GUARD, 0, 5, shield()},
        {LAB_CPU_SHIELD, ACTION_GUARD_SET_OFF, 0, 5, shield()},
        {LAB_CPU_SHIELD, ACTION_LANDING, 0, 5, shield()},
        {LAB_CPU_SHIELD, ACTION_KNEE_BEND, 0, 5, NOTHING},
        {LAB_CPU_SHIELD, ACTION_FALL, 1, 5, NOTHING},
        {LAB_CPU_SHIELD, ACTION_DAMAGE, 0, 5, NOTHING},
        {LAB_CPU_CROUCH, ACTION_WAIT, 0, 5, stick(0, -80)},
        {LAB_CPU_CROUCH, ACTION_FALL, 1, 5, stick(0, -80)},
        {LAB_CPU_CROUCH, ACTION_DAMAGE_FALL, 1, 5, NOTHING},
        {LAB_CPU_JUMP, ACTION_WAIT, 0, 140, stick(0, 0, JUMP)},
        {LAB_CPU_JUMP, ACTION_WAIT, 0, 71, stick(0, 0, JUMP)},
        {LAB_CPU_JUMP, ACTION_WAIT, 0, 72, NOTHING},
        {LAB_CPU_JUMP, ACTION_WAIT, 0, 69, NOTHING},
        {LAB_CPU_JUMP, ACTION_DAMAGE_FLY, 1, 70, NOTHING},
    };
    for (const auto& c : cases) {
        lab()->cpu_behaviour = c.behaviour;
        MatchState m = at(c.action, 0, c.air);
        m.frame = c.frame;
        EXPECT_EQ(gen(m), c.want) << "behaviour " << c.behaviour << " action " << c.action << " frame " << c.frame;
    }
}

// Driven through the local driver: P1's controls are pad 0's stick, P2's pad 1's.
struct LabDriven : Lab {
    void SetUp() override {
        Lab::SetUp();
        in.pads[0].connected = 1;
        in.pads[1].connected = 1;
    }
    void sticks(f32 p1, f32 p2 = 0.0f) { in.pads[0].lx = p1, in.pads[1].lx = p2; }
    const VovurovInput& p1() { return game()->last_inputs.players[0]; }
    const VovurovInput& p2() { return game()->last_inputs.players[1]; }
    // drive(0) lets the lab take the key without advancing the match, so a take's length equals
    // the ticks driven after the key.
    void key(u32 k) {
        press(k);
        drive(0);
    }
};

TEST_F(LabDriven, WithHumanP2sOwnControlsPassAndNoDiTechOrReactionIsAdded) {
    lab()->cpu_di = LAB_DI_IN;
    lab()->cpu_tech = LAB_TECH_IN_PLACE;
    lab()->after_hitstun = LAB_AFTER_JUMP;
    // Pad 1 is held at half, so a 40 in P2's input can come from the player alone and a -80 from
    // the dummy alone.
    sticks(0.0f, 0.5f);
    for (i32 behaviour : {LAB_CPU_HUMAN, LAB_CPU_STAND}) {
        SCOPED_TRACE(behaviour);
        lab()->cpu_behaviour = behaviour;
        VovurovSimState* d = &match()->fighters[1];
        // Written straight into the live match, since the driver works the dummy's input out from
        // the state before the tick.
        d->action = ACTION_DAMAGE, d->hitlag = 3;
        lab()->pending = LAB_PENDING_NONE;
        drive(1);
        EXPECT_EQ(p2(), behaviour == LAB_CPU_HUMAN ? stick(40, 0) : stick(-80, 0));
        EXPECT_EQ(lab()->pending, behaviour == LAB_CPU_HUMAN ? LAB_PENDING_NONE : LAB_PENDING_AFTER_HITSTUN);

        // Now a tumble two ticks above the main floor. With STAND the reaction armed above stays
        // silent, because DAMAGE_FLY is still hitstun, and the tech's L is all that shows.
        d->action = ACTION_DAMAGE_FLY, d->hitlag = 0, d->ground = -1;
        d->x = FX(62), d->y = FX(2), d->vy = -FX(1), d->kb_vy = 0;
        lab()->tech_pressed = 0;
        drive(1);
        EXPECT_EQ(p2(), behaviour == LAB_CPU_HUMAN ? stick(40, 0) : stick(0, 0, L));
        // Puts back the match whose fighter was edited by hand, so the next behaviour begins from
        // a normal start.
        match_start_local(game(), 1);
    }
}

TEST_F(LabDriven, NairAfterHitstunJumpsOutOfItThenAttacksOnTheFirstAirTick) {
    lab()->after_hitstun = LAB_AFTER_NAIR;
    VovurovSimState* a = &match()->fighters[0];
    VovurovSimState* d = &match()->fighters[1];
    // Close enough and facing the dummy, so that the jab connects.
    a->x = d->x - FX(10);
    a->facing = 1;
    // P1 jabs the grounded dummy.
    VovurovInputFrame jab = {};
    jab.players[0].buttons = ATTACK;
    // Stepped without the driver, so the lab sees nothing of the jab until the first drive(1)
    // below, which finds the dummy already hit.
    sim_step(match(), &jab);
    jab = {};
    for (i32 t = 0; t < 30 && d->action != ACTION_DAMAGE; t++) sim_step(match(), &jab);
    ASSERT_EQ(d->action, ACTION_DAMAGE);
    ASSERT_GT(d->hitlag, 0);
    // The dummy must still be grounded, or the neutral air would come out without the jump this
    // test is about.
    ASSERT_GE(d->ground, 0);

    i32 jumped = -1, attacked = -1;
    for (i32 t = 0; t < 120 && attacked < 0; t++) {
        // Taken before the tick because the input is chosen from that state. Judged by the state
        // after it, each expected press would come one tick late.
        const VovurovSimState before = *d;
        drive(1);
        const b32 hitstun = before.action == ACTION_DAMAGE || before.hitlag > 0;
        const b32 aloft = before.ground < 0 && (before.action == ACTION_JUMP || before.action == ACTION_JUMP_AERIAL ||
                                                before.action == ACTION_FALL);
        if (jumped < 0 && !hitstun) {
            jumped = t;
            EXPECT_GE(before.ground, 0);
            EXPECT_EQ(p2(), stick(0, 0, JUMP)) << t;
            EXPECT_EQ(lab()->pending, LAB_PENDING_AERIAL);
        } else if (jumped >= 0 && aloft) {
            attacked = t;
            EXPECT_EQ(p2(), stick(0, 0, ATTACK)) << t;
            EXPECT_EQ(lab()->pending, LAB_PENDING_NONE);
            // The attack has to start on the very tick that sends it, not merely be pressed.
            EXPECT_EQ(d->action, ACTION_ATTACK_AIR);
        } else {
            EXPECT_EQ(p2(), NOTHING) << t << " action " << before.action;
        }
    }
    // Above 0 means that at least one driven tick was still hitstun, so the wait was really
    // tested.
    EXPECT_GT(jumped, 0);
    EXPECT_GT(attacked, jumped + 1);  // the jump squat lies between
}

TEST_F(LabDriven, BothTracksReplayFromOneStartThenPlaybackEndsOrLoops) {
    for (i32 loop : {0, 1}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        lab_enter(lab());
        match_start_local(game(), 1);
        lab()->loop_playback = loop;

        lab()->record_vovurov = LAB_RECORD_P1;
        sticks(1.0f);
        key(INPUT_KEY_3);
        EXPECT_EQ(toast(), LAB_MSG_RECORDING_P1);
        // Read after the key and before any tick, this is the state that every later recording and
        // playback must return to.
        const MatchState start = *match();
        EXPECT_TRUE(same(lab()->take_start, start));
        drive(120);
        EXPECT_EQ(p2(), NOTHING);  // the dummy stands meanwhile
        key(INPUT_KEY_3);
        // 120 ticks at 60 a second.
        EXPECT_EQ(toast(), "RECORDED P1: 2.0 S");
        EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
        ASSERT_EQ(lab()->rec_length[0], 120);
        EXPECT_EQ(lab()->rec_inputs[0][119], stick(80, 0));

        // The player drives P2 now; P1 replays its track, then stands.
        lab()->record_vovurov = LAB_RECORD_P2;
        // The same pad 0 now steers P2, while P1's input comes from its track.
        sticks(-1.0f);
        key(INPUT_KEY_3);
        EXPECT_EQ(toast(), LAB_MSG_RECORDING_P2);
        // Starting the second take rewinds the match, so both tracks line up tick for tick.
        EXPECT_TRUE(same(*match(), start));
        for (i32 t = 0; t < 180; t++) {
            drive(1);
            ASSERT_EQ(p1(), t < 120 ? stick(80, 0) : NOTHING) << t;
            ASSERT_EQ(p2(), stick(-80, 0)) << t;
        }
        const MatchState recorded = *match();
        key(INPUT_KEY_3);
        EXPECT_EQ(toast(), "RECORDED P2: 3.0 S");
        EXPECT_EQ(lab()->rec_length[0], 120);
        EXPECT_EQ(lab()->rec_length[1], 180);

        // Pad values that neither track contains, so live input cannot be mistaken for a replay.
        // P1 goes back to its pad once its shorter track ends; pad 1's -40 must never show.
        sticks(0.5f, -0.5f);
        key(INPUT_KEY_4);
        EXPECT_EQ(lab()->rec_mode, LAB_REC_PLAYING);
        EXPECT_TRUE(same(*match(), start));
        EXPECT_EQ(toast(), "RECORDED P2: 3.0 S");  // playing shows no toast of its own
        MatchState first = {};
        for (i32 t = 0; t < 180; t++) {
            drive(1);
            // Kept to compare with the first tick of the next loop.
            if (t == 0) first = *match();
            ASSERT_EQ(p1(), t < 120 ? stick(80, 0) : stick(40, 0)) << t;
            ASSERT_EQ(p2(), stick(-80, 0)) << t;
        }
        // The recording had P1 standing after tick 120, but here the pad walks it at 40, so the
        // matches must differ.
        EXPECT_FALSE(same(*match(), recorded));  // P1 went its own way after 2 s
        // The 181st tick, one past the longer track. When looping, it rewinds and already plays
        // input 0, so rec_frame is 1 and the match equals the first playback tick. Otherwise
        // playback ends here and P2 stands, ignoring its pad.
        drive(1);
        if (loop) {
            EXPECT_EQ(lab()->rec_mode, LAB_REC_PLAYING);
            EXPECT_EQ(lab()->rec_frame, 1);
            EXPECT_TRUE(same(*match(), first));
            key(INPUT_KEY_4);
            EXPECT_EQ(toast(), LAB_MSG_PLAYBACK_STOPPED);
        } else {
            EXPECT_EQ(toast(), LAB_MSG_PLAYBACK_DONE);
            EXPECT_EQ(p1(), stick(40, 0));
            EXPECT_EQ(p2(), NOTHING);
        }
        EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    }
}

TEST_F(LabDriven, PlaybackOfBothTracksRepeatsTheRecordedMatch) {
    lab()->record_vovurov = LAB_RECORD_P1;
    sticks(1.0f);
    key(INPUT_KEY_3);
    drive(50);
    lab()->record_vovurov = LAB_RECORD_P2;
    sticks(-1.0f);
    key(INPUT_KEY_3);  // stops P1's take
    key(INPUT_KEY_3);  // records P2 over P1's replay
    drive(50);
    const MatchState recorded = *match();
    // Both tracks are 50 ticks long and cover the whole replay, so letting go of the stick must
    // change nothing.
    sticks(0.0f);
    key(INPUT_KEY_4);
    drive(50);
    EXPECT_TRUE(same(*match(), recorded));

    // Taking P1 again: P2 replays its track meanwhile, then the dummy stands.
    lab()->record_vovurov = LAB_RECORD_P1;
    key(INPUT_KEY_3);
    // P1's old track is emptied as soon as the new take begins, while P2's stays to be replayed.
    EXPECT_EQ(lab()->rec_length[0], 0);
    for (i32 t = 0; t < 60; t++) {
        drive(1);
        ASSERT_EQ(p2(), t < 50 ? stick(-80, 0) : NOTHING) << t;
    }
}

TEST_F(LabDriven, RecordingP2WithoutAP1TrackKeepsP1Still) {
    // No track is chosen, so this also relies on P2 being the default. Pad 0 at 80 must reach P2,
    // with pad 1's -80 appearing nowhere.
    sticks(1.0f, -1.0f);
    key(INPUT_KEY_3);
    for (i32 t = 0; t < 30; t++) {
        drive(1);
        ASSERT_EQ(p1(), NOTHING) << t;
        ASSERT_EQ(p2(), stick(80, 0)) << t;
    }
    EXPECT_EQ(lab()->rec_length[0], 0);
    EXPECT_EQ(lab()->rec_length[1], 30);
}

TEST_F(LabDriven, ARecordingStopsOnTheTickThatRecordsThe1200thInput) {
    sticks(1.0f);
    key(INPUT_KEY_3);
    drive(LAB_REC_TICKS - 1);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_RECORDING);
    EXPECT_EQ(lab()->rec_frame, LAB_REC_TICKS - 1);
    // Turning the stick for the final tick gives the 1200th input its own value, so the two checks
    // on rec_inputs prove that it landed in the last slot.
    sticks(-1.0f);
    drive(1);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    EXPECT_EQ(toast(), "RECORDED P2: 20.0 S");
    EXPECT_EQ(lab()->rec_length[1], LAB_REC_TICKS);
    EXPECT_EQ(lab()->rec_inputs[1][LAB_REC_TICKS - 2], stick(80, 0));
    EXPECT_EQ(lab()->rec_inputs[1][LAB_REC_TICKS - 1], stick(-80, 0));
    drive(1);
    EXPECT_EQ(p1(), stick(-80, 0));  // P1 is the player's again
}

TEST_F(LabDriven, ThreeAndFourInOneFrameWithNothingRecorded) {
    key(INPUT_KEY_3);
    // Stopped before any tick, this take is empty and still gets a toast with 0.0 seconds.
    lab_stop(game());
    EXPECT_EQ(toast(), "RECORDED P2: 0.0 S");
    // Both keys reach the same drive(0), so anything 3 starts has no tick recorded when 4 asks for
    // playback.
    press(INPUT_KEY_3);
    press(INPUT_KEY_4);
    drive(0);
    EXPECT_EQ(toast(), LAB_MSG_NOTHING_RECORDED);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
}

TEST_F(LabDriven, StoppingToastsTheTakeInSecondsWithOneDecimal) {
    // Seconds are rounded, not cut off: 119 / 60 is 1.98 and shows as 2.0, while 1 / 60 is 0.017
    // and shows as 0.0. Stopping playback has a toast of its own, and stopping when idle leaves
    // the old one in place.
    const struct {
        i32 mode, player, length;
        const char* toast;
    } cases[] = {
        {LAB_REC_RECORDING, LAB_RECORD_P1, 210, "RECORDED P1: 3.5 S"},
        {LAB_REC_RECORDING, LAB_RECORD_P2, 1200, "RECORDED P2: 20.0 S"},
        {LAB_REC_RECORDING, LAB_RECORD_P2, 1, "RECORDED P2: 0.0 S"},
        {LAB_REC_RECORDING, LAB_RECORD_P1, 119, "RECORDED P1: 2.0 S"},
        {LAB_REC_PLAYING, LAB_RECORD_P2, 300, LAB_MSG_PLAYBACK_STOPPED},
        {LAB_REC_IDLE, LAB_RECORD_P2, 300, "untouched"},
    };
    for (const auto& c : cases) {
        lab_toast(lab(), "untouched");
        lab()->rec_mode = c.mode;
        lab()->record_vovurov = c.player;
        lab()->rec_length[0] = lab()->rec_length[1] = 0;
        // The player constant is also the index of that player's track.
        lab()->rec_length[c.player] = c.length;
        lab_stop(game());
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    }
}

TEST_F(LabDriven, ClearRecordingForgetsTheTakeAndTheNextRecordStartsWhereTheMatchIs) {
    sticks(1.0f);
    key(INPUT_KEY_3);
    drive(20);
    key(INPUT_KEY_4);  // stops the recording and plays it
    ASSERT_EQ(lab()->rec_mode, LAB_REC_PLAYING);
    const MatchState old_start = lab()->take_start;
    drive(10);
    // Cleared in the middle of playback, which has to end as well, since its inputs are gone.
    lab_clear_recording(game());
    EXPECT_EQ(toast(), LAB_MSG_RECORDING_CLEARED);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_IDLE);
    EXPECT_EQ(lab()->rec_length[1], 0);
    EXPECT_EQ(lab()->take_ready, 0);
    key(INPUT_KEY_4);
    EXPECT_EQ(toast(), LAB_MSG_NOTHING_RECORDED);

    // Moves the match on, so that its present state differs from the old start and the checks
    // below can tell the two apart.
    play(15);
    const MatchState here = *match();
    key(INPUT_KEY_3);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_RECORDING);
    EXPECT_TRUE(same(lab()->take_start, here));
    EXPECT_FALSE(same(lab()->take_start, old_start));
    // With no take left there is nothing to rewind to: recording adopts the present state and does
    // not move the match.
    EXPECT_TRUE(same(*match(), here));
}

TEST_F(LabDriven, RecordDuringPlaybackRecordsAnewFromTheStart) {
    sticks(1.0f);
    key(INPUT_KEY_3);
    drive(30);
    key(INPUT_KEY_3);
    const MatchState start = lab()->take_start;
    key(INPUT_KEY_4);
    drive(12);
    // Key 3 here does not merely stop the playback. In one press it rewinds the match, empties
    // P2's track and starts recording from frame 0.
    key(INPUT_KEY_3);
    EXPECT_EQ(lab()->rec_mode, LAB_REC_RECORDING);
    EXPECT_EQ(lab()->rec_frame, 0);
    EXPECT_EQ(lab()->rec_length[1], 0);
    EXPECT_TRUE(same(*match(), start));
    EXPECT_EQ(toast(), LAB_MSG_RECORDING_P2);
}

}  // namespace
