// Lantern Quay: its pieces (count, log line and a checksum over every piece), a few pieces whose
// places are known by hand, its sky and sun; and its picture through the game's own frame.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/stage_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

#define QUAY_STAGE 5
#define QUAY_PIECES 360u

u32 fnv_bytes(u32 h, const void* data, size_t n) {
    const u8* p = (const u8*)data;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}
u32 fnv_text(u32 h, const char* s) { return fnv_bytes(h, s ? s : "", s ? strlen(s) + 1 : 1); }
// Floats to a tenth of a thousandth, so that the last bit of a sine does not move the sum.
u32 fnv_value(u32 h, f32 v) {
    const i64 q = (i64)llroundf(v * 10000.0f);
    return fnv_bytes(h, &q, sizeof q);
}

// Every piece's name, model and material paths, transform and shadow flag.
u32 pieces_checksum(EcsWorld* w, AssetSystem* assets, const u64* list, u32 count) {
    const EcsRendererIds ids = ecs_renderer_ids(w);
    u32 h = 2166136261u;
    for (u32 i = 0; i < count; i++) {
        const EntityName* n = (const EntityName*)ecs_get(w, list[i], ids.entity_name);
        const EcsModelRef* m = (const EcsModelRef*)ecs_get(w, list[i], ids.model_ref);
        const EcsMaterial* mat = (const EcsMaterial*)ecs_get(w, list[i], ids.material);
        const WorldTransform* t = (const WorldTransform*)ecs_get(w, list[i], ids.world);
        const EcsVisibility* v = (const EcsVisibility*)ecs_get(w, list[i], ids.visibility);
        if (!n || !m || !mat || !t || !v) {
            ADD_FAILURE() << "piece " << i << " lacks a component";
            return 0;
        }
        h = fnv_text(h, n->name.value);
        h = fnv_text(h, asset_get_path(assets, m->model.handle));
        h = fnv_text(h, asset_get_path(assets, mat->material.handle));
        const f32 values[10] = {t->position.x, t->position.y, t->position.z, t->rotation.x, t->rotation.y,
                                t->rotation.z, t->rotation.w,  t->scale.x,    t->scale.y,    t->scale.z};
        for (f32 x : values) h = fnv_value(h, x);
        h = fnv_bytes(h, &v->casts_shadow, sizeof v->casts_shadow);
    }
    return h;
}

TEST(StageLanternQuay, BuildsItsPiecesUnderItsOwnSkyAndSun) {
    AssetSystemDesc ad = {};
    ad.bare = 1;
    AssetSystem* assets = asset_system_create(&ad);
    EcsWorld* w = run_world(1, [assets](EcsWorld* w, u32) {
        std::unique_ptr<VovurovGame, decltype(&free)> block((VovurovGame*)calloc(1, sizeof(VovurovGame)), &free);
        VovurovGame* game = block.get();
        static u64 list[STAGE_MAX_ENTITIES];
        game->world = w;
        game->stage_entities = list;
        ecs_transform_init(w, nullptr);
        ecs_resource_set(w, ecs_resource_declare(w, "AssetSystem"), assets);
        sim_reset(&game->match, 1, QUAY_STAGE);
        TestLogCapture log;
        stage_build(game);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(STAGE_MSG_BUILT, "Lantern Quay", QUAY_PIECES)))
            << log.text();
        ASSERT_EQ(game->stage_entity_count, QUAY_PIECES);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        EXPECT_STREQ(asset_get_path(assets, ((const EcsModelRef*)ecs_get(w, list[0], ids.model_ref))->model.handle),
                     "cooked/engine/primitives/cube/cube.qva");
        EXPECT_EQ(pieces_checksum(w, assets, list, QUAY_PIECES), 0x9F1FB1D7u);

        // Pieces placed by hand: (index, x, y, z, scale x, scale y, shadow).
        const struct {
            u32 i;
            f32 x, y, z, sx, sy;
            u16 shadow;
        } known[] = {
            {0, -6.825f, -0.06f, 0.0f, 0.35f, 0.12f, 1},           // the first plank
            {43, 0.0f, -1.56f, 0.0f, 14.0f, 2.08f, 1},             // the mortar down to the floor bottom -2.6
            {51, -6.5125f, -1.56f, 0.0f, 0.975f, 0.6433333f, 1},   // the middle course's first stone: -7..-6.025
            {154, 0.0f, 3.15f, -0.675f, 4.4f, 0.1f, 1},            // the platform's first board
            {162, 0.0f, -13.1f, -190.0f, 1400.0f, 0.19999981f, 0},  // the water
            {351, -480.0f, -13.0f, 0.0f, 274.51f, 0.0f, 0},        // the first hill (H(41) = 0.9451)
        };
        for (const auto& k : known) {
            const WorldTransform* t = (const WorldTransform*)ecs_get(w, list[k.i], ids.world);
            ASSERT_NE(t, nullptr) << k.i;
            EXPECT_NEAR(t->position.x, k.x, 1e-4f) << k.i;
            EXPECT_NEAR(t->position.y, k.y, 1e-4f) << k.i;
            if (k.z != 0.0f) {
                EXPECT_NEAR(t->position.z, k.z, 1e-4f) << k.i;
            }
            EXPECT_NEAR(t->scale.x, k.sx, 0.01f) << k.i;
            if (k.sy != 0.0f) {
                EXPECT_NEAR(t->scale.y, k.sy, 1e-4f) << k.i;
            }
            EXPECT_EQ(((const EcsVisibility*)ecs_get(w, list[k.i], ids.visibility))->casts_shadow, k.shadow) << k.i;
        }

        // The sky's fields, numbered from 1, that the stage sets, and two it keeps.
        const f32* sky = (const f32*)game->sky_reserved;
        const struct {
            u32 field;
            f32 value;
        } fields[] = {{4, 3.0f},   {5, 2.0f},   {6, 1.2f},   {11, 0.1f},   {12, 0.15f},  {13, 0.36f},
                      {14, 0.34f}, {15, 0.33f}, {16, 0.58f}, {17, 0.95f},  {18, 0.66f},  {19, 0.46f},
                      {20, 0.42f}, {21, 0.33f}, {22, 0.36f}, {23, 1.0f},   {24, 0.62f},  {25, 0.32f},
                      {30, 1.35f}, {31, 0.95f}, {32, 0.7f},  {33, 0.4f},   {34, 0.34f},  {35, 0.52f},
                      {36, 0.32f}, {41, 0.55f}, {48, 0.8f},  {49, 0.6f},   {50, 0.52f},  {51, 0.0f},
                      {53, 1.0f}};
        for (const auto& f : fields) EXPECT_FLOAT_EQ(sky[f.field - 1], f.value) << "field " << f.field;
        EXPECT_NEAR(sky[51], 39321.6f, 0.01f);

        expect_stage_sun(w, StageSun{{1.0f, 0.74f, 0.5f, 1.0f}, 105000.0f});
    });
    ecs_world_destroy(w);
    asset_system_destroy(assets);
}

}  // namespace

// A local match on Lantern Quay, both fighters at their start and no input, three seconds after
// the match began.
TEST(VovurovStagePictures, TheLanternQuayFromTheFightCamera) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv stage("VOVUROV_STAGE", "5");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("stage_lantern_quay_data").c_str());
    picture_run(
        "stage_lantern_quay",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                picture_local_duel_begin(game, 3);
            }
            return since == 180;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->stage_built, (u32)QUAY_STAGE + 1);
            EXPECT_EQ(game->stage_entity_count, QUAY_PIECES);
            picture_expect(shot, "stage_lantern_quay.png", 1);
        });
}
