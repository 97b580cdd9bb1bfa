// Tidestone: its pieces (count, log line, rebuilds, a checksum of every piece), its sky and sun,
// in a world without a renderer; and its picture through the game's frame.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/lib/json_parser.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/stage_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

#define TIDESTONE 3
#define TIDESTONE_PIECES 298u
#define TIDESTONE_SHADOW_CASTERS 124u  // the islet's 100 and the three platforms' 8 each

// A bare asset system, so that every piece's model and material keep their paths; nothing loads.
AssetSystem* bare_assets(EcsWorld* w) {
    AssetSystemDesc d = {};
    d.bare = 1;
    d.system_heap_size = 8u << 20;
    d.lane_heap_size = 8u << 20;
    return ecs_asset_init(w, &d);
}

// The path a material of the stage is asked for by: its cooked sibling.
std::string cooked_material(const char* name) { return std::string("cooked/vovurov/materials/") + name + ".qva"; }

std::string material_of(AssetSystem* assets, const StageGame& s, u32 i) {
    const EcsMaterial* m = s.get<EcsMaterial>(i, ecs_renderer_ids(s.game->world).material);
    const char* p = m ? asset_get_path(assets, m->material.handle) : nullptr;
    return p ? p : "";
}

TEST(StageTidestone, Is298PiecesLoggedByNameWithTheIsletAndPlatformsCastingShadows) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        AssetSystem* assets = bare_assets(w);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        s.game->match.stage = TIDESTONE;
        TestLogCapture log;
        stage_build(s.game);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(STAGE_MSG_BUILT, "Tidestone", TIDESTONE_PIECES)))
            << log.text();
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "stage: Tidestone (298 pieces)"));
        ASSERT_EQ(s.game->stage_entity_count, TIDESTONE_PIECES);
        EXPECT_EQ(s.game->stage_built, 4u);
        for (u32 i = 0; i < TIDESTONE_PIECES; i++) {
            EXPECT_EQ(std::string(s.get<EntityName>(i, ids.entity_name)->name.value), "Stage" + std::to_string(i));
            EXPECT_EQ(s.get<EcsVisibility>(i, ids.visibility)->casts_shadow, i < TIDESTONE_SHADOW_CASTERS ? 1 : 0)
                << i;
        }

        // The first limestone block (after the three layers of the top) spans -5.6..-4.1605, its
        // foot at -2.8762; the last one (just before the strips) ends at the floor's right end.
        const WorldTransform* first = s.get<WorldTransform>(3, ids.world);
        EXPECT_NEAR(first->position.x - 0.5f * first->scale.x, -5.6f, 1e-5f);
        EXPECT_NEAR(first->scale.x, 1.4395f, 1e-4f);
        EXPECT_NEAR(first->position.y - 0.5f * first->scale.y, -2.8762f, 1e-4f);
        EXPECT_NEAR(first->position.y + 0.5f * first->scale.y, -0.32f, 1e-5f);
        EXPECT_EQ(first->position.z, 0.0f);
        const WorldTransform* last = s.get<WorldTransform>(18, ids.world);
        EXPECT_NEAR(last->position.x + 0.5f * last->scale.x, 5.6f, 1e-5f);
        EXPECT_EQ(material_of(assets, s, 19), cooked_material("stage_lagoon_lime_pale")) << "the first strip";

        // The flanks' six coral spheres: the right side's cycle starts one step later.
        const std::string coral[3] = {cooked_material("stage_lagoon_coral"), cooked_material("stage_lagoon_coral_orange"),
                                      cooked_material("stage_lagoon_coral_violet")};
        for (u32 k = 0; k < 6; k++) {
            EXPECT_EQ(material_of(assets, s, 44 + k), coral[k % 3]) << "left " << k;
            EXPECT_EQ(material_of(assets, s, 58 + k), coral[(k + 1) % 3]) << "right " << k;
        }
        // The three platforms follow the islet, eight boards and rails each, then the sea.
        EXPECT_EQ(material_of(assets, s, 100), cooked_material("stage_lagoon_wood_light"));
        EXPECT_NEAR(s.get<WorldTransform>(100, ids.world)->position.y, 2.34502f - 0.06f, 1e-5f);
        EXPECT_NEAR(s.get<WorldTransform>(116, ids.world)->position.y, 4.200012f - 0.06f, 1e-5f);
        EXPECT_EQ(material_of(assets, s, 124), cooked_material("stage_lagoon_sea"));
        asset_system_destroy(assets);
    });
    ecs_world_destroy(w);
}

TEST(StageTidestone, ThreeThenThreeThenZeroBuildsTwiceAndTheOldStoneReplacesEveryPiece) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        TestLogCapture log;
        s.game->match.stage = TIDESTONE;
        stage_build(s.game);
        ASSERT_EQ(s.game->stage_entity_count, TIDESTONE_PIECES);
        u64 tide[TIDESTONE_PIECES];
        memcpy(tide, s.list, sizeof tide);

        stage_build(s.game);  // 3 again: no rebuild
        EXPECT_EQ(s.game->stage_entity_count, TIDESTONE_PIECES);
        EXPECT_EQ(memcmp(tide, s.list, sizeof tide), 0);

        s.game->match.stage = 0;
        stage_build(s.game);
        EXPECT_EQ(s.game->stage_built, 1u);
        EXPECT_EQ(s.game->stage_entity_count, 52u);
        u32 alive = 0;
        for (u64 e : tide) alive += ecs_is_alive(w, e) ? 1 : 0;
        EXPECT_EQ(alive, 0u) << "every Tidestone piece is deleted";
        EXPECT_EQ(log.count(LOG_INFO, "stage: "), 2) << log.text();
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "stage: Tidestone (298 pieces)"));
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "stage: The Old Stone (52 pieces)"));
    });
    ecs_world_destroy(w);
}

// Every piece's name, model, material and transform, in the order built: a change to any draw or
// placement shows here.
TEST(StageTidestone, EveryPieceMatchesItsChecksum) {
    static u64 hash = 0;
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        AssetSystem* assets = bare_assets(w);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        s.game->match.stage = TIDESTONE;
        stage_build(s.game);
        ASSERT_EQ(s.game->stage_entity_count, TIDESTONE_PIECES);
        hash = fnv1a64_cstr("");
        for (u32 i = 0; i < TIDESTONE_PIECES; i++) {
            const char* name = s.get<EntityName>(i, ids.entity_name)->name.value;
            const char* model = asset_get_path(assets, s.get<EcsModelRef>(i, ids.model_ref)->model.handle);
            const std::string material = material_of(assets, s, i);
            ASSERT_NE(model, nullptr);
            const WorldTransform* t = s.get<WorldTransform>(i, ids.world);
            hash = fnv1a64_continue(hash, name, strlen(name) + 1);
            hash = fnv1a64_continue(hash, model, strlen(model) + 1);
            hash = fnv1a64_continue(hash, material.c_str(), material.size() + 1);
            hash = fnv1a64_continue(hash, t, sizeof *t);
        }
        asset_system_destroy(assets);
    });
    ecs_world_destroy(w);
    EXPECT_EQ(hash, 17092922546002469284ull) << std::hex << hash;
}

TEST(StageTidestone, SetsItsSkyOverTheDefaultsAndItsWarmSun) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        StageGame s(w);
        StylizedSkyParams* sky = (StylizedSkyParams*)s.game->sky_reserved;
        sky->sun_direction[0] = 0.25f;
        sky->sun_direction[1] = 0.5f;
        sky->sun_direction[2] = 0.75f;
        StylizedSkyParams reset = *sky;
        vovurov_sky_reset(&reset);
        s.game->match.stage = TIDESTONE;
        stage_build(s.game);

        // Field number (from 1) and value; every field not listed keeps the game's default.
        const f32 field37 = ((const f32*)&reset)[36] * 0.6f;
        const struct {
            u32 field;
            f32 value;
        } set[] = {
            {4, 3.1f},    {5, 2.9f},    {6, 2.5f},    {11, 0.1f},  {12, 0.34f}, {13, 0.68f}, {14, 0.27f},
            {15, 0.53f},  {16, 0.76f},  {17, 0.52f},  {18, 0.68f}, {19, 0.78f}, {20, 0.52f}, {21, 0.68f},
            {22, 0.78f},  {30, 1.25f},  {31, 1.22f},  {32, 1.15f}, {33, 0.62f}, {34, 0.72f}, {35, 0.85f},
            {36, 0.5f},   {37, field37}, {41, 0.0f},  {48, 0.52f}, {49, 0.68f}, {50, 0.78f},
        };
        const f32* got = (const f32*)sky;
        const f32* base = (const f32*)&reset;
        for (u32 f = 1; f <= 53; f++) {
            f32 want = base[f - 1];
            for (const auto& c : set)
                if (c.field == f) want = c.value;
            EXPECT_EQ(got[f - 1], want) << "field " << f;
        }
        EXPECT_FLOAT_EQ(sky->cumulus[1], 0.00024f);
        EXPECT_EQ(sky->sun_direction[1], 0.5f) << "the sun's direction stays the light's";

        expect_stage_sun(w, StageSun{{1.0f, 0.9f, 0.76f, 1.0f}, 124000.0f});
    });
    ecs_world_destroy(w);
}

}  // namespace

// A local match on Tidestone, both fighters at their start and no input, three seconds after the
// scene settled: the islet, the platforms and the lagoon under the stage's sky.
TEST(VovurovStagePictures, TheTidestoneFromTheFightCamera) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv stage("VOVUROV_STAGE", "3");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("stage_tidestone_data").c_str());
    picture_run(
        "stage_tidestone",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                picture_local_duel_begin(game, 3);
            }
            return since == 180;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->match.stage, TIDESTONE);
            EXPECT_EQ(game->stage_built, 4u);
            EXPECT_EQ(game->stage_entity_count, TIDESTONE_PIECES);
            picture_expect(shot, "stage_tidestone.png", 1);
        });
}
