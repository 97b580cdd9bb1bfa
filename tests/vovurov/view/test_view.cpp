// The fighter view without a renderer: part table, colours, blending between the two match states,
// projectile parts, the entities it spawns and its system on one and several lanes.
#include <math.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/pose.h"
#include "src/vovurov/view/view.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

namespace {

WorldTransform transform(vec3 p, EcsQuat q, vec3 s) { return WorldTransform{p, q, s}; }

// Position and scale are compared axis by axis, the rotation through its dot product, since the
// two quaternions may differ in sign. what labels a failure, as the callers run this in loops.
void expect_transform_eq(const WorldTransform& a, const WorldTransform& b, f32 tol, const std::string& what) {
    EXPECT_NEAR(a.position.x, b.position.x, tol) << what;
    EXPECT_NEAR(a.position.y, b.position.y, tol) << what;
    EXPECT_NEAR(a.position.z, b.position.z, tol) << what;
    EXPECT_NEAR(a.scale.x, b.scale.x, tol) << what;
    EXPECT_NEAR(a.scale.y, b.scale.y, tol) << what;
    EXPECT_NEAR(a.scale.z, b.scale.z, tol) << what;
    // q and -q are one rotation.
    const f32 dot = a.rotation.x * b.rotation.x + a.rotation.y * b.rotation.y + a.rotation.z * b.rotation.z +
                    a.rotation.w * b.rotation.w;
    // For unit quaternions the dot is the cosine of half the angle between them, so tol is not an
    // angle here: 1e-5 lets through a difference of about 0.009 rad. With a tol of 0 the dot has
    // to come out as exactly 1 or -1.
    EXPECT_NEAR(fabsf(dot), 1.0f, tol) << what;
}

// A match with both fighters standing apart; previous is a tick older with P1 elsewhere.
FightSimView two_states() {
    FightSimView v;
    // Clears everything the lines below don't set, alpha and both projectile tables included, so a
    // test starts from known values and changes only what it is about.
    memset(&v, 0, sizeof v);
    sim_reset(&v.current, 1, 0);
    v.current.fighters[0].character = 3;
    v.current.fighters[1].character = 5;
    v.current.fighters[0].x = -FX(12);
    v.current.fighters[1].x = FX(15);
    v.current.fighters[0].action = ACTION_WALK;
    v.current.fighters[0].action_frame = 8;
    v.current.frame = 40;
    // Has to come after current is filled in and before previous is edited: the two states then
    // differ only in the frame, P1's x and P1's action frame. A field added to current below this
    // line would differ between the states as well.
    v.previous = v.current;
    v.previous.frame = 39;
    // P1 moves from -14 to -12 simulation units, which is 0.2 world units at ten to one. That is
    // far below the two units at which blending stops, so this pair blends.
    v.previous.fighters[0].x = -FX(14);
    v.previous.fighters[0].action_frame = 7;
    // Each player has a pose clock for each state. Here they simply equal the match frames, 40 and
    // 39.
    v.pose_clock[0] = v.pose_clock[1] = 40;
    v.pose_clock_prev[0] = v.pose_clock_prev[1] = 39;
    return v;
}

// The expected pose of one part in one state, taken straight from the pose code without any
// blending; the tests hold vovurov_part_transform against it. The clock must belong to the same
// state as m: pose_clock for current, pose_clock_prev for previous.
WorldTransform posed(const MatchState& m, u32 player, u32 part, u32 clock) {
    // A grab partner outside 0 and 1 means there is none and becomes a null pointer, so the
    // fighter table is never indexed with it.
    const VovurovSimState* f = &m.fighters[player];
    const VovurovSimState* partner =
        f->grab_partner == 0 || f->grab_partner == 1 ? &m.fighters[f->grab_partner] : nullptr;
    return vovurov_pose_part(f, partner, sim_physics(f->character), part, clock, m.frame);
}

// Where the asset system looks for a document: below "cooked/", as ".qva".
std::string cooked(const char* path) {
    const std::string p(path);
    // Drops the last four characters, which takes ".qvt" and ".qva" alike:
    // "vovurov/materials/p1_mat.qvt" becomes "cooked/vovurov/materials/p1_mat.qva". The path has
    // to end in an extension of that length.
    return "cooked/" + p.substr(0, p.size() - 4) + ".qva";
}

// Calls fn with every entity that carries a VovurovView.
template <typename Fn>
void each_part(EcsWorld* w, Fn fn) {
    static const EcsTerm terms[] = {EcsIn(VovurovView)};
    EcsQuery q;
    ecs_query_init(&q, w, terms, 1);
    EcsIter it;
    ecs_iter_init(&it, &q);
    // The entities may be spread over several tables, so the outer loop steps through tables and
    // the inner one through the rows of each. The column has to be bound anew for every table.
    while (ecs_iter_next_table_uncached(&it)) {
        void* col[1];
        ecs_iter_bind_columns(&it, terms, 1, col);
        const VovurovView* v = (const VovurovView*)col[0];
        // fn gets the entity and its component straight from the bound column; the callers use the
        // reference only during the call.
        for (u32 i = 0; i < it.count; ++i) fn(it.entities[i], v[i]);
    }
}

}  // namespace

TEST(VovurovView, PartTableNamesModelsAndMaterials) {
    struct Row {
        u32 part;
        const char* name;
        const char* model;
        const char* p1;
        const char* p2;
    };
    // A sample of the table, including its first and last part. Body, tail, shield, held item and
    // projectiles have a material for each player; the other rows expect the same one for both.
    const Row rows[] = {
        {0, "Body", "engine/primitives/capsule/capsule.qva", "vovurov/materials/p1_mat.qvt", "vovurov/materials/p2_mat.qvt"},
        {1, "EyeFront", "engine/primitives/sphere/sphere.qva", "vovurov/materials/eyes_mat.qvt",
         "vovurov/materials/eyes_mat.qvt"},
        {3, "Headband", "engine/primitives/cylinder/cylinder.qva", "vovurov/materials/headband_mat.qvt",
         "vovurov/materials/headband_mat.qvt"},
        {13, "SwordHilt", "engine/primitives/cube/cube.qva", "vovurov/materials/hilt_mat.qvt",
         "vovurov/materials/hilt_mat.qvt"},
        {17, "ShieldBubble", "engine/primitives/sphere/sphere.qva", "vovurov/materials/shield_p1_mat.qvt",
         "vovurov/materials/shield_p2_mat.qvt"},
        {18, "IntangibleFlash", "engine/primitives/sphere/sphere.qva", "vovurov/materials/flash_mat.qvt",
         "vovurov/materials/flash_mat.qvt"},
        {24, "Tail", "engine/primitives/capsule/capsule.qva", "vovurov/materials/p1_mat.qvt", "vovurov/materials/p2_mat.qvt"},
        {34, "Reflector", "engine/primitives/cylinder/cylinder.qva", "vovurov/materials/shine_mat.qvt",
         "vovurov/materials/shine_mat.qvt"},
        {35, "HeldItem", "engine/primitives/cube/cube.qva", "vovurov/materials/proj_p1_mat.qvt",
         "vovurov/materials/proj_p2_mat.qvt"},
        {36, "Projectile1", "engine/primitives/cube/cube.qva", "vovurov/materials/proj_p1_mat.qvt",
         "vovurov/materials/proj_p2_mat.qvt"},
        {41, "Projectile6", "engine/primitives/cube/cube.qva", "vovurov/materials/proj_p1_mat.qvt",
         "vovurov/materials/proj_p2_mat.qvt"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(vovurov_part_name(r.part), r.name);
        EXPECT_STREQ(vovurov_part_model(r.part), r.model) << r.name;
        EXPECT_STREQ(vovurov_part_material(r.part, 0), r.p1) << r.name;
        EXPECT_STREQ(vovurov_part_material(r.part, 1), r.p2) << r.name;
    }
    // Part 41 is the last, so 42 is the first index past the table, and 0xffffffff would show up a
    // bound checked as a signed number. Names fall back to printable text, while models and
    // materials give null, which a caller has to check for.
    EXPECT_STREQ(vovurov_part_name(42), "Unknown");
    EXPECT_STREQ(vovurov_part_name(0xffffffffu), "Unknown");
    EXPECT_EQ(vovurov_part_model(42), nullptr);
    EXPECT_EQ(vovurov_part_material(42, 0), nullptr);
}

TEST(VovurovView, CostumeColoursClampToCostumeZeroAndTheShieldIsLightened) {
    const ColorF32 zero = costume_color(0);
    // Every costume outside the table gives costume 0, not the nearest valid one: 6 does not
    // become 5. The comparison is on bytes because the fallback has to be the very same colour,
    // not a close one.
    for (i32 costume : {6, 7, -1, 1000}) {
        const ColorF32 c = costume_color(costume);
        EXPECT_EQ(memcmp(&c, &zero, sizeof c), 0) << costume;
    }
    EXPECT_FLOAT_EQ(zero.r, 0.85f);
    EXPECT_FLOAT_EQ(zero.a, 1.0f);
    const ColorF32 blue = costume_color(1);
    EXPECT_FLOAT_EQ(blue.b, 0.90f);

    // The shield has an alpha of its own, 0.23, where costume 0 is opaque at 1.0. The out-of-range
    // fallback holds for shields too, as 7 and 0 have to match below.
    const ColorF32 shield = costume_shield_color(5);
    EXPECT_NEAR(shield.r, 0.9545f, 1e-6f);
    EXPECT_NEAR(shield.g, 0.948f, 1e-6f);
    EXPECT_NEAR(shield.b, 0.922f, 1e-6f);
    EXPECT_FLOAT_EQ(shield.a, 0.23f);
    const ColorF32 shield7 = costume_shield_color(7), shield0 = costume_shield_color(0);
    EXPECT_EQ(memcmp(&shield7, &shield0, sizeof shield0), 0);

    // int(255 x channel) & 255: 0.85 -> 216, 0.18 -> 45, 0.14 -> 35.
    const CostumeRgba8 b = costume_color_rgba8(0);
    // The channels are cut off, not rounded: 255 x 0.85 is 216.75, 255 x 0.18 is 45.9 and 255 x
    // 0.14 is 35.7. Rounding would give 217, 46 and 36, so these three values tell the two apart.
    EXPECT_EQ(b.r, 216);
    EXPECT_EQ(b.g, 45);
    EXPECT_EQ(b.b, 35);
    EXPECT_EQ(b.a, 255);
    const CostumeRgba8 b7 = costume_color_rgba8(7);
    EXPECT_EQ(memcmp(&b7, &b, sizeof b), 0);
    const CostumeRgba8 b4 = costume_color_rgba8(4);  // 0.17, 0.17, 0.22
    EXPECT_EQ(b4.r, 43);
    EXPECT_EQ(b4.b, 56);
}

TEST(VovurovView, ProjectileColoursByCharacter) {
    struct Row {
        i32 character;
        ColorF32 color, emission;
    };
    // Characters 2, 4 and 6 have colours of their own; the others tried, -1 and 9 among them,
    // share one red. Emission is separate from colour: it equals the colour for 2, is dimmer for 4
    // and is black for 6, which therefore doesn't glow.
    const Row rows[] = {
        {2, {1.0f, 0.12f, 0.42f, 1.0f}, {1.0f, 0.12f, 0.42f, 1.0f}},
        {4, {0.86f, 0.90f, 0.97f, 1.0f}, {0.25f, 0.27f, 0.30f, 1.0f}},
        {6, {0.95f, 0.94f, 0.86f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {0, {1.0f, 0.22f, 0.18f, 1.0f}, {1.0f, 0.22f, 0.18f, 1.0f}},
        {5, {1.0f, 0.22f, 0.18f, 1.0f}, {1.0f, 0.22f, 0.18f, 1.0f}},
        {9, {1.0f, 0.22f, 0.18f, 1.0f}, {1.0f, 0.22f, 0.18f, 1.0f}},
        {-1, {1.0f, 0.22f, 0.18f, 1.0f}, {1.0f, 0.22f, 0.18f, 1.0f}},
    };
    for (const Row& r : rows) {
        ColorF32 c, e;
        projectile_colors(r.character, &c, &e);
        EXPECT_EQ(memcmp(&c, &r.color, sizeof c), 0) << r.character;
        EXPECT_EQ(memcmp(&e, &r.emission, sizeof e), 0) << r.character;
    }
}

TEST(VovurovView, ActionEnteredOnAChangeOrARestart) {
    struct Row {
        i32 prev_action, prev_frame, next_action, next_frame;
        b32 entered;
    };
    // The action asked about is ACTION_LANDING throughout. Staying in it counts as a new entry
    // only if the frame number went down, as in 6 to 0; an equal frame must not count, or a
    // fighter held in hitlag would enter the action again on every tick.
    const Row rows[] = {
        {ACTION_WAIT, 5, ACTION_LANDING, -1, 1},     // changed into it
        {ACTION_LANDING, 3, ACTION_LANDING, 4, 0},   // still in it
        {ACTION_LANDING, 3, ACTION_LANDING, 3, 0},   // the same frame (hitlag)
        {ACTION_LANDING, 6, ACTION_LANDING, 0, 1},   // restarted
        {ACTION_LANDING, 6, ACTION_WAIT, 0, 0},      // left it
        {ACTION_WAIT, 6, ACTION_WALK, 0, 0},         // another action
    };
    for (const Row& r : rows) {
        VovurovSimState prev = {}, next = {};
        prev.action = r.prev_action;
        prev.action_frame = r.prev_frame;
        next.action = r.next_action;
        next.action_frame = r.next_frame;
        // Compared for equality with 0 or 1, so the function has to return exactly those and not
        // just some non-zero value.
        EXPECT_EQ(action_entered(&prev, &next, ACTION_LANDING), r.entered)
            << r.prev_action << "/" << r.prev_frame << " -> " << r.next_action << "/" << r.next_frame;
    }
}

TEST(VovurovView, APartMovingTwoUnitsOrMoreIsNotBlended) {
    const EcsQuat id = {0, 0, 0, 1};
    // The scale is 1 here and 2 in the later transform, so a result shows whether the whole
    // transform was taken over or only its position.
    const WorldTransform before = transform(vec3{1, 1, 0}, id, vec3{1, 1, 1});
    struct Row {
        vec3 now;
        bool blended;
    };
    // The limit itself belongs to the jump: a move of exactly 2 is not blended, one of 1.99 is. At
    // alpha 0.25 the 2.99 row gives x = 1 + 1.99 x 0.25 = 1.4975 and a scale of 1.25, while the
    // other rows give the later transform unchanged.
    const Row rows[] = {
        {vec3{3, 1, 0}, false},         // exactly 2 along x
        {vec3{1, -1, 0}, false},        // exactly 2 along y
        {vec3{1, 1, 2}, false},         // exactly 2 along z
        {vec3{-1, 1, 0}, false},        // exactly 2 to the left
        {vec3{2.99f, 1, 0}, true},      // just under
        {vec3{10, 1, 0}, false},
    };
    for (const Row& r : rows) {
        const WorldTransform now = transform(r.now, id, vec3{2, 2, 2});
        const WorldTransform t = vovurov_transform_blend(&before, &now, 0.25f);
        const WorldTransform want =
            r.blended ? transform(vec3{1 + (r.now.x - 1) * 0.25f, 1 + (r.now.y - 1) * 0.25f, r.now.z * 0.25f}, id,
                                  vec3{1.25f, 1.25f, 1.25f})
                      : now;
        expect_transform_eq(t, want, 1e-6f, std::to_string(r.now.x) + "," + std::to_string(r.now.y));
    }
}

TEST(VovurovView, AQuaternionAndItsNegationBlendAlikeAlongTheShorterArc) {
    // A quaternion holds the sine and cosine of half its angle, hence 0.5 for a turn of 1 rad.
    const f32 h = 0.5f;  // a 1 rad turn about +y
    const WorldTransform before = transform(vec3{0, 0, 0}, EcsQuat{0, 0, 0, 1}, vec3{1, 1, 1});
    const WorldTransform now = transform(vec3{0, 0, 0}, EcsQuat{0, sinf(h), 0, cosf(h)}, vec3{1, 1, 1});
    // The same rotation with all signs turned. Its dot with the identity is -cos(0.5), about
    // -0.88, so a blend that ignored the sign would go the long way round.
    const WorldTransform now_neg = transform(vec3{0, 0, 0}, EcsQuat{0, -sinf(h), 0, -cosf(h)}, vec3{1, 1, 1});
    for (f32 a : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const WorldTransform t = vovurov_transform_blend(&before, &now, a);
        const WorldTransform u = vovurov_transform_blend(&before, &now_neg, a);
        const f32 dot = t.rotation.x * u.rotation.x + t.rotation.y * u.rotation.y + t.rotation.z * u.rotation.z +
                        t.rotation.w * u.rotation.w;
        EXPECT_NEAR(fabsf(dot), 1.0f, 1e-6f) << a;
        // The blend turns no further than the turn itself (the shorter arc) and stays unit length.
        EXPECT_GE(fabsf(t.rotation.w), cosf(h) - 1e-6f) << a;
        EXPECT_NEAR(t.rotation.x * t.rotation.x + t.rotation.y * t.rotation.y + t.rotation.w * t.rotation.w, 1.0f,
                    1e-5f);
    }
    // Opposite quaternions that cancel out at one half: the identity, not a NaN.
    const WorldTransform flip = transform(vec3{0, 0, 0}, EcsQuat{0, 0, 0, -1}, vec3{1, 1, 1});
    // Normalising a quaternion of length zero would divide by zero. The blend has to return the
    // identity instead, since a NaN would spread into everything computed from the transform.
    const WorldTransform zero_q = transform(vec3{0, 0, 0}, EcsQuat{0, 0, 0, 0}, vec3{1, 1, 1});
    const WorldTransform z = vovurov_transform_blend(&zero_q, &zero_q, 0.5f);
    EXPECT_EQ(z.rotation.w, 1.0f);
    EXPECT_EQ(z.rotation.x, 0.0f);
    // The identity and its negation add up to zero at one half unless one of them is flipped
    // first. Either sign of w is accepted, as both are the same rotation.
    const WorldTransform f = vovurov_transform_blend(&before, &flip, 0.5f);
    EXPECT_NEAR(fabsf(f.rotation.w), 1.0f, 1e-6f);
}

TEST(VovurovView, AlphaZeroShowsThePreviousPoseAndOneTheCurrent) {
    const FightSimView base = two_states();
    for (u32 player = 0; player < 2; player++) {
        // Only the posed parts are covered; projectile parts are not blended and have a test of
        // their own.
        for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) {
            FightSimView v = base;
            const WorldTransform now = posed(v.current, player, part, v.pose_clock[player]);
            const WorldTransform before = posed(v.previous, player, part, v.pose_clock_prev[player]);
            const std::string what = std::string("P") + std::to_string(player + 1) + "/" + vovurov_part_name(part);
            v.alpha = 1.0f;
            expect_transform_eq(vovurov_part_transform(&v, player, part), now, 1e-5f, what + " at 1");
            v.alpha = 0.0f;
            expect_transform_eq(vovurov_part_transform(&v, player, part), before, 1e-5f, what + " at 0");
            // Halfway: the blend of the two poses.
            v.alpha = 0.5f;
            // Matches the plain blend only because two_states shows the same parts in both states.
            // A part visible in just one of them would switch to the current state for any alpha
            // above 0, as the next test checks.
            const WorldTransform half = vovurov_transform_blend(&before, &now, 0.5f);
            expect_transform_eq(vovurov_part_transform(&v, player, part), half, 1e-6f, what + " at 0.5");
        }
    }
    // P1's body stands 0.2 units (two simulation units) further right now than before.
    FightSimView v = base;
    v.alpha = 0.5f;
    const WorldTransform body = vovurov_part_transform(&v, 0, 0);
    const WorldTransform now = posed(v.current, 0, 0, 40);
    // Halfway through a step of 0.2 the body is still 0.1 short of its current place.
    EXPECT_NEAR(body.position.x, now.position.x - 0.1f, 1e-5f);
}

// The tick in which a fighter steps off its rebirth disc, and one in which the disc appears, seen at
// every fraction of it: the disc is the one state's or the other's, never a shrunk slice of it on
// its way to or from the body's centre; the body itself still blends.
TEST(VovurovView, APartShownInOnlyOneStateIsNeverDrawnBetweenThem) {
    const struct {
        const char* what;
        i32 before, now;  // actions of player 1
    } cases[] = {
        {"stepping off the disc", ACTION_REBIRTH, ACTION_FALL},
        {"the disc appearing", ACTION_FALL, ACTION_REBIRTH},
    };
    for (const auto& c : cases) {
        FightSimView v = two_states();
        v.previous.fighters[0].action = c.before;
        v.current.fighters[0].action = c.now;
        v.previous.fighters[0].action_frame = 30;
        v.current.fighters[0].action_frame = c.now == ACTION_REBIRTH ? 0 : 1;
        // Ground and x are made equal in both states, which leaves the action, its frame and a
        // small step in height to tell them apart.
        v.previous.fighters[0].ground = v.current.fighters[0].ground = -1;
        v.previous.fighters[0].x = v.current.fighters[0].x = 0;
        v.previous.fighters[0].y = FX(20);
        // A quarter of a simulation unit is 0.025 world units, so the two-unit rule stays out of
        // this test and the body has to blend.
        v.current.fighters[0].y = FX(20) - FX(1) / 4;  // a first fall step
        const WorldTransform before = posed(v.previous, 0, VOVUROV_PART_REBIRTH_DISC, v.pose_clock_prev[0]);
        const WorldTransform now = posed(v.current, 0, VOVUROV_PART_REBIRTH_DISC, v.pose_clock[0]);
        // Checks the setup: exactly one of the two states may hide the disc, which shows as a
        // scale of 0. If both showed or both hid it, the comparisons below would no longer test
        // the switch.
        ASSERT_NE(before.scale.x == 0.0f, now.scale.x == 0.0f) << c.what;
        for (const f32 a : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f}) {
            v.alpha = a;
            const std::string what = std::string(c.what) + " at " + std::to_string(a);
            // The previous state's disc is seen only at alpha 0; from the first fraction above it
            // the current one counts, visible or hidden. The tolerance is 0 because the pose has
            // to be taken over unchanged, not merely come close.
            expect_transform_eq(vovurov_part_transform(&v, 0, VOVUROV_PART_REBIRTH_DISC), a > 0.0f ? now : before,
                                0.0f, what);
        }
        v.alpha = 0.5f;
        const WorldTransform body = vovurov_part_transform(&v, 0, VOVUROV_PART_BODY);
        const WorldTransform body_now = posed(v.current, 0, VOVUROV_PART_BODY, v.pose_clock[0]);
        const WorldTransform body_before = posed(v.previous, 0, VOVUROV_PART_BODY, v.pose_clock_prev[0]);
        EXPECT_NEAR(body.position.y, 0.5f * (body_before.position.y + body_now.position.y), 1e-5f) << c.what;
    }
}

TEST(VovurovView, ARespawnTwoUnitsAwayShowsTheCurrentPoseAtOnce) {
    FightSimView v = two_states();
    // Moving previous and leaving current alone keeps the expected pose as it is. 20 simulation
    // units are 2 world units, exactly the limit; blended at alpha 0.1, the body would stand 1.8
    // units away from its current place.
    v.previous.fighters[1].x = v.current.fighters[1].x - FX(20);  // 2 world units back
    v.alpha = 0.1f;
    expect_transform_eq(vovurov_part_transform(&v, 1, 0), posed(v.current, 1, 0, v.pose_clock[1]), 1e-6f, "P2 body");
}

// A fighter that moves two units or more in one tick (a far ledge caught, a respawn) is drawn in its
// current state at once, and so is every part of it: a part that only one of the two states shows
// (the intangibility flash that starts with the ledge's catch, or one that ends with the warp) is
// the current state's from the first fraction of the tick, never the previous one's left behind.
TEST(VovurovView, APartShownInOnlyOneStateFollowsAFighterThatJumpsTwoUnits) {
    const struct {
        const char* what;
        i32 before, now;  // P2's intangible frames
    } cases[] = {
        {"the flash starting with the jump", 0, 30},
        {"the flash ending with the jump", 30, 0},
    };
    for (const auto& c : cases) {
        FightSimView v = two_states();
        v.previous.fighters[1].x = v.current.fighters[1].x - FX(25);  // 2.5 world units back
        v.previous.fighters[1].intangible = c.before;
        v.current.fighters[1].intangible = c.now;
        const WorldTransform flash_now = posed(v.current, 1, VOVUROV_PART_INTANGIBLE_FLASH, v.pose_clock[1]);
        const WorldTransform flash_before = posed(v.previous, 1, VOVUROV_PART_INTANGIBLE_FLASH, v.pose_clock_prev[1]);
        // Makes sure that the intangible frames show the flash in one state and hide it in the
        // other, as 0 and 30 are meant to do.
        ASSERT_NE(flash_before.scale.x == 0.0f, flash_now.scale.x == 0.0f) << c.what;
        for (const f32 a : {0.0f, 0.25f, 0.5f, 1.0f}) {
            v.alpha = a;
            const std::string what = std::string(c.what) + " at " + std::to_string(a);
            expect_transform_eq(vovurov_part_transform(&v, 1, VOVUROV_PART_BODY),
                                posed(v.current, 1, VOVUROV_PART_BODY, v.pose_clock[1]), 1e-6f, what + ", body");
            // Alpha 0 expects the current flash as well, unlike the disc above, which still shows
            // the previous state there. The fighter's jump takes precedence over the rule for
            // parts shown in one state.
            expect_transform_eq(vovurov_part_transform(&v, 1, VOVUROV_PART_INTANGIBLE_FLASH), flash_now, 1e-6f,
                                what + ", flash");
        }
    }
}

TEST(VovurovView, ProjectilePartsFollowTheirSlotsAndHideWhenEmpty) {
    MatchState m;
    sim_reset(&m, 1, 0);
    // Each player has six slots in a row, and parts 36 to 41 stand for them: the slot is player x
    // 6 + part - 36. P1's part 38 reads slot 2, and P2's part 37 reads slot 7.
    ProjectileSlot& p = m.projectiles[2];  // P1's third
    p.kind = 1;
    p.x = FX(25);  // 2.5 world units
    p.y = -FX(5);
    p.vx = 0;
    p.vy = FX(3);  // straight up: a quarter turn about +z
    WorldTransform t = vovurov_projectile_pose(&m, 0, 38);
    EXPECT_NEAR(t.position.x, 2.5f, 1e-5f);
    EXPECT_NEAR(t.position.y, -0.5f, 1e-5f);
    EXPECT_EQ(t.position.z, 0.0f);
    // A quarter turn is half of pi, and the quaternion takes half of that again, hence 0.25 x pi.
    EXPECT_NEAR(t.rotation.z, sinf(0.25f * 3.14159265f), 1e-5f);
    EXPECT_NEAR(t.rotation.w, cosf(0.25f * 3.14159265f), 1e-5f);
    EXPECT_FLOAT_EQ(t.scale.x, 1.4f);
    EXPECT_FLOAT_EQ(t.scale.y, 0.07f);

    struct Row {
        i32 kind;
        vec3 scale;
        // Tells where the rotation comes from: the slot's age if true, the direction of its
        // velocity if false.
        bool by_age;
    };
    const Row rows[] = {
        {2, vec3{1.0f, 0.11f, 0.11f}, false},  {3, vec3{0.5f, 0.045f, 0.045f}, false},
        {4, vec3{0.36f, 0.42f, 0.36f}, true},  {5, vec3{0.45f, 0.525f, 0.45f}, true},
        {9, vec3{0.36f, 0.42f, 0.36f}, true},
    };
    for (const Row& r : rows) {
        ProjectileSlot& q = m.projectiles[7];  // P2's second
        // Clears what the previous row left in the slot, so each kind is posed from its own values
        // only.
        q = ProjectileSlot{};
        q.kind = r.kind;
        // Every row gets both a velocity and an age, so a kind that used the wrong one would be
        // caught. At age 4 the spin is -1.2 rad, or -0.6 as a half angle; flying left is a turn of
        // pi, or half of pi as a half angle.
        q.vx = -FX(1);
        q.age = 4;
        const WorldTransform u = vovurov_projectile_pose(&m, 1, 37);
        EXPECT_FLOAT_EQ(u.scale.x, r.scale.x) << r.kind;
        EXPECT_FLOAT_EQ(u.scale.y, r.scale.y) << r.kind;
        EXPECT_FLOAT_EQ(u.scale.z, r.scale.z) << r.kind;
        // Spinning by age: -0.3 rad a tick; flying backwards: a half turn.
        const f32 half = r.by_age ? -0.15f * 4 : 0.5f * 3.14159265f;
        EXPECT_NEAR(u.rotation.z, sinf(half), 1e-5f) << r.kind;
        EXPECT_NEAR(u.rotation.w, cosf(half), 1e-5f) << r.kind;
    }

    // Empty slots, slots beyond the table and posed parts are hidden.
    const struct {
        u32 player, part;
    } hidden[] = {{0, 36}, {1, 36}, {2, 36}, {0, 35}, {0xffffffffu, 40}};
    // Slots 0 and 6 are empty. Player 2 would lead to slot 12, the first past the table, and part
    // 35 lies just below the projectile parts. The last pair tries a huge player index, whose
    // product with six wraps around in 32 bits.
    for (const auto& h : hidden) {
        const WorldTransform u = vovurov_projectile_pose(&m, h.player, h.part);
        EXPECT_EQ(u.scale.x, 0.0f) << h.player << "/" << h.part;
        EXPECT_EQ(u.scale.y, 0.0f);
        EXPECT_EQ(u.rotation.w, 1.0f);
    }

    // A slot emptied this tick hides its part at once, whatever alpha: no blend with the old spot.
    FightSimView v = two_states();
    // Only previous has the projectile; current's slot 2 is still empty. At alpha 0 a posed part
    // would show its previous state, so this is the fraction at which a leftover would be seen.
    v.previous.projectiles[2] = p;
    v.alpha = 0.0f;
    const WorldTransform gone = vovurov_part_transform(&v, 0, 38);
    EXPECT_EQ(gone.scale.x, 0.0f);
    // And a live one is where current has it, not blended from previous.
    v.current.projectiles[2] = p;
    v.previous.projectiles[2].x = 0;
    const WorldTransform live = vovurov_part_transform(&v, 0, 38);
    EXPECT_NEAR(live.position.x, 2.5f, 1e-5f);
}

// Both players' 84 entities, named, hidden until posed, with their parts' models and materials;
// the system then writes every part's transform, on one lane and on four.
TEST(VovurovView, SpawnedPartsAreNamedHiddenAndPosedByTheSystem) {
    // The same checks run in a fresh world for each lane count.
    for (u32 lanes : {1u, 4u}) {
        // Static, so that the lane function can use it without capturing anything and all lanes
        // see the same pointer. Lane 0 sets it anew for every world.
        static FightSimView* view_ptr;
        EcsWorld* w = run_world(lanes, [](EcsWorld* w, u32 lane) {
            // Setup is done by lane 0 alone while the others wait at the first sync.
            if (lane == 0) {
                AssetSystem* assets = ecs_asset_init(w, nullptr);
                ecs_transform_init(w, nullptr);
                const u32 id = ecs_resource_register(w, (u32)sizeof(FightSimView), 16, "FightSimView");
                // The test writes its two states into the world's own resource. The system poses
                // from that same memory, which is why view_ptr can be used for the expected values
                // later on.
                view_ptr = (FightSimView*)ecs_resource_get_or_alloc(w, id);
                *view_ptr = two_states();
                view_ptr->alpha = 0.5f;
                view_ptr->current.projectiles[7].kind = 2;  // P2's second projectile
                view_ptr->current.projectiles[7].x = FX(30);
                vovurov_view_init(w, assets, 0);
                vovurov_view_init(w, assets, 1);

                const EcsRendererIds ids = ecs_renderer_ids(w);
                u32 seen = 0;
                each_part(w, [&](u64 e, const VovurovView& pv) {
                    const VovurovView* v = &pv;
                    seen++;
                    const EntityName* n = (const EntityName*)ecs_get(w, e, ids.entity_name);
                    // A failed ASSERT leaves only this lambda, for this one entity; the walk goes
                    // on with the next. seen is counted before it and stays right.
                    ASSERT_NE(n, nullptr);
                    // The body carries the bare player name, "P1"; the other parts add theirs
                    // after a slash, as in "P1/Tail".
                    const std::string want = v->part == 0 ? "P" + std::to_string(v->index + 1)
                                                          : "P" + std::to_string(v->index + 1) + "/" +
                                                                vovurov_part_name(v->part);
                    EXPECT_EQ(std::string(n->name.value, n->name.len), want);
                    const WorldTransform* t = (const WorldTransform*)ecs_get(w, e, ids.world);
                    EXPECT_EQ(t->scale.x, 0.0f) << want;
                    EXPECT_EQ(t->rotation.w, 1.0f) << want;
                    const EcsModelRef* model = (const EcsModelRef*)ecs_get(w, e, ids.model_ref);
                    const EcsMaterial* mat = (const EcsMaterial*)ecs_get(w, e, ids.material);
                    EXPECT_EQ(asset_get_path(assets, model->model.handle), cooked(vovurov_part_model(v->part))) << want;
                    EXPECT_EQ(asset_get_path(assets, mat->material.handle),
                              cooked(vovurov_part_material(v->part, v->index)))
                        << want;
                    // Before the first pose a part is hidden by its scale of 0, not by its
                    // visibility, which is already on. The system therefore only has to write a
                    // transform to make it appear.
                    const EcsVisibility* vis = (const EcsVisibility*)ecs_get(w, e, ids.visibility);
                    EXPECT_EQ(vis->visible, 1u);
                    EXPECT_EQ(vis->casts_shadow, 1u);
                });
                EXPECT_EQ(seen, 2 * VOVUROV_PART_COUNT);
            }
            // No lane may go on to the frame before lane 0 has filled the world.
            sync();
            ecs_scope_begin(w);
            // Lane 0 alone queues the system, so it is queued once, but every lane takes part in
            // the scope and the flush around it.
            if (lane == 0) vovurov_view_system_queue(w);
            ecs_flush_frame(w, 1.0f / 60);
            ecs_scope_end(w);
            // Waits until all lanes are through the frame, so lane 0 reads finished transforms
            // below.
            sync();
            if (lane != 0) return;
            const EcsSystem* sys = ecs_system_find(w, vovurov_view_system);
            ASSERT_NE(sys, nullptr);
            EXPECT_STREQ(sys->name, "vovurov_view_system");
            // The system is declared to run on a single lane, also in a world with four.
            EXPECT_EQ(sys->lane_mode, ECS_LANES_SINGLE);
            const u64 world_id = ecs_renderer_ids(w).world;
            u32 posed_count = 0;
            each_part(w, [&](u64 e, const VovurovView& v) {
                const WorldTransform* t = (const WorldTransform*)ecs_get(w, e, world_id);
                const WorldTransform want = vovurov_part_transform(view_ptr, v.index, v.part);
                // Exact bytes can be asked for because both sides come from vovurov_part_transform
                // with the same view. This checks that each entity gets the transform of its own
                // player and part; whether the poses are right is left to the tests above.
                EXPECT_EQ(memcmp(t, &want, sizeof want), 0) << v.index << "/" << v.part;
                posed_count++;
            });
            EXPECT_EQ(posed_count, 2 * VOVUROV_PART_COUNT);
        });
        ecs_world_destroy(w);
    }
}
