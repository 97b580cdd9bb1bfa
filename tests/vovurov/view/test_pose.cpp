/*
 * These tests build a fighter's simulation state by hand, turn it into pose knobs (squash, lean,
 * spin and the like) or into a world transform per body part, and compare the numbers with values
 * worked out from the character's height and radius. Most go through make_fighter, then knobs_of
 * or pose, then shown, expect_same or lowest_point; the rest read the move curve, attack style and
 * sword swing tables directly. No fixture or state is shared between tests. Move poses are read at
 * action_frame + 1, so a test that wants a move's frame n sets action_frame to n - 1.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "qv/src/engine/rendering/render_math.h"
#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/pose.h"

namespace {

const f32 PI = 3.14159265f;
const f32 TAU = 6.2831853f;

// Simulation lengths are 16.16 fixed point with ten units to the metre, so the divisor is 65536 *
// 10: FX(30) becomes 3.0 and FX(12) becomes 1.2. Those two are the 3.0 and 1.2 in the position
// checks below, since make_fighter puts every fighter there.
f32 world(i32 fx) { return (f32)fx / 655360.0f; }

// The base state for nearly every case: feet at (3.0, 1.2) metres, facing right, on ground 0, with
// a full shield. Everything not named is zero, so there is no velocity, hitlag, charge,
// intangibility or held item until a test sets it.
VovurovSimState make_fighter(i32 character, i32 action, i32 frame) {
    VovurovSimState f = {};
    f.x = FX(30);
    f.y = FX(12);
    f.facing = 1;
    f.action = action;
    f.action_frame = frame;
    f.ground = 0;
    f.character = character;
    f.shield = SIM_SHIELD_MAX;
    // Zero is a valid index for ledges and moves, so "none" has to be written as -1. Left at zero,
    // a plain standing fighter would refer to ledge 0 and move 0.
    f.ledge = -1;
    f.move = -1;
    f.grab_partner = -1;
    return f;
}

VovurovPoseKnobs knobs_of(const VovurovSimState& f, u32 clock = 0, const VovurovSimState* partner = nullptr) {
    // The knobs go in uninitialised, so whatever a test reads afterwards must have been written by
    // vovurov_pose_knobs, also for actions outside its table. Note that this helper takes the
    // clock before the partner, while the call takes the partner first.
    VovurovPoseKnobs k;
    vovurov_pose_knobs(&f, partner, sim_physics(f.character), clock, &k);
    return k;
}

// The clock drives slow motion such as breathing and pulsing, while the frame counter drives the
// hitlag shake; they are separate because the clock stands still during hitlag. Two parts that are
// to be compared must be posed with the same clock, or their pulses differ.
WorldTransform pose(const VovurovSimState& f, u32 part, u32 clock = 0, u32 frame = 0,
                    const VovurovSimState* partner = nullptr) {
    return vovurov_pose_part(&f, partner, sim_physics(f.character), part, clock, frame);
}

// A part is hidden by giving it a scale of zero on all three axes; its position and rotation then
// say nothing. One nonzero axis is enough to count as shown.
b32 shown(const WorldTransform& t) { return t.scale.x != 0.0f || t.scale.y != 0.0f || t.scale.z != 0.0f; }

// The comparison is exact, not within a tolerance, so it fits only transforms that come out of the
// same arithmetic on the same inputs. A reordered but mathematically equal formula on one side
// could already fail it.
void expect_same(const WorldTransform& a, const WorldTransform& b, const char* what) {
    EXPECT_EQ(a.position.x, b.position.x) << what;
    EXPECT_EQ(a.position.y, b.position.y) << what;
    EXPECT_EQ(a.position.z, b.position.z) << what;
    EXPECT_EQ(a.rotation.x, b.rotation.x) << what;
    EXPECT_EQ(a.rotation.y, b.rotation.y) << what;
    EXPECT_EQ(a.rotation.z, b.rotation.z) << what;
    EXPECT_EQ(a.rotation.w, b.rotation.w) << what;
    EXPECT_EQ(a.scale.x, b.scale.x) << what;
    EXPECT_EQ(a.scale.y, b.scale.y) << what;
    EXPECT_EQ(a.scale.z, b.scale.z) << what;
}

// How far a part's lowest point lies below its centre: the sphere primitive is 1 across; the
// capsule primitive 1 across and 2 tall (half spheres on a core 1 long). The part's axes turned by
// its rotation, their upward parts are those of the rotation matrix's middle row.
f32 drop_below_centre(const WorldTransform& t, bool capsule) {
    const EcsQuat q = t.rotation;
    // The middle row tells how much each local axis points up. Unrotated it is (0, 1, 0); after a
    // quarter turn about z it is (+-1, 0, 0), and the part's width then decides how far it reaches
    // down.
    const f32 up_x = 2.0f * (q.x * q.y + q.w * q.z), up_y = 1.0f - 2.0f * (q.x * q.x + q.z * q.z),
              up_z = 2.0f * (q.y * q.z - q.w * q.x);
    const f32 a = 0.5f * t.scale.x * up_x, b = 0.5f * t.scale.y * up_y, c = 0.5f * t.scale.z * up_z;
    // The root is the downward reach of an ellipsoid with half axes of half the scale; a capsule
    // adds its half core, 0.5 * scale.y, as far as it points up. An upright body with scale.y =
    // 0.5 H reaches 0.25 H + 0.25 H = 0.5 H, and one lying flat only half its width.
    return sqrtf(a * a + b * b + c * c) + (capsule ? 0.5f * t.scale.y * fabsf(up_y) : 0.0f);
}

f32 lowest_point(const WorldTransform& t, bool capsule) { return t.position.y - drop_below_centre(t, capsule); }

}  // namespace

// Standing, every character's body reaches down to the floor and no further, and its feet stand on
// it: both soles on the floor, or in a step one on it and the other lifted by at most 0.07 h.
// Leaning, squashed, turned, guarding, stepping or striking from the ground alike; in a ground
// kick the kicking foot stays out of the floor too.
TEST(Pose, BodyAndSolesStandOnTheFloor) {
    struct Case {
        i32 action;
        i32 move;
        i32 vx;  // simulation units a tick: walking, running and braking lean with it
    };
    // States with their feet on the ground. Move -1 means the state is posed without a move;
    // attacks and the grab need one, because their pose comes from that move's timing and style.
    const Case standing[] = {
        {ACTION_WAIT, -1, 0},         {ACTION_WALK, -1, 1},          {ACTION_TURN, -1, 0},
        {ACTION_DASH, -1, 2},         {ACTION_RUN, -1, 2},           {ACTION_RUN_BRAKE, -1, 2},
        {ACTION_RUN_TURN, -1, -2},    {ACTION_SQUAT, -1, 0},         {ACTION_SQUAT_WAIT, -1, 0},
        {ACTION_SQUAT_RV, -1, 0},     {ACTION_KNEE_BEND, -1, 0},     {ACTION_LANDING, -1, 0},
        {ACTION_LANDING_SPECIAL, -1, 1}, {ACTION_GUARD_ON, -1, 0},   {ACTION_GUARD, -1, 0},
        {ACTION_GUARD_SET_OFF, -1, 0}, {ACTION_GUARD_OFF, -1, 0},    {ACTION_GUARD_BREAK, -1, 0},
        {ACTION_DIZZY, -1, 0},        {ACTION_ESCAPE, -1, 0},        {ACTION_DAMAGE, -1, 0},
        {ACTION_PASSIVE, -1, 0},      {ACTION_CATCH_WAIT, -1, 0},    {ACTION_REBIRTH, -1, 0},
        {ACTION_CATCH, MOVE_GRAB, 0}, {ACTION_ATTACK, MOVE_JAB, 0},  {ACTION_ATTACK, MOVE_FTILT, 0},
        {ACTION_ATTACK, MOVE_DTILT, 0}, {ACTION_ATTACK, MOVE_FSTRONG, 0},
    };
    const f32 floor_y = 1.2f;
    for (i32 character = 0; character < SIM_CHARACTER_COUNT; character++) {
        for (const Case& c : standing) {
            // The style table is asked only when there is a move; kind 0 otherwise keeps the row
            // out of the exceptions for body moves and kicks.
            const u8 kind = c.move >= 0 ? vovurov_attack_style(character, c.move)->kind : 0;
            const bool attack = c.action == ACTION_ATTACK;
            for (i32 frame : {0, 3, 7, 12, 20}) {
                for (u32 clock : {0u, 9u, 23u}) {
                    VovurovSimState f = make_fighter(character, c.action, frame);
                    f.move = c.move;
                    // The velocity isn't multiplied by the facing. Frames 3 and 7 face left with
                    // the same vx, so the lean is tested both with and against the direction the
                    // fighter looks.
                    f.vx = FX(c.vx);
                    f.facing = (frame & 1) ? -1 : 1;
                    const std::string what = std::string(sim_action_name(c.action)) + " character " +
                                             std::to_string(character) + " frame " + std::to_string(frame) +
                                             " clock " + std::to_string(clock);
                    const WorldTransform body = pose(f, VOVUROV_PART_BODY, clock);
                    // A body move carries the body toward its strike.
                    if (!(attack && character != 0 && kind == 6)) {
                        // The capsule has to be lifted or lowered for each squash and lean to
                        // touch the floor exactly, so this fails if a knob changes the body's
                        // shape without its height being worked out anew. Character 0 is held to
                        // it in its attacks too, whatever their kind.
                        EXPECT_NEAR(lowest_point(body, true), floor_y, 1e-4f) << what;
                    }
                    if (!vovurov_part_flag(character, VOVUROV_FLAG_FEET)) continue;
                    f32 soles[2];
                    for (u32 k = 0; k < 2; k++) {
                        const u32 part = k == 0 ? VOVUROV_PART_FOOT_FRONT : VOVUROV_PART_FOOT_BACK;
                        soles[k] = lowest_point(pose(f, part, clock), false);
                        // This stands before the exception for kicks on purpose: a striking foot
                        // may leave the floor but may not sink into it.
                        EXPECT_GE(soles[k], floor_y - 1e-4f) << what << " foot " << k;
                    }
                    if (attack && kind >= 3 && kind <= 5) continue;  // the striking foot leaves the floor
                    const bool stepping = c.action == ACTION_WALK || c.action == ACTION_DASH || c.action == ACTION_RUN;
                    EXPECT_NEAR(fminf(soles[0], soles[1]), floor_y, 1e-4f) << what;
                    // The capsule primitive is 2 tall, so the posed height h is twice scale.y.
                    // Using the posed body rather than the character's full height makes the
                    // allowed step shrink with the squash.
                    const f32 step = stepping ? 0.07f * 2.0f * body.scale.y : 0.0f;  // 0.07 h
                    EXPECT_LE(fmaxf(soles[0], soles[1]), floor_y + step + 1e-4f) << what;
                }
            }
        }
    }
}

TEST(Pose, KnobsByActionState) {
    const VovurovPhysics* ph = sim_physics(0);
    // Lift and shake are lengths in metres, so their expected values are scaled by the character's
    // height or radius; squash and width are ratios and the angles are in radians.
    const f32 H = world(ph->height), R = world(ph->radius);
    struct Case {
        const char* name;
        i32 action, frame, lag;
        // A pointer to member lets each row name the one knob it checks, so knobs of quite
        // different meaning share one loop. The other knobs of that state go unchecked.
        f32 VovurovPoseKnobs::*knob;
        f32 expected;
    };
    // These rows take action_frame as it stands, without the one frame of lead that moves have:
    // TURN at frame 4 of 11 is at (1 - 4/11) pi. Zero lag is tested for LANDING and REBOUND
    // because their progress is measured against it, and must come out as finished. DOWN_BOUND at
    // frame 5 gives 0.12 H * 0.9975 * 21/26, about 0.097 H.
    const Case cases[] = {
        {"TURN starts turned away", ACTION_TURN, 0, 0, &VovurovPoseKnobs::yaw, PI},
        {"TURN ends facing", ACTION_TURN, 11, 0, &VovurovPoseKnobs::yaw, 0.0f},
        {"TURN halfway", ACTION_TURN, 4, 0, &VovurovPoseKnobs::yaw, (1.0f - 4.0f / 11.0f) * PI},
        {"LANDING squashed at once", ACTION_LANDING, 0, 10, &VovurovPoseKnobs::squash, 0.65f},
        {"LANDING recovered after its lag", ACTION_LANDING, 10, 10, &VovurovPoseKnobs::squash, 1.0f},
        {"LANDING without lag", ACTION_LANDING, 1, 0, &VovurovPoseKnobs::squash, 1.0f},
        {"SQUAT_WAIT", ACTION_SQUAT_WAIT, 3, 0, &VovurovPoseKnobs::squash, 0.65f},
        {"SQUAT_WAIT widens", ACTION_SQUAT_WAIT, 3, 0, &VovurovPoseKnobs::width, 1.12f},
        {"DASH leans forward", ACTION_DASH, 2, 0, &VovurovPoseKnobs::lean, -0.42f},
        {"KNEE_BEND at the end of the squat", ACTION_KNEE_BEND, 4, 0, &VovurovPoseKnobs::squash, 0.68f},
        {"JUMP_AERIAL flips once", ACTION_JUMP_AERIAL, 20, 0, &VovurovPoseKnobs::spin, -TAU},
        {"GUARD_ON eased up", ACTION_GUARD_ON, 7, 0, &VovurovPoseKnobs::hand_lift, 0.32f},
        {"GUARD_ON on entry", ACTION_GUARD_ON, -1, 0, &VovurovPoseKnobs::hand_lift, 0.0f},
        {"GUARD_ON takes the guard's sword", ACTION_GUARD_ON, 2, 0, &VovurovPoseKnobs::sword_angle, 0.2f},
        {"GUARD", ACTION_GUARD, 9, 0, &VovurovPoseKnobs::squash, 0.78f},
        {"GUARD_OFF done", ACTION_GUARD_OFF, 15, 0, &VovurovPoseKnobs::squash, 1.0f},
        {"ESCAPE_F rolls forward", ACTION_ESCAPE_F, 35, 0, &VovurovPoseKnobs::spin, -TAU},
        {"ESCAPE_B rolls back", ACTION_ESCAPE_B, 35, 0, &VovurovPoseKnobs::spin, TAU},
        {"CLIFF_CLIMB stands", ACTION_CLIFF_CLIMB, 34, 0, &VovurovPoseKnobs::squash, 1.0f},
        {"DAMAGE", ACTION_DAMAGE, 3, 0, &VovurovPoseKnobs::lean, 0.5f},
        {"DOWN_WAIT lies", ACTION_DOWN_WAIT, 40, 0, &VovurovPoseKnobs::spin, 0.5f * PI},
        {"DOWN_STAND rises", ACTION_DOWN_STAND, 30, 0, &VovurovPoseKnobs::spin, 0.0f},
        {"PASSIVE", ACTION_PASSIVE, 0, 0, &VovurovPoseKnobs::squash, 0.55f},
        {"PASSIVE recovered", ACTION_PASSIVE, 13, 0, &VovurovPoseKnobs::squash, 1.0f},
        {"CAPTURE_WAIT lifted", ACTION_CAPTURE_WAIT, 5, 0, &VovurovPoseKnobs::lift, 0.07f * H},
        {"CATCH_CUT", ACTION_CATCH_CUT, 0, 0, &VovurovPoseKnobs::lean, 0.65f},
        {"CATCH_CUT over", ACTION_CATCH_CUT, 20, 0, &VovurovPoseKnobs::lean, 0.0f},
        {"REBOUND over its own length", ACTION_REBOUND, 10, 10, &VovurovPoseKnobs::lean, 0.0f},
        {"REBOUND without a length", ACTION_REBOUND, 0, 0, &VovurovPoseKnobs::lean, 0.0f},
        {"FALL_SPECIAL", ACTION_FALL_SPECIAL, 3, 0, &VovurovPoseKnobs::hand_lift, 0.48f},
        {"WAIT keeps the cape still", ACTION_WAIT, 3, 0, &VovurovPoseKnobs::motion, 0.0f},
        {"GUARD_SET_OFF shakes", ACTION_GUARD_SET_OFF, 1, 0, &VovurovPoseKnobs::shake_x, 0.14f * R * sinf(2.5f)},
        {"DOWN_BOUND bounces", ACTION_DOWN_BOUND, 5, 0, &VovurovPoseKnobs::shake_y,
         0.12f * H * fabsf(sinf(1.5f)) * (1.0f - 5.0f / 26.0f)},
        {"DEAD keeps the defaults", ACTION_DEAD, 5, 0, &VovurovPoseKnobs::squash, 1.0f},
    };
    for (const Case& c : cases) {
        VovurovSimState f = make_fighter(0, c.action, c.frame);
        // For LANDING and REBOUND the lag is the length the recovery is spread over: frame 10 of
        // lag 10 is over, frame 0 of lag 10 is fully squashed.
        f.lag = c.lag;
        VovurovPoseKnobs k = knobs_of(f);
        EXPECT_NEAR(k.*c.knob, c.expected, 1e-5f) << c.name;
    }
}

TEST(Pose, AttackAndSpecialKnobs) {
    // The sword character's down tilt crouches into its thrust.
    VovurovSimState f = make_fighter(0, ACTION_ATTACK, 5);
    // Once the swing has the sword, the resting hold must let go completely: rest_grip and
    // sword_tilt are compared with exactly zero, as any remainder would pull the blade off its
    // swing.
    f.move = MOVE_DTILT;
    VovurovPoseKnobs k = knobs_of(f);
    EXPECT_FLOAT_EQ(k.squash, 0.55f);
    EXPECT_FLOAT_EQ(k.lean, -0.35f);
    EXPECT_EQ(k.rest_grip, 0.0f);
    EXPECT_EQ(k.sword_tilt, 0.0f);

    // Another character's down tilt at full swing takes its style's squash and lean.
    f = make_fighter(1, ACTION_ATTACK, 6);
    // Character 1 has no sword swing here, so squash and lean come from its attack style, blended
    // in by the move curve. At action_frame 6 the move is read at frame 7, where the blend is full
    // and the style's own numbers appear.
    f.move = MOVE_DTILT;
    k = knobs_of(f);
    EXPECT_NEAR(k.squash, 0.6f, 1e-6f);
    EXPECT_NEAR(k.lean, -0.15f, 1e-6f);
    EXPECT_EQ(k.motion, 1.0f);  // a hit box is active

    // A strong attack held at its charge frame.
    f = make_fighter(0, ACTION_ATTACK, 1);
    f.move = MOVE_FSTRONG;  // charge frame 3
    // A charge above zero selects the held pose. The tremble in the lean runs on the pose clock,
    // not on action_frame, which stays put while the attack is held.
    f.charge = 18;
    k = knobs_of(f, 40);
    EXPECT_FLOAT_EQ(k.squash, 0.82f);
    EXPECT_FLOAT_EQ(k.width, 1.12f);
    EXPECT_NEAR(k.lean, 0.3f + 0.035f * sinf(2.7f * 40.0f), 1e-5f);
    WorldTransform body = pose(f, VOVUROV_PART_BODY, 40);
    WorldTransform flash = pose(f, VOVUROV_PART_INTANGIBLE_FLASH, 40);
    // The flash is a sphere 1 tall and the body a capsule 2 tall, hence the factor 2. A charge of
    // 18 makes it 1 + 18/180 = 1.1 times the body's height, and it shows although the fighter
    // isn't intangible.
    EXPECT_NEAR(flash.scale.y, (1.0f + 18.0f / 180.0f) * 2.0f * body.scale.y, 1e-5f);

    // A held special aims the body along the aim pair, in the facing sense.
    f = make_fighter(4, ACTION_SPECIAL, 45);
    f.move = MOVE_UP_SPECIAL;  // a teleport, window 37-56
    // The aim is straight to the right with no upward part. Forward leans are negative, so a
    // fighter facing right leans -pi/2; facing left, the same aim lies behind it and the sign
    // turns over.
    f.dir_x = FX(1);
    EXPECT_NEAR(knobs_of(f).lean, -0.5f * PI, 1e-5f);
    f.facing = -1;
    EXPECT_NEAR(knobs_of(f).lean, 0.5f * PI, 1e-5f);
    // ... and hides the fighter from its start to one frame after its end.
    for (i32 frame = 34; frame <= 58; frame++) {
        f.action_frame = frame;
        // With the one frame of lead, action_frame 36 to 56 is hidden: 36 + 1 = 37 starts the
        // window and 56 + 1 = 57 is one past its end. The loop runs two frames beyond each edge,
        // so a window shifted by one frame fails.
        const b32 gone = frame + 1 >= 37 && frame + 1 <= 57;
        EXPECT_EQ(shown(pose(f, VOVUROV_PART_BODY)), !gone) << "frame " << frame;
    }

    // A special without a move keeps the defaults.
    f = make_fighter(1, ACTION_SPECIAL, 10);
    k = knobs_of(f);
    EXPECT_EQ(k.squash, 1.0f);
    EXPECT_EQ(k.lean, 0.0f);
}

TEST(Pose, ThrownFollowsThePartnersThrow) {
    // The held fighter's own action_frame stays 0 throughout. Its spin comes from the holder's
    // move and frame, so both states are needed to pose it.
    VovurovSimState holder = make_fighter(2, ACTION_THROW, 0);
    VovurovSimState held = make_fighter(0, ACTION_THROWN, 0);
    // The move ids are stored as floats only to share a row with the spin, and are cast back
    // before use. Down throws tip the victim flat, while forward and back throws turn it in
    // opposite directions.
    const f32 by_move[][2] = {{MOVE_DTHROW, 0.5f * PI}, {MOVE_BTHROW, -1.8f}, {MOVE_FTHROW, 1.8f}};
    for (const auto& row : by_move) {
        holder.move = (i32)row[0];
        const VovurovMove* mv = sim_move_get(2, holder.move, 0);
        // The release frame is read from hitboxes[0], so a throw without a hit box has to stop the
        // test here.
        ASSERT_GT(mv->hitbox_count, 0);
        holder.action_frame = mv->hitboxes[0].start - 1;  // the curve peaks at the release
        EXPECT_NEAR(knobs_of(held, 0, &holder).spin, row[1], 1e-5f) << "move " << holder.move;
    }
    // Without a partner there is no throw to follow, so a null partner must give no spin rather
    // than be read.
    EXPECT_EQ(knobs_of(held).spin, 0.0f);  // no partner
}

TEST(Pose, ActionsPastTheTableTakeTheDefaults) {
    const VovurovPhysics* ph = sim_physics(0);
    // One past the last action, far past it, and below zero: the lookup has to check both ends
    // before it uses the action as an index.
    for (i32 action : {(i32)ACTION_COUNT, 200, -1}) {
        VovurovSimState f = make_fighter(0, action, 12);
        // A real move is set so that the test shows the action deciding: a move id left in the
        // state must not bring in an attack pose.
        f.move = MOVE_FSTRONG;
        VovurovPoseKnobs k = knobs_of(f);
        EXPECT_EQ(k.squash, 1.0f);
        EXPECT_EQ(k.width, 1.0f);
        EXPECT_EQ(k.head_width, 1.0f);
        EXPECT_EQ(k.lean, 0.0f);
        EXPECT_EQ(k.spin, 0.0f);
        EXPECT_EQ(k.yaw, 0.0f);
        EXPECT_EQ(k.hand_lift, 0.0f);
        EXPECT_EQ(k.sweep, 0.0f);
        EXPECT_EQ(k.motion, 0.0f);
        EXPECT_FLOAT_EQ(k.sword_angle, 2.44f);
        EXPECT_FLOAT_EQ(k.sword_tilt, 0.35f);
        EXPECT_EQ(k.rest_grip, 1.0f);  // the sword character holds its sword at rest
        EXPECT_EQ(k.lift, 0.0f);

        // The body stands upright, turned 0.6 rad toward the viewer, on the ground.
        const f32 H = world(ph->height), D = 2.0f * world(ph->radius);
        WorldTransform body = pose(f, VOVUROV_PART_BODY);
        EXPECT_NEAR(body.position.x, 3.0f, 1e-5f);
        EXPECT_NEAR(body.position.y, 1.2f + 0.5f * H, 1e-5f);  // the capsule, H tall, on the floor
        // A turn of -0.6 rad about the vertical axis, as a quaternion: its y and w hold the sine
        // and cosine of half the angle, -0.3.
        EXPECT_NEAR(body.rotation.y, sinf(-0.3f), 1e-6f);
        EXPECT_NEAR(body.rotation.w, cosf(-0.3f), 1e-6f);
        EXPECT_NEAR(body.scale.x, D, 1e-6f);
        EXPECT_NEAR(body.scale.y, 0.5f * H, 1e-6f);
        // No attack pose: no limb, no blade ghosts, the sword sheathed as at rest.
        EXPECT_FALSE(shown(pose(f, VOVUROV_PART_LIMB)));
        EXPECT_FALSE(shown(pose(f, VOVUROV_PART_BLADE_TRAIL_1)));
        // REBIRTH poses the body with the defaults, which makes it a reference for every part at
        // once. Its disc is the one part that belongs to that state alone, so the loop leaves it
        // out. Frame and move are kept equal to those of f.
        VovurovSimState rest = make_fighter(0, ACTION_REBIRTH, 12);
        rest.move = f.move;
        for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) {
            if (part == VOVUROV_PART_REBIRTH_DISC) continue;
            expect_same(pose(f, part), pose(rest, part), "a part past the table poses as at rest");
        }
    }
}

TEST(Pose, CharacterPastTheTableUsesCharacterZero) {
    // Pairs of action and move, chosen to reach the different ways of posing: no move, sword
    // swings, the air attack, specials, the ledge attack and a throw.
    const i32 actions[][2] = {{ACTION_WAIT, -1},         {ACTION_RUN, -1},           {ACTION_DIZZY, -1},
                              {ACTION_ATTACK, MOVE_JAB}, {ACTION_ATTACK, MOVE_DTILT}, {ACTION_ATTACK_AIR, MOVE_NAIR},
                              {ACTION_SPECIAL, 21},      {ACTION_SPECIAL, 26},        {ACTION_CLIFF_ATTACK, 28},
                              {ACTION_THROW, MOVE_BTHROW}};
    for (const auto& a : actions) {
        for (i32 frame : {0, 6, 14}) {
            VovurovSimState zero = make_fighter(0, a[0], frame);
            zero.move = a[1];
            zero.vx = FX(1);
            VovurovSimState nine = zero;
            nine.character = 9;
            for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) {
                // Physics, part flags, styles and swings must all fall back together. If one table
                // used another fallback, character 9 would get, say, the right sword on a body of
                // the wrong size, and the exact comparison would show it.
                expect_same(vovurov_pose_part(&nine, nullptr, sim_physics(9), part, 77, 5),
                            vovurov_pose_part(&zero, nullptr, sim_physics(0), part, 77, 5), sim_action_name(a[0]));
            }
        }
    }
    EXPECT_TRUE(vovurov_part_flag(9, VOVUROV_FLAG_SWORD));
    EXPECT_EQ(vovurov_attack_style(9, 1)->kind, 0);
    EXPECT_EQ(vovurov_attack_style(1, 32)->lean, 0.0f);
}

TEST(Pose, HitlagShakeFollowsTheFrameWhileTheClockStands) {
    const VovurovPhysics* ph = sim_physics(0);
    const f32 H = world(ph->height), R = world(ph->radius);
    VovurovSimState f = make_fighter(0, ACTION_WAIT, 20);
    const WorldTransform still = pose(f, VOVUROV_PART_BODY, 300, 0);
    f.hitlag = 6;
    // Bit 0 of the frame picks the side and bit 1 the height, a pattern of four frames: 1000 is
    // left and down, 1001 right and down, 1002 left and up, 1003 right and up. Eight frames cover
    // it twice.
    for (u32 frame = 1000; frame < 1008; frame++) {
        // The view holds the pose clock during hitlag: the breathing is frozen.
        WorldTransform t = pose(f, VOVUROV_PART_BODY, 300, frame);
        EXPECT_NEAR(t.position.x - still.position.x, (frame & 1) ? 0.09f * R : -0.09f * R, 1e-5f) << frame;
        EXPECT_NEAR(t.position.y - still.position.y, (frame & 2) ? 0.018f * H : -0.018f * H, 1e-5f) << frame;
        // Exact on purpose: the shake may move the body but not resize it, and an equal clock has
        // to give an equal breath.
        EXPECT_EQ(t.scale.y, still.scale.y) << frame;
    }
    // Without hitlag the frame counter moves nothing.
    f.hitlag = 0;
    expect_same(pose(f, VOVUROV_PART_BODY, 300, 1001), still, "no hitlag");
    // The shake carries the shield with the body.
    f = make_fighter(0, ACTION_GUARD, 3);
    // Frame 3 has both low bits set, so the shake goes to +0.09 R and +0.018 H. The same frame is
    // used for both poses, leaving hitlag as the only difference.
    WorldTransform calm = pose(f, VOVUROV_PART_SHIELD_BUBBLE, 0, 3);
    f.hitlag = 2;
    WorldTransform shaken = pose(f, VOVUROV_PART_SHIELD_BUBBLE, 0, 3);
    EXPECT_NEAR(shaken.position.x - calm.position.x, 0.09f * R, 1e-5f);
    EXPECT_NEAR(shaken.position.y - calm.position.y, 0.018f * H, 1e-5f);
}

TEST(Pose, MoveCurve) {
    // Only the fields that the curve needs are filled in by hand; the zeroed record puts the first
    // hit box at frame 0.
    VovurovMove mv = {};
    mv.hitbox_count = 1;
    for (i32 total : {0, 1, 12, 40}) {
        mv.total = total;
        // The first hit box at frame 0: the rise is over at once.
        EXPECT_EQ(sim_move_curve_of(&mv, 0.0f), 1.0f) << total;
        // From the first hit box on, the curve falls as the cube of the share still left. With
        // total 12, frame 1 gives (11/12)^3, about 0.77. A total of 0 or 1 would make the length
        // zero or leave nothing of it, so it is held to at least 1 and the result is 0.
        f32 expected = 1.0f - 1.0f / fmaxf((f32)total, 1.0f);
        EXPECT_NEAR(sim_move_curve_of(&mv, 1.0f), expected * expected * expected, 1e-6f) << total;
        EXPECT_EQ(sim_move_curve_of(&mv, -1.0f), 1.0f) << total;
    }
    // Now there is a wind-up: the curve rises as (t / 8)^3 and falls as (1 - (t - 8) / 20)^3.
    // Frame 4 is halfway up and frame 18 halfway down, both 0.5^3 = 0.125; frame 40 lies past the
    // end and is held at 0.
    mv.hitboxes[0].start = 8;
    mv.total = 28;
    EXPECT_EQ(sim_move_curve_of(&mv, 0.0f), 0.0f);
    EXPECT_NEAR(sim_move_curve_of(&mv, 4.0f), 0.125f, 1e-6f);
    EXPECT_EQ(sim_move_curve_of(&mv, 8.0f), 1.0f);
    EXPECT_NEAR(sim_move_curve_of(&mv, 18.0f), 0.125f, 1e-6f);
    EXPECT_EQ(sim_move_curve_of(&mv, 40.0f), 0.0f);
    // The hit box data is still in the record, but the count decides: a move that never hits has
    // no peak, so its curve is 0 throughout.
    mv.hitbox_count = 0;
    EXPECT_EQ(sim_move_curve_of(&mv, 3.0f), 0.0f);

    // Through the fighter: the move's own record; no move gives 0.
    VovurovSimState f = make_fighter(0, ACTION_ATTACK, 0);
    EXPECT_EQ(sim_move_curve(&f, 5.0f), 0.0f);
    f.move = MOVE_JAB;
    const VovurovMove* jab = sim_move_get(0, MOVE_JAB, 0);
    EXPECT_EQ(sim_move_curve(&f, (f32)jab->hitboxes[0].start), 1.0f);
    EXPECT_EQ(sim_move_curve(&f, (f32)jab->total), 0.0f);

    // The easings.
    EXPECT_FLOAT_EQ(ease_in_cubic(0.5f), 0.125f);
    EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
    // The in-out curve is two cubics that meet in the middle: 4 * 0.25^3 = 0.0625 in the first
    // half, and 1 - 4 * 0.25^3 = 0.9375 in the second.
    EXPECT_FLOAT_EQ(ease_in_out_cubic(0.25f), 0.0625f);
    EXPECT_FLOAT_EQ(ease_in_out_cubic(0.75f), 0.9375f);
    EXPECT_FLOAT_EQ(ease_in_out_cubic(1.0f), 1.0f);
}

TEST(Pose, PartTableHidesWhatACharacterLacks) {
    const u32 headband[] = {VOVUROV_PART_HEADBAND, VOVUROV_PART_HEADBAND_TAIL_TOP, VOVUROV_PART_HEADBAND_TAIL_BOTTOM};
    for (i32 character = 0; character < 7; character++) {
        const b32 has = vovurov_part_flag(character, VOVUROV_FLAG_HEADBAND);
        EXPECT_EQ(has, character == 0 || character == 4) << character;
        for (i32 action = 0; action < ACTION_COUNT; action++) {
            // A knocked-out fighter shows no parts, so the headband would be missing for everyone
            // and the comparison with the flag would fail.
            if (action == ACTION_DEAD) continue;
            for (i32 frame : {0, 9}) {
                VovurovSimState f = make_fighter(character, action, frame);
                // The range test relies on the order of the action enum: every action from CATCH
                // to THROW gets the grab. A new action placed between them gets it as well.
                f.move = action >= ACTION_CATCH && action <= ACTION_THROW ? MOVE_GRAB
                       : (action == ACTION_SPECIAL ? 21 : MOVE_FTILT);
                for (u32 part : headband) {
                    EXPECT_EQ(shown(pose(f, part, 33)), has) << character << " " << sim_action_name(action) << " " << part;
                }
            }
        }
    }
    // Body, eyes and hands belong to everyone; ears only to those with ears.
    VovurovSimState f = make_fighter(3, ACTION_WAIT, 0);
    EXPECT_TRUE(shown(pose(f, VOVUROV_PART_BODY)));
    EXPECT_TRUE(shown(pose(f, VOVUROV_PART_EYE_BACK)));
    EXPECT_TRUE(shown(pose(f, VOVUROV_PART_FREE_HAND)));
    EXPECT_TRUE(shown(pose(f, VOVUROV_PART_HELMET)));
    EXPECT_FALSE(shown(pose(f, VOVUROV_PART_EAR_FRONT)));
    EXPECT_FALSE(shown(pose(f, VOVUROV_PART_SWORD_BLADE)));
    // The helpers look the physics up from f.character at each call, so changing this field is
    // enough to change body size and parts together.
    f.character = 1;
    WorldTransform ear = pose(f, VOVUROV_PART_EAR_FRONT);
    EXPECT_NEAR(ear.scale.y, 0.32f * 2.0f * pose(f, VOVUROV_PART_BODY).scale.y, 1e-5f);
}

TEST(Pose, ShieldBubbleFollowsShieldHealth) {
    const f32 H = world(sim_physics(2)->height);
    struct Case {
        f32 health;
        f32 scale;
    };
    // The bubble scales with health / 60, held between 0.15 and 1. Health 30 gives half of 1.3 H,
    // 9 sits exactly on the lower limit (9 / 60 = 0.15), and 5 and 0 stay there, so a nearly
    // broken shield is still visible.
    const Case cases[] = {{90.0f, 1.3f * H}, {60.0f, 1.3f * H}, {30.0f, 0.65f * H},
                          {9.0f, 0.15f * 1.3f * H}, {5.0f, 0.15f * 1.3f * H}, {0.0f, 0.15f * 1.3f * H}};
    for (i32 action : {ACTION_GUARD_ON, ACTION_GUARD, ACTION_GUARD_SET_OFF}) {
        for (const Case& c : cases) {
            VovurovSimState f = make_fighter(2, action, 4);
            f.shield = (i32)(c.health * 65536.0f);
            WorldTransform t = pose(f, VOVUROV_PART_SHIELD_BUBBLE);
            EXPECT_NEAR(t.scale.x, c.scale, 1e-5f) << c.health;
            EXPECT_EQ(t.scale.x, t.scale.z);
            EXPECT_EQ(t.scale.x, t.scale.y);
            // Checked for every health value: the bubble shrinks around its own centre, 0.45 H
            // above the feet, instead of sinking with its size.
            EXPECT_NEAR(t.position.y, 1.2f + 0.45f * H, 1e-5f);
        }
    }
    EXPECT_FALSE(shown(pose(make_fighter(2, ACTION_GUARD_OFF, 4), VOVUROV_PART_SHIELD_BUBBLE)));
}

TEST(Pose, ConditionalPartsShowOnlyInTheirStates) {
    const u32 parts[] = {VOVUROV_PART_REBIRTH_DISC,  VOVUROV_PART_SHIELD_BUBBLE, VOVUROV_PART_INTANGIBLE_FLASH,
                         VOVUROV_PART_DIZZY_STAR_1,  VOVUROV_PART_DIZZY_STAR_3,  VOVUROV_PART_REFLECTOR,
                         VOVUROV_PART_HELD_ITEM,     VOVUROV_PART_LIMB,          VOVUROV_PART_BLADE_TRAIL_1};
    // The baseline for the rest of this test: in a plain wait each of these parts is hidden, so a
    // later appearance is due to the one field or state that was changed.
    for (u32 part : parts) EXPECT_FALSE(shown(pose(make_fighter(0, ACTION_WAIT, 5), part))) << part;

    const VovurovPhysics* ph = sim_physics(0);
    const f32 H = world(ph->height), R = world(ph->radius);
    VovurovSimState f = make_fighter(0, ACTION_REBIRTH, 5);
    WorldTransform disc = pose(f, VOVUROV_PART_REBIRTH_DISC);
    EXPECT_NEAR(disc.scale.x, 3.6f * R, 1e-5f);
    EXPECT_NEAR(disc.position.y, 1.2f - 0.035f * H, 1e-5f);
    // A w of 1 is no rotation: the disc lies level under the feet and doesn't take the body's 0.6
    // rad turn.
    EXPECT_EQ(disc.rotation.w, 1.0f);

    f = make_fighter(0, ACTION_DIZZY, 5);
    EXPECT_NEAR(pose(f, VOVUROV_PART_DIZZY_STAR_2).scale.z, 0.16f * R, 1e-6f);

    // Intangible: the flash wraps the pulsing body (g = 1.06 at clock 0).
    f = make_fighter(0, ACTION_WAIT, 5);
    f.intangible = 10;
    WorldTransform body = pose(f, VOVUROV_PART_BODY);
    EXPECT_NEAR(body.scale.x, 1.06f * 2.0f * R, 1e-5f);
    WorldTransform flash = pose(f, VOVUROV_PART_INTANGIBLE_FLASH);
    EXPECT_NEAR(flash.scale.x, 1.12f * body.scale.x, 1e-5f);
    // The body's scale.y is half its height, so it is doubled before the flash's 1.12 applies; the
    // x check needs no such factor, as both primitives are 1 across.
    EXPECT_NEAR(flash.scale.y, 1.12f * 2.0f * body.scale.y, 1e-5f);

    // The held item rides the sword hand; kind 5 is the larger one.
    f = make_fighter(3, ACTION_WAIT, 5);
    f.held_item = 5;
    WorldTransform item = pose(f, VOVUROV_PART_HELD_ITEM), hand = pose(f, VOVUROV_PART_SWORD_HAND);
    EXPECT_FLOAT_EQ(item.scale.y, 0.525f);
    EXPECT_NEAR(item.position.y, hand.position.y + 0.35f * pose(f, VOVUROV_PART_BODY).scale.x, 1e-5f);
    f.held_item = 2;
    EXPECT_FLOAT_EQ(pose(f, VOVUROV_PART_HELD_ITEM).scale.y, 0.42f);

    // The reflector stands in front of a reflecting special (kind 8).
    f = make_fighter(1, ACTION_SPECIAL, 6);
    f.move = MOVE_DOWN_SPECIAL;
    WorldTransform refl = pose(f, VOVUROV_PART_REFLECTOR, 0);
    body = pose(f, VOVUROV_PART_BODY, 0);
    EXPECT_TRUE(shown(refl));
    EXPECT_GT(refl.position.z, body.position.z);
    // The reflector has a rotation of its own, so its quaternion is checked for unit length; any
    // other length would also distort its size when drawn.
    EXPECT_NEAR(refl.rotation.x * refl.rotation.x + refl.rotation.y * refl.rotation.y +
                    refl.rotation.z * refl.rotation.z + refl.rotation.w * refl.rotation.w,
                1.0f, 1e-5f);

    // A knocked-out fighter shows nothing at all.
    f = make_fighter(0, ACTION_DEAD, 5);
    for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) EXPECT_FALSE(shown(pose(f, part))) << part;
    EXPECT_FALSE(shown(pose(make_fighter(0, ACTION_WAIT, 0), 36)));
}

TEST(Pose, StrikingFootMeetsTheHitBox) {
    // Character 1's forward tilt kicks with the front foot; three boxes share
    // the window and the one farthest from the middle of the body leads.
    VovurovSimState f = make_fighter(1, ACTION_ATTACK, 7);
    f.move = MOVE_FTILT;
    f.facing = -1;
    const VovurovMove* mv = sim_move_get(1, MOVE_FTILT, 0);
    ASSERT_EQ(vovurov_attack_style(1, MOVE_FTILT)->kind, 3);
    // The box with the largest forward x leads, and the strict comparison keeps the earlier one on
    // a tie. The expected foot position depends on choosing the same box as the pose does.
    i32 far = 0;
    for (i32 i = 1; i < mv->hitbox_count; i++)
        if (mv->hitboxes[i].x > mv->hitboxes[far].x) far = i;
    WorldTransform body = pose(f, VOVUROV_PART_BODY);
    WorldTransform foot = pose(f, VOVUROV_PART_FOOT_FRONT);
    // Hit boxes are stored as forward and up from the feet, so facing left subtracts x while y
    // stays the same.
    EXPECT_NEAR(foot.position.x, 3.0f - world(mv->hitboxes[far].x), 1e-5f);
    EXPECT_NEAR(foot.position.y, 1.2f + world(mv->hitboxes[far].y), 1e-5f);
    EXPECT_NEAR(foot.position.z, 0.24f, 1e-6f);
    EXPECT_NEAR(foot.scale.x, 0.42f * body.scale.x * 1.4f, 1e-5f);  // a box is active
    // The foot is tipped 0.6 rad about the depth axis, and the sign goes with the facing, so the
    // toe points the same way relative to the kick on both sides.
    EXPECT_NEAR(foot.rotation.z, -sinf(0.3f), 1e-6f);
    // The limb runs from the hip to the foot.
    WorldTransform limb = pose(f, VOVUROV_PART_LIMB);
    EXPECT_TRUE(shown(limb));
    EXPECT_NEAR(limb.scale.x, 0.28f * body.scale.x, 1e-5f);
    // Before the move winds up the limb is hidden (no swing).
    f.action_frame = 1;
    EXPECT_FALSE(shown(pose(f, VOVUROV_PART_LIMB)));
}

TEST(Pose, SwordFollowsItsSwingKeys) {
    // The jab's fourth key (frame 7): blade at 40 degrees, twisted 50, hand at (6, 8.5).
    VovurovSimState f = make_fighter(0, ACTION_ATTACK, 6);
    f.move = MOVE_JAB;
    const VovurovSwing* sw = vovurov_sword_swing(MOVE_JAB);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->keys[3].time, 7.0f);
    const f32 R = world(sim_physics(0)->radius);
    for (i32 facing : {1, -1}) {
        f.facing = facing;
        WorldTransform hand = pose(f, VOVUROV_PART_SWORD_HAND);
        EXPECT_NEAR(hand.position.x, 3.0f + 0.6f * facing, 1e-5f);
        EXPECT_NEAR(hand.position.y, 1.2f + 0.85f, 1e-5f);
        EXPECT_NEAR(hand.position.z, 0.24f, 1e-6f);
        EXPECT_NEAR(hand.scale.y, 0.68f * R, 1e-6f);
        const f32 a = 40.0f * PI / 180.0f, tw = 50.0f * PI / 180.0f;
        WorldTransform blade = pose(f, VOVUROV_PART_SWORD_BLADE);
        // A part's position is its middle, so the blade lies half of its 1.2 m from the hand. The
        // twist turns the upward share into depth: 0.6 * sin 40 = 0.386 splits into 0.386 * cos 50
        // = 0.248 up and 0.386 * sin 50 = 0.295 toward the viewer. Facing mirrors x alone.
        EXPECT_NEAR(blade.position.x, hand.position.x + 0.6f * cosf(a) * facing, 1e-4f);
        EXPECT_NEAR(blade.position.y, hand.position.y + 0.6f * sinf(a) * cosf(tw), 1e-4f);
        EXPECT_NEAR(blade.position.z, 0.24f + 0.6f * sinf(a) * sinf(tw), 1e-4f);
        EXPECT_NEAR(blade.scale.y, 1.2f, 1e-4f);
        // The swing table drives the blade: no ghosts.
        EXPECT_FALSE(shown(pose(f, VOVUROV_PART_BLADE_TRAIL_1)));
    }
    // Beyond the last key the blade lies along its rest direction.
    f.facing = 1;
    f.action_frame = 40;
    WorldTransform hand = pose(f, VOVUROV_PART_SWORD_HAND), blade = pose(f, VOVUROV_PART_SWORD_BLADE);
    // The rest direction comes from the default sword knobs, angle 2.44 and tilt 0.35: x is
    // -sin(2.44) * cos(0.35) = -0.6063 and y is cos(2.44) = -0.7638. The remainder, about 0.22,
    // points into the depth, which is why these two alone don't make a unit vector.
    EXPECT_NEAR(blade.position.x - hand.position.x, 0.6f * -0.606304f, 1e-4f);
    EXPECT_NEAR(blade.position.y - hand.position.y, 0.6f * -0.7638153f, 1e-4f);
    // A special follows the hit boxes, with ghosts while a box is active.
    f = make_fighter(0, ACTION_SPECIAL, 5);
    f.move = 21;
    EXPECT_TRUE(shown(pose(f, VOVUROV_PART_BLADE_TRAIL_2)));
    EXPECT_NEAR(pose(f, VOVUROV_PART_BLADE_TRAIL_2).scale.x, 0.396f * R, 1e-6f);
}

TEST(Pose, CapeHangsAtRestAndLiftsInAFall) {
    VovurovSimState f = make_fighter(0, ACTION_WAIT, 0);
    // The shoulder line is 0.22 of the posed body height above its middle. It is computed again
    // after the state changes, because the fall poses the body differently.
    const f32 shoulder = pose(f, VOVUROV_PART_BODY).position.y + 0.22f * 2.0f * pose(f, VOVUROV_PART_BODY).scale.y;
    for (u32 part = VOVUROV_PART_CAPE_TOP; part <= VOVUROV_PART_CAPE_BOTTOM; part++)
        EXPECT_LT(pose(f, part).position.y, shoulder) << part;
    f = make_fighter(0, ACTION_FALL, 10);
    // Falling at the character's own top speed while moving at its run speed brings the sweep to
    // its full value of 1, so the cape is tested at the end of its range.
    f.vy = -sim_physics(0)->max_fall;
    f.vx = sim_physics(0)->run_max;
    EXPECT_EQ(knobs_of(f).sweep, 1.0f);
    WorldTransform body = pose(f, VOVUROV_PART_BODY);
    EXPECT_GT(pose(f, VOVUROV_PART_CAPE_BOTTOM).position.y, body.position.y + 0.22f * 2.0f * body.scale.y);
}

// Every part of every state, alone and with the whole fighter: finite, unit
// rotations, no negative scale, and the batch agrees with the single part.
TEST(Pose, EveryPartOfEveryStateIsFinite) {
    // Only these actions are run through every move; all others get just -1 and 0, which keeps the
    // number of combinations down. An action that starts to use its move has to be added here to
    // be covered.
    const i32 move_actions[] = {ACTION_ATTACK,     ACTION_ATTACK_AIR, ACTION_SPECIAL,      ACTION_SPECIAL_AIR,
                                ACTION_CLIFF_ATTACK, ACTION_DOWN_ATTACK, ACTION_CATCH,     ACTION_CATCH_ATTACK,
                                ACTION_THROW,      ACTION_THROWN};
    VovurovSimState partner = make_fighter(1, ACTION_THROW, 6);
    partner.move = MOVE_DTHROW;
    u64 checked = 0;
    // Both ends of the range lie outside the action table, and character 9 lies outside the
    // character table, so the fallbacks go through the same checks.
    for (i32 action = -1; action <= ACTION_COUNT; action++) {
        b32 uses_moves = 0;
        for (i32 a : move_actions) uses_moves |= a == action;
        for (i32 move = -1; move < (uses_moves ? SIM_MOVE_COUNT : 1); move++) {
            for (i32 character : {0, 1, 2, 3, 4, 5, 6, 9}) {
                for (i32 frame : {-1, 0, 5, 13, 30, 70}) {
                    VovurovSimState f = make_fighter(character, action, frame);
                    f.move = move;
                    f.move_air = action == ACTION_SPECIAL_AIR;
                    f.facing = (frame & 1) ? -1 : 1;
                    f.vx = FX(2) * f.facing;
                    f.vy = -FX(1);
                    f.kb_vx = -FX(3);
                    // Each frame value also switches on one special condition: 5 has hitlag, 13
                    // intangibility, 30 a held item, 0 a ledge, and 70 no ground with a shield
                    // above its maximum. Changing the list of frames silently drops the condition
                    // tied to the value removed.
                    f.hitlag = frame == 5 ? 3 : 0;
                    f.intangible = frame == 13 ? 4 : 0;
                    f.charge = 12;
                    f.held_item = frame == 30 ? 5 : 0;
                    f.ledge = frame == 0 ? 1 : -1;
                    f.ground = frame == 70 ? -1 : 0;
                    f.dir_x = FX(1) / 2;
                    f.dir_y = FX(1);
                    f.shield = frame == 70 ? FX(200) : FX(3);
                    WorldTransform all[VOVUROV_POSED_PART_COUNT];
                    vovurov_pose_fighter(&f, &partner, sim_physics(character), 1234, 77, all);
                    for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) {
                        WorldTransform t = vovurov_pose_part(&f, &partner, sim_physics(character), part, 1234, 77);
                        // The comparison is byte by byte, so even 0.0 against -0.0 counts as a
                        // difference: the whole-fighter call must do the same arithmetic as the
                        // single part, not merely come close.
                        if (memcmp(&t, &all[part], sizeof(t)) != 0) {
                            ADD_FAILURE() << "the whole fighter's part " << part << " differs from the part alone (action "
                                          << action << " move " << move << " character " << character << ")";
                            // One fault would repeat over a great many combinations, so the test
                            // ends at the first one, with the values that identify it.
                            return;
                        }
                        const f32 v[] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                                         t.rotation.z, t.rotation.w, t.scale.x,    t.scale.y,    t.scale.z};
                        b32 finite = 1;
                        for (f32 x : v) finite &= isfinite(x) ? 1 : 0;
                        const f32 q = t.rotation.x * t.rotation.x + t.rotation.y * t.rotation.y +
                                      t.rotation.z * t.rotation.z + t.rotation.w * t.rotation.w;
                        // Hidden parts go through this too, so a part of zero scale must still
                        // carry a unit rotation and finite numbers.
                        if (!finite || fabsf(q - 1.0f) > 1e-3f || t.scale.x < 0.0f || t.scale.y < 0.0f ||
                            t.scale.z < 0.0f) {
                            ADD_FAILURE() << "action " << action << " move " << move << " character " << character
                                          << " frame " << frame << " part " << part << ": position (" << t.position.x
                                          << ", " << t.position.y << ", " << t.position.z << ") |q|^2 " << q
                                          << " scale (" << t.scale.x << ", " << t.scale.y << ", " << t.scale.z << ")";
                            return;
                        }
                        checked++;
                    }
                }
            }
        }
    }
    // Keeps the test from passing without having looked at anything, should one of the loops
    // become empty.
    EXPECT_GT(checked, 0u);
}

TEST(Pose, AttackStyleTable) {
    // Character 2 takes character 1's styles but for moves 5 and 12.
    for (i32 move = 0; move < SIM_MOVE_COUNT; move++) {
        if (move == 5 || move == 12) continue;
        // Styles are compared as raw bytes, so every field has to match, including any added
        // later.
        EXPECT_EQ(memcmp(vovurov_attack_style(1, move), vovurov_attack_style(2, move), sizeof(VovurovAttackStyle)), 0)
            << move;
    }
    struct Case {
        i32 character, move;
        u8 kind, trail;
        f32 spin, twist, squash, lean;
    };
    // Columns are character, move, kind, trail, spin, twist, squash and lean. The two moves where
    // character 2 differs from character 1 are rows here, so the exceptions skipped above are
    // checked by value.
    const Case cases[] = {
        {0, 5, 0, 0, 0, 0, 0, 0},         {1, 12, 5, 0, 0, 3, 0, 3},       {2, 5, 0, 0, 0, 0, 0, -0.35f},
        {2, 12, 5, 0, 0, 0, 1.1f, 0.25f}, {3, 9, 3, 2, 0, 0, 0.85f, -0.25f}, {3, 25, 2, 1, 0, 0, 0, 0},
        {4, 26, 3, 0, -1, 0, 0, 0},       {5, 8, 6, 0, 0, 0, 1.12f, 0},    {6, 7, 6, 0, 0, 3, 0.7f, 0},
        {6, 27, 2, 0, 0, 0, 0, 0},        {6, 2, 0, 0, 0, 0, 0, 0},        {4, 31, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const VovurovAttackStyle* s = vovurov_attack_style(c.character, c.move);
        EXPECT_EQ(s->kind, c.kind) << c.character << "/" << c.move;
        EXPECT_EQ(s->trail_style, c.trail) << c.character << "/" << c.move;
        EXPECT_EQ(s->spin_turns, c.spin) << c.character << "/" << c.move;
        EXPECT_EQ(s->twist_turns, c.twist) << c.character << "/" << c.move;
        EXPECT_EQ(s->squash, c.squash) << c.character << "/" << c.move;
        EXPECT_EQ(s->lean, c.lean) << c.character << "/" << c.move;
    }
    // Both indices are checked at their ends: an unknown character or a move of -1 still returns a
    // readable style, of kind 0, which callers use without testing for null.
    EXPECT_EQ(vovurov_attack_style(7, 1)->kind, 0);
    EXPECT_EQ(vovurov_attack_style(1, -1)->kind, 0);
    EXPECT_EQ(vovurov_sword_swing(13), nullptr);
    EXPECT_EQ(vovurov_sword_swing(7)->key_count, 10u);
    EXPECT_FLOAT_EQ(vovurov_ear_length(2), 0.22f);
}

TEST(Pose, HandsOnLedgesThrowsAndRaisedBlades) {
    // Hanging: the sword hand holds the stage's ledge.
    VovurovSimState f = make_fighter(2, ACTION_CLIFF_WAIT, 8);
    f.ledge = 1;
    f.stage = 3;
    const StageLedge& ledge = sim_stage(3)->ledges[1];
    WorldTransform body = pose(f, VOVUROV_PART_BODY);
    WorldTransform hand = pose(f, VOVUROV_PART_SWORD_HAND);
    // The fighter is left at x = 3.0 and not moved to the ledge, so the hand's place can only come
    // from the stage's ledge record.
    EXPECT_NEAR(hand.position.x, world(ledge.x), 1e-5f);
    EXPECT_NEAR(hand.position.y, world(ledge.y), 1e-5f);
    EXPECT_NEAR(hand.position.z, 0.24f * body.scale.x + 1.5f, 1e-5f);
    EXPECT_EQ(hand.rotation.w, 1.0f);
    EXPECT_NEAR(body.position.y, 1.2f + 0.25f * world(sim_physics(2)->height), 1e-5f);  // hanging hip

    // A back throw at its release carries the free hand 2.7 R behind.
    VovurovSimState t = make_fighter(1, ACTION_THROW, 0);
    t.move = MOVE_BTHROW;
    const VovurovMove* mv = sim_move_get(1, MOVE_BTHROW, 0);
    const f32 H = world(sim_physics(1)->height), R = world(sim_physics(1)->radius);
    // One frame before the first hit box starts, which the lead turns into the release itself,
    // where the curve is 1 and the hand has gone its full way.
    t.action_frame = mv->hitboxes[0].start - 1;
    for (i32 facing : {1, -1}) {
        t.facing = facing;
        WorldTransform free = pose(t, VOVUROV_PART_FREE_HAND);
        // The hand begins 1.5 R in front and is carried 2.7 R back, which leaves it 1.2 R behind
        // the fighter's middle, on the side away from its facing.
        EXPECT_NEAR(free.position.x, 3.0f + (1.5f - 2.7f) * R * facing, 1e-5f);
        EXPECT_NEAR(free.position.y, 1.2f + 0.73f * H + 0.15f * H, 1e-5f);
        EXPECT_NEAR(free.position.z, 0.6f * R, 1e-6f);
    }

    // The kicking foot rests at its rest point before the wind-up, unboosted; in the air at the
    // point itself, from the ground on the floor (the point, 0.04 H up, lies in it).
    VovurovSimState k = make_fighter(1, ACTION_ATTACK, -1);
    k.move = MOVE_FTILT;
    // Being airborne switches off the correction that keeps soles out of the floor, so the bare
    // rest point becomes visible; setting the ground again below brings it back.
    k.ground = -1;
    WorldTransform foot = pose(k, VOVUROV_PART_FOOT_FRONT);
    EXPECT_NEAR(foot.position.x, 3.0f + 0.3f * R, 1e-5f);
    EXPECT_NEAR(foot.position.y, 1.2f + 0.04f * H, 1e-5f);
    EXPECT_NEAR(foot.position.z, 0.15f, 1e-6f);
    EXPECT_NEAR(foot.scale.x, 0.42f * pose(k, VOVUROV_PART_BODY).scale.x, 1e-5f);
    k.ground = 0;
    foot = pose(k, VOVUROV_PART_FOOT_FRONT);
    EXPECT_NEAR(foot.position.x, 3.0f + 0.3f * R, 1e-5f);
    EXPECT_NEAR(lowest_point(foot, false), 1.2f, 1e-5f);
    // Confirms that the floor really raised the foot: half its thickness is more than 0.04 H, so
    // at the bare rest point its sole would be below 1.2.
    EXPECT_GT(foot.position.y, 1.2f + 0.04f * H);

    // After its last hit box the sword's rising special holds the blade up.
    VovurovSimState s = make_fighter(0, ACTION_SPECIAL_AIR, 25);
    s.move = MOVE_UP_SPECIAL;
    s.facing = -1;
    const f32 H0 = world(sim_physics(0)->height);
    WorldTransform sword_hand = pose(s, VOVUROV_PART_SWORD_HAND), blade = pose(s, VOVUROV_PART_SWORD_BLADE);
    EXPECT_NEAR(sword_hand.position.x, 3.0f - 0.15f * H0, 1e-5f);
    EXPECT_NEAR(sword_hand.position.y, 1.2f + 0.82f * H0, 1e-5f);
    EXPECT_NEAR(blade.position.x, 3.0f - 0.175f * H0, 1e-5f);
    EXPECT_NEAR(blade.position.y, 1.2f + 1.16f * H0, 1e-5f);
    // Hand and blade middle are (0.025, 0.34) H0 apart, which is half the blade, so the whole
    // measures (0.05, 0.68) H0, about 0.682 H0. The blade thus starts at the hand and ends 1.5 H0
    // above the feet.
    EXPECT_NEAR(blade.scale.y, hypotf(0.05f * H0, 0.68f * H0), 1e-5f);
}

// On a ledge the body hangs in front of the stage, its top at the ledge, and every part goes with it:
// the eyes and the headband sit on the body's head, the sword hand holds the ledge, and nothing stays
// behind on the stage. Every character, both ledges, catching and waiting.
TEST(Pose, PartsHangWithTheBodyOnALedge) {
    const i32 stage = 3;
    struct Hold {
        i32 action, frame;
    };
    const Hold holds[] = {{ACTION_CLIFF_CATCH, 0}, {ACTION_CLIFF_CATCH, 7}, {ACTION_CLIFF_WAIT, 20}};
    for (i32 character = 0; character < SIM_CHARACTER_COUNT; character++) {
        const VovurovPhysics* ph = sim_physics(character);
        const f32 H = world(ph->height), R = world(ph->radius);
        for (i32 l = 0; l < 2; l++) {
            const StageLedge& ledge = sim_stage(stage)->ledges[l];
            for (const Hold& hold : holds) {
                // Where the simulation puts a fighter that catches this ledge.
                VovurovSimState f = make_fighter(character, hold.action, hold.frame);
                f.stage = stage;
                f.ledge = l;
                // The fighter looks back at the stage, against the ledge's outward direction, so
                // the left and right ledges test both facings.
                f.facing = -ledge.outward;
                f.ground = -1;
                f.x = ledge.hang_x;
                // The feet hang three quarters of the height below the ledge. With the hip 0.25 H
                // above them the body's middle is 0.5 H below it, and half a body more reaches the
                // ledge. The product comes before the division to keep the fraction.
                f.y = ledge.y - ph->height * 3 / 4;
                const std::string what = "character " + std::to_string(character) + " ledge " + std::to_string(l) +
                                         " action " + std::to_string(hold.action);
                WorldTransform all[VOVUROV_POSED_PART_COUNT];
                vovurov_pose_fighter(&f, nullptr, ph, 90, 90, all);
                const WorldTransform& body = all[VOVUROV_PART_BODY];
                const f32 r = body.scale.x, h = 2.0f * body.scale.y, facing = (f32)f.facing;
                const vec3 centre = body.position;
                // Hanging: hip 0.25 H above the fighter's feet, 0.5 R + 1.5 toward the viewer, so the
                // top of the body (h / 2 above its centre) comes to the ledge.
                EXPECT_NEAR(centre.x, world(ledge.hang_x), 1e-5f) << what;
                EXPECT_NEAR(centre.y, world(f.y) + 0.25f * H, 1e-5f) << what;
                EXPECT_NEAR(centre.z, 0.5f * R + 1.5f, 1e-5f) << what;
                // The tolerance is wider here because h is the posed height, which squash and
                // breathing move a little away from H.
                EXPECT_NEAR(centre.y + 0.5f * h, world(ledge.y), 0.05f * H) << what;
                // The head's parts on the body: its centre plus the body's turn of their offsets.
                const quat q = {body.rotation.x, body.rotation.y, body.rotation.z, body.rotation.w};
                struct OnBody {
                    u32 part;
                    vec3 local;  // (forward, up, depth) before the body's turn
                };
                const OnBody head[] = {
                    {VOVUROV_PART_EYE_FRONT, vec3{0.45f * r * facing, 0.25f * h, 0.13f * r}},
                    {VOVUROV_PART_EYE_BACK, vec3{0.45f * r * facing, 0.25f * h, -0.13f * r}},
                    {VOVUROV_PART_HEADBAND, vec3{0.0f, 0.34f * h, 0.0f}},
                };
                for (const OnBody& o : head) {
                    if (!shown(all[o.part])) {
                        // Of the three parts only the headband may be hidden, and only for a
                        // character whose flag says it has none; a missing eye fails here instead
                        // of being skipped.
                        EXPECT_EQ(o.part, (u32)VOVUROV_PART_HEADBAND) << what;
                        EXPECT_FALSE(vovurov_part_flag(character, VOVUROV_FLAG_HEADBAND)) << what;
                        continue;
                    }
                    // The offset already carries the facing in its x, and the body's rotation is
                    // applied on top. Parts that kept to the upright body would miss these
                    // positions as soon as it leans or turns.
                    const vec3 off = quat_rotate(q, o.local);
                    EXPECT_NEAR(all[o.part].position.x, centre.x + off.x, 1e-5f) << what << " part " << o.part;
                    EXPECT_NEAR(all[o.part].position.y, centre.y + off.y, 1e-5f) << what << " part " << o.part;
                    EXPECT_NEAR(all[o.part].position.z, centre.z + off.z, 1e-5f) << what << " part " << o.part;
                }
                // The sword hand on the ledge, at the body's depth.
                const WorldTransform& hand = all[VOVUROV_PART_SWORD_HAND];
                EXPECT_NEAR(hand.position.x, world(ledge.x), 1e-5f) << what;
                EXPECT_NEAR(hand.position.y, world(ledge.y), 1e-5f) << what;
                EXPECT_NEAR(hand.position.z, 0.24f * r + 1.5f, 1e-5f) << what;
                // Nothing that shows is left behind: every part lies within a body height of the centre.
                for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) {
                    if (!shown(all[part])) continue;
                    const vec3 p = all[part].position;
                    const f32 dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
                    // The hanging body is 1.5 m and more nearer to the viewer than the stage
                    // plane, so a part that missed this shift would tend to end up farther away
                    // than one body height.
                    EXPECT_LE(sqrtf(dx * dx + dy * dy + dz * dz), h) << what << " part " << part;
                }
            }
        }
    }
}
