// The stage as entities (the Old Stone's pieces, rebuilds, the piece limit), the stage's sun and
// sky, and the two sun systems, in a world without a renderer.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/lib/json_parser.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/vovurov/game/stage_fixture.h"

namespace {

// Checks the build at its edges instead of piece by piece: the log line, the count, the first and
// last names, the border where shadows stop, and then a second call. The body runs inside
// run_world with its own world; a failed ASSERT only returns from the lambda, so the world is
// still destroyed after it.
TEST(StageBuild, TheOldStoneIsFiftyTwoPiecesAndARepeatedIndexMakesNone) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        // The capture has to exist before stage_build, because the message checked below is logged
        // during that call.
        TestLogCapture log;
        stage_build(s.game);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(STAGE_MSG_BUILT, "The Old Stone", 52u))) << log.text();
        ASSERT_EQ(s.game->stage_entity_count, 52u);
        // stage_built holds the stage's index plus one: 1 for stage 0 here, 3 for stage 2 and 10
        // for stage 9 in the tests below.
        EXPECT_EQ(s.game->stage_built, 1u);

        // Stage0 is the grass top: centred at x 0, as wide as the floor (13.68), casting shadows.
        EXPECT_STREQ(s.get<EntityName>(0, ids.entity_name)->name.value, "Stage0");
        EXPECT_STREQ(s.get<EntityName>(51, ids.entity_name)->name.value, "Stage51");
        const WorldTransform* top = s.get<WorldTransform>(0, ids.world);
        EXPECT_NEAR(top->position.x, 0.0f, 1e-5f);
        EXPECT_NEAR(top->position.y, -0.08f, 1e-6f);
        EXPECT_NEAR(top->scale.x, 13.68f, 1e-4f);
        EXPECT_NEAR(top->scale.z, 3.0f, 1e-6f);
        EXPECT_EQ(s.get<EcsVisibility>(0, ids.visibility)->casts_shadow, 1);
        // The last sixteen pieces are the background islands: no shadows.
        for (u32 i = 36; i < 52; i++) EXPECT_EQ(s.get<EcsVisibility>(i, ids.visibility)->casts_shadow, 0) << i;
        // Piece 35 is the last one before the islands. Together with the loop over 36 to 51 it
        // pins the border itself, so moving a piece across it fails even if the total stays 52.
        EXPECT_EQ(s.get<EcsVisibility>(35, ids.visibility)->casts_shadow, 1);
        // The model and the material are asked for by type: size and hash of the type name.
        const EcsModelRef* ref = s.get<EcsModelRef>(0, ids.model_ref);
        EXPECT_EQ(ref->model.type_size, (u32)sizeof(ModelBlobAsset));
        EXPECT_NE(ref->model.typehash, 0u);

        const StageSun* sun = (const StageSun*)ecs_resource_get(w, ecs_resource_find(w, "StageSun"));
        ASSERT_NE(sun, nullptr);
        EXPECT_FLOAT_EQ(sun->color[1], 0.855f);
        EXPECT_FLOAT_EQ(sun->color[2], 0.708f);
        // The intensity is compared exactly because 117356.296875 fits a 32-bit float without
        // rounding (0.296875 is 38/128, and floats of this size step by 1/128). The decimal
        // colours do not, so they are given a few units of rounding.
        EXPECT_EQ(sun->intensity, 117356.296875f);

        // The id is kept because the count cannot tell a skipped build from a full one: tearing
        // down and laying out the same stage would also end at 52 pieces, but under new entities.
        const u64 first = s.piece(0);
        stage_build(s.game);  // the same stage: nothing happens
        EXPECT_EQ(s.game->stage_entity_count, 52u);
        EXPECT_EQ(s.piece(0), first);
        EXPECT_TRUE(ecs_is_alive(w, first));
    });
    ecs_world_destroy(w);
}

// Every piece of the Old Stone, in build order: its name, model and material paths, transform and
// shadow flag, against the checksum of the pieces as they were laid out (a changed piece, a piece
// more or less, or a shuffled order all change it).
TEST(StageBuild, EveryOldStonePieceMatchesItsChecksum) {
    // Static, because the lambda captures nothing and yet has to hand its result to the check
    // after the world is gone. If an ASSERT inside returns early, the value left here is
    // unfinished and the final comparison fails as well.
    static u64 hash = 0;
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        AssetSystemDesc d = {};
        d.bare = 1;
        d.system_heap_size = 8u << 20;
        d.lane_heap_size = 8u << 20;
        // The asset system is set up before the build so that the handles stored in the pieces can
        // be turned back into paths below. The checksum covers the paths and not the handles, so
        // it does not depend on how handles are numbered.
        AssetSystem* assets = ecs_asset_init(w, &d);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        stage_build(s.game);
        ASSERT_EQ(s.game->stage_entity_count, 52u);
        hash = fnv1a64_cstr("");
        for (u32 i = 0; i < 52u; i++) {
            const char* name = s.get<EntityName>(i, ids.entity_name)->name.value;
            const char* model = asset_get_path(assets, s.get<EcsModelRef>(i, ids.model_ref)->model.handle);
            const char* material = asset_get_path(assets, s.get<EcsMaterial>(i, ids.material)->material.handle);
            // These two stop the test before strlen would read through a null path.
            ASSERT_NE(model, nullptr);
            ASSERT_NE(material, nullptr);
            // The + 1 takes in the closing zero, which marks where each string ends. Without it
            // "ab" followed by "c" and "a" followed by "bc" would feed the same bytes and give the
            // same sum.
            hash = fnv1a64_continue(hash, name, strlen(name) + 1);
            hash = fnv1a64_continue(hash, model, strlen(model) + 1);
            hash = fnv1a64_continue(hash, material, strlen(material) + 1);
            // The transform goes in as raw bytes, with no tolerance: a change in the last bit of
            // one float, or 0.0 becoming -0.0, changes the sum. So does reordering the members of
            // WorldTransform, even when every piece stands where it did.
            hash = fnv1a64_continue(hash, s.get<WorldTransform>(i, ids.world), sizeof(WorldTransform));
            hash = fnv1a64_continue(hash, &s.get<EcsVisibility>(i, ids.visibility)->casts_shadow, 1);
        }
        asset_system_destroy(assets);
    });
    ecs_world_destroy(w);
    EXPECT_EQ(hash, 487901107300383678ull) << hash;
}

// The placement set every ground builds with: each call makes one piece with the shape, place,
// size, turn and shadow flag it is defined to, in the builder's list and under its next name.
TEST(StageBuild, ThePlacementSetPlacesTurnsAndShadesEachPieceAsDefined) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        AssetSystemDesc d = {};
        d.bare = 1;
        d.system_heap_size = 8u << 20;
        d.lane_heap_size = 8u << 20;
        AssetSystem* assets = ecs_asset_init(w, &d);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        StageBuilder b = {};
        b.world = w;
        b.assets = assets;
        // The counter for names starts away from the list's own count, so the two cannot be mixed
        // up unnoticed: the first piece is entry 0 of the list but is named "Stage7".
        b.piece_counter = 7;
        b.entities = s.list;
        // The builder counts through this pointer into the game's own field, and writes into the
        // fixture's list, which is how s.get(n) finds each piece right after it is placed.
        b.entity_count = &s.game->stage_entity_count;
        const char* mat = "vovurov/materials/stage_stone.qvt";
        const f32 h = 0.70710677f;  // cos and sin of a quarter turn's half
        const struct Case {
            const char* what;
            void (*place)(StageBuilder*, const char*);
            const char* shape;
            vec3 position, scale;
            EcsQuat turn;
            u8 shadow;
        } cases[] = {
            {"cube", [](StageBuilder* b, const char* m) { stage_place_cube(b, m, {1, 2, 3}, {4, 5, 6}, 0); },
             "cube", {1, 2, 3}, {4, 5, 6}, {0, 0, 0, 1}, 0},
            {"sphere", [](StageBuilder* b, const char* m) { stage_place_sphere(b, m, {1, 2, 3}, {4, 5, 6}, 1); },
             "sphere", {1, 2, 3}, {4, 5, 6}, {0, 0, 0, 1}, 1},
            {"hemisphere",
             [](StageBuilder* b, const char* m) { stage_place_hemisphere(b, m, {1, 2, 3}, {4, 5, 6}, 0); },
             "hemisphere", {1, 2, 3}, {4, 5, 6}, {0, 0, 0, 1}, 0},
            {"cylinder", [](StageBuilder* b, const char* m) { stage_place_cylinder(b, m, {1, 2, 3}, {4, 5, 6}, 1); },
             "cylinder", {1, 2, 3}, {4, 5, 6}, {0, 0, 0, 1}, 1},
            // A quarter turn about x alone, then about z alone: x applies first in the Euler turn.
            {"euler sphere", [](StageBuilder* b, const char* m) {
                 stage_place_sphere_euler(b, m, {1, 2, 3}, {4, 5, 6}, {1.5707964f, 0, 0}, 0); },
             "sphere", {1, 2, 3}, {4, 5, 6}, {h, 0, 0, h}, 0},
            {"euler cube", [](StageBuilder* b, const char* m) {
                 // This call takes no shadow flag and the piece is expected to cast one; the yaw
                 // cube below takes none either and is expected not to. The default belongs to
                 // each function.
                 stage_place_cube_euler(b, m, {1, 2, 3}, {4, 5, 6}, {0, 0, 1.5707964f}); },
             "cube", {1, 2, 3}, {4, 5, 6}, {0, 0, h, h}, 1},
            // x then z a quarter turn each: qz * qx, a third of a turn about (1, 1, 1).
            {"euler cube, x then z", [](StageBuilder* b, const char* m) {
                 // The only case that shows the order of the turns. With qx * qz instead, the y
                 // part would be -0.5; the two single-axis cases above come out the same either
                 // way.
                 stage_place_cube_euler(b, m, {0, 0, 0}, {1, 1, 1}, {1.5707964f, 0, 1.5707964f}); },
             "cube", {0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, 1},
            {"box", [](StageBuilder* b, const char* m) { stage_place_box(b, m, -2, 6, 1, 4, -3, 2, 1); },
             "cube", {2, 2.5f, -3}, {8, 3, 2}, {0, 0, 0, 1}, 1},
            {"yaw cube", [](StageBuilder* b, const char* m) {
                 stage_place_yaw_cube(b, m, {1, 2, 3}, {4, 5, 6}, -1.5707964f); },
             "cube", {1, 2, 3}, {4, 5, 6}, {0, -h, 0, h}, 0},
            {"cone down", [](StageBuilder* b, const char* m) {
                 // The height given is that of the cone's flat top: 5 less half of the height 2
                 // puts the centre at 4. The point is turned down by half a turn about z, whose w
                 // is the cosine of a float's half pi, a hair off zero.
                 stage_place_cone_down(b, m, 1, 5, 3, {0.5f, 2, 0.5f}, 1); },
             "cone", {1, 4, 3}, {0.5f, 2, 0.5f}, {0, 0, 1, -4.371139e-8f}, 1},
            {"left flank", [](StageBuilder* b, const char* m) { stage_place_flank_wedge(b, m, -1, -1, -1, 4, 3, 2); },
             "wedge", {-3, -2, 0}, {4, 3, 2}, {3.090862e-8f, h, h, -3.090862e-8f}, 1},
            {"right flank", [](StageBuilder* b, const char* m) { stage_place_flank_wedge(b, m, 1, 1, -1, 4, 3, 2); },
             "wedge", {3, -2, 0}, {4, 3, 2}, {-h, 0, 0, h}, 1},
        };
        u32 n = 0;
        for (const Case& c : cases) {
            c.place(&b, mat);
            // An ASSERT, since the lookups below read entry n, which holds this case's piece only
            // if the call added exactly one.
            ASSERT_EQ(s.game->stage_entity_count, n + 1) << c.what;
            EXPECT_EQ(std::string(s.get<EntityName>(n, ids.entity_name)->name.value), "Stage" + std::to_string(7 + n))
                << c.what;
            const char* model = asset_get_path(assets, s.get<EcsModelRef>(n, ids.model_ref)->model.handle);
            ASSERT_NE(model, nullptr) << c.what;
            // The slash before the name and the dot after it make the match exact:
            // "primitives/sphere/sphere." is not found in the hemisphere's path, while the file's
            // extension is left open.
            EXPECT_NE(std::string(model).find(std::string("primitives/") + c.shape + "/" + c.shape + "."),
                      std::string::npos)
                << c.what << ": " << model;
            const WorldTransform* t = s.get<WorldTransform>(n, ids.world);
            // Both arrays use the same order, so the value number in a failure can be read back: 0
            // to 2 are the position, 3 to 5 the scale, 6 to 9 the rotation.
            const f32 got[10] = {t->position.x, t->position.y, t->position.z, t->scale.x,    t->scale.y,
                                 t->scale.z,    t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
            // Wanted centres come from the edges passed in. The box from x -2 to 6 and y 1 to 4
            // has its centre at (2, 2.5) and measures 8 by 3; the right flank starts at x 1 and
            // runs 4 outwards, so its centre is at 3, and the left one mirrors it to -3.
            const f32 want[10] = {c.position.x, c.position.y, c.position.z, c.scale.x, c.scale.y,
                                  c.scale.z,    c.turn.x,     c.turn.y,     c.turn.z,  c.turn.w};
            // The rotation is compared part by part, so its sign counts: q and -q are the same
            // turn, but only the sign written in the table passes.
            for (u32 i = 0; i < 10; i++) EXPECT_NEAR(got[i], want[i], 1e-6f) << c.what << ", value " << i;
            EXPECT_EQ(s.get<EcsVisibility>(n, ids.visibility)->casts_shadow, c.shadow) << c.what;
            n++;
        }
        // A far island: a hemisphere tilted by t about z over a point-down cone d deep, both unshaded.
        stage_place_far_island(&b, 10, 20, -30, 4, 6, 1.5707964f);
        ASSERT_EQ(s.game->stage_entity_count, n + 2);
        const WorldTransform* top = s.get<WorldTransform>(n, ids.world);
        const WorldTransform* cone = s.get<WorldTransform>(n + 1, ids.world);
        EXPECT_NEAR(top->position.y, 20.0f, 1e-6f);
        // The fourth number is a radius while the scale is a full width, so 4 becomes 8.
        EXPECT_NEAR(top->scale.x, 8.0f, 1e-6f);
        EXPECT_NEAR(top->rotation.z, h, 1e-6f);
        EXPECT_NEAR(top->rotation.w, h, 1e-6f);
        // The cone hangs from the island's height: 20 less half of its depth 6 is 17.
        EXPECT_NEAR(cone->position.y, 17.0f, 1e-6f);
        EXPECT_NEAR(cone->scale.y, 6.0f, 1e-6f);
        EXPECT_EQ(s.get<EcsVisibility>(n, ids.visibility)->casts_shadow, 0);
        EXPECT_EQ(s.get<EcsVisibility>(n + 1, ids.visibility)->casts_shadow, 0);
        asset_system_destroy(assets);
    });
    ecs_world_destroy(w);

    // The circle round the stage: angle 0 straight behind (negative z), a quarter turn to the right.
    const struct {
        f32 a;
        vec3 want;
    } points[] = {{0.0f, {0, 1, -5}}, {1.5707964f, {5, 1, 0}}, {-1.5707964f, {-5, 1, 0}}, {3.1415927f, {0, 1, 5}}};
    for (const auto& p : points) {
        // The point is (r sin a, y, -r cos a): at a quarter turn with r = 5 that is x = 5 and z
        // about -2e-7, hence the tolerance on x and z. The height passes through untouched and is
        // compared exactly.
        const vec3 got = stage_polar_point(p.a, 5.0f, 1.0f);
        EXPECT_NEAR(got.x, p.want.x, 1e-5f) << p.a;
        EXPECT_EQ(got.y, p.want.y) << p.a;
        EXPECT_NEAR(got.z, p.want.z, 1e-5f) << p.a;
    }
}

TEST(StageBuild, AnIndexOutsideTheCatalogueRebuildsTheOldStoneAndKeepsTheSunDirection) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        stage_build(s.game);
        const u64 old_first = s.piece(0);
        StylizedSkyParams* sky = (StylizedSkyParams*)s.game->sky_reserved;
        // These three are deliberately not of length 1 (about 0.37), so the checks after the
        // rebuild show that the direction is neither reset nor normalised.
        sky->sun_direction[0] = 0.1f;
        sky->sun_direction[1] = 0.2f;
        sky->sun_direction[2] = 0.3f;
        sky->zenith_color[0] = 9.0f;  // a stage value the rebuild resets
        s.game->match.stage = 9;
        stage_build(s.game);
        // The index asked for is recorded (9 + 1), not that of the Old Stone laid out in its
        // place. This is also why the build ran at all: 10 differs from the 1 left by the first
        // build.
        EXPECT_EQ(s.game->stage_built, 10u);
        ASSERT_EQ(s.game->stage_entity_count, 52u);
        EXPECT_FALSE(ecs_is_alive(w, old_first));
        EXPECT_STREQ(((const EntityName*)ecs_get(w, s.piece(0), ecs_renderer_ids(w).entity_name))->name.value, "Stage0");
        EXPECT_FLOAT_EQ(sky->sun_direction[0], 0.1f);
        EXPECT_FLOAT_EQ(sky->sun_direction[1], 0.2f);
        EXPECT_FLOAT_EQ(sky->sun_direction[2], 0.3f);
        StylizedSkyParams fresh;
        stylized_sky_params_defaults(&fresh);
        EXPECT_FLOAT_EQ(sky->zenith_color[0], fresh.zenith_color[0]);
        // The game's look over the defaults: the brightness scale and the copied colours.
        EXPECT_NEAR(sky->intensity, 39321.6f, 0.01f);
        EXPECT_FLOAT_EQ(sky->ground_color[2], sky->horizon_color[2]);
        EXPECT_FLOAT_EQ(sky->haze_w, 0.6f);
    });
    ecs_world_destroy(w);
}

TEST(StageBuild, StageSelectResetsTheMatchWithThePicksAndTheNextBuildFollowsIt) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        stage_build(s.game);
        const u64 old_first = s.piece(0);
        s.game->picks[0] = 3;
        s.game->picks[1] = 6;
        const VovurovInputFrame none = {};
        // One step moves the match off its starting state, so that frame 0 below is proof of a
        // reset.
        sim_step(&s.game->match, &none);
        // Selecting changes only the game's and the match's state. The entities stay until
        // stage_build compares the new index with stage_built, so the two calls have to come in
        // this order for the new ground to appear.
        stage_select(s.game, 2);
        EXPECT_EQ(s.game->stage, 2);
        EXPECT_EQ(s.game->match.stage, 2);
        EXPECT_EQ(s.game->match.frame, 0u);
        EXPECT_EQ(s.game->match.fighters[0].character, 3);
        EXPECT_EQ(s.game->match.fighters[1].character, 6);
        EXPECT_EQ(s.game->stage_built, 1u) << "the pieces change with the next build, not before";
        EXPECT_TRUE(ecs_is_alive(w, old_first));
        stage_build(s.game);
        EXPECT_EQ(s.game->stage_built, 3u);
        EXPECT_FALSE(ecs_is_alive(w, old_first));
        EXPECT_EQ(s.game->stage_entity_count, 285u);  // the Lawns of Esk
    });
    ecs_world_destroy(w);
}

TEST(StageBuild, SpawnModelEntityMakesAnUnturnedShadowCasterWithItsNameCut) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        const EcsRendererIds ids = ecs_renderer_ids(w);
        const std::string name(70, 'n');
        const u64 e = spawn_model_entity(w, nullptr, name.c_str(), "engine/primitives/capsule/capsule.qva",
                                         "vovurov/materials/p1_mat.qvt", vec3{1, 2, 3}, vec3{0.5f, 1, 0.5f});
        const EntityName* n = (const EntityName*)ecs_get(w, e, ids.entity_name);
        ASSERT_NE(n, nullptr);
        // Of the 70 letters 63 remain: with the closing zero the name fills 64 bytes. A longer
        // name is cut, not refused.
        EXPECT_EQ(std::string(n->name.value), std::string(63, 'n'));
        const WorldTransform* t = (const WorldTransform*)ecs_get(w, e, ids.world);
        EXPECT_EQ(t->rotation.w, 1.0f);
        EXPECT_EQ(t->rotation.x, 0.0f);
        EXPECT_EQ(t->position.z, 3.0f);
        EXPECT_EQ(t->scale.x, 0.5f);
        const EcsVisibility* v = (const EcsVisibility*)ecs_get(w, e, ids.visibility);
        EXPECT_EQ(v->visible, 1);
        EXPECT_EQ(v->casts_shadow, 1);
        EXPECT_EQ(v->sort_priority, 0);
        const EcsMaterial* m = (const EcsMaterial*)ecs_get(w, e, ids.material);
        EXPECT_EQ(m->material.type_size, (u32)sizeof(MaterialBlobAsset));
        EXPECT_EQ(m->material.typehash, reflect_type_hash("MaterialBlobAsset"));
    });
    ecs_world_destroy(w);
}

TEST(StageBuildDeathTest, MoreThanTheLimitOfPiecesStops) {
    EXPECT_DEATH(
        {
            run_world(1, [](EcsWorld* w, u32) {
                StageGame s(w);
                // The count is raised to the limit without making any pieces, as the check looks
                // only at the count. One more piece would be written just past the list's last
                // entry.
                s.game->stage_entity_count = STAGE_MAX_ENTITIES;
                StageBuilder b = {};
                b.world = w;
                b.entities = s.list;
                b.entity_count = &s.game->stage_entity_count;
                stage_add_piece(&b, "engine/primitives/cube/cube.qva", "vovurov/materials/stage_grass.qvt",
                                vec3{0, 0, 0}, vec3{1, 1, 1}, EcsQuat{0, 0, 0, 1}, 1);
            });
        },
        qv_test_literal("assert triggered: " STAGE_MSG_TOO_MANY));
}

TEST(StageSun, DirectionFromTheLightsTurn) {
    const struct {
        EcsQuat q;
        vec3 d;
    } cases[] = {
        {{0, 0, 0, 1}, {0, 0, -1}},                                  // shines along +z: the sun is behind
        {{0.70710677f, -0.5f, 0, 0.5f}, {0.5f, 0.70710677f, 0.5f}},  // the game's sun
        {{0, 0, 0, 2}, {0, 0, -1}},                                  // not normalised
        {{0, 0, 0, 0}, {0, 0, 0}},                                   // no turn: no direction
    };
    for (const auto& c : cases) {
        // The light shines along its turned +z and the sun lies the opposite way. For the game's
        // sun, +z turns to (-0.5, -0.707, -0.5), which negated gives the wanted direction. The
        // turn's length is divided out, and the all-zero turn has to give zeros: a NaN would fail
        // EXPECT_NEAR.
        const vec3 d = stage_sun_direction(c.q);
        EXPECT_NEAR(d.x, c.d.x, 1e-5f);
        EXPECT_NEAR(d.y, c.d.y, 1e-5f);
        EXPECT_NEAR(d.z, c.d.z, 1e-5f);
    }
}

// One frame of the two sun systems.
void run_suns(EcsWorld* w) {
    ecs_scope_begin(w);
    stage_sun_systems_queue(w);
    // Queueing alone changes nothing; the flush runs the systems, so their results can be read as
    // soon as run_suns returns.
    ecs_flush_frame(w, 1.0f / 60);
    ecs_scope_end(w);
}

TEST(StageSun, TheLightFollowsTheStageSunAndTheSkyFollowsTheLight) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        ecs_transform_init(w, nullptr);
        stage_sun_resources_init(w);
        // Both pointers are kept for the whole test: the stage's sun is written through one, and
        // what the systems leave in the sky's is read through the other.
        StageSun* stage = (StageSun*)ecs_resource_get(w, ecs_resource_find(w, "StageSun"));
        SkySun* sky = (SkySun*)ecs_resource_get(w, ecs_resource_find(w, "SkySun"));
        *stage = StageSun{{1.0f, 0.855f, 0.708f, 1.0f}, 117356.296875f};

        // No light: nothing written, nothing flagged.
        run_suns(w);
        EXPECT_EQ(sky->changed, 0u);

        const u64 light_id = ECS_COMPONENT_ID(w, EcsDirectionalLight);
        const u64 e = ecs_new_entity(w);
        EcsDirectionalLight l = {};
        ecs_set(w, e, light_id, &l);
        WorldTransform t = {vec3{0, 0, 0}, EcsQuat{0, 0, 0, 0}, vec3{1, 1, 1}};  // no turn yet
        ecs_set(w, e, ecs_transform_ids(w).world, &t);
        run_suns(w);
        const EcsDirectionalLight* got = (const EcsDirectionalLight*)ecs_get(w, e, light_id);
        // The light takes its colour in the same frame in which the sky is left alone: the first
        // system does not need the light to have a turn, only the second does.
        EXPECT_FLOAT_EQ(got->color.g, 0.855f);
        EXPECT_EQ(got->intensity, 117356.296875f);
        // A light without a turn leaves the sky alone: no zero (and later NaN) direction.
        EXPECT_EQ(sky->changed, 0u);
        EXPECT_EQ(sky->direction.x, 0.0f);
        EXPECT_FALSE(isnan(sky->direction.y));

        // Equal in r, g, b and intensity: not written, even with another alpha.
        EcsDirectionalLight same = *got;
        same.color.a = 0.25f;
        ecs_set(w, e, light_id, &same);
        run_suns(w);
        // The stage's sun has alpha 1, so a write would have brought it back to 1. The 0.25 that
        // survives shows that the light was skipped.
        EXPECT_FLOAT_EQ(((const EcsDirectionalLight*)ecs_get(w, e, light_id))->color.a, 0.25f);

        t.rotation = EcsQuat{0.70710677f, -0.5f, 0, 0.5f};
        ecs_set(w, e, ecs_transform_ids(w).world, &t);
        run_suns(w);
        EXPECT_EQ(sky->changed, 1u);
        EXPECT_NEAR(sky->direction.y, 0.70710677f, 1e-5f);
        // The systems raise this flag and do not lower it; whoever reads the direction clears it.
        // Without this line the 1 from the frame before would still stand and the last check could
        // not tell whether the sky was flagged again.
        sky->changed = 0;
        run_suns(w);  // the same direction again: not flagged
        EXPECT_EQ(sky->changed, 0u);
    });
    ecs_world_destroy(w);
}

}  // namespace
