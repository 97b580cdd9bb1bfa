// The Lawns of Esk: its scatter hash, its 285 pieces (counted, spot-checked and summed into one
// checksum), its sky and sun; and its picture through the game's frame from the fight camera.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/stage_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

#define ESK_STAGE 2
#define ESK_PIECES 285u
// FNV-1a over every piece's name, model path, material path, shadow flag and transform (each value
// in steps of 1/4096).
#define ESK_CHECKSUM 0x3978f6872a7f981eull

// The game block with the stage list, on a world whose asset system only records the cooked paths
// asked for (nothing is loaded), with the match on the Lawns of Esk.
struct EskGame {
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    u64 list[STAGE_MAX_ENTITIES] = {};
    AssetSystem* assets = nullptr;
    explicit EskGame(EcsWorld* w) {
        AssetSystemDesc ad = {};
        ad.bare = 1;
        assets = asset_system_create(&ad);
        ecs_resource_set(w, ecs_resource_declare(w, "AssetSystem"), assets);
        game->world = w;
        game->stage_entities = list;
        ecs_transform_init(w, nullptr);
        sim_reset(&game->match, 1, ESK_STAGE);
    }
    ~EskGame() {
        free(game);
        asset_system_destroy(assets);
    }
    const WorldTransform* at(u32 i) const {
        return (const WorldTransform*)ecs_get(game->world, list[i], ecs_renderer_ids(game->world).world);
    }
    const char* material(u32 i) const {
        const EcsMaterial* m = (const EcsMaterial*)ecs_get(game->world, list[i], ecs_renderer_ids(game->world).material);
        return m ? asset_get_path(assets, m->material.handle) : nullptr;
    }
    const char* model(u32 i) const {
        const EcsModelRef* r = (const EcsModelRef*)ecs_get(game->world, list[i], ecs_renderer_ids(game->world).model_ref);
        return r ? asset_get_path(assets, r->model.handle) : nullptr;
    }
    u8 shadow(u32 i) const {
        return ((const EcsVisibility*)ecs_get(game->world, list[i], ecs_renderer_ids(game->world).visibility))
            ->casts_shadow;
    }
};

void fnv(u64* sum, const void* data, size_t n) {
    const u8* p = (const u8*)data;
    for (size_t i = 0; i < n; i++) *sum = (*sum ^ p[i]) * 0x100000001B3ull;
}
void fnv_text(u64* sum, const char* s) { fnv(sum, s ? s : "", s ? strlen(s) + 1 : 1); }
void fnv_value(u64* sum, f32 v) {
    const i64 q = (i64)llroundf(v * 4096.0f);
    fnv(sum, &q, sizeof q);
}

bool ends_with(const char* s, const char* tail) {
    const size_t n = s ? strlen(s) : 0, m = strlen(tail);
    return n >= m && strcmp(s + n - m, tail) == 0;
}

TEST(StageLawnsOfEsk, TheScatterHashHasItsKnownValues) {
    EXPECT_NEAR(stage_hash01(0, 2), 0.0258f, 5e-5f);
    EXPECT_NEAR(stage_hash01(0, 1), 0.6992f, 5e-5f);
    // Steps of 2^-24, always below 1; neighbouring indices and salts differ.
    for (u32 i = 0; i < 64; i++) {
        const f32 v = stage_hash01(i, 7);
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
        EXPECT_EQ(v * 16777216.0f, floorf(v * 16777216.0f));
        EXPECT_NE(v, stage_hash01(i + 1, 7));
        EXPECT_NE(v, stage_hash01(i, 8));
    }
    EXPECT_LT(stage_hash01(0xFFFFFFFFu, 0xFFFFFFFFu), 1.0f);
}

TEST(StageLawnsOfEsk, TwoHundredEightyFivePiecesWithTheLogLineAndTheirChecksum) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        EskGame s(w);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        TestLogCapture log;
        stage_build(s.game);
        EXPECT_STREQ(sim_stage(ESK_STAGE)->name, "The Lawns of Esk");
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(STAGE_MSG_BUILT, sim_stage(ESK_STAGE)->name, ESK_PIECES)))
            << log.text();
        ASSERT_EQ(s.game->stage_entity_count, ESK_PIECES);
        EXPECT_EQ(s.game->stage_built, 3u);

        // The lawn's top, as wide as the floor, and the first tuft in front of it.
        const WorldTransform* top = s.at(0);
        EXPECT_NEAR(top->scale.x, 15.454256f, 1e-4f);
        EXPECT_NEAR(top->position.y, -0.07f, 1e-6f);
        EXPECT_TRUE(ends_with(s.material(0), "stage_garden_grass.qva")) << s.material(0);
        EXPECT_TRUE(ends_with(s.model(0), "cube.qva")) << s.model(0);
        const WorldTransform* tuft = s.at(29);
        EXPECT_NEAR(tuft->position.x, -7.0895f, 1e-4f);
        EXPECT_NEAR(tuft->position.y, -0.2181f, 1e-4f);
        EXPECT_NEAR(tuft->position.z, 1.5f, 1e-6f);
        EXPECT_NEAR(tuft->scale.x, 0.8297f, 1e-4f);
        EXPECT_NEAR(tuft->scale.y, 0.2441f, 1e-4f);
        EXPECT_TRUE(ends_with(s.material(29), "stage_garden_grass_dark.qva")) << s.material(29);
        EXPECT_EQ(s.shadow(29), 0);

        // Where each part of the stage begins: lawn 119, platforms 20, 20 and 22, background 104.
        const struct {
            u32 index;
            const char* model;
            const char* material;
            u8 shadow;
        } starts[] = {
            {3, "cube.qva", "stage_garden_earth.qva", 1},          // the underside's first band
            {4, "wedge.qva", "stage_garden_earth.qva", 1},
            {28, "wedge.qva", "stage_garden_earth_dark.qva", 1},   // the last band: wedges only
            {119, "cube.qva", "stage_garden_wood_light.qva", 1},   // the left platform's first board
            {139, "cube.qva", "stage_garden_wood_light.qva", 1},   // the right platform's
            {159, "cube.qva", "stage_garden_wood_light.qva", 1},   // the top platform's
            {180, "sphere.qva", "stage_garden_leaf.qva", 0},       // its right vine's leaf
            {181, "cube.qva", "stage_garden_meadow.qva", 0},       // the meadow far below
            {284, "sphere.qva", "stage_garden_cloud.qva", 0},      // the last cloud's last puff
        };
        for (const auto& c : starts) {
            EXPECT_TRUE(ends_with(s.model(c.index), c.model)) << c.index << " " << s.model(c.index);
            EXPECT_TRUE(ends_with(s.material(c.index), c.material)) << c.index << " " << s.material(c.index);
            EXPECT_EQ(s.shadow(c.index), c.shadow) << c.index;
        }
        EXPECT_NEAR(s.at(119)->position.y, 3.02424f - 0.06f, 1e-4f);
        EXPECT_NEAR(s.at(159)->position.y, 5.142731f - 0.06f, 1e-4f);
        EXPECT_NEAR(s.at(181)->scale.x, 3000.0f, 1e-3f);
        for (u32 i = 181; i < ESK_PIECES; i++) EXPECT_EQ(s.shadow(i), 0) << i;

        u64 sum = 0xCBF29CE484222325ull;
        for (u32 i = 0; i < s.game->stage_entity_count; i++) {
            const EntityName* n = (const EntityName*)ecs_get(w, s.list[i], ids.entity_name);
            ASSERT_NE(n, nullptr);
            fnv_text(&sum, n->name.value);
            fnv_text(&sum, s.model(i));
            fnv_text(&sum, s.material(i));
            const u8 sh = s.shadow(i);
            fnv(&sum, &sh, 1);
            const WorldTransform* t = s.at(i);
            const f32 v[10] = {t->position.x, t->position.y, t->position.z, t->rotation.x, t->rotation.y,
                               t->rotation.z, t->rotation.w, t->scale.x,    t->scale.y,    t->scale.z};
            for (f32 x : v) fnv_value(&sum, x);
        }
        EXPECT_EQ(sum, ESK_CHECKSUM) << std::hex << "0x" << sum;
    });
    ecs_world_destroy(w);
}

TEST(StageLawnsOfEsk, ItsSkyFieldsAndWarmSunOverTheDefaults) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        EskGame s(w);
        StylizedSkyParams* sky = (StylizedSkyParams*)s.game->sky_reserved;
        sky->sun_direction[0] = 0.25f;
        sky->sun_direction[1] = 0.5f;
        sky->sun_direction[2] = -0.75f;
        stage_build(s.game);

        StylizedSkyParams want = {};
        memcpy(want.sun_direction, sky->sun_direction, sizeof want.sun_direction);
        vovurov_sky_reset(&want);
        const f32 zenith[3] = {0.16f, 0.32f, 0.66f}, mid[3] = {0.36f, 0.54f, 0.82f}, horizon[3] = {0.8f, 0.81f, 0.86f};
        const f32 lit[3] = {1.25f, 1.2f, 1.14f}, shade[3] = {0.62f, 0.62f, 0.76f};
        memcpy(want.zenith_color, zenith, sizeof zenith);
        memcpy(want.mid_color, mid, sizeof mid);
        memcpy(want.horizon_color, horizon, sizeof horizon);
        memcpy(want.ground_color, horizon, sizeof horizon);
        memcpy(want.haze_color, horizon, sizeof horizon);
        memcpy(want.cloud_lit_color, lit, sizeof lit);
        memcpy(want.cloud_shade_color, shade, sizeof shade);
        want.glow_color[1] = 0.82f;
        want.glow_color[2] = 0.62f;
        want.cumulus[0] = 0.5f;
        static_assert(sizeof(StylizedSkyParams) == 53 * sizeof(f32), "53 sky fields");
        const f32* got = (const f32*)sky;
        const f32* exp = (const f32*)&want;
        for (u32 f = 0; f < 53; f++) EXPECT_EQ(got[f], exp[f]) << "field " << f + 1;
        // The sun direction is the one the sky had; the untouched fields stay the game's defaults.
        EXPECT_EQ(sky->sun_direction[2], -0.75f);
        EXPECT_EQ(sky->glow_color[0], 1.0f);
        EXPECT_NEAR(sky->intensity, 39321.6f, 0.01f);
        EXPECT_EQ(sky->haze_w, 0.6f);

        expect_stage_sun(w, StageSun{{1.0f, 0.89f, 0.74f, 1.0f}, 117356.296875f});

        // Back to the Old Stone: every field and the sun return to the defaults.
        s.game->match.stage = 0;
        stage_build(s.game);
        StylizedSkyParams plain = {};
        memcpy(plain.sun_direction, sky->sun_direction, sizeof plain.sun_direction);
        vovurov_sky_reset(&plain);
        EXPECT_EQ(memcmp(sky, &plain, sizeof plain), 0);
        expect_stage_sun(w, StageSun{{1.0f, 0.855f, 0.708f, 1.0f}, 117356.296875f});
    });
    ecs_world_destroy(w);
}

}  // namespace

// A local match on the Lawns of Esk with both fighters at their start and no input, five seconds
// after it began: the fight camera over the lawn, the platforms, the meadow and the clouds.
TEST(VovurovStagePictures, TheLawnsOfEskFromTheFightCamera) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv stage("VOVUROV_STAGE", "2");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("stage_esk_data").c_str());
    picture_run(
        "stage_esk",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                EXPECT_EQ(game->stage, ESK_STAGE);
                picture_local_duel_begin(game, 3);
            }
            return since == 300;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->match.stage, ESK_STAGE);
            EXPECT_EQ(game->stage_built, (u32)ESK_STAGE + 1);
            EXPECT_EQ(game->stage_entity_count, ESK_PIECES);
            EXPECT_EQ(game->stage_materials_pending, 0u);
            picture_expect(shot, "stage_lawns_of_esk.png", 1);
        });
}
